/*
 * Hands the process's arguments to run_app and returns its result as the exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) { return dravik::run_app(argc, argv); }
