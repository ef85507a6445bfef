#include "http/diag.h"

#include <unistd.h>

#include <string>

#include "base/fd_io.h"

namespace sg::http {

void Diag(std::string_view message) {
  std::string line = "http: ";
  line += message;
  line += '\n';
  // Nothing is left to tell when standard error itself fails.
  (void)WriteAll(STDERR_FILENO, line);
}

}  // namespace sg::http
