#pragma once

#include "audio/ffmpeg_runner.h"

namespace dravik::audio {

// Downloads the configured archive, checks its SHA-256 against the pinned one before
// anything of it is unpacked, and places its "ffmpeg" (with "ffprobe" and "ffplay" when
// present) into the install folder.
Status install_ffmpeg(const FfmpegRunnerConfig& config);

}  // namespace dravik::audio
