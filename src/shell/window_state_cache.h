#pragma once

// The recorder window's remembered geometry: one process-wide WindowStateCache
// behind one lock, loaded from "window_state.json" in the cache folder at
// start and written back on exit.

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "records/windows.h"

namespace dravik {

// The per-user cache folder: $XDG_CACHE_HOME/app.ovrant.dravik, or
// ~/.cache/app.ovrant.dravik; an error when neither variable names a folder.
Result<std::filesystem::path> user_cache_dir();

// The file's text: two-space indentation, keys in declaration order, floats in
// their shortest exact form (null when not finite), no final line break.
std::string window_state_cache_to_json(const WindowStateCache& cache);

// Reads the file into the cache; a missing file is created with the current
// cache, an unreadable one leaves the cache as it is. Reports on stdout.
void load_window_state_cache();
// Replaces the file with the cache; a failed write leaves the old file whole.
void save_window_state_cache();

// A copy of the cache, and one change of it under its lock. The lock is a leaf:
// `change` must take no other lock.
WindowStateCache window_state_cache();
void update_window_state_cache(const std::function<void(WindowStateCache&)>& change);

}  // namespace dravik
