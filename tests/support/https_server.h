// An HTTPS server on 127.0.0.1 for tests of the network path: it answers scripted responses
// per request target and records what it received, so a test can check both what the fetcher
// did with an answer and what it sent.
//
// Its certificate comes from a throw-away certificate authority made when the tests start and
// names the merchant hosts (bare and "www.") and www.example.org. The fetcher is pointed at the
// server with `fetcher_options()`: URLs keep their real hosts and port 443, libcurl connects to
// the server instead and verifies its certificate against the throw-away CA. A server built with
// `Issuer::Foreign` presents a certificate from an unrelated CA, which the fetcher must refuse.
//
// Each connection is served on a thread of its own; the destructor wakes every scripted wait,
// closes the connections and joins the threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "collection/fetch.h"

namespace bw::test {

// The host names in the test certificate: the merchant hosts, bare and "www.", and a foreign host.
const std::vector<std::string>& test_host_names();
inline constexpr std::string_view kForeignHost = "www.example.org";

// A wait long enough to mean "until the server stops".
inline constexpr std::chrono::milliseconds kForever{std::chrono::hours(1)};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, after the status line
  std::string body;
  bool gzip = false;     // the body goes out gzip-coded, with "Content-Encoding: gzip"
  bool chunked = false;  // "Transfer-Encoding: chunked" in place of Content-Length
  // A Content-Length that differs from the bytes sent; the connection closes after the body.
  std::optional<std::uint64_t> declared_length;
  std::chrono::milliseconds delay_before_head{0};
  // A pause after the head and the first `stall_after_body_bytes` bytes of the (coded) body.
  std::chrono::milliseconds stall{0};
  std::size_t stall_after_body_bytes = 0;
  // A pause before each byte of the body, sent as it is (never chunked): a server that trickles
  // its page.
  std::chrono::milliseconds trickle{0};
  // Neither Content-Length nor chunked coding: the body ends when the connection closes.
  bool close_delimited = false;
  // Hold the head until this many requests have been in hand at once (at most 10 s): the
  // first to arrive wait for the last, so all were in flight together.
  std::size_t wait_for_in_flight = 0;

  static ScriptedResponse page(std::string body, int status = 200);
  static ScriptedResponse redirect(std::string location, int status = 302);
  // Reads the request and never answers.
  static ScriptedResponse silence();
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query, as on the request line
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received

  // The value of the first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
  // The Host header without its port.
  std::string host() const;
};

enum class Issuer { Trusted, Foreign };

class HttpsServer {
 public:
  explicit HttpsServer(Issuer issuer = Issuer::Trusted);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The answer to a request target on any host, or on one host (which wins).
  void route(const std::string& target, ScriptedResponse response);
  void route(const std::string& host, const std::string& target, ScriptedResponse response);
  // Answers requests that match no route (by default a 404 page).
  void set_fallback(std::function<ScriptedResponse(const ReceivedRequest&)> handler);

  std::vector<ReceivedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t request_count(std::string_view target) const;
  // The most requests that were being answered at the same time.
  std::size_t max_in_flight() const;

  // "HOST:443:127.0.0.1:PORT" for every test host.
  std::vector<std::string> connect_to() const;
  // The PEM file of the trusted throw-away CA.
  static const std::string& ca_file();
  // Test options that send the fetcher here with the given time-out (0: the real one).
  FetcherTestOptions fetcher_options(long timeout_ms = 0, const timeutil::Clock* clock = nullptr) const;

 private:
  struct Tls;
  void accept_loop();
  void serve(int fd);
  // Sends one response; false when the connection must close.
  bool respond(void* ssl, const ScriptedResponse& response);
  ScriptedResponse answer_for(const ReceivedRequest& request);
  // Waits up to `d`; true when the server is stopping.
  bool wait_stopping(std::chrono::milliseconds d);

  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, ScriptedResponse> routes_;  // (host or "", target)
  std::function<ScriptedResponse(const ReceivedRequest&)> fallback_;
  std::vector<ReceivedRequest> requests_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  std::set<int> open_fds_;
  std::vector<std::thread> connection_threads_;
  std::thread acceptor_;
};

// `data` as a gzip member made of stored (uncompressed) deflate blocks.
std::string gzip_stored(std::string_view data);

}  // namespace bw::test
