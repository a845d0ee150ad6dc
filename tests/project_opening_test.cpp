// "+ Nouvelle configuration" and "Ouvrir" of the "Mes projets" tab, on a database of their own.
#include <gtest/gtest.h>

#include "support/gui_app_fixture.h"

namespace bw {
namespace {

// Each test starts with a window already running on the fixture's database. stored() saves through
// the second connection, so its project is on disk and in the window's list while another project
// is still open.
class ProjectOpeningTest : public GuiAppFixture {
 protected:
  void SetUp() override {
    app_ = start();
    ASSERT_TRUE(app_);
  }
  // A project saved by another connection, listed after the window's reload.
  Project stored(const std::string& name, std::optional<std::int64_t> budget_cents) {
    Project project = Project::create(name);
    project.budget_cents = budget_cents;
    // The clock moves one second before the save, so a project stored later also gets a later
    // updated_at.
    clock_.advance_nanos(1'000'000'000);
    EXPECT_TRUE(other().save_project(project, clock_.now()));
    EXPECT_TRUE(app_->reload_local_data());
    // The save writes the new revision and time into its argument, so the returned copy matches
    // the stored row.
    return project;
  }
  std::unique_ptr<GuiApp> app_;
};

TEST_F(ProjectOpeningTest, NewConfigurationTwiceGivesTwoProjectsNewestFirst) {
  app_->tab = AppTab::MyProjects;
  app_->create_new_project();
  // The newest-first order checked below needs two distinct times, hence one second between the
  // creations.
  clock_.advance_nanos(1'000'000'000);
  app_->create_new_project();
  EXPECT_EQ(app_->tab, AppTab::MyTower);
  // The lower bound guards the two index reads below and leaves room for other listed projects.
  ASSERT_GE(app_->projects.size(), 2u);
  EXPECT_EQ(app_->projects[0].name, "Nouvelle configuration");
  EXPECT_EQ(app_->projects[1].name, "Nouvelle configuration");
  EXPECT_NE(app_->projects[0].id, app_->projects[1].id);
  EXPECT_EQ(app_->projects[0].id, app_->project.id);
  EXPECT_EQ(app_->toast.text, "Nouveau projet créé.");
}

TEST_F(ProjectOpeningTest, OpenRewritesTheFormFromTheStoredProject) {
  struct Case {
    std::optional<std::int64_t> budget;
    std::string budget_text;
  };
  // Cents become text with a point and two decimals: 123450 gives "1234.50", its last zero kept.
  // No budget gives an empty text, not "0.00".
  const Case cases[] = {{80000, "800.00"}, {123450, "1234.50"}, {std::nullopt, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget_text);
    const Project saved = stored("Tour " + c.budget_text, c.budget);
    app_->tab = AppTab::MyProjects;
    // Text typed and never saved must give way to the stored name.
    app_->name_text = "typed";
    ASSERT_TRUE(app_->open_stored_project(saved.id));
    EXPECT_EQ(app_->project.id, saved.id);
    EXPECT_EQ(app_->name_text, saved.name);
    EXPECT_EQ(app_->budget_text, c.budget_text);
    EXPECT_EQ(app_->owned_label_texts.size(), saved.slots.size());
    EXPECT_EQ(app_->tab, AppTab::MyTower);
  }
}

TEST_F(ProjectOpeningTest, OpenAbandonsCompositionsAndKeepsLastProject) {
  const Project saved = stored("Autre tour", std::nullopt);
  // Written after the reload in stored(), by the other connection: the window has no copy in
  // memory, so opening must delete the row in the database itself.
  ASSERT_TRUE(other().set_setting("pending_completion_v1", "{}"));
  const auto last_before = other().read_setting("last_project");
  ASSERT_TRUE(last_before);
  BuildRequest request;
  request.project = app_->project;
  app_->composition_awaiting_job = request;
  app_->queued_composition = request;
  app_->undo_snapshot = app_->project;
  app_->resume_notice = std::string(kResumeWaiting);

  ASSERT_TRUE(app_->open_stored_project(saved.id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key='pending_completion_v1'"), 0);
  EXPECT_EQ(*other().read_setting("last_project"), *last_before);
  EXPECT_FALSE(app_->composition_awaiting_job);
  EXPECT_FALSE(app_->queued_composition);
  EXPECT_FALSE(app_->undo_snapshot);
  EXPECT_FALSE(app_->pending_completion);
  EXPECT_TRUE(app_->resume_notice.empty());
}

TEST_F(ProjectOpeningTest, ProjectDeletedSinceTheReloadIsNotFoundButCompositionIsDropped) {
  const Project saved = stored("Partie", std::nullopt);
  // The row goes after the reload, so the window's list still names a project that the database no
  // longer has.
  ASSERT_TRUE(other().execute("DELETE FROM projects WHERE id='" + saved.id + "'"));
  const std::string edited = app_->project.id;
  BuildRequest request;
  request.project = app_->project;
  app_->composition_awaiting_job = request;
  app_->tab = AppTab::MyProjects;

  const Status opened = app_->open_stored_project(saved.id);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "Projet introuvable");
  EXPECT_EQ(app_->project.id, edited);
  // The waiting composition is dropped even though the lookup fails, while the edited project and
  // the tab stay as they were.
  EXPECT_FALSE(app_->composition_awaiting_job);
  EXPECT_EQ(app_->tab, AppTab::MyProjects);
}

}  // namespace
}  // namespace bw
