// The Marché tab's side panels in whole frames without a display: the family list follows the
// filter and a click, the project panel shows the tower and leads back to "Ma tour", at the
// narrowest widths of each layout.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "app/side_panels.h"
#include "support/gui_app_fixture.h"
#include "support/run_process.h"
#include "support/ui/cut_text.h"
#include "support/ui/headless.h"
#include "ui/frame.h"
#include "ui/side_panels.h"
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

// Every family priced, at a price as wide as the list's prices get.
std::vector<Offer> offers_of_every_family() {
  std::vector<Offer> offers;
  int listing = 1;
  for (const CatalogEntry& entry : catalog_entries()) {
    offers.push_back(fixtures::offer(entry.id, listing++, 477'900, 0));
  }
  return offers;
}

// In both layouts every family's price is whole and on one edge, and its name, cut to fit
// before it, still reads apart from every other family's.
TEST_F(SidePanelsTest, FamilyPricesStayWholeAndNamesReadApart) {
  const std::vector<Offer> offers = offers_of_every_family();
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(offers)));
  ASSERT_TRUE(app_->reload_local_data());
  ASSERT_FALSE(app_->family_prices.empty());
  std::size_t families = 0;
  for (const FamilyGroup& group : matching_families("")) families += group.entries.size();

  // The normal layout and the compact one (a 175-point panel).
  for (float width : {1380.0f, 999.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 880));
    ui.frames(2, draw());
    const auto panel = ui.window_rect("##families");
    ASSERT_TRUE(panel);
    EXPECT_NEAR(panel->width(), width < 1000 ? 175 : 210, 0.5) << "the panel keeps its width";
    const float right = panel->max.x - 12;  // the panel's inner margin
    std::set<std::string> checked;
    std::map<std::string, std::string> shown;  // the name each row shows, by family
    std::optional<float> price_edge;
    // The rows in view, then those further down once the list is scrolled to its end.
    for (int pass = 0; pass < 2; ++pass) {
      for (const FamilyGroup& group : matching_families("")) {
        for (const CatalogEntry* entry : group.entries) {
          const auto row = ui.item(family_row_text(*entry, app_->family_prices));
          if (!row || row->max.y > panel->max.y) continue;
          const FamilyRow texts = family_row(*entry, app_->family_prices);
          std::optional<Rect> name, price;
          for (const TracedItem& t : ui.items()) {
            if (t.min.y < row->min.y || t.max.y > row->max.y) continue;  // another row
            if (t.text == texts.price) price = Rect{t.min, t.max};
            if (t.text != texts.price && is_whole_or_cut(t.text, texts.name)) {
              name = Rect{t.min, t.max};
              shown[std::string(entry->id)] = t.text;
            }
          }
          ASSERT_TRUE(price) << texts.price << " of " << entry->id;
          ASSERT_TRUE(name) << entry->id;
          EXPECT_LE(price->max.x, right + 0.5f) << entry->id << ": the price is whole";
          if (!price_edge) price_edge = price->max.x;
          EXPECT_NEAR(price->max.x, *price_edge, 0.5) << entry->id << ": the prices end on one edge";
          EXPECT_LT(name->max.x, price->min.x) << entry->id << ": the name stops before its price";
          checked.insert(std::string(entry->id));
        }
      }
      ui.mouse_to(ImVec2(panel->min.x + 40, panel->max.y - 40));
      ImGui::GetIO().MouseWheel = -200;
      ui.frames(2, draw());
    }
    EXPECT_EQ(checked.size(), families);
    std::map<std::string, std::string> seen;
    for (const auto& [id, text] : shown) {
      const auto [other, fresh] = seen.emplace(text, id);
      EXPECT_TRUE(fresh) << id << " and " << other->second << " both read \"" << text << "\"";
    }
    EXPECT_EQ(shown.size(), families);
  }

  // The longest board's name is cut at 210 points; hovering it shows the whole name.
  HeadlessUi ui(ImVec2(1380, 1400));
  app_->family_filter_text = "tomahawk";
  ui.frames(2, draw());
  const CatalogEntry& board = *find_catalog_product("msi-x870e-tomahawk");
  const auto row = ui.item(family_row_text(board, app_->family_prices));
  ASSERT_TRUE(row);
  EXPECT_FALSE(ui.item(board.name)) << "cut with …";
  ui.mouse_to(row->centre());
  ui.frames(2, draw());
  EXPECT_TRUE(ui.item(board.name)) << "in the tooltip";
}

TEST_F(SidePanelsTest, SlotListElidesLongNamesWithinThePanel) {
  const std::string owned = "Boîtier moyen tour récupéré de mon ancienne machine, panneau latéral en verre trempé";
  fixtures::slot(app_->project, SlotRole::Cpu).choice = Choice::chosen_offer(fixtures::offer("cpu", 1, 50'000, 0));
  fixtures::slot(app_->project, SlotRole::Case).choice = Choice::owned_part(owned);
  HeadlessUi ui(ImVec2(1380, 880));
  ui.frames(2, draw());
  const auto panel = ui.window_rect("##project");
  ASSERT_TRUE(panel);
  const std::string cpu(find_catalog_product("cpu")->name);
  int cut = 0;
  for (const TracedItem& t : ui.items()) {
    if (t.min.x < panel->min.x) continue;  // not in the right panel
    for (const std::string& whole : {cpu, owned}) {
      if (t.text == whole || !is_whole_or_cut(t.text, whole)) continue;
      ++cut;
      EXPECT_LE(t.max.x, panel->max.x - 12 + 0.5f) << t.text;
      EXPECT_LT(t.max.y - t.min.y, 2 * ImGui::GetTextLineHeight()) << "one line: " << t.text;
    }
  }
  EXPECT_EQ(cut, 2);
}

// Each catalog product in its slot, in turn: its name, cut to the panel, still ends with the
// words that tell it from the other catalog names, so that no two of a role read alike.
TEST_F(SidePanelsTest, SlotNamesReadApartWithinTheirRole) {
  HeadlessUi ui(ImVec2(1380, 880));
  int listing = 1;
  for (const ProductCategory category : FAMILY_CATEGORY_ORDER) {
    const std::optional<SlotRole> role = role_for_category(category);
    if (!role) continue;  // complete machines take no slot
    const Project before = app_->project;
    std::map<std::string, std::string> seen;  // text shown, by whom
    for (const CatalogEntry* entry : catalog_entries_of_category(category)) {
      SCOPED_TRACE(entry->id);
      fixtures::slot(app_->project, *role).choice =
          Choice::chosen_offer(fixtures::offer(entry->id, listing++, 47'900, 0));
      ui.frames(2, draw());
      const auto panel = ui.window_rect("##project");
      ASSERT_TRUE(panel);
      std::optional<std::string> shown;
      for (const TracedItem& t : ui.items()) {
        if (t.min.x >= panel->min.x && is_whole_or_cut(t.text, entry->name)) shown = t.text;
      }
      ASSERT_TRUE(shown);
      // A name that shares no beginning with another is cut at its end.
      const std::string_view name(entry->name);
      const std::size_t keep_from = distinguishing_start(name);
      if (keep_from > 0) {
        EXPECT_TRUE(shown->ends_with(name.substr(keep_from))) << *shown;
      }
      const auto [other, fresh] = seen.emplace(*shown, entry->id);
      EXPECT_TRUE(fresh) << entry->id << " reads like " << other->second << ": " << *shown;
    }
    app_->project = before;
  }
}

// A tower that does not validate has no figures: the panel says why in their place, inside
// it, with the way to "Ma tour" still there; mended, the figures come back.
TEST_F(SidePanelsTest, AnEditedTowerThatDoesNotValidateShowsWhyInPlaceOfItsFigures) {
  const Offer used = fixtures::offer("rtx-3090", 1, 50'000, 0, OfferCondition::Used);
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(&used, 1)));
  fixtures::slot(app_->project, SlotRole::Gpu).choice = Choice::chosen_offer(used);
  ASSERT_TRUE(app_->reload_local_data());
  const std::string headline = summarize_evaluation(app_->evaluation, priced_slot_counts(app_->project)).headline;
  app_->set_slot_policy(0, SlotPolicy::NewOnly);
  ASSERT_TRUE(app_->reload_local_data());

  HeadlessUi ui(ImVec2(1380, 880));
  ui.frames(2, draw());
  const auto panel = ui.window_rect("##project");
  ASSERT_TRUE(panel);
  const auto title = ui.item(INVALID_TOWER_HEADLINE);
  const auto why = ui.item("Carte graphique : état de l'offre incompatible avec la préférence");
  ASSERT_TRUE(title && why);
  EXPECT_LT(title->max.y, why->min.y + 1);
  EXPECT_GE(why->min.x, panel->min.x);
  EXPECT_LE(why->max.x, panel->max.x - 12 + 0.5f);
  EXPECT_FALSE(ui.item(headline)) << "no figures of the tower it was";
  EXPECT_TRUE(ui.item("Modifier ma tour"));

  app_->set_slot_policy(0, SlotPolicy::Any);
  ASSERT_TRUE(app_->reload_local_data());
  ui.frames(1, draw());
  EXPECT_FALSE(ui.item(INVALID_TOWER_HEADLINE));
  EXPECT_TRUE(ui.item(headline));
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

// Another program keeps the file's write lock past the store's wait (the SQLite shell inside
// BEGIN EXCLUSIVE after a write): a tick of "Voix locale" is refused with the store's words,
// and from the next frame the box is drawn unticked, as the file holds the voice; "Lire" then
// answers "Voix locale désactivée." beside a box that says the same. Once the lock is gone, a
// tick is stored and drawn.
TEST_F(SidePanelsTest, AVoiceTickRefusedAfterTheLockWaitLeavesTheBoxAsTheFileHoldsIt) {
  Briefing briefing;
  briefing.headline = "Tout est calme";
  app_->briefing = briefing;
  HeadlessUi ui(ImVec2(1380, 880));
  ui.frames(2, draw());
  const ImU32 mark = ImGui::GetColorU32(ImGuiCol_CheckMark);
  // Whether the box's square holds the check mark in the last frame.
  const auto drawn_ticked = [&] {
    const auto box = ui.item("Voix locale");
    if (!box) {
      ADD_FAILURE() << "no box";
      return false;
    }
    return ui.colours_in(Rect{box->min, ImVec2(box->min.x + box->height(), box->max.y)}).contains(mark);
  };
  ASSERT_FALSE(drawn_ticked());
  const auto box = ui.item("Voix locale");
  ASSERT_TRUE(box);

  LineProcess holder("/usr/bin/sqlite3", {db_path_});
  ASSERT_EQ(holder.exchange("BEGIN EXCLUSIVE; INSERT INTO settings(key,value) VALUES('held','1'); SELECT 'held';"),
            "held");
  ui.click(box->centre(), draw());
  ASSERT_TRUE(app_->toast.text);
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_NE(app_->toast.text->find("base verrouillée par un autre accès en cours"), std::string::npos)
      << *app_->toast.text;
  ui.frame(draw());
  EXPECT_FALSE(app_->briefing_voice);
  EXPECT_FALSE(drawn_ticked()) << "drawn as the file holds it";
  ui.click(ui.item("Lire")->centre(), draw());
  EXPECT_EQ(app_->toast.text, "Voix locale désactivée.");
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(*other().read_setting("briefing_voice"), std::nullopt);

  ui.click(box->centre(), draw());
  ui.frame(draw());
  EXPECT_TRUE(drawn_ticked());
  EXPECT_EQ(*other().read_setting("briefing_voice"), std::optional<std::string>("enabled"));
}

// The panel's briefing line tells the state tracking is in here: offline before a suspension,
// a suspension before the stored setting; the counts stay.
TEST_F(SidePanelsTest, TheBriefingLineTellsTheWindowsTrackingState) {
  ASSERT_TRUE(app_->briefing);
  const std::string line = app_->briefing->status_line;
  ASSERT_TRUE(line.starts_with("Active · ")) << line;
  const std::string counts = line.substr(line.find(" · "));
  struct Case {
    const char* what;
    bool offline, suspended, paused;
    const char* label;
  };
  const Case cases[] = {
      {"on", false, false, false, "Active"},
      {"paused", false, false, true, "En pause"},
      {"suspended", false, true, false, "Suspendue"},
      {"offline", true, false, false, "Hors ligne"},
      {"offline and suspended", true, true, false, "Hors ligne"},
  };
  HeadlessUi ui(ImVec2(1380, 880));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->set_auto_refresh(!c.paused);
    ASSERT_TRUE(app_->reload_local_data());
    app_->offline = c.offline;
    if (c.suspended) {
      app_->auto_refresh = false;
      app_->tracking_suspension = "Base de données " + db_path_ + " : disque plein";
    }
    ui.frames(1, draw());
    EXPECT_TRUE(ui.item(c.label + counts)) << c.label + counts;
  }
}

// A click on the status bar's tracking box: from the next frame on, the panel's briefing line
// says the state the status bar says, with no reload between; the counts stay.
TEST_F(SidePanelsTest, TheBriefingLineFollowsTheTrackingBoxFromTheNextFrame) {
  ASSERT_TRUE(app_->briefing);
  const std::string line = app_->briefing->status_line;
  ASSERT_TRUE(line.starts_with("Active · ")) << line;
  const std::string counts = line.substr(line.find(" · "));
  HeadlessUi ui(ImVec2(1380, 880));
  ui.frames(2, draw());
  const MonotonicInstant reloaded = app_->last_reload;
  for (const auto& [label, bar] : {std::pair{"En pause", "En pause"}, std::pair{"Active", "Actif pendant l'ouverture"}}) {
    SCOPED_TRACE(label);
    const auto box = ui.item("Suivi automatique des prix");
    ASSERT_TRUE(box);
    ui.click(box->centre(), draw());
    ui.frame(draw());
    EXPECT_TRUE(ui.item(bar));
    EXPECT_TRUE(ui.item(label + counts)) << label + counts;
  }
  EXPECT_EQ(app_->last_reload, reloaded) << "no reload came between";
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

// The command box's reply is a toast whose amounts are never cut across two lines, in the
// window at 1380 px and at its narrowest (the toast has one width in both).
TEST_F(SidePanelsTest, TheCommandBoxsToastKeepsItsAmountsWhole) {
  std::vector<Offer> offers;
  for (int listing = 1; listing <= 5; ++listing) {
    offers.push_back(fixtures::offer("rtx-3090", listing, 69'628 + (listing - 3) * 1'000, 0, OfferCondition::Used));
  }
  ASSERT_TRUE(app_->store.insert_offers(offers));
  ASSERT_TRUE(app_->reload_local_data());
  for (float width : {1380.0f, 1040.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 880));
    ui.frames(2, draw());
    ui.click(ui.item("##command")->centre(), draw());
    ui.type("combien pour une 3090 ?");
    ui.press_key(ImGuiKey_Enter, draw());
    ui.frames(1, draw());
    ASSERT_TRUE(app_->toast.text);
    const std::string& text = *app_->toast.text;
    const auto toast = ui.window_rect("##toast");
    ASSERT_TRUE(toast);
    const std::vector<std::string> lines = ui.drawn_lines(*toast);
    const std::vector<std::string> amounts = amounts_in(text);
    EXPECT_GE(amounts.size(), 3u) << text;
    for (const std::string& amount : amounts) {
      EXPECT_EQ(count_of(lines, amount), count_of({without_blanks(text)}, amount))
          << amount << " in " << text << " drawn as " << testing::PrintToString(lines);
    }
  }
}

}  // namespace
}  // namespace bw::ui
