#include "transport/stdio.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "json/text.h"
#include "protocol/jsonrpc.h"
#include "transport/channel.h"
#include "transport/fd.h"
#include "transport/line_reader.h"
#include "transport/process.h"

namespace vorel {
namespace {

using std::chrono::nanoseconds;

// The reader thread. It owns everything it touches (the line reader with its
// descriptor and buffer, and the sender), which is why it can be detached
// and left blocked in read() when a grandchild keeps the pipe open. It stops
// at the end of the stream or when the transport has released the receiver.
void pump_lines(LineReader reader, Sender<DecodedLine> sender) {
  for (;;) {
    auto line = reader.next_line();
    if (!line) {
      // A pipe read fails only on a broken descriptor, which does not heal:
      // report it once and stop, rather than spin on the same error.
      (void)sender.send(DecodedLine(std::unexpect, "read error: " + os_error_text(line.error())));
      return;
    }
    if (!*line) return;  // end of stream
    std::optional<DecodedLine> frame = decode_line(**line);
    if (frame && !sender.send(std::move(*frame))) return;
  }
}

class StdioRpc final : public Rpc {
 public:
  StdioRpc(Receiver<DecodedLine> receiver, std::string label, ChildProcess child,
           UniqueFd stdin_write)
      : receiver_(std::move(receiver)),
        label_(std::move(label)),
        stdin_(std::move(stdin_write)),
        child_(std::move(child)) {}

  // The child is killed and reaped before its stdin closes, so it never sees
  // the end of its input; the receiver goes last (members are destroyed in
  // reverse order), dropping whatever is still queued.
  ~StdioRpc() override {
    child_.kill_and_reap();
    stdin_.reset();
  }

  StdioRpc(const StdioRpc&) = delete;
  StdioRpc& operator=(const StdioRpc&) = delete;

  Result<Json> request(const std::string& method, Json params, Deadline deadline) override;
  Result<void> notify(const std::string& method, Json params) override;

 private:
  // What one channel item means for the request waiting on `id`.
  enum class Step { Answer, Continue };

  // `waiting_since`: when the wait this write belongs to began (the start of
  // the request it serves), so that a Timeout reports the whole wait.
  [[nodiscard]] Result<void> write_frame(const Json& message, Deadline deadline,
                                         Clock::time_point waiting_since);
  [[nodiscard]] Result<Step> classify(const Json& message, std::int64_t id, Deadline deadline,
                                      Clock::time_point waiting_since);
  // A Timeout for a wait that began at `since` and ran until `deadline`,
  // whatever arrived in between.
  [[nodiscard]] McpError timeout(Clock::time_point since, Deadline deadline) const {
    return TimeoutError{"stdio server `" + label_ + "`",
                        std::max(nanoseconds::zero(), deadline - since)};
  }

  Receiver<DecodedLine> receiver_;
  std::string label_;
  UniqueFd stdin_;  // non-blocking; written only by the caller's thread
  ChildProcess child_;
  std::int64_t next_id_ = 0;
};

Result<void> StdioRpc::write_frame(const Json& message, Deadline deadline,
                                   Clock::time_point waiting_since) {
  auto text = write_json(message);
  if (!text) return fail(ProtocolError{"could not serialize frame: " + text.error()});
  text->push_back('\n');
  auto written = write_all_until(stdin_, *text, deadline);
  if (written) return {};
  if (std::holds_alternative<WriteTimedOut>(written.error())) {
    return fail(timeout(waiting_since, deadline));
  }
  const int error = std::get<WriteFailed>(written.error()).error;
  return fail(TransportError{"stdio server `" + label_ +
                             "` is not reading (write failed: " + os_error_text(error) + ")"});
}

Result<StdioRpc::Step> StdioRpc::classify(const Json& message, std::int64_t id, Deadline deadline,
                                          Clock::time_point waiting_since) {
  const Json* method = find_member(message, "method");
  const Json* message_id = find_member(message, "id");
  if (method == nullptr) {
    if (message_id != nullptr && id_matches(*message_id, id)) return Step::Answer;
    return Step::Continue;  // a stale or foreign response
  }
  if (message_id == nullptr) return Step::Continue;  // a notification from the server
  // A request from the server, even if its id happens to equal ours.
  const bool is_ping = method->is_string() && method->get_ref<const std::string&>() == "ping";
  const Json reply = is_ping ? ping_reply(*message_id) : method_not_found_reply(*message_id);
  if (auto written = write_frame(reply, deadline, waiting_since); !written) {
    return fail(written.error());
  }
  return Step::Continue;
}

Result<Json> StdioRpc::request(const std::string& method, Json params, Deadline deadline) {
  const std::int64_t id = ++next_id_;
  const Clock::time_point started = Clock::now();
  if (auto written = write_frame(request_msg(id, method, params), deadline, started); !written) {
    return fail(written.error());
  }
  // The wait for the answer is counted from here, across everything the
  // server sends meanwhile.
  const Clock::time_point sent = Clock::now();
  for (;;) {
    if (Clock::now() >= deadline) return fail(timeout(sent, deadline));
    auto received = receiver_.receive_until(deadline);
    if (std::holds_alternative<ChannelTimedOut>(received)) return fail(timeout(sent, deadline));
    if (std::holds_alternative<ChannelDisconnected>(received)) {
      return fail(TransportError{"stdio server `" + label_ + "` closed the connection"});
    }
    DecodedLine& frame = std::get<DecodedLine>(received);
    if (!frame) return fail(ProtocolError{std::move(frame.error())});
    auto step = classify(*frame, id, deadline, sent);
    if (!step) return fail(step.error());
    if (*step == Step::Answer) return unwrap_response(std::move(*frame), id);
  }
}

Result<void> StdioRpc::notify(const std::string& method, Json params) {
  const Clock::time_point now = Clock::now();
  return write_frame(notification_msg(method, params), now + kNotifyTimeLimit, now);
}

}  // namespace

Result<RpcPtr> connect_stdio(const std::vector<std::string>& command,
                             const std::map<std::string, std::string>& env) {
  ignore_sigpipe_once();
  std::string label = join_words(command);
  auto spawned = spawn_piped(command, env);
  if (!spawned) return fail(SpawnError{label, os_error_text(spawned.error())});

  auto [sender, receiver] = make_channel<DecodedLine>();
  try {
    std::thread(pump_lines, LineReader(std::move(spawned->stdout_read)), std::move(sender))
        .detach();
  } catch (const std::system_error& e) {
    // Out of threads: the child is killed and reaped as `spawned` goes.
    return fail(
        TransportError{"could not start the reader thread: " + os_error_text(e.code().value())});
  }
  return std::make_unique<StdioRpc>(std::move(receiver), std::move(label),
                                    std::move(spawned->process), std::move(spawned->stdin_write));
}

}  // namespace vorel
