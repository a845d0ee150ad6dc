// "Exporter les 6" on a GuiApp with a fixed clock: the files byte for byte, their local proof,
// the shared illustration, the failures part-way, and "Ouvrir le dossier".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/configurations_tab.h"
#include "app/illustration.h"
#include "ledger/ledger.h"
#include "projects/purchase_files.h"
#include "support/golden.h"
#include "support/gui_app_fixture.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
// so it shows up as a failed comparison, not as an error here.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string png_bytes() {
  const auto png = configuration_towers_png();
  return std::string(reinterpret_cast<const char*>(png.data()), png.size());
}

// Runs the export through a started GuiApp and looks at the files it leaves in "exports". The
// members are public because the setup functions in the case tables reach them through a reference
// to this class, which a test derived from it couldn't do with protected members.
class ConfigurationsExportTest : public GuiAppFixture {
 public:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  fs::path exports() const { return fs::path(dir_.path()) / "exports"; }
  // The names the export at the fixture's fixed instant writes.
  ConfigurationExportPaths paths() const { return configuration_export_paths(db_path_, clock_.now()); }
  std::vector<std::string> exported_names() const {
    std::vector<std::string> names;
    // A missing directory is an empty list; the iterator would throw on it.
    if (!fs::exists(exports())) return names;
    for (const auto& entry : fs::directory_iterator(exports())) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The shipping costs cover the three situations an export can print: a known cost, an unknown
  // one and zero.
  void insert_offers() {
    ASSERT_TRUE(app_->store.insert_offers(std::vector<Offer>{
        fixtures::offer("rtx-3090", 1, 65000, 1500, OfferCondition::Used, "eBay"),
        fixtures::offer("rtx-3060-12", 2, 18000, std::nullopt, OfferCondition::Refurbished, "eBay"),
        fixtures::offer("ryzen-7600", 3, 19900, 0),
        fixtures::offer("ssd-nvme-2tb", 4, 12000, 499),
    }));
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(ConfigurationsExportTest, GoldenFilesWithTheirLocalProof) {
  struct Case {
    const char* name;
    // Runs after the loop has put the application back to its defaults, so a case states only what
    // differs from them.
    std::function<void(ConfigurationsExportTest&, GuiApp&)> setup;
    const char* expected_line;  // a line the Markdown must hold
  };
  const Case cases[] = {
      {"export_no_offers", [](ConfigurationsExportTest&, GuiApp&) {},
       " - prix inconnu - état inconnu (recherche, offre non trouvée)\n  "},
      {"export_offers", [](ConfigurationsExportTest& t, GuiApp&) { t.insert_offers(); }, "(annonce)\n"},
      {"export_mixed",
       [](ConfigurationsExportTest& t, GuiApp& app) {
         t.insert_offers();
         set_mixed_sourcing(app, true);
       },
       "Mode mixte : GPU occasion ou reconditionné, autres pièces neuves. L'état de chaque composant est celui de "
       "l'annonce.\n"},
      {"export_owned",
       [](ConfigurationsExportTest& t, GuiApp& app) {
         // The title holds characters that mean something in HTML and Markdown: the expected line
         // has the angle brackets as entities and the square brackets behind backslashes.
         t.insert_offers();
         ASSERT_TRUE(set_slot_owned(app.project.slots, SlotRole::Motherboard, "Carte <b>[du] grenier</b>",
                                    std::string("msi-b850-gaming")));
         set_personalized_configurations(app, true);
       },
       "- Carte mère : Carte &lt;b&gt;\\[du\\] grenier&lt;/b&gt; - pièce conservée, aucun achat\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands still, so every case writes the same file names, and an export refuses a
    // page name that is already taken.
    fs::remove_all(exports());
    ASSERT_TRUE(app_->store.execute("DELETE FROM offers"));
    // The switches and the project are reset too: otherwise mixed sourcing from the third case
    // would carry over into the fourth.
    app_->mixed_sourcing = false;
    app_->personalized_configurations = false;
    app_->project = fixtures::tower();
    c.setup(*this, *app_);
    // Cleared so that the text checked below can only come from this export.
    app_->toast = Toast{};
    export_six_configurations(*app_);
    ASSERT_EQ(app_->toast.text, std::string(kExportDoneText));
    EXPECT_FALSE(app_->toast.is_error);
    // Of the files written, the HTML page is the one remembered.
    EXPECT_EQ(app_->last_configurations_export, paths().html.string());

    const std::string md = read_text(paths().markdown);
    const std::string html = read_text(paths().html);
    expect_golden(std::string(c.name) + ".md", md);
    expect_golden(std::string(c.name) + ".html", html);
    EXPECT_NE(md.find(c.expected_line), std::string::npos) << md;
    EXPECT_EQ(read_text(paths().illustration), png_bytes());

    // The proof, recomputed from the offers the towers hold, configuration after configuration.
    auto six = app_->compute_configurations();
    ASSERT_TRUE(six) << six.error();
    // One leaf for each component that has an offer, in tower and component order and without
    // removing duplicates: an offer used by two towers counts twice. The order matters, since the
    // chain head depends on it.
    std::vector<std::string> leaves;
    for (const PresetConfiguration& tower : *six) {
      for (const ConfigurationComponent& part : tower.components) {
        if (part.offer) leaves.push_back(observation_leaf_hex(*part.offer));
      }
    }
    // With nothing to seal the section is left out of both files, not written with a count of
    // zero.
    if (leaves.empty()) {
      EXPECT_EQ(md.find("Preuve locale"), std::string::npos);
      EXPECT_EQ(html.find("Preuve locale"), std::string::npos);
      continue;
    }
    // The whole Markdown section is compared, blank lines and count included; the page is checked
    // for the root alone.
    EXPECT_NE(md.find("\n## Preuve locale des observations\n\n- Racine de Merkle : `" + *merkle_root_hex(leaves) +
                      "`\n- Tête de chaîne : `" + *chain_head_hex(leaves) + "`\n- " + std::to_string(leaves.size()) +
                      " observation(s) scellée(s) dans cet export.\n\n"),
              std::string::npos);
    EXPECT_NE(html.find("Racine de Merkle : <code>" + *merkle_root_hex(leaves) + "</code>"), std::string::npos);
  }
}

TEST_F(ConfigurationsExportTest, TwoExportsGiveTwoPairsAndOnePicture) {
  export_six_configurations(*app_);
  // The names follow the clock, so they are taken before it advances.
  const ConfigurationExportPaths first = paths();
  struct stat before {};
  ASSERT_EQ(::stat(first.illustration.c_str(), &before), 0);
  // A page already open keeps its picture: the second one is a new file put in its place.
  const fs::path kept = exports() / "picture-seen-by-the-first-page";
  // The extra link also keeps the first file's inode in use: without it the system could give the
  // same number to the new picture, and the inode comparison below would fail.
  fs::create_hard_link(first.illustration, kept);

  // One nanosecond is enough for new names, since they end in nine digits of fraction:
  // ...000000000 becomes ...000000001.
  clock_.advance_nanos(1);
  export_six_configurations(*app_);
  const ConfigurationExportPaths second = paths();
  EXPECT_EQ(app_->toast.text, std::string(kExportDoneText));
  EXPECT_NE(first.markdown, second.markdown);
  EXPECT_EQ(exported_names(),
            (std::vector<std::string>{"configuration-towers-v1.png", "picture-seen-by-the-first-page",
                                      "six-configurations-20250131T120000000000000.html",
                                      "six-configurations-20250131T120000000000000.md",
                                      "six-configurations-20250131T120000000000001.html",
                                      "six-configurations-20250131T120000000000001.md"}));
  // The instant appears in the names only; the same towers give the same text.
  EXPECT_EQ(read_text(first.markdown), read_text(second.markdown));
  struct stat after {};
  ASSERT_EQ(::stat(second.illustration.c_str(), &after), 0);
  // Different inodes show that the picture was replaced, not overwritten in place, which would
  // have changed the linked copy too.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read_text(kept), png_bytes());
  EXPECT_EQ(read_text(second.illustration), png_bytes());
}

// Each obstacle stops the export one step later, which shows the order of writing: Markdown, page,
// picture. What came before the failing step stays on disk.
TEST_F(ConfigurationsExportTest, AFailureKeepsWhatWasWrittenAndShowsTheError) {
  const fs::path previous = "/dossier/precedent";
  struct Case {
    const char* name;
    // Blocks one of the final names just before the export runs.
    std::function<void(const ConfigurationExportPaths&)> obstacle;
    std::string error;
    // The obstacle itself is listed too: in the second case the ".html" entry is the directory put
    // there, and only the Markdown was written.
    std::vector<std::string> left;  // the names in "exports" afterwards
  };
  const std::string stem = "six-configurations-20250131T120000000000000";
  const Case cases[] = {
      {"exports is a file",
       [this](const ConfigurationExportPaths&) { std::ofstream(exports()) << "x"; },
       "Not a directory (os error 20)", {}},
      {"the page's name is taken",
       [](const ConfigurationExportPaths& p) { fs::create_directories(p.html); },
       "File exists (os error 17)", {stem + ".html", stem + ".md"}},
      {"the picture cannot be replaced",
       [](const ConfigurationExportPaths& p) { fs::create_directories(p.illustration / "dans"); },
       "Is a directory (os error 21)", {"configuration-towers-v1.png", stem + ".html", stem + ".md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(exports());
    // The first obstacle creates a plain file called "exports", which needs its parent directory.
    fs::create_directories(exports().parent_path());
    c.obstacle(paths());
    // Set again for each case, so that a failed export is seen to leave the last good one in
    // place.
    app_->last_configurations_export = previous.string();
    export_six_configurations(*app_);
    EXPECT_EQ(app_->toast.text, c.error);
    EXPECT_TRUE(app_->toast.is_error);
    EXPECT_EQ(app_->last_configurations_export, previous.string());
    // In the first case "exports" is a plain file, and listing it as a directory would throw.
    if (c.left.empty()) continue;
    EXPECT_EQ(exported_names(), c.left);
    // What was written before the failure is complete.
    EXPECT_EQ(read_text(paths().markdown), render_configurations_markdown(*app_->compute_configurations()));
  }
  // Nothing is half-written under a temporary name.
  for (const std::string& name : exported_names()) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST_F(ConfigurationsExportTest, LinksPlantedAtTheNamesAreNeverWrittenThrough) {
  // Created ahead of the export so that a link can be put there first.
  fs::create_directories(exports());
  const fs::path victim = fs::path(dir_.path()) / "victim";
  std::ofstream(victim) << "précieux";
  // The picture's name: the link is replaced by the picture, the file it named is untouched.
  fs::create_symlink(victim, paths().illustration);
  export_six_configurations(*app_);
  EXPECT_EQ(app_->toast.text, std::string(kExportDoneText));
  // Checked apart from the content, because reading the path would follow a link without a word.
  EXPECT_FALSE(fs::is_symlink(paths().illustration));
  EXPECT_EQ(read_text(paths().illustration), png_bytes());
  EXPECT_EQ(read_text(victim), "précieux");

  // A page's name: refused, the file it named is untouched.
  clock_.advance_nanos(1);
  // The clock has moved on, so this name is free; at the previous instant the first export's
  // Markdown already holds it, and creating the link would fail.
  fs::create_symlink(victim, paths().markdown);
  app_->last_configurations_export.reset();
  export_six_configurations(*app_);
  EXPECT_EQ(app_->toast.text, "File exists (os error 17)");
  EXPECT_EQ(read_text(victim), "précieux");
  // The Markdown comes before the page, so a refusal there leaves no page behind.
  EXPECT_FALSE(fs::exists(paths().html));
  EXPECT_FALSE(app_->last_configurations_export);
}

TEST_F(ConfigurationsExportTest, OpeningTheExportFolder) {
  open_export_folder(*app_);
  EXPECT_TRUE(launched_.empty()) << "no export yet";

  // The page is opened in the browser as a file URL.
  export_six_configurations(*app_);
  open_export_folder(*app_);
  ASSERT_EQ(launched_.size(), 1u);
  // The expected path is made canonical as well, in case the temporary directory is itself reached
  // through a link.
  EXPECT_EQ(launched_[0].argv, (std::vector<std::string>{"xdg-open", "file://" + fs::canonical(paths().html).string()}));

  // Bytes a URL cannot hold as they are are percent-encoded.
  const fs::path odd = fs::canonical(dir_.path()) / "un été#1.html";
  // The file has to exist: a remembered page that is gone gives an error and starts nothing.
  std::ofstream(odd) << "<p>";
  const std::string base = fs::canonical(dir_.path()).string();
  // The expected address below repeats this directory unencoded, which is right only if it holds
  // none but these characters.
  ASSERT_EQ(base.find_first_not_of("/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~"),
            std::string::npos);
  app_->last_configurations_export = odd.string();
  launched_.clear();
  open_export_folder(*app_);
  ASSERT_EQ(launched_.size(), 1u);
  // The space becomes %20, "#" becomes %23, and "é" becomes %C3%A9, its two UTF-8 bytes encoded
  // one by one.
  EXPECT_EQ(launched_[0].argv[1], "file://" + base + "/un%20%C3%A9t%C3%A9%231.html");
  app_->last_configurations_export = paths().html.string();

  launch_result_ = AppError::Message("Permission denied (os error 13)");
  open_export_folder(*app_);
  ASSERT_TRUE(app_->toast.text);
  EXPECT_TRUE(app_->toast.is_error);
  // Searched for, not compared whole, so the message may carry other words around the launcher's
  // error.
  EXPECT_NE(app_->toast.text->find("Permission denied (os error 13)"), std::string::npos);

  // The page was removed meanwhile: the system's text, and nothing is started.
  fs::remove_all(exports());
  // The recorder also keeps launches that fail, so the earlier attempts have to be cleared.
  launched_.clear();
  open_export_folder(*app_);
  // The launcher is still set to answer "Permission denied"; this different text shows that the
  // error arose before it was called.
  EXPECT_EQ(app_->toast.text, "No such file or directory (os error 2)");
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_TRUE(launched_.empty());
}

TEST_F(ConfigurationsExportTest, AFailedComputationWritesNothing) {
  // Makes the budget typed in the form count for the towers, so the negative amount stops the
  // computation.
  app_->personalized_configurations = true;
  app_->budget_text = "-5";
  export_six_configurations(*app_);
  ASSERT_TRUE(app_->toast.text);
  EXPECT_TRUE(app_->toast.is_error);
  // The expected text is asked of the form itself, so this test holds whatever the wording of the
  // refusal.
  EXPECT_EQ(*app_->toast.text, app_->project_from_form().error().display());
  // Not even the directory is created: the towers are computed before anything is written.
  EXPECT_FALSE(fs::exists(exports()));
  EXPECT_FALSE(app_->last_configurations_export);
}

}  // namespace
}  // namespace bw
