// Channel: an unbounded first-in first-out queue from one sending thread to
// one receiving thread.
//
// make_channel() yields the two sides; each is a move-only owner of its half
// of a shared state (mutex, condition variable, deque). Sending never blocks.
// The receiver waits with a deadline on the steady clock and learns of
// disconnection once the sender is released and every queued item is taken.
// Once the receiver is released, send() reports it so the sender can stop;
// items still queued then are dropped. Each side is used by one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace vorel {

namespace channel_detail {

template <class T>
struct State {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<T> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace channel_detail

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

  // Queues `item`. False when the receiver has been released (the item is
  // dropped then).
  [[nodiscard]] bool send(T item) {
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return true;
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
  // ChannelDisconnected when the sender is gone and the queue is empty.
  [[nodiscard]] Received receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mu);
    const bool woke = state_->ready.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || !state_->sender_alive; });
    if (!woke) return ChannelTimedOut{};
    if (state_->queue.empty()) return ChannelDisconnected{};
    T item = std::move(state_->queue.front());
    state_->queue.pop_front();
    return Received(std::in_place_index<0>, std::move(item));
  }

 private:
  void release() noexcept {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vorel
