/*
 * Answers HTTPS requests on a loopback port with scripted responses, using certificates it makes
 * itself. One thread accepts connections and gives each its own thread, which runs the TLS
 * handshake, reads request heads one after another, records each, looks up its answer and sends it
 * with the scripted delays and framing. One mutex guards the routes, the recorded requests, the
 * in-flight counters, the open descriptors and the stop flag; one condition variable wakes
 * scripted waits when a request arrives or the server stops. Shutdown must set the flag and wake
 * these waits before it joins the threads.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "support/temp_dir.h"

namespace bw::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test HTTPS server: " + what);
}

// Lower-cases ASCII letters only, whatever the locale, which is what header names and host names
// need to compare equal in any case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// --- Throw-away certificate authorities -------------------------------------------------

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation failed");
  return key;
}

// X509V3_EXT_conf_nid parses `value` in OpenSSL's configuration syntax, with `ctx` supplying the
// certificates that values such as "hash" or "keyid" are computed from. X509_add_ext stores a
// copy, so the extension is still freed here.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) fail("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A CA certificate when `issuer` is null (self-signed), else a server certificate for `names`.
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                         const std::vector<std::string>& names, long serial) {
  CertPtr cert(X509_new());
  X509* x = cert.get();
  // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago, so that a small clock difference does not make it "not yet valid", and
  // for 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Brickwarden tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  const bool is_ca = issuer == nullptr;
  X509_set_issuer_name(x, is_ca ? subject : X509_get_subject_name(issuer));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // A self-signed certificate is its own issuer here. The context must be set before the
  // extensions are added, since the key identifiers are derived from it.
  X509V3_set_ctx(&ctx, is_ca ? x : issuer, x, nullptr, nullptr, 0);
  add_extension(x, &ctx, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(x, &ctx, NID_key_usage, is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // The subject key identifier must come before the authority one: for a CA the issuer is this
  // same certificate, and "keyid:always" fails if the issuer has no subject key identifier yet.
  add_extension(x, &ctx, NID_subject_key_identifier, "hash");
  add_extension(x, &ctx, NID_authority_key_identifier, "keyid:always");
  if (!is_ca) {
    add_extension(x, &ctx, NID_ext_key_usage, "serverAuth");
    std::string alt;
    for (const std::string& n : names) alt += (alt.empty() ? "DNS:" : ",DNS:") + n;
    add_extension(x, &ctx, NID_subject_alt_name, alt);
  }
  // Signed last, because the signature covers all the fields and extensions set above. X509_sign
  // returns the signature's size, hence 0 on failure.
  if (X509_sign(x, is_ca ? key : issuer_key, EVP_sha256()) == 0) fail("certificate signing failed");
  return cert;
}

struct Identity {
  KeyPtr ca_key, key;
  CertPtr ca_cert, cert;
};

// Makes a CA and a server certificate signed by it. The CA takes `serial` and the server `serial +
// 1`, so the trusted pair is 1000 and 1001 and the foreign pair 2000 and 2001.
Identity make_identity(const std::string& ca_name, long serial) {
  Identity id;
  id.ca_key = make_key();
  id.ca_cert = make_certificate(id.ca_key.get(), ca_name, nullptr, nullptr, {}, serial);
  id.key = make_key();
  id.cert = make_certificate(id.key.get(), "www.ldlc.com", id.ca_cert.get(), id.ca_key.get(), test_host_names(),
                             serial + 1);
  return id;
}

// Both authorities and the trusted one's PEM file, made once for the whole test run.
struct Pki {
  // Members are initialised in declaration order: `dir` must stay before `ca_file`, whose path is
  // built from it, and both identities are ready before the constructor body writes the PEM file.
  TempDir dir;
  Identity trusted = make_identity("Brickwarden test CA", 1000);
  Identity foreign = make_identity("Unrelated test CA", 2000);
  std::string ca_file = dir.path() + "/test-ca.pem";

  Pki() {
    FILE* f = std::fopen(ca_file.c_str(), "w");
    if (f == nullptr) fail("cannot write " + ca_file);
    const bool written = PEM_write_X509(f, trusted.ca_cert.get()) == 1;
    std::fclose(f);
    if (!written) fail("cannot write the CA certificate");
  }
};

// Built on first use. C++ guarantees that a local static is initialised once even if several
// threads get here together.
const Pki& pki() {
  static const Pki instance;
  return instance;
}

// --- gzip ------------------------------------------------------------------------------

std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Entry i is what eight single-bit steps make of the byte i, so the loop over the data can
      // take a whole byte at a time.
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Appends the low `bytes` bytes of `v`, least significant first: the value 5 on 2 bytes gives 05
// 00.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status not listed still gets a phrase, so the status line keeps its three parts.
    default: return "Status";
  }
}

// SSL_write takes an int length, so large data goes out in pieces of at most 1 MiB. False means
// the connection failed and the caller must give it up.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    const int n = SSL_write(ssl, data.data(), chunk);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The size line is in hexadecimal: 26 bytes are announced as "1a". Call it only with data, because
// an empty chunk is "0" and two line ends, which marks the end of the body.
std::string chunk_of(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

}  // namespace

std::string gzip_stored(std::string_view data) {
  // The length is given explicitly because the header holds zero bytes, at the first of which a
  // plain C string would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t pos = 0;
  // A stored block has a 16-bit length, so 65536 bytes become a block of 65535 and a final one of
  // 1. Testing at the end of the loop makes empty data still produce its one, final, empty block.
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - pos, 65535);
    const bool last = pos + n == data.size();
    out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored), padded to the byte
    put_le(out, static_cast<std::uint32_t>(n), 2);
    // The length is repeated with its bits inverted, as the format requires: a length of 5 is
    // followed by 0xFFFA.
    put_le(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    out.append(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  // The trailer covers the uncompressed data: its CRC, then its size.
  put_le(out, crc32(data), 4);
  put_le(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

const std::vector<std::string>& test_host_names() {
  static const std::vector<std::string> names = {"www.ldlc.com",   "ldlc.com",   "www.ebay.fr",    "ebay.fr",
                                                 "www.ipczen.com", "ipczen.com", std::string(kForeignHost)};
  return names;
}

ScriptedResponse ScriptedResponse::page(std::string body, int status) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

ScriptedResponse ScriptedResponse::redirect(std::string location, int status) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

ScriptedResponse ScriptedResponse::silence() {
  ScriptedResponse r;
  // `respond` waits this long before sending anything, and a stop cuts the wait short and closes
  // the connection.
  r.delay_before_head = kForever;
  return r;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == wanted) return v;
  return std::nullopt;
}

std::string ReceivedRequest::host() const {
  std::string h = header("Host").value_or("");
  const std::size_t colon = h.rfind(':');
  if (colon != std::string::npos && h.find(']') == std::string::npos) h.resize(colon);
  return lower(h);
}

struct HttpsServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

HttpsServer::HttpsServer(Issuer issuer) : tls_(std::make_unique<Tls>()) {
  // A client that hangs up mid-body must not kill the test run.
  std::signal(SIGPIPE, SIG_IGN);
  const Identity& id = issuer == Issuer::Trusted ? pki().trusted : pki().foreign;
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr) fail("SSL_CTX_new failed");
  SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(tls_->ctx, id.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->ctx, id.key.get()) != 1) {
    fail("cannot load the server certificate");
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket failed");
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below; test runs side by
  // side do not compete for a fixed one.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    fail("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) fail("eventfd failed");
  // Started last, since the thread uses both descriptors and the TLS context at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down but not closed: this wakes a thread blocked on the socket, while the descriptor
    // stays owned by `serve`, which closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  const std::uint64_t one = 1;
  // Makes the descriptor readable, which ends the acceptor's unlimited poll.
  [[maybe_unused]] const auto w = ::write(wake_fd_, &one, sizeof one);
  acceptor_.join();
  // No new connection thread starts once the acceptor is gone.
  for (std::thread& t : connection_threads_) t.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

void HttpsServer::route(const std::string& target, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  // The empty host stands for any host. Routing the same key again replaces the earlier answer.
  routes_[{std::string(), target}] = std::move(response);
}

void HttpsServer::route(const std::string& host, const std::string& target, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[{lower(host), target}] = std::move(response);
}

void HttpsServer::set_fallback(std::function<ScriptedResponse(const ReceivedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpsServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t HttpsServer::request_count(std::string_view target) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const ReceivedRequest& r) { return r.target == target; }));
}

std::size_t HttpsServer::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

std::vector<std::string> HttpsServer::connect_to() const {
  std::vector<std::string> entries;
  for (const std::string& host : test_host_names()) {
    entries.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
  }
  return entries;
}

// This is the trusted CA's file for a foreign server too, and so verification fails there.
const std::string& HttpsServer::ca_file() { return pki().ca_file; }

FetcherTestOptions HttpsServer::fetcher_options(long timeout_ms, const timeutil::Clock* clock) const {
  FetcherTestOptions options;
  options.ca_file = ca_file();
  options.connect_to = connect_to();
  options.timeout_ms = timeout_ms;
  options.clock = clock;
  return options;
}

bool HttpsServer::wait_stopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // The condition variable is also notified for each request, so the predicate keeps such a
  // wake-up from ending the wait early. A time-out returns false.
  return changed_.wait_for(lock, d, [&] { return stopping_; });
}

void HttpsServer::accept_loop() {
  for (;;) {
    std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // Checked before the listening socket, so a stop wins over connections still queued.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The stop flag is tested and the descriptor registered under one lock. Otherwise the
    // destructor could shut down the known connections between the two, miss this one and wait for
    // its thread forever.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Sends small writes at once instead of gathering them, so that trickled bytes leave at their
    // scripted pace.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    open_fds_.insert(fd);
    connection_threads_.emplace_back([this, fd] { serve(fd); });
  }
}

ScriptedResponse HttpsServer::answer_for(const ReceivedRequest& request) {
  std::function<ScriptedResponse(const ReceivedRequest&)> fallback;
  {
    std::lock_guard lock(mutex_);
    auto found = routes_.find({request.host(), request.target});
    // The request's own host is tried first, then the any-host entry. The target must match
    // exactly, query included.
    if (found == routes_.end()) found = routes_.find({std::string(), request.target});
    if (found != routes_.end()) return found->second;
    fallback = fallback_;
  }
  // Called on a copy and without the lock, so a handler may itself use the server's methods that
  // take the mutex.
  if (fallback) return fallback(request);
  return ScriptedResponse::page("<html><body>not found</body></html>", 404);
}

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  // The handshake runs on the connection's own thread, so a slow client does not hold up the
  // acceptor.
  bool open = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
  // Kept across requests: a read may return bytes of the next request, which must not be lost.
  std::string buffer;
  while (open) {
    // Read one request head (a GET has no body).
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!open) break;
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);

    ReceivedRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    // For "GET /p HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // position 4.
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      // The last header line has no line end left in `head`, so it runs to the end of the string
      // and the loop stops after it.
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      request.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }
    const bool client_closes = lower(request.header("Connection").value_or("")) == "close";

    {
      std::lock_guard lock(mutex_);
      // Recorded before it is answered, so a test also sees requests that never get a response.
      requests_.push_back(request);
      ++in_flight_;
      max_in_flight_ = std::max(max_in_flight_, in_flight_);
    }
    // Wakes responses held until enough requests are in hand.
    changed_.notify_all();
    const ScriptedResponse response = answer_for(request);
    const bool keep = respond(ssl, response);
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
    }
    if (!keep || client_closes) break;
  }
  {
    std::lock_guard lock(mutex_);
    // Removed from the set before the descriptor is closed, so the destructor cannot shut down an
    // unrelated file that has since been given the same number.
    open_fds_.erase(fd);
  }
  SSL_free(ssl);
  ::close(fd);
}

bool HttpsServer::respond(void* ssl_handle, const ScriptedResponse& r) {
  SSL* ssl = static_cast<SSL*>(ssl_handle);
  if (r.wait_for_in_flight > 0) {
    std::unique_lock lock(mutex_);
    // Waits on the highest count reached, which never falls: with a target of 3, the third request
    // releases all three, even if one finishes before another wakes. After 10 seconds the answer
    // goes out anyway.
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return stopping_ || max_in_flight_ >= r.wait_for_in_flight; });
    if (stopping_) return false;
  }
  if (r.delay_before_head.count() > 0 && wait_stopping(r.delay_before_head)) return false;

  // Coded first, so that Content-Length, the stall position and the chunk sizes all count the
  // bytes actually sent.
  const std::string body = r.gzip ? gzip_stored(r.body) : r.body;
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_phrase(r.status)) + "\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  if (r.gzip) head += "Content-Encoding: gzip\r\n";
  if (r.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!r.close_delimited) {
    head += "Content-Length: " + std::to_string(r.declared_length.value_or(body.size())) + "\r\n";
  }
  head += "\r\n";
  if (r.trickle.count() > 0) {
    if (!write_all(ssl, head)) return false;
    for (char byte : body) {
      // The wait comes before each byte and ends at once when the server stops.
      if (wait_stopping(r.trickle) || !write_all(ssl, std::string_view(&byte, 1))) return false;
    }
    return !r.close_delimited && !r.declared_length.has_value();
  }

  // Without a stall everything falls in the second part. A position beyond the body is cut to its
  // size: a stall after 10 bytes of a 4-byte body comes after all 4.
  const std::size_t split = r.stall.count() > 0 ? std::min(r.stall_after_body_bytes, body.size()) : 0;
  const std::string_view before = std::string_view(body).substr(0, split);
  const std::string_view after = std::string_view(body).substr(split);
  std::string first = head;
  if (!before.empty()) first += r.chunked ? chunk_of(before) : std::string(before);
  std::string rest;
  if (r.chunked) {
    if (!after.empty()) rest = chunk_of(after);
    // The zero-size chunk ends the body. It stays behind the stall, so a client sees the body as
    // unfinished until the pause is over.
    rest += "0\r\n\r\n";
  } else {
    rest = std::string(after);
  }
  if (r.stall.count() > 0) {
    if (!write_all(ssl, first) || wait_stopping(r.stall)) return false;
    if (!write_all(ssl, rest)) return false;
  } else if (!write_all(ssl, first + rest)) {
    return false;
  }
  // After a length that lies, or without one, the stream cannot carry another response.
  return !r.declared_length.has_value() && !r.close_delimited;
}

}  // namespace bw::test
