// The registry: decoding (accepted and refused documents, reader faults),
// finding and loading the file (ownership and mode checks, FIFOs, large
// files), looking a server up and displaying it.
#include "registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/server_spec.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

// Spelled out again here because the constant in registry_forms_test.cpp is local to that file; a
// change to the hint must reach both copies.
const std::string kHint =
    ". Expected {\"servers\":{\"<name>\":{\"transport\":\"stdio|http\",\"command\":[...] | "
    "\"endpoint\":\"https://...\"}}}";

using Servers = std::map<std::string, ServerSpec>;

using test::http;
using test::stdio;

// Gives a copy of `server` with the protocolVersion a row expects. When `is_string` is false,
// `version` is not text from the file but the description of a value of another type: 5 is
// expected as "integer `5`" and {"x":[1]} as just "map".
ServerSpec pinned(ServerSpec server, std::string version, bool is_string) {
  server.protocol_version = std::move(version);
  server.protocol_version_is_string = is_string;
  return server;
}

// Compares two registries server by server. Both maps keep their names sorted, so walking them in
// step pairs equal names, and the first pair that differs is reported under the wanted name.
void expect_servers(const Servers& want, const Servers& got) {
  // This has to be fatal: the loop tests only `w` against its end, so a shorter `got` would send
  // `g` past the end.
  ASSERT_EQ(want.size(), got.size());
  for (auto w = want.begin(), g = got.begin(); w != want.end(); ++w, ++g) {
    SCOPED_TRACE("server " + w->first);
    EXPECT_EQ(w->first, g->first);
    EXPECT_EQ(w->second, g->second);
  }
}

// Builds a document `levels` deep: the object is one level and the arrays inside it are the rest,
// so nested(3) is {"x":[[]]}. `levels` must be at least 1, since 0 would wrap around in the
// subtraction.
std::string nested(std::size_t levels) {
  return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// What decodes is wider than what loads: a stdio server without a command or an http server
// without an endpoint passes here and is refused later by Registry::load, as
// ValidatesServersInNameOrder shows.
TEST(RegistryDecode, AcceptsDocuments) {
  ServerSpec full = stdio({"npx", "-y", ""});
  // The row gives "A" twice, "1" and then "2"; the later value replaces the earlier one.
  full.env = {{"A", "2"}, {"B", "1"}};
  ServerSpec with_headers = http("https://h/mcp");
  with_headers.headers = {{"Authorization", "Bearer t"}};
  // Refused only when the server is used (see expand_test.cpp), so that
  // `list` and the other servers keep working.
  ServerSpec checked_when_used = http("127.0.0.1:1/mcp");
  checked_when_used.headers = {{"X", "a\r\nb: ${a b}"}};
  // The array form goes by position: transport, command, endpoint, headers and then a fifth
  // element. It can be cut short after the transport, as ["stdio"] is, but an empty array is
  // refused. An http server given a command this way keeps it.
  ServerSpec array_form = http("u");
  array_form.command = {"x"};
  array_form.headers = {{"H", "v"}};
  struct Case {
    std::string name, text;
    Servers want;
  };
  // Names sort by byte, so "Zed" comes before the lower-case names and "a10" before "a9", because
  // '1' is less than '9'. Repeating a server name, an env key or protocolVersion keeps the last
  // value, whereas a second "command" is refused in the next test. In the surrogate row the
  // expected string is split before "A", because a hex escape takes in as many hex digits as
  // follow and would swallow the A.
  const std::vector<Case> cases = {
      {"empty object", "{}", {}},
      {"empty servers", "{\"servers\":{}}", {}},
      {"empty array document", "[]", {}},
      {"white space around", " \t\r\n{} \n", {}},
      {"stdio with env, later key wins",
       R"({"servers":{"s":{"transport":"stdio","command":["npx","-y",""],"env":{"B":"1","A":"1","A":"2"}}}})",
       {{"s", full}}},
      {"http with headers",
       R"({"servers":{"h":{"transport":"http","endpoint":"https://h/mcp","headers":{"Authorization":"Bearer t"}}}})",
       {{"h", with_headers}}},
      {"no scheme, a line break and no reference load as written",
       R"({"servers":{"h":{"transport":"http","endpoint":"127.0.0.1:1/mcp","headers":{"X":"a\r\nb: ${a b}"}}}})",
       {{"h", checked_when_used}}},
      {"empty endpoint, null endpoint",
       R"({"servers":{"a":{"transport":"http","endpoint":""},"b":{"transport":"stdio","command":["c"],"endpoint":null}}})",
       {{"a", http("")}, {"b", stdio({"c"})}}},
      {"unknown members ignored at every level",
       R"({"x":{"servers":5,"a":[1,{"b":null}]},"servers":{"a":{"description":{"d":[[{}]]},"transport":"stdio","command":["c"]}},"y":true})",
       {{"a", stdio({"c"})}}},
      {"later server of the same name wins",
       R"({"servers":{"a":{"transport":"http"},"a":{"transport":"stdio","command":["c"]}}})",
       {{"a", stdio({"c"})}}},
      {"names in byte order",
       R"({"servers":{"b":["stdio",["1"]],"a9":["stdio",["2"]],"a10":["stdio",["3"]],"Zed":["stdio",["4"]]}})",
       {{"Zed", stdio({"4"})}, {"a10", stdio({"3"})}, {"a9", stdio({"2"})}, {"b", stdio({"1"})}}},
      {"array forms",
       R"([{"a":["http",["x"],"u",{"H":"v"},{}],"b":["stdio"]}])",
       {{"a", array_form}, {"b", stdio({})}}},
      {"transport as a map",
       R"({"servers":{"a":{"transport":{"http":null},"endpoint":"u"}}})",
       {{"a", http("u")}}},
      {"escapes decoded",
       R"({"servers":{"\u00e9":{"transport":"stdio","command":["a\nb","\ud83d\ude00"]}}})",
       {{"\xc3\xa9", stdio({"a\nb", "\xf0\x9f\x98\x80"})}}},
      {"unpaired surrogate escapes read as U+FFFD",
       R"({"servers":{"\ud83d":{"transport":"stdio","command":["cut \ud83d","\udc00\u0041"]}}})",
       {{"\xef\xbf\xbd", stdio({"cut \xef\xbf\xbd",
                                "\xef\xbf\xbd"
                                "A"})}}},
      {"127 levels", nested(127), {}},
      // Checked only when the server is used (registry/expand.h): any value
      // decodes, a later one replaces an earlier one, and it takes no place
      // in the array form.
      {"protocolVersion as written",
       R"({"servers":{"a":{"transport":"http","endpoint":"u","protocolVersion":"2026-07-28"},)"
       R"("b":{"protocolVersion":"x","transport":"stdio","command":["c"],"protocolVersion":"2025-06-18"}}})",
       {{"a", pinned(http("u"), "2026-07-28", true)},
        {"b", pinned(stdio({"c"}), "2025-06-18", true)}}},
      {"protocolVersion of other types",
       R"({"servers":{"a":{"transport":"http","endpoint":"u","protocolVersion":5},)"
       R"("b":{"transport":"http","endpoint":"u","protocolVersion":{"x":[1]}},)"
       R"("c":{"transport":"http","endpoint":"u","protocolVersion":null}}})",
       {{"a", pinned(http("u"), "integer `5`", false)},
        {"b", pinned(http("u"), "map", false)},
        {"c", pinned(http("u"), "null", false)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same row goes through both decoders against one expectation, so the two cannot drift
    // apart unnoticed.
    auto file = decode_registry(c.text);
    ASSERT_TRUE(file.has_value()) << file.error();
    expect_servers(c.want, file->servers);
    // Valid registries take the fast reader; the library decodes them alike.
    SCOPED_TRACE("decoded by the library");
    auto slow = decode_registry_with_library(c.text);
    ASSERT_TRUE(slow.has_value()) << slow.error();
    expect_servers(c.want, slow->servers);
  }
}

TEST(RegistryDecode, RefusesDocuments) {
  struct Case {
    std::string name, text, reason;  // reason without the format hint
  };
  // A wrong scalar is reported at its last character and a wrong array or object at its opening
  // bracket: in {"servers":null} the null ends at column 15, in {"servers":[]} the bracket is
  // column 12. For the depth rows, {"x": fills columns 1 to 5 and the object is level 1, so the
  // 127th bracket, at column 132, opens level 128. The NUL row passes its length so that the text
  // goes on past the NUL, which is column 15 itself.
  const std::vector<Case> cases = {
      {"servers null", R"({"servers":null})",
       "invalid type: null, expected a map at line 1 column 15"},
      {"servers array", R"({"servers":[]})",
       "invalid type: sequence, expected a map at line 1 column 12"},
      {"servers twice", R"({"servers":{},"servers":{}})",
       "duplicate field `servers` at line 1 column 23"},
      {"command twice", R"({"servers":{"a":{"command":["x"],"transport":"stdio","command":[]}}})",
       "duplicate field `command` at line 1 column 62"},
      {"missing transport", "{\"servers\":{\n  \"a\":{\"env\":{\"x\":\"1\"}}\n}}",
       "missing field `transport` at line 2 column 23"},
      {"transport upper case", R"({"servers":{"a":{"transport":"HTTP"}}})",
       "unknown variant `HTTP`, expected `stdio` or `http` at line 1 column 35"},
      {"transport sse", R"({"servers":{"a":{"transport":"sse"}}})",
       "unknown variant `sse`, expected `stdio` or `http` at line 1 column 34"},
      {"transport number", R"({"servers":{"a":{"transport":5}}})",
       "invalid type: integer `5`, expected enum TransportKind at line 1 column 30"},
      {"transport null", R"({"servers":{"a":{"transport":null}}})",
       "invalid type: null, expected enum TransportKind at line 1 column 33"},
      {"transport map, unknown variant", R"({"servers":{"a":{"transport":{"sse":null}}}})",
       "unknown variant `sse`, expected `stdio` or `http` at line 1 column 35"},
      {"transport map, value", R"({"servers":{"a":{"transport":{"http":1}}}})",
       "invalid type: integer `1`, expected unit at line 1 column 38"},
      {"transport map, two keys", R"({"servers":{"a":{"transport":{"http":null,"stdio":null}}}})",
       "invalid value: map, expected map with a single key at line 1 column 49"},
      {"transport map, empty", R"({"servers":{"a":{"transport":{}}}})",
       "invalid value: map, expected map with a single key at line 1 column 31"},
      {"command number", R"({"servers":{"a":{"transport":"stdio","command":5}}})",
       "invalid type: integer `5`, expected a sequence at line 1 column 48"},
      {"command null", R"({"servers":{"a":{"command":null}}})",
       "invalid type: null, expected a sequence at line 1 column 31"},
      {"command element", R"({"servers":{"a":{"command":["x",1.5]}}})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 35"},
      {"endpoint object", R"({"servers":{"a":{"endpoint":{}}}})",
       "invalid type: map, expected a string at line 1 column 29"},
      {"headers null", R"({"servers":{"a":{"headers":null}}})",
       "invalid type: null, expected a map at line 1 column 31"},
      {"env value", R"({"servers":{"a":{"env":{"K":true}}}})",
       "invalid type: boolean `true`, expected a string at line 1 column 32"},
      {"document string", R"("x\"y")",
       "invalid type: string \"x\\\"y\", expected struct RegistryFile at line 1 column 6"},
      {"document string with control edges", R"("\u001f \u007f")",
       "invalid type: string \"\\u{1f} \x7f\", expected struct RegistryFile at line 1 column 15"},
      {"document null", "null",
       "invalid type: null, expected struct RegistryFile at line 1 column 4"},
      {"server number", R"({"servers":{"a":-7}})",
       "invalid type: integer `-7`, expected struct ServerSpec at line 1 column 18"},
      {"empty server array", R"({"servers":{"a":[]}})",
       "invalid length 0, expected struct ServerSpec with 5 elements at line 1 column 18"},
      {"server array too long", R"({"servers":{"a":["stdio",[],null,{},{},1]}})",
       "trailing characters at line 1 column 40"},
      {"document array too long", R"([{},{}])", "trailing characters at line 1 column 5"},
      {"second document", "{} {}", "trailing characters at line 1 column 4"},
      {"128 levels", nested(128), "recursion limit exceeded at line 1 column 132"},
      {"100000 levels", "{\"x\":" + std::string(100000, '['),
       "recursion limit exceeded at line 1 column 132"},
      {"text after a NUL byte", std::string("{\"servers\":{}}\0{\"x\"", 18),
       "trailing characters at line 1 column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = decode_registry(c.text);
    ASSERT_FALSE(file.has_value());
    // decode_registry adds the hint also to faults that have nothing to do with the format, such
    // as the depth limit.
    EXPECT_EQ(c.reason + kHint, file.error());
  }
}

// Faults of the JSON text are worded by the reader; the registry adds only
// the format hint.
TEST(RegistryDecode, ReaderFaultsKeepTheReaderWording) {
  // `line` and `column` are what parse_json must report on its own, before the registry comes in.
  struct Case {
    std::string text;
    std::size_t line, column;
  };
  const std::vector<Case> cases = {
      {"", 1, 1},
      {" \n ", 2, 2},
      {"{\n\"servers\": {,}}", 2, 13},
      {R"({"servers":{"a":{"transport":"stdio","command":["x"]}})", 1, 55},
      {R"({"servers":{"a":{"port":1e400}}})", 1, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reader = parse_json(c.text);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(c.line, reader.error().line);
    EXPECT_EQ(c.column, reader.error().column);
    auto file = decode_registry(c.text);
    ASSERT_FALSE(file.has_value());
    // Comparing with the reader's own text, not a copy of it, lets the reader's wording change
    // without touching this test.
    EXPECT_EQ(reader.error().to_string() + kHint, file.error());
  }
}

// Sets or unsets an environment variable for one test, restoring it after.
class ScopedEnv {
 public:
  // nullopt unsets the variable, while an empty string sets it to empty; the registry tells these
  // two apart. `name` is kept as a pointer and read again by the destructor, so it must outlive
  // the object; the callers pass string literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because the pointer from getenv may no longer hold once setenv has
    // run.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty `old_` means the variable was not set before, so it is removed again and not left
  // behind as an empty value.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Gives each test its own empty directory and helpers that write a registry there, load it through
// the environment variable and turn the outcome into one string to compare.
class RegistryLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("registry_test." + std::to_string(::getpid()));
    // Clears what a crashed run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // RefusesUnreadableFiles takes all permissions from "locked". The other tests have no such
    // file, so this call uses the overload that stores the error; the throwing one would fail
    // them.
    fs::permissions(dir_ / "locked", fs::perms::owner_all, std::filesystem::perm_options::replace,
                    ignored_);
    fs::remove_all(dir_);
  }
  // A file of mode 0644, whatever the umask (a file others may write is refused).
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode is set and the path returned. Binary mode writes the bytes as given. A folder
    // within `name` must already exist.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0644);
    return path.string();
  }
  // Loads with VOREL_MCP_SERVERS set to `path`.
  static Result<Registry> load_from(const std::string& path) {
    // The variable keeps its value until load() has returned its result, and is then restored.
    ScopedEnv env("VOREL_MCP_SERVERS", path);
    return Registry::load();
  }
  // Gives "(loaded)", the bare reason of a RegistryInvalidError, or the whole message of another
  // kind of error, so that an error of the wrong kind shows up as a mismatch and not as a null
  // pointer.
  static std::string reason(const Result<Registry>& r) {
    if (r) return "(loaded)";
    const auto* invalid = r.error().as<RegistryInvalidError>();
    return invalid ? invalid->reason : r.error().display();
  }

  fs::path dir_;
  std::error_code ignored_;
};

// The file is written only under the fake home, so the number of servers tells which path was
// read: 1 for the home file, 0 for a path where nothing exists. A missing file loads as an empty
// registry and is no error.
TEST_F(RegistryLoad, LocatesTheFile) {
  const std::string home = dir_.string();
  fs::create_directories(dir_ / ".config/vorel");
  write(".config/vorel/mcp-servers.json", R"({"servers":{"h":["stdio",["x"]]}})");
  // nullopt leaves a variable unset, which is not the same as "": an empty VOREL_MCP_SERVERS is
  // taken as the path.
  struct Case {
    std::string name;
    std::optional<std::string> variable, home;
    std::string path;
    std::size_t servers;
  };
  // The path is the home directory with "/.config/vorel/mcp-servers.json" put after it, without
  // tidying: a home that ends in a slash gives "//", which still opens the file, and an empty home
  // gives a path at the root.
  const std::vector<Case> cases = {
      {"variable wins", dir_ / "none.json", home, dir_ / "none.json", 0},
      {"empty variable is the empty path", "", home, "", 0},
      {"home", std::nullopt, home, home + "/.config/vorel/mcp-servers.json", 1},
      {"variable not UTF-8 counts as unset", "\xff", home, home + "/.config/vorel/mcp-servers.json",
       1},
      {"home with a trailing slash", std::nullopt, home + "/",
       home + "//.config/vorel/mcp-servers.json", 1},
      {"empty home", std::nullopt, "", "/.config/vorel/mcp-servers.json", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are restored at the end of each round, so no row sees the values of the one
    // before.
    ScopedEnv variable("VOREL_MCP_SERVERS", c.variable);
    ScopedEnv home_env("HOME", c.home);
    auto r = Registry::load();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(c.path, r->path);
    EXPECT_EQ(c.servers, r->servers.size());
  }
}

TEST_F(RegistryLoad, NeitherVariableUsable) {
  ScopedEnv variable("VOREL_MCP_SERVERS", std::nullopt);
  // A lone 0xC3 is the start of a two-byte sequence and so not valid UTF-8. Such a HOME counts as
  // unset, which is also how the message words it, and the path is shown with "~" because there is
  // no home to put in.
  ScopedEnv home("HOME", "\xc3");
  auto r = Registry::load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      "registry ~/.config/vorel/mcp-servers.json is invalid: $HOME is unset and $VOREL_MCP_SERVERS "
      "is unset",
      r.error().display());
}

TEST_F(RegistryLoad, RefusesUnreadableFiles) {
  const std::string plain = write("plain", "{}");
  std::ofstream(dir_ / "sparse").close();
  // One byte over the limit. Resizing sets the length without writing 64 MiB of data; the new
  // bytes read as zeros.
  fs::resize_file(dir_ / "sparse", (std::uintmax_t{64} << 20) + 1);
  std::ofstream(dir_ / "at_limit").close();
  fs::resize_file(dir_ / "at_limit", std::uintmax_t{64} << 20);
  // Taken from the reader, since a file of 0 bytes and one of 64 MiB of NULs must give the same
  // message as an empty text.
  const std::string empty_document = parse_json("").error().to_string() + kHint;
  // A TOML registry is held to 256 KiB: this one is that long, a comment
  // filling it out.
  std::string toml_at_limit = "[mcp_servers.a]\ncommand = 5\n#";
  toml_at_limit.resize(std::size_t{256} << 10, 'x');
  std::ofstream(dir_ / "sparse.toml").close();
  fs::resize_file(dir_ / "sparse.toml", (std::uintmax_t{256} << 10) + 1);
  struct Case {
    std::string name, path, reason;
  };
  // Not const, as a row may be added below. /dev/zero has no length to look at beforehand, so that
  // row holds only if the limit applies to the bytes read as well.
  std::vector<Case> cases = {
      {"directory", dir_.string(), "Is a directory (os error 21)"},
      {"component not a directory", plain + "/x", "Not a directory (os error 20)"},
      {"invalid UTF-8", write("latin1", "{\"servers\":{\"caf\xe9\":{}}}"),
       "stream did not contain valid UTF-8"},
      // Not UTF-8 wins over what else is wrong, also in text the decoder skips.
      {"invalid UTF-8 in an ignored member",
       write("ignored", "{\"note\":\"caf\xe9\",\"servers\":{}}"),
       "stream did not contain valid UTF-8"},
      {"invalid UTF-8 after the document", write("after", "{\"servers\":{}}\xff"),
       "stream did not contain valid UTF-8"},
      {"0 bytes", write("empty", ""), empty_document},
      // Read whole: within the limit, and the reader stops at the first NUL.
      {"exactly 64 MiB", (dir_ / "at_limit").string(), empty_document},
      {"over 64 MiB", (dir_ / "sparse").string(), "File too large (os error 27)"},
      {"endless device", "/dev/zero", "File too large (os error 27)"},
      {"TOML of exactly 256 KiB", write("at_limit.toml", toml_at_limit),
       "invalid type: integer `5`, expected a string at line 2 column 11. Expected "
       "[mcp_servers.<name>] tables with command = \"...\" or url = \"https://...\""},
      {"TOML over 256 KiB", (dir_ / "sparse.toml").string(), "File too large (os error 27)"},
  };
  if (::geteuid() != 0) {  // root reads files whatever their mode
    // write() sets the mode to 0644, so the permissions can be taken away only after it.
    const std::string locked = write("locked", "{}");
    fs::permissions(locked, fs::perms::none);
    cases.push_back({"no permission", locked, "Permission denied (os error 13)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_from(c.path);
    ASSERT_FALSE(r.has_value());
    // The whole message is compared, including the path just as it was given in the variable.
    EXPECT_EQ("registry " + c.path + " is invalid: " + c.reason, r.error().display());
  }
}

// Plays the writer of a FIFO: after `delay`, opens it (waiting at most 5 s for
// a reader, so a reader that gave up fails the test rather than hanging it)
// and writes `pieces` with a pause between them.
void feed_fifo(const fs::path& fifo, std::chrono::milliseconds delay,
               const std::vector<std::string>& pieces) {
  std::this_thread::sleep_for(delay);
  int fd = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Opening a FIFO for writing without blocking fails as long as nobody has it open for reading,
  // so this tries again every 10 ms until the deadline. Once it is open the flag is cleared, so
  // that a write waits when the pipe is full and does not fail.
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Returns without writing so that the test can still join this thread.
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, 0);
  // With no pieces the FIFO is opened and closed again, which a reader sees as the end of an empty
  // file.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pause leaves the pipe empty while the writer still holds it open, so a reader that takes
    // a gap for the end gets only the first piece.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)!::write(fd, pieces[i].data(), pieces[i].size());
  }
  ::close(fd);
}

// Who may write the registry decides what we run: only the user and root.
TEST_F(RegistryLoad, RefusesFilesOthersCanWrite) {
  struct Case {
    std::string name;
    mode_t mode;
    std::optional<uid_t> owner;  // needs root to set; the row is skipped otherwise
    std::string reason;          // "(loaded)" when the file is accepted
  };
  const std::string path = (dir_ / "registry.json").string();
  const std::string writable =
      "file is writable by other users (mode 0666); run `chmod o-w " + path + "`";
  // Only the write bit for others counts: 0664 lacks it and loads, while 0602 has it and is
  // refused. The owner is looked at before the mode, so a file that fails both checks gets the
  // message about its owner.
  const Case cases[] = {
      {"0644", 0644, std::nullopt, "(loaded)"},
      {"0600", 0600, std::nullopt, "(loaded)"},
      {"0400", 0400, std::nullopt, "(loaded)"},
      {"group-writable 0664", 0664, std::nullopt, "(loaded)"},
      {"others may read and run it 0755", 0755, std::nullopt, "(loaded)"},
      {"0666", 0666, std::nullopt, writable},
      {"0602", 0602, std::nullopt,
       "file is writable by other users (mode 0602); run `chmod o-w " + path + "`"},
      {"sticky 01646 shows all four digits", 01646, std::nullopt,
       "file is writable by other users (mode 1646); run `chmod o-w " + path + "`"},
      {"owned by root", 0644, 0, "(loaded)"},
      {"owned by another user", 0644, 65534, "file is owned by uid 65534, not by you or root"},
      {"owned by another user and writable by all: the owner is named", 0666, 65534,
       "file is owned by uid 65534, not by you or root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner && ::geteuid() != 0) continue;  // only root can give a file away
#if defined(__APPLE__)
    // macOS lets only root set the sticky bit on a file (EFTYPE).
    if ((c.mode & S_ISVTX) != 0 && ::geteuid() != 0) continue;
#endif
    // Starts from a new file: one left by the row before may be read-only, as with 0400, or belong
    // to another user, and then could not be opened for writing.
    fs::remove(path);
    write("registry.json", "{}");
    // write() leaves 0644, so the mode under test is set after it; chmod, unlike creating a file,
    // is not changed by the umask.
    ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
    if (c.owner) {
      ASSERT_EQ(0, ::chown(path.c_str(), *c.owner, 0));
    }
    EXPECT_EQ(c.reason, reason(load_from(path)));
  }
}

// The check applies to the file read: a symlink is followed, and a pipe's
// mode (who may open it) is not looked at.
TEST_F(RegistryLoad, ChecksWhatIsRead) {
  const std::string loose = write("loose.json", "{}");
  ASSERT_EQ(0, ::chmod(loose.c_str(), 0666));
  const fs::path to_loose = dir_ / "to_loose";
  fs::create_symlink(loose, to_loose);
  // The message gives the mode of the target but the path of the link, which is the one the user
  // set. On Linux a link's own mode reads as 0777, so 0666 shows that the target was checked.
  EXPECT_EQ(
      "file is writable by other users (mode 0666); run `chmod o-w " + to_loose.string() + "`",
      reason(load_from(to_loose.string())));
  const fs::path to_tight = dir_ / "to_tight";
  fs::create_symlink(write("tight.json", "{}"), to_tight);
  // A loader that judged the link itself would refuse this on Linux, where the link appears
  // writable by everyone.
  EXPECT_EQ("(loaded)", reason(load_from(to_tight.string())));

  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // Set again because mkfifo applies the umask. A regular file with this mode would be refused.
  ASSERT_EQ(0, ::chmod(fifo.c_str(), 0666));
  // The writer needs its own thread, since the load waits for one to open the other end.
  std::thread writer([&] { feed_fifo(fifo, std::chrono::milliseconds(0), {"{}"}); });
  // EXPECT and not ASSERT: returning before join() would destroy a running thread, which ends the
  // whole process.
  EXPECT_EQ("(loaded)", reason(load_from(fifo.string())));
  writer.join();
}

// A FIFO is read once its writer comes, to the writer's end: the shell's
// process substitution, or a generator that starts late and writes slowly.
TEST_F(RegistryLoad, WaitsForALateFifoWriter) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // The document is cut in the middle of an entry. The load has to wait a second for the writer
  // and then read on over the pause between the pieces, or it would see only half of the JSON.
  std::thread late([&] {
    feed_fifo(fifo, std::chrono::seconds(1),
              {R"({"servers":{"a":{"transport":"stdio",)", R"("command":["x"]}}})"});
  });
  auto r = load_from(fifo.string());
  // Joined before the first ASSERT, which could otherwise leave the test with the thread still
  // running.
  late.join();
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(1U, r->servers.count("a"));

  // A writer that writes nothing gives an empty document.
  std::thread silent([&] { feed_fifo(fifo, std::chrono::milliseconds(0), {}); });
  // The same FIFO serves again, since the first writer has closed it and been joined.
  EXPECT_EQ(parse_json("").error().to_string() + kHint, reason(load_from(fifo.string())));
  silent.join();
}

// These checks run in Registry::load after decoding, so their reasons carry no format hint; only
// the last row, which fails while decoding, has it.
TEST_F(RegistryLoad, ValidatesServersInNameOrder) {
  struct Case {
    std::string name, text, reason;
  };
  // 'B' sorts before 'a', so server B is reported although it stands last in the file. In the
  // duplicate row the first "a" would pass, but the second replaced it, and its null endpoint
  // counts as none. In the last row "a" lacks a command, yet the error is about "b", because the
  // whole document is decoded before a server is checked.
  const std::vector<Case> cases = {
      {"empty command", R"({"servers":{"a":{"transport":"stdio","command":[]}}})",
       "server 'a' is transport=stdio but has no command array"},
      {"no command", R"({"servers":{"a":{"transport":"stdio"}}})",
       "server 'a' is transport=stdio but has no command array"},
      {"http needs an endpoint, not a command",
       R"({"servers":{"a":{"transport":"http","command":["x"]}}})",
       "server 'a' is transport=http but has no endpoint"},
      {"first failing name in byte order",
       R"({"servers":{"b":{"transport":"http"},"a":{"transport":"stdio"},"B":{"transport":"http"}}})",
       "server 'B' is transport=http but has no endpoint"},
      {"only the later duplicate is validated",
       R"({"servers":{"a":{"transport":"stdio","command":["x"]},"a":{"transport":"http","endpoint":null}}})",
       "server 'a' is transport=http but has no endpoint"},
      {"decode errors before validation", R"({"servers":{"a":{"transport":"stdio"},"b":{}}})",
       "missing field `transport` at line 1 column 44" + kHint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reason, reason(load_from(write("registry.json", c.text))));
  }
}

// 20000 entries of at most 86 bytes make under 2 MB, well within the 64 MiB limit.
TEST_F(RegistryLoad, LoadsALargeRegistry) {
  std::string text = "{\"servers\":{";
  for (int i = 0; i < 20000; ++i) {
    // The comma goes before each entry but the first, so the text has no trailing comma.
    text += (i ? ",\"s" : "\"s") + std::to_string(i) +
            R"(":{"transport":"stdio","command":["/usr/bin/server","--flag"],"env":{"K":"V"}})";
  }
  text += "}}";
  auto r = load_from(write("large.json", text));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The names s0 to s19999 are distinct, so a lower count means that entries were lost.
  EXPECT_EQ(20000U, r->servers.size());
}

TEST(RegistryGet, FindsExactNames) {
  Registry registry{"/tmp/servers.json", {{"beta", stdio({"b"})}, {"alpha", stdio({"a"})}}};
  auto found = registry.get("alpha");
  ASSERT_TRUE(found.has_value());
  // get() gives a pointer to the entry within the registry and not to a copy, so the result is of
  // use only while the registry exists.
  EXPECT_EQ(&registry.servers.at("alpha"), *found);

  // One unknown name, then "alpha" in another case, with a space in front and cut short: none of
  // them may match.
  for (const std::string name : {"gamma", "Alpha", " alpha", "alph"}) {
    SCOPED_TRACE(name);
    auto missing = registry.get(name);
    ASSERT_FALSE(missing.has_value());
    const auto* error = missing.error().as<NotRegisteredError>();
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(name, error->name);
    // The known names come sorted, although beta was listed first. The extra parentheses keep the
    // comma between the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), error->known);
    EXPECT_EQ("/tmp/servers.json", error->registry);
  }
}

// With nothing registered the error still carries the name asked for, the path, even an empty one,
// and an empty list of known names.
TEST(RegistryGet, EmptyRegistryNamesItsPath) {
  const Registry registry{"", {}};
  auto missing = registry.get("fs");
  ASSERT_FALSE(missing.has_value());
  const auto* error = missing.error().as<NotRegisteredError>();
  ASSERT_NE(nullptr, error);
  EXPECT_EQ("fs", error->name);
  EXPECT_EQ("", error->registry);
  EXPECT_TRUE(error->known.empty());
}

// The names shown are the same words that "transport" accepts in a registry file.
TEST(RegistryDisplay, TransportNames) {
  EXPECT_EQ("stdio", display(TransportKind::Stdio));
  EXPECT_EQ("http", display(TransportKind::Http));
}

}  // namespace
}  // namespace vorel
