// A compiled stand-in for chronyc in the scrape benchmark: prints the CSV reports of a chronyd
// with SG_FAKE_CHRONY_SOURCES sources (8 when unset) in one write and exits, so that the cost of
// one run is a spawn and nothing a shell would add. Only the arguments a scrape passes are
// accepted (`[-h host] [-p port] -c -n -m tracking sources sourcestats`): a benchmark that asked
// for something else would measure the wrong thing.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/chrony_table.h"

namespace {

bool ExpectedArguments(int argc, char** argv) {
  int i = 1;
  while (i + 1 < argc && (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "-p")) {
    i += 2;
  }
  constexpr std::string_view kArgs[] = {"-c", "-n", "-m", "tracking", "sources", "sourcestats"};
  if (argc - i != static_cast<int>(std::size(kArgs))) return false;
  for (std::string_view want : kArgs) {
    if (argv[i++] != want) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ExpectedArguments(argc, argv)) {
    std::fputs("fake chronyc: unexpected arguments\n", stderr);
    return 2;
  }
  int sources = 8;
  if (const char* env = std::getenv("SG_FAKE_CHRONY_SOURCES")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (*env == '\0' || *end != '\0' || n < 0 || n > 1000000) {
      std::fputs("fake chronyc: SG_FAKE_CHRONY_SOURCES is not a count\n", stderr);
      return 2;
    }
    sources = static_cast<int>(n);
  }
  const std::string out = sg::bench::ChronyTable(sources);
  for (size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
