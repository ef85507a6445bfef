#include "server/favicon.h"

#include <array>
#include <cstdint>

namespace sg::server {

namespace {

// Layout of the ICO file: header, one directory entry, then the image (an info header, the
// colour rows bottom-up, and the 1-bit transparency mask).
constexpr int kSide = 32;
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kInfoSize = 40;
constexpr std::size_t kPixelBytes = kSide * kSide * 4;
constexpr std::size_t kMaskBytes = kSide * (kSide / 8);
constexpr std::size_t kImageSize = kInfoSize + kPixelBytes + kMaskBytes;
constexpr std::size_t kImageOffset = kHeaderSize + kEntrySize;
static_assert(kImageOffset + kImageSize == kFaviconSize);

struct Rgba {
  int r, g, b, a;
};

// The picture: a gauge dial. Coordinates are in eighths of a pixel from the image centre, so
// that 4x4 samples per pixel smooth the round edges without floating point.
constexpr long long Sq(long long v) { return v * v; }

constexpr Rgba Mix(Rgba from, Rgba to, int num, int den) {
  return {from.r + (to.r - from.r) * num / den, from.g + (to.g - from.g) * num / den,
          from.b + (to.b - from.b) * num / den, 255};
}

constexpr Rgba Sample(int x, int y) {
  constexpr Rgba kClear{0, 0, 0, 0};
  constexpr Rgba kFace{250, 251, 255, 255};
  constexpr Rgba kInk{29, 35, 64, 255};
  constexpr Rgba kRimFrom{0x6e, 0x7d, 0xff, 255};
  constexpr Rgba kRimTo{0x00, 0xb5, 0xe2, 255};
  constexpr Rgba kLow{46, 204, 113, 255};
  constexpr Rgba kMid{245, 183, 0, 255};
  constexpr Rgba kHigh{231, 76, 60, 255};
  // Needle tip: up and to the right, into the high band.
  constexpr long long kTipX = 56, kTipY = -56;
  constexpr long long kTipLen2 = kTipX * kTipX + kTipY * kTipY;

  const long long d2 = Sq(x) + Sq(y);
  if (d2 > Sq(120)) return kClear;
  if (d2 > Sq(104)) return Mix(kRimFrom, kRimTo, x - y + 240, 480);  // 45-degree gradient
  if (d2 <= Sq(18)) return kInk;                                     // hub
  const long long along = x * kTipX + y * kTipY;
  const long long across = x * kTipY - y * kTipX;
  if (along >= 0 && along <= kTipLen2 && Sq(across) <= 49 * kTipLen2) return kInk;
  if (y < 0 && d2 > Sq(66) && d2 <= Sq(86)) {
    // Scale band over the upper half: three sectors of 60 degrees.
    if (Sq(y) < 3 * Sq(x)) return x < 0 ? kLow : kHigh;
    return kMid;
  }
  // Tick marks every 45 degrees just inside the rim.
  if (d2 > Sq(90) && d2 <= Sq(100) && y <= 0) {
    const long long ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    if (ax <= 6 || ay <= 6 || (ax - ay <= 6 && ay - ax <= 6)) return kInk;
  }
  return kFace;
}

// Averages 4x4 samples; colour is weighted by coverage so edges do not darken.
constexpr Rgba Pixel(int px, int py) {
  int r = 0, g = 0, b = 0, a = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      Rgba s = Sample(8 * px + 2 * sx + 1 - 128, 8 * py + 2 * sy + 1 - 128);
      r += s.r * s.a;
      g += s.g * s.a;
      b += s.b * s.a;
      a += s.a;
    }
  }
  if (a == 0) return {0, 0, 0, 0};
  return {r / a, g / a, b / a, a / 16};
}

class Writer {
 public:
  constexpr explicit Writer(std::array<char, kFaviconSize>& out) : out_(out) {}
  constexpr void U8(unsigned v) { out_[pos_++] = static_cast<char>(v & 0xff); }
  constexpr void U16(unsigned v) {
    U8(v);
    U8(v >> 8);
  }
  constexpr void U32(std::uint32_t v) {
    U16(v & 0xffff);
    U16(v >> 16);
  }
  constexpr std::size_t pos() const { return pos_; }

 private:
  std::array<char, kFaviconSize>& out_;
  std::size_t pos_ = 0;
};

constexpr std::array<char, kFaviconSize> MakeIcon() {
  std::array<char, kFaviconSize> out{};
  Writer w(out);
  // Header: reserved, type 1 (icon), one image.
  w.U16(0);
  w.U16(1);
  w.U16(1);
  // Directory entry.
  w.U8(kSide);
  w.U8(kSide);
  w.U8(0);  // no palette
  w.U8(0);  // reserved
  w.U16(1);
  w.U16(32);
  w.U32(kImageSize);
  w.U32(kImageOffset);
  // Bitmap info header; the height counts the colour rows and the mask rows.
  w.U32(kInfoSize);
  w.U32(kSide);
  w.U32(2 * kSide);
  w.U16(1);
  w.U16(32);
  w.U32(0);  // no compression
  w.U32(kPixelBytes);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  for (int row = kSide - 1; row >= 0; --row) {
    for (int col = 0; col < kSide; ++col) {
      Rgba p = Pixel(col, row);
      w.U8(p.b);
      w.U8(p.g);
      w.U8(p.r);
      w.U8(p.a);
    }
  }
  // Mask: a set bit marks a fully transparent pixel, leftmost pixel in the high bit.
  for (int row = kSide - 1; row >= 0; --row) {
    for (int byte = 0; byte < kSide / 8; ++byte) {
      unsigned bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (Pixel(byte * 8 + bit, row).a == 0) bits |= 0x80u >> bit;
      }
      w.U8(bits);
    }
  }
  if (w.pos() != kFaviconSize) throw "icon layout does not fill the file";
  return out;
}

constexpr std::array<char, kFaviconSize> kIcon = MakeIcon();

}  // namespace

std::string_view FaviconBytes() { return {kIcon.data(), kIcon.size()}; }

void favicon::ServeHTTP(http::ResponseWriter& w, const http::Request&) {
  w.SetHeader("Content-Type", "image/x-icon");
  w.WriteStatic(body_);
}

std::unique_ptr<favicon> NewFavicon() { return std::make_unique<favicon>(); }

}  // namespace sg::server
