/*
 * Places undecorated ImGui windows along the edges of a shrinking free rectangle, from min_ to
 * max_. Each begin_ method works out a position and size, then open() starts the window, draws its
 * separator and takes its strip off the rectangle. Call order therefore decides the tiling: a bar
 * begun before a side panel spans above it, one begun after gets only the remaining width. The
 * central panel takes what is left without shrinking it, so it comes last.
 */
#include "ui/panels.h"

#include <algorithm>
#include <cfloat>

#include "ui/widgets.h"

namespace bw::ui {

PanelLayout::PanelLayout() : PanelLayout(screen_min(), screen_max()) {}

// Nothing gives space back to the free area, so tiling afresh each frame takes a new layout.
PanelLayout::PanelLayout(ImVec2 min, ImVec2 max) : min_(min), max_(max) {}

void PanelLayout::begin_top(const char* id, float height, bool grow, const PanelFrame& frame,
                            ImGuiWindowFlags extra) {
  open(id, min_, ImVec2(max_.x - min_.x, height), grow, frame, Edge::Top,
       extra | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void PanelLayout::begin_left(const char* id, float width, const PanelFrame& frame, ImGuiWindowFlags extra) {
  open(id, min_, ImVec2(width, max_.y - min_.y), false, frame, Edge::Left, extra);
}

void PanelLayout::begin_right(const char* id, float width, const PanelFrame& frame, ImGuiWindowFlags extra) {
  open(id, ImVec2(max_.x - width, min_.y), ImVec2(width, max_.y - min_.y), false, frame, Edge::Right, extra);
}

void PanelLayout::begin_central(const char* id, const PanelFrame& frame, ImGuiWindowFlags extra) {
  open(id, min_, ImVec2(max_.x - min_.x, max_.y - min_.y), false, frame, Edge::None, extra);
}

// The free area was already reduced in open(), so free_min() and free_max() exclude this panel
// even before this call.
void PanelLayout::end() { ImGui::End(); }

void PanelLayout::open(const char* id, ImVec2 pos, ImVec2 size, bool grow, const PanelFrame& frame, Edge edge,
                       ImGuiWindowFlags extra) {
  size = ImVec2(std::max(size.x, 0.0f), std::max(size.y, 0.0f));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing | extra;
  ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
  if (grow) {
    // Auto-fitted height, clamped to the fixed width and the minimum height.
    ImGui::SetNextWindowSizeConstraints(size, ImVec2(size.x, FLT_MAX));
    flags |= ImGuiWindowFlags_AlwaysAutoResize;
  } else {
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, frame.stroke_width);
  // ImGui's 32-point minimum would make thin bars thicker than asked.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, frame.fill);
  ImGui::PushStyleColor(ImGuiCol_Border, frame.stroke);
  ImGui::Begin(id, nullptr, flags);
  // Begin has read the style by now; popping here keeps the panel's padding, border and colours
  // from reaching popups or child windows in its contents. The counts must match the pushes above.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);

  const ImVec2 p = ImGui::GetWindowPos();
  // Read back rather than taken from `size`, since a growing bar can be taller: asked for 40 but
  // fitted to 64, it must move min_.y by 64.
  const ImVec2 s = ImGui::GetWindowSize();
  // The separator line along the edge the panel shares with the free area.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
  // The window's own clip rectangle could cut off a line drawn right at its edge.
  draw->PushClipRectFullScreen();
  switch (edge) {
    case Edge::Top:
      draw->AddLine(ImVec2(p.x, p.y + s.y - 0.5f), ImVec2(p.x + s.x, p.y + s.y - 0.5f), line);
      // Clamped so that an oversized bar leaves an empty area, not an inverted one: with 100 free,
      // a bar of 120 puts min_.y at max_.y.
      min_.y = std::min(min_.y + s.y, max_.y);
      break;
    case Edge::Left:
      draw->AddLine(ImVec2(p.x + s.x - 0.5f, p.y), ImVec2(p.x + s.x - 0.5f, p.y + s.y), line);
      min_.x = std::min(min_.x + s.x, max_.x);
      break;
    case Edge::Right:
      draw->AddLine(ImVec2(p.x + 0.5f, p.y), ImVec2(p.x + 0.5f, p.y + s.y), line);
      max_.x = std::max(max_.x - s.x, min_.x);
      break;
    case Edge::None:
      break;
  }
  draw->PopClipRect();
}

}  // namespace bw::ui
