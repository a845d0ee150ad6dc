// The command box of the project panel: a short French sentence handed to the command
// interpreter, of whose answer the window carries out only the harmless part (pausing or
// resuming tracking, filling the proposed watch ceiling) and always shows the reply.
#pragma once

#include "app/gui_app.h"
#include "market/text_commands.h"

namespace bw {

// The briefing gist of the window: the briefing module's briefing of the project.
BriefingReader window_briefing_reader();

// Takes the text out of `command_text` (the field is empty afterwards, whatever the answer)
// and carries out the answer: "resume" and "pause" through set_auto_refresh, "watch" fills
// `ceiling_text` from its "max_cents" without storing a watch. The reply is the toast; an
// interpreter error is an error toast and changes nothing else.
void submit_command(GuiApp& app, const BriefingReader& briefing = window_briefing_reader());

}  // namespace bw
