#include "prom/text_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "prom/desc.h"
#include "prom/float_text.h"
#include "prom/metric.h"

namespace sg::prom {

namespace {

// Nonzero when a byte of `word` equals `byte` (the classic zero-byte test on word ^ byte).
constexpr uint64_t HasByte(uint64_t word, unsigned char byte) {
  const uint64_t x = word ^ (0x0101010101010101ULL * byte);
  return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
}

bool NeedsEscape(char c, bool quotes) { return c == '\\' || c == '\n' || (quotes && c == '"'); }

// Inlined by force here and below: at -O2 the compiler keeps these calls, which cost more than
// their bodies.
[[gnu::always_inline]] inline bool WordNeedsEscape(const char* p, bool quotes) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (HasByte(word, '\\') | HasByte(word, '\n') | (quotes ? HasByte(word, '"') : 0)) != 0;
}

// Copies `n` bytes. The texts of a line are mostly short (a label value, a name and its brace),
// for which a call to memcpy costs more than the copy: they are moved in two fixed-size pieces
// that overlap as much as needed.
[[gnu::always_inline]] inline char* CopyBytes(char* t, const char* s, size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(t, s, 8);
    std::memcpy(t + n - 8, s + n - 8, 8);
  } else if (n > 16 && n <= 32) {
    std::memcpy(t, s, 16);
    std::memcpy(t + n - 16, s + n - 16, 16);
  } else if (n >= 4 && n < 8) {
    std::memcpy(t, s, 4);
    std::memcpy(t + n - 4, s + n - 4, 4);
  } else if (n < 4) {
    if (n > 0) t[0] = s[0];
    if (n > 1) t[1] = s[1];
    if (n > 2) t[2] = s[2];
  } else {
    std::memcpy(t, s, n);
  }
  return t + n;
}

// Copies `s` to `t` with backslash and line feed (and the double quote when `quotes`) escaped;
// `t` has room for twice `s`. Returns the end of what it wrote. Most texts have nothing to
// escape: they are scanned eight bytes at a time (the last eight overlapping the ones before)
// and copied in one go.
char* WriteEscaped(char* t, std::string_view s, bool quotes) {
  size_t i = 0;
  if (s.size() >= 8) {
    while (i + 8 <= s.size() && !WordNeedsEscape(s.data() + i, quotes)) i += 8;
    if (i + 8 > s.size() && !WordNeedsEscape(s.data() + s.size() - 8, quotes)) i = s.size();
  }
  while (i < s.size() && !NeedsEscape(s[i], quotes)) ++i;
  t = CopyBytes(t, s.data(), i);
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (NeedsEscape(c, quotes)) {
      *t++ = '\\';
      *t++ = c == '\n' ? 'n' : c;
    } else {
      *t++ = c;
    }
  }
  return t;
}

// The constant text around a sample's label values, for one descriptor: `name`, then `{a="`,
// `",b="`, ..., and `"} ` (or ` ` without labels). Built once per descriptor met in a family.
class SampleLayout {
 public:
  const Desc* desc() const { return desc_; }
  /// Equal for two descriptors whose samples' label pairs read the same for the same values.
  const std::string& key() const { return key_; }

  void Build(const std::string& name, const Desc& desc) {
    desc_ = &desc;
    name_ = &name;
    const auto& names = desc.variable_labels();
    pieces_.clear();
    std::string piece;
    char sep = '{';
    for (size_t i : desc.label_order()) {
      piece += sep;
      sep = ',';
      piece += names[i];
      piece += "=\"";
      pieces_.push_back(std::move(piece));
      piece.clear();
      piece += '"';
    }
    if (!names.empty()) piece += '}';
    piece += ' ';
    pieces_.push_back(std::move(piece));
    // The pieces, and which value goes between each two of them.
    key_.clear();
    for (size_t k = 0; k < pieces_.size(); ++k) {
      key_ += pieces_[k];
      key_ += '\0';  // in no label name
      if (k < desc.label_order().size()) key_ += std::to_string(desc.label_order()[k]);
    }
    pieces_size_ = name.size() + key_.size();
  }

  /// The most that a line of `m` may take.
  size_t MaxSize(const ConstMetric& m) const {
    size_t n = pieces_size_ + kMaxFloatText + 1;
    for (const auto& v : m.label_values()) n += 2 * v.size();
    return n;
  }

  char* WriteName(char* t) const { return Copy(t, *name_); }

  /// Writes the label pairs of `m` and the space before its value at `t`; returns their end.
  char* WriteBlock(char* t, const ConstMetric& m) const {
    const auto& order = desc_->label_order();
    const auto& values = m.label_values();
    t = Copy(t, pieces_[0]);
    for (size_t k = 0; k < order.size(); ++k) {
      t = WriteEscaped(t, values[order[k]], true);
      t = Copy(t, pieces_[k + 1]);
    }
    return t;
  }

 private:
  static char* Copy(char* t, const std::string& s) { return CopyBytes(t, s.data(), s.size()); }

  const Desc* desc_ = nullptr;
  const std::string* name_ = nullptr;
  std::vector<std::string> pieces_;
  std::string key_;
  size_t pieces_size_ = 0;
};

}  // namespace

size_t TextWriter::Write(std::string& buf, size_t used, const Family& family) {
  auto room = [&buf, &used](size_t need) {
    if (buf.size() - used < need) buf.resize(std::max(2 * buf.size(), used + need));
    return buf.data() + used;
  };
  auto copy = [](char* t, std::string_view s) {
    std::memcpy(t, s.data(), s.size());
    return t + s.size();
  };
  const std::string& name = family.name();
  const std::string_view type = TypeWord(family.type);
  char* t = room(2 * name.size() + 2 * family.help().size() + type.size() + 18);
  t = copy(t, "# HELP ");
  t = copy(t, name);
  *t++ = ' ';
  t = WriteEscaped(t, family.help(), false);
  t = copy(t, "\n# TYPE ");
  t = copy(t, name);
  *t++ = ' ';
  t = copy(t, type);
  *t++ = '\n';
  used = static_cast<size_t>(t - buf.data());
  // The samples of a family nearly always share one descriptor. Lines are written in place,
  // which costs far less than appending their pieces one by one.
  SampleLayout layout;
  // Whether the blocks kept from an earlier family are for this one's label names, and whether
  // this family's blocks may be kept: not when its samples' label names differ.
  bool reuse = false;
  bool keep = true;
  size_t misses = 0;
  const std::vector<ConstMetric>& metrics = family.metrics;
  // Filled by index: a push_back per line costs a call here.
  if (written_.size() < metrics.size()) written_.resize(metrics.size());
  for (size_t i = 0; i < metrics.size(); ++i) {
    const ConstMetric& m = metrics[i];
    if (&m.desc() != layout.desc()) {
      const bool first = layout.desc() == nullptr;
      const std::string before = first ? std::string() : layout.key();
      layout.Build(name, m.desc());
      if (first) {
        reuse = layout.key() == key_;
      } else if (layout.key() != before) {
        reuse = keep = false;
      }
    }
    t = layout.WriteName(room(layout.MaxSize(m)));
    char* const block = t;
    const std::vector<std::string>* values = &m.label_values();
    if (reuse && i < blocks_.size() && blocks_[i].values == values) {
      t = CopyBytes(t, text_.data() + blocks_[i].offset, blocks_[i].size);
    } else {
      t = layout.WriteBlock(t, m);
      ++misses;
    }
    written_[i] =
        Block{values, static_cast<size_t>(block - buf.data()), static_cast<size_t>(t - block)};
    t = WriteFloat(t, m.value());
    *t++ = '\n';
    used = static_cast<size_t>(t - buf.data());
  }
  if (keep && misses > 0) {
    key_ = layout.key();
    text_.clear();
    blocks_.clear();
    for (size_t i = 0; i < metrics.size(); ++i) {
      const Block& b = written_[i];
      blocks_.push_back(Block{b.values, text_.size(), b.size});
      text_.append(buf, b.offset, b.size);
    }
  }
  return used;
}

size_t WriteText(std::string& buf, size_t used, const Family& family) {
  return TextWriter().Write(buf, used, family);
}

void AppendText(std::string& out, const Family& family) {
  out.resize(WriteText(out, out.size(), family));
}

}  // namespace sg::prom
