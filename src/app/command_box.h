// The two controls of the project panel that drive the local watch.
//
// The command box: a short French sentence handed to the command interpreter, of whose answer
// the window carries out only the harmless part (pausing or resuming tracking, filling the
// proposed watch ceiling) and shows the reply, or what it did.
//
// The briefing panel: the "Voix locale" switch (setting `briefing_voice`) and "Lire", which
// speaks the briefing through the speech synthesizer in a child process. The text reaches the
// child on its standard input, never on its command line; the window does not wait for it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/gui_app.h"
#include "market/briefing.h"
#include "market/text_commands.h"

namespace bw {

// The briefing gist of the window: the briefing module's briefing of the project, told as the
// window tells it in `state` (window_briefing).
BriefingReader window_briefing_reader(TrackingState state);

// Takes the text out of `command_text` (the field is empty afterwards, whatever the answer)
// and carries out the answer: "resume" and "pause" through set_auto_refresh, "watch" fills
// `ceiling_text` from its "max_cents" without storing a watch. The toast is the reply, but for
// "resume" and "pause", which the window carries out: what was done (tracking_switch_reply), or
// the error of the refused write. An interpreter error is an error toast and changes nothing else.
void submit_command(GuiApp& app, const BriefingReader& briefing);
// What the command box says once it has switched tracking on (`enabled`) or off: resumed or
// paused, a running automatic job stopping; offline, the setting stored for the next start.
std::string tracking_switch_reply(bool enabled, bool offline, bool stopped_a_job);
// The same with the window's briefing.
void submit_command(GuiApp& app);

// The speech child's argument vector: French voice, UTF-8 text read from standard input.
inline constexpr std::array<std::string_view, 6> kSpeechCommand = {"espeak-ng", "-v", "fr", "-b", "1", "--stdin"};

// "{headline}. {title of the first item}", the title empty when there is no item; a headline
// that ends a sentence already gets no second full stop.
std::string spoken_briefing_text(const Briefing& briefing);
// The text as the synthesizer gets it: "$", "&", CR, LF, '"', "'", ";", "|" and "`" become
// spaces, then every run of Unicode white space becomes one space, none at either end.
std::string speech_text(std::string_view text);

// "Voix locale" changed: the setting is written, then `briefing_voice` takes the new state; a
// refused write is an error toast, and the box shows the value the file holds.
void set_briefing_voice(GuiApp& app, bool enabled);
// "Lire": speaks the briefing as the window tells it, when the stored setting (not the box) says
// "enabled". Every outcome is a toast; a failed start is "Voix locale désactivée.".
void read_briefing_aloud(GuiApp& app);

}  // namespace bw
