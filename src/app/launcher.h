#pragma once

// The `dravik` program that the person, the desktop entry and the shortcut bindings run. It
// links only the single-instance client: it hands a shortcut trigger or a launch to the running
// Dravik when one answers, and otherwise becomes the application (the program beside it, in
// the same process, with the same arguments and environment), which claims the single
// instance itself. Only the application loads the toolkit, which takes a good part of a second.

#include "app/instance_client.h"
#include "base/result.h"
#include "shell/shortcut_trigger.h"

namespace dravik {

int run_launcher(int argc, char** argv);

// The trigger's whole run: tells the running Dravik and ends, never becoming Dravik itself
// (the desktop runs it for a key, whether or not Dravik runs). The exit code.
int run_shortcut_trigger(const Result<ShortcutTrigger>& trigger, SecondLaunch launch);

}  // namespace dravik
