#include "yaml/yaml.h"

#include <locale.h>
#include <yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace sg::yaml {
namespace {

constexpr std::string_view kStr = "!!str";
constexpr std::string_view kInt = "!!int";
constexpr std::string_view kFloat = "!!float";
constexpr std::string_view kBool = "!!bool";
constexpr std::string_view kNull = "!!null";
constexpr std::string_view kMerge = "!!merge";

struct Node {
  enum class Kind { kScalar, kMapping, kSequence };
  Kind kind = Kind::kScalar;
  std::string tag;  // short form: !!str, !!int, ... for scalars
  std::string value;
  int line = 0;                       // 1-based
  std::vector<const Node*> children;  // a mapping holds key, value, key, value, ...
};

// The first document as a tree. Nodes live in the arena, so that an alias is a plain second
// pointer to its anchored node and no destructor recurses.
struct Document {
  std::vector<std::unique_ptr<Node>> arena;
  const Node* root = nullptr;
};

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto x : set) {
    if (s == x) return true;
  }
  return false;
}

bool IsNullText(std::string_view s) { return IsOneOf(s, {"", "~", "null", "Null", "NULL"}); }

std::optional<bool> BoolValue(std::string_view s) {
  if (IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return true;
  }
  if (IsOneOf(s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return false;
  }
  return std::nullopt;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The YAML 1.1 integer forms: [-+] then 0b…, 0x…, 0o…, 0… (octal) or decimal, with underscores
// ignored after the first digit or the prefix. `syntax` tells whether the text has that form;
// the value is absent when it does not fit in int64.
struct IntParse {
  bool syntax = false;
  std::optional<int64_t> value;
};

IntParse ParseInt(std::string_view s) {
  IntParse out;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'b' ? 2 : s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '_') return out;
  // Magnitude up to 2^63 (the most negative value); anything larger only marks overflow.
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    const int d = DigitValue(c);
    if (d >= base) return out;
    if (overflow) continue;
    const auto b = static_cast<uint64_t>(base);
    if (v > (kMaxMagnitude - static_cast<uint64_t>(d)) / b) {
      overflow = true;
      continue;
    }
    v = v * b + static_cast<uint64_t>(d);
  }
  out.syntax = true;
  if (overflow || v > kMaxMagnitude - (neg ? 0 : 1)) return out;
  out.value = neg ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
  return out;
}

// The float form: [-+] then .inf, or .nan without sign, or digits with a point and/or an
// exponent (underscores ignored in the digits). Not tried on texts of the integer form.
std::optional<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (IsOneOf(body, {".inf", ".Inf", ".INF"})) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (body.size() == s.size() && IsOneOf(body, {".nan", ".NaN", ".NAN"})) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::string clean(s.substr(0, s.size() - body.size()));
  size_t i = 0;
  bool digits = false;
  auto take_digits = [&] {
    size_t start = i;
    while (i < body.size() &&
           ((body[i] >= '0' && body[i] <= '9') || (body[i] == '_' && i > start))) {
      if (body[i] != '_') {
        clean += body[i];
        digits = true;
      }
      ++i;
    }
  };
  take_digits();
  if (i < body.size() && body[i] == '.') {
    clean += '.';
    ++i;
    take_digits();
  }
  if (!digits) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    clean += 'e';
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) clean += body[i++];
    const size_t start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') clean += body[i++];
    if (i == start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(clean.c_str(), nullptr, c_locale);
}

// The tag of a plain scalar without an explicit tag.
std::string_view ResolvePlain(std::string_view s) {
  if (IsNullText(s)) return kNull;
  if (BoolValue(s)) return kBool;
  if (s == "<<") return kMerge;
  if (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) {
    if (ParseInt(s).syntax) return kInt;
    if (ParseFloat(s)) return kFloat;
  }
  return kStr;
}

std::string ScalarTag(const yaml_event_t& ev, std::string_view value) {
  const auto& sc = ev.data.scalar;
  std::string_view tag = sc.tag != nullptr ? reinterpret_cast<const char*>(sc.tag) : "";
  if (tag.empty()) {
    return std::string(sc.style == YAML_PLAIN_SCALAR_STYLE ? ResolvePlain(value) : kStr);
  }
  if (tag == "!") return std::string(kStr);
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag.substr(0, kPrefix.size()) != kPrefix) return std::string(tag);
  std::string short_tag = "!!" + std::string(tag.substr(kPrefix.size()));
  // A standard scalar tag other than !!str reads the text by the plain rules.
  if (IsOneOf(short_tag, {kInt, kFloat, kBool, kNull})) return std::string(ResolvePlain(value));
  return short_tag;
}

Error ParserError(const yaml_parser_t& p) {
  const std::string problem = p.problem != nullptr ? p.problem : "unknown error";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return Error("yaml: out of memory");
    case YAML_SCANNER_ERROR:
    case YAML_PARSER_ERROR:
      return Error("yaml: line " + std::to_string(p.problem_mark.line + 1) + ": " + problem);
    default:
      return Error("yaml: " + problem);
  }
}

class Event {
 public:
  ~Event() {
    if (ok_) yaml_event_delete(&ev_);
  }
  bool Next(yaml_parser_t& p) {
    if (ok_) yaml_event_delete(&ev_);
    ok_ = yaml_parser_parse(&p, &ev_) != 0;
    return ok_;
  }
  const yaml_event_t& operator*() const { return ev_; }

 private:
  yaml_event_t ev_{};
  bool ok_ = false;
};

// Reads events up to the end of the first document. No document gives an empty optional.
Result<std::optional<Document>> Load(yaml_parser_t& parser, const Limits& limits) {
  Document doc;
  struct Open {
    Node* node;
    std::string anchor;
  };
  std::vector<Open> open;
  std::map<std::string, const Node*, std::less<>> anchors;
  Event ev;

  auto make = [&](const yaml_event_t& e, Node::Kind kind) {
    doc.arena.push_back(std::make_unique<Node>());
    Node* n = doc.arena.back().get();
    n->kind = kind;
    n->line = static_cast<int>(e.start_mark.line) + 1;
    return n;
  };
  auto attach = [&](const Node* n) {
    if (open.empty()) {
      doc.root = n;
    } else {
      open.back().node->children.push_back(n);
    }
  };
  auto name = [](const yaml_char_t* anchor) {
    return anchor != nullptr ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
  };

  size_t nodes = 0;
  for (;;) {
    if (!ev.Next(parser)) return ParserError(parser);
    const yaml_event_t& e = *ev;
    const bool adds_node = e.type == YAML_ALIAS_EVENT || e.type == YAML_SCALAR_EVENT ||
                           e.type == YAML_SEQUENCE_START_EVENT ||
                           e.type == YAML_MAPPING_START_EVENT;
    if (adds_node && ++nodes > limits.max_nodes) {
      return Error("yaml: line " + std::to_string(e.start_mark.line + 1) +
                   ": document has more than " + std::to_string(limits.max_nodes) + " nodes");
    }
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return std::optional<Document>();
      case YAML_DOCUMENT_END_EVENT:
        return std::optional<Document>(std::move(doc));
      case YAML_ALIAS_EVENT: {
        const std::string a = name(e.data.alias.anchor);
        auto it = anchors.find(a);
        if (it == anchors.end()) {
          return Error("yaml: line " + std::to_string(e.start_mark.line + 1) +
                       ": unknown anchor '" + a + "' referenced");
        }
        attach(it->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        Node* n = make(e, Node::Kind::kScalar);
        n->value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        n->tag = ScalarTag(e, n->value);
        attach(n);
        if (e.data.scalar.anchor != nullptr) anchors[name(e.data.scalar.anchor)] = n;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (static_cast<int>(open.size()) >= limits.max_depth) {
          return Error("yaml: line " + std::to_string(e.start_mark.line + 1) +
                       ": exceeded max depth of " + std::to_string(limits.max_depth));
        }
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        Node* n = make(e, seq ? Node::Kind::kSequence : Node::Kind::kMapping);
        n->tag = seq ? "!!seq" : "!!map";
        attach(n);
        // The anchor takes effect once the collection is complete, so no node contains itself.
        open.push_back({n, name(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor)});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (!open.back().anchor.empty()) anchors[open.back().anchor] = open.back().node;
        open.pop_back();
        break;
      default:  // stream and document start
        break;
    }
  }
}

std::string Shown(const Node& n) {
  if (n.kind != Node::Kind::kScalar) return "";
  if (n.value.size() >= 11) return " `" + n.value.substr(0, 7) + "...`";
  return " `" + n.value + "`";
}

}  // namespace

// ---- Struct ----

Struct& Struct::Field(std::string key, std::string* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
Struct& Struct::Field(std::string key, int64_t* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
Struct& Struct::Field(std::string key, bool* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
Struct& Struct::Field(std::string key, duration::Duration* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
Struct& Struct::Field(std::string key, Struct nested) {
  fields_.push_back({std::move(key), std::make_shared<const Struct>(std::move(nested))});
  return *this;
}

// ---- Decoding ----

// Walks the document against a record description. Writes are collected and made only when the
// whole document decoded without error, so a failed decode changes nothing.
class Decoder {
 public:
  explicit Decoder(const Limits& limits) : limits_(limits) {}

  Status Run(const Node* root, const Struct& s) {
    DecodeStruct(*root, s);
    if (fatal_) return fatal_;
    if (!errors_.empty()) {
      std::string m = "yaml: unmarshal errors:";
      for (const auto& e : errors_) m += "\n  " + e;
      return Error(std::move(m));
    }
    for (auto& write : writes_) write();
    return std::nullopt;
  }

 private:
  using Pairs = std::vector<std::pair<const Node*, const Node*>>;

  bool Visit() {
    if (++visits_ <= limits_.max_visits) return true;
    if (!fatal_) fatal_ = Error("yaml: document contains excessive aliasing");
    return false;
  }

  void TypeError(const Node& n, const std::string& type) {
    errors_.push_back("line " + std::to_string(n.line) + ": cannot unmarshal " + n.tag + Shown(n) +
                      " into " + type);
  }

  template <typename T>
  void Set(T* out, T value) {
    writes_.push_back([out, v = std::move(value)] { *out = v; });
  }

  // The key/value pairs of a mapping in the order they apply: merged mappings first (the first
  // of a merge list last, so that it wins), then the mapping's own keys.
  bool Flatten(const Node& map, Pairs& out, int depth) {
    if (depth > limits_.max_depth) {
      if (!fatal_) {
        fatal_ = Error("yaml: exceeded max depth of " + std::to_string(limits_.max_depth));
      }
      return false;
    }
    Pairs own;
    for (size_t i = 0; i + 1 < map.children.size(); i += 2) {
      const Node& k = *map.children[i];
      const Node& v = *map.children[i + 1];
      if (!Visit()) return false;
      if (k.kind == Node::Kind::kScalar && k.tag == kMerge) {
        if (v.kind == Node::Kind::kMapping) {
          if (!Flatten(v, out, depth + 1)) return false;
          continue;
        }
        if (v.kind == Node::Kind::kSequence) {
          for (auto it = v.children.rbegin(); it != v.children.rend(); ++it) {
            if ((*it)->kind != Node::Kind::kMapping) return MergeError();
            if (!Flatten(**it, out, depth + 1)) return false;
          }
          continue;
        }
        return MergeError();
      }
      own.emplace_back(&k, &v);
    }
    out.insert(out.end(), own.begin(), own.end());
    return true;
  }

  bool MergeError() {
    if (!fatal_) fatal_ = Error("yaml: map merge requires map or sequence of maps as the value");
    return false;
  }

  void ClearStruct(const Struct& s) {
    for (const auto& f : s.fields_) {
      std::visit(
          [&](auto&& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<const Struct>>) {
              ClearStruct(*t);
            } else {
              Set(t, std::remove_pointer_t<T>{});
            }
          },
          f.target);
    }
  }

  void DecodeStruct(const Node& n, const Struct& s) {
    if (!Visit()) return;
    if (n.kind == Node::Kind::kScalar && n.tag == kNull) {
      ClearStruct(s);
      return;
    }
    if (n.kind != Node::Kind::kMapping) {
      TypeError(n, s.type_name_);
      return;
    }
    Pairs pairs;
    if (!Flatten(n, pairs, 0)) return;
    for (const auto& [k, v] : pairs) {
      if (k->kind != Node::Kind::kScalar) continue;
      for (const auto& f : s.fields_) {
        if (f.key == k->value) {
          DecodeField(*v, f.target);
          if (fatal_) return;
          break;
        }
      }
    }
  }

  void DecodeField(const Node& n, const Struct::Target& target) {
    if (!Visit()) return;
    const bool scalar = n.kind == Node::Kind::kScalar;
    const bool null = scalar && n.tag == kNull;
    std::visit(
        [&](auto&& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, std::shared_ptr<const Struct>>) {
            DecodeStruct(n, *t);
          } else if constexpr (std::is_same_v<T, std::string*>) {
            if (!scalar) return TypeError(n, "string");
            Set(t, null ? std::string() : n.value);
          } else if constexpr (std::is_same_v<T, bool*>) {
            if (null) return Set(t, false);
            if (!scalar || n.tag != kBool) return TypeError(n, "bool");
            Set(t, *BoolValue(n.value));
          } else if constexpr (std::is_same_v<T, int64_t*>) {
            if (null) return Set(t, int64_t{0});
            auto v = scalar ? Number(n) : std::nullopt;
            if (!v) return TypeError(n, "int64");
            Set(t, *v);
          } else {
            if (null) return Set(t, duration::Duration(0));
            if (scalar && (n.tag == kInt || n.tag == kFloat)) {
              auto v = Number(n);
              if (!v) return TypeError(n, "duration");
              return Set(t, duration::Duration(*v));
            }
            if (!scalar || n.tag != kStr) return TypeError(n, "duration");
            auto d = duration::Parse(n.value);
            if (!d.ok()) return TypeError(n, "duration");
            Set(t, *d);
          }
        },
        target);
  }

  // An integer, or a float truncated toward zero; absent for other tags and out-of-range values.
  static std::optional<int64_t> Number(const Node& n) {
    if (n.tag == kInt) return ParseInt(n.value).value;
    if (n.tag != kFloat) return std::nullopt;
    const std::optional<double> f = ParseFloat(n.value);
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!f || std::isnan(*f) || *f >= kTwo63 || *f < -kTwo63) return std::nullopt;
    return static_cast<int64_t>(*f);
  }

  const Limits& limits_;
  size_t visits_ = 0;
  Status fatal_;
  std::vector<std::string> errors_;
  std::vector<std::function<void()>> writes_;
};

namespace {

class Parser {
 public:
  Parser() { ok_ = yaml_parser_initialize(&p_) != 0; }
  ~Parser() {
    if (ok_) yaml_parser_delete(&p_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &p_; }

 private:
  yaml_parser_t p_{};
  bool ok_;
};

// libyaml checks the encoding of all the input it has been handed, at once, while its scanner
// looks only a few characters ahead. Handed a larger piece, it would fail on a malformed byte
// after the end of the first document, which is to be ignored. So both sources below hand out
// one byte per call: the parser then sees no more than the first document and the marker
// that ends it. Parsing takes about three times as long that way, microseconds for a config file.

struct StringSource {
  std::string_view data;

  static int Read(void* self_data, unsigned char* buffer, size_t size, size_t* size_read) {
    auto* self = static_cast<StringSource*>(self_data);
    *size_read = 0;
    if (size == 0 || self->data.empty()) return 1;
    buffer[0] = static_cast<unsigned char>(self->data[0]);
    self->data.remove_prefix(1);
    *size_read = 1;
    return 1;
  }
};

// Reads a stream, refusing to read beyond the input limit.
struct StreamSource {
  std::FILE* stream;
  size_t limit;
  size_t read = 0;
  bool too_large = false;
  int read_errno = 0;

  static int Read(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
    auto* self = static_cast<StreamSource*>(data);
    *size_read = 0;
    if (size == 0) return 1;
    const int c = std::getc(self->stream);
    if (c == EOF) {
      if (!std::ferror(self->stream)) return 1;
      self->read_errno = errno != 0 ? errno : EIO;
      return 0;
    }
    // One byte more than the limit tells a stream of exactly the limit from a larger one.
    if (self->read >= self->limit) {
      self->too_large = true;
      return 0;
    }
    ++self->read;
    buffer[0] = static_cast<unsigned char>(c);
    *size_read = 1;
    return 1;
  }
};

Error TooLarge(const Limits& limits) {
  return Error("yaml: input larger than " + std::to_string(limits.max_input_bytes) + " bytes");
}

// Loads the first document and decodes it. `found` tells whether there was one.
Status DecodeWith(yaml_parser_t& parser, const Struct& root, const Limits& limits, bool& found,
                  const StreamSource* source) {
  auto doc = Load(parser, limits);
  if (source != nullptr && source->too_large) return TooLarge(limits);
  if (source != nullptr && source->read_errno != 0) {
    return Error(std::string("yaml: read error: ") + std::strerror(source->read_errno));
  }
  if (!doc.ok()) return doc.error();
  found = doc->has_value();
  if (!found) return std::nullopt;
  return Decoder(limits).Run((*doc)->root, root);
}

}  // namespace

Status Unmarshal(std::string_view data, const Struct& root, const Limits& limits) {
  if (data.size() > limits.max_input_bytes) return TooLarge(limits);
  Parser parser;
  if (!parser.ok()) return Error("yaml: out of memory");
  StringSource source{data};
  yaml_parser_set_input(parser.get(), &StringSource::Read, &source);
  bool found = false;
  return DecodeWith(*parser.get(), root, limits, found, nullptr);
}

Status DecodeStream(std::FILE* stream, const Struct& root, const Limits& limits) {
  Parser parser;
  if (!parser.ok()) return Error("yaml: out of memory");
  StreamSource source{stream, limits.max_input_bytes};
  yaml_parser_set_input(parser.get(), &StreamSource::Read, &source);
  bool found = false;
  if (Status err = DecodeWith(*parser.get(), root, limits, found, &source)) return err;
  if (!found) return Error("EOF");
  return std::nullopt;
}

}  // namespace sg::yaml
