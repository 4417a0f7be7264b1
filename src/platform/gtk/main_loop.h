#pragma once

#include <chrono>
#include <functional>

namespace dravik::platform {

// Runs `work` on the GTK main loop later, even when called from it; any thread, never
// blocks. The closure is freed also when the loop never gets to it.
void dispatch_to_main(std::function<void()> work);
// The same, no sooner than `delay` from now.
void dispatch_to_main_after(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace dravik::platform
