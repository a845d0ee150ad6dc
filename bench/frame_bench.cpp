// One frame of the window without a display: GuiApp's update and ImGui's Render (no GPU), on
// each tab, over the start-up state of the large file (a year of tracking, 3,000,000 rows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <imgui_internal.h>

#include <span>
#include <string>

#include "app/gui_app.h"
#include "app/market_view.h"
#include "records/listing_memo.h"
#include "large_store.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"
#include "support/ui/headless.h"
#include "ui/update.h"

namespace bw {
namespace {

GuiApp& large_app() {
  // Built once for every tab: the start-up's reload is measured elsewhere. Never destroyed,
  // like the file it reads.
  static GuiApp* app = [] {
    StartOptions options;
    options.offline = true;
    auto built = build_gui_app(bench::large_store_path(), options);
    if (!built) std::abort();
    return std::move(built).value().release();
  }();
  return *app;
}

// The Marché tab's family after a year of tracking: 10,000 listings of one product, observed
// over the last 20 days (so the chart has daily points and a seventh of them are admissible).
GuiApp& market_app() {
  static GuiApp* app = [] {
    static TempDir dir;
    const std::string path = dir / "market.db";
    {
      auto store = Store::open(path);
      if (!store) std::abort();
      const timeutil::Instant now = timeutil::now();
      std::vector<Offer> offers;
      for (int i = 0; i < 10'000; ++i) {
        Offer o = fixtures::offer("rtx-3090", i, 60000 + (i * 7919) % 40000,
                                  i % 3 ? std::optional<std::int64_t>(i % 2000) : std::nullopt,
                                  i % 4 == 0 ? OfferCondition::Used : OfferCondition::New, i % 2 ? "eBay" : "LDLC");
        o.title = "GeForce RTX 3090 Founders Edition 24 Go, annonce " + std::to_string(i);
        timeutil::Instant at = now;
        at.seconds -= static_cast<std::int64_t>(i) * 170;
        o.observed_at = timeutil::format_rfc3339_millis(at);
        offers.push_back(std::move(o));
      }
      if (!store->insert_offers(std::span<const Offer>(offers))) std::abort();
    }
    StartOptions options;
    options.offline = true;
    auto built = build_gui_app(path, options);
    if (!built) std::abort();
    return std::move(built).value().release();
  }();
  return *app;
}

// `scroll_to_end`: the central panel scrolled to its end before the measure.
void measure_frames(benchmark::State& state, GuiApp& app, bool scroll_to_end = false) {
  HeadlessUi ui(ImVec2(1380, 880));
  const HeadlessUi::Draw draw = [&app] { ui::update(app); };
  // The first frames lay the windows out and compute what only changes with the data.
  ui.frames(3, draw);
  for (int i = 0; scroll_to_end && i < 3; ++i) {
    ImGui::SetCurrentContext(ui.context());
    if (ImGuiWindow* central = ImGui::FindWindowByName("##central")) ImGui::SetScrollY(central, central->ScrollMax.y);
    ui.frames(1, draw);
  }
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ui.frame(draw);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p95_ms"] = millis.empty() ? 0 : millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}

void BM_Frame(benchmark::State& state, AppTab tab) {
  GuiApp& app = tab == AppTab::Market ? market_app() : large_app();
  app.tab = tab;
  measure_frames(state, app, state.range(0) == 1);
}

// The Marché listing model of 10,000 listings, as the first frame after a reload builds it:
// cold (0: the listings' keys and title and address tests computed again) and warm (1: found in
// the listing memo, as after a reload).
void BM_MarketModelBuild(benchmark::State& state) {
  GuiApp& app = market_app();
  const timeutil::Instant now = app.clock->now();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      state.PauseTiming();
      listing_memo().clear();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(build_market_model(app, now));
  }
}

// Configs auto with the tower window of the first configuration open over the tab.
void BM_TowerWindowFrame(benchmark::State& state) {
  GuiApp& app = large_app();
  app.tab = AppTab::Configurations;
  app.refresh_configurations_if_changed();
  if (!app.configurations.empty()) app.open_tower_card = app.configurations.front().recipe_id;
  measure_frames(state, app);
  app.open_tower_card.reset();
}

// Ma tour with the replacement window on the default family (its offers are copied and ordered
// every frame) and the owned-part window listing its catalog matches.
void BM_DialogFrame(benchmark::State& state) {
  GuiApp& app = large_app();
  app.tab = AppTab::MyTower;
  app.replace_window = ReplaceWindow{std::string(kDefaultFamily), 0};
  app.open_owned_part_editor(kDefaultFamily);
  measure_frames(state, app);
  app.replace_window.reset();
  app.owned_part_window.reset();
}

// "Ma tour" with the dearest stored graphics card chosen: the evaluation has an offer to check
// and the comparison cheaper listings to propose. The tower is put back afterwards.
void BM_FrameTowerWithChosenCard(benchmark::State& state) {
  GuiApp& app = large_app();
  const Project before = app.project;
  const Offer* dearest = nullptr;
  for (const Offer& o : app.latest_offers) {
    if (o.product_id == "rtx-3090" && o.price_cents && o.shipping_cents &&
        (!dearest || *o.price_cents > *dearest->price_cents)) {
      dearest = &o;
    }
  }
  ProjectSlot* gpu = first_slot_of_role(app.project, SlotRole::Gpu);
  if (!dearest || !gpu) std::abort();
  gpu->policy = SlotPolicy::Any;
  gpu->choice = Choice::chosen_offer(*dearest);
  app.tab = AppTab::MyTower;
  measure_frames(state, app);
  state.counters["opportunities"] = app.opportunities ? static_cast<double>(app.opportunities->opportunities.size()) : -1;
  app.project = before;
}

BENCHMARK_CAPTURE(BM_Frame, Configurations, AppTab::Configurations)->Arg(0)->Unit(benchmark::kMicrosecond);
// 10,000 listings in the Marché family: at the top of the list (0), and scrolled down to the
// open price chart under the last cards (1). Target: under 2 ms a frame.
BENCHMARK_CAPTURE(BM_Frame, Market, AppTab::Market)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, MyTower, AppTab::MyTower)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameTowerWithChosenCard)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, MyProjects, AppTab::MyProjects)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Sources, AppTab::Sources)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarketModelBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TowerWindowFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bw
