#pragma once

namespace dravik::json {

// How a read's messages show the input they fault.
enum class ValueQuote {
  Whole,  // as it is: the reader texts that pages and peers read
  Cut,    // a long piece cut short: refusals of outside calls
  None,   // never: only the kind of value and its place (the saved state, which is personal)
};

}  // namespace dravik::json
