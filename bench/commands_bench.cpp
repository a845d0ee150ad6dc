// The text command interpreter on typical commands, one benchmark row per command, and on a
// pasted megabyte.
#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "market/text_commands.h"
#include "platform/time.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

constexpr std::array<const char*, 10> kCommands = {
    "aide",
    "briefing",
    "combien pour une 3090 ?",
    "combien pour une rtx 4090 neuve ?",
    "préviens-moi si la 3090 passe sous 600 €",
    "où en est ma tour ?",
    "mets en pause",
    "compose une tour autour d'une rtx 5090",
    "passe hors ligne",
    "bonjour, tu peux m'aider ?",
};

// Forty current listings of two graphics cards, so the price requests compute a real band.
struct CommandsFile {
  TempDir dir;
  std::optional<Store> store;
  CommandsFile() {
    auto opened = Store::open(dir.path() + "/commands.db");
    if (!opened) return;
    store.emplace(std::move(opened).value());
    std::vector<Offer> offers;
    for (int i = 0; i < 20; ++i) {
      offers.push_back(fixtures::offer("rtx-3090", i, 60'000 + 1'000 * i, 0, OfferCondition::Used));
      offers.push_back(fixtures::offer("rtx-4090", i, 180'000 + 1'000 * i, 990, OfferCondition::New));
    }
    if (!store->insert_offers(offers)) store.reset();
  }
};

Store* commands_store() {
  static CommandsFile file;
  return file.store ? &*file.store : nullptr;
}

// The briefing is the briefing module's own cost; a fixed one keeps it out of these figures.
Result<BriefingGist> fixed_briefing(Store&, const Project&, timeutil::Instant) {
  return BriefingGist{"Veille active · 3/3 source(s) disponibles.", "Alerte", "RTX 3090"};
}

void BM_InterpretCommand(benchmark::State& state) {
  Store* store = commands_store();
  if (!store) return state.SkipWithError("no store");
  const char* command = kCommands[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(command);
  // The fixtures' listings are fresh at their own instant.
  timeutil::ManualClock clock(fixtures::at(60));
  for (auto _ : state) {
    auto answer = interpret_text_command(*store, command, fixed_briefing, clock);
    if (!answer) return state.SkipWithError("failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_InterpretCommand)->DenseRange(0, kCommands.size() - 1)->Unit(benchmark::kMicrosecond);

// A megabyte pasted into the command box: plain text, then the worst case for the substring
// searches (one repeated letter that starts many words) and for the amount pattern.
void BM_InterpretHugeCommand(benchmark::State& state) {
  Store* store = commands_store();
  if (!store) return state.SkipWithError("no store");
  const std::size_t mib = 1 << 20;
  std::string text;
  switch (state.range(0)) {
    case 0:
      while (text.size() < mib) text += "je cherche une bonne affaire pour ma tour, ";
      state.SetLabel("sentences");
      break;
    case 1:
      text.assign(mib, 'r');
      state.SetLabel("one letter");
      break;
    default:
      text = "alerte 3090 ";
      while (text.size() < mib) text += "sous < max ";
      state.SetLabel("watch keywords");
      break;
  }
  timeutil::ManualClock clock(fixtures::at(60));
  for (auto _ : state) {
    auto answer = interpret_text_command(*store, text, fixed_briefing, clock);
    if (!answer) return state.SkipWithError("failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_InterpretHugeCommand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bw
