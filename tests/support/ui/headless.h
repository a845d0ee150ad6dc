// ImGui frames without a display: a context with no back-end, the window's fonts and style,
// and input fed through ImGui 1.86's io fields (MousePos, MouseDown, KeysDown).
//
// The fonts are baked once per test process into an atlas that every HeadlessUi shares.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets.h"

namespace bw {

struct Rect {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

class HeadlessUi {
 public:
  using Draw = std::function<void()>;

  // A fresh context of `display` points, current until destruction.
  explicit HeadlessUi(ImVec2 display = ImVec2(1380, 880));
  ~HeadlessUi();
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame: NewFrame, draw, Render. The items traced by the widgets replace the previous
  // frame's.
  void frame(const Draw& draw);
  void frames(int count, const Draw& draw);

  void set_display(ImVec2 size);
  // Input for the frames that follow.
  void mouse_to(ImVec2 pos);
  void mouse_down(bool down, int button = 0);
  void key_down(ImGuiKey key, bool down);
  void type(std::string_view utf8);

  // Moves the mouse over `pos`, presses and releases the left button: three frames, the click
  // is reported in the third.
  void click(ImVec2 pos, const Draw& draw);
  // Presses and releases a key: two frames.
  void press_key(ImGuiKey key, const Draw& draw);

  // The rectangle of the window named `name` after the last frame.
  std::optional<Rect> window_rect(const char* name) const;
  // The rectangle of the first item traced under `text` in the last frame.
  std::optional<Rect> item(std::string_view text) const;
  const std::vector<ui::TracedItem>& items() const { return traced_; }
  // The colours of the last frame's vertices inside `area` (fully transparent ones left out).
  std::set<ImU32> colours_in(const Rect& area) const;
  // The characters the last frame drew inside `area`, read back from the glyphs' places in the
  // font atlas: one text per line of glyphs, top to bottom, without the blanks (which draw
  // nothing).
  std::vector<std::string> drawn_lines(const Rect& area) const;
  // The same for what the window named `name` drew itself in the last frame, none when it was
  // not drawn (a hidden window draws nothing).
  std::vector<std::string> drawn_lines_of(const char* name) const;

  ImGuiContext* context() const { return context_; }

 private:
  // The lines of glyphs inside `area`, of the draw list `only` when given.
  std::vector<std::string> lines_drawn(const Rect& area, const ImDrawList* only) const;

  ImGuiContext* context_;
  std::vector<ui::TracedItem> traced_;
  std::vector<ui::TracedItem> tracing_;
};

}  // namespace bw
