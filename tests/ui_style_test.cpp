/*
 * Checks the font loading against real ImGui atlases: glyph coverage, sizes at a content scale,
 * the choice of the nearest size and the fallbacks for missing files. Each case loads a font set
 * into its own atlas, and the glyph checks share one table of faces and sizes. Cases that need a
 * frame create a context on that atlas, prepare it with the font set and give it a display size
 * before the first frame.
 */
#include "ui/style.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "support/temp_dir.h"

namespace bw::ui {
namespace {

// Every non-ASCII character the window's French texts and money use.
const char* const NEEDED = "éèêëàâäîïôöùûüçÉÈÊÀÂÇÔŒœ€—–…→−≤≥·«»’×";

struct SizeCase {
  Face face;
  float points;
};
// These sizes must be baked exactly: a request for another size gets its nearest neighbour, which
// the glyph check alone would not notice.
const SizeCase SIZES[] = {
    {Face::Proportional, 11}, {Face::Proportional, 12}, {Face::Proportional, 13}, {Face::Proportional, 14},
    {Face::Proportional, 22}, {Face::Strong, 14},       {Face::Strong, 16},       {Face::Strong, 26},
    {Face::Monospace, 11},    {Face::Monospace, 12},    {Face::Monospace, 13},    {Face::Monospace, 16},
};

void expect_all_glyphs(const FontSet& fonts) {
  for (const SizeCase& s : SIZES) {
    ImFont* f = fonts.get(s.face, s.points);
    ASSERT_NE(f, nullptr);
    for (char32_t c : text::decode_utf8(NEEDED)) {
      // The lookup without fallback returns null for a missing glyph; the ordinary one would
      // return a substitute and hide the gap.
      EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << "U+" << std::hex << static_cast<unsigned>(c) << " at " << std::dec << s.points;
    }
  }
}

TEST(FontsTest, EveryFaceAndSizeHasTheGlyphsOfTheFrenchTexts) {
  ImFontAtlas atlas;
  const FontSet fonts = load_fonts(atlas, 1.0f, default_font_files());
  EXPECT_EQ(fonts.notice(), "");
  expect_all_glyphs(fonts);
}

TEST(FontsTest, FontsAreBakedAtTheContentScaleAndDrawnInPoints) {
  ImFontAtlas atlas;
  const FontSet fonts = load_fonts(atlas, 2.0f, default_font_files());
  // The context borrows the atlas and does not free it, so the atlas must outlive the context.
  ImGuiContext* ctx = ImGui::CreateContext(&atlas);
  prepare_context(&fonts);
  // ImGui's default display size is negative, which NewFrame asserts against.
  ImGui::GetIO().DisplaySize = ImVec2(800, 600);
  ImGui::NewFrame();
  for (const SizeCase& s : SIZES) {
    ImFont* f = fonts.get(s.face, s.points);
    // At scale 2, the 11-point font is baked at 22 pixels and still measures 11 once pushed.
    EXPECT_EQ(f->FontSize, s.points * 2) << s.points;  // sharp on a 2x screen
    ImGui::PushFont(f);
    EXPECT_EQ(ImGui::GetFontSize(), s.points);  // yet laid out in points
    ImGui::PopFont();
  }
  EXPECT_EQ(ImGui::GetFontSize(), 14.0f) << "the body text is the default";
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr) << "no imgui.ini";
  ImGui::EndFrame();
  ImGui::DestroyContext(ctx);
}

TEST(FontsTest, AnUnbakedSizeGetsTheNearestOne) {
  ImFontAtlas atlas;
  const FontSet fonts = load_fonts(atlas, 1.0f, default_font_files());
  struct Case {
    Face face;
    float asked;
    float given;
  };
  // At scale 1 the baked size equals the points. A request for 20 is 1 away from 21 and 2 away
  // from 22; 100 and 4 lie outside the baked range and get its ends.
  const Case cases[] = {
      {Face::Proportional, 15, 14},  // a tie between 14 and 16 takes the smaller
      {Face::Proportional, 20, 21},
      {Face::Strong, 100, 26},
      {Face::Monospace, 4, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(fonts.get(c.face, c.asked)->FontSize, c.given) << c.asked;
}

TEST(FontsTest, MissingFilesFallBackWithANotice) {
  TempDir dir;
  const FontFiles real = default_font_files();
  {
    // Without the bold and monospace files, their sizes come from DejaVu Sans: the glyphs stay.
    ImFontAtlas atlas;
    // Nothing is created in the temporary directory, so paths under it name absent files.
    const FontSet fonts = load_fonts(atlas, 1.0f, {real.proportional, dir / "bold.ttf", dir / "mono.ttf"});
    EXPECT_EQ(fonts.notice(), "Police introuvable (" + (dir / "bold.ttf") + ", " + (dir / "mono.ttf") +
                                  ") : DejaVu Sans utilisée à la place.");
    expect_all_glyphs(fonts);
  }
  {
    // Without any file, ImGui's own font draws every text; nothing crashes.
    ImFontAtlas atlas;
    const FontSet fonts = load_fonts(atlas, 1.0f, {dir / "a.ttf", dir / "b.ttf", dir / "c.ttf"});
    EXPECT_EQ(fonts.notice(), "Police introuvable (" + (dir / "a.ttf") +
                                  ") : police intégrée utilisée, certains signes (€, —, …) ne s'afficheront pas.");
    EXPECT_TRUE(atlas.IsBuilt());
    ImGuiContext* ctx = ImGui::CreateContext(&atlas);
    prepare_context(&fonts);
    ImGui::GetIO().DisplaySize = ImVec2(400, 300);
    for (int frame = 0; frame < 2; ++frame) {  // an auto-sized window shows from its second frame
      ImGui::NewFrame();
      ImGui::Begin("Repli");
      ImGui::TextUnformatted("Prix : 1 234,56 € — à vérifier…");
      ImGui::End();
      ImGui::Render();
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    ImGui::DestroyContext(ctx);
  }
}

}  // namespace
}  // namespace bw::ui
