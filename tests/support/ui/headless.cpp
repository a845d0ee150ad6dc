#include "support/ui/headless.h"

#include <imgui_internal.h>

#include <cmath>
#include <map>

#include "ui/style.h"

namespace bw {

namespace {

// Built once: baking every face and size takes a noticeable fraction of a second. Never
// destroyed, as contexts may share it until the process ends.
const ui::FontSet& shared_fonts(ImFontAtlas*& atlas) {
  static ImFontAtlas* shared = new ImFontAtlas();
  static const ui::FontSet* fonts = new ui::FontSet(ui::load_fonts(*shared, 1.0f, ui::default_font_files()));
  atlas = shared;
  return *fonts;
}

}  // namespace

HeadlessUi::HeadlessUi(ImVec2 display) {
  ImFontAtlas* atlas = nullptr;
  const ui::FontSet& fonts = shared_fonts(atlas);
  context_ = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(context_);
  ui::prepare_context(&fonts);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  // Key indices are ImGui's own key names, as a back-end's key map would give them.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
}

HeadlessUi::~HeadlessUi() {
  ui::set_item_trace(nullptr);
  ImGui::DestroyContext(context_);
}

void HeadlessUi::frame(const Draw& draw) {
  ImGui::SetCurrentContext(context_);
  tracing_.clear();
  ui::set_item_trace(&tracing_);
  ImGui::NewFrame();
  if (draw) draw();
  ImGui::Render();
  ui::set_item_trace(nullptr);
  traced_.swap(tracing_);
}

void HeadlessUi::frames(int count, const Draw& draw) {
  for (int i = 0; i < count; ++i) frame(draw);
}

void HeadlessUi::set_display(ImVec2 size) { ImGui::GetIO().DisplaySize = size; }

void HeadlessUi::mouse_to(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }

void HeadlessUi::mouse_down(bool down, int button) { ImGui::GetIO().MouseDown[button] = down; }

void HeadlessUi::key_down(ImGuiKey key, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[io.KeyMap[key]] = down;
}

void HeadlessUi::type(std::string_view utf8) {
  ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

void HeadlessUi::click(ImVec2 pos, const Draw& draw) {
  mouse_to(pos);
  frame(draw);
  mouse_down(true);
  frame(draw);
  mouse_down(false);
  frame(draw);
}

void HeadlessUi::press_key(ImGuiKey key, const Draw& draw) {
  key_down(key, true);
  frame(draw);
  key_down(key, false);
  frame(draw);
}

std::optional<Rect> HeadlessUi::window_rect(const char* name) const {
  ImGui::SetCurrentContext(context_);
  const ImGuiWindow* w = ImGui::FindWindowByName(name);
  if (w == nullptr || !w->Active) return std::nullopt;
  return Rect{w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)};
}

std::optional<Rect> HeadlessUi::item(std::string_view text) const {
  for (const ui::TracedItem& t : traced_) {
    if (t.text == text) return Rect{t.min, t.max};
  }
  return std::nullopt;
}

std::set<ImU32> HeadlessUi::colours_in(const Rect& area) const {
  ImGui::SetCurrentContext(context_);
  std::set<ImU32> out;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if ((v.col & IM_COL32_A_MASK) == 0) continue;
      if (v.pos.x >= area.min.x && v.pos.x <= area.max.x && v.pos.y >= area.min.y && v.pos.y <= area.max.y) {
        out.insert(v.col);
      }
    }
  }
  return out;
}

std::vector<std::string> HeadlessUi::drawn_lines(const Rect& area) const { return lines_drawn(area, nullptr); }

std::vector<std::string> HeadlessUi::drawn_lines_of(const char* name) const {
  const auto rect = window_rect(name);
  if (!rect) return {};
  return lines_drawn(*rect, ImGui::FindWindowByName(name)->DrawList);
}

std::vector<std::string> HeadlessUi::lines_drawn(const Rect& area, const ImDrawList* only) const {
  ImGui::SetCurrentContext(context_);
  // Each glyph's quad starts with its top left corner, at the glyph's (U0, V0) in the atlas,
  // then its top right, at (U1, V0).
  struct Corner {
    float u0, v0;
    bool operator<(const Corner& o) const { return u0 != o.u0 ? u0 < o.u0 : v0 < o.v0; }
  };
  std::map<Corner, const ImFontGlyph*> glyphs;
  for (const ImFont* f : ImGui::GetIO().Fonts->Fonts) {
    for (const ImFontGlyph& g : f->Glyphs) {
      if (g.Visible) glyphs.emplace(Corner{g.U0, g.V0}, &g);
    }
  }
  std::map<float, std::string> lines;  // by the top of the line, where each glyph's box starts
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return {};
  for (int l = 0; l < data->CmdListsCount; ++l) {
    if (only != nullptr && data->CmdLists[l] != only) continue;
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    for (int i = 0; i + 1 < v.Size; ++i) {
      const auto found = glyphs.find(Corner{v[i].uv.x, v[i].uv.y});
      if (found == glyphs.end()) continue;
      const ImFontGlyph& g = *found->second;
      if (v[i + 1].uv.x != g.U1 || v[i + 1].uv.y != g.V0) continue;
      if (v[i].pos.x < area.min.x || v[i].pos.x >= area.max.x || v[i].pos.y < area.min.y ||
          v[i].pos.y >= area.max.y) {
        continue;
      }
      const float top = std::round((v[i].pos.y - g.Y0) * 2) / 2;
      char utf8[5] = {};
      lines[top] += ImTextCharToUtf8(utf8, g.Codepoint);
    }
  }
  std::vector<std::string> out;
  for (auto& [top, text] : lines) out.push_back(std::move(text));
  return out;
}

}  // namespace bw
