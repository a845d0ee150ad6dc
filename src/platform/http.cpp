#include "platform/http.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/text.h"

namespace bw::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's global set-up runs once and is never undone: a detached worker may still be in a
// transfer while the process exits.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<SlistPtr> make_slist(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return AppError::Fetch("out of memory while building the request headers");
    }
    list = grown;
  }
  return SlistPtr(list);
}

// A gzip body decoded as it arrives. Members may follow one another (RFC 1952); the body is
// whole only at the end of a member, once its trailer (length and CRC) has been checked.
class GzipDecoder {
 public:
  enum class Fed { More, Stop, Corrupt };

  GzipDecoder() = default;
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() {
    if (ready_) inflateEnd(&z_);
  }

  // Decodes `in`, handing each decoded piece to `out`; Stop as soon as `out` returns false,
  // Corrupt (with `error` set) on data that is not gzip.
  template <class Out>
  Fed feed(std::string_view in, Out out, std::string& error) {
    if (!ready_) {
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {  // 16: gzip wrapper only, no zlib or raw
        error = "cannot start the decoder";
        return Fed::Corrupt;
      }
      ready_ = true;
      buffer_.resize(64 * 1024);
    }
    while (!in.empty()) {
      if (member_ended_) {
        inflateReset(&z_);
        member_ended_ = false;
      }
      const auto take = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z_.avail_in = take;
      z_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      z_.avail_out = static_cast<uInt>(buffer_.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      in.remove_prefix(take - z_.avail_in);
      const std::size_t produced = buffer_.size() - z_.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END) {
        error = z_.msg != nullptr ? z_.msg : "corrupt data";
        return Fed::Corrupt;
      }
      if (produced > 0 && !out(std::string_view(buffer_.data(), produced))) return Fed::Stop;
      if (rc == Z_STREAM_END) member_ended_ = true;
    }
    return Fed::More;
  }

  // True when no byte came (an empty body) or the last member ended with its trailer.
  bool complete() const { return !ready_ || member_ended_; }

 private:
  z_stream z_{};
  bool ready_ = false;
  bool member_ended_ = false;
  std::string buffer_;
};

// One request to one URL: a redirect starts a new hop with a new easy handle.
struct Hop {
  CURL* easy = nullptr;
  const url::Url* current = nullptr;
  const std::vector<url::Url>* visited = nullptr;
  const RedirectPolicy* policy = nullptr;
  const HeadHandler* on_head = nullptr;
  std::size_t body_cap = 0;

  std::vector<Header> headers;  // of the response being read
  bool head_done = false;       // a non-interim head arrived (body waits are timed from now on)
  bool final_head = false;      // ... and it is the answer (not a followed redirect)
  long status = 0;
  SteadyClock::time_point last_activity;
  curl_off_t last_received = 0;
  std::string body;
  bool capped = false;
  bool gzip = false;  // the answer is gzip-coded: decoded here
  GzipDecoder decoder;
  std::optional<AppError> body_error;  // the coded body is corrupt

  std::optional<url::Url> redirect_to;  // the head asked to go there and the policy agreed
  std::optional<AppError> stop_error;   // refused redirect, or the head handler's error
  std::exception_ptr thrown;            // what a callback threw (kept until libcurl has returned)

  const std::string* header(std::string_view name) const {
    const std::string* found = nullptr;
    for (const Header& h : headers)
      if (text::ascii_iequals(h.name, name)) found = &h.value;
    return found;
  }

  std::optional<std::uint64_t> declared_length() const {
    // A coded or chunked body's length on the wire says nothing exact about what is read.
    const std::string* coding = header("Content-Encoding");
    if (coding != nullptr && !text::ascii_iequals(*coding, "identity")) return std::nullopt;
    if (header("Transfer-Encoding") != nullptr) return std::nullopt;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
  }

  // The head is complete: follow a redirect, or hand the head to the caller. False stops the
  // transfer before any body byte is read.
  bool head_complete() {
    if (is_followed_redirect(status) && policy != nullptr && *policy) {
      const std::string* location = header("Location");
      if (location != nullptr && text::is_valid_utf8(*location)) {
        auto target = url::parse(*location, current);
        if (target) {
          if (std::optional<std::string> refusal = (*policy)(*target, *visited)) {
            stop_error = AppError::Fetch(std::move(*refusal));
          } else {
            redirect_to = std::move(target).value();
          }
          return false;
        }
      }
      // A Location that cannot be read leaves the redirect as the answer.
    }
    final_head = true;
    // Only what was offered is decoded ("x-gzip" is the same coding).
    if (const std::string* coding = header("Content-Encoding")) {
      gzip = text::ascii_iequals(*coding, "gzip") || text::ascii_iequals(*coding, "x-gzip");
    }
    if (on_head != nullptr && *on_head) {
      Status verdict = (*on_head)(ResponseHead{static_cast<std::uint16_t>(status), declared_length()});
      if (!verdict) {
        stop_error = std::move(verdict).error();
        return false;
      }
    }
    return true;
  }
};

// libcurl is C: nothing may unwind through it. What a callback throws (an allocation, the
// caller's policy or head handler) is kept and stops the transfer; get() reports it.
template <class Body>
size_t guarded(void* user, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    static_cast<Hop*>(user)->thrown = std::current_exception();
    return 0;
  }
}

AppError error_of(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return AppError::Fetch(e.what());
  } catch (...) {
    return AppError::Fetch("unexpected failure while reading the response");
  }
}

size_t read_header_line(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  if (hop->final_head) return length;  // trailers of a chunked body: the head is settled
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {  // a new response (after an interim one)
    hop->headers.clear();
    return length;
  }
  if (!line.empty()) {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      hop->headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return length;
  }
  long status = 0;
  curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) {  // 100 Continue, 103 Early Hints: the answer is still to come
    hop->headers.clear();
    return length;
  }
  hop->status = status;
  hop->head_done = true;
  hop->last_activity = SteadyClock::now();
  const bool go_on = hop->head_complete();
  hop->last_activity = SteadyClock::now();  // the handler's own time is not the server's silence
  return go_on ? length : 0;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  return guarded(user, [&] { return read_header_line(data, size, count, user); });
}

// Keeps decoded bytes up to the cap; false once the cap is reached.
bool keep(Hop& hop, std::string_view piece) {
  const size_t take = std::min(hop.body_cap - hop.body.size(), piece.size());
  hop.body.append(piece.data(), take);
  if (take < piece.size()) hop.capped = true;
  return !hop.capped;
}

size_t read_body_data(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  hop->last_activity = SteadyClock::now();
  const std::string_view received(data, length);
  // Returning less than `length` stops the transfer: nothing past the cap is read.
  if (!hop->gzip) return keep(*hop, received) ? length : 0;
  std::string error;
  switch (hop->decoder.feed(received, [hop](std::string_view piece) { return keep(*hop, piece); }, error)) {
    case GzipDecoder::Fed::More: return length;
    case GzipDecoder::Fed::Stop: return 0;
    case GzipDecoder::Fed::Corrupt:
      hop->body_error = AppError::Fetch("gzip: " + error);
      return 0;
  }
  return 0;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  return guarded(user, [&] { return read_body_data(data, size, count, user); });
}

// Raw bytes count as activity too, whatever the callbacks make of them.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  if (received != hop->last_received) {
    hop->last_received = received;
    hop->last_activity = SteadyClock::now();
  }
  return 0;
}

std::string describe(CURLcode code, const char* error_buffer) {
  std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Response failure(bool head_received, long status, AppError error) {
  Response r;
  r.head_received = head_received;
  r.status = static_cast<std::uint16_t>(status);
  r.error = std::move(error);
  return r;
}

}  // namespace

Result<Client> Client::create(ClientOptions options) {
  const CURLcode init = global_init();
  if (init != CURLE_OK) return AppError::Fetch(curl_easy_strerror(init));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return AppError::Fetch("libcurl was built without TLS support");
  }
  return Client(std::move(options));
}

Response Client::get(const url::Url& target, std::span<const Header> extra_headers, const HeadHandler& on_head,
                     std::size_t body_cap) const {
  std::vector<std::string> header_lines;
  for (const Header& h : options_.default_headers) {
    const bool replaced = std::any_of(extra_headers.begin(), extra_headers.end(),
                                      [&](const Header& e) { return text::ascii_iequals(e.name, h.name); });
    if (!replaced) header_lines.push_back(h.name + ": " + h.value);
  }
  for (const Header& e : extra_headers) header_lines.push_back(e.name + ": " + e.value);
  header_lines.push_back("Accept-Encoding: gzip");
  auto headers = make_slist(header_lines);
  if (!headers) return failure(false, 0, headers.error());
  auto connect_to = make_slist(options_.connect_to);
  if (!connect_to) return failure(false, 0, connect_to.error());

  const long timeout_ms = static_cast<long>(options_.timeout.count());
  // One deadline from the first request to the final head, redirects included, and one for
  // the whole request.
  const SteadyClock::time_point started = SteadyClock::now();
  const SteadyClock::time_point head_deadline = started + options_.timeout;
  const SteadyClock::time_point request_deadline = started + options_.deadline;
  std::vector<url::Url> visited{target};

  for (;;) {
    const url::Url& current = visited.back();
    url::Url without_fragment = current;
    without_fragment.fragment.reset();
    const std::string address = without_fragment.href();

    // The error buffer and the callbacks' data outlive the handles: libcurl may use them until
    // curl_easy_cleanup.
    char error_buffer[CURL_ERROR_SIZE] = {};
    Hop hop;
    EasyPtr easy(curl_easy_init());
    MultiPtr multi(curl_multi_init());
    if (!easy || !multi) return failure(false, 0, AppError::Fetch("failed to initialise the HTTP client"));

    hop.easy = easy.get();
    hop.current = &current;
    hop.visited = &visited;
    hop.policy = &options_.redirect_policy;
    hop.on_head = &on_head;
    hop.body_cap = body_cap;

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // each redirect goes through the policy
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is decoded by the body callback
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not the page's head
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (connect_to->get() != nullptr) {
      curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to->get());
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
      return failure(false, 0, AppError::Fetch("failed to start the request"));
    }

    // The transfer runs in this loop so that the waits end exactly at the deadlines: until the
    // head, the request's head deadline; after it, the last sign of body data plus the time-out.
    CURLcode result = CURLE_OK;
    std::optional<std::string> loop_error;
    bool timed_out = false;
    bool past_deadline = false;
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK) {
        loop_error = curl_multi_strerror(mc);
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
        }
        break;
      }
      const SteadyClock::time_point now = SteadyClock::now();
      const SteadyClock::time_point wait_deadline =
          hop.head_done ? hop.last_activity + options_.timeout : head_deadline;
      const SteadyClock::time_point deadline = std::min(wait_deadline, request_deadline);
      if (now >= deadline) {
        timed_out = true;
        past_deadline = now >= request_deadline;
        break;
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(wait, INT_MAX)), nullptr);
      if (mc != CURLM_OK) {
        loop_error = curl_multi_strerror(mc);
        break;
      }
    }
    curl_multi_remove_handle(multi.get(), e);

    if (hop.thrown) return failure(hop.final_head, hop.status, error_of(hop.thrown));
    if (hop.body_error) return failure(true, hop.status, std::move(*hop.body_error));
    if (hop.redirect_to) {
      visited.push_back(std::move(*hop.redirect_to));
      continue;
    }
    if (hop.stop_error) return failure(hop.final_head, hop.status, std::move(*hop.stop_error));
    if (timed_out) {
      std::string why;
      if (past_deadline) {
        why = "Operation timed out: the request took more than " + std::to_string(options_.deadline.count()) +
              " milliseconds";
      } else if (hop.final_head) {
        why = "Operation timed out: no body data for " + std::to_string(timeout_ms) + " milliseconds";
      } else {
        why = "Operation timed out after " + std::to_string(timeout_ms) + " milliseconds with no response";
      }
      return failure(hop.final_head, hop.status, AppError::Fetch(std::move(why)));
    }
    if (loop_error) return failure(hop.final_head, hop.status, AppError::Fetch(*loop_error));
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && hop.capped)) {
      return failure(hop.final_head, hop.status, AppError::Fetch(describe(result, error_buffer)));
    }
    if (!hop.final_head) return failure(false, 0, AppError::Fetch("the server sent no response head"));
    if (hop.gzip && !hop.capped && !hop.decoder.complete()) {
      return failure(true, hop.status, AppError::Fetch("gzip: the stream ends before its end"));
    }
    Response response;
    response.head_received = true;
    response.status = static_cast<std::uint16_t>(hop.status);
    response.body = std::move(hop.body);
    return response;
  }
}

}  // namespace bw::http
