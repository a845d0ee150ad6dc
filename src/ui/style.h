// The window's look: its colours, the ImGui style, and the fonts baked for every text size the
// views use.
//
// The interface is laid out in logical points. Fonts are rasterised at points x content scale
// pixels and drawn at 1 / scale, so text stays sharp on a scaled monitor while every size in
// the views is written in points. Everything here runs on the interface thread.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

namespace bw::ui {

// Fully opaque colours of the window, named as the views name them.
namespace colour {
inline constexpr ImU32 INK = IM_COL32(2, 16, 24, 255);            // text on sand and mint
inline constexpr ImU32 SAND = IM_COL32(225, 193, 127, 255);       // primary accent
inline constexpr ImU32 MINT = IM_COL32(141, 220, 187, 255);       // secondary accent, links
inline constexpr ImU32 SLATE = IM_COL32(26, 29, 34, 255);         // bars and panels
inline constexpr ImU32 PINE = IM_COL32(57, 105, 89, 255);         // outlines
inline constexpr ImU32 GREY = IM_COL32(155, 165, 178, 255);       // secondary text
inline constexpr ImU32 LIGHT = IM_COL32(236, 239, 243, 255);      // body text
inline constexpr ImU32 ORANGE = IM_COL32(240, 168, 96, 255);      // warnings and errors
inline constexpr ImU32 BACKGROUND = IM_COL32(17, 19, 22, 255);    // behind everything
inline constexpr ImU32 PANEL_OUTLINE = IM_COL32(52, 58, 65, 255);  // side panels
inline constexpr ImU32 NIGHT_BLUE = IM_COL32(6, 28, 36, 255);     // activity bar
inline constexpr ImU32 AMBER_BROWN = IM_COL32(20, 14, 4, 255);    // alert banner
inline constexpr ImU32 SELECTION = IM_COL32(35, 64, 56, 255);     // selected items, text selection
inline constexpr ImU32 FAINT = IM_COL32(34, 38, 44, 255);         // striped rows
inline constexpr ImU32 EXTREME = IM_COL32(12, 14, 17, 255);       // text fields
inline constexpr ImU32 WIDGET = IM_COL32(38, 43, 50, 255);        // idle widgets
inline constexpr ImU32 WIDGET_HOVERED = IM_COL32(47, 58, 59, 255);
}  // namespace colour

// The smallest size of an interactive item, in points.
inline const ImVec2 MIN_INTERACT_SIZE{40, 28};

// Applies the window's style table over ImGui's dark theme: colours, rounding, spacing and
// paddings. Sizes are in points (no scaling: see the header comment).
void apply_style(ImGuiStyle& style);

// Font families the views draw with.
enum class Face { Proportional, Strong, Monospace };

// The named text styles and their sizes in points.
enum class TextStyle { Small, Body, Button, Heading, Monospace };
Face face_of(TextStyle style);
float size_of(TextStyle style);

// The TrueType files of the three faces.
struct FontFiles {
  std::string proportional;
  std::string strong;
  std::string monospace;
};
// DejaVu Sans, Sans Bold and Sans Mono where Debian installs them.
FontFiles default_font_files();

// The glyph ranges baked for every face (ImGui's zero-terminated pairs): Latin-1 and the
// typographic signs of the French texts (€, —, …, →, −, ≤, ’ and others).
const ImWchar* glyph_ranges();

// The fonts baked into one atlas. Cheap to copy: it holds pointers into the atlas, which must
// outlive it.
class FontSet {
 public:
  // The font of `face` baked at the size nearest `points` (the smaller one on a tie).
  ImFont* get(Face face, float points) const;
  ImFont* get(TextStyle style) const { return get(face_of(style), size_of(style)); }
  // Pixels per point the fonts were rasterised at.
  float scale() const { return scale_; }
  // Empty, or the French sentence saying which font files were missing and what replaced them.
  const std::string& notice() const { return notice_; }

 private:
  friend FontSet load_fonts(ImFontAtlas& atlas, float scale, const FontFiles& files);
  struct Entry {
    Face face;
    float points;
    ImFont* font;
  };
  std::vector<Entry> entries_;
  float scale_ = 1.0f;
  std::string notice_;
};

// Adds every (face, size) the views use to `atlas`, rasterised at `scale` pixels per point,
// and builds it. A missing strong or monospace file falls back to the proportional one; a
// missing proportional file to ImGui's built-in font (which lacks €, —, … and the like). Either
// fallback is told by the notice. Never fails.
FontSet load_fonts(ImFontAtlas& atlas, float scale, const FontFiles& files);

// Makes the current ImGui context use `fonts` (kept by pointer: it must outlive the context's
// use) and the window's style, and turns off imgui.ini.
void prepare_context(const FontSet* fonts);

// The fonts given to prepare_context for the current context, or null.
const FontSet* current_fonts();

// The font for a face and size in the current context; the context's default font when it has
// no FontSet.
ImFont* font(Face face, float points);
ImFont* font(TextStyle style);

// Pushes a font for the lifetime of the scope.
class ScopedFont {
 public:
  explicit ScopedFont(ImFont* f) { ImGui::PushFont(f); }
  ScopedFont(Face face, float points) : ScopedFont(font(face, points)) {}
  explicit ScopedFont(TextStyle style) : ScopedFont(font(style)) {}
  ~ScopedFont() { ImGui::PopFont(); }
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;
};

}  // namespace bw::ui
