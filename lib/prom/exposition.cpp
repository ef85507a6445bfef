#include "prom/exposition.h"

#include <fmt/format.h>
#include <google/protobuf/text_format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "prom/metrics.pb.h"

namespace sg::prom {

namespace {

namespace dto = io::prometheus::client;

constexpr std::string_view kTextType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProtoType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoProtocol = "io.prometheus.client.MetricFamily";
constexpr std::string_view kProtoDelimType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";
constexpr std::string_view kProtoTextType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
constexpr std::string_view kProtoCompactType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=compact-text";

// Encoded bytes are handed on in chunks of about this size.
constexpr size_t kChunk = 32 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls fn(part) for each part of `s` between separators.
template <typename Fn>
void Split(std::string_view s, char sep, Fn fn) {
  while (true) {
    const size_t pos = s.find(sep);
    fn(s.substr(0, pos));
    if (pos == std::string_view::npos) return;
    s.remove_prefix(pos + 1);
  }
}

// A quality value; nullopt when it does not parse as a number from 0 to 1.
std::optional<double> ParseQuality(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return std::nullopt;
  std::string copy(s);
  char* end = nullptr;
  const double q = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !(q >= 0 && q <= 1)) return std::nullopt;
  return q;
}

struct MediaRange {
  std::string_view type, subtype;
  double q = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  std::string_view Param(std::string_view key) const {
    for (const auto& [k, v] : params) {
      if (k == key) return v;
    }
    return {};
  }
};

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  Split(header, ',', [&](std::string_view part) {
    MediaRange r;
    bool first = true;
    Split(part, ';', [&](std::string_view piece) {
      if (first) {
        first = false;
        const std::string_view range = Trim(piece);
        const size_t slash = range.find('/');
        r.type = Trim(range.substr(0, slash));
        r.subtype = slash == std::string_view::npos ? "*" : Trim(range.substr(slash + 1));
        return;
      }
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) return;
      const std::string_view key = Trim(piece.substr(0, eq));
      const std::string_view value = Trim(piece.substr(eq + 1));
      if (key == "q") {
        r.q = ParseQuality(value).value_or(0);
      } else {
        r.params.emplace_back(key, value);
      }
    });
    if (!r.type.empty()) ranges.push_back(std::move(r));
  });
  // Preference: higher quality, then a concrete type, then a concrete subtype, then header order.
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    const bool aType = a.type != "*", bType = b.type != "*";
    if (aType != bType) return aType;
    const bool aSub = a.subtype != "*", bSub = b.subtype != "*";
    return aSub && !bSub;
  });
  return ranges;
}

// Writes into the response, compressing on the way, in chunks.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  /// Returns false once the response cannot take more bytes.
  virtual bool Write(std::string_view bytes) = 0;
  /// Writes the compressor's last bytes.
  virtual bool Close() = 0;
};

class IdentityWriter final : public BodyWriter {
 public:
  explicit IdentityWriter(http::ResponseWriter& out) : out_(out) {}
  bool Write(std::string_view bytes) override { return out_.Write(bytes); }
  bool Close() override { return true; }

 private:
  http::ResponseWriter& out_;
};

// A free list of compressor states shared by all requests.
template <typename T>
class Pool {
 public:
  std::unique_ptr<T> Get() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto t = std::move(free_.back());
        free_.pop_back();
        return t;
      }
    }
    return std::make_unique<T>();
  }
  void Put(std::unique_ptr<T> t) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(t));
  }

 private:
  std::mutex mu_;  // guards free_
  std::vector<std::unique_ptr<T>> free_;
};

struct Deflater {
  Deflater() {
    // 15 + 16: the largest window with the gzip wrapper.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      std::abort();  // only on memory exhaustion
    }
  }
  ~Deflater() { deflateEnd(&zs); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream zs{};
};

// Deliberately leaked: the pool lives until the process ends and may be used during exit.
Pool<Deflater>& GzipPool() {
  static Pool<Deflater>& pool = *new Pool<Deflater>();
  return pool;
}

class GzipWriter final : public BodyWriter {
 public:
  explicit GzipWriter(http::ResponseWriter& out)
      : out_(out), d_(GzipPool().Get()), buf_(new unsigned char[kChunk]) {}
  ~GzipWriter() override {
    deflateReset(&d_->zs);
    GzipPool().Put(std::move(d_));
  }
  bool Write(std::string_view bytes) override { return Deflate(bytes, Z_NO_FLUSH); }
  bool Close() override { return Deflate({}, Z_FINISH); }

 private:
  bool Deflate(std::string_view bytes, int flush) {
    z_stream& zs = d_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    while (true) {
      zs.next_out = buf_.get();
      zs.avail_out = kChunk;
      const int rc = deflate(&zs, flush);
      const size_t have = kChunk - zs.avail_out;
      if (have > 0 &&
          !out_.Write(std::string_view(reinterpret_cast<const char*>(buf_.get()), have))) {
        return false;
      }
      if (rc == Z_STREAM_END) return true;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (flush == Z_NO_FLUSH && zs.avail_in == 0 && zs.avail_out != 0) return true;
    }
  }

  http::ResponseWriter& out_;
  std::unique_ptr<Deflater> d_;
  std::unique_ptr<unsigned char[]> buf_;
};

struct ZstdContext {
  ZstdContext() : cctx(ZSTD_createCCtx()) {
    if (cctx == nullptr) std::abort();  // only on memory exhaustion
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  }
  ~ZstdContext() { ZSTD_freeCCtx(cctx); }
  ZstdContext(const ZstdContext&) = delete;
  ZstdContext& operator=(const ZstdContext&) = delete;
  ZSTD_CCtx* cctx;
};

Pool<ZstdContext>& ZstdPool() {
  static Pool<ZstdContext>& pool = *new Pool<ZstdContext>();
  return pool;
}

class ZstdWriter final : public BodyWriter {
 public:
  explicit ZstdWriter(http::ResponseWriter& out)
      : out_(out), c_(ZstdPool().Get()), buf_(new char[kChunk]) {}
  ~ZstdWriter() override {
    ZSTD_CCtx_reset(c_->cctx, ZSTD_reset_session_only);
    ZstdPool().Put(std::move(c_));
  }
  bool Write(std::string_view bytes) override { return Compress(bytes, ZSTD_e_continue); }
  bool Close() override { return Compress({}, ZSTD_e_end); }

 private:
  bool Compress(std::string_view bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    while (true) {
      ZSTD_outBuffer out{buf_.get(), kChunk, 0};
      const size_t remaining = ZSTD_compressStream2(c_->cctx, &out, &in, mode);
      if (ZSTD_isError(remaining)) return false;
      if (out.pos > 0 && !out_.Write(std::string_view(buf_.get(), out.pos))) return false;
      if (mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size) return true;
    }
  }

  http::ResponseWriter& out_;
  std::unique_ptr<ZstdContext> c_;
  std::unique_ptr<char[]> buf_;
};

std::unique_ptr<BodyWriter> NewBodyWriter(Encoding encoding, http::ResponseWriter& out) {
  switch (encoding) {
    case Encoding::kGzip:
      return std::make_unique<GzipWriter>(out);
    case Encoding::kZstd:
      return std::make_unique<ZstdWriter>(out);
    case Encoding::kIdentity:
      break;
  }
  return std::make_unique<IdentityWriter>(out);
}

dto::MetricType ProtoType(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return dto::COUNTER;
    case ValueType::kGauge:
      return dto::GAUGE;
    case ValueType::kUntyped:
      break;
  }
  return dto::UNTYPED;
}

// Nonzero when a byte of `word` equals `byte` (the classic zero-byte test on word ^ byte).
constexpr uint64_t HasByte(uint64_t word, unsigned char byte) {
  const uint64_t x = word ^ (0x0101010101010101ULL * byte);
  return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
}

bool NeedsEscape(char c, bool quotes) { return c == '\\' || c == '\n' || (quotes && c == '"'); }

// Copies `s` to `t` with backslash and line feed (and the double quote when `quotes`) escaped;
// `t` has room for twice `s`. Returns the end of what it wrote. Most texts have nothing to
// escape: they are scanned eight bytes at a time and copied in one go.
char* WriteEscaped(char* t, std::string_view s, bool quotes) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (HasByte(word, '\\') | HasByte(word, '\n') | (quotes ? HasByte(word, '"') : 0)) break;
  }
  while (i < s.size() && !NeedsEscape(s[i], quotes)) ++i;
  std::memcpy(t, s.data(), i);
  t += i;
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

// The constant text around a sample's label values, for one descriptor: `name{a="`, `",b="`, ...,
// and `"} ` (or `name ` without labels). Built once per descriptor met in a family.
class SampleLayout {
 public:
  const Desc* desc() const { return desc_; }

  void Build(const std::string& name, const Desc& desc) {
    desc_ = &desc;
    const auto& names = desc.variableLabels();
    pieces_.clear();
    std::string piece = name;
    char sep = '{';
    for (size_t i : desc.labelOrder()) {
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
    piecesSize_ = 0;
    for (const auto& p : pieces_) piecesSize_ += p.size();
  }

  /// The most that Write may write for `m`.
  size_t MaxSize(const ConstMetric& m) const {
    size_t n = piecesSize_ + kMaxFloatText + 1;
    for (const auto& v : m.labelValues()) n += 2 * v.size();
    return n;
  }

  /// Writes the line of `m` at `t`, which has MaxSize(m) bytes of room; returns its end.
  char* Write(char* t, const ConstMetric& m) const {
    const auto& order = desc_->labelOrder();
    const auto& values = m.labelValues();
    t = Copy(t, pieces_[0]);
    for (size_t k = 0; k < order.size(); ++k) {
      t = WriteEscaped(t, values[order[k]], true);
      t = Copy(t, pieces_[k + 1]);
    }
    t = WriteFloat(t, m.value());
    *t++ = '\n';
    return t;
  }

 private:
  static char* Copy(char* t, const std::string& s) {
    std::memcpy(t, s.data(), s.size());
    return t + s.size();
  }

  const Desc* desc_ = nullptr;
  std::vector<std::string> pieces_;
  size_t piecesSize_ = 0;
};

// Writes `family` in the text format into `buf` from offset `used` on and returns the end of
// what it wrote. The size of `buf` is room, not content: it grows (doubling) when a line might
// not fit and is never shrunk here, so a buffer reused across families is zero-filled only once.
size_t WriteText(std::string& buf, size_t used, const Family& family) {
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
  for (const auto& m : family.metrics) {
    if (&m.desc() != layout.desc()) layout.Build(name, m.desc());
    t = room(layout.MaxSize(m));
    used = static_cast<size_t>(layout.Write(t, m) - buf.data());
  }
  return used;
}

// Fills `mf` from `family`, reusing the message's storage from earlier families.
void ToProto(const Family& family, dto::MetricFamily& mf) {
  mf.Clear();
  mf.set_name(family.name());
  mf.set_help(family.help());
  mf.set_type(ProtoType(family.type));
  for (const auto& m : family.metrics) {
    dto::Metric* pm = mf.add_metric();
    const auto& names = m.desc().variableLabels();
    for (size_t i : m.desc().labelOrder()) {
      dto::LabelPair* lp = pm->add_label();
      lp->set_name(names[i]);
      lp->set_value(m.labelValues()[i]);
    }
    switch (m.type()) {
      case ValueType::kCounter:
        pm->mutable_counter()->set_value(m.value());
        break;
      case ValueType::kGauge:
        pm->mutable_gauge()->set_value(m.value());
        break;
      case ValueType::kUntyped:
        pm->mutable_untyped()->set_value(m.value());
        break;
    }
  }
}

void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

}  // namespace

NegotiatedFormat NegotiateFormat(std::optional<std::string_view> accept) {
  std::string_view escaping = "underscores";
  NegotiatedFormat out;
  out.format = Format::kText;
  std::string_view type = kTextType;
  for (const MediaRange& r : ParseAccept(accept.value_or(""))) {
    const std::string_view e = r.Param("escaping");
    if (e == "allow-utf-8" || e == "underscores" || e == "dots" || e == "values") escaping = e;
    if (r.type == "application" && r.subtype == "vnd.google.protobuf" &&
        r.Param("proto") == kProtoProtocol) {
      const std::string_view encoding = r.Param("encoding");
      if (encoding == "delimited") {
        out.format = Format::kProtoDelimited;
        type = kProtoDelimType;
        break;
      }
      if (encoding == "text") {
        out.format = Format::kProtoText;
        type = kProtoTextType;
        break;
      }
      if (encoding == "compact-text") {
        out.format = Format::kProtoCompactText;
        type = kProtoCompactType;
        break;
      }
    }
    if (r.type == "text" && r.subtype == "plain") {
      const std::string_view version = r.Param("version");
      if (version == "0.0.4" || version.empty()) break;
    }
  }
  out.contentType = fmt::format("{}; escaping={}", type, escaping);
  return out;
}

Encoding NegotiateEncoding(std::optional<std::string_view> acceptEncoding) {
  struct Entry {
    std::string_view value;
    double q;
  };
  std::vector<Entry> entries;
  if (acceptEncoding) {
    Split(*acceptEncoding, ',', [&](std::string_view part) {
      const size_t semi = part.find(';');
      Entry e{Trim(part.substr(0, semi)), 1};
      if (e.value.empty()) return;
      if (semi != std::string_view::npos) {
        const std::string_view param = Trim(part.substr(semi + 1));
        if (param.substr(0, 2) != "q=") return;
        const auto q = ParseQuality(param.substr(2));
        if (!q) return;
        e.q = *q;
      }
      entries.push_back(e);
    });
  }
  static constexpr Encoding kOffers[] = {Encoding::kIdentity, Encoding::kGzip, Encoding::kZstd};
  Encoding best = Encoding::kIdentity;
  double bestQ = -1;
  for (Encoding offer : kOffers) {
    for (const Entry& e : entries) {
      if (e.q > bestQ && (e.value == "*" || e.value == EncodingName(offer))) {
        bestQ = e.q;
        best = offer;
      }
    }
  }
  return bestQ == 0 ? Encoding::kIdentity : best;
}

std::string_view EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kGzip:
      return "gzip";
    case Encoding::kZstd:
      return "zstd";
    case Encoding::kIdentity:
      break;
  }
  return "identity";
}

void AppendText(std::string& out, const Family& family) {
  out.resize(WriteText(out, out.size(), family));
}

bool WriteFamilies(const std::vector<Family>& families, Format format, Encoding encoding,
                   http::ResponseWriter& writer) {
  auto body = NewBodyWriter(encoding, writer);
  std::string buf;
  size_t used = 0;  // bytes of buf to send; the text format keeps buf's size as room
  dto::MetricFamily mf;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(format == Format::kProtoCompactText);
  std::string scratch;
  for (const Family& family : families) {
    switch (format) {
      case Format::kText:
        used = WriteText(buf, used, family);
        break;
      case Format::kProtoDelimited:
        ToProto(family, mf);
        buf.resize(used);
        AppendVarint(buf, mf.ByteSizeLong());
        mf.AppendToString(&buf);
        used = buf.size();
        break;
      case Format::kProtoText:
      case Format::kProtoCompactText:
        ToProto(family, mf);
        scratch.clear();
        printer.PrintToString(mf, &scratch);
        buf.resize(used);
        buf += scratch;
        buf += '\n';
        used = buf.size();
        break;
    }
    if (used >= kChunk) {
      if (!body->Write(std::string_view(buf.data(), used))) return false;
      used = 0;
    }
  }
  if (used > 0 && !body->Write(std::string_view(buf.data(), used))) return false;
  return body->Close();
}

std::string ErrorBody(const std::vector<Error>& errors) {
  std::string body = "An error has occurred while serving metrics:\n\n";
  if (errors.size() == 1) {
    body += errors.front().message();
  } else {
    body += fmt::format("{} error(s) occurred:", errors.size());
    for (const auto& e : errors) {
      body += "\n* ";
      body += e.message();
    }
  }
  body += '\n';
  return body;
}

void ServeMetrics(Registry& registry, const http::Request& request, http::ResponseWriter& writer) {
  const Gathered gathered = registry.Gather();
  if (!gathered.errors.empty()) {
    writer.RemoveHeader("Content-Encoding");
    writer.SetHeader("Content-Type", "text/plain; charset=utf-8");
    writer.SetHeader("X-Content-Type-Options", "nosniff");
    writer.WriteHeader(500);
    writer.Write(ErrorBody(gathered.errors));
    return;
  }
  const NegotiatedFormat format = NegotiateFormat(request.Header("Accept"));
  writer.SetHeader("Content-Type", format.contentType);
  const Encoding encoding = NegotiateEncoding(request.Header("Accept-Encoding"));
  if (encoding != Encoding::kIdentity) writer.SetHeader("Content-Encoding", EncodingName(encoding));
  // A failed write means the client is gone; the response simply ends short.
  WriteFamilies(gathered.families, format.format, encoding, writer);
}

}  // namespace sg::prom
