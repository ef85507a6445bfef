#include <cstdio>
#include <string>

#include "flags/flags.h"
#include "run.h"

int main(int argc, char** argv) {
  sg::flags::SetProcessArgs(argc, argv);
  if (sg::Status err = sg::Run("skewgauge", SG_VERSION)) {
    std::string line = err->message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
