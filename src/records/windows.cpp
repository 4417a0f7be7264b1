/*
 * Holds the compiled JSON codecs for the live and the stored form of the recording, settings and
 * onboarding window contexts.
 */
#include "records/windows_json.h"

#include "json/codec_instance.h"

DRAVIK_JSON_CODEC_DEFINE(dravik::RecordingWindowContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::RecordingWindowContextDump)
DRAVIK_JSON_CODEC_DEFINE(dravik::SettingsWindowContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::SettingsWindowContextDump)
DRAVIK_JSON_CODEC_DEFINE(dravik::OnboardingWindowContext)
DRAVIK_JSON_CODEC_DEFINE(dravik::OnboardingWindowContextDump)
