// The guarded page fetcher: the program's only road to the network.
//
// One Fetcher serves one collection job and is shared by its reader threads. It asks only
// the three merchant sites, over HTTPS with certificate checks, follows at most five
// redirects inside them, bounds each request by 12 seconds and each page by 4 MiB, and turns
// a merchant's refusals into host blocks for the job and cool-down rows for later jobs.
//
// The 12 seconds run once from the first request to the final response head (connecting and
// redirects included), then afresh for each wait for body data; the whole page has 60 seconds.
// A gzip body that stops before the end of its stream is a failed read. A request that gets no
// head at all blocks its host with 503 for 300 s; a body that breaks off after the head blocks
// nothing. A cool-down the store refuses (another program keeps its write lock past the wait)
// blocks its host for the job all the same, and is written at the next request or at the end
// of the job. The map of blocked hosts and the store each have their own lock, held for one map
// operation or the statements of one step, never together and never during a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "platform/url.h"
#include "store/store.h"

namespace bw {

// The largest page kept, in decoded bytes.
inline constexpr std::size_t kMaxPageBytes = 4'194'304;
// The wait allowed for a response head (connecting included) and for each piece of body data.
inline constexpr std::chrono::milliseconds kFetchTimeout{12'000};
// The time allowed for a whole page, head and body, so that a server that trickles its body
// cannot hold a reader (and the job) for as long as it likes.
inline constexpr std::chrono::milliseconds kPageDeadline{60'000};

// The result of one fetch: the final HTTP status (or the recorded status of a blocked or
// cooling host, with an empty body) and the page text (invalid UTF-8 replaced).
struct FetchedPage {
  std::uint16_t status = 0;
  std::string body;
};

// Test-only settings: a CA bundle to trust instead of the system's, and "HOST:PORT:CONNECT-
// HOST:CONNECT-PORT" entries that send a host's connections elsewhere (the local test
// server), so URLs keep their real hosts and TLS is verified for real.
struct FetcherTestOptions {
  std::string ca_file;
  std::vector<std::string> connect_to;
  // Time-out in milliseconds; 0 keeps the real 12 seconds.
  long timeout_ms = 0;
  // Deadline of a whole page in milliseconds; 0 keeps the real 60 seconds.
  long page_deadline_ms = 0;
  // The clock that dates cool-downs; null keeps the system clock. Must outlive the fetcher.
  const timeutil::Clock* clock = nullptr;
};

class Fetcher {
 public:
  // A fetcher with no store and no blocked host; AppError::Fetch when the client cannot be built.
  static Result<std::unique_ptr<Fetcher>> create();
  static Result<std::unique_ptr<Fetcher>> create_for_tests(FetcherTestOptions options);
  ~Fetcher();
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Gives the fetcher its own connection for the cool-down table (replacing any earlier one).
  void attach_store(Store store);

  // Fetches one merchant page; see the file comment. Safe to call from several threads.
  Result<FetchedPage> fetch_page(std::string_view url);

  // Writes the cool-downs the store refused when they arose (tried again at every request);
  // none once all are recorded, else the French note that says which were not and why.
  std::optional<std::string> record_unrecorded_cooldowns();

  // The time-out this fetcher's requests run with.
  std::chrono::milliseconds timeout() const;

  struct Impl;

 private:
  explicit Fetcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The LDLC and eBay hosts (bare or "www.") over https on port 443, or an IPCZEN product page.
bool is_allowed_merchant_host(const url::Url& url);
// An IPCZEN graphics-card product page: https, "www." host, port 443, no query, one path form.
bool is_ipczen_product_url(const url::Url& url);
// Approves one redirect given the URLs this request already asked (the first included): empty
// to follow (at most five in a row, inside the allowed hosts), else the refusal text.
std::optional<std::string> redirect_policy(const url::Url& target, std::span<const url::Url> visited);

}  // namespace bw
