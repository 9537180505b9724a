/*
 * Turns an McpError into the one line of text that is printed for it. display() visits the variant
 * with one lambda per alternative, so an alternative added to McpError::Variant does not compile
 * until it gets a lambda here. Only the variant's own fields shape the text: the refusal,
 * lost-session and out-of-time marks do not show.
 */
#include "base/error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/overloaded.h"
#include "json/text.h"

namespace vorel {
namespace {

// A wait is never shown as less than none: a deadline that passed before
// the request went out waited 0.0s.
std::string seconds_one_decimal(std::chrono::nanoseconds waited) {
  // The count is in nanoseconds: 2340000000 becomes 2.34 and prints as "2.3", while a real wait of
  // 40 ms rounds down to "0.0".
  const double secs =
      static_cast<double>(std::max(waited, std::chrono::nanoseconds::zero()).count()) / 1e9;
  // Room to spare: the largest 64-bit count is about 9.2e9 seconds, 12 characters with its
  // decimal.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", secs);
  return buf;
}

// Names "a" and "b" give "known servers: a, b", in the order of e.known; e.registry is not shown.
std::string not_registered_text(const NotRegisteredError& e) {
  std::string clause;
  if (e.known.empty()) {
    clause = "no servers are registered yet";
  } else {
    clause = "known servers: ";
    for (std::size_t i = 0; i < e.known.size(); ++i) {
      if (i) clause += ", ";
      clause += e.known[i];
    }
  }
  return "server '" + e.name + "' is not registered (" + clause + ")";
}

}  // namespace

std::string McpError::display() const {
  return std::visit(
      Overloaded{
          [](const UsageError& e) { return e.message; },
          [](const NotRegisteredError& e) { return not_registered_text(e); },
          [](const RegistryInvalidError& e) {
            return "registry " + e.registry + " is invalid: " + e.reason;
          },
          [](const ServerDisabledError& e) {
            return "server '" + e.name + "' is disabled in the registry " + e.registry +
                   "; enable it there to use it";
          },
          [](const ToolNotAllowedError& e) {
            return "tool '" + e.tool + "' of server '" + e.server +
                   "' is left out by the tool lists of its entry in the registry " + e.registry;
          },
          [](const HeadersHelperError& e) {
            return "headers helper `" + e.helper + "` of server '" + e.server + "' " + e.reason;
          },
          [](const SpawnError& e) {
            return "could not spawn stdio server command `" + e.command + "`: " + e.error;
          },
          [](const TransportError& e) { return "transport failure: " + e.message; },
          [](const TimeoutError& e) {
            return e.peer + " did not answer within " + seconds_one_decimal(e.waited) + "s";
          },
          [](const ProtocolError& e) { return "protocol violation from server: " + e.message; },
          [](const ServerError& e) {
            // The server's own words, cut as any text of a server's is.
            std::string s =
                "server error " + std::to_string(e.code) + ": " + quoted_excerpt(e.message);
            // Tests presence, not content, so data holding the JSON text null still gets its
            // parentheses. It is excerpted apart from the message, so a long message cannot push
            // it out.
            if (e.data) s += " (" + quoted_excerpt(*e.data) + ")";
            return s;
          },
      },
      v_);
}

}  // namespace vorel
