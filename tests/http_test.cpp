#include "platform/http.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support/https_server.h"

namespace bw::http {
namespace {

using test::HttpsServer;
using test::ScriptedResponse;

class HttpClientTest : public ::testing::Test {
 protected:
  Client client(RedirectPolicy policy = {}) {
    ClientOptions options;
    options.timeout = std::chrono::milliseconds(8000);
    options.redirect_policy = std::move(policy);
    options.ca_file = HttpsServer::ca_file();
    options.connect_to = server_.connect_to();
    auto made = Client::create(std::move(options));
    EXPECT_TRUE(made) << made.error();
    return std::move(made).value();
  }

  static url::Url address(std::string_view text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u) << text;
    return u ? *u : url::Url{};
  }

  HttpsServer server_;
};

// The callbacks run inside libcurl, which is C: a throw there must not unwind through it.
TEST_F(HttpClientTest, AThrowingCallbackStopsTheRequestWithAnError) {
  server_.route("/page", ScriptedResponse::page("body"));
  server_.route("/moved", ScriptedResponse::redirect("/page"));
  const HeadHandler throws_bad_alloc = [](const ResponseHead&) -> Status { throw std::bad_alloc(); };
  const HeadHandler throws_runtime = [](const ResponseHead&) -> Status {
    throw std::runtime_error("handler broke");
  };

  Response r;
  ASSERT_NO_THROW(r = client().get(address("https://www.example.org/page"), {}, throws_bad_alloc, 1000));
  EXPECT_TRUE(r.head_received);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind(), AppError::Kind::Fetch);
  EXPECT_EQ(r.body, "");

  ASSERT_NO_THROW(r = client().get(address("https://www.example.org/page"), {}, throws_runtime, 1000));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "handler broke");

  const RedirectPolicy policy_throws = [](const url::Url&, std::span<const url::Url>) -> std::optional<std::string> {
    throw std::runtime_error("policy broke");
  };
  ASSERT_NO_THROW(r = client(policy_throws).get(address("https://www.example.org/moved"), {}, {}, 1000));
  EXPECT_FALSE(r.head_received);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "policy broke");

  // The same client still works afterwards.
  ASSERT_NO_THROW(r = client().get(address("https://www.example.org/page"), {}, {}, 1000));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.body, "body");
}

}  // namespace
}  // namespace bw::http
