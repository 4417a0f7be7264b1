/*
 * Holds the single instantiation of the history contexts' JSON codecs.
 */
#include "records/history_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::HistoryContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::HistoryContextDump)
