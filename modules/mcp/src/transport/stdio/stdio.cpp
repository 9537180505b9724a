#include "transport/stdio/stdio.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

#include "base/words.h"
#include "json/text.h"
#include "os/error_text.h"
#include "os/pipe.h"
#include "os/process.h"
#include "protocol/jsonrpc.h"
#include "transport/stdio/channel.h"
#include "transport/stdio/line_reader.h"
#include "transport/stdio/stdio_reader.h"

namespace vorel {
namespace {

using std::chrono::nanoseconds;

// "16 MiB", "64 KiB" or "100 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Decodes a line the reader queued; the line's memory is released as soon as
// it is decoded, before the message is looked at.
std::optional<DecodedLine> decode_taken(std::string line) { return decode_line(line); }

class StdioRpc final : public Rpc {
 public:
  StdioRpc(Receiver<ReaderItem> receiver, std::string label, ChildProcess child,
           UniqueFd stdin_write, const StdioLimits& limits)
      : receiver_(std::move(receiver)),
        label_(std::move(label)),
        limits_(limits),
        stdin_(std::move(stdin_write)),
        child_(std::move(child)) {}

  // The end of its input first: a server that exits on it gets to finish its
  // work and write out what it still holds (its last log lines). Then, after
  // at most kStdioExitGrace, its whole process group is killed and the child
  // reaped. The receiver goes last (members are destroyed in reverse order),
  // so the reader thread keeps draining the server's output meanwhile; what
  // is still queued is dropped.
  ~StdioRpc() override {
    stdin_.reset();
    child_.stop(kStdioExitGrace);
  }

  StdioRpc(const StdioRpc&) = delete;
  StdioRpc& operator=(const StdioRpc&) = delete;

  Result<Json> request(const std::string& method, Json params,
                       const RequestOptions& options) override;
  Result<void> notify(const std::string& method, Json params, Deadline deadline,
                      const Protocol& protocol) override;
  // Over stdio a request given up is cancelled in either revision.
  void end(const SessionEnd& end) noexcept override {
    if (end.given_up) send_cancel(*end.given_up);
  }

 private:
  void send_cancel(std::int64_t id) noexcept;
  // What one message means for the request waiting on `id`.
  enum class Step { Answer, Continue };

  // `waiting_since`: when the wait this write belongs to began (the start of
  // the request it serves), so that a Timeout reports the whole wait.
  [[nodiscard]] Result<void> write_frame(const Json& message, Deadline deadline,
                                         Clock::time_point waiting_since);
  // `reply`: whether a request of the server gets our reply.
  [[nodiscard]] Result<Step> classify(const Json& message, std::int64_t id, bool reply,
                                      Deadline deadline, Clock::time_point waiting_since);
  [[nodiscard]] McpError reader_error(const ReaderFault& fault) const;
  [[nodiscard]] std::optional<ReaderFault> unread_overflow() const;
  // A Timeout for a wait that began at `since` and ran until `deadline`,
  // whatever arrived in between.
  [[nodiscard]] McpError timeout(Clock::time_point since, Deadline deadline) const {
    return TimeoutError{server(), std::max(nanoseconds::zero(), deadline - since)};
  }
  [[nodiscard]] std::string server() const { return "stdio server `" + label_ + "`"; }

  Receiver<ReaderItem> receiver_;
  std::string label_;
  StdioLimits limits_;
  UniqueFd stdin_;  // non-blocking; written only by the caller's thread
  ChildProcess child_;
  bool torn_ = false;  // a write ran out of time: a frame may be cut short
};

Result<void> StdioRpc::write_frame(const Json& message, Deadline deadline,
                                   Clock::time_point waiting_since) {
  auto text = message_text(message);
  if (!text) return fail(text.error());
  text->push_back('\n');
  auto written = write_all_until(stdin_, *text, deadline);
  if (written) return {};
  // Our reader thread may have given up on the server's output first (the
  // reason waits behind the queue): that is what went wrong, and the server
  // may have stopped reading, or died, because its output went unread.
  if (auto last = receiver_.peek_last()) {
    if (const auto* fault = std::get_if<ReaderFault>(&*last)) return fail(reader_error(*fault));
  }
  if (std::holds_alternative<WriteTimedOut>(written.error())) {
    torn_ = true;
    return fail(timeout(waiting_since, deadline));
  }
  const int error = std::get<WriteFailed>(written.error()).error;
  return fail(
      TransportError{server() + " is not reading (write failed: " + os_error_text(error) + ")"});
}

Result<StdioRpc::Step> StdioRpc::classify(const Json& message, std::int64_t id, bool reply,
                                          Deadline deadline, Clock::time_point waiting_since) {
  const MessageStep step = step_for(message, id, reply);
  if (step.kind == MessageStep::Kind::TakeAnswer) return Step::Answer;
  if (step.kind == MessageStep::Kind::SendReply) {
    if (auto written = write_frame(step.reply, deadline, waiting_since); !written)
      return fail(written.error());
  }
  return Step::Continue;
}

// The reader thread's stop for too much unread output, which waits behind
// the whole queue it could not add to.
std::optional<ReaderFault> StdioRpc::unread_overflow() const {
  auto last = receiver_.peek_last();
  if (!last) return std::nullopt;
  const auto* fault = std::get_if<ReaderFault>(&*last);
  if (fault == nullptr || fault->why != ReaderStop::TooMuchUnread) return std::nullopt;
  return *fault;
}

McpError StdioRpc::reader_error(const ReaderFault& fault) const {
  switch (fault.why) {
    case ReaderStop::ReadFailed:
      return ProtocolError{std::string(kUnreadableOutput) + os_error_text(fault.error)};
    case ReaderStop::MessageTooLarge:
      return TransportError{server() + " sent a message larger than " +
                            size_text(limits_.message_bytes) + " (the limit for one message)"};
    case ReaderStop::TooMuchUnread:
      return TransportError{server() + " sent more than " + size_text(limits_.unread_bytes) +
                            " of messages that were not read yet (the limit for unread messages)"};
    case ReaderStop::OutOfMemory:
      break;
  }
  return TransportError{"out of memory while reading the output of " + server()};
}

// Parameter headers and the protocol version have no place over stdio: they
// are not sent.
Result<Json> StdioRpc::request(const std::string& method, Json params,
                               const RequestOptions& options) {
  const Deadline deadline = options.deadline;
  const std::int64_t id = options.id;
  const Clock::time_point started = Clock::now();
  if (auto written = write_frame(request_msg(id, method, params), deadline, started); !written) {
    return fail(written.error());
  }
  // The wait for the answer is counted from here, across everything the
  // server sends meanwhile.
  const Clock::time_point sent = Clock::now();
  for (;;) {
    if (Clock::now() >= deadline) return fail(timeout(sent, deadline));
    // A server that filled the unread limit fails the request now, not after
    // everything queued before the limit (up to 32 MiB) has been decoded.
    if (auto overflow = unread_overflow()) return fail(reader_error(*overflow));
    auto received = receiver_.receive_until(deadline);
    if (std::holds_alternative<ChannelTimedOut>(received)) return fail(timeout(sent, deadline));
    if (std::holds_alternative<ChannelDisconnected>(received)) {
      return fail(TransportError{server() + " closed the connection"});
    }
    ReaderItem& item = std::get<ReaderItem>(received);
    if (const auto* fault = std::get_if<ReaderFault>(&item)) return fail(reader_error(*fault));
    std::optional<DecodedLine> frame = decode_taken(std::move(std::get<std::string>(item)));
    if (!frame) continue;  // a blank line
    if (!*frame) return fail(ProtocolError{std::move(frame->error())});
    auto step = classify(**frame, id, !options.protocol.stateless, deadline, sent);
    if (!step) return fail(step.error());
    if (*step == Step::Answer) return unwrap_response(std::move(**frame), id);
  }
}

Result<void> StdioRpc::notify(const std::string& method, Json params, Deadline deadline,
                              const Protocol& /*protocol*/) {
  return write_frame(notification_msg(method, params), notify_deadline(deadline), Clock::now());
}

// Tells the server about the request we gave up on, just before its input
// ends (it is stopped right after either way). One write that does not wait,
// and only when no frame was cut short: a server that cannot take the line
// at once is not held up for it, and costs us nothing.
void StdioRpc::send_cancel(std::int64_t id) noexcept {
  if (torn_) return;
  try {
    auto text = write_json(cancelled_msg(id, kCancelReason));
    if (!text) return;
    text->push_back('\n');
    (void)write_all_until(stdin_, *text, Clock::now());
  } catch (const std::bad_alloc&) {
    // Out of memory at the very end: the server is stopped without it.
  }
}

}  // namespace

Result<RpcPtr> connect_stdio(const std::vector<std::string>& command,
                             const std::map<std::string, std::string>& env,
                             const StdioLimits& limits, const std::optional<std::string>& cwd,
                             const std::optional<std::string>& shown_command) {
  ignore_sigpipe_once();
  std::string label = shown_command ? *shown_command : join_words(command);
  auto spawned = spawn_piped(command, env, cwd);
  if (!spawned) return fail(SpawnError{label, os_error_text(spawned.error())});

  auto receiver = start_reader(std::move(spawned->stdout_read), limits);
  if (!receiver) {
    // Out of threads: the child is stopped as `spawned` goes.
    return fail(
        TransportError{"could not start the reader thread: " + os_error_text(receiver.error())});
  }
  return std::make_unique<StdioRpc>(std::move(*receiver), std::move(label),
                                    std::move(spawned->process), std::move(spawned->stdin_write),
                                    limits);
}

}  // namespace vorel
