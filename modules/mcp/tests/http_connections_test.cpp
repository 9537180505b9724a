// The HTTP transport's connections: endpoints, redirects and certificates it
// refuses, one kept-alive connection per run, and redirects within the
// origin only.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/http_script_server.h"
#include "support/http_tls_server.h"
#include "support/http_transport.h"
#include "support/numbered_rpc.h"
#include "support/placeholders.h"
#include "transport/http/curl_api.h"
#include "transport/http/curl_client.h"
#include "transport/http/curl_redirect.h"
#include "transport/http/http.h"
#include "transport/http/http_body.h"

namespace vorel {
namespace {

using namespace http_test;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;

// ---- Endpoints, redirects and TLS that are refused -------------------------------

TEST(HttpConnectionsDeclined, UnusableEndpointsFailWithTheClientsDescription) {
  ScriptServer server({json_reply(kOk)});
  const test::RefusingPort refusing;
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> endpoints = {
      "http://127.0.0.1:" + std::to_string(refusing.port()) + "/mcp",
      "",
      "http://",
      "http://127.0.0.1:99999/mcp",
      "ftp://127.0.0.1:" + port + "/mcp",
      "file:///etc/hostname",
  };
  for (const auto& endpoint : endpoints) {
    SCOPED_TRACE("endpoint '" + endpoint + "'");
    auto result = http_rpc(endpoint, {})->request("m", nullptr, {in_ms(2000)});
    ASSERT_FALSE(result.has_value());
    const auto* transport = result.error().as<TransportError>();
    ASSERT_NE(transport, nullptr) << result.error().display();
    EXPECT_FALSE(transport->message.empty());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpConnectionsDeclined, RedirectsFollowedOnlyToHttpAndAtMostFiveTimes) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> script;
    std::size_t requests;
    bool succeeds;
  };
  const auto redirect = [](std::string location) {
    return reply(307, {{"Location", std::move(location)}}, "");
  };
  // A status beside the redirect ones: its Location is not followed.
  const auto other_3xx = [](int status) {
    return reply(status, {{"Location", "/other"}, {"Content-Type", "application/json"}}, kOk);
  };
  const std::vector<Case> cases = {
      {"to another path", {redirect("/other"), json_reply(kOk)}, 2, true},
      {"to a file URL", {redirect("file:///etc/hostname")}, 1, false},
      {"to itself, forever", {redirect("/mcp")}, 6, false},
      {"five times, then the answer",
       {redirect("/mcp"), redirect("/mcp"), redirect("/mcp"), redirect("/mcp"), redirect("/mcp"),
        json_reply(kOk)},
       6,
       true},
      {"300", {other_3xx(300)}, 1, true},
      {"306", {other_3xx(306)}, 1, true},
      {"309", {other_3xx(309)}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(c.script);
    auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(2000)});
    EXPECT_EQ(result.has_value(), c.succeeds) << shown(result).value_or("");
    EXPECT_EQ(!result && result.error().as<TransportError>() != nullptr, !c.succeeds);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen.back().body, seen.front().body);
  }
}

TEST(HttpConnectionsDeclined, SelfSignedCertificate) {
  test::SelfSignedTlsServer server;
  if (!server.ready()) GTEST_SKIP() << "no openssl command or TLS server";
  // A bound, not a speed: under qemu-user the emulated handshake alone took over 2 s.
  auto result = http_rpc(server.url(), {})->request("m", nullptr, {in_ms(10000)});
  ASSERT_FALSE(result.has_value());
  const auto* transport = result.error().as<TransportError>();
  ASSERT_NE(transport, nullptr) << result.error().display();
  EXPECT_NE(transport->message.find("certificate"), std::string::npos) << transport->message;
  EXPECT_EQ(server.handled(), 0);
}

// ---- Connections ------------------------------------------------------------------

TEST(HttpConnections, OneRunUsesOneConnectionWhereTheServerAllows) {
  struct Case {
    const char* name;
    test::Ending ending;
    int connections;
  };
  const std::vector<Case> cases = {
      {"kept alive", test::Ending::kKeepAlive, 1},
      {"closed silently after every response", test::Ending::kSilentClose, 3},
      {"closed with notice after every response", test::Ending::kAnnouncedClose, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({json_reply(kInit, {}, c.ending), reply(202, {}, "", c.ending),
                         json_reply(R"({"jsonrpc":"2.0","id":2,"result":"R"})", {}, c.ending)});
    auto rpc = http_rpc(server.url(), {});
    ASSERT_TRUE(rpc->request("initialize", nullptr, {in_ms(2000)}).has_value());
    ASSERT_TRUE(rpc->notify("notifications/initialized", nullptr,
                            Clock::now() + std::chrono::seconds(5), Protocol{})
                    .has_value());
    auto result = rpc->request("tools/call", nullptr, {in_ms(2000)});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

// ---- Redirects ------------------------------------------------------------------

TEST(HttpRedirects, FollowedWithinTheOriginAsThePostItWas) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    ScriptServer server({reply(status, {{"Location", "/mcp/"}}, "moved"), json_reply(kOk)});
    auto result =
        http_rpc(server.url(), {{"X-Api-Key", "k1"}})->request("m", nullptr, {in_ms(2000)});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].request_line, "POST /mcp/ HTTP/1.1");
    EXPECT_EQ(seen[1].body, seen[0].body);
    EXPECT_EQ(test::chosen_headers(seen[1]), test::chosen_headers(seen[0]));
  }
}

TEST(HttpRedirects, LeavingTheOriginIsRefusedAndSendsNothingThere) {
  ScriptServer elsewhere({json_reply(kOk)});
  // "{port}" stands for the port of the server that redirects.
  const std::vector<std::tuple<const char*, int, std::string>> cases = {
      {"another port", 307, elsewhere.url()},
      {"another port, 303", 303, elsewhere.url()},
      {"another name for the same address", 308, "http://localhost:{port}/mcp"},
      {"https on the same port", 307, "https://127.0.0.1:{port}/mcp"},
      {"a file", 302, "file:///etc/passwd"},
  };
  for (const auto& [name, status, location] : cases) {
    SCOPED_TRACE(name);
    ScriptServer server({reply(status, {{"Location", location}}, "")});
    const std::string target = test::filled(location, {{"port", std::to_string(server.port())}});
    auto result =
        http_rpc(server.url(), {{"X-Api-Key", "k1"}})->request("m", nullptr, {in_ms(2000)});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "transport failure: redirect to " + target + " refused: it leaves " + server.url() +
                  " (another scheme, host or port); register that endpoint instead if it is "
                  "trusted");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpRedirects, AnotherHostOnTheSamePortGetsNothing) {
  ScriptServer origin({reply(307, {{"Location", "/mcp"}}, "")});
  std::optional<ScriptServer> other;
  try {
    other.emplace(std::vector<ScriptedReply>{json_reply(kOk)}, "127.0.0.2", origin.port());
  } catch (const std::exception& e) {
    GTEST_SKIP() << "127.0.0.2 is not usable here: " << e.what();
  }
  ScriptServer server({reply(307, {{"Location", other->url()}}, "")});
  auto result = http_rpc(server.url(), {{"X-Api-Key", "k1"}})->request("m", nullptr, {in_ms(2000)});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().display().find("redirect to " + other->url() + " refused"),
            std::string::npos)
      << result.error().display();
  EXPECT_TRUE(other->requests().empty());
}

TEST(HttpRedirects, OriginRules) {
  auto api = curl_api();
  ASSERT_TRUE(api.has_value()) << api.error().display();
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"http://h.test/mcp", "http://h.test/other", true},
      {"http://h.test/mcp", "http://h.test:80/mcp/", true},
      {"http://H.Test/mcp", "http://h.test/mcp", true},
      {"https://h.test/mcp", "https://h.test:443/v2", true},
      {"http://h.test/mcp", "https://h.test/mcp", true},
      {"http://h.test:8080/mcp", "https://h.test/mcp", true},
      {"http://h.test:8080/mcp", "https://h.test:8080/mcp", false},
      {"http://h.test/mcp", "https://h.test:8443/mcp", false},
      {"https://h.test/mcp", "http://h.test/mcp", false},
      {"http://h.test/mcp", "http://h.test:81/mcp", false},
      {"http://h.test/mcp", "http://h.test.evil/mcp", false},
      {"http://h.test/mcp", "http://h.test@evil.test/mcp", false},
      {"http://127.0.0.1:9/mcp", "http://localhost:9/mcp", false},
      {"http://127.0.0.1:9/mcp", "http://127.0.0.2:9/mcp", false},
      {"http://h.test/mcp", "file:///etc/passwd", false},
      {"http://h.test/mcp", "ftp://h.test/mcp", false},
      {"http://h.test/mcp", "not a url", false},
  };
  for (const auto& [endpoint, target, allowed] : cases) {
    EXPECT_EQ(redirect_allowed(**api, endpoint, target), allowed) << endpoint << " -> " << target;
  }
}

TEST(HttpRedirects, TargetsShownWithoutUserinfo) {
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"user and password", "http://u:TOPSECRET@127.0.0.1:8/c/x", "http://127.0.0.1:8/c/x"},
      {"user only", "https://u@h.test", "https://h.test"},
      {"an @ in the password", "http://u:a@b@h.test/p?q=1", "http://h.test/p?q=1"},
      {"an @ in the path stays", "http://h.test/a@b", "http://h.test/a@b"},
      {"an @ in the query stays", "http://h.test?to=a@b", "http://h.test?to=a@b"},
      {"an @ in the fragment stays", "http://h.test#a@b", "http://h.test#a@b"},
      {"no userinfo", "http://127.0.0.1:9/mcp", "http://127.0.0.1:9/mcp"},
      {"no authority", "file:/etc/passwd", "file:/etc/passwd"},
      {"not a URL", "u:p@h", "u:p@h"},
  };
  for (const auto& [name, url, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(without_userinfo(url), shown);
  }
}

}  // namespace
}  // namespace vorel
