#include "yaml/source.h"

#include <cerrno>

namespace sg::yaml::detail {

int StringSource::Read(void* source, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* self = static_cast<StringSource*>(source);
  *size_read = 0;
  if (size == 0 || self->data.empty()) return 1;
  buffer[0] = static_cast<unsigned char>(self->data[0]);
  self->data.remove_prefix(1);
  *size_read = 1;
  return 1;
}

int StreamSource::Read(void* source, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* self = static_cast<StreamSource*>(source);
  *size_read = 0;
  if (size == 0) return 1;
  const int c = std::getc(self->stream);
  if (c == EOF) {
    if (!std::ferror(self->stream)) return 1;
    self->read_errno = errno != 0 ? errno : EIO;
    return 0;
  }
  // One byte more than the limit tells a stream of exactly the limit from a larger one.
  if (self->bytes_read >= self->limit) {
    self->too_large = true;
    return 0;
  }
  ++self->bytes_read;
  buffer[0] = static_cast<unsigned char>(c);
  *size_read = 1;
  return 1;
}

}  // namespace sg::yaml::detail
