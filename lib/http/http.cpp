/*
 * Implements the plain helpers: the text/plain error reply, the reason-phrase table for status
 * codes, and CleanPath, which rebuilds a URL path one slash-separated element at a time.
 */
#include "http/http.h"

namespace sg::http {

void Error(ResponseWriter& w, std::string_view message, int status) {
  // A handler may have set a content encoding for a body it will no longer send.
  w.RemoveHeader("Content-Encoding");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

std::string CleanPath(std::string_view p) {
  std::string in;
  in.reserve(p.size() + 1);
  // A relative path gets its leading slash, so the loop can start at index 1: "a/b" becomes
  // "/a/b".
  if (p.empty() || p.front() != '/') in.push_back('/');
  in.append(p);
  // Rebuild element by element; `out` always starts with "/".
  std::string out = "/";
  size_t i = 1;
  // Each pass takes the element between i and the next slash (or the end); i = j + 1 then steps
  // past that slash.
  while (i < in.size()) {
    size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string_view elem(in.data() + i, j - i);
    if (elem.empty() || elem == ".") {
      // repeated slash or current element: nothing to add
    } else if (elem == "..") {
      // ".." drops the last element of out: for "/a/b/", rfind from index 3 finds the slash at 2,
      // and resizing to 3 leaves "/a/". At the root there is nothing to drop, so "/../a" gives
      // "/a".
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
