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

BENCHMARK_CAPTURE(BM_Frame, Configurations, AppTab::Configurations)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Market, AppTab::Market)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, MyTower, AppTab::MyTower)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, MyProjects, AppTab::MyProjects)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Sources, AppTab::Sources)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TowerWindowFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bw
