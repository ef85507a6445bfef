#include "http/clean_path.h"

namespace sg::http {

std::string CleanPath(std::string_view p) {
  std::string in;
  in.reserve(p.size() + 1);
  if (p.empty() || p.front() != '/') in.push_back('/');
  in.append(p);
  // Rebuild element by element; `out` always starts with "/".
  std::string out = "/";
  size_t i = 1;
  while (i < in.size()) {
    size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string_view elem(in.data() + i, j - i);
    if (elem.empty() || elem == ".") {
      // repeated slash or current element: nothing to add
    } else if (elem == "..") {
      if (out.size() > 1) out.resize(out.rfind('/', out.size() - 2) + 1);
    } else {
      out += elem;
      out += '/';
    }
    i = j + 1;
  }
  // `out` ends in "/" here; the classic rule keeps it only when the request's path had one.
  if (in.back() != '/' && out.size() > 1) out.pop_back();
  return out;
}

}  // namespace sg::http
