// The Marché tab in whole frames without a display: its blocks, the cards drawn only on
// screen, the sections with the price chart open, the filter and the source and watch buttons,
// and the window "Enregistrer une offre".
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/market_view.h"
#include "records/offer_key.h"
#include "records/price.h"
#include "support/gui_app_fixture.h"
#include "support/run_process.h"
#include "support/tower_fixtures.h"
#include "support/ui/headless.h"
#include "ui/cards.h"
#include "ui/market_tab.h"
#include "ui/price_history_view.h"
#include "ui/update.h"

namespace bw::ui {
namespace {

// Runs the whole application on its market tab, with data written through the store and then
// reloaded. Tests change the app's state directly or by clicks, draw at least one frame, then look
// at the items that frame traced.
class MarketTabTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
    // app_ without checking it.
    ASSERT_TRUE(app_);
    app_->tab = AppTab::Market;
    app_->auto_refresh = false;
  }
  HeadlessUi::Draw draw() {
    return [this] { update(*app_); };
  }
  // Prices rise by one euro from 400,00 €, even indices are new and odd ones used, and every third
  // listing has no known shipping. So index 0 costs 400,00 € with delivery unknown, index 1 is
  // used at 401,00 € delivered, and index 2 is new at 402,00 € delivered.
  void store_listings(int count, std::string_view family = "rtx-3090") {
    std::vector<Offer> offers;
    for (int i = 0; i < count; ++i) {
      const std::optional<std::int64_t> shipping = i % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(0);
      offers.push_back(
          fixtures::offer(family, i, 40000 + i * 100, shipping, i % 2 ? OfferCondition::Used : OfferCondition::New));
    }
    ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(offers)));
    // Inserting only writes to the store; the app's own copy follows with the reload. A failed
    // ASSERT here leaves this helper, not the calling test.
    ASSERT_TRUE(app_->reload_local_data());
  }
  // Counts exact matches among the items of the last frame, so a button that every card carries
  // gives the number of cards drawn.
  std::size_t traced(std::string_view text, const HeadlessUi& ui) const {
    return static_cast<std::size_t>(
        std::count_if(ui.items().begin(), ui.items().end(), [&](const TracedItem& t) { return t.text == text; }));
  }
  // The click toggles the section, so call this only on one that is closed and already drawn. A
  // nested section needs its parent opened first.
  void open(HeadlessUi& ui, const char* section) {
    const auto header = ui.item(section);
    ASSERT_TRUE(header) << section;
    ui.click(header->centre(), draw());
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(MarketTabTest, BlocksInOrderAndOnlyTheCardsOnScreen) {
  store_listings(300);
  HeadlessUi ui;
  ui.frames(3, draw());
  const auto heading = ui.item("GeForce RTX 3090");
  const auto header = ui.item("Actualiser les prix");
  const auto budget = ui.item("Composer autour de RTX 3090");
  const auto owned = ui.item("Je possède déjà cette pièce");
  const auto threshold = ui.item("Alerte sous");
  // The cheapest new listing with known shipping is index 2. Index 0 is new and cheaper at 400,00
  // €, but its delivery cost is unknown.
  const auto lines = ui.item("Neuf : 402,00 € livré");
  const auto details = ui.item(SECTION_DETAILS);
  const auto count = ui.item("300 annonce(s) · tri : admissibles d'abord, puis coût connu");
  for (const auto& item : {heading, header, budget, owned, threshold, lines, details, count}) ASSERT_TRUE(item);
  EXPECT_LT(heading->min.y, header->min.y);
  EXPECT_LT(header->min.y, budget->min.y);
  EXPECT_LT(budget->min.y, owned->min.y);
  EXPECT_LT(owned->min.y, threshold->min.y);
  EXPECT_LT(threshold->min.y, lines->min.y);
  EXPECT_LT(lines->min.y, details->min.y);
  EXPECT_LT(details->min.y, count->min.y);
  EXPECT_TRUE(ui.item("livré"));
  // Index 0 at 400,00 € has no delivered cost, so index 1 at 401,00 € supplies the headline and
  // also leads the list, which makes two.
  EXPECT_EQ(traced("401,00 €", ui), 2u) << "the headline, and the cheapest delivered listing's card first";
  const std::size_t cards = traced("Voir", ui);
  EXPECT_GT(cards, 0u);
  EXPECT_LT(cards, 20u) << "only the cards on screen are drawn";
  const auto chart = ui.item(SECTION_CHART);
  ASSERT_TRUE(chart);
  // 880 is the bottom edge of the default headless window. The section is still traced below it,
  // whereas cards out of view are skipped.
  EXPECT_GT(chart->min.y, 880) << "the chart lies below the list, off screen";

  // Scrolled to the end, the chart section is there, open, with its plot or its sentence.
  for (int i = 0; i < 4; ++i) {
    // These ImGui calls run outside a frame callback and act on the current context, so it must be
    // this window's. ScrollMax comes from the content size measured by an earlier frame; repeating
    // the scroll catches up if that height changes on the way down.
    ImGui::SetCurrentContext(ui.context());
    if (ImGuiWindow* central = ImGui::FindWindowByName("##central")) ImGui::SetScrollY(central, central->ScrollMax.y);
    ui.frames(1, draw());
  }
  EXPECT_TRUE(ui.item(SECTION_CHART));
  EXPECT_TRUE(ui.item(SECTION_HISTORY));
  EXPECT_GT(traced("Voir", ui), 0u);
}

TEST_F(MarketTabTest, ChartSectionOpenWithFewListings) {
  store_listings(2);
  HeadlessUi ui(ImVec2(1380, 1600));  // the closing sections on screen
  ui.frames(3, draw());
  ASSERT_TRUE(ui.item(SECTION_CHART));
  EXPECT_TRUE(ui.item(SECTION_BANDS)) << "bands of the three conditions";
  EXPECT_TRUE(ui.item(SECTION_HISTORY));
  EXPECT_FALSE(ui.item(SECTION_NOTES)) << "no collection notes";
  // Two listings give one new and one used. The new one, index 0, has no known shipping and is
  // still counted in the chart.
  EXPECT_TRUE(ui.item("Neuf : dernier relevé 2025-01-31, 1 annonce(s)")) << "the chart's body is drawn";
  // The bands and the history start closed and need a click, while the chart's body was drawn
  // without one. Opening them must not close it.
  open(ui, SECTION_BANDS);
  open(ui, SECTION_HISTORY);
  ui.frames(1, draw());
  EXPECT_TRUE(ui.item(std::string(BAND_FOOTNOTE)));
  EXPECT_TRUE(ui.item(std::string(HISTORY_CAPTION)));
  EXPECT_TRUE(ui.item("Neuf : dernier relevé 2025-01-31, 1 annonce(s)")) << "the chart stays open";
}

TEST_F(MarketTabTest, OneSpaceOfEightBetweenTheLastCardAndTheChartSection) {
  store_listings(2);
  HeadlessUi ui(ImVec2(1380, 1600));
  ui.frames(3, draw());
  // Each card has a checks section, so the lowest bottom edge belongs to the last card. Zero means
  // none was found, which the ASSERT below refuses before the distance is measured.
  float last_card_item = 0;
  for (const TracedItem& t : ui.items()) {
    if (t.text == SECTION_CHECKS) last_card_item = std::max(last_card_item, t.max.y);
  }
  const auto chart = ui.item(SECTION_CHART);
  ASSERT_TRUE(chart);
  ASSERT_GT(last_card_item, 0);
  // GetStyle reads the current context, so this must come before the spacing is taken.
  ImGui::SetCurrentContext(ui.context());
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // The card's inner margin, the space of 8 after each card, then the space of 8 that opens
  // the sections.
  EXPECT_NEAR(chart->min.y - last_card_item, CARD_MARGIN + 8 + 8 + spacing, 0.5f);
}

TEST_F(MarketTabTest, ReadingButtonsOfflineAndWhileAJobRuns) {
  // Two buttons behave differently offline: the one in the header is greyed and leaves no notice,
  // while the one under the alerts stays clickable and answers with an explanation.
  app_->offline = true;
  HeadlessUi ui;
  ui.frames(2, draw());
  open(ui, SECTION_DETAILS);
  open(ui, SECTION_ALERTS);
  const auto refresh = ui.item("Actualiser les prix");
  ASSERT_TRUE(refresh);
  ui.click(refresh->centre(), draw());
  EXPECT_FALSE(app_->notice) << "greyed offline: the click reaches nothing";
  const auto read = ui.item("Lire les pages");
  ASSERT_TRUE(read) << "shown offline too";
  ui.click(read->centre(), draw());
  EXPECT_EQ(app_->notice.value_or(""), "Mode hors ligne : aucune collecte. Les prix enregistrés restent consultables.");

  app_->offline = false;
  // A filled job_receiver is enough for the tab to treat a job as running; the queue behind it is
  // new and empty. The header's button stays on screen and the page-reading one goes away.
  app_->job_receiver.emplace(std::make_shared<CollectorQueue>());
  ui.frames(1, draw());
  EXPECT_TRUE(ui.item("Actualiser les prix"));
  EXPECT_FALSE(ui.item("Lire les pages")) << "a job runs";
  EXPECT_FALSE(ui.item("Alertes lues")) << "no unread alert";
  app_->alerts.push_back(Alert{});
  ui.frames(1, draw());
  EXPECT_TRUE(ui.item("Alertes lues"));
}

TEST_F(MarketTabTest, EmptyStateCompleteMachineAndUnknownFamily) {
  HeadlessUi ui;
  ui.frames(2, draw());
  EXPECT_TRUE(ui.item("0 annonce(s) · tri : admissibles d'abord, puis coût connu"));
  EXPECT_TRUE(ui.item("Aucune offre pour cette famille."));
  EXPECT_TRUE(ui.item("Aucune annonce collectée pour le moment."));
  EXPECT_TRUE(ui.item("Pas de prix reçu"));
  const auto owned = ui.item("Je possède déjà cette pièce");
  ASSERT_TRUE(owned);
  ui.click(owned->centre(), draw());
  ASSERT_TRUE(app_->owned_part_window);
  EXPECT_EQ(app_->owned_part_window->product_id, "rtx-3090");
  // Emptying the optional closes the window, so it plays no part in the checks on the other
  // families.
  app_->owned_part_window.reset();

  app_->choose_family("mac-mini-m4-pro");
  ui.frames(2, draw());
  EXPECT_TRUE(ui.item("Mac mini M4 Pro"));
  EXPECT_FALSE(ui.item("Je possède déjà cette pièce"));
  EXPECT_FALSE(ui.item("Budget")) << "no budget bar for a complete machine";
  EXPECT_TRUE(ui.item("Alerte sous"));

  // The id is written straight into the field, without choose_family. The tab must still draw a
  // frame for a family it cannot find, leaving out the threshold and the details.
  app_->selected_family = "pas-au-catalogue";
  ui.frames(2, draw());
  EXPECT_FALSE(ui.item("Alerte sous"));
  EXPECT_FALSE(ui.item(SECTION_DETAILS));
}

TEST_F(MarketTabTest, OutsideBandWarningFollowsTheFilter) {
  // Five listings around 500 € and one far above: the band holds the outlier above it.
  std::vector<Offer> offers;
  // Indices 0 to 5 give 500,00 € to 505,00 €, all delivered free; the offer added next costs 5
  // 000,00 €.
  for (int i = 0; i < 6; ++i) offers.push_back(fixtures::offer("rtx-3090", i, 50000 + i * 100, 0));
  offers.push_back(fixtures::offer("rtx-3090", 9, 500000, 0));
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(offers)));
  ASSERT_TRUE(app_->reload_local_data());
  // front() on an empty vector is undefined, so the bands are checked before the first one is
  // read.
  ASSERT_FALSE(app_->bands.empty());
  ASSERT_FALSE(app_->bands.front().above_band.empty()) << "the fixture must put one listing above the band";
  const char* warning = "Prix hors de la bande locale — à vérifier (variante, lot, état, vendeur)";
  HeadlessUi ui(ImVec2(1380, 2400));  // every card on screen
  ui.frames(2, draw());
  EXPECT_EQ(traced(warning, ui), 1u);
  // Nothing is reloaded here: the next frame applies the text as it stands. The outlier leaves the
  // list and takes its warning with it.
  app_->listing_filter.max_price_text = "1000";
  ui.frames(1, draw());
  EXPECT_EQ(traced(warning, ui), 0u) << "hidden by the filter, no warning";
}

TEST_F(MarketTabTest, CardButtonsAndTheFilterRow) {
  // The stale listing is the cheaper one and its delivered cost is known, so sorting on cost alone
  // would put it first. The fresh one, dearer and with unknown shipping, must still come before
  // it.
  Offer stale = fixtures::offer("rtx-3090", 1, 30000, 0);
  stale.observed_at = fixtures::stamp(-300'000);
  Offer fresh = fixtures::offer("rtx-3090", 2, 50000, std::nullopt);
  // The scheme and host are in capitals on purpose. The tower keeps the address exactly as stored,
  // while the launcher receives both in lower case, with the capitals of the path kept.
  fresh.url = "HTTPS://WWW.LDLC.COM/fiche/PBrtx-3090-2.html";
  // The span points into a temporary vector that lives until the end of this statement, so it is
  // valid only for the duration of the call.
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(std::vector<Offer>{stale, fresh})));
  ASSERT_TRUE(app_->reload_local_data());
  HeadlessUi ui;
  ui.frames(2, draw());
  EXPECT_EQ(traced("Voir", ui), 2u);
  EXPECT_EQ(traced("Mettre dans la config", ui), 1u) << "the stale listing cannot go into the tower";
  EXPECT_TRUE(ui.item("Observation périmée ou date invalide (> 72 h)"));
  const auto put = ui.item("Mettre dans la config");
  const auto stale_price = ui.item("300,00 €");
  const auto fresh_price = ui.item("500,00 €");
  ASSERT_TRUE(put && stale_price && fresh_price);
  EXPECT_LT(fresh_price->min.y, stale_price->min.y) << "admissible first";
  ui.click(put->centre(), draw());
  const ProjectSlot* gpu = first_slot_of_role(app_->project, SlotRole::Gpu);
  ASSERT_TRUE(gpu && gpu->choice.offer()) << app_->toast.text.value_or("");
  EXPECT_EQ(gpu->choice.offer()->url, fresh.url);

  // "Voir" opens the checked address, normalised, through the window's launcher.
  ui.frames(1, draw());
  // Both cards carry this button. The launched address shows that the one found belongs to the
  // fresh listing, the first in the list.
  const auto view = ui.item("Voir");
  ASSERT_TRUE(view);
  ui.click(view->centre(), draw());
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv, (std::vector<std::string>{"xdg-open", "https://www.ldlc.com/fiche/PBrtx-3090-2.html"}));

  // The filter row, inside "Filtres et détails".
  open(ui, SECTION_DETAILS);
  open(ui, SECTION_FILTER);
  const auto recent = ui.item("Moins de 72 h");
  ASSERT_TRUE(recent);
  // Only the age limit is switched on, so the stale listing drops out and the count goes from two
  // to one.
  ui.click(recent->centre(), draw());
  EXPECT_TRUE(app_->listing_filter.recent_only);
  ui.frames(1, draw());
  EXPECT_TRUE(ui.item("1 annonce(s) · tri : admissibles d'abord, puis coût connu"));
}

TEST_F(MarketTabTest, ConditionChoicesAndTheChecksBeforeBuying) {
  store_listings(2);  // one new, one used
  const Offer unknown = fixtures::offer("rtx-3090", 7, 45000, 0, OfferCondition::Unknown);
  ASSERT_TRUE(app_->store.insert_offers(std::span<const Offer>(&unknown, 1)));
  ASSERT_TRUE(app_->reload_local_data());
  HeadlessUi ui(ImVec2(1380, 1600));
  ui.frames(2, draw());

  // Every card has the same checks, in this order, the warning last.
  const auto checks = ui.item(SECTION_CHECKS);
  ASSERT_TRUE(checks);
  ui.click(checks->centre(), draw());
  const char* lines[] = {"Identité et historique du vendeur sur la plateforme",
                         "Photos réelles, référence et numéro de série", "Test GPU / VRAM récent, facture et garantie",
                         "Paiement protégé, retour et coût livré confirmé",
                         "Prix bas ne signifie pas vendeur fiable. Aucun achat automatique."};
  float previous = checks->max.y;
  for (const char* line : lines) {
    const auto item = ui.item(line);
    ASSERT_TRUE(item) << line;
    EXPECT_EQ(traced(line, ui), 1u) << "only the opened card: " << line;
    EXPECT_GT(item->min.y, previous) << line;
    previous = item->min.y;
  }

  // The condition list: every condition first, then the four in the order of their values.
  open(ui, SECTION_DETAILS);
  open(ui, SECTION_FILTER);
  const auto combo = ui.item("##listing_condition");
  ASSERT_TRUE(combo);
  ui.click(combo->centre(), draw());
  ui.frames(2, draw());  // the list settles under the box once its size is known
  const char* choices[] = {"Tous les états", "Neuf", "Occasion", "Reconditionné", "État non renseigné"};
  // The choices are compared only with each other, since the list may open anywhere on screen; -1
  // lets the first one pass at any height.
  previous = -1;
  for (const char* choice : choices) {
    const auto item = ui.item(choice);
    ASSERT_TRUE(item) << choice;
    EXPECT_GT(item->min.y, previous) << choice;
    previous = item->min.y;
  }
  ui.click(ui.item("État non renseigné")->centre(), draw());
  // The filter keeps a position among the four conditions, counted from zero, so the unknown one
  // is 3. The row for all conditions is not part of that count.
  EXPECT_EQ(app_->listing_filter.condition, 3);
  ui.frames(1, draw());
  EXPECT_TRUE(ui.item("1 annonce(s) · tri : admissibles d'abord, puis coût connu"));
  EXPECT_TRUE(ui.item("450,00 €"));
}

TEST_F(MarketTabTest, TheOfferWindowOffersThreeConditions) {
  open_manual_offer_form(*app_);
  HeadlessUi ui;
  ui.frames(2, draw());
  ImGui::SetCurrentContext(ui.context());
  // FindWindowByName finds only a window that has already been drawn, hence the frames before it.
  // Focusing brings the window to the front, so that the click lands on it and not on something
  // above it.
  ImGui::FocusWindow(ImGui::FindWindowByName(OFFER_WINDOW_NAME));
  ui.frames(1, draw());
  const auto combo = ui.item("##offer_condition");
  ASSERT_TRUE(combo);
  ui.click(combo->centre(), draw());
  ui.frames(2, draw());
  const auto used = ui.item("Occasion");
  ASSERT_TRUE(used) << "the list is open";
  EXPECT_TRUE(ui.item("Neuf"));
  EXPECT_TRUE(ui.item("Reconditionné"));
  EXPECT_FALSE(ui.item("État non renseigné")) << "an offer typed in states its condition";
  ui.click(ui.item("Reconditionné")->centre(), draw());
  EXPECT_EQ(app_->offer_form.condition, static_cast<std::uint8_t>(OfferCondition::Refurbished));
  EXPECT_TRUE(app_->offer_window_open);
}

TEST_F(MarketTabTest, SourcesRowOpensTheOfferWindowAndArmsTheWatch) {
  HeadlessUi ui;
  ui.frames(2, draw());
  open(ui, SECTION_DETAILS);
  open(ui, SECTION_ALERTS);
  EXPECT_FALSE(ui.item("Alertes lues")) << "no unread alert";
  for (const char* merchant : {"LDLC", "eBay occasion"}) {
    const auto link = ui.item(merchant);
    ASSERT_TRUE(link) << merchant;
    ui.click(link->centre(), draw());
  }
  ASSERT_EQ(launched_.size(), 2u) << "the merchants' search pages, through the launcher";
  // rfind with position 0 matches only at the start of the string, so it tests the prefix.
  // Argument 0 is the command and argument 1 the address.
  EXPECT_EQ(launched_[0].argv.at(1).rfind("https://www.ldlc.com/", 0), 0u) << launched_[0].argv.at(1);
  EXPECT_EQ(launched_[1].argv.at(1).rfind("https://www.ebay.fr/", 0), 0u) << launched_[1].argv.at(1);
  EXPECT_TRUE(ui.item("Lire les pages"));
  const auto arm = ui.item("Surveiller ≤ plafond");
  ASSERT_TRUE(arm);
  ui.click(arm->centre(), draw());
  // The row is read from the database itself, so this checks that the watch was saved and not only
  // that the buttons changed.
  EXPECT_EQ(count("SELECT enabled FROM watches WHERE product_id='rtx-3090'"), 1);
  ui.frames(1, draw());
  EXPECT_TRUE(ui.item("Stopper la veille"));
  EXPECT_TRUE(ui.item("Modifier le seuil"));

  // A title left from an earlier entry must be gone once the button has opened the window: the
  // form starts empty each time it is opened this way.
  app_->offer_form.title = "ancien";
  const auto entry = ui.item("Saisir une offre");
  ASSERT_TRUE(entry);
  ui.click(entry->centre(), draw());
  EXPECT_TRUE(app_->offer_window_open);
  EXPECT_EQ(app_->offer_form.title, "");
  ui.frames(2, draw());
  EXPECT_TRUE(ui.item("GeForce RTX 3090"));
  for (const char* text : {"Titre exact", "Vendeur", "URL", "Prix EUR", "Livraison (vide = inconnue)", "Référence",
                           "État", "Enregistrer"}) {
    EXPECT_TRUE(ui.item(text)) << text;
  }
  // "Enregistrer" with the empty form: the validation's message, the window stays.
  ImGui::SetCurrentContext(ui.context());
  ImGui::FocusWindow(ImGui::FindWindowByName(OFFER_WINDOW_NAME));
  ui.frames(1, draw());
  const auto save = ui.item("Enregistrer");
  ASSERT_TRUE(save);
  ui.click(save->centre(), draw());
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_TRUE(app_->offer_window_open);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 0);
}

// What the last frame drew of the toast, its blanks left out; empty when it drew none.
std::string toast_on_screen(const HeadlessUi& ui) {
  // The lines are joined without a separator, so a message wrapped over several lines still
  // compares equal to the whole text once its spaces are removed too.
  std::string drawn;
  for (const std::string& line : ui.drawn_lines_of("##toast")) drawn += line;
  return drawn;
}

std::string without_blanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

// Another program keeps the file's write lock past the store's wait (the SQLite shell inside
// BEGIN EXCLUSIVE after a write): "Modifier le seuil" waits the whole of it, and its refusal is
// on screen from the next frame for the whole life of an error toast, although the frame of the
// click, which the next frame's time measures, lasted longer than that life. The field shows
// the ceiling the file holds, not the one refused.
TEST_F(MarketTabTest, ACeilingEditRefusedAfterTheLockWaitIsShownForItsWholeLife) {
  // The ceiling is typed in euros and stored in cents: "700" becomes 70 000 when the watch is
  // armed. This is the value that must survive the refused edit.
  app_->ceiling_text = "700";
  toggle_family_watch(*app_);
  ASSERT_EQ(count("SELECT max_cents FROM watches WHERE product_id='rtx-3090'"), 70'000);
  HeadlessUi ui;
  ui.frames(2, draw());
  const auto change = ui.item("Modifier le seuil");
  ASSERT_TRUE(change);
  app_->ceiling_text = "661";  // typed

  LineProcess holder("/usr/bin/sqlite3", {db_path_});
  // Waiting for the shell's answer makes sure the lock is held before the click. The inserted row
  // is never committed; it only makes the transaction a writing one.
  ASSERT_EQ(holder.exchange("BEGIN EXCLUSIVE; INSERT INTO settings(key,value) VALUES('held','1'); SELECT 'held';"),
            "held");
  const auto clicked_at = std::chrono::steady_clock::now();
  ui.click(change->centre(), draw());
  // As a back-end measures it, the next frame's time is the whole of the frame of the click.
  const float click_seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - clicked_at).count();
  ASSERT_GE(click_seconds, kErrorToastSeconds - 0.5f) << "the click waited for the lock as long as the store waits";
  ASSERT_TRUE(app_->toast.text);
  EXPECT_TRUE(app_->toast.is_error) << *app_->toast.text;
  const std::string refusal = without_blanks(*app_->toast.text);
  EXPECT_EQ(app_->ceiling_text, "700.00") << "the field shows the stored ceiling";
  // The holder is still inside its transaction here, so this read has to work while writes are
  // blocked.
  EXPECT_EQ(count("SELECT max_cents FROM watches WHERE product_id='rtx-3090'"), 70'000);

  // ImGui takes the time of a frame from DeltaTime. Feeding it the long wait checks that a toast
  // raised during the slow frame is not aged by that frame's length before it has been seen.
  ImGui::GetIO().DeltaTime = click_seconds;
  ui.frame(draw());
  EXPECT_EQ(toast_on_screen(ui), refusal) << "at the next frame";
  // Then frames of a quarter of a second: the toast stays for all of its five seconds.
  constexpr float kFrame = 0.25f;
  ImGui::GetIO().DeltaTime = kFrame;
  // Starts at 1 for the frame just checked, and grows only after a frame that still shows the
  // toast. With a life of five seconds, 20 to 22 frames pass. The cap of 40, ten seconds, ends the
  // loop if the toast never leaves, and the upper bound then fails.
  int frames_seen = 1;
  while (frames_seen < 40) {
    ui.frame(draw());
    if (toast_on_screen(ui).empty()) break;
    EXPECT_EQ(toast_on_screen(ui), refusal);
    ++frames_seen;
  }
  EXPECT_GE(frames_seen * kFrame, kErrorToastSeconds);
  EXPECT_LE(frames_seen * kFrame, kErrorToastSeconds + 2 * kFrame) << "and goes when its life is over";
  EXPECT_EQ(app_->ceiling_text, "700.00");
  EXPECT_EQ(holder.finish(), 0);
}

}  // namespace
}  // namespace bw::ui
