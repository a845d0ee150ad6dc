// A blocking HTTPS GET client on libcurl, with the guards a caller needs around pages from
// the open web: redirects approved one by one by the caller, a time-out on the response head
// and on every wait for body data, a deadline for the whole request, gzip as the only content
// coding offered, and a cap on the decoded body.
//
// gzip is decoded here rather than by libcurl, which takes a stream that stops early for a
// whole one: a gzip body must run to the end of its stream and carry a valid trailer, or the
// request fails. A body in a coding that was not offered is handed over as it came.
//
// Certificates are always verified (the system's roots, or a test bundle). A Client is
// immutable once made and may be used by several threads at once: every request has its own
// easy handle, driven by a private multi handle so that the time-outs are exact.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"

namespace bw::http {

struct Header {
  std::string name;
  std::string value;
};

// Asked before each redirect with its target and the URLs this request has asked so far (the
// first one included): empty follows it, a text stops the request with AppError::Fetch(text).
using RedirectPolicy =
    std::function<std::optional<std::string>(const url::Url& target, std::span<const url::Url> visited)>;

struct ClientOptions {
  // Sent with every request in place of the library's own defaults (no "Accept: */*").
  std::vector<Header> default_headers;
  // Bounds the wait from the first request to the final response head (connecting and
  // redirects included), then each wait for more body data.
  std::chrono::milliseconds timeout{12'000};
  // Bounds the whole request, from the first request to the last body byte: a server that
  // trickles its body cannot hold the caller for longer.
  std::chrono::milliseconds deadline{60'000};
  // Absent: no redirect is followed (the 3xx response is the answer).
  RedirectPolicy redirect_policy;

  // Test only: a PEM bundle trusted in place of the system's roots.
  std::string ca_file;
  // Test only: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries; proxies from the environment are
  // then ignored so that nothing leaves the machine.
  std::vector<std::string> connect_to;
};

// The final response head, seen before any body byte is read.
struct ResponseHead {
  std::uint16_t status = 0;
  // The body's exact length when the response declares it and sends it without coding.
  std::optional<std::uint64_t> content_length;
};

// Called once per request with the final head; an error stops the request with that error.
// An exception thrown by it or by the redirect policy stops the request too, reported as
// AppError::Fetch with the exception's text; it never leaves `get`.
using HeadHandler = std::function<Status(const ResponseHead&)>;

struct Response {
  // False when no final response head arrived: connection, TLS or protocol failure, time-out
  // or a refused redirect. `error` then says why.
  bool head_received = false;
  std::uint16_t status = 0;
  // The decoded body, cut at the cap given to `get` (a body that fills the cap may be longer).
  std::string body;
  // Set when the request failed: before the head (see head_received), by the head handler, or
  // while the body was read.
  std::optional<AppError> error;
};

class Client {
 public:
  // Initialises libcurl once for the process (never cleaned up: a detached worker may still
  // use it while the process exits) and checks that it can do TLS.
  static Result<Client> create(ClientOptions options);

  // GET `target` with the default headers, each of `extra_headers` replacing the default of
  // the same name; reads at most `body_cap` decoded bytes.
  Response get(const url::Url& target, std::span<const Header> extra_headers, const HeadHandler& on_head,
               std::size_t body_cap) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

}  // namespace bw::http
