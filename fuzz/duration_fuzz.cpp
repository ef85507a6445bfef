// Duration texts: parsing never crashes, and whatever parses prints back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "duration/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = sg::duration::Parse(text);
  if (!d.ok()) {
    if (d.error().message().rfind("time: ", 0) != 0) std::abort();
    return 0;
  }
  auto again = sg::duration::Parse(sg::duration::Format(*d));
  if (!again.ok() || *again != *d) std::abort();
  return 0;
}
