// URLs as web browsers read them (the WHATWG URL Standard's basic URL parser), their
// serialisation, and the application/x-www-form-urlencoded reader and writer.
//
// The parser takes any byte text: invalid UTF-8 is read as U+FFFD, leading and trailing C0
// controls and spaces are dropped and ASCII tabs and newlines are removed anywhere. A URL comes
// back with every component already in its serialised form (percent-encoded ASCII; domains in
// lower case and punycode), so `href()` only concatenates. A failure is one of a fixed set of
// English texts, shown to users as is:
//   "empty host", "invalid international domain name", "invalid port number",
//   "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
//   "relative URL without a base", "relative URL with a cannot-be-a-base base",
//   "URLs more than 4 GB are not supported".
//
// Every function here is thread-safe. International domains go through ICU's UTS 46 converter,
// opened once and never destroyed, so a detached thread may still parse while the process exits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace bw::url {

// None: no host at all ("mailto:x"); Empty: the empty host ("file:///x", "foo:///x").
enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed URL. Fields hold serialised text; a caller that edits one directly (say, sets a new
// query it built with serialize_form_urlencoded) must keep it in that form.
struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username, password;
  HostKind host_kind = HostKind::None;
  std::string host;               // domain (lower case), "1.2.3.4", "[::1]", opaque host or ""
  uint32_t ipv4 = 0;              // when host_kind == Ipv4: a.b.c.d is (a << 24) | ... | d
  std::array<uint16_t, 8> ipv6{};  // when host_kind == Ipv6: the eight pieces, first first
  std::optional<uint16_t> port;   // absent when none was given or it is the scheme's default
  bool opaque_path = false;       // "mailto:x", "data:,": the path is one string, not segments
  std::vector<std::string> path;  // segments, or exactly one opaque string when opaque_path
  std::optional<std::string> query, fragment;  // without '?' / '#'; empty differs from absent

  // "/a/b" for segments ("/" for one empty segment, "" for none), or the opaque path.
  std::string path_string() const;
  // The whole URL as text (the URL serialiser).
  std::string href() const;
  // A non-empty user name or password.
  bool has_credentials() const;
  // http, https, ws, wss, ftp or file.
  bool is_special() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input`, resolved against `base` when given (relative links). Errors: the texts above.
Result<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// Reads an application/x-www-form-urlencoded text (a query without its '?'): pieces split on
// '&' (empty ones skipped), name and value split on the first '=', '+' read as a space, then
// percent-decoded; invalid UTF-8 in the result becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Writes pairs as name=value joined by '&': ASCII letters and digits and "*-._" stay, a space
// becomes '+', every other byte becomes "%XX" in upper-case hex. Bytes are written as given.
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// "%XX" (two hex digits, either case) becomes that byte; any other '%' stays. The result is bytes,
// not necessarily UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace bw::url
