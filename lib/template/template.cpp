/*
 * Implements Record, the parser and execution for the text templates. A Record keeps its fields in
 * insertion order and finds them by a linear scan. Parser makes a single pass over the text,
 * cutting it into literal, field and range nodes, with nested ranges parsed recursively and line
 * numbers kept for errors. Execute walks the node tree against a Record. A range node recurses
 * with each list element as the current record, and the first failure stops all levels.
 */
#include "template/template.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace sg::tmpl {

Record& Record::Text(std::string name, std::string value) {
  fields_.push_back(Field{std::move(name), false, std::move(value), {}});
  return *this;
}

Record& Record::List(std::string name, std::vector<Record> items) {
  fields_.push_back(Field{std::move(name), true, {}, std::move(items)});
  return *this;
}

const Record::Field* Record::Find(std::string_view name) const {
  // The first field with the name wins. If the first one is a list, FindText returns null even
  // when a later text field has the same name.
  for (const Field& f : fields_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const std::string* Record::FindText(std::string_view name) const {
  const Field* f = Find(name);
  return f != nullptr && !f->is_list ? &f->text : nullptr;
}

const std::vector<Record>* Record::FindList(std::string_view name) const {
  const Field* f = Find(name);
  return f != nullptr && f->is_list ? &f->list : nullptr;
}

class Template::Parser {
 public:
  Parser(std::string_view name, std::string_view text) : name_(name), rest_(text) {}

  Result<std::vector<Node>> Parse() {
    std::vector<Node> top;
    if (auto err = ParseList(top, /*in_range=*/false)) return *err;
    return top;
  }

 private:
  Error Fail(std::string_view what) const {
    return Error("template: " + std::string(name_) + ":" + std::to_string(line_) + ": " +
                 std::string(what));
  }

  // Every consumption of rest_ must go through here, so that line_ stays the 1-based line at which
  // rest_ starts.
  void Advance(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (rest_[i] == '\n') ++line_;
    }
    rest_.remove_prefix(n);
  }

  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // A field reference is "." followed by a name of letters, digits and underscores.
  static bool FieldName(std::string_view ref, std::string_view& name) {
    // A lone "." is rejected, so "{{range .}}" fails as a bad range list.
    if (ref.size() < 2 || ref[0] != '.') return false;
    for (char c : ref.substr(1)) {
      if (!IsAlpha(c) && !IsDigit(c) && c != '_') return false;
    }
    name = ref.substr(1);
    return true;
  }

  // Parses nodes until the end of the text, or until "{{end}}" when inside a range.
  Status ParseList(std::vector<Node>& out, bool in_range) {
    while (!rest_.empty()) {
      std::size_t open = rest_.find("{{");
      // This covers npos as well. Text up to the next "{{", or to the end, becomes a literal node,
      // so lone braces and a "}}" outside an action are copied unchanged.
      if (open != 0) {
        std::size_t n = open == std::string_view::npos ? rest_.size() : open;
        out.push_back(Node{Node::Kind::kText, std::string(rest_.substr(0, n)), line_, {}});
        Advance(n);
        continue;
      }
      // The first "}}" ends the action, so an action cannot contain "}}".
      std::size_t close = rest_.find("}}");
      if (close == std::string_view::npos) return Fail("unclosed action");
      std::string_view action = Trim(rest_.substr(2, close - 2));
      // Captured before Advance, so the node records the line where its action starts.
      int line = line_;
      Advance(close + 2);
      std::string_view name;
      if (action == "end") {
        if (!in_range) return Fail("unexpected {{end}}");
        // Returns to the enclosing ParseList call, with rest_ already past "{{end}}", so that
        // parsing continues after the range.
        return std::nullopt;
      }
      // The keyword must be followed by a space; "range" followed by a tab falls through to
      // "unknown action".
      if (action.starts_with("range ")) {
        if (!FieldName(Trim(action.substr(6)), name)) return Fail("bad range list");
        Node node{Node::Kind::kRange, std::string(name), line, {}};
        // The nested call consumes the body up to and including its own "{{end}}", so ranges nest
        // to any depth.
        if (auto err = ParseList(node.body, /*in_range=*/true)) return err;
        out.push_back(std::move(node));
        continue;
      }
      if (!FieldName(action, name)) {
        return Fail("unknown action \"" + std::string(action) + "\"");
      }
      out.push_back(Node{Node::Kind::kField, std::string(name), line, {}});
    }
    // The end of the text was reached while a range was still open.
    if (in_range) return Fail("unexpected EOF: {{range}} without {{end}}");
    return std::nullopt;
  }

  std::string_view name_;
  std::string_view rest_;
  int line_ = 1;
};

Result<Template> Template::Parse(std::string name, std::string_view text) {
  // The temporary Parser holds views of `name` and `text` and is destroyed at the end of this
  // statement. Only after that is `name` moved into the Template.
  auto nodes = Parser(name, text).Parse();
  if (!nodes) return nodes.error();
  return Template(std::move(name), std::move(*nodes));
}

Status Template::Execute(const Record& data, std::string& out) const {
  return Run(nodes_, data, out);
}

Status Template::Run(const std::vector<Node>& nodes, const Record& dot, std::string& out) const {
  for (const Node& node : nodes) {
    switch (node.kind) {
      case Node::Kind::kText:
        out += node.text;
        break;
      case Node::Kind::kField: {
        const std::string* value = dot.FindText(node.text);
        // A missing name, or a list under that name, fails execution. `out` keeps what was written
        // before this node.
        if (value == nullptr) return Fail(node, dot);
        out += *value;
        break;
      }
      case Node::Kind::kRange: {
        const std::vector<Record>* list = dot.FindList(node.text);
        if (list == nullptr) return Fail(node, dot);
        // Each element becomes the current record, so the enclosing record's fields are out of
        // reach. An empty list writes nothing.
        for (const Record& each : *list) {
          if (auto err = Run(node.body, each, out)) return err;
        }
        break;
      }
    }
  }
  return std::nullopt;
}

// Names the type of the record the field was looked up in, which is the range element inside a
// range, and says "as a list" for range nodes and "as text" otherwise.
Error Template::Fail(const Node& node, const Record& dot) const {
  return Error("template: " + name_ + ":" + std::to_string(node.line) + ": can't evaluate field " +
               node.text + " of type " + dot.type() +
               (node.kind == Node::Kind::kRange ? " as a list" : " as text"));
}

}  // namespace sg::tmpl
