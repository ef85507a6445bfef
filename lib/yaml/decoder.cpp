/*
 * Decodes a parsed YAML tree into a record that Struct describes as keyed fields, each pointing at
 * a string, bool, int64, duration, string map, string list, nested Struct or ignored slot. Decoder
 * walks mappings, flattening merge keys into one ordered list of pairs, and queues every write as
 * a closure instead of assigning it. Type and key errors are collected and reported together,
 * while the depth, alias and merge-shape errors stop the walk at once. Only after the whole tree
 * decodes cleanly does Run apply the queued writes, so the record is either fully updated or
 * untouched.
 */
#include "yaml/decoder.h"

#include <cmath>
#include <functional>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/quote.h"
#include "yaml/scalar.h"

namespace sg::yaml::detail {
namespace {

// The value as shown in a type error: ten bytes whole, longer ones cut to seven and "...".
std::string Shown(const Node& n) {
  // Only scalars show their text; collections appear by tag alone, as in "cannot unmarshal !!seq
  // into int64".
  if (n.kind != Node::Kind::kScalar) return "";
  // Example: "abcdefghijk" (11 bytes) shows as `abcdefg...`, while "abcdefghij" (10 bytes) is
  // shown whole.
  if (n.value.size() >= 11) return " `" + n.value.substr(0, 7) + "...`";
  return " `" + n.value + "`";
}

}  // namespace

// Walks the document against a record description. Writes are collected and made only when the
// whole document decoded without error, so a failed decode changes nothing. Outside the anonymous
// namespace because `Struct` lets it read the fields it describes.
class Decoder {
 public:
  // Keeps a reference to `limits`, so the Decoder must not outlive them; Decode creates and uses
  // it within one call.
  Decoder(const Limits& limits, Keys keys) : limits_(limits), strict_(keys == Keys::kStrict) {}

  Status Run(const Node& root, const Struct& s) {
    DecodeStruct(root, s);
    // A fatal error takes precedence over collected type errors, and in either case the queued
    // writes are dropped.
    if (fatal_) return fatal_;
    if (!errors_.empty()) {
      std::string m = "yaml: unmarshal errors:";
      for (const auto& e : errors_) m += "\n  " + e;
      return Error(std::move(m));
    }
    // Writes run in queue order, so a field set twice keeps the later value; with "port: 1\nport:
    // 2" in non-strict mode the port ends as 2.
    for (auto& write : writes_) write();
    return std::nullopt;
  }

 private:
  struct Pair {
    const Node* key;
    const Node* value;
    // Set only for keys of the mapping passed to Flatten at depth 0; keys from merged mappings, at
    // any depth, are false.
    bool own;  // a key of the mapping itself, not one merged in
  };
  using Pairs = std::vector<Pair>;

  bool Visit() {
    // One counter covers the whole decode, so a mapping reached through several aliases or merges
    // is charged on every walk, which bounds the work that heavy aliasing can cause.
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
    // The value is moved into the closure and copied into the target only when Run applies the
    // writes.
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
    const bool top = depth == 0;
    // Children alternate key and value; the i + 1 bound skips an odd trailing child.
    for (size_t i = 0; i + 1 < map.children.size(); i += 2) {
      const Node& k = *map.children[i];
      const Node& v = *map.children[i + 1];
      if (!Visit()) return false;
      // Only a scalar that resolved to the merge tag counts, so a quoted "<<" resolves as a string
      // and stays an ordinary key.
      if (k.kind == Node::Kind::kScalar && k.tag == kMergeTag) {
        if (v.kind == Node::Kind::kMapping) {
          if (!Flatten(v, out, depth + 1)) return false;
          continue;
        }
        if (v.kind == Node::Kind::kSequence) {
          // Walking in reverse puts the first mapping of the list last in `out`, so its keys apply
          // later and win; with "<<: [*a, *b]", where a has port 1 and b has port 2, the port ends
          // as 1.
          for (auto it = v.children.rbegin(); it != v.children.rend(); ++it) {
            if ((*it)->kind != Node::Kind::kMapping) return MergeError();
            if (!Flatten(**it, out, depth + 1)) return false;
          }
          continue;
        }
        return MergeError();
      }
      // Own keys are held back and appended after every merge, wherever they appear, so "port: 5"
      // before "<<: {port: 6}" still wins.
      own.push_back({&k, &v, top});
    }
    out.insert(out.end(), own.begin(), own.end());
    return true;
  }

  bool MergeError() {
    if (!fatal_) fatal_ = Error("yaml: map merge requires map or sequence of maps as the value");
    return false;
  }

  void ClearStruct(const Struct& s) {
    // A null record queues a zero value for each described field, recursing into nested records;
    // ignored slots and their seen flags are left alone.
    for (const auto& f : s.fields_) {
      std::visit(
          [&](auto&& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<const Struct>>) {
              ClearStruct(*t);
            } else if constexpr (std::is_same_v<T, Struct::Ignored>) {
              // Nothing to clear.
            } else {
              Set(t, std::remove_pointer_t<T>{});
            }
          },
          f.target);
    }
  }

  void DecodeStruct(const Node& n, const Struct& s) {
    if (!Visit()) return;
    // A null record, such as "log: ~" or an empty "log:", resets every field of that record.
    if (n.kind == Node::Kind::kScalar && n.tag == kNullTag) {
      ClearStruct(s);
      return;
    }
    if (n.kind != Node::Kind::kMapping) {
      TypeError(n, s.type_name_);
      return;
    }
    Pairs pairs;
    // Flatten fails only after recording a fatal error, so there is nothing to add here.
    if (!Flatten(n, pairs, 0)) return;
    // Which fields the mapping's own keys have set, for the strict check of repeated keys.
    std::vector<bool> set(strict_ ? s.fields_.size() : 0);
    for (const auto& [k, v, own] : pairs) {
      // Non-scalar keys such as "? [a]" are skipped, and they are reported only in strict mode.
      if (k->kind != Node::Kind::kScalar) {
        if (strict_) TypeError(*k, "string");
        continue;
      }
      size_t i = 0;
      while (i < s.fields_.size() && s.fields_[i].key != k->value) ++i;
      if (i == s.fields_.size()) {
        if (strict_) KeyError(*k, "field " + k->value + " not found in type " + s.type_name_);
        continue;
      }
      // Only own keys are checked for repeats, so an own key that overrides a merged one, or two
      // merges that set the same field, is not an error.
      if (strict_ && own) {
        if (set[i]) {
          KeyError(*k, "field " + k->value + " already set in type " + s.type_name_);
          continue;
        }
        set[i] = true;
      }
      // In non-strict mode a repeated key is decoded again and queues a second write, which wins.
      DecodeField(*v, s.fields_[i].target);
      // Stop at once on a fatal error, because Run will discard everything anyway.
      if (fatal_) return;
    }
  }

  void KeyError(const Node& key, const std::string& problem) {
    errors_.push_back("line " + std::to_string(key.line) + ": " + problem);
  }

  void DecodeMap(const Node& n, StringMap* out) {
    if (n.kind == Node::Kind::kScalar && n.tag == kNullTag) return Set(out, StringMap{});
    if (n.kind != Node::Kind::kMapping) return TypeError(n, "map[string]string");
    Pairs pairs;
    if (!Flatten(n, pairs, 0)) return;
    StringMap map;
    // Where each key sits in `map`, and whether the mapping's own keys gave it (for the strict
    // check: merged keys are replaced silently).
    std::unordered_map<std::string, size_t> index;
    std::vector<bool> own_key;
    bool ok = true;
    for (const auto& [k, v, own] : pairs) {
      // Each entry counts toward the visit limit, so a large map reached through many aliases
      // still stops.
      if (!Visit()) return;
      const bool scalars = k->kind == Node::Kind::kScalar && v->kind == Node::Kind::kScalar;
      if (!scalars) {
        ok = false;
        TypeError(k->kind != Node::Kind::kScalar ? *k : *v, "string");
        continue;
      }
      // Null keys and null values become empty strings.
      std::string key = k->tag == kNullTag ? std::string() : k->value;
      std::string value = v->tag == kNullTag ? std::string() : v->value;
      // A new key is given the next index; a repeated key keeps its first position while its value
      // is replaced below, so the map keeps the order in which keys were first seen.
      auto [it, added] = index.try_emplace(key, map.size());
      if (added) {
        map.emplace_back(std::move(key), std::move(value));
        own_key.push_back(own);
        continue;
      }
      const size_t i = it->second;
      // Strict mode rejects a repeat only when both occurrences are own keys, and merged keys are
      // overridden silently.
      if (strict_ && own && own_key[i]) {
        ok = false;
        KeyError(*k, "key " + Quote(key) + " already set in map");
        continue;
      }
      map[i].second = std::move(value);
      // Once an own key has set an entry, any later own key with the same name is caught as a
      // repeat.
      own_key[i] = own_key[i] || own;
    }
    // Any bad entry discards the whole map and leaves the target unchanged, although an error is
    // still collected for every bad entry.
    if (ok) Set(out, std::move(map));
  }

  void DecodeList(const Node& n, StringList* out) {
    if (n.kind == Node::Kind::kScalar && n.tag == kNullTag) return Set(out, StringList{});
    if (n.kind != Node::Kind::kSequence) return TypeError(n, "[]string");
    StringList list;
    bool ok = true;
    for (const Node* item : n.children) {
      if (!Visit()) return;
      if (item->kind != Node::Kind::kScalar) {
        ok = false;
        TypeError(*item, "string");
        continue;
      }
      list.push_back(item->tag == kNullTag ? std::string() : item->value);
    }
    if (ok) Set(out, std::move(list));
  }

  void DecodeField(const Node& n, const Struct::Target& target) {
    if (!Visit()) return;
    const bool scalar = n.kind == Node::Kind::kScalar;
    const bool null = scalar && n.tag == kNullTag;
    std::visit(
        [&](auto&& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, std::shared_ptr<const Struct>>) {
            DecodeStruct(n, *t);
          } else if constexpr (std::is_same_v<T, Struct::Ignored>) {
            // The value of an ignored field is never decoded, and only its presence is recorded
            // when a seen flag is given.
            if (t.seen != nullptr) Set(t.seen, true);
          } else if constexpr (std::is_same_v<T, StringMap*>) {
            DecodeMap(n, t);
          } else if constexpr (std::is_same_v<T, StringList*>) {
            DecodeList(n, t);
          } else if constexpr (std::is_same_v<T, std::string*>) {
            if (!scalar) return TypeError(n, "string");
            Set(t, null ? std::string() : n.value);
          } else if constexpr (std::is_same_v<T, bool*>) {
            if (null) return Set(t, false);
            // Only a scalar that resolved to the bool tag is accepted, so a quoted "yes" is a
            // string and fails.
            if (!scalar || n.tag != kBoolTag) return TypeError(n, "bool");
            Set(t, *BoolValue(n.value));
          } else if constexpr (std::is_same_v<T, int64_t*>) {
            if (null) return Set(t, int64_t{0});
            // Strings are not converted, so `port: "8080"` is a type error.
            auto v = scalar ? Number(n) : std::nullopt;
            if (!v) return TypeError(n, "int64");
            Set(t, *v);
          } else {
            if (null) return Set(t, duration::Duration(0));
            // Numbers are read as nanoseconds, with floats truncated: a max_age of 1.9 gives 1ns,
            // and 604800000000000 gives 168 hours.
            if (scalar && (n.tag == kIntTag || n.tag == kFloatTag)) {
              auto v = Number(n);
              if (!v) return TypeError(n, "duration");
              return Set(t, duration::Duration(*v));
            }
            // Otherwise only a string in duration syntax such as "1h30m" is accepted; "7d" fails
            // to parse, and "true" has the wrong tag.
            if (!scalar || n.tag != kStrTag) return TypeError(n, "duration");
            auto d = duration::Parse(n.value);
            if (!d.ok()) return TypeError(n, "duration");
            Set(t, *d);
          }
        },
        target);
  }

  // An integer, or a float truncated toward zero; absent for other tags and out-of-range values.
  static std::optional<int64_t> Number(const Node& n) {
    if (n.tag == kIntTag) return ParseInt(n.value).value;
    if (n.tag != kFloatTag) return std::nullopt;
    const std::optional<double> f = ParseFloat(n.value);
    // This is 2^63 as a double; values at or above it do not fit in int64, while -2^63 itself fits
    // exactly, which is why the lower bound is strict.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!f || std::isnan(*f) || *f >= kTwo63 || *f < -kTwo63) return std::nullopt;
    // The cast truncates toward zero, so 1.9 gives 1 and -1.9 gives -1.
    return static_cast<int64_t>(*f);
  }

  const Limits& limits_;
  const bool strict_;
  size_t visits_ = 0;
  // The first error that stopped the walk; later fatal errors are ignored.
  Status fatal_;
  std::vector<std::string> errors_;
  // Filled throughout the walk and applied only by Run, after a walk with no errors.
  std::vector<std::function<void()>> writes_;
};

Status Decode(const Node& root, const Struct& record, const Limits& limits, Keys keys) {
  return Decoder(limits, keys).Run(root, record);
}

}  // namespace sg::yaml::detail
