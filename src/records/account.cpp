/*
 * Supplies the one definition of each codec that account_json.h declares for its includers.
 */
#include "records/account_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::AccountContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::AccountContextDump)
DRAVIK_JSON_CODEC_DEFINE(dravik::LoginVerifyPayload)
DRAVIK_JSON_CODEC_DEFINE(dravik::LoginVerifyResponse)
