#pragma once

namespace dravik {

// Runs the application until the user quits; returns the process exit code.
int run_app(int argc, char** argv);

}  // namespace dravik
