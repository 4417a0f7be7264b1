/*
 * Holds the single instantiation of the local server's JSON codecs.
 */
#include "records/local_server_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::KoboldCppServerState)
DRAVIK_JSON_CODEC_DEFINE(dravik::KoboldCppServerContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::KoboldCppServerContextDump)
