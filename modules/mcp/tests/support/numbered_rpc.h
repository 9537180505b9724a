// A transport driven as a session drives it, for the tests of one transport:
// each request gets the next id (from 1), and `end` is called only when a
// test calls it, as the session would at its end. Reads like the RpcPtr it
// holds (`rpc->request(...)`).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "protocol/rpc.h"

namespace vorel::test {

class NumberedRpc {
 public:
  explicit NumberedRpc(RpcPtr rpc) : rpc_(std::move(rpc)) {}

  NumberedRpc* operator->() { return this; }
  explicit operator bool() const { return rpc_ != nullptr; }
  friend bool operator==(const NumberedRpc& r, std::nullptr_t) { return r.rpc_ == nullptr; }

  Result<Json> request(const std::string& method, Json params, RequestOptions options) {
    options.id = ++last_id_;
    return rpc_->request(method, std::move(params), options);
  }
  Result<void> notify(const std::string& method, Json params, Deadline deadline,
                      const Protocol& protocol) {
    return rpc_->notify(method, std::move(params), deadline, protocol);
  }
  void forget_session() { rpc_->forget_session(); }
  [[nodiscard]] bool sends_headers() const { return rpc_->sends_headers(); }
  // Ends the session as a session would, naming the request given up.
  void end(const SessionEnd& end) { rpc_->end(end); }
  // The id of the latest request.
  [[nodiscard]] std::int64_t last_id() const { return last_id_; }
  void reset() { rpc_.reset(); }

 private:
  RpcPtr rpc_;
  std::int64_t last_id_ = 0;
};

}  // namespace vorel::test
