#include "app/command_box.h"

#include <cstdio>

#include "market/briefing.h"

namespace bw {

BriefingReader window_briefing_reader() {
  return [](Store& store, const Project& project, timeutil::Instant since) -> Result<BriefingGist> {
    BW_TRY(const Briefing briefing, build_briefing(store, project, since));
    BriefingGist gist{briefing.headline, std::nullopt, std::nullopt};
    if (!briefing.items.empty()) {
      gist.first_kind_label = std::string(briefing.items.front().kind_label);
      gist.first_title = briefing.items.front().title;
    }
    return gist;
  };
}

void submit_command(GuiApp& app, const BriefingReader& briefing) {
  const std::string text = std::exchange(app.command_text, std::string());
  auto answer = interpret_text_command(app.store, text, briefing, *app.clock);
  if (!answer) {
    app.show_error_toast(answer.error().display());
    return;
  }
  const CommandInterpretation& interpretation = *answer;
  if (interpretation.intent == "resume") {
    app.set_auto_refresh(true);
  } else if (interpretation.intent == "pause") {
    app.set_auto_refresh(false);
  } else if (interpretation.intent == "watch") {
    const auto max = interpretation.arguments.find("max_cents");
    // Only a non-negative integer is a ceiling; anything else leaves the field as typed.
    if (max != interpretation.arguments.end() && max->is_number_integer()) {
      std::int64_t cents = -1;
      if (max->is_number_unsigned()) {
        const auto value = max->get<std::uint64_t>();
        cents = value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : -1;
      } else {
        cents = max->get<std::int64_t>();
      }
      if (cents >= 0) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(cents / 100),
                      static_cast<long long>(cents % 100));
        app.ceiling_text = buffer;
      }
    }
  }
  app.show_info_toast(interpretation.reply);
}

}  // namespace bw
