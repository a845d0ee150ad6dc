// One frame of the window without a display: GuiApp's update and ImGui's Render (no GPU), on
// each tab, over the start-up state of the large file (a year of tracking, 3,000,000 rows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/gui_app.h"
#include "large_store.h"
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

void measure_frames(benchmark::State& state, GuiApp& app) {
  HeadlessUi ui(ImVec2(1380, 880));
  const HeadlessUi::Draw draw = [&app] { ui::update(app); };
  // The first frames lay the windows out and compute what only changes with the data.
  ui.frames(3, draw);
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
  GuiApp& app = large_app();
  app.tab = tab;
  measure_frames(state, app);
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
  BM_Frame(state, AppTab::MyTower);
  state.counters["opportunities"] = app.opportunities ? static_cast<double>(app.opportunities->opportunities.size()) : -1;
  app.project = before;
}

BENCHMARK_CAPTURE(BM_Frame, Configurations, AppTab::Configurations)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Market, AppTab::Market)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, MyTower, AppTab::MyTower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameTowerWithChosenCard)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, MyProjects, AppTab::MyProjects)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Sources, AppTab::Sources)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bw
