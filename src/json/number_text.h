#pragma once

#include <cstdint>
#include <string>

namespace dravik::json {

// Shortest round-trip text of a finite double, laid out for JSON:
// "0.0", "12.0", "1e16", "1e-6", "0.30000000000000004".
void append_f64(std::string& out, double value);

// The plain decimal layout used when an offending float is named in a reader
// message ("floating point `5.0`", never an exponent).
std::string display_f64(double value);

// The layout of floats inside debug texts ("0.5", "1e16", "1e-5").
void append_debug_f64(std::string& out, double value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

}  // namespace dravik::json
