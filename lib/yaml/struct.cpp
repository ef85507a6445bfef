/*
 * Builds a table of fields: each Field overload appends the key together with a pointer to the
 * place its decoded value goes, and returns *this so that calls chain. Entries keep the order of
 * the calls. Ignore appends the key with a flag pointer, which may be null, as in
 * `.Ignore("http2", nullptr)`.
 */
#include "yaml/struct.h"

#include <utility>

namespace sg::yaml {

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
Struct& Struct::Field(std::string key, StringMap* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
Struct& Struct::Field(std::string key, StringList* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}
// The nested Struct is moved into shared ownership, so the table keeps its own copy of it.
Struct& Struct::Field(std::string key, Struct nested) {
  fields_.push_back({std::move(key), std::make_shared<const Struct>(std::move(nested))});
  return *this;
}
Struct& Struct::Ignore(std::string key, bool* seen) {
  fields_.push_back({std::move(key), Ignored{seen}});
  return *this;
}

}  // namespace sg::yaml
