#include "metrics/peer_line_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sg::metrics {
namespace {

// One bit per byte of a block of up to 64 bytes, byte i in bit i.
struct BlockMasks {
  uint64_t space = 0;  // ASCII white space
  uint64_t dot = 0;
  uint64_t high = 0;  // bytes from 0x80 up
};

#if defined(__SSE2__)
// The masks of 16 bytes at `p`, in the low 16 bits.
inline void ChunkMasks(const char* p, uint32_t& space, uint32_t& dot, uint32_t& high) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // \t to \r are the five bytes from 9 up: 9 below them wraps round to large values.
  const __m128i fromTab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(4)), fromTab);
  const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  space = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, blank)));
  dot = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
  high = static_cast<uint32_t>(_mm_movemask_epi8(v));
}
#else
inline void ChunkMasks(const char* p, uint32_t& space, uint32_t& dot, uint32_t& high) {
  space = dot = high = 0;
  for (unsigned i = 0; i < 16; ++i) {
    space |= uint32_t{IsSpace(p[i])} << i;
    dot |= uint32_t{p[i] == '.'} << i;
    high |= uint32_t{static_cast<unsigned char>(p[i]) >= 0x80} << i;
  }
}
#endif

// The masks of `n` (1 to 64) bytes at `p`; the bits past them are clear.
BlockMasks Masks(const char* p, size_t n) {
  BlockMasks m;
  for (size_t at = 0; at < n; at += 16) {
    uint32_t space, dot, high;
    if (n - at >= 16) {
      ChunkMasks(p + at, space, dot, high);
    } else {
      // The line's last bytes, in a copy: nothing past the line is read.
      char tail[16] = {};
      std::memcpy(tail, p + at, n - at);
      ChunkMasks(tail, space, dot, high);
      const uint32_t kept = (uint32_t{1} << (n - at)) - 1;
      space &= kept, dot &= kept, high &= kept;
    }
    m.space |= uint64_t{space} << at;
    m.dot |= uint64_t{dot} << at;
    m.high |= uint64_t{high} << at;
  }
  return m;
}

}  // namespace

PeerLineScan ScanPeerLine(std::string_view line, std::span<std::string_view> fields) {
  PeerLineScan scan;
  uint64_t high = 0, dot = 0;
  size_t count = 0;
  size_t start = 0;
  bool open = false;      // a field has started and not ended yet
  bool prevWord = false;  // the byte before this block is no white space; the start counts as such
  for (size_t base = 0; base < line.size(); base += 64) {
    const size_t n = line.size() - base < 64 ? line.size() - base : 64;
    const BlockMasks m = Masks(line.data() + base, n);
    high |= m.high;
    dot |= m.dot;
    if (count == fields.size() || high != 0) continue;  // the dot is all that is left to find
    const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    const uint64_t word = ~m.space & valid;
    // Where a field starts: a word byte after white space; where one ends: white space after a
    // word byte.
    const uint64_t before = (word << 1) | uint64_t{prevWord};
    uint64_t starts = word & ~before;
    uint64_t ends = m.space & before;
    prevWord = ((word >> (n - 1)) & 1) != 0;
    while (count < fields.size()) {
      if (open) {
        if (ends == 0) break;
        const size_t end = base + static_cast<size_t>(std::countr_zero(ends));
        ends &= ends - 1;
        fields[count++] = line.substr(start, end - start);
        open = false;
      } else {
        if (starts == 0) break;
        start = base + static_cast<size_t>(std::countr_zero(starts));
        starts &= starts - 1;
        open = true;
      }
    }
  }
  if (open && count < fields.size() && high == 0) fields[count++] = line.substr(start);
  scan.dot = dot != 0;
  scan.ascii = high == 0;
  scan.fields = scan.ascii ? count : 0;
  return scan;
}

}  // namespace sg::metrics
