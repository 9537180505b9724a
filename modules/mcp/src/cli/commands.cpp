#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/words.h"
#include "cli/args.h"
#include "cli/connect.h"
#include "cli/output.h"
#include "cli/render.h"
#include "cli/safe_text.h"
#include "json/text.h"
#include "protocol/session.h"

namespace vorel {
namespace {

// The advice for an empty registry, around the registry's path.
constexpr std::string_view kAdviceHead = "no MCP servers registered. Add one to ";
constexpr std::string_view kAdviceTail =
    " \u2014 e.g. {\"servers\":{\"everything\":{\"transport\":\"stdio\",\"command\":[\"npx\","
    "\"-y\",\"@modelcontextprotocol/server-everything\"]}}}\n";

std::string target_of(const ServerSpec& entry) {
  if (entry.transport == TransportKind::Http) return entry.endpoint.value_or("");
  return join_words(entry.command);
}

// Whole seconds as a duration; absurd values are capped where the monotonic
// clock would overflow, which is the same as "never" for any real run.
std::chrono::nanoseconds timeout_of(std::uint64_t secs) {
  constexpr std::uint64_t kMaxSecs = 100ULL * 365 * 24 * 3600;  // a century
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, kMaxSecs)));
}

// Opens the session into `slot` and runs the handshake; a session that fails
// it stays in the slot all the same, to be ended after the error is shown.
Result<McpSession*> open_session(const Registry& registry, const std::string& server,
                                 std::uint64_t timeout_secs, SessionSlot& slot) {
  auto entry = registry.get(server);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const auto timeout = timeout_of(timeout_secs);
  auto connection = connect(registry.path, server, **entry, timeout);
  if (!connection) return std::unexpected(std::move(connection.error()));
  McpSession& session =
      slot.emplace(std::move(connection->transport), timeout, connection->revision);
  if (auto init = session.initialize(); !init) return std::unexpected(std::move(init.error()));
  return &session;
}

const std::string* string_member(const Json& v, const char* name) {
  const Json* member = find_member(v, name);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>()
                                                  : nullptr;
}

// One line of `tools`: the name, and a tab and the summary when there is one.
// On a terminal neither may break the line or hold a control.
std::string tool_line(const Json& tool, OutputMode mode) {
  const std::string* name = string_member(tool, "name");
  const std::string* description = string_member(tool, "description");
  std::string shown_name = name ? *name : std::string("?");
  std::string summary = description ? summary_line(*description) : std::string();
  if (mode == OutputMode::Terminal) {
    shown_name = escape_controls(std::move(shown_name), Shown::Line);
    summary = escape_controls(std::move(summary), Shown::Line);
  }
  return summary.empty() ? shown_name + "\n" : shown_name + "\t" + summary + "\n";
}

}  // namespace

std::string summary_line(const std::string& description) {
  std::string line = description.substr(0, description.find('\n'));
  if (line.size() < description.size() && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<int> run_list(const Registry& registry, OutputMode mode) {
  if (mode == OutputMode::Machine) {
    Json servers = Json::array();
    for (const auto& [name, entry] : registry.servers) {
      if (entry.disabled) continue;
      Json row = Json::object();
      row["name"] = name;
      row["transport"] = std::string(display(entry.transport));
      row["target"] = target_of(entry);
      servers.push_back(std::move(row));
    }
    Json doc = Json::object();
    doc["servers"] = std::move(servers);
    return emit(escape_controls(to_text(doc), Shown::JsonText) + "\n", 0);
  }
  const bool none = std::all_of(registry.servers.begin(), registry.servers.end(),
                                [](const auto& entry) { return entry.second.disabled; });
  if (none) {
    std::string advice(kAdviceHead);
    advice += registry.path;
    advice += kAdviceTail;
    (void)write_output(STDERR_FILENO, advice);
  }
  // On a terminal a name or a target from a file someone else wrote may not
  // act on the terminal (hide the real command, say) nor break the line.
  const auto shown = [mode](std::string text) {
    return mode == OutputMode::Terminal ? escape_controls(std::move(text), Shown::Line) : text;
  };
  std::string out;
  for (const auto& [name, entry] : registry.servers) {
    if (entry.disabled) continue;
    out += shown(name) + "\t" + std::string(display(entry.transport)) + "\t" +
           shown(target_of(entry)) + "\n";
  }
  return emit(out, 0);
}

Result<int> run_tools(const Registry& registry, const std::string& server, OutputMode mode,
                      std::uint64_t timeout_secs, SessionSlot& slot) {
  auto session = open_session(registry, server, timeout_secs, slot);
  if (!session) return std::unexpected(std::move(session.error()));
  // The registry may keep some of the server's tools from being listed.
  const ServerSpec& entry = **registry.get(server);
  const auto shown = [&entry](const Json& tool) {
    const std::string* name = string_member(tool, "name");
    return name == nullptr || tool_allowed(entry, *name);
  };
  // Each descriptor becomes its piece of the output as it arrives, so a long
  // list is held as text rather than as parsed JSON. Nothing is printed
  // unless every page arrived.
  std::string out;
  Result<void> listed;
  if (mode == OutputMode::Machine) {
    // The compact form of {"server": ..., "tools": [...]}, one tool at a time.
    out = "{\"server\":" + to_text(Json(server)) + ",\"tools\":[";
    bool first = true;
    listed = (*session)->list_tools([&](Json&& tool) {
      if (!shown(tool)) return;
      if (!first) out += ',';
      first = false;
      out += to_text(tool);
    });
    out += "]}\n";
  } else {
    listed = (*session)->list_tools([&](Json&& tool) {
      if (shown(tool)) out += tool_line(tool, mode);
    });
  }
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (mode == OutputMode::Machine) out = escape_controls(std::move(out), Shown::JsonText);
  return emit(out, 0);
}

Result<int> run_call(const Registry& registry, const std::string& server, const std::string& tool,
                     const std::optional<std::string>& args, OutputMode mode,
                     std::uint64_t timeout_secs, SessionSlot& slot) {
  // A tool the registry keeps from being called is refused before anything
  // is read, started or sent.
  if (auto entry = registry.get(server); entry && !tool_allowed(**entry, tool)) {
    return fail(ToolNotAllowedError{tool, server, registry.path});
  }
  // Arguments on standard input have --timeout to arrive, before anything starts.
  auto arguments =
      obtain_arguments(args, ::isatty(STDIN_FILENO) == 1,
                       StdinDeadline{Clock::now() + timeout_of(timeout_secs), timeout_secs});
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  auto session = open_session(registry, server, timeout_secs, slot);
  if (!session) return std::unexpected(std::move(session.error()));
  auto result = (*session)->call_tool(tool, std::move(*arguments));
  if (!result) return std::unexpected(std::move(result.error()));

  const Json* flag = find_member(*result, "isError");
  const bool is_error = flag != nullptr && flag->is_boolean() && flag->get<bool>();
  std::string out;
  if (mode == OutputMode::Machine) {
    Json doc = Json::object();
    doc["server"] = server;
    doc["tool"] = tool;
    doc["is_error"] = is_error;
    doc["result"] = std::move(*result);
    out = escape_controls(to_text(doc), Shown::JsonText);
  } else if (mode == OutputMode::Terminal) {
    out = escape_controls(render_content(*result), Shown::Block);
  } else {
    out = render_content(*result);
  }
  // Results can be large: the line end goes out on its own rather than
  // through a copy of the whole text.
  if (!write_output(STDOUT_FILENO, out)) return 1;
  return emit("\n", is_error ? 1 : 0);
}

}  // namespace vorel
