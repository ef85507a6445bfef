// Command lines: arguments separated by NUL bytes, read by a parser holding the service's flags as
// the service declares them. The parse must end in values, an error line or a generator text,
// never in a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "declared_flags.h"
#include "flags/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  // Argument files would make the run depend on the machine's files (and /dev/stdin blocks).
  for (auto& a : args) {
    if (!a.empty() && a[0] == '@') a[0] = '%';
  }

  sg::flags::Parser p("skewgauge");
  const sg::DeclaredFlags declared(p);
  p.SetHelpWidth(1 + static_cast<int>(size % 120));

  const sg::flags::Outcome o = p.Evaluate(args);
  if (o.exit_code == 1) {
    // One error line, nothing on standard output.
    if (!o.out.empty() || !o.err.starts_with("skewgauge: error: ") ||
        !o.err.ends_with(", try --help\n")) {
      std::abort();
    }
  } else if (!o.exit_code) {
    // A parse that lets the service start gives every package its values.
    static_cast<void>(declared.Values());
  }
  p.CompletionCandidates(args);
  return 0;
}
