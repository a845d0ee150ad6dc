/*
 * Drives the page fetcher from address check to stored cool-down and checks what each step leaves
 * behind. The first tests work on plain functions and on fetchers that send nothing: allow list,
 * redirect policy, time-outs and UTF-8 repair. The later ones use a fixture that joins a scripted
 * HTTPS server on the local machine, a hand-set clock and a temporary database. A test routes a
 * response, fetches a merchant address, then compares the returned page or error, the count of
 * requests the server saw, and the row in source_cooldowns. That table is read through a second
 * store, so a row seen there has really reached the database.
 */
#include "collection/fetch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "records/merchant_hosts.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

using test::HttpsServer;
using test::ScriptedResponse;

// This text and the next are compared for equality with what the fetcher returns, accents
// included, so a change of wording in the fetcher has to be made here too.
constexpr std::string_view kOutside = "Connecteur limité aux domaines marchands prévus";
constexpr std::string_view kRedirectRefused = "Redirection hors des domaines autorisés";
// Serves both as the tail of a full address and as the target the server must receive, so it holds
// the path alone, with no host, query or fragment.
const std::string kIpczenPage = "/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html";
// Start of the hand-set clock, in whole seconds. Expected retry times are written as kT0 plus a
// delay, which makes them exact: a 900 s cool-down must end at 1'700'000'900.
constexpr std::int64_t kT0 = 1'700'000'000;

// A text that does not parse records a failure and yields an empty Url, so the calling test goes
// on. EXPECT is needed here because the ASSERT macros cannot be used in a function that returns a
// value.
url::Url parsed(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : url::Url{};
}

// --- Which addresses the fetcher asks --------------------------------------------------

TEST(MerchantHostTest, AllowListTable) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Rows mostly come in near pairs that differ in one part of the address. Port 443 may be written
  // out while 8443 is refused, and capitals in the host are accepted while a trailing dot is not.
  // For the single product page a fragment is accepted, but a bare "?" with nothing after it is
  // already a refusal.
  const Case cases[] = {
      {"https://www.ldlc.com/recherche/rtx%203090/", true},
      {"https://ldlc.com/fiche/PB1.html?x=1#a", true},
      {"https://WWW.LDLC.COM/", true},
      {"https://www.ldlc.com:443/fiche/PB1.html", true},
      {"https://www.ldlc.com:8443/fiche/PB1.html", false},
      {"https://www.ebay.fr/sch/i.html?_nkw=rtx", true},
      {"https://ebay.fr/itm/1", true},
      {"https://www.ebay.fr:443/itm/1", true},
      {"https://www.ebay.fr:8443/itm/1", false},
      {"http://www.ldlc.com/", false},
      {"http://www.ebay.fr/", false},
      {"https://user@www.ldlc.com/", false},
      {"https://:pw@www.ebay.fr/", false},
      {"https://www.ldlc.com./", false},
      {"https://shop.ldlc.com/", false},
      {"https://www.ldlc.com.example.org/", false},
      {"https://www.ebay.com/", false},
      {"https://www.example.org/", false},
      {"https://93.184.216.34/", false},
      {"wss://www.ldlc.com/", false},
      // The IPCZEN site: one product page form, "www." only.
      {"https://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html", true},
      {"https://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html#avis", true},
      {"https://www.ipczen.com:443/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html", true},
      {"https://ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html", false},
      {"https://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html?", false},
      {"https://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html?id=1", false},
      {"https://www.ipczen.com/cartes-graphiques/6957-msi/geforce-rtx-3090.html", false},
      {"https://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.htm", false},
      {"https://www.ipczen.com/cartes-graphiques/6958-autre-carte.html", false},
      {"https://www.ipczen.com/processeurs/6957-x.html", false},
      {"https://www.ipczen.com/", false},
      {"http://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html", false},
      {"https://www.ipczen.com:8443/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html", false},
      {"https://u@www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_allowed_merchant_host(parsed(c.url)), c.allowed) << c.url;
  }
  // The same path on two hosts: the product check must look at the host as well as the path, since
  // the second address passes the general allow list and still is not the product page.
  EXPECT_TRUE(is_ipczen_product_url(parsed("https://www.ipczen.com" + kIpczenPage)));
  EXPECT_FALSE(is_ipczen_product_url(parsed("https://www.ldlc.com" + kIpczenPage)));
}

TEST(MerchantHostTest, RefusalsComeBeforeAnyRequest) {
  // No server at all: a refused address never reaches the network.
  auto fetcher = Fetcher::create();
  ASSERT_TRUE(fetcher) << fetcher.error();
  struct Case {
    const char* url;
    // These refusals are AppError::Text, whereas an exchange that fails once started gives
    // AppError::Fetch in the tests below.
    AppError error;
  };
  const Case cases[] = {
      {"http://www.ldlc.com/fiche/PB1.html", AppError::Text(std::string(kOutside))},
      {"https://www.ldlc.com:8443/", AppError::Text(std::string(kOutside))},
      {"https://ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html",
       AppError::Text(std::string(kOutside))},
      {"https://www.example.org/", AppError::Text(std::string(kOutside))},
      // The merchant URL check speaks first, with its own words.
      {"http://localhost/", AppError::Text("Adresse locale interdite")},
      {"https://user@www.ldlc.com/", AppError::Text("URL HTTP(S) publique, sans identifiants, requise")},
      {"ftp://www.ldlc.com/", AppError::Text("URL HTTP(S) publique, sans identifiants, requise")},
  };
  for (const Case& c : cases) {
    auto page = (*fetcher)->fetch_page(c.url);
    // Must come before the comparison: error() is read only once it is known that no page came
    // back.
    ASSERT_FALSE(page) << c.url;
    EXPECT_EQ(page.error(), c.error) << c.url;
  }
}

TEST(MerchantHostTest, RedirectPolicyFollowsFiveInsideTheAllowedHosts) {
  const url::Url start = parsed("https://www.ldlc.com/a");
  const url::Url inside = parsed("https://ebay.fr/b");
  // The history starts with the address first asked, so its size is one more than the redirects
  // already followed.
  std::vector<url::Url> visited{start};
  // With followed = 1 the history holds 1 address, with followed = 5 it holds 5, and each time
  // nullopt means "go on". The same target is pushed each time, which shows that coming back to an
  // address is not itself a reason to refuse.
  for (int followed = 1; followed <= 5; ++followed) {
    EXPECT_EQ(redirect_policy(inside, visited), std::nullopt) << followed;
    visited.push_back(inside);
  }
  // The history now holds 6 addresses, the start and five redirects, so the same target that was
  // accepted a moment ago is refused on count alone.
  EXPECT_EQ(redirect_policy(inside, visited), std::string(kRedirectRefused));
  // A history of one address is far below the limit, so these two refusals can come only from the
  // target. The second differs from the start address in its scheme and nothing else.
  EXPECT_EQ(redirect_policy(parsed("https://www.example.org/"), {&start, 1}), std::string(kRedirectRefused));
  EXPECT_EQ(redirect_policy(parsed("http://www.ldlc.com/a"), {&start, 1}), std::string(kRedirectRefused));
}

TEST(MerchantHostTest, RealTimeOutIsTwelveSeconds) {
  EXPECT_EQ(kFetchTimeout, std::chrono::seconds(12));
  auto real = Fetcher::create();
  ASSERT_TRUE(real);
  EXPECT_EQ((*real)->timeout(), std::chrono::seconds(12));
  // Empty test options must keep the real time-out, so a test that forgets to pass its own does
  // not run with a different one.
  auto default_test = Fetcher::create_for_tests({});
  ASSERT_TRUE(default_test);
  EXPECT_EQ((*default_test)->timeout(), std::chrono::seconds(12));
}

TEST(PageTextTest, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // The bytes EF BF BD are U+FFFD, the replacement character. E2 82 is the beginning of a possible
  // three-byte character, so the pair gives one replacement; ED cannot be followed by A0, so each
  // of those three bytes is replaced alone. The row with a zero byte passes its length, 3, because
  // a plain literal would end at the zero.
  const Case cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xe9", "caf\xef\xbf\xbd"},
      {"\xe2\x82 x", "\xef\xbf\xbd x"},          // a truncated sequence is one replacement
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},  // two bytes that start nothing are two
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate: three
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(text::to_valid_utf8(c.in), c.out);
}

// --- Through the local HTTPS server ---------------------------------------------------

class FetchTest : public ::testing::Test {
 protected:
  // Opening the reader's store also leaves the source_cooldowns table in place, which lets tests
  // without a fetcher store still count its rows. The reader is an optional because the open may
  // fail and has to be checked before the store is moved in.
  FetchTest() : clock_(timeutil::Instant{kT0, 0}) {
    auto store = Store::open(db_path_);
    EXPECT_TRUE(store) << store.error();
    reader_.emplace(std::move(store).value());
  }

  // A fetcher sent to the test server, with its own store on the test database.
  // Generous by default, so a loaded machine or a sanitizer build never turns a slow answer
  // into a time-out; the tests of the time-out itself pass their own short values.
  std::unique_ptr<Fetcher> fetcher(bool with_store = true, long timeout_ms = 8000) {
    // The fetcher is given the address of the fixture's clock, so a later clock_.set() changes
    // what a fetcher already made sees, and the fetcher must not outlive the fixture.
    auto made = Fetcher::create_for_tests(server_.fetcher_options(timeout_ms, &clock_));
    EXPECT_TRUE(made) << made.error();
    if (!made) return nullptr;
    // The store attached here is separate from reader_. Ownership passes to the fetcher, and the
    // test looks at the results from outside through its own connection.
    if (with_store) {
      auto store = Store::open(db_path_);
      EXPECT_TRUE(store) << store.error();
      (*made)->attach_store(std::move(store).value());
    }
    return std::move(made).value();
  }

  struct Row {
    std::int64_t retry_at;
    std::int64_t status;
    // Equality and the stream operator let EXPECT_EQ compare whole rows, or an optional row with a
    // row, and print both fields when they differ.
    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Row& r) {
      return o << "{retry_at=" << r.retry_at << ", status=" << r.status << "}";
    }
  };

  // Looks a host up by its exact key and gives nullopt when it has no row. Parameters are numbered
  // from 1 and columns from 0.
  std::optional<Row> row(std::string_view host) {
    auto st = reader_->connection().prepare("SELECT retry_at,status FROM source_cooldowns WHERE host=?1");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, host));
    if (!*st->step()) return std::nullopt;
    return Row{*st->integer(0), *st->integer(1)};
  }
  // Counts rows of every host, so a zero shows that nothing was recorded under some other key
  // either.
  std::int64_t row_count() { return *reader_->connection().query_int("SELECT COUNT(*) FROM source_cooldowns"); }
  // A failed ASSERT leaves this helper only. The calling test carries on, with the failure
  // recorded.
  void execute(const std::string& sql) { ASSERT_TRUE(reader_->execute(sql)) << sql; }

  HttpsServer server_;
  TempDir dir_;
  // Built from dir_, so it has to be declared after it. Members are destroyed in reverse order,
  // which also closes reader_ before dir_ goes away.
  std::string db_path_ = dir_.path() + "/brickwarden.db";
  std::optional<Store> reader_;
  timeutil::ManualClock clock_;
};

TEST_F(FetchTest, StatusesAndTheCoolDownsTheyRecord) {
  struct Case {
    int status;
    std::optional<std::int64_t> cooldown;
  };
  // The second value is the delay in seconds. 401, 403 and 451 cost the host an hour, 429 and the
  // 5xx codes a quarter of an hour, and the remaining codes here record nothing.
  const Case cases[] = {
      {200, std::nullopt}, {404, std::nullopt}, {410, std::nullopt}, {300, std::nullopt},
      {302, std::nullopt},  // a redirect without Location is an answer like any other
      {401, 3600},         {403, 3600},         {451, 3600},         {429, 900},
      {500, 900},          {503, 900},          {599, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Clears the row left by the previous case; otherwise the new request would be held back by a
    // cool-down that is still running, as the clock does not move.
    execute("DELETE FROM source_cooldowns");
    server_.route("/p" + std::to_string(c.status), ScriptedResponse::page("<p>" + std::to_string(c.status) + "</p>", c.status));
    const std::string url = "https://www.ldlc.com/p" + std::to_string(c.status);
    // A new fetcher for each status, because a refusal blocks the host in the fetcher's memory.
    // With a shared one, each case after 401 would be answered 401 without reaching the server.
    auto f = fetcher();
    auto page = f->fetch_page(url);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, c.status);
    EXPECT_EQ(page->body, "<p>" + std::to_string(c.status) + "</p>");  // a refusal's page is still read
    if (c.cooldown) {
      // For 401 the row must read 1'700'003'600 and 401, for 429 it must read 1'700'000'900 and
      // 429.
      EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + *c.cooldown, c.status}));
      // Blocked for the rest of the job: answered from memory, no request.
      const std::size_t before = server_.request_count();
      auto again = f->fetch_page(url);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, c.status);
      // The block keeps the status but not the page, so an empty body is how an answer from memory
      // shows itself.
      EXPECT_EQ(again->body, "");
      EXPECT_EQ(server_.request_count(), before);
    } else {
      EXPECT_EQ(row_count(), 0);
    }
  }
}

TEST_F(FetchTest, HostKeysAreExactAndANewBlockReplacesAnEndedRow) {
  // Routes given with a host answer for that host alone, so the two spellings of the domain can
  // reply differently on the same path.
  server_.route("www.ldlc.com", "/", ScriptedResponse::page("busy", 429));
  server_.route("ldlc.com", "/", ScriptedResponse::page("bare"));
  auto f = fetcher();
  ASSERT_EQ(f->fetch_page("https://www.ldlc.com/")->status, 429);
  // The bare domain is another key: still asked.
  auto bare = f->fetch_page("https://ldlc.com/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 200);
  EXPECT_EQ(bare->body, "bare");
  EXPECT_FALSE(row("ldlc.com"));
  EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + 900, 429}));

  // A later job, once the cool-down ended, replaces the row with its own block.
  clock_.set({kT0 + 900, 0});
  server_.route("www.ldlc.com", "/", ScriptedResponse::page("gone", 403));
  // Needs a new fetcher: the first one still holds the host blocked in memory, whatever the clock
  // says. The clock stands exactly on retry_at, which already counts as free.
  ASSERT_EQ(fetcher()->fetch_page("https://www.ldlc.com/")->status, 403);
  // The new delay counts from the moved clock, 900 + 3600 = 4500 s after kT0, and does not extend
  // the old one. The single row checked next shows that the old row was replaced and not kept
  // beside it.
  EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + 900 + 3600, 403}));
  EXPECT_EQ(row_count(), 1);
}

TEST_F(FetchTest, CoolDownRowsOfEarlierJobs) {
  server_.route("/", ScriptedResponse::page("ok"));
  // retry_at equal to the current second: free.
  execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES('www.ldlc.com'," + std::to_string(kT0) + ",429)");
  auto f = fetcher();
  auto page = f->fetch_page("https://www.ldlc.com/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(server_.request_count(), 1u);

  // One second later: cooling down; answered with the row's status, nothing sent, nothing new.
  execute("UPDATE source_cooldowns SET retry_at=" + std::to_string(kT0 + 1) + ",status=451");
  // The same fetcher can be used again because the 200 above left no block in its memory, so the
  // row alone decides here.
  page = f->fetch_page("https://www.ldlc.com/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 451);
  EXPECT_EQ(page->body, "");
  EXPECT_EQ(server_.request_count(), 1u);
  // Answering from a cool-down must not write it again: a rewrite would push retry_at forward each
  // time the host is asked.
  EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + 1, 451}));

  // The cool-down did not block the host for the job: once it ends, the host is asked again.
  clock_.set({kT0 + 1, 0});
  page = f->fetch_page("https://www.ldlc.com/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(FetchTest, StoreFailuresOfTheCoolDowns) {
  server_.route("/", ScriptedResponse::page("busy", 429));
  // A cool-down spoilt once the fetcher's store is open (its opening drops such a row) is no
  // failure: it is passed over, the host is asked, and its refusal writes a sound row in its
  // place.
  auto f = fetcher();
  // The row's end lies 60 s ahead, so if it were honoured the request would be withheld. Its
  // status, 70000, is no HTTP status, which makes the row unusable.
  execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES('www.ebay.fr'," + std::to_string(kT0 + 60) +
          ",70000)");
  auto page = f->fetch_page("https://www.ebay.fr/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 429);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(row("www.ebay.fr"), (Row{kT0 + 900, 429}));

  // Cool-downs that cannot be read at all (their table renamed meanwhile): no request, and the
  // error in the store's frame, as the window tells it.
  execute("ALTER TABLE source_cooldowns RENAME TO kept_cooldowns");
  // Asks a different host on purpose: the previous one is now blocked in memory and might be
  // answered without the table being read.
  page = f->fetch_page("https://www.ldlc.com/");
  ASSERT_FALSE(page);
  // Only the frame and the database path are checked, since what follows is the database's own
  // message.
  EXPECT_TRUE(page.error().display().starts_with("Base de données " + db_path_ + " : ")) << page.error();
  EXPECT_EQ(server_.request_count(), 1u);
  execute("ALTER TABLE kept_cooldowns RENAME TO source_cooldowns");

  // A refused cool-down write: the page is answered all the same and the block in memory stays;
  // the cool-down is written at the next request, here of another host, once the store takes it.
  server_.route("ldlc.com", "/", ScriptedResponse::page("bare"));
  // The trigger makes inserts fail while reads of the table go on working, which separates this
  // case from the renamed table above.
  execute("CREATE TRIGGER refuse BEFORE INSERT ON source_cooldowns BEGIN SELECT RAISE(ABORT,'refus du test'); END");
  page = f->fetch_page("https://www.ldlc.com/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 429);
  EXPECT_EQ(server_.request_count(), 2u);
  // Together with the 429 above, this shows that the failed write was neither saved nor turned
  // into an error for the caller.
  EXPECT_FALSE(row("www.ldlc.com"));
  page = f->fetch_page("https://www.ldlc.com/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 429);
  EXPECT_EQ(server_.request_count(), 2u);
  execute("DROP TRIGGER refuse");
  ASSERT_EQ(f->fetch_page("https://ldlc.com/")->status, 200);
  EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + 900, 429}));
  // Nullopt means nothing is left to write, so the late write above has also cleared the pending
  // entry.
  EXPECT_EQ(f->record_unrecorded_cooldowns(), std::nullopt);
}

// While another program keeps the write lock past the wait, a merchant's refusal is answered as
// any refusal, its host blocked for the job; the cool-down the store could not take is said at
// the end of the job in French, naming the merchant, or written there once the lock is free.
TEST_F(FetchTest, ACoolDownRefusedByABusyStoreIsWrittenLaterOrSaid) {
  server_.route("/", ScriptedResponse::page("indisponible", 503));
  auto made = Fetcher::create_for_tests(server_.fetcher_options(8000, &clock_));
  ASSERT_TRUE(made) << made.error();
  Fetcher& f = **made;
  auto store = Store::open(db_path_);
  ASSERT_TRUE(store) << store.error();
  // The fetcher's waits run on a clock of the test's own, so that each ends at once.
  std::chrono::steady_clock::time_point waited{};
  // The first function tells the time and the second takes the place of sleeping: it moves the
  // time forward by the pause. A wait for the lock thus reaches its limit with no real delay. This
  // has to be set before the store is moved into the fetcher.
  store->connection().set_wait_clock({[&] { return waited; }, [&](auto pause) { waited += pause; }});
  f.attach_store(std::move(store).value());

  auto holder = sql::Connection::open(db_path_);
  ASSERT_TRUE(holder) << holder.error();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. The fetcher can
  // still read cool-downs meanwhile, but cannot record one.
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));
  auto page = f.fetch_page("https://www.ldlc.com/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 503);
  EXPECT_EQ(page->body, "indisponible");
  ASSERT_EQ(f.fetch_page("https://www.ldlc.com/")->status, 503);
  EXPECT_EQ(server_.request_count(), 1u) << "blocked for the job";
  // Tries the pending write again while the lock is still held, so it fails once more and returns
  // the sentence to show. The entry stays pending, as the second call below relies on it.
  const std::optional<std::string> said = f.record_unrecorded_cooldowns();
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "Délai de blocage non enregistré pour LDLC (503) : Base de données " + db_path_ +
                       " : base verrouillée par un autre accès en cours. La prochaine collecte pourra redemander "
                       "ces sites avant la fin du délai.");
  ASSERT_TRUE(holder->execute("COMMIT"));
  // Read after the lock is released and before the next attempt, so that the row found at the end
  // is known to come from that attempt.
  EXPECT_FALSE(row("www.ldlc.com"));
  EXPECT_EQ(f.record_unrecorded_cooldowns(), std::nullopt);
  EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + 900, 503}));
}

TEST_F(FetchTest, WithoutAStoreBlocksStayInMemory) {
  server_.route("/", ScriptedResponse::page("busy", 503));
  auto f = fetcher(/*with_store=*/false);
  ASSERT_EQ(f->fetch_page("https://www.ebay.fr/")->status, 503);
  auto again = f->fetch_page("https://www.ebay.fr/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 503);
  EXPECT_EQ(again->body, "");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(row_count(), 0);
  // Another fetcher (another job) asks again.
  ASSERT_EQ(fetcher(false)->fetch_page("https://www.ebay.fr/")->status, 503);
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(FetchTest, FiveRedirectsAreFollowedAndTheSixthIsRefused) {
  for (int i = 1; i <= 6; ++i) {
    // Locations are paths alone, so the chain stays on whichever host entered it. Odd steps use
    // 301 and even ones 307, so both kinds must be followed and counted alike.
    server_.route("/hop" + std::to_string(i), ScriptedResponse::redirect("/hop" + std::to_string(i + 1), i % 2 ? 301 : 307));
  }
  server_.route("/hop7", ScriptedResponse::page("arrived"));
  server_.route("/start5", ScriptedResponse::redirect("https://ebay.fr/hop3", 308));

  auto f = fetcher();
  // start5 -> ebay.fr/hop3 -> hop4 -> hop5 -> hop6 -> hop7: five redirects.
  auto page = f->fetch_page("https://www.ldlc.com/start5");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "arrived");
  // One request for the first address and one for each of the five redirects.
  EXPECT_EQ(server_.request_count(), 6u);
  EXPECT_EQ(server_.requests().back().host(), "ebay.fr");
  EXPECT_EQ(row_count(), 0);

  // hop1 -> ... -> hop7 needs six: the sixth is refused, as a request without an answer.
  auto refused = f->fetch_page("https://www.ebay.fr/hop1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Fetch(std::string(kRedirectRefused)));
  // Six more requests, hop1 to hop6. The redirect to hop7 is refused before it is sent, which is
  // why hop6 is the last target the server saw.
  EXPECT_EQ(server_.request_count(), 12u);
  EXPECT_EQ(server_.requests().back().target, "/hop6");
  // A refused redirect counts as no answer: status 503 and 300 s, filed under the host that was
  // asked.
  EXPECT_EQ(row("www.ebay.fr"), (Row{kT0 + 300, 503}));
  // The server would answer hop7 with a page, so the 503 can come only from the block in memory.
  auto blocked = f->fetch_page("https://www.ebay.fr/hop7");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->status, 503);
  EXPECT_EQ(server_.request_count(), 12u);
}

TEST_F(FetchTest, RedirectsOutsideTheMerchantsAreRefused) {
  const std::string ipczen = "https://www.ipczen.com" + kIpczenPage;
  const char* refused_targets[] = {"https://www.example.org/", "http://www.ldlc.com/fiche", "https://www.ldlc.com:8443/",
                                   "https://ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html"};
  for (const char* target : refused_targets) {
    SCOPED_TRACE(target);
    execute("DELETE FROM source_cooldowns");
    server_.route("/away", ScriptedResponse::redirect(target));
    const std::size_t before = server_.request_count();
    // A refused redirect blocks the host for the life of the fetcher, so each target gets a new
    // one. The row is deleted above for the same reason.
    auto page = fetcher()->fetch_page("https://www.ldlc.com/away");
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), AppError::Fetch(std::string(kRedirectRefused)));
    // One request is the one for /away itself; the refused target was not asked.
    EXPECT_EQ(server_.request_count(), before + 1);
    EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + 300, 503}));
  }
}

TEST_F(FetchTest, RedirectsResolveRelativeLocationsAndKeepTheAskedHost) {
  // Resolved against /a/d, the ".." climbs from /a/ to the root, which gives /b/c?x=1. The
  // fragment stays on the client side and must not show up in the target.
  server_.route("/a/d", ScriptedResponse::redirect("../b/c?x=1#frag", 303));
  server_.route("/b/c?x=1", ScriptedResponse::page("resolved"));
  auto f = fetcher();
  auto page = f->fetch_page("https://www.ldlc.com/a/d");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->body, "resolved");
  ASSERT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(server_.requests()[1].target, "/b/c?x=1");
  EXPECT_EQ(server_.requests()[1].host(), "www.ldlc.com");

  // A redirect to the IPCZEN page keeps the asking host's User-Agent and key.
  server_.route("/to-ipczen", ScriptedResponse::redirect("https://www.ipczen.com" + kIpczenPage));
  server_.route(kIpczenPage, ScriptedResponse::page("refused", 429));
  page = f->fetch_page("https://ebay.fr/to-ipczen");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 429);
  const auto last = server_.requests().back();
  EXPECT_EQ(last.host(), "www.ipczen.com");
  // The first request went to another merchant host, so its User-Agent is the browser one. Asked
  // directly, the last host would be sent a different one, as the next test shows.
  EXPECT_EQ(last.header("User-Agent"), server_.requests().front().header("User-Agent"));
  EXPECT_EQ(row("ebay.fr"), (Row{kT0 + 900, 429}));
  EXPECT_FALSE(row("www.ipczen.com"));
}

TEST_F(FetchTest, RequestHeadersAsSent) {
  const std::string browser =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
      "Safari/537.36";
  struct Case {
    std::string url, target, host, user_agent;
  };
  // Query and percent escapes must arrive unchanged, while fragments are dropped. The last row is
  // the one with its own User-Agent.
  const Case cases[] = {
      {"https://www.ldlc.com/recherche/rtx%203090/?page=2#top", "/recherche/rtx%203090/?page=2", "www.ldlc.com", browser},
      {"https://ldlc.com/fiche/PB1.html", "/fiche/PB1.html", "ldlc.com", browser},
      {"https://www.ebay.fr/sch/i.html?_nkw=rtx+3090", "/sch/i.html?_nkw=rtx+3090", "www.ebay.fr", browser},
      {"https://ebay.fr/itm/1", "/itm/1", "ebay.fr", browser},
      {"https://www.ipczen.com" + kIpczenPage + "#avis", kIpczenPage, "www.ipczen.com",
       "Brickwarden/0.3 (local price reader; mervokan.fr)"},
  };
  // One fetcher serves the whole table, so the User-Agent has to be chosen anew for each request
  // and must not stick from the one before.
  auto f = fetcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    server_.route(c.target, ScriptedResponse::page("ok"));
    auto page = f->fetch_page(c.url);
    ASSERT_TRUE(page) << page.error();
    const test::ReceivedRequest r = server_.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("Host"), c.host);
    EXPECT_EQ(r.header("User-Agent"), c.user_agent);
    EXPECT_EQ(r.header("Accept"), "text/html,application/xhtml+xml;q=0.9");
    EXPECT_EQ(r.header("Accept-Language"), "fr-FR,fr;q=0.9");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers) names.insert(text::ascii_lower(name));
    // Comparing the whole set catches a header the HTTP library adds by itself as well as a
    // missing one. Names are put in lower case first because their case carries no meaning.
    EXPECT_EQ(names, (std::set<std::string>{"host", "user-agent", "accept", "accept-language", "accept-encoding"}));
  }
}

// `data` compressed as one gzip member, as servers send it.
std::string gzip_deflated(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size for this stream, so one deflate call with Z_FINISH can
  // complete and return Z_STREAM_END. It has to be called after deflateInit2, whose settings it
  // takes into account.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  // next_in takes a non-const pointer in zlib's default declaration; deflate reads the input and
  // does not write to it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer from the worst-case size to the bytes written, so no padding zeros follow the
  // gzip member.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A body sent as given, labelled with a content coding.
ScriptedResponse coded(std::string body, std::string coding) {
  ScriptedResponse r = ScriptedResponse::page(std::move(body));
  // Adds the label only. The body goes out byte for byte as given, which is what lets a test send
  // damaged gzip or a false label.
  r.headers.emplace_back("Content-Encoding", std::move(coding));
  return r;
}

// The page as the fetcher decodes it; a stream that stops early is a failed read, never a
// shorter page.
TEST_F(FetchTest, GzipBodiesAreWholeOrFail) {
  std::string page;
  for (int i = 0; page.size() < 200'000; ++i) page += "<li class=\"s-item\">Annonce " + std::to_string(i) + "</li>";
  const std::string deflated = gzip_deflated(page);
  // The announced length matches the shortened body, so the HTTP transfer is complete and only the
  // gzip stream itself reveals the cut.
  auto cut_with_length = coded(deflated.substr(0, deflated.size() / 3), "gzip");
  auto cut_by_close = cut_with_length;
  // Here the closing of the connection marks the end of the body, so the transfer has no length to
  // be checked against either.
  cut_by_close.close_delimited = true;
  // A gzip member ends with 8 bytes, a CRC-32 and the length. All the compressed data is still
  // there, so this checks that the missing trailer alone is a failure.
  auto no_trailer = coded(deflated.substr(0, deflated.size() - 8), "gzip");
  auto bad_crc = deflated;
  // The CRC fills the first four of the last eight bytes, positions size-8 to size-5. Flipping a
  // bit at size-6 damages the checksum and leaves the data and the length as they were.
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  auto trailing_garbage = coded(deflated + "garbage!", "gzip");
  struct Case {
    const char* path;
    ScriptedResponse response;
    std::optional<std::string> body;  // else a gzip failure
  };
  // The name of the coding is matched without regard to case and x-gzip means the same. Members
  // that follow one another are joined into one page, and an empty body is an empty page rather
  // than a broken stream.
  const Case cases[] = {
      {"/whole", coded(deflated, "gzip"), page},
      {"/whole-by-close", [&] { auto r = coded(deflated, "GZIP"); r.close_delimited = true; return r; }(), page},
      {"/x-gzip", coded(deflated, "x-gzip"), page},
      {"/two-members", coded(gzip_deflated("<p>un</p>") + gzip_deflated("<p>deux</p>"), "gzip"), "<p>un</p><p>deux</p>"},
      {"/empty", coded("", "gzip"), ""},
      {"/cut-with-length", cut_with_length, std::nullopt},
      {"/cut-by-close", cut_by_close, std::nullopt},
      {"/no-trailer", no_trailer, std::nullopt},
      {"/bad-crc", coded(bad_crc, "gzip"), std::nullopt},
      {"/trailing-garbage", trailing_garbage, std::nullopt},
      // Codings that were not offered are not decoded: the body stays as it came.
      {"/deflate", coded("raw deflate bytes", "deflate"), "raw deflate bytes"},
      {"/br", coded("brotli bytes", "br"), "brotli bytes"},
      {"/gzip-then-br", coded("gz+br bytes", "gzip, br"), "gz+br bytes"},
  };
  // Sharing one fetcher works because a failed body does not block the host. If it did, the cases
  // after the first failure would get an empty page from memory.
  auto f = fetcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server_.route(c.path, c.response);
    auto got = f->fetch_page(std::string("https://www.ldlc.com") + c.path);
    if (c.body) {
      ASSERT_TRUE(got) << got.error();
      // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two pages of
      // 200,000 bytes.
      EXPECT_TRUE(got->body == *c.body) << got->body.size();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), AppError::Kind::Fetch);
      EXPECT_TRUE(got.error().text().starts_with("gzip: ")) << got.error();
    }
  }
  EXPECT_EQ(row_count(), 0);  // a body that breaks off blocks nothing
}

TEST_F(FetchTest, GzipPagesAreDecodedAndBadBytesReplaced) {
  ScriptedResponse coded = ScriptedResponse::page("<h1>Carte graphique \xc3\xa0 699,99 \xe2\x82\xac</h1>");
  // Here the server does the compressing, so coded.body remains the plain text and can be compared
  // directly below.
  coded.gzip = true;
  server_.route("/gz", coded);
  server_.route("/latin1", ScriptedResponse::page("prix : 699 \xe2\x82 \xe9t\xe9"));
  auto f = fetcher();
  auto page = f->fetch_page("https://www.ldlc.com/gz");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->body, coded.body);
  page = f->fetch_page("https://www.ldlc.com/latin1");
  ASSERT_TRUE(page) << page.error();
  // Three replacements: one for the cut sequence E2 82, and one for each lone E9. The space and
  // the "t" that follow bad bytes must survive.
  EXPECT_EQ(page->body, "prix : 699 \xef\xbf\xbd \xef\xbf\xbdt\xef\xbf\xbd");
}

TEST_F(FetchTest, PageSizeLimits) {
  const std::string limit(kMaxPageBytes, 'a');
  const std::string over(kMaxPageBytes + 1, 'a');
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::optional<std::string> error;  // else the whole body comes back
  };
  auto declared = ScriptedResponse::page("");
  declared.declared_length = kMaxPageBytes + 1;  // refused from the head alone
  auto exact_gzip = ScriptedResponse::page(limit);
  exact_gzip.gzip = true;  // its coded length, sent as Content-Length, is over the limit
  auto gzip_over = ScriptedResponse::page(over);
  gzip_over.gzip = true;
  auto chunked_over = ScriptedResponse::page(over);
  // A chunked answer announces no length, so the excess can be noticed only while the body is
  // read. The error text is the same as for a compressed page that grows too large.
  chunked_over.chunked = true;
  const Case cases[] = {
      {"declared", declared, "Page trop grande"},
      {"exact", ScriptedResponse::page(limit), std::nullopt},
      {"exact-gzip", exact_gzip, std::nullopt},
      {"gzip-over", gzip_over, "Page trop grande après décompression"},
      {"chunked-over", chunked_over, "Page trop grande après décompression"},
  };
  // One fetcher for all cases again: a page that is too large must not block its host when the
  // status was 200.
  auto f = fetcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route(std::string("/") + c.name, c.response);
    auto page = f->fetch_page(std::string("https://www.ldlc.com/") + c.name);
    if (c.error) {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error(), AppError::Fetch(*c.error));
    } else {
      ASSERT_TRUE(page) << page.error();
      EXPECT_EQ(page->body.size(), kMaxPageBytes);
      EXPECT_TRUE(page->body == limit);
    }
  }
  EXPECT_EQ(row_count(), 0);

  // A refusal recorded from the head stays when the page is then too large.
  auto refused_large = ScriptedResponse::page("", 503);
  refused_large.declared_length = 5'000'000;
  server_.route("/refused-large", refused_large);
  auto page = f->fetch_page("https://www.ebay.fr/refused-large");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), AppError::Fetch("Page trop grande"));
  EXPECT_EQ(row("www.ebay.fr"), (Row{kT0 + 900, 503}));
}

TEST_F(FetchTest, BodyFailuresAfterTheHeadBlockNothing) {
  auto stalled = ScriptedResponse::page("<html>never finished</html>");
  stalled.stall = test::kForever;
  auto stalled_mid_body = stalled;
  // Six bytes are exactly "<html>", so the wait begins after real data has arrived and not
  // straight after the head.
  stalled_mid_body.stall_after_body_bytes = 6;
  stalled_mid_body.chunked = true;
  auto short_body = ScriptedResponse::page("only this");
  // The text has 9 bytes, so 91 of the announced 100 are missing when the connection ends.
  short_body.declared_length = 100;
  auto broken_gzip = ScriptedResponse::page("this is not gzip");
  broken_gzip.headers.emplace_back("Content-Encoding", "gzip");
  struct Case {
    const char* path;
    ScriptedResponse response;
    const char* says;
  };
  const Case cases[] = {
      {"/stall-after-head", stalled, "timed out"},
      {"/stall-mid-body", stalled_mid_body, "timed out"},
      {"/short", short_body, "remaining"},
      {"/broken-gzip", broken_gzip, "gzip"},
  };
  for (const auto& [path, response, says] : cases) {
    SCOPED_TRACE(path);
    server_.route(path, response);
    // The short time-out of 700 ms keeps the two stalled cases brief; the other two fail without
    // waiting for it.
    auto f = fetcher(true, 700);
    auto page = f->fetch_page(std::string("https://www.ldlc.com") + path);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), AppError::Kind::Fetch);
    EXPECT_NE(page.error().text().find(says), std::string::npos) << page.error();
    EXPECT_EQ(row_count(), 0);
    // Not blocked: the next fetch of the job asks again.
    server_.route(path, ScriptedResponse::page("ok"));
    // Must use the same fetcher, because a block would live in its memory. The body "ok" shows
    // that the server was asked again.
    auto again = f->fetch_page(std::string("https://www.ldlc.com") + path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->body, "ok");
  }
}

TEST_F(FetchTest, TheTimeOutBoundsTheHeadAndEachBodyWaitApart) {
  // 1500 ms to the head, then 1500 ms without body data: each wait is under 2600 ms, the
  // whole exchange is not.
  auto slow = ScriptedResponse::page("<html>slow but steady</html>");
  slow.delay_before_head = std::chrono::milliseconds(1500);
  slow.stall = std::chrono::milliseconds(1500);
  slow.stall_after_body_bytes = 6;
  server_.route("/slow", slow);
  // The two pauses add up to 3000 ms, so a single limit of 2600 ms laid over the whole exchange
  // would fail here.
  auto page = fetcher(true, 2600)->fetch_page("https://www.ldlc.com/slow");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->body, "<html>slow but steady</html>");
}

// A body that keeps coming, a byte at a time, each well within the wait for body data: the
// deadline of the whole page ends it, as its error says, well before the 40 s the server
// would take. How soon after the deadline the fetch returns is measured apart
// (bench/collect_bench.cpp).
TEST_F(FetchTest, ADeadlineBoundsTheWholePage) {
  auto trickling = ScriptedResponse::page(std::string(400, 'x'));
  trickling.trickle = std::chrono::milliseconds(100);
  server_.route("/trickle", trickling);
  // The wait limit of 2000 ms is longer than both the 100 ms between bytes and the 1500 ms
  // deadline, so it cannot be what ends this fetch.
  auto options = server_.fetcher_options(2000, &clock_);
  options.page_deadline_ms = 1500;
  auto f = Fetcher::create_for_tests(options);
  ASSERT_TRUE(f);
  auto page = (*f)->fetch_page("https://www.ebay.fr/trickle");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), AppError::Fetch("Operation timed out: the request took more than 1500 milliseconds"));
  // The head had arrived with status 200 before the deadline struck, so the host is not treated as
  // silent.
  EXPECT_EQ(row_count(), 0);
  EXPECT_EQ(kPageDeadline, std::chrono::seconds(60));
}

TEST_F(FetchTest, NoAnswerCoolsTheHostDownForFiveMinutes) {
  server_.route(kIpczenPage, ScriptedResponse::silence());
  // The real clock dates this one.
  auto made = Fetcher::create_for_tests(server_.fetcher_options(1000));
  ASSERT_TRUE(made);
  auto store = Store::open(db_path_);
  ASSERT_TRUE(store);
  (*made)->attach_store(std::move(store).value());
  // The two readings enclose the moment the fetcher dated the row. As retry_at is that moment plus
  // 300, it must lie between before + 300 and after + 300, however long the time-out took.
  const std::int64_t before = timeutil::now().seconds;
  auto page = (*made)->fetch_page("https://www.ipczen.com" + kIpczenPage);
  const std::int64_t after = timeutil::now().seconds;
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind(), AppError::Kind::Fetch);
  const auto r = row("www.ipczen.com");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_GE(r->retry_at, before + 300);
  EXPECT_LE(r->retry_at, after + 300);
  auto again = (*made)->fetch_page("https://www.ipczen.com" + kIpczenPage);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 503);
  EXPECT_EQ(again->body, "");
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(FetchTest, CertificateFromAnotherAuthorityIsNoAnswer) {
  HttpsServer impostor(test::Issuer::Foreign);
  impostor.route("/", ScriptedResponse::page("should never be read"));
  // The options come from the impostor, so the connection is led to it, and not to the fixture's
  // server.
  auto made = Fetcher::create_for_tests(impostor.fetcher_options(8000, &clock_));
  ASSERT_TRUE(made);
  auto store = Store::open(db_path_);
  ASSERT_TRUE(store);
  (*made)->attach_store(std::move(store).value());
  auto page = (*made)->fetch_page("https://www.ldlc.com/");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind(), AppError::Kind::Fetch);
  // The handshake fails before any HTTP is sent, so the server counts no request although it was
  // contacted.
  EXPECT_EQ(impostor.request_count(), 0u);
  EXPECT_EQ(row("www.ldlc.com"), (Row{kT0 + 300, 503}));
}

TEST_F(FetchTest, RefusedConnectionIsNoAnswer) {
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in the zeroed address is 0, which asks the system to pick a free one; getsockname
  // then reads back which it was.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(probe);
  FetcherTestOptions options = server_.fetcher_options(8000, &clock_);
  options.connect_to = {"www.ebay.fr:443:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))};
  auto made = Fetcher::create_for_tests(options);
  ASSERT_TRUE(made);
  auto store = Store::open(db_path_);
  ASSERT_TRUE(store);
  (*made)->attach_store(std::move(store).value());
  auto page = (*made)->fetch_page("https://www.ebay.fr/sch/i.html?_nkw=rtx");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind(), AppError::Kind::Fetch);
  EXPECT_EQ(row("www.ebay.fr"), (Row{kT0 + 300, 503}));
}

TEST_F(FetchTest, ThreeReadersShareOneFetcher) {
  const std::pair<std::string, std::string> pages[] = {
      {"https://www.ldlc.com/recherche/rtx/", "/recherche/rtx/"},
      {"https://www.ebay.fr/sch/i.html?_nkw=rtx", "/sch/i.html?_nkw=rtx"},
      {"https://www.ipczen.com" + kIpczenPage, kIpczenPage},
  };
  for (const auto& [url, target] : pages) {
    auto response = ScriptedResponse::page("page " + target);
    // If the fetcher let one request through at a time, the server would hold back the first
    // answer until the time-out, and the test would fail.
    response.wait_for_in_flight = 3;  // answers only once all three are being served at once
    server_.route(target, response);
  }
  auto f = fetcher(true, 8000);
  // Sized before the threads start, so each one writes its own element and nothing is moved under
  // it. The initial error makes a reader that did not run show up as a failure.
  std::vector<Result<FetchedPage>> results(3, AppError::Message("not run"));
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value, since the loop changes it while the threads run. The rest is
    // shared by reference and outlives them thanks to the joins below.
    readers.emplace_back([&, i] { results[i] = f->fetch_page(pages[i].first); });
  }
  for (std::thread& t : readers) t.join();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_EQ(results[i]->body, "page " + pages[i].second);
  }
  EXPECT_EQ(server_.max_in_flight(), 3u);
}

TEST_F(FetchTest, ConcurrentBlocksOfOneHost) {
  server_.route("/", ScriptedResponse::page("busy", 429));
  auto f = fetcher();
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      auto page = f->fetch_page("https://www.ebay.fr/");
      // A reader may get its 429 from the server or from a block another reader has just set, so
      // the status is checked and the body is not.
      EXPECT_TRUE(page && page->status == 429);
    });
  }
  for (std::thread& t : readers) t.join();
  // With the clock standing still, whichever reader writes last leaves the same row.
  EXPECT_EQ(row("www.ebay.fr"), (Row{kT0 + 900, 429}));
  // How many of the four readers got through before the block was set depends on timing, so the
  // number is noted and not fixed. What must hold is that a later fetch adds no request.
  const std::size_t sent = server_.request_count();
  EXPECT_GE(sent, 1u);
  ASSERT_EQ(f->fetch_page("https://www.ebay.fr/")->status, 429);
  EXPECT_EQ(server_.request_count(), sent);
}

}  // namespace
}  // namespace bw
