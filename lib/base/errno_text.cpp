#include "base/errno_text.h"

#include <cstring>

#include "base/ascii.h"

namespace sg {

std::string ErrnoMessage(int err) {
  char buf[128];
  // The GNU strerror_r: it returns the text, which may or may not be in `buf`.
  return strerror_r(err, buf, sizeof buf);
}

std::string ErrnoText(int err) {
  std::string text = ErrnoMessage(err);
  const bool abbreviation = text.size() > 1 && IsUpper(text[1]);
  if (!text.empty() && !abbreviation) text[0] = ToLower(text[0]);
  return text;
}

}  // namespace sg
