// The registry decoder: turns the text of a registry file into a RegistryFile.
//
// A parsed Json value has already merged duplicate members and forgotten where
// each value stood, so the decoder listens to the parser's event stream
// instead and knows the schema as it goes. The reader pipeline counts the
// bytes the parser takes, which gives every refusal its line and column. Faults of the JSON text
// itself (syntax, nesting depth) are described by the program's one reader, parse_json, so they
// read the same everywhere.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/jsonc.h"
#include "json/reader.h"
#include "registry/decode_text.h"
#include "registry/registry.h"

namespace vorel {
namespace {

constexpr std::string_view kFormatHint =
    ". Expected {\"servers\":{\"<name>\":{\"transport\":\"stdio|http\",\"command\":[...] | "
    "\"endpoint\":\"https://...\"}}}";
constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";

// What the next value is decoded as. The ServerSpec members come first, in
// the order of the array form of a server; Extra is an element past the end
// of an array form.
enum class Slot {
  Transport,
  Command,
  Endpoint,
  Headers,
  Env,
  Document,
  ProtocolVersion,
  Servers,
  McpServers,
  Server,
  TransportUnit,
  ListItem,
  MapValue,
  Ignored,
  Extra,
  // The members other tools write, outside the array form.
  Args,
  Cwd,
  Type,
  Url,
  ServerUrl,
  HttpUrl,
  Disabled,
  Enabled,
  IncludeTools,
  ExcludeTools,
  HeadersHelper
};

constexpr std::string_view kFieldNames[] = {"transport", "command", "endpoint", "headers", "env"};
constexpr std::size_t kFieldCount = std::size(kFieldNames);
constexpr std::string_view kProtocolVersionField = "protocolVersion";

// A member's index in kFieldNames is its Slot, and its place in the array form.
constexpr std::size_t field_index(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == name) return i;
  }
  return kFieldCount;
}
static_assert(field_index("transport") == static_cast<std::size_t>(Slot::Transport));
static_assert(field_index("command") == static_cast<std::size_t>(Slot::Command));
static_assert(field_index("endpoint") == static_cast<std::size_t>(Slot::Endpoint));
static_assert(field_index("headers") == static_cast<std::size_t>(Slot::Headers));
static_assert(field_index("env") == static_cast<std::size_t>(Slot::Env));
static_assert(kFieldCount == static_cast<std::size_t>(Slot::Env) + 1);

// The members of the form editors and agents write, each checked for
// duplicates like the fields above (bit kFieldCount + its index).
struct Member {
  std::string_view name;
  Slot slot;
};
constexpr Member kOtherMembers[] = {
    {"args", Slot::Args},
    {"cwd", Slot::Cwd},
    {"type", Slot::Type},
    {"url", Slot::Url},
    {"serverUrl", Slot::ServerUrl},
    {"httpUrl", Slot::HttpUrl},
    {"disabled", Slot::Disabled},
    {"enabled", Slot::Enabled},
    {"includeTools", Slot::IncludeTools},
    {"excludeTools", Slot::ExcludeTools},
    {"headersHelper", Slot::HeadersHelper},
};
static_assert(kFieldCount + std::size(kOtherMembers) <= 32);

// The containers the decoder can be inside of.
enum class Scope {
  DocObject,
  DocArray,
  ServersMap,
  ServerObject,
  ServerArray,
  TransportMap,
  StringList,
  StringMap
};

enum class Container { Map, Sequence };

struct Open {
  Scope scope;
  Slot next = Slot::Ignored;  // for objects: what the value after the last key is
  std::size_t count = 0;      // elements (arrays) or keys (transport map) seen
};

// What a slot takes, as named in "invalid type" messages.
std::string_view expected_text(Slot slot) {
  if (slot == Slot::Document) return "struct RegistryFile";
  if (slot == Slot::Server) return "struct ServerSpec";
  if (slot == Slot::Transport) return "enum TransportKind";
  if (slot == Slot::TransportUnit) return "unit";
  if (slot == Slot::Command || slot == Slot::Args || slot == Slot::IncludeTools ||
      slot == Slot::ExcludeTools || slot == Slot::HeadersHelper)
    return "a sequence";
  if (slot == Slot::Disabled || slot == Slot::Enabled) return "a boolean";
  if (slot == Slot::Servers || slot == Slot::McpServers || slot == Slot::Headers ||
      slot == Slot::Env)
    return "a map";
  return "a string";
}

std::optional<TransportKind> transport_named(std::string_view name) {
  if (name == "stdio") return TransportKind::Stdio;
  if (name == "http") return TransportKind::Http;
  return std::nullopt;
}

std::string unknown_variant(std::string_view found) {
  return "unknown variant `" + std::string(found) + "`, expected `stdio` or `http`";
}

// Whether a document's "mcpServers" member is read. It is when the document
// has no "servers"; a document with both reads "servers" alone, so a fault
// inside "mcpServers" counts only once the document turns out to have none.
enum class McpServersRule { Read, Ignore };

// What a server object says beyond the ServerSpec members, kept until the
// object closes, where the kind of server is told from all of it.
struct ServerMembers {
  bool has_transport = false;
  std::optional<std::string> type;
  std::optional<std::string> command_text;  // "command" written as one string
  bool command_list = false;                // "command" written as an array
  std::vector<std::string> args;
  std::optional<std::string> url;  // "url", "serverUrl" or "httpUrl", in that order of choice
  std::optional<std::string> server_url;
  std::optional<std::string> http_url;
  std::optional<std::string> helper_text;
  std::optional<std::vector<std::string>> include_tools;
  bool disabled = false;
};

// The transports other tools name in "type"; nullopt for one we do not speak.
std::optional<TransportKind> type_named(std::string_view type) {
  if (type == "stdio") return TransportKind::Stdio;
  if (type == "http" || type == "streamable-http" || type == "streamableHttp")
    return TransportKind::Http;
  return std::nullopt;
}

std::string quoted_name(std::string_view text) { return "`" + std::string(text) + "`"; }

// Why the entry's "type" cannot be used, or nothing when it can.
std::optional<std::string> type_refusal(const std::string& type) {
  if (type == "sse" || type == "ws" || type == "websocket") {
    return "type " + quoted_name(type) +
           " is a transport vorel-mcp does not speak; point the entry at the server's "
           "streamable HTTP endpoint with \"type\": \"http\"";
  }
  if (type_named(type)) return std::nullopt;
  return "type " + quoted_name(type) +
         " is not a transport vorel-mcp knows; expected `stdio`, `http`, `streamable-http` or "
         "`streamableHttp`";
}

// Tells the kind of server from its members: our "transport"; else "type";
// else a URL means http and a command stdio. Members that contradict each
// other leave the entry to be refused when it is used (`unusable`); the
// kind is then the one its members suggest, so that `list` shows it.
// Yields false when nothing tells the kind.
bool settle_kind(ServerSpec& server, const ServerMembers& m) {
  const bool has_url = server.endpoint || m.url || m.server_url || m.http_url;
  const bool has_command = m.command_text || m.command_list;
  const TransportKind suggested = has_url ? TransportKind::Http : TransportKind::Stdio;
  if (m.type) {
    const auto named = type_named(*m.type);
    if (auto refusal = type_refusal(*m.type)) {
      server.unusable = std::move(*refusal);
      if (!m.has_transport) server.transport = suggested;
    } else if (m.has_transport && server.transport != *named) {
      server.unusable = "transport `" + std::string(display(server.transport)) + "` and type " +
                        quoted_name(*m.type) + " disagree";
    } else {
      server.transport = *named;
    }
    return true;
  }
  if (m.has_transport) return true;
  if (has_url && has_command) {
    server.transport = suggested;
    server.unusable = "has both a command and a URL, and no \"type\" to say which transport to use";
    return true;
  }
  server.transport = suggested;
  return has_url || has_command;
}

// The server as it is used: a command string with its arguments, the URL
// member that names the endpoint, the helper, the tool list.
void settle_members(ServerSpec& server, ServerMembers& m) {
  if (m.command_text) {
    server.command.clear();
    server.command.push_back(std::move(*m.command_text));
    for (auto& arg : m.args) server.command.push_back(std::move(arg));
    server.command_takes_references = true;
  }
  if (!server.endpoint) {
    for (auto* url : {&m.http_url, &m.url, &m.server_url}) {
      if (*url) {
        server.endpoint = std::move(**url);
        break;
      }
    }
  }
  if (m.helper_text) server.headers_helper = {"/bin/sh", "-c", std::move(*m.helper_text)};
  if (m.include_tools) server.include_tools = std::move(m.include_tools);
  server.disabled = server.disabled || m.disabled;
}

// The event consumer handed to Json::sax_parse. Every handler returns false
// to stop the parser at the first refusal.
class Decoder {
 public:
  Decoder(std::string_view text, const std::size_t* consumed, McpServersRule rule)
      : text_(text), consumed_(consumed), mcp_rule_(rule) {}

  bool null() {
    const Slot slot = take_slot();
    if (slot == Slot::Ignored || slot == Slot::TransportUnit) return true;
    if (slot == Slot::ProtocolVersion) return note_version("null", false);
    if (slot == Slot::Endpoint) {
      server_.endpoint.reset();
      return true;
    }
    return mismatch(slot, "null", *consumed_);
  }
  bool boolean(bool v);
  bool number_integer(Json::number_integer_t v) {
    return other_scalar("integer `" + std::to_string(v) + "`", number_end());
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return other_scalar("integer `" + std::to_string(v) + "`", number_end());
  }
  bool number_float(Json::number_float_t v, const std::string& /*raw*/) {
    return other_scalar("floating point `" + float_text(v) + "`", number_end());
  }
  bool binary(Json::binary_t& /*v*/) { return other_scalar("byte array", *consumed_); }
  bool string(std::string& v);
  bool key(std::string& k);
  bool start_object(std::size_t /*size*/) { return start(Container::Map); }
  bool end_object() { return end(); }
  bool start_array(std::size_t /*size*/) { return start(Container::Sequence); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& /*ex*/) {
    reader_fault_ = true;
    return false;
  }

  // True when the parser stopped because the text is not acceptable JSON
  // (rather than because the decoder refused it).
  [[nodiscard]] bool reader_fault() const { return reader_fault_; }
  [[nodiscard]] const JsonFault& fault() const { return fault_; }
  // True when the decoder's refusal is of something inside "mcpServers".
  [[nodiscard]] bool fault_in_mcp_servers() const { return fault_in_mcp_; }
  [[nodiscard]] bool saw_servers() const { return seen_servers_; }
  [[nodiscard]] RegistryFile take() {
    if (!seen_servers_ && seen_mcp_servers_) file_.servers = std::move(mcp_servers_);
    return std::move(file_);
  }

 private:
  Slot take_slot();
  bool start(Container kind);
  bool end();
  bool document_key(Open& top, const std::string& k);
  bool server_key(Open& top, std::string& k);
  bool transport_key(Open& top, const std::string& k);
  bool finish_server();
  std::vector<std::string>* list_for(Slot slot);
  bool other_scalar(const std::string& unexpected, std::size_t at) {
    const Slot slot = take_slot();
    if (slot == Slot::ProtocolVersion) return note_version(unexpected, false);
    return slot == Slot::Ignored || mismatch(slot, unexpected, at);
  }
  bool note_version(std::string text, bool is_string) {
    server_.protocol_version = std::move(text);
    server_.protocol_version_is_string = is_string;
    return true;
  }
  bool mismatch(Slot slot, std::string_view unexpected, std::size_t at) {
    if (slot == Slot::McpServers) in_mcp_servers_ = true;
    if (slot == Slot::Extra) return refuse("trailing characters", at);
    return refuse("invalid type: " + std::string(unexpected) + ", expected " +
                      std::string(expected_text(slot)),
                  at);
  }
  bool refuse(std::string description, std::size_t at) {
    fault_ = fault_at(std::move(description), text_, at);
    fault_in_mcp_ = in_mcp_servers_;
    return false;
  }
  bool refuse(std::string description) { return refuse(std::move(description), *consumed_); }
  // Depth check shared by both container starts; the limit is the reader's.
  bool enter() {
    if (++depth_ >= kMaxJsonDepth) {
      reader_fault_ = true;
      return false;
    }
    return true;
  }
  // The parser reads one byte past a number before it knows the number ended;
  // point at the number's last digit instead.
  std::size_t number_end() const {
    const std::size_t n = *consumed_;
    const bool overshot = n > 0 && n <= text_.size() && (text_[n - 1] < '0' || text_[n - 1] > '9');
    return overshot ? n - 1 : n;
  }
  void begin_server() {
    server_ = ServerSpec{};
    members_ = ServerMembers{};
    seen_fields_ = 0;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  McpServersRule mcp_rule_;
  RegistryFile file_;
  std::map<std::string, ServerSpec> mcp_servers_;
  std::vector<Open> stack_;
  std::size_t depth_ = 0;       // open containers, ignored ones included
  std::size_t skip_depth_ = 0;  // open containers inside an ignored value
  bool seen_servers_ = false;
  bool seen_mcp_servers_ = false;
  bool in_mcp_servers_ = false;
  bool fault_in_mcp_ = false;
  // The server being decoded; servers never nest, so one at a time.
  std::string server_name_;
  ServerSpec server_;
  ServerMembers members_;
  unsigned seen_fields_ = 0;  // bit i: kFieldNames[i] was given (kOtherMembers after them)
  std::map<std::string, std::string>* target_map_ = nullptr;
  std::vector<std::string>* target_list_ = nullptr;
  std::string map_key_;
  bool reader_fault_ = false;
  JsonFault fault_;
};

Slot Decoder::take_slot() {
  if (skip_depth_ > 0) return Slot::Ignored;
  if (stack_.empty()) return Slot::Document;
  Open& top = stack_.back();
  switch (top.scope) {
    case Scope::DocArray:
      return top.count++ == 0 ? Slot::Servers : Slot::Extra;
    case Scope::ServerArray: {
      const std::size_t index = top.count++;
      return index < kFieldCount ? static_cast<Slot>(index) : Slot::Extra;
    }
    case Scope::StringList:
      return Slot::ListItem;
    default:
      return top.next;
  }
}

bool Decoder::boolean(bool v) {
  const Slot slot = take_slot();
  if (slot == Slot::Disabled) {
    members_.disabled = members_.disabled || v;
    return true;
  }
  if (slot == Slot::Enabled) {
    members_.disabled = members_.disabled || !v;
    return true;
  }
  const std::string unexpected = v ? "boolean `true`" : "boolean `false`";
  if (slot == Slot::ProtocolVersion) return note_version(unexpected, false);
  return slot == Slot::Ignored || mismatch(slot, unexpected, *consumed_);
}

bool Decoder::string(std::string& v) {
  const Slot slot = take_slot();
  switch (slot) {
    case Slot::Ignored:
      return true;
    case Slot::Transport:
      if (const auto kind = transport_named(v)) {
        server_.transport = *kind;
        members_.has_transport = true;
        return true;
      }
      return refuse(unknown_variant(v));
    case Slot::ListItem:
      target_list_->push_back(std::move(v));
      return true;
    case Slot::Command:
      members_.command_text = std::move(v);
      return true;
    case Slot::HeadersHelper:
      members_.helper_text = std::move(v);
      return true;
    case Slot::Endpoint:
      server_.endpoint = std::move(v);
      return true;
    case Slot::Url:
      members_.url = std::move(v);
      return true;
    case Slot::ServerUrl:
      members_.server_url = std::move(v);
      return true;
    case Slot::HttpUrl:
      members_.http_url = std::move(v);
      return true;
    case Slot::Type:
      members_.type = std::move(v);
      return true;
    case Slot::Cwd:
      server_.cwd = std::move(v);
      return true;
    case Slot::ProtocolVersion:
      return note_version(std::move(v), true);
    case Slot::MapValue:
      target_map_->insert_or_assign(std::move(map_key_), std::move(v));
      return true;
    default:
      return mismatch(slot, "string " + debug_quoted(v), *consumed_);
  }
}

bool Decoder::key(std::string& k) {
  if (skip_depth_ > 0) return true;
  Open& top = stack_.back();
  switch (top.scope) {
    case Scope::DocObject:
      return document_key(top, k);
    case Scope::ServersMap:
      server_name_ = std::move(k);
      top.next = Slot::Server;
      return true;
    case Scope::ServerObject:
      return server_key(top, k);
    case Scope::TransportMap:
      return transport_key(top, k);
    default:  // Scope::StringMap
      map_key_ = std::move(k);
      top.next = Slot::MapValue;
      return true;
  }
}

// "servers", and "mcpServers" where editors and agents keep theirs.
bool Decoder::document_key(Open& top, const std::string& k) {
  top.next = Slot::Ignored;
  if (k == "servers") {
    if (seen_servers_) return refuse("duplicate field `servers`");
    seen_servers_ = true;
    top.next = Slot::Servers;
  } else if (k == "mcpServers" && mcp_rule_ == McpServersRule::Read) {
    if (seen_mcp_servers_) {
      in_mcp_servers_ = true;
      return refuse("duplicate field `mcpServers`");
    }
    seen_mcp_servers_ = true;
    top.next = Slot::McpServers;
  }
  return true;
}

bool Decoder::server_key(Open& top, std::string& k) {
  // Outside the array form's fields: checked when the server is used, so a
  // later one simply replaces an earlier one.
  if (k == kProtocolVersionField) {
    top.next = Slot::ProtocolVersion;
    return true;
  }
  const auto claim = [&](std::size_t bit_index, Slot slot) {
    const unsigned bit = 1U << bit_index;
    if ((seen_fields_ & bit) != 0) return refuse("duplicate field `" + k + "`");
    seen_fields_ |= bit;
    top.next = slot;
    return true;
  };
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (k == kFieldNames[i]) return claim(i, static_cast<Slot>(i));
  }
  for (std::size_t i = 0; i < std::size(kOtherMembers); ++i) {
    if (k == kOtherMembers[i].name) return claim(kFieldCount + i, kOtherMembers[i].slot);
  }
  top.next = Slot::Ignored;
  return true;
}

// The transport written as {"stdio":null}: one key naming the variant.
bool Decoder::transport_key(Open& top, const std::string& k) {
  if (top.count++ > 0) return refuse(std::string(kSingleKey));
  const auto kind = transport_named(k);
  if (!kind) return refuse(unknown_variant(k));
  server_.transport = *kind;
  members_.has_transport = true;
  top.next = Slot::TransportUnit;
  return true;
}

// The container a value of `kind` opens in `slot`, if the slot takes one.
std::optional<Scope> scope_for(Slot slot, Container kind) {
  const bool map = kind == Container::Map;
  if (slot == Slot::Document) return map ? Scope::DocObject : Scope::DocArray;
  if (slot == Slot::Server) return map ? Scope::ServerObject : Scope::ServerArray;
  if (map && (slot == Slot::Servers || slot == Slot::McpServers)) return Scope::ServersMap;
  if (map && slot == Slot::Transport) return Scope::TransportMap;
  if (map && (slot == Slot::Headers || slot == Slot::Env)) return Scope::StringMap;
  const bool list = slot == Slot::Command || slot == Slot::Args || slot == Slot::IncludeTools ||
                    slot == Slot::ExcludeTools || slot == Slot::HeadersHelper;
  if (!map && list) return Scope::StringList;
  return std::nullopt;
}

// The list an array of strings in `slot` fills.
std::vector<std::string>* Decoder::list_for(Slot slot) {
  switch (slot) {
    case Slot::Command:
      members_.command_list = true;
      return &server_.command;
    case Slot::Args:
      return &members_.args;
    case Slot::IncludeTools:
      return &members_.include_tools.emplace();
    case Slot::ExcludeTools:
      return &server_.exclude_tools;
    default:  // Slot::HeadersHelper: run without a shell, as a command array is
      return &server_.headers_helper;
  }
}

bool Decoder::start(Container kind) {
  if (!enter()) return false;
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  const Slot slot = take_slot();
  if (slot == Slot::Ignored || slot == Slot::ProtocolVersion) {
    if (slot == Slot::ProtocolVersion)
      note_version(kind == Container::Map ? "map" : "sequence", false);
    skip_depth_ = 1;
    return true;
  }
  const auto scope = scope_for(slot, kind);
  if (!scope) return mismatch(slot, kind == Container::Map ? "map" : "sequence", *consumed_);
  if (slot == Slot::Server) begin_server();
  if (slot == Slot::McpServers) in_mcp_servers_ = true;
  if (slot == Slot::Headers) target_map_ = &server_.headers;
  if (slot == Slot::Env) target_map_ = &server_.env;
  if (scope == Scope::StringList) target_list_ = list_for(slot);
  stack_.push_back({*scope});
  return true;
}

bool Decoder::end() {
  --depth_;
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  const Open top = stack_.back();
  stack_.pop_back();
  switch (top.scope) {
    case Scope::ServerObject:
      return settle_kind(server_, members_) ? finish_server() : refuse("missing field `transport`");
    case Scope::ServerArray:
      return top.count > 0 ? finish_server()
                           : refuse("invalid length 0, expected struct ServerSpec with " +
                                    std::to_string(kFieldCount) + " elements");
    case Scope::TransportMap:
      return top.count > 0 || refuse(std::string(kSingleKey));
    case Scope::ServersMap:
      in_mcp_servers_ = false;
      return true;
    default:
      return true;
  }
}

// A later server of the same name replaces the earlier one.
bool Decoder::finish_server() {
  settle_members(server_, members_);
  auto& servers = in_mcp_servers_ ? mcp_servers_ : file_.servers;
  servers.insert_or_assign(std::move(server_name_), std::move(server_));
  return true;
}

// How one reading of the text ended, with what decode needs to choose
// between readings.
struct Reading {
  std::expected<RegistryFile, std::string> file;
  bool saw_servers = false;
  bool fault_in_mcp_servers = false;
};

Reading read_document(std::string_view text, JsonPasses passes, McpServersRule rule) {
  return read_json_events(
      text, passes,
      [text, rule](const std::size_t* consumed) { return Decoder(text, consumed, rule); },
      [](Decoder& decoder) -> Reading {
        const bool saw_servers = decoder.saw_servers();
        return Reading{decoder.take(), saw_servers, false};
      },
      [text](Decoder& decoder, const JsonRefusal& refusal) -> Reading {
        const auto refused = [](std::string message) {
          return std::unexpected(std::move(message) + std::string(kFormatHint));
        };
        switch (refusal.why) {
          case JsonRefusal::Why::Threw:
            return Reading{refused(refusal.thrown)};
          case JsonRefusal::Why::TrailingNul:
            return Reading{
                refused(fault_at("trailing characters", text, refusal.consumed).to_string())};
          case JsonRefusal::Why::Stopped:
            break;
        }
        if (!decoder.reader_fault()) {
          return Reading{refused(decoder.fault().to_string()), decoder.saw_servers(),
                         decoder.fault_in_mcp_servers()};
        }
        // The reader stops at the same byte for the same reason; let it word it.
        auto parsed = parse_json(text);
        const JsonFault fault =
            parsed ? fault_at("invalid JSON", text, refusal.consumed) : parsed.error();
        return Reading{refused(fault.to_string())};
      });
}

}  // namespace

namespace {

// Reads the document; a fault inside "mcpServers" stands only when the
// document has no "servers" (which it then reads alone). Comments and
// trailing commas are blanked first, keeping every offset.
std::expected<RegistryFile, std::string> decode(std::string_view text, JsonPasses passes) {
  const auto blanked = blank_comments_and_trailing_commas(text);
  const std::string_view json = blanked ? std::string_view(*blanked) : text;
  Reading reading = read_document(json, passes, McpServersRule::Read);
  if (reading.file || !reading.fault_in_mcp_servers) return std::move(reading.file);
  Reading servers_alone = read_document(json, passes, McpServersRule::Ignore);
  if (servers_alone.saw_servers) return std::move(servers_alone.file);
  return std::move(reading.file);
}

}  // namespace

// Valid registries take the fast reader. Positions only matter for refusals,
// and any refusal sends the text through the library.
std::expected<RegistryFile, std::string> decode_registry(std::string_view text) {
  return decode(text, JsonPasses::FastThenLibrary);
}

std::expected<RegistryFile, std::string> decode_registry_with_library(std::string_view text) {
  return decode(text, JsonPasses::LibraryOnly);
}

}  // namespace vorel
