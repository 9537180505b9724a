// Channel: a first-in first-out queue from one sending thread to one
// receiving thread, bounded by the bytes its items hold.
//
// make_channel(limit) yields the two sides; each is a move-only owner of its
// half of a shared state (mutex, condition variable, deque). Sending never
// blocks: an item that would take the queued bytes past the limit is refused
// (SendOutcome::Full) and the sender decides what to do. The sender may end
// with one last item (close_with), which is queued without allocating and
// without counting against the limit, so it can report even a failure to
// allocate. The receiver waits with a deadline on the steady clock and learns
// of disconnection once the sender is released and every queued item, the
// last one included, is taken; it may also look at the last item early. Once the receiver is
// released, send() reports it so the sender can stop; items still queued then are dropped. Each
// side is used by one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace vorel {

namespace channel_detail {

template <class T>
struct Entry {
  T item;
  std::size_t cost;  // the bytes the item holds, plus this entry itself
};

template <class T>
struct State {
  explicit State(std::size_t limit) : byte_limit(limit) {}
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Entry<T>> queue;
  std::size_t queued_bytes = 0;
  const std::size_t byte_limit;
  std::optional<T> last;  // from close_with, taken after the queue
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace channel_detail

enum class SendOutcome { Queued, Full, ReceiverGone };

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  ~Sender() { release(); }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Queues `item`, which holds `bytes` of memory besides its own size. Full
  // when the queue would then hold more than the limit, ReceiverGone when the
  // receiver has been released; in both cases the item is dropped.
  [[nodiscard]] SendOutcome send(T item, std::size_t bytes) {
    const std::size_t cost = bytes + sizeof(channel_detail::Entry<T>);
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_alive) return SendOutcome::ReceiverGone;
      if (cost > state_->byte_limit - state_->queued_bytes) return SendOutcome::Full;
      state_->queue.push_back({std::move(item), cost});
      state_->queued_bytes += cost;
    }
    state_->ready.notify_one();
    return SendOutcome::Queued;
  }

  // Releases the sender, leaving `last` to be received after everything
  // queued. Allocates nothing as long as moving a T allocates nothing.
  void close_with(T last) noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->last.emplace(std::move(last));
    }
    release();
  }

 private:
  void release() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_alive = false;
    }
    state_->ready.notify_one();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// What Receiver::receive_until yields besides an item.
struct ChannelTimedOut {};
struct ChannelDisconnected {};

template <class T>
class Receiver {
 public:
  using Received = std::variant<T, ChannelTimedOut, ChannelDisconnected>;

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  ~Receiver() { release(); }
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The next item, or ChannelTimedOut when none came before `deadline`, or
  // ChannelDisconnected when the sender is gone and nothing is left to take.
  [[nodiscard]] Received receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mu);
    const bool woke = state_->ready.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || !state_->sender_alive; });
    if (!woke) return ChannelTimedOut{};
    if (!state_->queue.empty()) {
      channel_detail::Entry<T> entry = std::move(state_->queue.front());
      state_->queue.pop_front();
      state_->queued_bytes -= entry.cost;
      return Received(std::in_place_index<0>, std::move(entry.item));
    }
    if (state_->last) {
      Received last(std::in_place_index<0>, std::move(*state_->last));
      state_->last.reset();
      return last;
    }
    return ChannelDisconnected{};
  }

  // A copy of the sender's last item while it waits behind the queue (see
  // Sender::close_with), so that the receiver can learn why the sender
  // stopped without taking everything queued before it.
  [[nodiscard]] std::optional<T> peek_last() const {
    std::lock_guard lock(state_->mu);
    return state_->last;
  }

 private:
  // Drops what is queued under the lock: clear() allocates nothing, where
  // moving the items out into a deque of our own would.
  void release() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      state_->queue.clear();
      state_->queued_bytes = 0;
      state_->last.reset();
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A channel whose queue holds at most `byte_limit` bytes (see Sender::send).
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel(
    std::size_t byte_limit = std::numeric_limits<std::size_t>::max()) {
  auto state = std::make_shared<channel_detail::State<T>>(byte_limit);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vorel
