/*
 * Checks how the store turns rows of the settings table into typed answers, and which writes move
 * a connection's data version. The tests reach the database through the fixture's store(), and one
 * of them opens further connections on the same file. A setting is read in layers: read_setting
 * gives the stored text or nothing, while the typed readers map one exact word to the unusual
 * choice and other text to the default. A failed read is an error and not a default.
 */
#include <gtest/gtest.h>

#include "store/store.h"
#include "support/store_fixture.h"

namespace bw {
namespace {

using SettingsTest = StoreFixture;

// With no row, read_setting still succeeds and holds an empty optional, so an absent key can be
// told from a failed read.
TEST_F(SettingsTest, EmptyTableGivesEveryDefault) {
  EXPECT_EQ(*store().read_auto_refresh(), true);
  EXPECT_EQ(*store().briefing_voice_enabled(), false);
  EXPECT_EQ(*store().configuration_sourcing(), SourcingMode::Strict);
  EXPECT_EQ(*store().personalized_configurations(), false);
  EXPECT_EQ(*store().read_setting("briefing_voice"), std::nullopt);
}

// The comparison is case-sensitive and nothing is trimmed: "paused" turns auto refresh off, while
// "Paused" and "paused " leave it at its default, true.
TEST_F(SettingsTest, OnlyTheExactWordCounts) {
  struct Case {
    const char* key;
    const char* value;
    bool auto_refresh, voice, mixed, personalized;
  };
  const Case cases[] = {
      {"auto_refresh", "paused", false, false, false, false},
      {"auto_refresh", "Paused", true, false, false, false},
      {"auto_refresh", " paused", true, false, false, false},
      {"auto_refresh", "paused ", true, false, false, false},
      {"auto_refresh", "", true, false, false, false},
      {"auto_refresh", "enabled", true, false, false, false},
      {"briefing_voice", "enabled", true, true, false, false},
      {"briefing_voice", "Enabled", true, false, false, false},
      {"briefing_voice", "disabled", true, false, false, false},
      {"configuration_sourcing", "mixed", true, false, true, false},
      {"configuration_sourcing", "Mixed", true, false, false, false},
      {"configuration_sourcing", "mixed ", true, false, false, false},
      {"configuration_sourcing", "strict", true, false, false, false},
      {"personalized_configurations", "enabled", true, false, false, true},
      {"personalized_configurations", "ENABLED", true, false, false, false},
      {"personalized_configurations", "disabled", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "='" + c.value + "'");
    // Without this, the "paused" row of an early case would still be there in the briefing_voice
    // cases, which expect auto refresh to be true.
    ASSERT_TRUE(store().execute("DELETE FROM settings"));
    ASSERT_TRUE(store().set_setting(c.key, c.value));
    EXPECT_EQ(*store().read_auto_refresh(), c.auto_refresh);
    EXPECT_EQ(*store().briefing_voice_enabled(), c.voice);
    EXPECT_EQ(*store().configuration_sourcing(), c.mixed ? SourcingMode::Mixed : SourcingMode::Strict);
    EXPECT_EQ(*store().personalized_configurations(), c.personalized);
    // The raw reader returns the text unchanged, spaces included, and an empty string counts as a
    // present value.
    EXPECT_EQ(*store().read_setting(c.key), std::optional<std::string>(c.value));
  }
}

TEST_F(SettingsTest, ValueOfAnotherTypeIsADatabaseError) {
  // X'...' is a blob literal in SQL, so the row exists but does not hold text.
  ASSERT_TRUE(store().execute("INSERT INTO settings(key,value) VALUES('auto_refresh',X'7061757365')"));
  auto result = store().read_auto_refresh();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Database);
}

TEST_F(SettingsTest, DataVersionMovesOnlyForOtherConnections) {
  auto other = Store::open(dir_.path() + "/bw.db");
  ASSERT_TRUE(other) << other.error();
  const std::int64_t first = *store().data_version();
  EXPECT_EQ(*store().data_version(), first);
  ASSERT_TRUE(store().set_setting("auto_refresh", "paused"));
  // A connection's own commit leaves its number alone, so a poller using it is not woken by its
  // own writes.
  const std::int64_t after_own = *store().data_version();
  EXPECT_EQ(after_own, first);
  ASSERT_TRUE(other->set_setting("auto_refresh", "enabled"));
  // Only a difference is checked: the number says that something changed, not how much.
  EXPECT_NE(*store().data_version(), after_own);
  // Opening another connection on the current file is not a change either.
  const std::int64_t before_open = *store().data_version();
  auto third = Store::open(dir_.path() + "/bw.db");
  ASSERT_TRUE(third);
  EXPECT_EQ(*store().data_version(), before_open);
}

}  // namespace
}  // namespace bw
