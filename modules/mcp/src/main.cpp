// vorel-mcp entry point and command driver.
//
// main parses the command line, answers --describe and the bare invocation,
// hands the command to run, and is the only place that prints an McpError and
// chooses the exit status: 0 success, 1 failure (or a tool result flagged
// isError), 2 unusable input.
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/overloaded.h"
#include "cli/commands.h"
#include "cli/error_line.h"
#include "cli/grammar.h"
#include "cli/output.h"
#include "cli/safe_text.h"
#include "os/fd.h"
#include "registry/registry.h"

namespace vorel {
namespace {

constexpr std::string_view kDescription =
    "mcp \u2014 MCP client: list registered servers, list a server's tools, call tools (stdio + "
    "HTTP; JSON args inline, as '-', or on stdin)\n";
constexpr std::string_view kUsage =
    "usage: vorel-mcp list | tools <server> | call <server> <tool> [json-args]\n"
    "(--json for machine output, --timeout <secs> per call, --describe for the summary line)\n";

// Loads the registry (first, for every command) and carries the command out,
// leaving the session it opened, if any, in `session`.
Result<int> run(Cmd command, bool json, std::uint64_t timeout_secs, SessionSlot& session) {
  auto registry = Registry::load();
  if (!registry) return std::unexpected(std::move(registry.error()));
  const OutputMode mode = json                           ? OutputMode::Machine
                          : ::isatty(STDOUT_FILENO) == 1 ? OutputMode::Terminal
                                                         : OutputMode::Text;
  return std::visit(Overloaded{
                        [&](const cmd::List&) { return run_list(*registry, mode); },
                        [&](const cmd::Tools& c) {
                          return run_tools(*registry, c.server, mode, timeout_secs, session);
                        },
                        [&](const cmd::Call& c) {
                          return run_call(*registry, c.server, c.tool, c.args, mode, timeout_secs,
                                          session);
                        },
                    },
                    command);
}

// glibc raises its mmap threshold each time a large block is freed, after
// which blocks of that size come from heaps that keep their pages: a run that
// passes a few megabytes of text through several buffers would hold all of
// them. A fixed threshold returns every large buffer to the system when it is
// freed. (Other allocators do this by themselves.)
void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

int main_impl(int argc, char** argv) {
  // Before anything opens a descriptor: a closed standard output must stay
  // one that fails every write, on every transport.
  stand_in_for_closed_standard_fds();
  // A server or reader that goes away must show up as a failed write, not end us.
  ignore_sigpipe_once();

  // The suite's help aggregation runs `--describe` on every module: answer the
  // bare form before building the parser (the parser would accept it as is).
  if (argc == 2 && std::string_view(argv[1]) == "--describe") return emit(kDescription, 0);

  tune_allocator();
  auto parsed = parse_command_line(std::vector<std::string>(argv, argv + argc));
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    // Help is output like any other: when it cannot be written, the run fails.
    if (!write_output(STDOUT_FILENO, exit->out)) return 1;
    (void)write_output(STDERR_FILENO, exit->err);
    return exit->status;
  }
  Cli& cli = std::get<Cli>(parsed);
  if (cli.describe) return emit(kDescription, 0);
  if (!cli.command) {
    (void)write_output(STDERR_FILENO, kUsage);
    return 2;
  }
  const std::uint64_t timeout = cli.timeout == 0 ? 1 : cli.timeout;
  // Declared before the outcome, so released after the error line: the
  // session's end (up to a couple of seconds over HTTP) never delays it.
  SessionSlot session;
  auto status = run(std::move(*cli.command), cli.json, timeout, session);
  if (status) return *status;
  // A message may quote a server (its error text, a line it sent): it stays
  // one line, with no control that a terminal would act on.
  const std::string message = escape_controls(error_line(status.error()), Shown::Line);
  (void)write_output(STDERR_FILENO, "vorel-mcp: " + message + "\n");
  return status.error().is_usage() ? 2 : 1;
}

}  // namespace
}  // namespace vorel

int main(int argc, char** argv) {
  try {
    return vorel::main_impl(argc, argv);
  } catch (const std::exception& e) {
    // Nothing but running out of memory should reach here; if anything does,
    // fail with an error line instead of aborting. Unwinding to here has
    // released whatever run() held, the server included (its transport's
    // destructor stops it). Written in pieces, so that nothing is allocated.
    (void)vorel::write_output(2, "vorel-mcp: internal error: ");
    (void)vorel::write_output(2, e.what());
    (void)vorel::write_output(2, "\n");
    return 1;
  }
}
