#include <cstdio>
#include <string>

#include "declared_flags.h"
#include "exporter/registry.h"
#include "flags/flags.h"
#include "run.h"
#include "utils/descriptors.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor that could take the number of a closed standard one.
  sg::utils::OpenClosedStdDescriptors();
  sg::flags::SetProcessArgs(argc, argv);
  sg::DeclaredFlags flags(sg::flags::CommandLine());
  sg::RegisterCollectors(sg::exporter::DefaultRegistry());
  if (sg::Status err = sg::Run("skewgauge", SG_VERSION, flags)) {
    std::string line = err->message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
