#include "records/conversation_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::ConversationContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::ConversationContextDump)
