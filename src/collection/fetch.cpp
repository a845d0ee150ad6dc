#include "collection/fetch.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "records/merchant_hosts.h"
#include "collection/merchant_sources.h"
#include "records/offer_checks.h"
#include "platform/http.h"
#include "platform/text.h"

namespace bw {

namespace {

constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
constexpr std::string_view kAccept = "text/html,application/xhtml+xml;q=0.9";
constexpr std::string_view kAcceptLanguage = "fr-FR,fr;q=0.9";
constexpr std::string_view kIpczenProductPrefix = "/cartes-graphiques/6957-";

constexpr std::uint16_t kNoAnswerStatus = 503;
constexpr std::int64_t kNoAnswerCooldown = 300;

std::string ipczen_user_agent() {
  return "Brickwarden/0.3 (local price reader; " + std::string(kMakerDomain) + ")";
}

bool effective_port_is_443(const url::Url& u) {
  // The parser drops a port equal to the scheme's default, so an absent port is 443 for https.
  return !u.port || *u.port == 443;
}

bool https_without_credentials_on_443(const url::Url& u) {
  return u.scheme == "https" && u.username.empty() && u.password.empty() && effective_port_is_443(u);
}

}  // namespace

struct Fetcher::Impl {
  http::Client client;
  const timeutil::Clock* clock;

  // Each lock covers one map operation or the store's statements of one step; they are never
  // held together and never while a request runs.
  std::mutex blocked_mutex;
  std::unordered_map<std::string, std::uint16_t> blocked_hosts;
  std::mutex store_mutex;
  std::optional<Store> cooldown_store;
  // The cool-downs the store refused (its write lock held by another program past the wait), by
  // host: written at the next chance, and said at the end of the job if they never were.
  std::map<std::string, Cooldown> unrecorded;

  std::int64_t now_seconds() const { return clock->now().seconds; }

  // A store error as the window tells it, in the store's frame and in French.
  AppError told(const AppError& error) const {
    const std::string path = cooldown_store && cooldown_store->path() ? *cooldown_store->path() : std::string();
    return AppError::Message(told_of_database(path, error));
  }

  // Writes the cool-downs not yet recorded, keeping those the store refuses; under store_mutex.
  // Without `wait`, a write lock held by another program refuses them at once instead of after
  // the store's wait, so that a retry before a request never holds the request up.
  Status record_unrecorded(bool wait) {
    if (!cooldown_store) {
      unrecorded.clear();
      return {};
    }
    if (wait) return write_unrecorded();
    sql::Connection& db = cooldown_store->connection();
    const int timeout = db.busy_timeout();
    const int bound = db.wait_bound();
    BW_CHECK(db.set_busy_timeout(0));
    const Status written = write_unrecorded();
    BW_CHECK(db.set_busy_timeout(timeout, bound));
    return written;
  }

  Status write_unrecorded() {
    for (auto it = unrecorded.begin(); it != unrecorded.end();) {
      BW_TRY(sql::Statement st,
             cooldown_store->connection().prepare_kept(
                 "INSERT INTO source_cooldowns(host,retry_at,status) VALUES(?1,?2,?3) "
                 "ON CONFLICT(host) DO UPDATE SET retry_at=excluded.retry_at,status=excluded.status"));
      BW_CHECK(st.bind(1, it->first));
      BW_CHECK(st.bind(2, it->second.retry_at));
      BW_CHECK(st.bind(3, static_cast<std::int64_t>(it->second.status)));
      BW_CHECK(st.run());
      it = unrecorded.erase(it);
    }
    return {};
  }

  // Blocks the host for the rest of the job, then records its cool-down for later jobs. The
  // request goes on whether or not the store took it: one it refused is tried again at the next
  // request and at the end of the job.
  void record_block(const std::string& host, std::uint16_t status, std::int64_t seconds) {
    {
      std::lock_guard lock(blocked_mutex);
      blocked_hosts[host] = status;
    }
    std::lock_guard lock(store_mutex);
    unrecorded[host] = Cooldown{now_seconds() + seconds, status};
    (void)record_unrecorded(true);
  }
};

Result<std::unique_ptr<Fetcher>> Fetcher::create() { return create_for_tests(FetcherTestOptions{}); }

Result<std::unique_ptr<Fetcher>> Fetcher::create_for_tests(FetcherTestOptions options) {
  http::ClientOptions client_options;
  client_options.default_headers = {
      {"User-Agent", std::string(kBrowserUserAgent)},
      {"Accept", std::string(kAccept)},
      {"Accept-Language", std::string(kAcceptLanguage)},
  };
  client_options.timeout =
      options.timeout_ms > 0 ? std::chrono::milliseconds(options.timeout_ms) : kFetchTimeout;
  client_options.deadline =
      options.page_deadline_ms > 0 ? std::chrono::milliseconds(options.page_deadline_ms) : kPageDeadline;
  client_options.redirect_policy = redirect_policy;
  client_options.ca_file = std::move(options.ca_file);
  client_options.connect_to = std::move(options.connect_to);
  BW_TRY(http::Client client, http::Client::create(std::move(client_options)));
  const timeutil::Clock* clock = options.clock != nullptr ? options.clock : &timeutil::system_clock();
  auto impl = std::unique_ptr<Impl>(new Impl{std::move(client), clock, {}, {}, {}, {}, {}});
  return std::unique_ptr<Fetcher>(new Fetcher(std::move(impl)));
}

Fetcher::Fetcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Fetcher::~Fetcher() = default;

void Fetcher::attach_store(Store store) {
  std::lock_guard lock(impl_->store_mutex);
  impl_->cooldown_store = std::move(store);  // the previous connection, if any, closes here
}

std::chrono::milliseconds Fetcher::timeout() const { return impl_->client.options().timeout; }

std::optional<std::string> Fetcher::record_unrecorded_cooldowns() {
  std::lock_guard lock(impl_->store_mutex);
  if (impl_->unrecorded.empty()) return std::nullopt;
  const Status recorded = impl_->record_unrecorded(true);
  if (recorded) return std::nullopt;
  std::string names;
  for (const auto& [host, cooldown] : impl_->unrecorded) {
    std::string_view name = host;
    for (const MerchantSource& source : merchant_sources()) {
      if (source.host == host || bare_host(source.host) == host) name = source.name;
    }
    if (!names.empty()) names += ", ";
    names += std::string(name) + " (" + std::to_string(cooldown.status) + ")";
  }
  return "Délai de blocage non enregistré pour " + names + " : " + impl_->told(recorded.error()).text() +
         ". La prochaine collecte pourra redemander ces sites avant la fin du délai.";
}

Result<FetchedPage> Fetcher::fetch_page(std::string_view url_text) {
  BW_TRY(const url::Url target, validate_merchant_url(url_text));
  if (!is_allowed_merchant_host(target)) {
    return AppError::Text("Connecteur limité aux domaines marchands prévus");
  }
  // The key of the URL asked for, kept through redirects.
  const std::string host = target.host;

  {
    std::lock_guard lock(impl_->blocked_mutex);
    const auto found = impl_->blocked_hosts.find(host);
    if (found != impl_->blocked_hosts.end()) return FetchedPage{found->second, {}};
  }
  {
    std::lock_guard lock(impl_->store_mutex);
    if (!impl_->unrecorded.empty()) (void)impl_->record_unrecorded(false);
    if (impl_->cooldown_store) {
      auto cooldown = active_cooldown(*impl_->cooldown_store, host, impl_->now_seconds());
      if (!cooldown) return impl_->told(cooldown.error());
      if (*cooldown) return FetchedPage{(*cooldown)->status, {}};
    }
  }

  std::vector<http::Header> extra_headers;
  if (host == kIpczenHost) extra_headers.push_back({"User-Agent", ipczen_user_agent()});

  // Runs when the final head arrived, before the body is read: a refusal by the merchant is
  // recorded even when the page then turns out too large or breaks off.
  const http::HeadHandler on_head = [&](const http::ResponseHead& head) -> Status {
    if (const auto seconds = cooldown_seconds(head.status)) impl_->record_block(host, head.status, *seconds);
    if (head.content_length && *head.content_length > kMaxPageBytes) return AppError::Fetch("Page trop grande");
    return {};
  };
  http::Response response = impl_->client.get(target, extra_headers, on_head, kMaxPageBytes + 1);

  if (!response.head_received) {
    impl_->record_block(host, kNoAnswerStatus, kNoAnswerCooldown);
    return response.error ? std::move(*response.error) : AppError::Fetch("no response");
  }
  if (response.error) return std::move(*response.error);
  if (response.body.size() > kMaxPageBytes) return AppError::Fetch("Page trop grande après décompression");
  return FetchedPage{response.status, text::to_valid_utf8(response.body)};
}

bool is_ipczen_product_url(const url::Url& u) {
  if (!https_without_credentials_on_443(u)) return false;
  if (u.host_kind != url::HostKind::Domain || u.host != kIpczenHost) return false;
  if (u.query) return false;  // even an empty one
  const std::string path = u.path_string();
  return path.starts_with(kIpczenProductPrefix) && path.ends_with(".html") &&
         std::count(path.begin(), path.end(), '/') == 2;
}

bool is_allowed_merchant_host(const url::Url& u) {
  if (u.host_kind == url::HostKind::Domain && u.host == kIpczenHost) return is_ipczen_product_url(u);
  if (!https_without_credentials_on_443(u) || u.host_kind != url::HostKind::Domain) return false;
  for (const std::string_view host : {kLdlcHost, kEbayHost}) {
    if (u.host == host || u.host == bare_host(host)) return true;
  }
  return false;
}

std::optional<std::string> redirect_policy(const url::Url& target, std::span<const url::Url> visited) {
  if (visited.size() <= 5 && is_allowed_merchant_host(target)) return std::nullopt;
  return std::string("Redirection hors des domaines autorisés");
}

}  // namespace bw
