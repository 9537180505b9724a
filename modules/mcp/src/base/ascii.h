// ASCII helpers for protocol tokens: case folding for HTTP header names and
// media types, which compare without regard to ASCII case and never to other
// letters; the HTTP token rule; the checks of header values, from a server
// and from the user; and the headers only the HTTP client may send. Pure
// functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorel {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// True when `text` is not empty and `allowed` accepts every byte of it.
template <class Allowed>
[[nodiscard]] constexpr bool is_nonempty_run_of(std::string_view text, Allowed allowed) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

// An HTTP token: the letters, digits and marks that HTTP allows in a header
// name (and so in the header names a tool's schema asks for).
[[nodiscard]] constexpr bool is_http_token(std::string_view text) {
  return is_nonempty_run_of(text, [](char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// True when `value` is not empty and every byte is visible ASCII
// (0x21-0x7E): wider than an HTTP token, narrower than what HTTP allows in a
// header value. Values that come from a server are held to this before they
// are sent back, so that no line break, control byte, space or other oddity
// can reach our request head.
[[nodiscard]] constexpr bool is_nonempty_visible_ascii(std::string_view value) {
  return is_nonempty_run_of(value, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// True when `value` may go out as a header value written by the user (the
// registry, a headers helper): tabs and any text, but no line break or other
// control byte, nor DEL, that could end the header line or forge another.
[[nodiscard]] constexpr bool is_clean_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The headers that frame a request or manage its connection, which the
// HTTP client writes itself: Content-Length, Transfer-Encoding, Connection,
// Upgrade, TE, Trailer, Keep-Alive and every Proxy- header. One set from
// outside could cut our request short and make its body a second request on
// the connection. Yields the header's name as written here ("Proxy-*" for the
// Proxy- family), or an empty view for any other name; Host is another.
[[nodiscard]] constexpr std::string_view client_owned_header(std::string_view name) {
  constexpr std::string_view kOwned[] = {
      "Content-Length", "Transfer-Encoding", "Connection", "Upgrade", "TE",
      "Trailer",        "Keep-Alive"};
  for (const std::string_view owned : kOwned) {
    if (ascii_iequals(name, owned)) return owned;
  }
  constexpr std::string_view kProxy = "Proxy-";
  if (name.size() >= kProxy.size() && ascii_iequals(name.substr(0, kProxy.size()), kProxy)) {
    return "Proxy-*";
  }
  return {};
}

}  // namespace vorel
