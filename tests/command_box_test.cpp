// The command box: what the window carries out of the interpreter's answer, and that the
// reply is always what the user sees.
#include "app/command_box.h"

#include <gtest/gtest.h>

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

TEST_F(CommandBoxTest, WatchFillsTheCeilingWithoutStoringAWatch) {
  submit("préviens-moi si la 3090 passe sous 600,50 €");
  EXPECT_EQ(app_->ceiling_text, "600.50");
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 0);
  EXPECT_FALSE(app_->toast.is_error);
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

}  // namespace
}  // namespace bw
