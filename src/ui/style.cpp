#include "ui/style.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace bw::ui {

namespace {

ImVec4 vec(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

// Every size the views draw a face at, in points. Fonts cannot be resized once the atlas is
// built, so a size missing here is drawn at the nearest one.
struct Baked {
  Face face;
  std::vector<float> points;
};
const std::vector<Baked>& baked_sizes() {
  static const std::vector<Baked> sizes = {
      {Face::Proportional, {10, 11, 12, 13, 14, 16, 18, 21, 22, 24, 26}},
      {Face::Strong, {12, 13, 14, 16, 18, 21, 22, 23, 24, 26}},
      {Face::Monospace, {10, 11, 12, 13, 16}},
  };
  return sizes;
}

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return in.bad() ? std::vector<char>{} : data;
}

}  // namespace

void apply_style(ImGuiStyle& style) {
  // Visuals first: the dark theme, then the colours of the style table.
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec(colour::LIGHT);
  c[ImGuiCol_WindowBg] = vec(colour::SLATE);
  c[ImGuiCol_PopupBg] = vec(colour::SLATE);
  c[ImGuiCol_Border] = vec(colour::PINE);
  c[ImGuiCol_TextSelectedBg] = vec(colour::SELECTION);
  c[ImGuiCol_Header] = vec(colour::SELECTION);
  c[ImGuiCol_TableRowBgAlt] = vec(colour::FAINT);
  c[ImGuiCol_FrameBg] = vec(colour::EXTREME);
  c[ImGuiCol_ScrollbarBg] = vec(colour::EXTREME);
  c[ImGuiCol_Button] = vec(colour::WIDGET);
  c[ImGuiCol_ButtonHovered] = vec(colour::WIDGET_HOVERED);
  c[ImGuiCol_FrameBgHovered] = vec(colour::WIDGET_HOVERED);
  c[ImGuiCol_HeaderHovered] = vec(colour::WIDGET_HOVERED);
  style.WindowBorderSize = 1.0f;
  style.WindowRounding = 2.0f;
  style.FrameRounding = 5.0f;
  style.GrabRounding = 5.0f;
  // Then spacing.
  style.ItemSpacing = ImVec2(8, 8);
  style.FramePadding = ImVec2(12, 6);
}

Face face_of(TextStyle style) {
  return style == TextStyle::Monospace ? Face::Monospace : Face::Proportional;
}

float size_of(TextStyle style) {
  switch (style) {
    case TextStyle::Small: return 11;
    case TextStyle::Body: return 14;
    case TextStyle::Button: return 13;
    case TextStyle::Heading: return 22;
    case TextStyle::Monospace: return 13;
  }
  return 14;
}

FontFiles default_font_files() {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  return {dir + "DejaVuSans.ttf", dir + "DejaVuSans-Bold.ttf", dir + "DejaVuSansMono.ttf"};
}

const ImWchar* glyph_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1 (accented letters, « », ·, ×, no-break space)
      0x0152, 0x0153,  // Œ œ
      0x0178, 0x0178,  // Ÿ
      0x2013, 0x2014,  // – —
      0x2016, 0x2016,  // ‖
      0x2018, 0x2019,  // ‘ ’
      0x201C, 0x201D,  // “ ”
      0x2022, 0x2022,  // •
      0x2026, 0x2026,  // …
      0x202F, 0x202F,  // narrow no-break space
      0x20AC, 0x20AC,  // €
      0x2190, 0x2193,  // ← ↑ → ↓
      0x2212, 0x2212,  // −
      0x2264, 0x2265,  // ≤ ≥
      0,
  };
  return ranges;
}

ImFont* FontSet::get(Face face, float points) const {
  const Entry* best = nullptr;
  for (const Entry& e : entries_) {
    if (e.face != face) continue;
    if (best == nullptr || std::fabs(e.points - points) < std::fabs(best->points - points)) best = &e;
  }
  if (best != nullptr) return best->font;
  return entries_.empty() ? nullptr : entries_.front().font;
}

FontSet load_fonts(ImFontAtlas& atlas, float scale, const FontFiles& files) {
  FontSet set;
  set.scale_ = scale > 0 && std::isfinite(scale) ? scale : 1.0f;
  const std::vector<char> proportional = read_file(files.proportional);
  std::vector<char> strong = read_file(files.strong);
  std::vector<char> monospace = read_file(files.monospace);
  std::vector<std::string> missing;
  if (proportional.empty()) missing.push_back(files.proportional);
  if (strong.empty()) missing.push_back(files.strong);
  if (monospace.empty()) missing.push_back(files.monospace);

  // The body font goes first: ImGui draws with the atlas's first font by default.
  std::vector<std::pair<Face, float>> order;
  order.emplace_back(Face::Proportional, size_of(TextStyle::Body));
  for (const Baked& b : baked_sizes()) {
    for (float p : b.points) {
      if (!(b.face == Face::Proportional && p == size_of(TextStyle::Body))) order.emplace_back(b.face, p);
    }
  }
  for (const auto& [face, points] : order) {
    const std::vector<char>* data = &proportional;
    if (face == Face::Strong && !strong.empty()) data = &strong;
    if (face == Face::Monospace && !monospace.empty()) data = &monospace;
    ImFontConfig cfg;
    // Glyphs snapped to whole pixels: sharp text without the memory of horizontal oversampling.
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    cfg.SizePixels = std::round(points * set.scale_);
    ImFont* f = nullptr;
    if (!data->empty()) {
      // The atlas copies data it does not own, so one read of each file serves every size.
      cfg.FontDataOwnedByAtlas = false;
      f = atlas.AddFontFromMemoryTTF(const_cast<char*>(data->data()), static_cast<int>(data->size()),
                                     cfg.SizePixels, &cfg, glyph_ranges());
    } else {
      f = atlas.AddFontDefault(&cfg);
    }
    set.entries_.push_back({face, points, f});
  }
  atlas.Build();
  // The TrueType copies are only needed to build; the pixels stay for the renderer.
  atlas.ClearInputData();

  if (proportional.empty()) {
    set.notice_ = "Police introuvable (" + files.proportional +
                  ") : police intégrée utilisée, certains signes (€, —, …) ne s'afficheront pas.";
  } else if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    set.notice_ = "Police introuvable (" + list + ") : DejaVu Sans utilisée à la place.";
  }
  return set;
}

void prepare_context(const FontSet* fonts) {
  ImGuiIO& io = ImGui::GetIO();
  // Nothing of the interface is saved between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.UserData = const_cast<FontSet*>(fonts);
  if (fonts != nullptr) {
    io.FontDefault = fonts->get(TextStyle::Body);
    io.FontGlobalScale = 1.0f / fonts->scale();
  }
  apply_style(ImGui::GetStyle());
}

const FontSet* current_fonts() {
  return static_cast<const FontSet*>(ImGui::GetIO().UserData);
}

ImFont* font(Face face, float points) {
  const FontSet* fonts = current_fonts();
  ImFont* f = fonts != nullptr ? fonts->get(face, points) : nullptr;
  return f != nullptr ? f : ImGui::GetFont();
}

ImFont* font(TextStyle style) { return font(face_of(style), size_of(style)); }

}  // namespace bw::ui
