// The command line: options, subcommands with their hidden aliases, and the
// records a successful parse is taken into.
//
// parse_command_line never exits and never prints: help and rejections come
// back as a ParserExit holding the text and stream, so main decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorel {

namespace cmd {
struct List {};
struct Tools {
  std::string server;
};
struct Call {
  std::string server;
  std::string tool;
  std::optional<std::string> args;  // none when ARGS was not given; "" is a given empty text
};
}  // namespace cmd

using Cmd = std::variant<cmd::List, cmd::Tools, cmd::Call>;

inline constexpr std::uint64_t kDefaultTimeoutSecs = 30;

struct Cli {
  bool describe = false;
  bool json = false;
  std::uint64_t timeout = kDefaultTimeoutSecs;
  std::optional<Cmd> command;
};

// The parser answered by itself: help (status 0, text for stdout) or a
// rejection (status 2, text for stderr).
struct ParserExit {
  int status = 0;
  std::string out;
  std::string err;
};

// `args` is the whole argument vector, program path first.
[[nodiscard]] std::variant<Cli, ParserExit> parse_command_line(
    const std::vector<std::string>& args);

// Strict decimal: ASCII digits with one optional leading '+', no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_timeout(const std::string& text);

}  // namespace vorel
