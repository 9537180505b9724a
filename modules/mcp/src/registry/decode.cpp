// The registry decoder: turns the text of a registry file into a RegistryFile.
//
// A parsed Json value has already merged duplicate members and forgotten where
// each value stood, so the decoder listens to the parser's event stream
// instead and knows the schema as it goes. The reader pipeline counts the
// bytes the parser takes, which gives every refusal its line and column. Faults of the JSON text
// itself (syntax, nesting depth) are described by the program's one reader, parse_json, so they
// read the same everywhere.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/reader.h"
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
  Server,
  TransportUnit,
  CommandItem,
  MapValue,
  Ignored,
  Extra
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

// The containers the decoder can be inside of.
enum class Scope {
  DocObject,
  DocArray,
  ServersMap,
  ServerObject,
  ServerArray,
  TransportMap,
  CommandArray,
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
  if (slot == Slot::Command) return "a sequence";
  if (slot == Slot::Servers || slot == Slot::Headers || slot == Slot::Env) return "a map";
  return "a string";
}

// A string as quoted in messages: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (byte < 0x20) {
      char hex[4];
      const auto r = std::to_chars(hex, hex + sizeof hex, byte, 16);
      out += "\\u{" + std::string(hex, r.ptr) + "}";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A floating-point number as the JSON writer shows it: "1.5", "100.0".
// (Not std::to_chars: with a static libstdc++ its double overload brings in
// libm for two rounding-mode calls, and loading libm costs every start of
// the program a tenth of a millisecond.)
std::string float_text(double v) { return to_text(Json(v)); }

std::optional<TransportKind> transport_named(std::string_view name) {
  if (name == "stdio") return TransportKind::Stdio;
  if (name == "http") return TransportKind::Http;
  return std::nullopt;
}

std::string unknown_variant(std::string_view found) {
  return "unknown variant `" + std::string(found) + "`, expected `stdio` or `http`";
}

// The event consumer handed to Json::sax_parse. Every handler returns false
// to stop the parser at the first refusal.
class Decoder {
 public:
  Decoder(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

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
  bool boolean(bool v) {
    return other_scalar(v ? "boolean `true`" : "boolean `false`", *consumed_);
  }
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
  [[nodiscard]] RegistryFile take() { return std::move(file_); }

 private:
  Slot take_slot();
  bool start(Container kind);
  bool end();
  bool server_key(Open& top, std::string& k);
  bool transport_key(Open& top, const std::string& k);
  bool finish_server();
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
    if (slot == Slot::Extra) return refuse("trailing characters", at);
    return refuse("invalid type: " + std::string(unexpected) + ", expected " +
                      std::string(expected_text(slot)),
                  at);
  }
  bool refuse(std::string description, std::size_t at) {
    fault_ = fault_at(std::move(description), text_, at);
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
    has_transport_ = false;
    seen_fields_ = 0;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  RegistryFile file_;
  std::vector<Open> stack_;
  std::size_t depth_ = 0;       // open containers, ignored ones included
  std::size_t skip_depth_ = 0;  // open containers inside an ignored value
  bool seen_servers_ = false;
  // The server being decoded; servers never nest, so one at a time.
  std::string server_name_;
  ServerSpec server_;
  bool has_transport_ = false;
  unsigned seen_fields_ = 0;  // bit i: kFieldNames[i] was given
  std::map<std::string, std::string>* target_map_ = nullptr;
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
    case Scope::CommandArray:
      return Slot::CommandItem;
    default:
      return top.next;
  }
}

bool Decoder::string(std::string& v) {
  const Slot slot = take_slot();
  switch (slot) {
    case Slot::Ignored:
      return true;
    case Slot::Transport:
      if (const auto kind = transport_named(v)) {
        server_.transport = *kind;
        has_transport_ = true;
        return true;
      }
      return refuse(unknown_variant(v));
    case Slot::CommandItem:
      server_.command.push_back(std::move(v));
      return true;
    case Slot::Endpoint:
      server_.endpoint = std::move(v);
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
      if (k != "servers") {
        top.next = Slot::Ignored;
        return true;
      }
      if (seen_servers_) return refuse("duplicate field `servers`");
      seen_servers_ = true;
      top.next = Slot::Servers;
      return true;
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

bool Decoder::server_key(Open& top, std::string& k) {
  // Outside the array form's fields: checked when the server is used, so a
  // later one simply replaces an earlier one.
  if (k == kProtocolVersionField) {
    top.next = Slot::ProtocolVersion;
    return true;
  }
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (k != kFieldNames[i]) continue;
    const unsigned bit = 1U << i;
    if ((seen_fields_ & bit) != 0) return refuse("duplicate field `" + k + "`");
    seen_fields_ |= bit;
    top.next = static_cast<Slot>(i);
    return true;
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
  has_transport_ = true;
  top.next = Slot::TransportUnit;
  return true;
}

// The container a value of `kind` opens in `slot`, if the slot takes one.
std::optional<Scope> scope_for(Slot slot, Container kind) {
  const bool map = kind == Container::Map;
  if (slot == Slot::Document) return map ? Scope::DocObject : Scope::DocArray;
  if (slot == Slot::Server) return map ? Scope::ServerObject : Scope::ServerArray;
  if (map && slot == Slot::Servers) return Scope::ServersMap;
  if (map && slot == Slot::Transport) return Scope::TransportMap;
  if (map && (slot == Slot::Headers || slot == Slot::Env)) return Scope::StringMap;
  if (!map && slot == Slot::Command) return Scope::CommandArray;
  return std::nullopt;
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
  if (slot == Slot::Headers) target_map_ = &server_.headers;
  if (slot == Slot::Env) target_map_ = &server_.env;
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
      return has_transport_ ? finish_server() : refuse("missing field `transport`");
    case Scope::ServerArray:
      return top.count > 0 ? finish_server()
                           : refuse("invalid length 0, expected struct ServerSpec with " +
                                    std::to_string(kFieldCount) + " elements");
    case Scope::TransportMap:
      return top.count > 0 || refuse(std::string(kSingleKey));
    default:
      return true;
  }
}

// A later server of the same name replaces the earlier one.
bool Decoder::finish_server() {
  file_.servers.insert_or_assign(std::move(server_name_), std::move(server_));
  return true;
}

}  // namespace

namespace {

std::expected<RegistryFile, std::string> decode(std::string_view text, JsonPasses passes) {
  using Decoded = std::expected<RegistryFile, std::string>;
  return read_json_events(
      text, passes, [text](const std::size_t* consumed) { return Decoder(text, consumed); },
      [](Decoder& decoder) -> Decoded { return decoder.take(); },
      [text](Decoder& decoder, const JsonRefusal& refusal) -> Decoded {
        switch (refusal.why) {
          case JsonRefusal::Why::Threw:
            return std::unexpected(refusal.thrown + std::string(kFormatHint));
          case JsonRefusal::Why::TrailingNul:
            return std::unexpected(
                fault_at("trailing characters", text, refusal.consumed).to_string() +
                std::string(kFormatHint));
          case JsonRefusal::Why::Stopped:
            break;
        }
        if (!decoder.reader_fault())
          return std::unexpected(decoder.fault().to_string() + std::string(kFormatHint));
        // The reader stops at the same byte for the same reason; let it word it.
        auto parsed = parse_json(text);
        const JsonFault fault =
            parsed ? fault_at("invalid JSON", text, refusal.consumed) : parsed.error();
        return std::unexpected(fault.to_string() + std::string(kFormatHint));
      });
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
