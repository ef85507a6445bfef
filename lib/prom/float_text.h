#pragma once

// Sample values as the text format and error messages write them.

#include <cstddef>
#include <string>

namespace sg::prom {

/// Appends a sample value as the text format writes it: "+Inf", "-Inf", "NaN", or the shortest
/// form that reads back to the same double, in exponent form below 1e-4 and from 1e+06 up.
/// Negative zero is written "0".
void AppendFloat(std::string& out, double value);
/// Room that WriteFloat may need.
inline constexpr size_t kMaxFloatText = 32;
/// Writes the text of AppendFloat at `out`, which has kMaxFloatText bytes of room, and returns
/// the end of what it wrote.
char* WriteFloat(char* out, double value);

}  // namespace sg::prom
