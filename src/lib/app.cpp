#include "lib/app.h"

namespace dravik {

int run_app(int, char**) { return 0; }

}  // namespace dravik
