// The reader thread of the stdio transport: it turns the server's standard
// output into lines and queues them for the transport.
//
// The thread is detached and owns everything it touches: the read end of the
// pipe, its line buffer and the sending side of the channel. That is why the
// process may exit while it is still blocked in read() (a process the server
// started may hold the pipe open). Lines are queued as read; the transport
// decodes them, one at a time, as it takes them. What the thread holds is
// bounded: one line of at most `message_bytes`, and at most `unread_bytes`
// queued. Past either limit, after a failed read, or when memory runs out,
// it stops reading and closes the pipe, leaving a ReaderFault as the last
// item; at the end of the stream it stops without one.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "os/fd.h"
#include "transport/stdio/channel.h"
#include "transport/stdio/limits.h"

namespace vorel {

// Why the reader thread stopped before the end of the stream.
enum class ReaderStop { ReadFailed, MessageTooLarge, TooMuchUnread, OutOfMemory };

struct ReaderFault {
  ReaderStop why = ReaderStop::ReadFailed;
  int error = 0;  // errno, for ReadFailed
};

// One item from the reader thread: a line as read (without its line end), or
// why it stopped.
using ReaderItem = std::variant<std::string, ReaderFault>;

// Starts the reader thread over `stdout_read` and yields the receiving side of
// its channel. Error: the errno of a failure to start the thread.
[[nodiscard]] std::expected<Receiver<ReaderItem>, int> start_reader(UniqueFd stdout_read,
                                                                    const StdioLimits& limits);

}  // namespace vorel
