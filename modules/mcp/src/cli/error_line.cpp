/*
 * Turns an error into the text shown to the user: its display text, then advice picked by the
 * error's type, for an unregistered server or a timeout.
 */
#include "cli/error_line.h"

#include <string_view>

namespace vorel {
namespace {

constexpr std::string_view kDash = " \u2014 ";

// How to register the server the user named, with an entry to copy.
std::string registering(const NotRegisteredError& e) {
  // The leading full stop ends the display text this is appended to.
  std::string s = ". Register it in " + e.registry;
  s += kDash;
  s += "e.g. {\"servers\":{\"" + e.name +
       "\":{\"transport\":\"stdio\",\"command\":[\"/path/to/server\"]}}}";
  s += kDash;
  s += "then retry: vorel-mcp tools " + e.name + ". Unregistered servers are never auto-started.";
  return s;
}

}  // namespace

std::string error_line(const McpError& error) {
  std::string line = error.display();
  if (const auto* missing = error.as<NotRegisteredError>()) {
    line += registering(*missing);
  } else if (error.as<TimeoutError>() != nullptr) {
    line += kDash;
    line +=
        "deadline enforced, server not trusted to finish. Raise it with --timeout <secs> if the "
        "server is just slow.";
  }
  // Any other error keeps its display text alone.
  return line;
}

}  // namespace vorel
