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
#include "registry/entry.h"
#include "registry/registry.h"

namespace vorel {
namespace {

constexpr std::string_view kFormatHint =
    ". Expected {\"servers\":{\"<name>\":{\"transport\":\"stdio|http\",\"command\":[...] | "
    "\"endpoint\":\"https://...\"}}}";
constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";

// How a member's value is taken.
enum class Takes {
  Transport,   // "stdio" or "http", or a map of one of them to null
  TextOrList,  // a string, or an array of strings
  Text,        // a string
  TextOrNull,  // a string, or null to unset it
  List,        // an array of strings
  Map,         // an object of strings
  Switch,      // a boolean
  Anything,    // any value: kept as written, checked when the server is used
};

// One member an entry may have: its name, how its value is taken and where
// it goes. A member given twice is refused, but for one that takes anything,
// whose later value replaces the earlier one.
struct Member {
  std::string_view name;
  Takes takes;
  std::optional<std::string> EntryMembers::*text = nullptr;               // a string
  std::optional<std::vector<std::string>> EntryMembers::*list = nullptr;  // an array
  std::map<std::string, std::string> EntryMembers::*map = nullptr;        // an object
  bool means_enabled = false;  // a switch whose true turns the server on
};

// Every member of an entry. The first kArrayFormLength, in this order, are
// the elements of a server written as an array.
constexpr Member kMembers[] = {
    {"transport", Takes::Transport},
    {"command", Takes::TextOrList, &EntryMembers::command_text, &EntryMembers::command_list},
    {"endpoint", Takes::TextOrNull, &EntryMembers::endpoint},
    {"headers", Takes::Map, nullptr, nullptr, &EntryMembers::headers},
    {"env", Takes::Map, nullptr, nullptr, &EntryMembers::env},
    {"protocolVersion", Takes::Anything},
    {"args", Takes::List, nullptr, &EntryMembers::args},
    {"cwd", Takes::Text, &EntryMembers::cwd},
    {"type", Takes::Text, &EntryMembers::type},
    {"url", Takes::Text, &EntryMembers::url},
    {"serverUrl", Takes::Text, &EntryMembers::server_url},
    {"httpUrl", Takes::Text, &EntryMembers::http_url},
    {"disabled", Takes::Switch},
    {"enabled", Takes::Switch, nullptr, nullptr, nullptr, true},
    {"includeTools", Takes::List, nullptr, &EntryMembers::include_tools},
    {"excludeTools", Takes::List, nullptr, &EntryMembers::exclude_tools},
    {"headersHelper", Takes::TextOrList, &EntryMembers::helper_text, &EntryMembers::helper_list},
};
constexpr std::size_t kArrayFormLength = 5;
static_assert(kMembers[0].name == "transport" && kMembers[1].name == "command" &&
              kMembers[2].name == "endpoint" && kMembers[3].name == "headers" &&
              kMembers[4].name == "env");
static_assert(std::size(kMembers) <= 32, "one bit per member in Decoder::seen_members_");

// What a member takes, as "invalid type" messages name it.
std::string_view expected_text(Takes takes) {
  switch (takes) {
    case Takes::Transport:
      return "enum TransportKind";
    case Takes::TextOrList:
    case Takes::List:
      return "a sequence";
    case Takes::Map:
      return "a map";
    case Takes::Switch:
      return "a boolean";
    default:
      return "a string";
  }
}

// What the next value is decoded as: a member of the entry, or a place in
// the document around the entries.
struct Slot {
  enum class Is {
    Member,
    Document,
    Servers,
    McpServers,
    Server,
    TransportUnit,  // the null of {"stdio": null}
    ListItem,
    MapValue,
    Ignored,
    Extra,  // an element past the end of an array form
  } is = Is::Ignored;
  const Member* member = nullptr;

  [[nodiscard]] bool takes(Takes what) const { return is == Is::Member && member->takes == what; }
};

// What a slot takes, as "invalid type" messages name it.
std::string_view expected_text(const Slot& slot) {
  switch (slot.is) {
    case Slot::Is::Member:
      return expected_text(slot.member->takes);
    case Slot::Is::Document:
      return "struct RegistryFile";
    case Slot::Is::Server:
      return "struct ServerSpec";
    case Slot::Is::TransportUnit:
      return "unit";
    case Slot::Is::Servers:
    case Slot::Is::McpServers:
      return "a map";
    default:
      return "a string";
  }
}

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
  Slot next{};            // for objects: what the value after the last key is
  std::size_t count = 0;  // elements (arrays) or keys (transport map) seen
};

// The container a value of `kind` opens in `slot`, if the slot takes one.
std::optional<Scope> scope_for(const Slot& slot, Container kind) {
  const bool map = kind == Container::Map;
  if (slot.is == Slot::Is::Document) return map ? Scope::DocObject : Scope::DocArray;
  if (slot.is == Slot::Is::Server) return map ? Scope::ServerObject : Scope::ServerArray;
  if (map && (slot.is == Slot::Is::Servers || slot.is == Slot::Is::McpServers))
    return Scope::ServersMap;
  if (map && slot.takes(Takes::Transport)) return Scope::TransportMap;
  if (map && slot.takes(Takes::Map)) return Scope::StringMap;
  if (!map && (slot.takes(Takes::List) || slot.takes(Takes::TextOrList))) return Scope::StringList;
  return std::nullopt;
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

// The event consumer handed to Json::sax_parse. Every handler returns false
// to stop the parser at the first refusal.
class Decoder {
 public:
  Decoder(std::string_view text, const std::size_t* consumed, McpServersRule rule)
      : text_(text), consumed_(consumed), mcp_rule_(rule) {}

  bool null() {
    const Slot slot = take_slot();
    if (slot.is == Slot::Is::Ignored || slot.is == Slot::Is::TransportUnit) return true;
    if (slot.takes(Takes::Anything)) return note_version("null", false);
    if (slot.takes(Takes::TextOrNull)) {
      (members_.*slot.member->text).reset();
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
  bool server_key(Open& top, const std::string& k);
  bool transport_key(Open& top, const std::string& k);
  bool finish_server();
  bool other_scalar(const std::string& unexpected, std::size_t at) {
    const Slot slot = take_slot();
    if (slot.takes(Takes::Anything)) return note_version(unexpected, false);
    return slot.is == Slot::Is::Ignored || mismatch(slot, unexpected, at);
  }
  bool note_version(std::string text, bool is_string) {
    members_.protocol_version = std::move(text);
    members_.protocol_version_is_string = is_string;
    return true;
  }
  bool mismatch(const Slot& slot, std::string_view unexpected, std::size_t at) {
    if (slot.is == Slot::Is::McpServers) in_mcp_servers_ = true;
    if (slot.is == Slot::Is::Extra) return refuse("trailing characters", at);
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
    members_ = EntryMembers{};
    seen_members_ = 0;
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
  // The entry being decoded; entries never nest, so one at a time.
  std::string server_name_;
  EntryMembers members_;
  unsigned seen_members_ = 0;  // bit i: kMembers[i] was given
  std::map<std::string, std::string>* target_map_ = nullptr;
  std::vector<std::string>* target_list_ = nullptr;
  std::string map_key_;
  bool reader_fault_ = false;
  JsonFault fault_;
};

Slot Decoder::take_slot() {
  if (skip_depth_ > 0) return Slot{};
  if (stack_.empty()) return Slot{Slot::Is::Document};
  Open& top = stack_.back();
  switch (top.scope) {
    case Scope::DocArray:
      return Slot{top.count++ == 0 ? Slot::Is::Servers : Slot::Is::Extra};
    case Scope::ServerArray: {
      const std::size_t index = top.count++;
      if (index < kArrayFormLength) return Slot{Slot::Is::Member, &kMembers[index]};
      return Slot{Slot::Is::Extra};
    }
    case Scope::StringList:
      return Slot{Slot::Is::ListItem};
    default:
      return top.next;
  }
}

bool Decoder::boolean(bool v) {
  const Slot slot = take_slot();
  if (slot.takes(Takes::Switch)) {
    members_.disabled = members_.disabled || v != slot.member->means_enabled;
    return true;
  }
  const std::string unexpected = v ? "boolean `true`" : "boolean `false`";
  if (slot.takes(Takes::Anything)) return note_version(unexpected, false);
  return slot.is == Slot::Is::Ignored || mismatch(slot, unexpected, *consumed_);
}

bool Decoder::string(std::string& v) {
  const Slot slot = take_slot();
  switch (slot.is) {
    case Slot::Is::Ignored:
      return true;
    case Slot::Is::ListItem:
      target_list_->push_back(std::move(v));
      return true;
    case Slot::Is::MapValue:
      target_map_->insert_or_assign(std::move(map_key_), std::move(v));
      return true;
    case Slot::Is::Member:
      break;
    default:
      return mismatch(slot, "string " + debug_quoted(v), *consumed_);
  }
  const Member& member = *slot.member;
  switch (member.takes) {
    case Takes::Transport:
      if (const auto kind = transport_named(v)) {
        members_.transport = *kind;
        return true;
      }
      return refuse(unknown_variant(v));
    case Takes::Text:
    case Takes::TextOrNull:
    case Takes::TextOrList:
      members_.*member.text = std::move(v);
      return true;
    case Takes::Anything:
      return note_version(std::move(v), true);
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
      top.next = Slot{Slot::Is::Server};
      return true;
    case Scope::ServerObject:
      return server_key(top, k);
    case Scope::TransportMap:
      return transport_key(top, k);
    default:  // Scope::StringMap
      map_key_ = std::move(k);
      top.next = Slot{Slot::Is::MapValue};
      return true;
  }
}

// "servers", and "mcpServers" where editors and agents keep theirs.
bool Decoder::document_key(Open& top, const std::string& k) {
  top.next = Slot{};
  if (k == "servers") {
    if (seen_servers_) return refuse("duplicate field `servers`");
    seen_servers_ = true;
    top.next = Slot{Slot::Is::Servers};
  } else if (k == "mcpServers" && mcp_rule_ == McpServersRule::Read) {
    if (seen_mcp_servers_) {
      in_mcp_servers_ = true;
      return refuse("duplicate field `mcpServers`");
    }
    seen_mcp_servers_ = true;
    top.next = Slot{Slot::Is::McpServers};
  }
  return true;
}

// A member we do not know is ignored.
bool Decoder::server_key(Open& top, const std::string& k) {
  top.next = Slot{};
  for (std::size_t i = 0; i < std::size(kMembers); ++i) {
    if (k != kMembers[i].name) continue;
    const unsigned bit = 1U << i;
    if (kMembers[i].takes != Takes::Anything) {
      if ((seen_members_ & bit) != 0) return refuse("duplicate field `" + k + "`");
      seen_members_ |= bit;
    }
    top.next = Slot{Slot::Is::Member, &kMembers[i]};
    return true;
  }
  return true;
}

// The transport written as {"stdio":null}: one key naming the variant.
bool Decoder::transport_key(Open& top, const std::string& k) {
  if (top.count++ > 0) return refuse(std::string(kSingleKey));
  const auto kind = transport_named(k);
  if (!kind) return refuse(unknown_variant(k));
  members_.transport = *kind;
  top.next = Slot{Slot::Is::TransportUnit};
  return true;
}

bool Decoder::start(Container kind) {
  if (!enter()) return false;
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  const Slot slot = take_slot();
  if (slot.is == Slot::Is::Ignored || slot.takes(Takes::Anything)) {
    if (slot.takes(Takes::Anything))
      note_version(kind == Container::Map ? "map" : "sequence", false);
    skip_depth_ = 1;
    return true;
  }
  const auto scope = scope_for(slot, kind);
  if (!scope) return mismatch(slot, kind == Container::Map ? "map" : "sequence", *consumed_);
  if (slot.is == Slot::Is::Server) begin_server();
  if (slot.is == Slot::Is::McpServers) in_mcp_servers_ = true;
  if (scope == Scope::StringMap) target_map_ = &(members_.*slot.member->map);
  if (scope == Scope::StringList) target_list_ = &(members_.*slot.member->list).emplace();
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
    case Scope::ServerArray:
      if (top.scope == Scope::ServerArray && top.count == 0) {
        return refuse("invalid length 0, expected struct ServerSpec with " +
                      std::to_string(kArrayFormLength) + " elements");
      }
      return finish_server();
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
  auto server = settle_entry(std::move(members_));
  if (!server) return refuse("missing field `transport`");
  auto& servers = in_mcp_servers_ ? mcp_servers_ : file_.servers;
  servers.insert_or_assign(std::move(server_name_), std::move(*server));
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
