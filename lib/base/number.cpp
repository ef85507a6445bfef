#include "base/number.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include "base/ascii.h"

namespace sg {

std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty() || IsSpace(text[0])) return std::nullopt;
  // Made once and never freed: the process reads numbers until it ends.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod needs a terminated text; a number that fits the small-string buffer costs nothing.
  const std::string copy(text);
  char* end = nullptr;
  const double value = ::strtod_l(copy.c_str(), &end, c_locale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace sg
