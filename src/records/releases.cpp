/*
 * Holds the compiled JSON codecs for a release and the release list.
 */
#include "records/releases_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::Release)
DRAVIK_JSON_CODEC_DEFINE(dravik::ReleasesContext)
