/*
 * Runs the project panel's typed commands and speaks its briefing. A sentence goes from
 * command_text to interpret_text_command, and its intent then switches tracking through
 * GuiApp::set_auto_refresh, fills the ceiling field or just yields a reply. For speech, the
 * briefing as the window tells it is reduced to its headline and first title, cleaned by
 * speech_text and handed to a child process. Results are told by toasts, except that a voice
 * setting stored without error changes its box silently.
 */
#include "app/command_box.h"

#include <cstdio>
#include <vector>

#include "market/briefing.h"
#include "platform/text.h"

namespace bw {

BriefingReader window_briefing_reader(TrackingState state) {
  // `state` is captured by value: the reader keeps the tracking state of the moment it was made,
  // so one kept across a switch would tell the old state.
  return [state](Store& store, const Project& project, timeutil::Instant since) -> Result<BriefingGist> {
    // Built from the store at each call, independently of the briefing the window holds.
    BW_TRY(Briefing built, build_briefing(store, project, since));
    const Briefing briefing = window_briefing(std::move(built), state);
    BriefingGist gist{briefing.headline, std::nullopt, std::nullopt};
    // front() needs an item; without one, both optional fields stay empty.
    if (!briefing.items.empty()) {
      gist.first_kind_label = std::string(briefing.items.front().kind_label);
      gist.first_title = briefing.items.front().title;
    }
    return gist;
  };
}

std::string tracking_switch_reply(bool enabled, bool offline, bool stopped_a_job) {
  if (offline) {
    return enabled ? "Hors ligne : reprise du suivi automatique des prix enregistrée pour le prochain lancement."
                   : "Hors ligne : pause du suivi automatique des prix enregistrée pour le prochain lancement.";
  }
  if (enabled) return "Suivi automatique des prix repris.";
  return stopped_a_job ? "Suivi automatique des prix en pause ; la recherche automatique en cours s'arrête."
                       : "Suivi automatique des prix en pause.";
}

void submit_command(GuiApp& app) { submit_command(app, window_briefing_reader(app.tracking_state())); }

void submit_command(GuiApp& app, const BriefingReader& briefing) {
  const std::string text = std::exchange(app.command_text, std::string());
  auto answer = interpret_text_command(app.store, text, briefing, *app.clock);
  if (!answer) {
    app.show_error_toast(answer.error());
    return;
  }
  const CommandInterpretation& interpretation = *answer;
  if (interpretation.intent == "resume" || interpretation.intent == "pause") {
    // The window carries these out, so its answer is what it did, not the interpreter's
    // advice; a refused write leaves its error as the toast.
    const bool enabled = interpretation.intent == "resume";
    // Read before the switch, with the same test that follow_auto_refresh uses to cancel. The two
    // must stay alike, or the reply would announce a stop that did not happen.
    const bool stops_a_job = !enabled && app.automatic_job && app.cancel_flag;
    if (app.set_auto_refresh(enabled)) app.show_info_toast(tracking_switch_reply(enabled, app.offline, stops_a_job));
    return;
  }
  if (interpretation.intent == "watch") {
    const auto max = interpretation.arguments.find("max_cents");
    // Only a non-negative integer is a ceiling; anything else leaves the field as typed.
    if (max != interpretation.arguments.end() && max->is_number_integer()) {
      std::int64_t cents = -1;
      // An unsigned number above INT64_MAX has no signed equivalent; it becomes -1 and is dropped
      // by the sign test below, like a negative ceiling.
      if (max->is_number_unsigned()) {
        const auto value = max->get<std::uint64_t>();
        cents = value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : -1;
      } else {
        cents = max->get<std::int64_t>();
      }
      if (cents >= 0) {
        char buffer[40];
        // 123456 cents gives 1234.56 and 5 cents gives 0.05, thanks to the two-digit padding. The
        // largest value needs 17 digits, a point, two digits and the terminator, which fits in the
        // buffer.
        std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(cents / 100),
                      static_cast<long long>(cents % 100));
        app.ceiling_text = buffer;
      }
    }
  }
  app.show_info_toast(interpretation.reply);
}

std::string spoken_briefing_text(const Briefing& briefing) {
  std::string text = briefing.headline;
  // The separator is added even when no title follows. The trailing space this leaves is removed
  // later by speech_text.
  text += text.ends_with('.') || text.ends_with('!') || text.ends_with('?') || text.ends_with("…") ? " " : ". ";
  if (!briefing.items.empty()) text += briefing.items.front().title;
  return text;
}

std::string speech_text(std::string_view text) {
  std::string replaced(text);
  for (char& c : replaced) {
    // The replaced characters are all ASCII, and no byte of a multi-byte UTF-8 character can equal
    // one of them, so accented letters pass through whole.
    switch (c) {
      case '$': case '&': case '\r': case '\n': case '"': case '\'': case ';': case '|': case '`':
        c = ' ';
        break;
      default:
        break;
    }
  }
  // Joining the words again also absorbs the spaces just put in: "prix ; l'offre" becomes "prix l
  // offre".
  std::string joined;
  for (std::string_view word : text::split_whitespace(replaced)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return joined;
}

void set_briefing_voice(GuiApp& app, bool enabled) {
  const Status written = app.store.set_setting("briefing_voice", enabled ? "enabled" : "disabled");
  if (written) {
    app.briefing_voice = enabled;
    return;
  }
  // A refused write (the write lock held by another program past the wait, a failed commit):
  // the box shows what the file holds, which "Lire" reads, as the other refused fields do. A
  // file that cannot be read leaves the box as it was before the click.
  app.show_error_toast(written.error());
  if (const auto stored = app.store.briefing_voice_enabled()) app.briefing_voice = *stored;
}

void read_briefing_aloud(GuiApp& app) {
  if (!app.briefing) {
    app.show_error_toast("Aucun briefing disponible.");
    return;
  }
  // told_briefing is empty only when `briefing` is, which was tested above, so the dereference
  // holds. The spoken text is a string of its own and outlives the temporary briefing.
  const std::string spoken = spoken_briefing_text(*app.told_briefing());
  const auto stored = app.store.read_setting("briefing_voice");
  if (!stored) {
    app.show_error_toast(stored.error());
    return;
  }
  if (*stored != "enabled") {
    app.show_error_toast("Voix locale désactivée.");
    return;
  }
  const std::vector<std::string> argv(kSpeechCommand.begin(), kSpeechCommand.end());
  const Status started = app.launch_process(argv, speech_text(spoken));
  if (started) {
    app.show_info_toast("Briefing lu localement.");
  } else {
    app.show_error_toast("Voix locale désactivée.");
  }
}

}  // namespace bw
