/*
 * Holds the one definition of the JSON codecs for both permissions records.
 */
#include "records/permissions_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::PermissionsContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::PermissionsContextDump)
