#pragma once

// spdlog with fmt's formatting engine taken from libfmt, which holds it compiled. Without
// the declaration below, every file that logs compiles and optimises its own copy of the
// engine (about 3 s of CPU a file). Include this header instead of spdlog's.

#include <spdlog/spdlog.h>

namespace fmt {
FMT_BEGIN_DETAIL_NAMESPACE
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                              locale_ref);
FMT_END_DETAIL_NAMESPACE
}  // namespace fmt
