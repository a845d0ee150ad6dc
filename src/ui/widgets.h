// The window's own widgets: the styled buttons every view uses, links, labels, the spinner,
// the header row with the tabs, the alert banner, the toast and the background.
//
// Immediate mode: each function draws one item into the current ImGui window for this frame and
// keeps no state; a button returns true in the frame it was clicked. Sizes are in points.
// Interface thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/style.h"

namespace bw::ui {

// The width of `text` drawn in `f` at the window's font scale, in points.
float text_width(std::string_view text, ImFont* f);
// A button's width for `text` in `f` (the current font when null), at least `minimum`.
float button_width(std::string_view text, float minimum = MIN_INTERACT_SIZE.x, ImFont* f = nullptr);

// Items of a row that wraps: each goes beside the previous one while it fits in the width that
// was available where the row began, else at the start of the next line. With `align_text`,
// each item's text sits on the line of the row's interactive widgets.
class FlowRow {
 public:
  explicit FlowRow(bool align_text = false);
  // Places the next item, `width` points wide.
  void next(float width);

 private:
  float right_edge_;
  bool align_text_;
  bool first_ = true;
};

// Sand button with ink text, at least 120 x 32.
bool primary_button(std::string_view text);
// Mint button with ink monospace text, at least 100 x 30.
bool secondary_button(std::string_view text);
// Slate button of at least 88 x 28 whose text and 1-point outline show its state: sand when
// active, mint text and pine outline when idle. The caller flips its state on a click.
bool toggle_button(std::string_view text, bool active);
// ImGui's own button, at least MIN_INTERACT_SIZE.
bool plain_button(std::string_view text);
// Text in the link colour, underlined while hovered; true when clicked.
bool link(std::string_view text);

// How a label is drawn: a face and size, a colour (0: the style's text colour), and whether it
// wraps at the right edge of the available width. A label wraps (by its look, or at a wrap
// position pushed around it) at blanks, never inside a euro amount.
struct TextLook {
  Face face = Face::Proportional;
  float points = 14;
  ImU32 colour = 0;
  bool wrap = false;
};
inline TextLook look(TextStyle style, ImU32 colour = 0) {
  return {face_of(style), size_of(style), colour, false};
}
void label(std::string_view text, const TextLook& look = {});
// A label as the next item of `row`. A text wider than the row starts a line of its own, where
// it wraps when `look` says so.
void label(FlowRow& row, std::string_view text, const TextLook& look = {});

// `text` cut at a character boundary and ended with "…" so that it is at most `width` points
// wide in `f`; the whole text when it fits.
std::string elide(std::string_view text, float width, ImFont* f);
// As elide, but the words from byte `keep_from` on (those that tell `text` apart from its
// neighbours) are kept whole while they fit: the text is cut in the middle ("AMD…9950X"),
// or, when not even a few letters of its beginning fit beside them, they are shown alone, and
// only cut at their end when they are themselves too wide. With `keep_from` 0, as elide.
std::string elide_keeping(std::string_view text, std::size_t keep_from, float width, ImFont* f);
// A one-line label at most `width` points wide: `text` whole when it fits, else elided (keeping
// the words from `keep_from` on, as elide_keeping), with the whole text in a tooltip while the
// pointer rests on it.
void elided_label(std::string_view text, float width, const TextLook& look = {}, std::size_t keep_from = 0);
// `text` broken at blanks into lines of at most `width` points in `f`, as a wrapped label breaks
// it (a word wider than a line is broken within, a euro amount never); no line for an empty
// text.
std::vector<std::string> wrap_lines(std::string_view text, float width, ImFont* f);
// A tooltip holding `text`, wrapped at a readable width.
void text_tooltip(std::string_view text);

// A one-line field editing `text` in place, `width` points wide, showing `hint` while empty.
// `id` names it (not shown). Returns true in the frame the text changed, or, with
// ImGuiInputTextFlags_EnterReturnsTrue, the frame Enter was pressed.
bool text_field(const char* id, std::string& text, const char* hint, float width, ImGuiInputTextFlags flags = 0);

// A turning arc `size` points high; asks the window for the next frames while it is drawn.
void spinner(float size);

// The tabs of the header, in their drawing order, with the byte each one stands for.
struct TabLabel {
  std::uint8_t tab;
  const char* text;
};
extern const TabLabel HEADER_TABS[5];

// The header row: the hexagonal "BW" logo, the product name (left out when `compact`), the tab
// labels with `tab` highlighted, and `version`. Centred vertically in the available height.
// Returns the tab whose label was clicked when it is not already `tab`.
std::optional<std::uint8_t> header_and_tabs(bool compact, std::uint8_t tab, std::string_view version);

// The alert banner's one line, monospace 12 points, sand.
inline const TextLook ALERT_BANNER_LOOK{Face::Monospace, 12, colour::SAND, false};
void alert_banner(std::string_view text);

// A framed message anchored 16 points in from the lower right corner of the screen, above the
// other windows; the outline is orange for an error, sand otherwise. False when this frame
// only measures it (the toolkit hides a new window for its first frame).
bool toast(std::string_view text, bool is_error);

// Fills the whole screen, behind every window, with the background colour.
void paint_app_background();

// The screen's rectangle with each coordinate rounded to 1/32 point.
ImVec2 screen_min();
ImVec2 screen_max();

// Test support: while a sink is installed, the widgets above (and any caller of trace_item)
// append the text and screen rectangle of each item they draw, so that a test without a display
// can find and click them. Production code never installs one.
struct TracedItem {
  std::string text;
  ImVec2 min;
  ImVec2 max;
};
void set_item_trace(std::vector<TracedItem>* sink);
// Records the last item drawn under `text` when a sink is installed.
void trace_item(std::string_view text);
// Records a text drawn straight on a draw list (an axis label) at the given rectangle.
void trace_text(std::string_view text, ImVec2 min, ImVec2 max);

}  // namespace bw::ui
