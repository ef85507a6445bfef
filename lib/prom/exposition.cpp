/*
 * Writes gathered families through a body writer chosen by the encoding. Each family is serialised
 * in the negotiated format into one buffer, which is sent whenever it holds at least
 * detail::kChunk bytes, then once more for the rest before the body writer is closed.
 */
#include "prom/exposition.h"

#include <string>
#include <string_view>

#include "prom/detail/body_writer.h"
#include "prom/detail/proto_format.h"
#include "prom/text_format.h"

namespace sg::prom {

bool WriteFamilies(const std::vector<Family>& families, Format format, Encoding encoding,
                   ByteSink& out) {
  auto body = detail::NewBodyWriter(encoding, out);
  std::string buf;
  size_t used = 0;  // bytes of buf to send; the text format keeps buf's size as room
  detail::ProtoWriter proto(format);
  TextWriter text;
  for (const Family& family : families) {
    if (format == Format::kText) {
      used = text.Write(buf, used, family);
    } else {
      // The text format may leave buf longer than `used`, so it is cut back before the
      // protocol-buffer writer appends at its end.
      buf.resize(used);
      proto.Append(buf, family);
      used = buf.size();
    }
    if (used >= detail::kChunk) {
      if (!body->Write(std::string_view(buf.data(), used))) return false;
      used = 0;
    }
  }
  if (used > 0 && !body->Write(std::string_view(buf.data(), used))) return false;
  return body->Close();
}

}  // namespace sg::prom
