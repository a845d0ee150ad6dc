#include "ui/widgets.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <string>

#include "support/ui/headless.h"
#include "ui/panels.h"

namespace bw::ui {
namespace {

// Draws `body` inside a plain window at the top left of the screen.
HeadlessUi::Draw in_window(const std::function<void()>& body) {
  return [body] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("Essai", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
  };
}

TEST(StyledButtonTest, ShortLabelsKeepTheMinimumSizeAndLongOnesGrow) {
  struct Case {
    const char* what;
    std::function<void(const char*)> draw;
    float min_width, height;
  };
  const Case cases[] = {
      {"primary", [](const char* t) { primary_button(t); }, 120, 32},
      {"secondary", [](const char* t) { secondary_button(t); }, 100, 30},
      {"toggle active", [](const char* t) { toggle_button(t, true); }, 88, 28},
      {"toggle idle", [](const char* t) { toggle_button(t, false); }, 88, 28},
      {"plain", [](const char* t) { plain_button(t); }, 40, 28},
  };
  const std::string long_text = "Actualiser les prix des six configurations proposées";
  for (const Case& c : cases) {
    HeadlessUi ui;
    ui.frame(in_window([&] {
      c.draw("Ok");
      c.draw(long_text.c_str());
    }));
    const auto short_rect = ui.item("Ok");
    const auto long_rect = ui.item(long_text);
    ASSERT_TRUE(short_rect && long_rect) << c.what;
    EXPECT_EQ(short_rect->width(), c.min_width) << c.what;
    EXPECT_EQ(short_rect->height(), c.height) << c.what;
    EXPECT_GT(long_rect->width(), 200) << c.what;
    EXPECT_EQ(long_rect->height(), c.height) << c.what;
  }
}

TEST(StyledButtonTest, AToggleShowsItsStateByTextAndOutlineColourOnly) {
  HeadlessUi ui;
  ui.frame(in_window([] {
    toggle_button("Neuf", true);
    toggle_button("Occasion", false);
  }));
  const auto active = ui.item("Neuf");
  const auto idle = ui.item("Occasion");
  ASSERT_TRUE(active && idle);
  EXPECT_EQ(active->width(), idle->width());
  EXPECT_EQ(active->height(), idle->height());
  const auto a = ui.colours_in(*active);
  const auto i = ui.colours_in(*idle);
  EXPECT_TRUE(a.count(colour::SLATE) && i.count(colour::SLATE)) << "same fill";
  EXPECT_TRUE(a.count(colour::SAND)) << "sand text and outline";
  EXPECT_FALSE(a.count(colour::PINE) || a.count(colour::MINT));
  EXPECT_TRUE(i.count(colour::MINT) && i.count(colour::PINE)) << "mint text, pine outline";
  EXPECT_FALSE(i.count(colour::SAND));
}

TEST(StyledButtonTest, AClickIsReportedOnceAndNotWhileDisabled) {
  for (const bool disabled : {false, true}) {
    HeadlessUi ui;
    int clicks = 0;
    const auto draw = in_window([&] {
      ImGui::BeginDisabled(disabled);
      if (primary_button("Choisir")) ++clicks;
      ImGui::EndDisabled();
    });
    ui.frame(draw);
    const auto rect = ui.item("Choisir");
    ASSERT_TRUE(rect);
    ui.click(rect->centre(), draw);
    ui.frames(3, draw);
    EXPECT_EQ(clicks, disabled ? 0 : 1);
  }
}

TEST(StyledButtonTest, HoveringButtonsAndLinksShowsThePointingHand) {
  const std::function<void(const char*)> widgets[] = {
      [](const char* t) { primary_button(t); },
      [](const char* t) { secondary_button(t); },
      [](const char* t) { toggle_button(t, false); },
      [](const char* t) { link(t); },
  };
  for (const auto& widget : widgets) {
    HeadlessUi ui;
    const auto draw = in_window([&] { widget("Sources"); });
    ui.frame(draw);
    ui.mouse_to(ui.item("Sources")->centre());
    ui.frames(2, draw);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    ui.mouse_to(ImVec2(800, 500));
    ui.frames(2, draw);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
  }
}

TEST(LinkTest, AClickOnTheTextIsReported) {
  HeadlessUi ui;
  int clicks = 0;
  const auto draw = in_window([&] {
    if (link("État des sources")) ++clicks;
  });
  ui.frame(draw);
  const auto rect = ui.item("État des sources");
  ASSERT_TRUE(rect);
  EXPECT_TRUE(ui.colours_in(*rect).count(colour::MINT));
  ui.click(ImVec2(rect->max.x + 20, rect->centre().y), draw);
  EXPECT_EQ(clicks, 0) << "beside the text";
  ui.click(rect->centre(), draw);
  EXPECT_EQ(clicks, 1);
}

// The header drawn as the window draws it: in a 56-point top bar across the screen.
struct HeaderRun {
  bool compact = false;
  std::uint8_t tab = 2;
  std::optional<std::uint8_t> clicked;
  HeadlessUi::Draw draw() {
    return [this] {
      PanelLayout layout;
      layout.begin_top("header", 56, false, {ImVec2(14, 8), colour::SLATE, 1, colour::PINE});
      if (auto t = header_and_tabs(compact, tab, "0.4.5")) clicked = t;
      layout.end();
    };
  }
};

// A text too wide keeps the words that tell it apart: cut in the middle while a word of its
// beginning fits beside them, else shown alone, cut at their end only when they do not fit.
TEST(ElideTest, KeepsTheDistinguishingWordsWhenCut) {
  HeadlessUi ui;
  ui.frame([] {});
  ImFont* f = ImGui::GetFont();
  const auto w = [&](std::string_view text) { return std::floor(text_width(text, f)) + 1.0f; };
  struct Case {
    std::string_view text;
    std::string_view kept;  // the words to keep
    float width;
    std::string_view shown;
  };
  const Case cases[] = {
      {"AMD Ryzen 9 9950X", "9950X", w("AMD Ryzen 9 9950X"), "AMD Ryzen 9 9950X"},
      {"AMD Ryzen 9 9950X", "9950X", w("AMD Ryzen…9950X"), "AMD Ryzen…9950X"},
      // Whole words of the beginning: "AMD Ry…" leaves its letters out.
      {"AMD Ryzen 9 9950X", "9950X", w("AMD Ry…9950X"), "AMD…9950X"},
      {"AMD Ryzen 9 9950X", "9950X", w("AMD…9950X") - 1, "9950X"},
      {"AMD Ryzen 9 9950X", "9950X", w("995…"), "995…"},
      // One long first word is cut within, when a few of its letters fit.
      {"Alimentation 1600 W", "1600 W", w("Alime…1600 W"), "Alime…1600 W"},
      {"Alimentation 1600 W", "1600 W", w("Al…1600 W"), "1600 W"},
      // Nothing to keep: the end is cut.
      {"Boîtier ATX moyen tour", "Boîtier ATX moyen tour", w("Boîtier A…"), "Boîtier A…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    const std::size_t keep_from = c.text.size() - c.kept.size();
    EXPECT_EQ(elide_keeping(c.text, keep_from, c.width, f), c.shown);
    EXPECT_LE(text_width(elide_keeping(c.text, keep_from, c.width, f), f), c.width);
  }
}

TEST(HeaderTest, TabsAreDrawnInOrderAndAClickNamesTheirByte) {
  HeadlessUi ui;
  HeaderRun header;
  ui.frame(header.draw());
  float last_x = 0;
  for (const TabLabel& t : HEADER_TABS) {
    const auto rect = ui.item(t.text);
    ASSERT_TRUE(rect) << t.text;
    EXPECT_GT(rect->min.x, last_x) << t.text;
    last_x = rect->min.x;
    // Centred on the 40 points inside the bar's margins.
    EXPECT_NEAR(rect->centre().y, 28, 1) << t.text;
  }
  EXPECT_TRUE(ui.colours_in(*ui.item("Ma tour")).count(colour::MINT)) << "the current tab";
  EXPECT_TRUE(ui.colours_in(*ui.item("Marché")).count(colour::GREY));
  EXPECT_TRUE(ui.item("0.4.5"));

  // "Marché" is drawn third but stands for 1.
  ui.click(ui.item("Marché")->centre(), header.draw());
  EXPECT_EQ(header.clicked, std::optional<std::uint8_t>(1));
  header.clicked.reset();
  ui.click(ui.item("Ma tour")->centre(), header.draw());
  EXPECT_EQ(header.clicked, std::nullopt) << "the current tab changes nothing";
  ui.click(ui.item("Sources")->centre(), header.draw());
  EXPECT_EQ(header.clicked, std::optional<std::uint8_t>(4));
}

TEST(HeaderTest, TheCompactLayoutDropsOnlyTheProductName) {
  HeadlessUi wide, narrow(ImVec2(999, 700));
  HeaderRun full, compact;
  compact.compact = true;
  wide.frame(full.draw());
  narrow.frame(compact.draw());
  EXPECT_TRUE(wide.item("BRICK") && wide.item("WARDEN"));
  EXPECT_LT(wide.item("BRICK")->max.x, wide.item("WARDEN")->min.x + 0.5f) << "side by side";
  EXPECT_FALSE(narrow.item("BRICK") || narrow.item("WARDEN"));
  const float name_width = wide.item("WARDEN")->max.x - wide.item("BRICK")->min.x;
  const float shift = wide.item("Configs auto")->min.x - narrow.item("Configs auto")->min.x;
  // The name and one item spacing go; the spaces of 8 and 16 stay.
  EXPECT_NEAR(shift, name_width + 8, 0.5f);
  EXPECT_TRUE(narrow.item("0.4.5"));
}

TEST(PanelLayoutTest, BarsStackAndSidePanelsShareWhatIsLeft) {
  HeadlessUi ui(ImVec2(1380, 880));
  int status_lines = 1;
  const auto draw = [&] {
    PanelLayout layout;
    const PanelFrame bar{ImVec2(14, 3), colour::SLATE};
    layout.begin_top("header", 56, false, bar);
    layout.end();
    layout.begin_top("status", 20, true, bar);
    for (int i = 0; i < status_lines; ++i) ImGui::TextUnformatted("Suivi automatique des prix");
    layout.end();
    layout.begin_top("banner", 26, false, {ImVec2(16, 4), colour::AMBER_BROWN});
    alert_banner("ALERTE · RTX 3090 · 650,00 € · ldlc · pas une vente");
    layout.end();
    layout.begin_left("families", 210, {ImVec2(12, 12), colour::SLATE, 1, colour::PANEL_OUTLINE});
    layout.end();
    layout.begin_right("project", 235, {ImVec2(12, 12), colour::SLATE, 1, colour::PANEL_OUTLINE});
    layout.end();
    layout.begin_central("central", {ImVec2(16, 16), colour::BACKGROUND});
    layout.end();
  };
  ui.frames(2, draw);
  const auto rect = [&](const char* name) {
    auto r = ui.window_rect(name);
    EXPECT_TRUE(r) << name;
    return r.value_or(Rect{});
  };
  EXPECT_EQ(rect("header").height(), 56);
  EXPECT_EQ(rect("status").min.y, 56);
  const float one_line = rect("status").height();
  EXPECT_GE(one_line, 20);
  EXPECT_EQ(rect("banner").min.y, 56 + one_line);
  EXPECT_EQ(rect("banner").height(), 26) << "thinner than ImGui's minimum window size";
  const float top = 56 + one_line + 26;
  EXPECT_EQ(rect("families").min.x, 0);
  EXPECT_EQ(rect("families").width(), 210);
  EXPECT_EQ(rect("families").min.y, top);
  EXPECT_EQ(rect("families").max.y, 880);
  EXPECT_EQ(rect("project").max.x, 1380);
  EXPECT_EQ(rect("project").width(), 235);
  EXPECT_EQ(rect("central").min.x, 210);
  EXPECT_EQ(rect("central").max.x, 1380 - 235);
  EXPECT_EQ(rect("central").min.y, top);
  EXPECT_EQ(rect("central").max.y, 880);

  // A status bar whose contents take three lines grows, and everything below moves down.
  status_lines = 3;
  ui.frames(2, draw);
  EXPECT_GT(rect("status").height(), one_line + 30);
  EXPECT_EQ(rect("banner").min.y, 56 + rect("status").height());
  EXPECT_EQ(rect("central").min.y, rect("banner").max.y);
}

TEST(ToastTest, SitsInTheLowerRightCornerOutlinedByItsKind) {
  for (const bool error : {false, true}) {
    HeadlessUi ui(ImVec2(1200, 800));
    ui.frames(2, [&] { toast("Configuration enregistrée", error); });
    const auto rect = ui.window_rect("##toast");
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->max.x, 1200 - 16);
    EXPECT_EQ(rect->max.y, 800 - 16);
    const auto colours = ui.colours_in(*rect);
    EXPECT_EQ(colours.count(colour::ORANGE), error ? 1u : 0u);
    EXPECT_EQ(colours.count(colour::SAND), error ? 0u : 1u);
    ASSERT_TRUE(ui.item("Configuration enregistrée"));
  }
}

// The toast says whether the frame put it on screen: the toolkit only measures a new window in
// its first frame, and a toast's life must not start before it is seen.
TEST(ToastTest, SaysWhetherTheFrameDrewIt) {
  HeadlessUi ui(ImVec2(1200, 800));
  std::vector<bool> on_screen;
  std::vector<std::vector<std::string>> drawn;
  for (int frame = 0; frame < 3; ++frame) {
    ui.frame([&] { on_screen.push_back(toast("Seuil mis à jour.", false)); });
    drawn.push_back(ui.drawn_lines_of("##toast"));
  }
  EXPECT_EQ(on_screen, (std::vector<bool>{false, true, true}));
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(drawn[frame], on_screen[frame] ? std::vector<std::string>{"Seuilmisàjour."} : std::vector<std::string>{});
  }
}

TEST(ToastTest, StaysAboveAWindowOpenedAfterIt) {
  HeadlessUi ui(ImVec2(800, 600));
  const auto draw = [&] {
    toast("Prix actualisés", false);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("Enregistrer une offre");
    ImGui::End();
  };
  ui.frames(2, draw);
  ImGui::SetCurrentContext(ui.context());
  const auto rect = ui.window_rect("##toast");
  ASSERT_TRUE(rect);
  ui.mouse_to(rect->centre());
  ui.frames(2, draw);
  EXPECT_STREQ(ImGui::GetCurrentContext()->HoveredWindow->Name, "##toast");
}

}  // namespace
}  // namespace bw::ui
