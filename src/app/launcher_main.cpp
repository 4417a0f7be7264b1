/*
 * Passes the command line on; run_launcher's result is the exit code.
 */
#include "app/launcher.h"

int main(int argc, char** argv) { return dravik::run_launcher(argc, argv); }
