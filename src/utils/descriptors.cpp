#include "utils/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sg::utils {

void OpenClosedStdDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Inherited by children on purpose: they get the same quiet standard descriptors.
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    // The lower descriptors are open by now, so this is `fd` itself; dup2 is for safety only.
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace sg::utils
