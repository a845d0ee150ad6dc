// The Marché tab's side panels in whole frames without a display: the family list follows the
// filter and a click, the project panel shows the tower and leads back to "Ma tour", at the
// narrowest widths of each layout.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/gui_app_fixture.h"
#include "support/ui/headless.h"
#include "ui/frame.h"
#include "ui/update.h"

namespace bw::ui {
namespace {

class SidePanelsTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
    app_->tab = AppTab::Market;
  }
  HeadlessUi::Draw draw() {
    return [this] { update(*app_); };
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(SidePanelsTest, FilterAndChooseAFamily) {
  for (float width : {999.0f, 1149.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 880));
    app_->family_filter_text.clear();
    app_->selected_family = "rtx-3090";
    ui.frames(2, draw());
    EXPECT_TRUE(ui.item("GPU"));
    EXPECT_TRUE(ui.item("Alim"));
    const auto panel = ui.window_rect("##families");
    ASSERT_TRUE(panel);
    const auto field = ui.item("##family_filter");
    ASSERT_TRUE(field);
    EXPECT_LE(field->max.x, panel->max.x);

    app_->family_filter_text = "3090";
    ui.frames(1, draw());
    EXPECT_TRUE(ui.item("GPU"));
    EXPECT_FALSE(ui.item("Alim"));
    const auto row = ui.item("RTX 3090  —");
    ASSERT_TRUE(row);

    app_->selected_family = "rtx-5090";
    app_->listing_filter.title_filter = "ventus";
    ui.click(ImVec2(panel->min.x + 30, row->centre().y), draw());
    EXPECT_EQ(app_->selected_family, "rtx-3090");
    EXPECT_TRUE(app_->listing_filter.title_filter.empty());
  }
}

TEST_F(SidePanelsTest, ProjectPanelShowsSlotsAndLeadsToMaTour) {
  HeadlessUi ui(ImVec2(1150, 880));
  ui.frames(2, draw());
  const auto panel = ui.window_rect("##project");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(ui.item("Carte graphique"));
  EXPECT_TRUE(ui.item("À trouver"));
  const auto button = ui.item("Modifier ma tour");
  ASSERT_TRUE(button);
  EXPECT_LE(button->max.x, panel->max.x);
  ui.click(button->centre(), draw());
  EXPECT_EQ(app_->tab, AppTab::MyTower);
}

TEST_F(SidePanelsTest, BriefingRowSwitchesTheVoiceAndSpeaks) {
  Briefing briefing;
  briefing.headline = "Tout est calme";
  app_->briefing = briefing;

  HeadlessUi ui(ImVec2(1149, 880));
  ui.frames(2, draw());
  EXPECT_FALSE(ui.window_rect("##project"));
  EXPECT_FALSE(ui.item("Voix locale"));

  // The narrowest window with the project panel: the whole row stays inside it.
  ui.set_display(ImVec2(1150, 880));
  ui.frames(2, draw());
  const auto panel = ui.window_rect("##project");
  ASSERT_TRUE(panel);
  const auto box = ui.item("Voix locale");
  const auto read = ui.item("Lire");
  ASSERT_TRUE(box && read);
  EXPECT_LE(read->max.x, panel->max.x);
  EXPECT_LE(box->max.x, panel->max.x);
  EXPECT_GT(box->min.y, ui.item("##command")->max.y - 1);  // a row of its own, under the command box

  ui.click(box->centre(), draw());
  EXPECT_TRUE(app_->briefing_voice);
  EXPECT_EQ(*other().read_setting("briefing_voice"), std::optional<std::string>("enabled"));
  ui.click(ui.item("Lire")->centre(), draw());
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].input, std::optional<std::string>("Tout est calme."));
  EXPECT_EQ(app_->toast.text, "Briefing lu localement.");
}

TEST_F(SidePanelsTest, CommandBoxSubmitsOnEnterOnly) {
  HeadlessUi ui(ImVec2(1380, 880));
  ui.frames(2, draw());
  const auto field = ui.item("##command");
  ASSERT_TRUE(field);
  EXPECT_LE(field->width(), 200);
  ui.click(field->centre(), draw());
  ui.type("mets en pause");
  ui.frames(1, draw());
  EXPECT_EQ(app_->command_text, "mets en pause");
  EXPECT_TRUE(app_->auto_refresh);  // typing alone submits nothing
  ui.press_key(ImGuiKey_Enter, draw());
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_TRUE(app_->command_text.empty());
}

}  // namespace
}  // namespace bw::ui
