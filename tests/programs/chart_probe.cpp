// A window that shows the price chart of three fixed conditions, for the screenshot test.
//
//   chart_probe TITLE
//
// After its first drawn frame it prints one line per point of each curve, "marker P X Y": the
// window point of a marker of the curve at position P, the first ones in the plot's corner.
// Prints "closing" when the window closes.
#include <cstdio>

#include "app/price_history.h"
#include "ui/price_history_view.h"
#include "ui/shell.h"
#include "ui/widgets.h"

namespace {

bw::DailyPrice day(std::int64_t days, std::int64_t cents) {
  bw::DailyPrice d;
  d.timestamp = days * 86'400;
  d.date = "2026-01-01";
  d.median_cents = cents;
  d.listings = 1;
  return d;
}

bw::PriceTrend trend(bw::OfferCondition condition, std::vector<bw::DailyPrice> days) {
  bw::PriceTrend t;
  t.condition = condition;
  t.direction = "Stable";
  t.days = std::move(days);
  t.scope = "Médianes quotidiennes.";
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bw;
  // Three curves kept apart in price, so that no marker covers another.
  const std::int64_t d0 = 20'454;
  const std::vector<PriceTrend> trends = {
      trend(OfferCondition::New, {day(d0, 150'000), day(d0 + 10, 152'000), day(d0 + 20, 151'000)}),
      trend(OfferCondition::Used, {day(d0 + 2, 100'000), day(d0 + 12, 103'000), day(d0 + 22, 101'000)}),
      trend(OfferCondition::Refurbished, {day(d0 + 4, 50'000), day(d0 + 14, 53'000), day(d0 + 24, 51'000)}),
  };
  const PriceChartModel model = build_price_chart(trends);

  ui::WindowOptions options;
  options.title = argc > 1 ? argv[1] : "chart_probe";
  options.app_name = "chart_probe";
  options.app_id = "fr.mervokan.chart_probe";
  bool reported = false;
  ui::WindowHooks hooks;
  hooks.frame = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Courbes", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::DrawnChart drawn;
    ui::price_history_chart("rtx-3090", model, &drawn);
    ImGui::End();
    if (!reported) {
      reported = true;
      for (const ChartSeries& s : model.series) {
        for (const ChartPoint& p : s.points) {
          std::printf("marker %zu %d %d\n", s.position, static_cast<int>(drawn.frame.to_screen_x(p.x)),
                      static_cast<int>(drawn.frame.to_screen_y(p.y)));
        }
      }
      std::fflush(stdout);
    }
  };
  hooks.closing = [] {
    std::printf("closing\n");
    std::fflush(stdout);
  };
  const Status status = ui::run_window(options, hooks);
  if (!status) {
    std::fprintf(stderr, "Brickwarden : %s\n", status.error().display().c_str());
    return 1;
  }
  return 0;
}
