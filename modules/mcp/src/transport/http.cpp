#include "transport/http.h"

namespace vorel {
namespace {

class HttpRpc final : public Rpc {
 public:
  HttpRpc(std::string endpoint, HeaderList headers)
      : endpoint_(std::move(endpoint)), headers_(std::move(headers)) {}

  Result<Json> request(const std::string&, Json, Deadline) override {
    return fail(TransportError{"HTTP transport is not available yet"});
  }
  Result<void> notify(const std::string&, Json) override {
    return fail(TransportError{"HTTP transport is not available yet"});
  }

 private:
  std::string endpoint_;
  HeaderList headers_;
};

}  // namespace

RpcPtr make_http_rpc(std::string endpoint, HeaderList headers) {
  return std::make_unique<HttpRpc>(std::move(endpoint), std::move(headers));
}

}  // namespace vorel
