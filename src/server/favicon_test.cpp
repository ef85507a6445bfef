/*
 * Checks the embedded icon: its ICO and bitmap header fields, that the mask matches the alpha
 * channel, that its bytes equal a stored copy, and that the handler serves it for any request.
 */
#include "server/favicon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "testing/http_fakes.h"

namespace sg::server {
namespace {

using sg::testutil::FakeRequest;
using sg::testutil::RecordingWriter;

// Reads a little-endian value from the highest byte down: bytes A8 10 00 00 at offset 14 give
// 0x10A8, the 4264 the image size field expects.
uint32_t Le(std::string_view b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

TEST(Favicon, IsOneValid32x32Image) {
  std::string_view ico = FaviconBytes();
  ASSERT_EQ(ico.size(), 4286u);
  struct Field {
    const char* name;
    std::size_t at;
    int bytes;
    uint32_t want;
  };
  const Field fields[] = {
      {"reserved", 0, 2, 0},       {"type", 2, 2, 1},           {"count", 4, 2, 1},
      {"width", 6, 1, 32},         {"height", 7, 1, 32},        {"colours", 8, 1, 0},
      {"entry reserved", 9, 1, 0}, {"planes", 10, 2, 1},        {"bpp", 12, 2, 32},
      {"image size", 14, 4, 4264}, {"image offset", 18, 4, 22}, {"info size", 22, 4, 40},
      {"bmp width", 26, 4, 32},    {"bmp height", 30, 4, 64},   {"bmp planes", 34, 2, 1},
      {"bmp bpp", 36, 2, 32},      {"compression", 38, 4, 0},   {"pixel bytes", 42, 4, 4096},
  };
  for (const Field& f : fields) EXPECT_EQ(Le(ico, f.at, f.bytes), f.want) << f.name;

  // The mask marks exactly the fully transparent pixels, and the picture has both kinds.
  constexpr std::size_t kPixels = 62, kMask = kPixels + 4096;
  int clear = 0, opaque = 0;
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) {
      uint8_t alpha = ico[kPixels + (row * 32 + col) * 4 + 3];
      // Each mask row is 4 bytes, leftmost pixel in the high bit; both indexes use stored row
      // order, so the bottom-up layout needs no flip.
      bool masked = (static_cast<uint8_t>(ico[kMask + row * 4 + col / 8]) >> (7 - col % 8)) & 1;
      EXPECT_EQ(masked, alpha == 0) << row << "," << col;
      clear += alpha == 0;
      opaque += alpha == 255;
    }
  }
  // Both counts rule out an all-clear or all-filled image, which would still pass the mask check.
  EXPECT_GT(clear, 100);
  EXPECT_GT(opaque, 500);
}

TEST(Favicon, IconIsUnchanged) {
  // The icon is drawn at compile time; a change of the drawing or of the layout shows here.
  std::ifstream in(std::string(SG_SERVER_TESTDATA) + "/favicon.ico", std::ios::binary);
  ASSERT_TRUE(in.good()) << "cannot read favicon.ico";
  std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(FaviconBytes() == want);  // not EXPECT_EQ: 4 KB of binary would flood the log
}

TEST(Favicon, ServesTheIconForAnyMethodAndPath) {
  auto icon = NewFavicon();
  // A POST to another path still gets the icon: the handler reads neither method nor path.
  for (const auto& [method, path] : {std::pair{"GET", "/favicon.ico"}, {"POST", "/other"}}) {
    RecordingWriter w;
    icon->ServeHTTP(w, FakeRequest(method, path));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers["Content-Type"], "image/x-icon");
    EXPECT_EQ(w.body, FaviconBytes());
  }
}

}  // namespace
}  // namespace sg::server
