#pragma once

// X's error handler is one per process. Errors of Dravik's own connections are expected (a
// refused grab, a requestor window that vanished mid-transfer): they are kept here, per
// connection, instead of ending the process. Errors of any other connection (GDK's) go on to
// the handler that was installed before ours.

#include <vector>

// Xlib's connection type, declared as Xlib does, so that includers are spared its macros.
typedef struct _XDisplay Display;

namespace dravik::platform {

// Starts keeping the errors of `display`; also puts our handler back in front when someone
// replaced it since.
void watch_x_errors(Display* display);

// Stops keeping them; call before closing the connection.
void unwatch_x_errors(Display* display);

// The error codes `display` received since the last call (after an XSync, all of a request's).
std::vector<unsigned char> take_x_errors(Display* display);

// A lost connection to the display (the X server ended) hands the end of the process to
// `on_lost`, on the thread of whichever connection noticed first (GDK's or one of ours), with
// the display's name; it must end the process. Xlib would otherwise end it at once, with code 1
// and without saving. Call once the toolkit has opened its display: it installs its own.
void end_on_display_lost(void (*on_lost)(const char* display_name));

}  // namespace dravik::platform
