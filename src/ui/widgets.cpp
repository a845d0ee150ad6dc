/*
 * Provides the window's basic controls and the text measuring they share. Most controls measure
 * their text, submit one toolkit item, then call trace_item, which copies the item's text and
 * rectangle to an optional sink. Labels go through wrapped_text, which leaves wrapping to the
 * toolkit unless the text holds a euro sign; wrap_lines then breaks it without cutting an amount.
 * FlowRow and trace_item both read the toolkit's last item, so nothing may be submitted between an
 * item and the call that refers to it.
 */
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "platform/regex.h"
#include "ui/shell.h"

namespace bw::ui {

// Measures without wrapping, at the font's own size times the global scale. The text is passed as
// two pointers, so it needs no terminator.
float text_width(std::string_view text, ImFont* f) {
  return f->CalcTextSizeA(f->FontSize * ImGui::GetIO().FontGlobalScale, FLT_MAX, 0, text.data(),
                          text.data() + text.size())
      .x;
}

// A null font means the current one. A text of 60 with a padding of 4 gives 68, or `minimum` if
// that is larger.
float button_width(std::string_view text, float minimum, ImFont* f) {
  return std::max(minimum, text_width(text, f != nullptr ? f : ImGui::GetFont()) + ImGui::GetStyle().FramePadding.x * 2);
}

// The right edge is fixed here from the cursor, so build the row where its line starts, before its
// first item.
FlowRow::FlowRow(bool align_text)
    : right_edge_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x), align_text_(align_text) {}

// Call it just before each item, with that item's width. If the last item ends at 300, the spacing
// is 8 and the edge is 400, a width of 80 reaches 388 and stays on the line; a width of 100 would
// reach 408 and starts a new one, where the toolkit's cursor already is.
void FlowRow::next(float width) {
  if (!first_ && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right_edge_) {
    ImGui::SameLine();
  }
  first_ = false;
  if (align_text_) ImGui::AlignTextToFramePadding();
}

namespace {

// Null while tracing is off. The vector belongs to the caller and must outlive its use here, until
// set_item_trace is given another sink or null.
std::vector<TracedItem>* g_trace = nullptr;

// `c` moved towards white (amount > 0) or black (amount < 0) by |amount|.
ImU32 shade(ImU32 c, float amount) {
  ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
  const float target = amount > 0 ? 1.0f : 0.0f;
  const float a = std::fabs(amount);
  // A channel at 0.5 becomes 0.56 with an amount of 0.12 and 0.44 with -0.12. Alpha is left alone.
  v.x += (target - v.x) * a;
  v.y += (target - v.y) * a;
  v.z += (target - v.z) * a;
  return ImGui::ColorConvertFloat4ToU32(v);
}

// What sets the styled buttons apart. min_size is a floor that a longer text exceeds, and
// `outline` does not show while outline_width is 0.
struct ButtonLook {
  ImFont* font;
  ImU32 text;
  ImU32 fill;
  float outline_width;  // 0: none
  ImU32 outline;
  ImVec2 min_size;
};

bool styled_button(std::string_view text, const ButtonLook& look) {
  // Set before the text is measured, so that the size is computed with the font the button is
  // drawn in.
  ScopedFont font_scope(look.font);
  const std::string label(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The last argument leaves out what follows "##", which belongs to the id and is not displayed.
  const ImVec2 text_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const ImVec2 size(std::max(look.min_size.x, text_size.x + style.FramePadding.x * 2),
                    std::max(look.min_size.y, text_size.y + style.FramePadding.y * 2));
  ImGui::PushStyleColor(ImGuiCol_Text, look.text);
  ImGui::PushStyleColor(ImGuiCol_Button, look.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, shade(look.fill, 0.12f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, shade(look.fill, -0.12f));
  ImGui::PushStyleColor(ImGuiCol_Border, look.outline);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, look.outline_width);
  const bool clicked = ImGui::Button(label.c_str(), size);
  // The counts must match the pushes above, two variables and five colours; otherwise the style
  // leaks into the next items.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  trace_item(text);
  return clicked;
}

// Rounds to the nearest 1/32: 100.02 becomes 3201/32, that is 100.03125.
float round_32nd(float v) { return std::round(v * 32.0f) / 32.0f; }

}  // namespace

bool primary_button(std::string_view text) {
  return styled_button(text, {font(TextStyle::Button), colour::INK, colour::SAND, 0, 0, {120, 32}});
}

bool secondary_button(std::string_view text) {
  return styled_button(text, {font(TextStyle::Monospace), colour::INK, colour::MINT, 0, 0, {100, 30}});
}

// The active state changes the text and the outline; the fill stays the same.
bool toggle_button(std::string_view text, bool active) {
  return styled_button(text, {font(TextStyle::Button), active ? colour::SAND : colour::MINT, colour::SLATE,
                              1.0f, active ? colour::SAND : colour::PINE, {88, 28}});
}

// Uses the current font. The width follows the same rule as button_width, text plus twice the
// padding, which rows use to foresee whether the button fits: change both together.
bool plain_button(std::string_view text) {
  const std::string label(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const bool clicked = ImGui::Button(
      label.c_str(), ImVec2(std::max(MIN_INTERACT_SIZE.x, text_size.x + style.FramePadding.x * 2),
                            std::max(MIN_INTERACT_SIZE.y, text_size.y + style.FramePadding.y * 2)));
  trace_item(text);
  return clicked;
}

bool link(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const ImVec2 text_size = ImGui::CalcTextSize(begin, end);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // An empty text still needs an id of its own, and the toolkit refuses an invisible button of
  // zero size, hence the minimum of 1 below.
  const std::string id(text.empty() ? std::string_view("##link") : text);
  const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(text_size.x, 1.0f),
                                                                 std::max(text_size.y, 1.0f)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // GetColorU32 applies the style's alpha, so the link fades with its surroundings when disabled.
  const ImU32 c = ImGui::GetColorU32(colour::MINT);
  draw->AddText(pos, c, begin, end);
  if (ImGui::IsItemHovered()) {
    draw->AddLine(ImVec2(pos.x, pos.y + text_size.y - 1), ImVec2(pos.x + text_size.x, pos.y + text_size.y - 1), c);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  trace_item(text);
  return clicked;
}

namespace {
// Lets the field grow the string as the user types beyond its capacity.
int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    // The toolkit asks for room for BufTextLen bytes. Resizing may move the string's storage, so
    // Buf must be pointed at it again.
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}
}  // namespace

bool text_field(const char* id, std::string& text, const char* hint, float width, ImGuiInputTextFlags flags) {
  ImGui::SetNextItemWidth(width);
  // The buffer size counts the terminator, which capacity() leaves out. The callback receives the
  // string itself, so `text` must be the very string whose buffer is passed.
  const bool result = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                               flags | ImGuiInputTextFlags_CallbackResize, resize_string, &text);
  trace_item(id);
  return result;
}

namespace {

// The euro amounts of `text` as format_eur writes them, their blanks plain or no-break, as
// byte ranges: the toolkit's wrapping breaks at their blanks and after their comma.
std::vector<std::pair<std::size_t, std::size_t>> amount_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // The pattern ends with the euro sign, so a text without one can skip the search.
  if (text.find("€") == std::string_view::npos) return spans;
  // An optional minus sign, one to three digits, groups of three after a blank, a comma, two
  // decimals, a blank and the euro sign. In "Prix 1 234,50 €" with plain blanks the span is bytes
  // 5 to 17, the sign taking three; "12 €" has no decimals and is not matched.
  static const regex::Regex& amount =
      regex::Regex::builtin(R"(\x{2212}?\d{1,3}(?:[ \x{a0}]\d{3})*,\d\d[ \x{a0}]\x{20ac})");
  for (const regex::Match& m : amount.find_all(text)) spans.emplace_back(m.start(), m.end());
  return spans;
}

// The text of the current item, wrapped where the toolkit would wrap it (at the wrap position
// in force), but never inside an amount. Most labels hold none and are left to the toolkit.
void wrapped_text(std::string_view text) {
  const float wrap_pos = ImGui::GetCurrentWindowRead()->DC.TextWrapPos;
  // A negative wrap position means that wrapping is off, so there is nothing to protect.
  if (wrap_pos < 0.0f || text.find("€") == std::string_view::npos) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return;
  }
  const float width = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), wrap_pos);
  std::string lines;
  for (const std::string& line : wrap_lines(text, width, ImGui::GetFont())) {
    // The lines are joined into one text so that the item's rectangle covers them all, for
    // hovering and for the trace.
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  // One item still, its lines already broken.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
  ImGui::PopTextWrapPos();
}

}  // namespace

// Without `wrap` the caller's wrap position stays in force, which text_tooltip and elided_label
// rely on. A colour of 0 keeps the current one.
void label(std::string_view text, const TextLook& look) {
  ScopedFont font_scope(look.face, look.points);
  if (look.colour != 0) ImGui::PushStyleColor(ImGuiCol_Text, look.colour);
  if (look.wrap) ImGui::PushTextWrapPos(0.0f);
  wrapped_text(text);
  if (look.wrap) ImGui::PopTextWrapPos();
  if (look.colour != 0) ImGui::PopStyleColor();
  trace_item(text);
}

namespace {

constexpr std::string_view ELLIPSIS = "…";

// A label's width is rounded up to the next point when it is laid out, and two sums of the same
// advances may differ in their last bits: a hair of margin below the whole point.
float fitting_limit(float width) { return std::floor(width) - 0.01f; }

// The bytes of the whole characters of `text`, from its start, that fit in `limit` points with
// `beside` points more.
std::size_t fitting_bytes(std::string_view text, float limit, float beside, ImFont* f) {
  const float scale = ImGui::GetIO().FontGlobalScale;
  const char* const end = text.data() + text.size();
  const char* kept = text.data();
  float x = 0;
  // `kept` advances only past a whole character that fits, so a UTF-8 sequence is never split.
  // With a limit of 50, 8 beside and advances of 10, four characters reach 48 and are kept; the
  // fifth would reach 58.
  for (const char* s = text.data(); s < end;) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    if (n <= 0) break;
    x += f->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
    if (x + beside > limit) break;
    s += n;
    kept = s;
  }
  return static_cast<std::size_t>(kept - text.data());
}

// Removes plain blanks only; a no-break blank stays.
std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Counts the bytes that do not continue a UTF-8 sequence: "é" takes two bytes and counts as one
// character.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// A text that fits is returned unchanged. When not even one character fits beside the ellipsis,
// the result is the ellipsis alone, whatever its width.
std::string elide(std::string_view text, float width, ImFont* f) {
  const float limit = fitting_limit(width);
  if (text_width(text, f) <= limit) return std::string(text);
  // Whole characters, as many as fit beside the ellipsis.
  const std::size_t kept = fitting_bytes(text, limit, text_width(ELLIPSIS, f), f);
  std::string out(without_trailing_blanks(text.substr(0, kept)));
  out += ELLIPSIS;
  return out;
}

// `keep_from` is a byte offset and must fall at the start of a character. With 0, or at or past
// the end, there is no part to favour and the text is cut at its end.
std::string elide_keeping(std::string_view text, std::size_t keep_from, float width, ImFont* f) {
  if (keep_from == 0 || keep_from >= text.size()) return elide(text, width, f);
  const float limit = fitting_limit(width);
  if (text_width(text, f) <= limit) return std::string(text);
  const std::string_view kept = text.substr(keep_from);
  const float kept_width = text_width(kept, f);
  // The beginning, as much of it as fits before the ellipsis and the kept words, when that is
  // more than a letter or two.
  const std::string_view lead = text.substr(0, keep_from);
  std::string_view head = lead.substr(0, fitting_bytes(lead, limit, text_width(ELLIPSIS, f) + kept_width, f));
  // Whole words when at least one fits ("AMD…9950X" rather than "AMD R…9950X").
  if (head.size() < lead.size() && lead[head.size()] != ' ') {
    // The cut fell inside a word, so go back to the blank before it. Without a blank, the piece of
    // the word is kept.
    const std::size_t blank = head.rfind(' ');
    if (blank != std::string_view::npos) head = head.substr(0, blank);
  }
  head = without_trailing_blanks(head);
  // Counted in characters, not bytes, so that accented letters do not pass for two.
  if (character_count(head) >= 3) {
    std::string out(head);
    out += ELLIPSIS;
    out += kept;
    return out;
  }
  // Else the words before them go, as a maker's name would; they are cut last.
  if (kept_width <= limit) return std::string(kept);
  return elide(kept, width, f);
}

std::vector<std::string> wrap_lines(std::string_view text, float width, ImFont* f) {
  std::vector<std::string> lines;
  // CalcWordWrapPositionA takes a scale relative to the font's size, so this matches the size
  // text_width measures at.
  const float scale = ImGui::GetIO().FontGlobalScale;
  const char* s = text.data();
  const char* const end = text.data() + text.size();
  const auto amounts = amount_spans(text);
  while (s < end) {
    const char* e = f->CalcWordWrapPositionA(scale, s, end, width);
    // An amount is never cut: the line ends before it, or after it when it opens the line.
    for (const auto& [from, to] : amounts) {
      const char* const first = text.data() + from;
      const char* const last = text.data() + to;
      // Only a cut strictly inside the amount is moved. With an amount at bytes 5 to 17, a cut at
      // 6 goes back to 5; if the line already starts at 5, it goes on to 17, even past the width.
      if (first < e && e < last) {
        e = first > s ? first : last;
        break;
      }
    }
    // A first character wider than the line still goes on it, so that the text moves on.
    if (e <= s) {
      unsigned int c = 0;
      e = s + std::max(1, ImTextCharFromUtf8(&c, s, end));
    }
    lines.emplace_back(without_trailing_blanks(std::string_view(s, static_cast<std::size_t>(e - s))));
    // Blanks and newlines at the cut are skipped, so the next line does not open with them, and
    // several newlines there count as one break.
    s = e;
    while (s < end && (*s == ' ' || *s == '\n')) ++s;
  }
  return lines;
}

void text_tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  // Wraps at 35 times the font size, so at 455 for a font of 13.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
  label(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void elided_label(std::string_view text, float width, const TextLook& look, std::size_t keep_from) {
  // Measured with the font that label() will use for the same look; another font would make the
  // cut wrong.
  const std::string shown = elide_keeping(text, keep_from, width, font(look.face, look.points));
  TextLook one_line = look;
  one_line.wrap = false;
  // A wrap position pushed by the surrounding card or panel must not fold the cut line.
  ImGui::PushTextWrapPos(-1.0f);
  label(shown, one_line);
  ImGui::PopTextWrapPos();
  // The tooltip gives the full text, and only when something was cut. The hover test refers to the
  // label just drawn.
  if (shown != text && ImGui::IsItemHovered()) text_tooltip(text);
}

// The width is that of the whole text on one line, so a wrapping text too long for the rest of the
// line starts a new one and wraps there.
void label(FlowRow& row, std::string_view text, const TextLook& look) {
  row.next(text_width(text, font(look.face, look.points)));
  label(text, look);
}

void spinner(float size) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The place is taken even when the size is too small for an arc, so the items beside it do not
  // shift.
  ImGui::Dummy(ImVec2(size, size));
  const float radius = size * 0.5f - 2.0f;
  if (radius <= 0) return;
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  // Four radians per second, so one turn takes about 1.57 seconds.
  const float start = static_cast<float>(ImGui::GetTime() * 4.0);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The arc spans 1.5 pi, three quarters of the circle.
  draw->PathArcTo(centre, radius, start, start + std::numbers::pi_v<float> * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
  // Without this request the arc would stand still until something else caused a frame.
  request_repaint_within(1.0 / 30.0);
}

// In display order, which is not that of the numbers: "Ma tour" comes second but is tab 2. The
// number is what header_and_tabs compares and returns.
const TabLabel HEADER_TABS[5] = {
    {0, "Configs auto"}, {2, "Ma tour"}, {1, "Marché"}, {3, "Mes projets"}, {4, "Sources"},
};

// Returns the tab that was clicked, or nothing when there was no click or it fell on the current
// tab. The caller makes the change.
std::optional<std::uint8_t> header_and_tabs(bool compact, std::uint8_t tab, std::string_view version) {
  constexpr float LOGO = 34.0f;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float row_h = std::max(ImGui::GetContentRegionAvail().y, LOGO);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The left edge of the next element; place() reads it and after_item() moves it.
  float x = origin.x;
  // Each element is placed by hand so that it sits centred on the row.
  const auto place = [&](float height) {
    // With a row of 48 and a height of 14, the element starts 17 below the top. The floor keeps
    // the offset whole.
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + std::floor((row_h - height) * 0.5f)));
  };
  // With a gap of 8, after_item(0) leaves 8 after the item and after_item(8) leaves 24: gap,
  // space, gap.
  const auto after_item = [&](float space) { x = ImGui::GetItemRectMax().x + gap + (space > 0 ? space + gap : 0); };

  // The logo: a pointy-top mint hexagon with the initials.
  place(LOGO);
  ImGui::Dummy(ImVec2(LOGO, LOGO));
  {
    const ImVec2 c((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                   (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
    ImVec2 pts[6];
    for (int k = 0; k < 6; ++k) {
      // The corners lie at -30, 30, 90, 150, 210 and 270 degrees, so one points straight up and
      // one straight down. The radius of 17 is half of LOGO.
      const float a = (k * 60.0f - 30.0f) * std::numbers::pi_v<float> / 180.0f;
      pts[k] = ImVec2(c.x + 17.0f * std::cos(a), c.y + 17.0f * std::sin(a));
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddConvexPolyFilled(pts, 6, ImGui::GetColorU32(colour::MINT));
    ImFont* mono = font(Face::Monospace, 11);
    const ImVec2 size = mono->CalcTextSizeA(11, FLT_MAX, 0, "BW");
    draw->AddText(mono, 11, ImVec2(c.x - size.x * 0.5f, c.y - size.y * 0.5f), ImGui::GetColorU32(colour::INK), "BW");
  }
  after_item(8);

  if (!compact) {
    ScopedFont mono(Face::Monospace, 16);
    const float h = ImGui::GetTextLineHeight();
    place(h);
    label("BRICK", {Face::Monospace, 16, colour::LIGHT});
    // No gap is added, so the two words read as one in two colours.
    x = ImGui::GetItemRectMax().x;
    place(h);
    label("WARDEN", {Face::Monospace, 16, colour::SAND});
  }
  // The space of 16 stays in the compact layout.
  x = (compact ? x : ImGui::GetItemRectMax().x + gap) + 16 + gap;

  std::optional<std::uint8_t> clicked;
  {
    ScopedFont tabs(Face::Proportional, 12);
    for (const TabLabel& t : HEADER_TABS) {
      const bool selected = t.tab == tab;
      // Passed to the Selectable so that it covers its text only; by default it would stretch
      // across the rest of the row.
      const ImVec2 size = ImGui::CalcTextSize(t.text);
      place(size.y);
      ImGui::PushStyleColor(ImGuiCol_Text, selected ? colour::MINT : colour::GREY);
      if (ImGui::Selectable(t.text, selected, ImGuiSelectableFlags_None, size) && !selected) clicked = t.tab;
      ImGui::PopStyleColor();
      trace_item(t.text);
      after_item(0);
    }
  }
  {
    ScopedFont small(TextStyle::Small);
    place(ImGui::GetTextLineHeight());
    label(version, {Face::Proportional, size_of(TextStyle::Small), colour::GREY});
  }
  // Claim the row's whole extent for the window's layout.
  const float right = ImGui::GetItemRectMax().x;
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(right - origin.x, row_h));
  return clicked;
}

void alert_banner(std::string_view text) { label(text, ALERT_BANNER_LOOK); }

// Returns whether the toast was really visible in this frame; update() calls app.toast.drawn()
// only then.
bool toast(std::string_view text, bool is_error) {
  const ImVec2 corner = screen_max();
  // The pivot (1, 1) anchors the window's bottom right corner, so the toast grows up and to the
  // left, 16 from the screen's edges.
  ImGui::SetNextWindowPos(ImVec2(corner.x - 16, corner.y - 16), ImGuiCond_Always, ImVec2(1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour::SLATE);
  ImGui::PushStyleColor(ImGuiCol_Border, is_error ? colour::ORANGE : colour::SAND);
  ImGui::Begin("##toast", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
  // Begin has already used these for the window, so they are popped before the contents.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  // Above the panels and dialogs, without taking the keyboard from them.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // A screen 1280 wide gives the maximum of 420, one of 300 gives 236, and one of 150 gives the
  // minimum of 120.
  const float width = std::clamp(corner.x - screen_min().x - 64.0f, 120.0f, 420.0f);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  wrapped_text(text);
  ImGui::PopTextWrapPos();
  trace_item(text);
  // An auto-sized window is hidden while the toolkit first measures it. Read before End, while the
  // toast is still the current window.
  const bool on_screen = !ImGui::GetCurrentWindow()->Hidden;
  ImGui::End();
  return on_screen;
}

// The background list is drawn behind all the windows.
void paint_app_background() {
  ImGui::GetBackgroundDrawList()->AddRectFilled(screen_min(), screen_max(), colour::BACKGROUND);
}

ImVec2 screen_min() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return ImVec2(round_32nd(vp->Pos.x), round_32nd(vp->Pos.y));
}

ImVec2 screen_max() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The sum is rounded, not position and size apart, which could add up two rounding errors.
  return ImVec2(round_32nd(vp->Pos.x + vp->Size.x), round_32nd(vp->Pos.y + vp->Size.y));
}

void set_item_trace(std::vector<TracedItem>* sink) { g_trace = sink; }

// For text drawn without an item of its own: the caller gives the rectangle.
void trace_text(std::string_view text, ImVec2 min, ImVec2 max) {
  if (g_trace == nullptr) return;
  g_trace->push_back({std::string(text), min, max});
}

// Takes the rectangle of the last item submitted, so call it right after the item. The text is
// copied, so an entry does not depend on the caller's string.
void trace_item(std::string_view text) {
  if (g_trace == nullptr) return;
  g_trace->push_back({std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

}  // namespace bw::ui
