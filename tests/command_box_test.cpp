// The command box: what the window carries out of the interpreter's answer, and that the
// reply is always what the user sees. The briefing panel: the "Voix locale" switch and the
// spoken briefing, with the process launcher replaced by a recorder.
#include "app/command_box.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/gui_app_fixture.h"

namespace bw {
namespace {

class CommandBoxTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  void submit(std::string text) {
    app_->command_text = std::move(text);
    submit_command(*app_, [](Store&, const Project&, timeutil::Instant) -> Result<BriefingGist> {
      return BriefingGist{"Tout est calme.", std::nullopt, std::nullopt};
    });
    EXPECT_TRUE(app_->command_text.empty());
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(CommandBoxTest, PauseAndResumeDriveTracking) {
  ASSERT_TRUE(app_->auto_refresh);
  submit("mets en pause");
  EXPECT_FALSE(app_->auto_refresh);
  EXPECT_EQ(*other().read_setting("auto_refresh"), std::optional<std::string>("paused"));
  EXPECT_FALSE(app_->toast.is_error);
  ASSERT_TRUE(app_->toast.text);
  EXPECT_FALSE(app_->toast.text->empty());

  submit("reprends la veille");
  EXPECT_TRUE(app_->auto_refresh);
  EXPECT_EQ(*other().read_setting("auto_refresh"), std::optional<std::string>("enabled"));
}

TEST_F(CommandBoxTest, ResumeWritesTheSettingEvenWhenTrackingIsOn) {
  // Another window paused tracking behind this one's back: resuming writes all the same.
  ASSERT_TRUE(app_->auto_refresh);
  ASSERT_TRUE(other().set_setting("auto_refresh", "paused"));
  submit("reprends la veille");
  EXPECT_TRUE(app_->auto_refresh);
  EXPECT_EQ(*other().read_setting("auto_refresh"), std::optional<std::string>("enabled"));
}

// The window's own briefing answers "briefing" with the state tracking is in there: offline
// before a suspension, whatever the store's setting says.
TEST_F(CommandBoxTest, TheBriefingToldIsTheWindows) {
  struct Case {
    const char* what;
    bool offline, suspended, paused;
    const char* told;
  };
  const Case cases[] = {
      {"on", false, false, false, "Veille active"},
      {"paused", false, false, true, "Veille en pause : aucun relevé automatique."},
      {"suspended", false, true, false, "Veille suspendue après une erreur"},
      {"offline", true, false, false, "Veille hors ligne : aucun relevé réseau."},
      {"offline and paused", true, false, true, "Veille hors ligne : aucun relevé réseau."},
      {"offline and suspended", true, true, false, "Veille hors ligne : aucun relevé réseau."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->set_auto_refresh(!c.paused);
    app_->offline = c.offline;
    if (c.suspended) {
      app_->auto_refresh = false;
      app_->tracking_suspension = "Base de données " + db_path_ + " : disque plein";
    }
    app_->command_text = "briefing";
    submit_command(*app_);
    ASSERT_TRUE(app_->toast.text);
    EXPECT_TRUE(app_->toast.text->starts_with(c.told)) << *app_->toast.text;
  }
}

TEST_F(CommandBoxTest, WatchFillsTheCeilingWithoutStoringAWatch) {
  const struct {
    const char* command;
    const char* ceiling;
  } cases[] = {
      {"préviens-moi si la 3090 passe sous 600,50 €", "600.50"},
      {"surveille la 3090 sous 1,5 €", "1.50"},
      {"surveille la 3090 sous 0,05 €", "0.05"},  // cents alone keep their leading zeros
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    app_->ceiling_text = "800";
    submit(c.command);
    EXPECT_EQ(app_->ceiling_text, c.ceiling);
    EXPECT_FALSE(app_->toast.is_error);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 0);

  // A watch without a ceiling proposes nothing to fill.
  submit("surveille la 3090");
  EXPECT_EQ(app_->ceiling_text, "0.05");
}

TEST_F(CommandBoxTest, OtherIntentsOnlyReplyAndErrorsChangeNothing) {
  const std::string ceiling = app_->ceiling_text;
  submit("briefing");
  EXPECT_EQ(app_->toast.text, "Tout est calme.");
  EXPECT_TRUE(app_->auto_refresh);
  EXPECT_EQ(app_->ceiling_text, ceiling);

  submit("   ");
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_EQ(app_->toast.text, "Commande vide");
}

TEST(SpeechTextTest, QuotingCharactersAndWhiteSpaceRunsBecomeOneSpace) {
  const struct {
    const char* text;
    const char* spoken;
  } cases[] = {
      {"Tout est calme. ", "Tout est calme."},  // a briefing without items
      {"RTX 3090 | \"Ventus\" ; 699 €", "RTX 3090 Ventus 699 €"},
      {"a$b&c\r\nd'e`f", "a b c d e f"},
      {"\u00a0début\u2003 fin\u202f", "début fin"},  // no-break and wide spaces are white space
      {"$;|", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(speech_text(c.text), c.spoken);
  }
}

class BriefingSpeechTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  static Briefing briefing(std::string headline, std::optional<std::string> first_title) {
    Briefing b;
    b.headline = std::move(headline);
    if (first_title) {
      Event item;
      item.title = std::move(*first_title);
      b.items.push_back(std::move(item));
    }
    return b;
  }
  void expect_toast(const char* text, bool is_error) {
    ASSERT_TRUE(app_->toast.text);
    EXPECT_EQ(*app_->toast.text, text);
    EXPECT_EQ(app_->toast.is_error, is_error);
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(BriefingSpeechTest, TheSynthesizerGetsTheTextOnItsStandardInput) {
  set_briefing_voice(*app_, true);
  EXPECT_TRUE(app_->briefing_voice);
  EXPECT_EQ(*other().read_setting("briefing_voice"), std::optional<std::string>("enabled"));

  app_->briefing = briefing("2 alertes", "RTX 3090 | \"Ventus\"; 699 €");
  read_briefing_aloud(*app_);
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].argv, (std::vector<std::string>{"espeak-ng", "-v", "fr", "-b", "1", "--stdin"}));
  EXPECT_EQ(launched_[0].input, std::optional<std::string>("2 alertes. RTX 3090 Ventus 699 €"));
  expect_toast("Briefing lu localement.", false);

  // A second click starts a second child; nothing waits for the first.
  app_->briefing = briefing("Tout est calme", std::nullopt);
  read_briefing_aloud(*app_);
  ASSERT_EQ(launched_.size(), 2u);
  EXPECT_EQ(launched_[1].input, std::optional<std::string>("Tout est calme."));

  // The briefing's own headlines end their sentence: no second full stop before the title.
  app_->briefing = briefing("Veille en pause : aucun relevé automatique.", "Carte graphique sous le plafond");
  read_briefing_aloud(*app_);
  ASSERT_EQ(launched_.size(), 3u);
  EXPECT_EQ(launched_[2].input,
            std::optional<std::string>("Veille en pause : aucun relevé automatique. Carte graphique sous le plafond"));
  app_->briefing = briefing("Veille active · 3/3 source(s) disponibles.", std::nullopt);
  read_briefing_aloud(*app_);
  EXPECT_EQ(launched_[3].input, std::optional<std::string>("Veille active · 3/3 source(s) disponibles."));

  // Tracking suspended in the window by a failure, or a run started offline: so is the
  // briefing told.
  app_->tracking_suspension = "Base de données " + db_path_ + " : disque plein";
  read_briefing_aloud(*app_);
  EXPECT_EQ(launched_[4].input,
            std::optional<std::string>("Veille suspendue après une erreur : aucun relevé automatique."));
  app_->tracking_suspension.reset();
  app_->offline = true;
  read_briefing_aloud(*app_);
  EXPECT_EQ(launched_[5].input, std::optional<std::string>("Veille hors ligne : aucun relevé réseau."));
  app_->offline = false;

  launch_result_ = AppError::Message("espeak-ng : No such file or directory");
  read_briefing_aloud(*app_);
  EXPECT_EQ(launched_.size(), 7u);
  expect_toast("Voix locale désactivée.", true);
}

TEST_F(BriefingSpeechTest, RefusalsStartNoChild) {
  app_->briefing.reset();  // as when the briefing could not be built
  read_briefing_aloud(*app_);
  expect_toast("Aucun briefing disponible.", true);

  app_->briefing = briefing("Tout est calme", std::nullopt);
  for (const char* stored : {"disabled", "Enabled", "(none)"}) {
    SCOPED_TRACE(stored);
    if (std::string_view(stored) == "(none)") {
      ASSERT_TRUE(other().delete_setting("briefing_voice"));
    } else {
      ASSERT_TRUE(other().set_setting("briefing_voice", stored));
    }
    app_->briefing_voice = true;  // the box is not what "Lire" consults
    app_->toast = {};
    read_briefing_aloud(*app_);
    expect_toast("Voix locale désactivée.", true);
  }

  // An unreadable stored value shows the read error.
  ASSERT_TRUE(other().execute("INSERT OR REPLACE INTO settings(key,value) VALUES('briefing_voice',X'01')"));
  read_briefing_aloud(*app_);
  ASSERT_TRUE(app_->toast.text);
  EXPECT_TRUE(app_->toast.is_error);
  EXPECT_NE(*app_->toast.text, "Voix locale désactivée.");
  EXPECT_TRUE(launched_.empty());
}

// A "Voix locale" write the store refuses (here triggers of another program's making abort
// every write of the setting, as a failed commit would) is an error toast, and the box shows
// the value the file holds, which "Lire" reads: never ticked while "Lire" answers "Voix locale
// désactivée.". Another process may have changed the value since the window read it; a value
// that does not read either leaves the box as it was before the click.
TEST_F(BriefingSpeechTest, AVoiceWriteTheStoreRefusesLeavesTheBoxShowingTheFilesValue) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // the file's value; "blob" for one that does not read
    bool box_before, clicked, box_after;
  };
  const Case cases[] = {
      {"ticked, the file holds none", std::nullopt, false, true, false},
      {"ticked, the file holds disabled", "disabled", false, true, false},
      {"unticked, the file holds enabled", "enabled", true, false, true},
      {"ticked, another process enabled it meanwhile", "enabled", false, true, true},
      {"unticked, another process disabled it meanwhile", "disabled", true, false, false},
      {"ticked, the file's value does not read", "blob", false, true, false},
      {"unticked, the file's value does not read", "blob", true, false, true},
  };
  app_->briefing = briefing("Tout est calme", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(other().execute("DROP TRIGGER IF EXISTS no_voice_insert; DROP TRIGGER IF EXISTS no_voice_update"));
    if (!c.stored) {
      ASSERT_TRUE(other().delete_setting("briefing_voice"));
    } else if (*c.stored == "blob") {
      ASSERT_TRUE(other().execute("INSERT OR REPLACE INTO settings(key,value) VALUES('briefing_voice',X'01')"));
    } else {
      ASSERT_TRUE(other().set_setting("briefing_voice", *c.stored));
    }
    ASSERT_TRUE(other().execute(
        "CREATE TRIGGER no_voice_insert BEFORE INSERT ON settings WHEN NEW.key='briefing_voice' "
        "BEGIN SELECT RAISE(ABORT, 'écriture refusée'); END;"
        "CREATE TRIGGER no_voice_update BEFORE UPDATE ON settings WHEN NEW.key='briefing_voice' "
        "BEGIN SELECT RAISE(ABORT, 'écriture refusée'); END"));
    app_->briefing_voice = c.box_before;
    app_->toast = {};
    set_briefing_voice(*app_, c.clicked);
    ASSERT_TRUE(app_->toast.text);
    EXPECT_TRUE(app_->toast.is_error);
    EXPECT_NE(app_->toast.text->find("écriture refusée"), std::string::npos) << *app_->toast.text;
    EXPECT_EQ(app_->briefing_voice, c.box_after);

    // "Lire" agrees with a box that shows the file's value.
    if (!c.stored || *c.stored != "blob") {
      launched_.clear();
      read_briefing_aloud(*app_);
      EXPECT_EQ(launched_.size(), c.box_after ? 1u : 0u);
      if (!c.box_after) expect_toast("Voix locale désactivée.", true);
    }
  }
}

}  // namespace
}  // namespace bw
