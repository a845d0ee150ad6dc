// The frame's layout pieces in headless frames: the width rules, the header bar's tab, and the
// central panel's notice, notes and disabled tab view.
#include "ui/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/ui/headless.h"
#include "ui/widgets.h"

namespace bw::ui {
namespace {

TEST(FrameRulesTest, WidthsAreRoundedToAThirtySecondBeforeTheThresholds) {
  struct Case {
    float display_width;
    bool compact;
    float family_width;
    bool project_panel;
  };
  // The first width is a multiple of 1/32 (31999/32), so it stays under 1000 and is compact.
  // 999.99 × 32 = 31999.68 rounds to 32000, which gives 1000 and the wide layout. The pair around
  // 1150 checks the project panel's threshold in the same way.
  const Case cases[] = {
      {999.96875f, true, 175, false},   // 1000 - 1/32
      {999.99f, false, 210, false},     // rounds to 1000
      {1000, false, 210, false},
      {1149.96875f, false, 210, false},
      {1150, false, 210, true},
      {1380, false, 210, true},
  };
  for (const Case& c : cases) {
    HeadlessUi ui(ImVec2(c.display_width, 700));
    float width = 0;
    // The width is read inside the frame callback and kept in a local, so the rules below are
    // checked as plain functions of a number.
    ui.frame([&] { width = screen_width(); });
    EXPECT_EQ(is_compact(width), c.compact) << c.display_width;
    EXPECT_EQ(family_panel_width(is_compact(width)), c.family_width) << c.display_width;
    EXPECT_EQ(shows_project_panel(width), c.project_panel) << c.display_width;
  }
  // An ordered comparison with NaN is false, so both rules answer no. A rule turned round into a
  // negated comparison, such as !(width >= 1000), would answer yes here.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(is_compact(nan));
  EXPECT_FALSE(shows_project_panel(nan));
}

// A header and a central panel whose tab view is the tab's title and one button.
struct FrameRun {
  AppTab tab = AppTab::MyTower;
  std::optional<std::string> notice;
  std::vector<std::string> notes;
  bool enabled = true;
  int button_clicks = 0;

  // The closure holds a pointer to this object, so the FrameRun must outlive it. Fields changed
  // between two frames take effect at the next one. The header runs first: it takes its strip from
  // the layout and may change the tab, which the central panel's body then reads.
  HeadlessUi::Draw draw() {
    return [this] {
      PanelLayout layout;
      header_bar(layout, false, tab);
      central_panel(layout, notice, notes, enabled, [this] {
        tab_title_view(tab);
        if (plain_button("Bouton de l'onglet")) ++button_clicks;
      });
    };
  }
};

TEST(CentralPanelTest, AClickedTabIsTheOneDrawnInTheSameFrame) {
  HeadlessUi ui;
  FrameRun run;
  ui.frames(2, run.draw());
  const auto central = ui.window_rect("##central");
  ASSERT_TRUE(central);
  EXPECT_EQ(central->min.y, HEADER_HEIGHT);
  EXPECT_EQ(central->max.y, 880);
  // The header's tabs carry the same words as the titles, so only text below the header counts as
  // the tab view's title.
  const auto title = [&](const char* text) {
    for (const TracedItem& t : ui.items()) {
      if (t.text == text && t.min.y > HEADER_HEIGHT) return true;
    }
    return false;
  };
  EXPECT_TRUE(title("Ma tour"));

  // Hover, press and release get one frame each, because a button reports its click on release.
  // The checks then read the very frame in which the tab changes; one more frame would hide a
  // title that lags behind.
  ui.mouse_to(ui.item("Mes projets")->centre());
  ui.frame(run.draw());
  ui.mouse_down(true);
  ui.frame(run.draw());
  ui.mouse_down(false);
  ui.frame(run.draw());  // the click is reported in this frame
  EXPECT_EQ(run.tab, AppTab::MyProjects);
  EXPECT_TRUE(title("Mes projets")) << "the header is drawn before the central panel";
  EXPECT_FALSE(title("Ma tour"));
}

TEST(CentralPanelTest, TheNoticeLineAndItsNotes) {
  struct Case {
    std::optional<std::string> notice;
    std::vector<std::string> notes;
    bool section;
  };
  const Case cases[] = {
      {"Collecte terminée.", {}, false},
      {std::nullopt, {"ldlc : 3 offres"}, false},  // the notes wait for the Sources tab
      {"Collecte terminée.", {"ldlc : 3 offres"}, true},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    FrameRun run;
    run.notice = c.notice;
    run.notes = c.notes;
    ui.frames(2, run.draw());
    const auto title = ui.items().back();  // the button is last; the title just before it
    // Counting from the end finds the tab's title whatever was drawn above it: a notice, a notes
    // section, both or neither.
    const auto heading = ui.items()[ui.items().size() - 2];
    EXPECT_EQ(title.text, "Bouton de l'onglet");
    EXPECT_EQ(ui.item("Résultats des sources").has_value(), c.section) << c.notes.size();
    EXPECT_FALSE(ui.item("ldlc : 3 offres")) << "the section starts closed";
    if (c.notice) {
      const auto line = ui.item(*c.notice);
      ASSERT_TRUE(line);
      EXPECT_TRUE(ui.colours_in(*line).count(colour::SAND));
      EXPECT_GT(heading.min.y, line->max.y + 8) << "the separator's spacing";
    } else {
      EXPECT_EQ(heading.min.y, HEADER_HEIGHT + 16) << "the tab view starts at the panel's margin";
    }
  }
}

TEST(CentralPanelTest, NotesAreListedOnceEachInOrder) {
  HeadlessUi ui;
  FrameRun run;
  run.notice = "Collecte terminée.";
  // The repeated "A" is dropped and the first occurrence keeps its place, so three notes give two
  // lines. The list is gathered in drawing order, which checks the order and the repeats together.
  run.notes = {"A", "B", "A"};
  ui.frames(2, run.draw());
  ui.click(ui.item("Résultats des sources")->centre(), run.draw());
  ui.frame(run.draw());
  std::vector<std::string> listed;
  for (const TracedItem& t : ui.items()) {
    if (t.text == "A" || t.text == "B") listed.push_back(t.text);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"A", "B"}));
}

TEST(CentralPanelTest, AWaitingCompositionGreysTheTabButNotTheNotes) {
  HeadlessUi ui;
  FrameRun run;
  run.notice = "Composition prioritaire : fin de la requête en cours, puis recherche des pièces.";
  run.notes = {"A"};
  run.enabled = false;
  ui.frames(2, run.draw());
  ui.click(ui.item("Bouton de l'onglet")->centre(), run.draw());
  EXPECT_EQ(run.button_clicks, 0) << "the tab view ignores clicks";
  const AppTab before = run.tab;
  ui.click(ui.item("Résultats des sources")->centre(), run.draw());
  ui.frame(run.draw());
  EXPECT_TRUE(ui.item("A")) << "the section still opens";
  EXPECT_EQ(run.tab, before);

  // The same button now counts a click, which shows that the earlier zero came from the disabled
  // state and not from a click that missed. Its position is looked up again because the opened
  // section sits above it.
  run.enabled = true;
  ui.click(ui.item("Bouton de l'onglet")->centre(), run.draw());
  EXPECT_EQ(run.button_clicks, 1);
}

}  // namespace
}  // namespace bw::ui
