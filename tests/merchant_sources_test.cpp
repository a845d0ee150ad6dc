/*
 * Turns the fixed table of merchant sources, a set of product ids and a moment into a plan: which
 * sources serve the request, and which of them are still cooling down. The tests write rows to
 * source_cooldowns in a store held in memory, then read them through active_cooldown for one host
 * or source_statuses for the whole table. The moment is passed in and not read from a clock, so
 * the limits are tested to the second. A row that is over, too far ahead or malformed counts as no
 * cooldown, while a table that cannot be read is an error.
 */
#include "collection/merchant_sources.h"

#include <gtest/gtest.h>

#include "records/merchant_hosts.h"

namespace bw {
namespace {

// Rows are written as offsets from this moment, in seconds. The SQL texts of the spoilt rows
// repeat it as a literal (1700000900 is kNow + 900), so the two must change together.
constexpr std::int64_t kNow = 1'700'000'000;

// The status is wider here than the 16 bits of the plan's status, like the integer column the row
// is written to.
struct CooldownRow {
  std::string host;
  std::int64_t retry_at;
  std::int64_t status;
};

class MerchantSourcesTest : public ::testing::Test {
 protected:
  MerchantSourcesTest() {
    auto opened = Store::open(":memory:");
    // EXPECT and not ASSERT: the ASSERT macros return from the function they stand in, which a
    // constructor does not allow.
    EXPECT_TRUE(opened) << opened.error();
    store_.emplace(std::move(opened).value());
  }

  // An ASSERT that fails in here leaves this helper only. The test is marked as failed but goes
  // on, without the row.
  void insert(const CooldownRow& r) {
    auto st = store_->connection().prepare("INSERT INTO source_cooldowns(host,retry_at,status) VALUES(?1,?2,?3)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, r.host));
    ASSERT_TRUE(st->bind(2, r.retry_at));
    ASSERT_TRUE(st->bind(3, r.status));
    ASSERT_TRUE(st->run());
  }

  // Optional because a store comes out of open(), which can fail, so there is none to hold before
  // the constructor's body has run.
  std::optional<Store> store_;
};

// Reads the table alone, so it needs neither the fixture nor a store.
TEST(MerchantSourceTableTest, ThreeSourcesInOrder) {
  const auto sources = merchant_sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].name, "LDLC");
  EXPECT_EQ(sources[0].host, kLdlcHost);
  // An empty filter means the source serves all products. The third source names one product, and
  // is left out of the plan when ids are given and that one is not among them.
  EXPECT_TRUE(sources[0].product_filter.empty());
  EXPECT_EQ(sources[1].name, "eBay");
  EXPECT_EQ(sources[1].host, kEbayHost);
  EXPECT_TRUE(sources[1].product_filter.empty());
  EXPECT_EQ(sources[2].name, "IPCZEN (RTX 3090)");
  EXPECT_EQ(sources[2].host, kIpczenHost);
  ASSERT_EQ(sources[2].product_filter.size(), 1u);
  EXPECT_EQ(sources[2].product_filter[0], "rtx-3090");
}

TEST_F(MerchantSourcesTest, SourcePlans) {
  // The defaults let a bare name such as {"LDLC"} stand for a source that is in the plan and free
  // to be asked.
  struct Expected {
    std::string name;
    std::optional<std::int64_t> retry_at = std::nullopt;
    std::optional<std::uint16_t> status = std::nullopt;
  };
  struct Case {
    const char* name;
    std::vector<CooldownRow> rows;
    std::vector<std::string> ids;
    std::vector<Expected> statuses;
    // Set only when no listed source is free, and then the earliest end: with ends at kNow + 3600
    // and kNow + 900 it is kNow + 900. Once rtx-3090 is asked for, IPCZEN joins the plan free, and
    // there is nothing to wait for.
    std::optional<std::int64_t> waiting_until;
  };
  const std::string ldlc(kLdlcHost), ebay(kEbayHost), ipczen(kIpczenHost);
  // No id at all means the whole table, while ids that match nothing still leave the two
  // unfiltered sources. Ids are compared with their case, so "RTX-3090" does not bring in IPCZEN.
  const Case cases[] = {
      {"all sources when no id is given", {}, {}, {{"LDLC"}, {"eBay"}, {"IPCZEN (RTX 3090)"}}, std::nullopt},
      {"the one IPCZEN product", {}, {"rtx-3090"}, {{"LDLC"}, {"eBay"}, {"IPCZEN (RTX 3090)"}}, std::nullopt},
      {"another catalog product", {}, {"rtx-4090"}, {{"LDLC"}, {"eBay"}}, std::nullopt},
      {"ids outside the catalog", {}, {"nope", "RTX-3090"}, {{"LDLC"}, {"eBay"}}, std::nullopt},
      {"one of several ids", {}, {"rtx-4090", "rtx-3090"}, {{"LDLC"}, {"eBay"}, {"IPCZEN (RTX 3090)"}}, std::nullopt},
      {"one source cooling down",
       {{ldlc, kNow + 600, 429}},
       {"rtx-4090"},
       {{"LDLC", kNow + 600, 429}, {"eBay"}},
       std::nullopt},
      {"every served source cooling down",
       {{ldlc, kNow + 3600, 403}, {ebay, kNow + 900, 503}},
       {"rtx-4090"},
       {{"LDLC", kNow + 3600, 403}, {"eBay", kNow + 900, 503}},
       kNow + 900},
      {"IPCZEN free for its product",
       {{ldlc, kNow + 3600, 403}, {ebay, kNow + 900, 503}},
       {"rtx-3090"},
       {{"LDLC", kNow + 3600, 403}, {"eBay", kNow + 900, 503}, {"IPCZEN (RTX 3090)"}},
       std::nullopt},
      {"all three cooling down",
       {{ldlc, kNow + 3600, 403}, {ebay, kNow + 900, 503}, {ipczen, kNow + 300, 503}},
       {},
       {{"LDLC", kNow + 3600, 403}, {"eBay", kNow + 900, 503}, {"IPCZEN (RTX 3090)", kNow + 300, 503}},
       kNow + 300},
      {"a row ending now is over, one second later is not",
       {{ldlc, kNow, 429}, {ebay, kNow + 1, 451}},
       {"rtx-4090"},
       {{"LDLC"}, {"eBay", kNow + 1, 451}},
       std::nullopt},
      // An end further ahead than its status keeps a host away (an hour for a refusal, 15 min
      // for a 429 or a 5xx) was stored while the clock ran ahead: it is not believed, and the
      // source may be asked now.
      {"a refusal ending an hour ahead holds, a second more does not",
       {{ldlc, kNow + 3600, 403}, {ebay, kNow + 3601, 451}},
       {},
       {{"LDLC", kNow + 3600, 403}, {"eBay"}, {"IPCZEN (RTX 3090)"}},
       std::nullopt},
      {"a 429 ending 900 s ahead holds, 901 s or a year ahead does not",
       {{ldlc, kNow + 900, 429}, {ebay, kNow + 901, 503}, {ipczen, kNow + 365 * 86400, 429}},
       {},
       {{"LDLC", kNow + 900, 429}, {"eBay"}, {"IPCZEN (RTX 3090)"}},
       std::nullopt},
      {"a status that blocks nothing, as long as a refusal",
       {{ldlc, kNow + 3600, 418}, {ebay, kNow + 3601, 418}},
       {},
       {{"LDLC", kNow + 3600, 418}, {"eBay"}, {"IPCZEN (RTX 3090)"}},
       std::nullopt},
      {"rows of other hosts count for nothing",
       {{"ldlc.com", kNow + 900, 429}, {"ebay.fr", kNow + 900, 429}, {"www.example.org", kNow + 900, 429}},
       {},
       {{"LDLC"}, {"eBay"}, {"IPCZEN (RTX 3090)"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by the whole table of cases, so the rows of the case before must go
    // first.
    ASSERT_TRUE(store_->execute("DELETE FROM source_cooldowns"));
    for (const CooldownRow& r : c.rows) insert(r);
    auto plan = source_statuses(*store_, kNow, c.ids);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->waiting_until, c.waiting_until);
    // Must stop the case: the loop below indexes the plan by the expected count.
    ASSERT_EQ(plan->statuses.size(), c.statuses.size());
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      const SourceStatus& got = plan->statuses[i];
      EXPECT_EQ(got.name, c.statuses[i].name);
      EXPECT_EQ(got.retry_at, c.statuses[i].retry_at) << got.name;
      EXPECT_EQ(got.status, c.statuses[i].status) << got.name;
      const std::vector<std::string> filter =
          got.name == "IPCZEN (RTX 3090)" ? std::vector<std::string>{"rtx-3090"} : std::vector<std::string>{};
      EXPECT_EQ(got.product_filter, filter);
    }
  }
}

TEST_F(MerchantSourcesTest, ActiveCooldown) {
  insert({"www.ldlc.com", kNow + 10, 451});
  // The end itself is outside the cooldown. For a row ending at kNow + 10, the host is held at
  // kNow + 9 and free at kNow + 10.
  EXPECT_EQ(*active_cooldown(*store_, "www.ldlc.com", kNow), (Cooldown{kNow + 10, 451}));
  EXPECT_EQ(*active_cooldown(*store_, "www.ldlc.com", kNow + 9), (Cooldown{kNow + 10, 451}));
  EXPECT_EQ(*active_cooldown(*store_, "www.ldlc.com", kNow + 10), std::nullopt);
  EXPECT_EQ(*active_cooldown(*store_, "WWW.LDLC.COM", kNow), std::nullopt);  // byte for byte
  EXPECT_EQ(*active_cooldown(*store_, "www.ebay.fr", kNow), std::nullopt);
}

// A row spoilt by hand (written while the store is open, so that no opening dropped it) is
// passed over: the host reads as not cooling down, and the plan still stands on the sound
// rows. Only a store that cannot answer at all fails the plan.
TEST_F(MerchantSourcesTest, SpoiltRowsArePassedOver) {
  // Each row spoils one column and leaves the other sound. 70000 does not fit the 16 bits of a
  // status. SQLite keeps a text, a blob or a fractional number in an integer column as it is, so
  // the reader has to check the type. They are raw SQL because insert() binds integers.
  const std::pair<const char*, const char*> rows[] = {
      {"status out of range", "INSERT INTO source_cooldowns VALUES('www.ebay.fr',1700000900,70000)"},
      {"negative status", "INSERT INTO source_cooldowns VALUES('www.ebay.fr',1700000900,-1)"},
      {"status as text", "INSERT INTO source_cooldowns VALUES('www.ebay.fr',1700000900,'x')"},
      {"retry_at as a real", "INSERT INTO source_cooldowns VALUES('www.ebay.fr',1700000900.5,429)"},
      {"retry_at as text", "INSERT INTO source_cooldowns VALUES('www.ebay.fr','demain',429)"},
      {"retry_at as bytes", "INSERT INTO source_cooldowns VALUES('www.ebay.fr',X'01',429)"},
  };
  for (const auto& [name, sql] : rows) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store_->execute("DELETE FROM source_cooldowns"));
    // A sound row beside the spoilt one, to show that one bad row does not cost the other source
    // its cooldown.
    insert({"www.ldlc.com", kNow + 10, 451});
    ASSERT_TRUE(store_->execute(sql));
    auto one = active_cooldown(*store_, "www.ebay.fr", kNow);
    // The read itself succeeds: a spoilt row is an empty answer, not an error.
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, std::nullopt);
    auto plan = source_statuses(*store_, kNow, {});
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->statuses.size(), 3u);
    EXPECT_EQ(plan->statuses[0].retry_at, kNow + 10);
    EXPECT_EQ(plan->statuses[0].status, 451);
    // The source stays in the plan as free, and neither half of the spoilt row is shown, even
    // where the other column was sound.
    EXPECT_EQ(plan->statuses[1].retry_at, std::nullopt);
    EXPECT_EQ(plan->statuses[1].status, std::nullopt);
  }
  // A store that cannot answer at all.
  ASSERT_TRUE(store_->execute("DROP TABLE source_cooldowns"));
  // A missing table must not read like an empty one, which would report all three sources as free.
  auto plan = source_statuses(*store_, kNow, {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace bw
