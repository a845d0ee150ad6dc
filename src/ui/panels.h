// Panels that tile the screen: bars stacked from the top, side panels on the left and right of
// what the bars leave, and a central panel that takes the rest.
//
// Each panel is an ImGui window without decorations placed over a strip of the free area; the
// layout then shrinks the free area by the panel's size. Panels stay behind floating windows
// (dialogs, the toast) and are neither moved, resized nor saved. Interface thread only.
#pragma once

#include <imgui.h>

namespace bw::ui {

// How a panel is framed: its inner margin (x left and right, y top and bottom), its fill, and
// an optional outline drawn inside its edge.
struct PanelFrame {
  ImVec2 margin;
  ImU32 fill = 0;
  float stroke_width = 0;
  ImU32 stroke = 0;
};

class PanelLayout {
 public:
  // The whole screen is free.
  PanelLayout();
  PanelLayout(ImVec2 min, ImVec2 max);

  // Each begin_ opens a panel and must be closed by end() once its contents are drawn. `id`
  // names the panel's window and must stay the same from frame to frame.
  //
  // A bar across the top of the free area: exactly `height` high, or when `grow` at least
  // `height` and as high as its contents were in the previous frame.
  void begin_top(const char* id, float height, bool grow, const PanelFrame& frame,
                 ImGuiWindowFlags extra = 0);
  // A panel of exactly `width` along the left or right of the free area, its full height.
  void begin_left(const char* id, float width, const PanelFrame& frame, ImGuiWindowFlags extra = 0);
  void begin_right(const char* id, float width, const PanelFrame& frame, ImGuiWindowFlags extra = 0);
  // The rest of the free area.
  void begin_central(const char* id, const PanelFrame& frame, ImGuiWindowFlags extra = 0);
  void end();

  ImVec2 free_min() const { return min_; }
  ImVec2 free_max() const { return max_; }

 private:
  enum class Edge { Top, Left, Right, None };
  void open(const char* id, ImVec2 pos, ImVec2 size, bool grow, const PanelFrame& frame, Edge edge,
            ImGuiWindowFlags extra);

  ImVec2 min_;
  ImVec2 max_;
};

}  // namespace bw::ui
