// SelfSignedTlsServer: an HTTPS server on 127.0.0.1 whose certificate no
// authority signed, for checking that the HTTP transport refuses it.
//
// The key and certificate are made at construction with the openssl command
// in a fresh temporary directory, which the destructor removes; no key is ever
// kept in the source tree. The server runs on its own thread until the
// destructor stops it. When the openssl command or the server is not usable,
// ready() is false and the test should be skipped.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace vorel::test {

class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer();
  ~SelfSignedTlsServer();
  SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
  SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

  [[nodiscard]] bool ready() const { return server_ != nullptr; }
  [[nodiscard]] std::string url() const;
  // How many requests reached the handler (so passed the TLS handshake).
  [[nodiscard]] int handled() const { return handled_; }

 private:
  std::string dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> handled_{0};
};

}  // namespace vorel::test
