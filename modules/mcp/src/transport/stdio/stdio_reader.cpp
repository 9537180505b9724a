#include "transport/stdio/stdio_reader.h"

#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "transport/stdio/line_reader.h"

namespace vorel {
namespace {

// Reads and queues lines until the end of the stream or the receiver's
// release (nullopt), or until something stops it early.
std::optional<ReaderFault> pump(LineReader& reader, Sender<ReaderItem>& sender) {
  for (;;) {
    auto line = reader.next_line();
    if (!line) {
      // A pipe read fails only on a broken descriptor, which does not heal:
      // report it once and stop, rather than spin on the same error.
      if (const auto* failed = std::get_if<ReadFailed>(&line.error())) {
        return ReaderFault{ReaderStop::ReadFailed, failed->error};
      }
      return ReaderFault{ReaderStop::MessageTooLarge};
    }
    if (!*line) return std::nullopt;  // end of stream
    // What the line holds in memory, not just its length.
    const std::size_t bytes = (*line)->capacity();
    switch (sender.send(ReaderItem(std::move(**line)), bytes)) {
      case SendOutcome::Queued:
        break;
      case SendOutcome::Full:
        return ReaderFault{ReaderStop::TooMuchUnread};
      case SendOutcome::ReceiverGone:
        return std::nullopt;
    }
  }
}

// The thread's body. An allocation that fails here must not end the process
// (an exception leaving a thread calls std::terminate): it is reported like
// any other reason to stop; close_with allocates nothing.
void run_reader(LineReader reader, Sender<ReaderItem> sender) {
  std::optional<ReaderFault> fault;
  try {
    fault = pump(reader, sender);
  } catch (const std::bad_alloc&) {
    fault = ReaderFault{ReaderStop::OutOfMemory};
  }
  if (fault) sender.close_with(*fault);
}

}  // namespace

std::expected<Receiver<ReaderItem>, int> start_reader(UniqueFd stdout_read,
                                                      const StdioLimits& limits) {
  auto [sender, receiver] = make_channel<ReaderItem>(limits.unread_bytes);
  try {
    std::thread(run_reader, LineReader(std::move(stdout_read), limits.message_bytes),
                std::move(sender))
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().value());
  }
  return std::move(receiver);
}

}  // namespace vorel
