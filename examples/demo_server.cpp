// vorel-demo-server: a small MCP server to try vorel-mcp with.
//
// It speaks MCP over stdio: one JSON-RPC 2.0 message per line on standard
// input, one answer per line on standard output. It answers initialize, ping,
// tools/list and tools/call, ignores notifications and responses, and offers
// four tools:
//
//   echo  {text}   returns the text unchanged
//   add   {a, b}   returns the sum of two numbers
//   upper {text}   returns the text with ASCII letters in upper case
//   fail  {}       always reports a failure ("isError": true)
//
// Try it from the repository root after building into build/:
//
//   VOREL_MCP_SERVERS=examples/mcp-servers.json ./build/modules/mcp/vorel-mcp call demo add
//   '{"a":2,"b":3}'
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "json/json.h"

namespace {

using vorel::Json;

constexpr const char* kProtocolVersion = "2025-06-18";

// JSON-RPC error codes used below.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

Json text_schema() {
  return Json{
      {"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", {"text"}}};
}

Json tool_list() {
  Json numbers{{"type", "object"},
               {"properties", {{"a", {{"type", "number"}}}, {"b", {{"type", "number"}}}}},
               {"required", {"a", "b"}}};
  return Json::array({
      {{"name", "echo"},
       {"description", "Returns the text unchanged"},
       {"inputSchema", text_schema()}},
      {{"name", "add"}, {"description", "Adds two numbers a and b"}, {"inputSchema", numbers}},
      {{"name", "upper"},
       {"description", "Returns the text with ASCII letters in upper case"},
       {"inputSchema", text_schema()}},
      {{"name", "fail"},
       {"description", "Always fails, to show how a tool reports an error"},
       {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}},
  });
}

// A tool result with one text block.
Json text_result(const std::string& text) {
  return Json{{"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

// A tool's own failure: a result like any other, marked with "isError".
Json error_result(const std::string& text) {
  Json result = text_result(text);
  result["isError"] = true;
  return result;
}

std::optional<std::string> string_arg(const Json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> as_int64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

Json add(const Json& a, const Json& b) {
  const auto x = as_int64(a);
  const auto y = as_int64(b);
  std::int64_t sum = 0;
  if (x && y && !__builtin_add_overflow(*x, *y, &sum)) return sum;
  return a.get<double>() + b.get<double>();
}

// Runs one tool. Bad arguments are the tool's own failure, reported in its
// result; only an unknown tool name is a protocol error (nullopt).
std::optional<Json> call_tool(const std::string& name, const Json& args) {
  if (name == "echo" || name == "upper") {
    auto text = string_arg(args, "text");
    if (!text) return error_result(name + " needs a string argument \"text\"");
    if (name == "upper") {
      for (char& c : *text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return text_result(*text);
  }
  if (name == "add") {
    const auto a = args.find("a");
    const auto b = args.find("b");
    if (a == args.end() || b == args.end() || !a->is_number() || !b->is_number()) {
      return error_result("add needs two numbers \"a\" and \"b\"");
    }
    return text_result(vorel::to_text(add(*a, *b)));
  }
  if (name == "fail") {
    return error_result("fail always fails: it shows how a tool reports an error");
  }
  return std::nullopt;
}

Json error_reply(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json result_reply(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// The answer to one request (a message with a method and an id).
Json answer(const std::string& method, const Json& id, const Json& params) {
  if (method == "initialize") {
    return result_reply(id,
                        {{"protocolVersion", kProtocolVersion},
                         {"capabilities", {{"tools", Json::object()}}},
                         {"serverInfo", {{"name", "vorel-demo-server"}, {"version", "1.0.0"}}}});
  }
  if (method == "ping") return result_reply(id, Json::object());
  if (method == "tools/list") return result_reply(id, {{"tools", tool_list()}});
  if (method == "tools/call") {
    const auto name = params.is_object() ? string_arg(params, "name") : std::nullopt;
    if (!name) return error_reply(id, kInvalidParams, "tools/call needs a tool name");
    const auto args_it = params.find("arguments");
    const Json args = args_it != params.end() && args_it->is_object() ? *args_it : Json::object();
    if (auto result = call_tool(*name, args)) return result_reply(id, std::move(*result));
    return error_reply(id, kInvalidParams, "unknown tool: " + *name);
  }
  return error_reply(id, kMethodNotFound, "method not found: " + method);
}

// The reply to one line of input, or nullopt when none is due.
std::optional<Json> reply_to(const std::string& line) {
  auto message = vorel::parse_json(line);
  if (!message)
    return error_reply(nullptr, kParseError, "parse error: " + message.error().to_string());
  if (!message->is_object()) return error_reply(nullptr, kInvalidRequest, "not a JSON-RPC message");

  const auto method = message->find("method");
  const auto id = message->find("id");
  if (method == message->end()) return std::nullopt;  // a response: we never ask anything
  if (id == message->end()) return std::nullopt;      // a notification: nothing to answer
  if (!method->is_string()) return error_reply(*id, kInvalidRequest, "method must be a string");

  const auto params = message->find("params");
  return answer(method->get<std::string>(), *id,
                params != message->end() ? *params : Json::object());
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (auto reply = reply_to(line)) std::cout << vorel::to_text(*reply) << '\n' << std::flush;
  }
  return 0;
}
