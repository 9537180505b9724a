// ServerSpec in the tests: one equality over every member, one way to print
// it in a failure, and the builders the registry tables start from.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "registry/registry.h"

namespace vorel {

// Every member, so that a table cannot leave one unchecked.
inline bool operator==(const ServerSpec& a, const ServerSpec& b) {
  return a.transport == b.transport && a.command == b.command &&
         a.command_takes_references == b.command_takes_references && a.cwd == b.cwd &&
         a.cwd_takes_references == b.cwd_takes_references && a.endpoint == b.endpoint &&
         a.headers == b.headers && a.env == b.env && a.protocol_version == b.protocol_version &&
         a.protocol_version_is_string == b.protocol_version_is_string && a.disabled == b.disabled &&
         a.include_tools == b.include_tools && a.exclude_tools == b.exclude_tools &&
         a.headers_helper == b.headers_helper && a.refusal == b.refusal;
}

// As JSON, every member named, for gtest's failure messages.
inline void PrintTo(const ServerSpec& s, std::ostream* os) {
  const auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  Json j = Json::object();
  j["transport"] = std::string(display(s.transport));
  j["command"] = s.command;
  j["command_takes_references"] = s.command_takes_references;
  j["cwd"] = optional(s.cwd);
  j["cwd_takes_references"] = s.cwd_takes_references;
  j["endpoint"] = optional(s.endpoint);
  j["headers"] = s.headers;
  j["env"] = s.env;
  j["protocol_version"] = optional(s.protocol_version);
  j["protocol_version_is_string"] = s.protocol_version_is_string;
  j["disabled"] = s.disabled;
  j["include_tools"] = optional(s.include_tools);
  j["exclude_tools"] = s.exclude_tools;
  j["headers_helper"] = s.headers_helper;
  j["refusal"] = optional(s.refusal);
  *os << to_text(j);
}

namespace test {

// A stdio server started as `command`, written as an array (never expanded).
inline ServerSpec stdio(std::vector<std::string> command) {
  ServerSpec server;
  server.command = std::move(command);
  return server;
}

// A stdio server whose command is written as one string with "args", as
// editors write it: it takes references when used.
inline ServerSpec stdio_text(std::vector<std::string> command) {
  ServerSpec server = stdio(std::move(command));
  server.command_takes_references = true;
  return server;
}

// An http server at `endpoint`.
inline ServerSpec http(std::optional<std::string> endpoint) {
  ServerSpec server;
  server.transport = TransportKind::Http;
  server.endpoint = std::move(endpoint);
  return server;
}

// `server` with `edit` applied: with(stdio({"x"}), [](ServerSpec& s) { s.disabled = true; }).
template <class Edit>
ServerSpec with(ServerSpec server, Edit edit) {
  edit(server);
  return server;
}

// `server` as a TOML file gives it: nothing in it takes references.
inline ServerSpec from_toml(ServerSpec server) {
  server.command_takes_references = false;
  server.cwd_takes_references = false;
  return server;
}

}  // namespace test
}  // namespace vorel
