// The crash reporter: started by the application with the marker argument, it waits for a
// report on its standard input.
#include <cstdio>

#include "app/crash_report.h"

int main(int argc, char** argv) {
  std::optional<std::string> name = dravik::crash_server_name(argc, argv);
  if (!name) {
    std::fprintf(stderr, "usage: %s %s=<name>\n", argv[0], dravik::kCrashServerMarker.data());
    return 2;
  }
  return dravik::run_crash_server(*name);
}
