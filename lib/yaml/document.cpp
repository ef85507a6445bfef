/*
 * Builds an in-memory tree from the first document of a YAML stream using libyaml's event parser.
 * Load consumes events in order: it allocates each node in the document's arena, links it into the
 * innermost open collection, and records anchors so that aliases point at nodes already built. One
 * node can therefore appear under several parents. Each scalar gets a tag resolved from its text,
 * style and explicit tag. The number of nodes and the nesting depth are limited, and parser
 * failures become errors that carry a 1-based line.
 */
#include "yaml/document.h"

#include <yaml.h>

#include <functional>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>

#include "yaml/scalar.h"

namespace sg::yaml::detail {
namespace {

// The caller's read callback is passed straight to libyaml, so its type must match libyaml's
// exactly.
static_assert(std::is_same_v<ReadHandler, yaml_read_handler_t>);

class Parser {
 public:
  // Records whether initialization succeeded, so that the destructor deletes only a parser that
  // was set up.
  Parser() { ok_ = yaml_parser_initialize(&p_) != 0; }
  ~Parser() {
    if (ok_) yaml_parser_delete(&p_);
  }
  // A copy would delete the same libyaml parser twice.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &p_; }

 private:
  yaml_parser_t p_{};
  bool ok_;
};

std::string ScalarTag(const yaml_event_t& ev, std::string_view value) {
  const auto& sc = ev.data.scalar;
  std::string_view tag = sc.tag != nullptr ? reinterpret_cast<const char*>(sc.tag) : "";
  // Untagged plain scalars are resolved from their text, while quoted and block scalars are
  // strings, so `"8080"` stays a string.
  if (tag.empty()) {
    return std::string(sc.style == YAML_PLAIN_SCALAR_STYLE ? ResolvePlain(value) : kStrTag);
  }
  // The non-specific "!" tag makes the scalar a string.
  if (tag == "!") return std::string(kStrTag);
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  // Tags outside the standard prefix are kept verbatim.
  if (tag.substr(0, kPrefix.size()) != kPrefix) return std::string(tag);
  std::string short_tag = "!!" + std::string(tag.substr(kPrefix.size()));
  // A standard scalar tag other than !!str reads the text by the plain rules.
  if (short_tag == kIntTag || short_tag == kFloatTag || short_tag == kBoolTag ||
      short_tag == kNullTag) {
    return std::string(ResolvePlain(value));
  }
  return short_tag;
}

Error ParserError(const yaml_parser_t& p) {
  const std::string problem = p.problem != nullptr ? p.problem : "unknown error";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return Error("yaml: out of memory");
    case YAML_SCANNER_ERROR:
    case YAML_PARSER_ERROR:
      // libyaml marks count lines from 0, hence the +1.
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
    // The previous event is freed before the next one is parsed, so at most one event is held at a
    // time.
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
    // Lines are stored 1-based so that error messages can use them directly.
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
    // A parse failure anywhere discards the partial document.
    if (!ev.Next(parser)) return ParserError(parser);
    const yaml_event_t& e = *ev;
    const bool adds_node = e.type == YAML_ALIAS_EVENT || e.type == YAML_SCALAR_EVENT ||
                           e.type == YAML_SEQUENCE_START_EVENT ||
                           e.type == YAML_MAPPING_START_EVENT;
    // Alias events count as nodes too, so a document that reuses one anchor many times still
    // reaches the limit.
    if (adds_node && ++nodes > limits.max_nodes) {
      return Error("yaml: line " + std::to_string(e.start_mark.line + 1) +
                   ": document has more than " + std::to_string(limits.max_nodes) + " nodes");
    }
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        // Reaching the end of the stream before any document ends means that the input held no
        // document.
        return std::optional<Document>();
      case YAML_DOCUMENT_END_EVENT:
        // Returning at the first document end leaves any later documents unread.
        return std::optional<Document>(std::move(doc));
      case YAML_ALIAS_EVENT: {
        const std::string a = name(e.data.alias.anchor);
        auto it = anchors.find(a);
        // Only completed anchors can be found, so a forward reference, or a reference from inside
        // the anchored collection itself, is reported as unknown.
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
        // Redefining an anchor replaces it for later aliases only.
        if (e.data.scalar.anchor != nullptr) anchors[name(e.data.scalar.anchor)] = n;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // open.size() is the current nesting, so at most max_depth collections can be open at
        // once.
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
        // A collection's anchor is registered only now, when its node is complete.
        if (!open.back().anchor.empty()) anchors[open.back().anchor] = open.back().node;
        open.pop_back();
        break;
      default:  // stream and document start
        break;
    }
  }
}

}  // namespace

Result<std::optional<Document>> LoadFirstDocument(ReadHandler* read, void* source,
                                                  const Limits& limits) {
  Parser parser;
  // An initialization failure of libyaml is reported as out of memory.
  if (!parser.ok()) return Error("yaml: out of memory");
  yaml_parser_set_input(parser.get(), read, source);
  return Load(*parser.get(), limits);
}

}  // namespace sg::yaml::detail
