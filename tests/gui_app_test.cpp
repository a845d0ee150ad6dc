// The window's application state without a display: the start-up state, the list orders.
#include <gtest/gtest.h>

#include <memory>

#include "app/gui_app.h"
#include "support/gui_app_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using fixtures::slot;

TEST_F(GuiAppFixture, EmptyStoreOpensOnANewUnsavedProject) {
  std::unique_ptr<GuiApp> app = start();
  EXPECT_EQ(app->project.name, "Ma configuration IA");
  EXPECT_EQ(app->project.revision, 0);
  EXPECT_EQ(app->tab, AppTab::Configurations);
  EXPECT_EQ(app->selected_family, "rtx-3090");
  EXPECT_EQ(app->ceiling_text, "800");
  EXPECT_EQ(app->name_text, "Ma configuration IA");
  EXPECT_EQ(app->budget_text, "");
  EXPECT_EQ(app->owned_label_texts.size(), app->project.slots.size());
  EXPECT_EQ(app->offer_form.product_id, "rtx-3090");
  EXPECT_EQ(app->offer_form.condition, static_cast<std::uint8_t>(OfferCondition::Used));
  EXPECT_EQ(app->listing_filter.condition, 4);
  EXPECT_EQ(app->configuration_selector, 4);
  EXPECT_TRUE(app->auto_refresh);
  EXPECT_TRUE(app->allow_used);
  EXPECT_FALSE(app->pending_completion);
  EXPECT_EQ(app->resume_notice, "");
  // The new project is not saved by the start-up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
  // The first reload ran: three trends and bands of the selected family, no offers.
  EXPECT_EQ(app->trends.size(), 3u);
  EXPECT_EQ(app->bands.size(), 3u);
  EXPECT_TRUE(app->latest_offers.empty());
  EXPECT_TRUE(app->family_offers);
  EXPECT_EQ(app->last_reload, now_);
  // Tracking may start at once: the last job start lies 30 s back.
  EXPECT_EQ(app->job_started_at, now_ - std::chrono::seconds(30));
  EXPECT_TRUE(app->job_start_gap_passed(now_));
  EXPECT_EQ(app->offline, false);
  EXPECT_EQ(app->database_path, db_path_);
}

TEST_F(GuiAppFixture, OfflineFlagIsKept) {
  options_.offline = true;
  EXPECT_TRUE(start()->offline);
}

TEST(CollectionTargetOrder, WorkedExample) {
  std::vector<std::string> ids = {"rtx-4090", "psu-850", "ryzen-9900x", "psu-1000", "rtx-3090"};
  BuildRequest request;
  request.target = "rtx-4090";
  order_collection_targets(ids, request);
  EXPECT_EQ(ids, (std::vector<std::string>{"rtx-4090", "psu-1000", "rtx-3090", "ryzen-9900x", "psu-850"}));
}

}  // namespace
}  // namespace bw
