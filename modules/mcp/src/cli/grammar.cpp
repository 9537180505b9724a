#include "cli/grammar.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "cli/suggest.h"
#include "json/text.h"

namespace vorel {
namespace {

constexpr const char* kAbout = "MCP client: registered servers, tools, tool calls (stdio + HTTP)";
constexpr const char* kJsonHelp = "Machine output (stable, grow-only schema)";
constexpr const char* kTimeoutHelp = "Per-call deadline in seconds (every MCP call is bounded)";
constexpr const char* kDescribeHelp =
    "Print the one-line module description (help aggregation) and exit";

// The help screens' head, usage line and subcommand list, written here from
// CLI11's public interface so they read the same with every CLI11 release:
// CLI11 lists a subcommand's aliases next to its name (ours are hidden), and
// newer releases print the usage line without its "Usage:" head.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string out = app->get_description() + "\n";
    out += make_usage(app, std::move(name));
    out += make_positionals(app);
    out += make_groups(app, mode);
    out += make_subcommands(app, mode);
    return out + "\n";
  }

  // "Usage: NAME [OPTIONS] POSITIONALS [SUBCOMMAND]", one line.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = "Usage: " + name;
    if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) {
      out += " [OPTIONS]";
    }
    for (const CLI::Option* o :
         app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
      out += " " + make_option_usage(o);
    }
    if (!app->get_subcommands({}).empty()) out += " [SUBCOMMAND]";
    return out + "\n";
  }

  // The name padded to the column, then the about text; no aliases.
  std::string make_subcommand(const CLI::App* sub) const override {
    std::string line = "  " + sub->get_name();
    const std::size_t width = get_column_width();
    line += line.size() < width ? std::string(width - line.size(), ' ')
                                : "\n" + std::string(width, ' ');
    return line + sub->get_description() + "\n";
  }
};

const CLI::Validator& utf8_validator() {
  static const CLI::Validator v(
      [](std::string& value) -> std::string {
        return is_valid_utf8(value) ? std::string() : std::string("value is not valid UTF-8");
      },
      "");
  return v;
}

const CLI::Validator& timeout_validator() {
  static const CLI::Validator v(
      [](std::string& value) -> std::string {
        if (parse_timeout(value)) return {};
        return "invalid value '" + utf8_lossy(value) +
               "' for '--timeout <TIMEOUT>': expected a whole number of seconds from 0 to " +
               std::to_string(std::numeric_limits<std::uint64_t>::max());
      },
      "");
  return v;
}

// The global options, declared on the top level and again on each subcommand
// so they are accepted after the subcommand name too.
struct GlobalOpts {
  CLI::Option* json = nullptr;
  CLI::Option* timeout = nullptr;
  std::string timeout_text;
};

void add_globals(CLI::App& app, GlobalOpts& g) {
  g.json = app.add_flag("--json", kJsonHelp)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // The default goes after the help text, taken from the value actually used.
  const std::string timeout_help =
      std::string(kTimeoutHelp) + " [default: " + std::to_string(kDefaultTimeoutSecs) + "]";
  g.timeout = app.add_option("--timeout", g.timeout_text, timeout_help)
                  ->type_name("TIMEOUT")
                  ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
                  ->check(utf8_validator())
                  ->check(timeout_validator());
}

struct Grammar {
  CLI::App app{kAbout, "vorel-mcp"};
  std::shared_ptr<HelpFormatter> formatter = std::make_shared<HelpFormatter>();
  CLI::Option* describe = nullptr;
  GlobalOpts top;
  CLI::App* list = nullptr;
  CLI::App* tools = nullptr;
  CLI::App* call = nullptr;
  GlobalOpts list_g, tools_g, call_g;
  std::string tools_server, call_server, call_tool, call_args;
  CLI::Option* call_args_opt = nullptr;
};

CLI::App* add_command(Grammar& g, const char* name, const char* about,
                      std::initializer_list<const char*> aliases, GlobalOpts& globals) {
  CLI::App* sub = g.app.add_subcommand(name, about);
  for (const char* alias : aliases) sub->alias(alias);
  sub->formatter(g.app.get_formatter());
  sub->set_help_flag("-h,--help", "Print help");
  add_globals(*sub, globals);
  return sub;
}

void build(Grammar& g, const std::string& program) {
  g.app.name(program);
  g.app.formatter(g.formatter);
  g.app.set_help_flag("-h,--help", "Print help");
  g.app.require_subcommand(0, 1);
  g.describe = g.app.add_flag("--describe", kDescribeHelp)
                   ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_globals(g.app, g.top);

  g.list = add_command(g, "list", "List registered servers", {"ls", "servers"}, g.list_g);

  g.tools =
      add_command(g, "tools", "List the tools a registered server offers", {"tool"}, g.tools_g);
  g.tools->add_option("SERVER", g.tools_server)->required()->type_name("")->check(utf8_validator());

  g.call = add_command(g, "call", "Call a tool: args inline as JSON, as '-', or piped on stdin",
                       {"invoke", "run"}, g.call_g);
  g.call->add_option("SERVER", g.call_server)->required()->type_name("")->check(utf8_validator());
  g.call->add_option("TOOL", g.call_tool)->required()->type_name("")->check(utf8_validator());
  g.call_args_opt = g.call
                        ->add_option("ARGS", g.call_args,
                                     "JSON object of tool arguments ('-' or omitted = read stdin)")
                        ->type_name("")
                        ->check(utf8_validator());
}

// The subcommand the parser was working in, for the usage line of a rejection.
const CLI::App* active(const Grammar& g) {
  for (const CLI::App* sub : {g.list, g.tools, g.call}) {
    if (sub->parsed()) return sub;
  }
  return &g.app;
}

// A rejection: the problem, the suggestion line when there is one (empty
// otherwise), the usage line of the level the parser was in, the help hint.
ParserExit rejection(const Grammar& g, const std::string& program, const std::string& what,
                     const std::string& suggestion = {}) {
  const CLI::App* at = active(g);
  const std::string name = at == &g.app ? program : program + " " + at->get_name();
  std::string err = "error: " + what + "\n" + suggestion + "\n";
  err += g.formatter->make_usage(at, name);
  err += "\nFor more information, try '--help'.\n";
  return ParserExit{2, "", err};
}

// "Did you mean" for an unexpected word, looking only at the words before the
// first "--": whatever follows it is taken as written, so a name near one of
// ours there is no typo of ours. The parser does not always leave "--" among
// the words it could not place (a subcommand still taking positionals
// consumes it), so the words before it are parsed again on their own; the
// parser places words left to right, so they land as they did in the run.
std::string suggestion_for(const Grammar& g, const std::string& program,
                           const std::vector<std::string>& args) {
  const auto dashes = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--");
  if (dashes == args.end()) return did_you_mean(g.app);
  Grammar before;
  build(before, program);
  std::vector<std::string> rest(std::make_reverse_iterator(dashes), args.rend() - 1);
  try {
    before.app.parse(rest);
  } catch (const CLI::Error&) {
    // Rejected again, or worse: what matters is the words left unplaced.
  }
  return did_you_mean(before.app);
}

// CLI11 lets a flag take "=value" when the value equals its default; a flag
// here never takes a value.
std::optional<std::string> flag_with_value(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    for (const char* flag : {"--json=", "--describe="}) {
      if (args[i].rfind(flag, 0) == 0) {
        return "unexpected value '" +
               utf8_lossy(args[i].substr(std::char_traits<char>::length(flag))) + "' for '" +
               std::string(flag, std::char_traits<char>::length(flag) - 1) +
               "' found; no more were expected";
      }
    }
  }
  return std::nullopt;
}

// CLI11 words a repeated option as "--json: At Most 1 required but received
// 2" (2.1) or "At most 1" (2.5 and later); both become our own sentence.
std::string repeated_option_text(const std::string& what) {
  static constexpr std::string_view kTail = ": at most 1 required";
  const auto at = ascii_lower(what).find(kTail);
  if (at == std::string::npos) return what;
  return "the argument '" + what.substr(0, at) + "' cannot be used multiple times";
}

// CLI11 2.5 and later lead an unexpected-argument message with the name of
// the command that refused it ("list: The following argument was not
// expected: x"); the usage line below it names the command already.
std::string without_app_name(const Grammar& g, const std::string& what) {
  for (const CLI::App* app :
       std::initializer_list<const CLI::App*>{&g.app, g.list, g.tools, g.call}) {
    const std::string head = app->get_name() + ": ";
    if (what.starts_with(head)) return what.substr(head.size());
  }
  return what;
}

// The value of a global option: the one given after the subcommand wins.
void take_globals(const GlobalOpts& g, Cli& cli) {
  if (g.json->count() > 0) cli.json = true;
  if (g.timeout->count() > 0) {
    if (auto t = parse_timeout(g.timeout_text)) cli.timeout = *t;
  }
}

}  // namespace

std::optional<std::uint64_t> parse_timeout(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args) {
  std::string program = args.empty() ? "vorel-mcp" : args[0];
  if (const auto slash = program.rfind('/'); slash != std::string::npos)
    program.erase(0, slash + 1);
  if (program.empty()) program = "vorel-mcp";

  Grammar g;
  build(g, program);
  if (auto bad = flag_with_value(args)) return rejection(g, program, *bad);

  std::vector<std::string> rest(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
  try {
    g.app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return ParserExit{0, g.app.help(), ""};
  } catch (const CLI::ArgumentMismatch& e) {
    return rejection(g, program, repeated_option_text(e.what()));
  } catch (const CLI::ExtrasError& e) {
    // The one rejection of a word we could not place: the only one a
    // suggestion fits. A repeated option or a bad value names its own fault.
    return rejection(g, program, without_app_name(g, e.what()), suggestion_for(g, program, args));
  } catch (const CLI::ParseError& e) {
    return rejection(g, program, e.what());
  }

  Cli cli;
  cli.describe = g.describe->count() > 0;
  take_globals(g.top, cli);
  if (g.list->parsed()) {
    take_globals(g.list_g, cli);
    cli.command = cmd::List{};
  } else if (g.tools->parsed()) {
    take_globals(g.tools_g, cli);
    cli.command = cmd::Tools{g.tools_server};
  } else if (g.call->parsed()) {
    take_globals(g.call_g, cli);
    cmd::Call call{g.call_server, g.call_tool, std::nullopt};
    if (g.call_args_opt->count() > 0) call.args = g.call_args;
    cli.command = std::move(call);
  }
  return cli;
}

}  // namespace vorel
