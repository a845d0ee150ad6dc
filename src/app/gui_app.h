// The window's application state: everything the window knows between two frames, and the
// operations that change it without drawing anything (project edits, the local data reload,
// the start-up state).
//
// There is one GuiApp per window. It is built once by build_gui_app before the window opens,
// then lent exclusively to each frame on the interface thread; no other thread ever sees it.
// A collection worker shares exactly two things with it: the sending end of the channel whose
// receiving end is `job_receiver`, and the atomic `cancel_flag`; a cut of the log in the
// background shares only its own BackgroundLogCut. So GuiApp takes no lock.
//
// The drawing code reads the fields the reload filled; nothing here is computed per frame.
// Clocks are fields, so that every time-dependent rule can be tested with injected clocks.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/bars.h"
#include "app/local_data.h"
#include "app/price_history.h"
#include "app/side_panels.h"
#include "app/tab_texts.h"
#include "collection/engine.h"
#include "collection/merchant_sources.h"
#include "market/briefing.h"
#include "market/comparison.h"
#include "market/pending_completion.h"
#include "market/statistics.h"
#include "platform/error.h"
#include "platform/time.h"
#include "projects/basket_search.h"
#include "projects/evaluation.h"
#include "projects/presets.h"
#include "records/basket_opportunities.h"
#include "records/offer.h"
#include "records/pending.h"
#include "records/project.h"
#include "records/watch.h"
#include "store/store.h"

namespace bw {

// --- Small records of the state ------------------------------------------------------------

// The tab shown in the central panel, stored in one byte.
enum class AppTab : std::uint8_t { Configurations = 0, Market = 1, MyTower = 2, MyProjects = 3, Sources = 4 };

// "Configs auto", "Marché", "Ma tour", "Mes projets", "Sources".
std::string_view tab_label(AppTab tab);
// The order in which the header draws the tab labels.
inline constexpr AppTab HEADER_TAB_ORDER[] = {AppTab::Configurations, AppTab::MyTower, AppTab::Market,
                                              AppTab::MyProjects, AppTab::Sources};

// How long a toast stays: information, error.
inline constexpr float kInfoToastSeconds = 3.2f;
inline constexpr float kErrorToastSeconds = 5.0f;

// How far a toast's text is on screen.
enum class ToastShown : std::uint8_t {
  NotYet,      // no frame has drawn it: its life has not begun
  FirstDrawn,  // the last frame drew it first; that frame's time went mostly before the drawing
  Counting,    // on screen for the whole of every frame since
};

// The timed message of the lower right corner; one at a time, the newest replaces the older.
// Its life runs from the first frame that draws it: a frame that spent longer than that life
// before drawing it (a write waiting for the lock) must not take it away unseen.
struct Toast {
  float seconds_left = 0.0f;        // counted down by the frame time once the text is on screen
  bool is_error = false;
  std::optional<std::string> text;  // drawn only while present
  ToastShown shown = ToastShown::NotYet;

  // The frame has drawn the text.
  void drawn();
  // Takes the last frame's time from the life of a text on screen; drops the text at zero.
  void count_down(float frame_seconds);
};

// Condition filter value meaning every condition ("Tous les états").
inline constexpr std::uint8_t kAllConditions = 4;

// The filter of the Marché listing. Its rules belong to the Marché view.
struct ListingFilter {
  std::string title_filter;    // searched in the titles; emptied when another family is chosen
  std::string max_price_text;  // "Max €"; empty means no limit, never zero
  std::uint8_t condition = kAllConditions;  // 0 New, 1 Used, 2 Refurbished, 3 Unknown, 4 all
  bool recent_only = false;    // "Moins de 72 h"
  bool show_archived = false;  // "Archives"
};

// The fields of the window "Enregistrer une offre", in its order.
struct OfferForm {
  std::string title;      // "Titre exact"
  std::string shop;       // "Vendeur"
  std::string url;        // "URL"
  std::string price;      // "Prix EUR"
  std::string shipping;   // "Livraison (vide = inconnue)"
  std::string reference;  // "Référence"
  std::uint8_t condition = static_cast<std::uint8_t>(OfferCondition::Used);
  std::string product_id = "rtx-3090";  // the selected family when the window is opened
};

// The replacement window "Remplacer — {role label}".
struct ReplaceWindow {
  std::string family;          // the catalog id typed or chosen in the window
  std::size_t slot_index = 0;  // index in `project.slots`
};

// The owned-part window "Pièce conservée : {role label}".
struct OwnedPartWindow {
  std::string reference;       // the user's reference or description, checked by set_slot_owned
  std::string product_id;      // found by "Identifier dans le catalogue"; empty means none
  std::string message;         // the identification message shown in the window
  std::size_t slot_index = 0;  // index in `project.slots`
  std::string search;          // "Identifier dans le catalogue": the exact-model query
  // The role of the slot at `slot_index` when the window opened. The slots may move while the
  // window is open ("Deux GPU" unticked): a keep is refused when the index no longer holds this
  // role, rather than written into another part. Absent: taken from the slot on the first frame.
  std::optional<SlotRole> role;
};

// An image uploaded to the window toolkit: the toolkit's texture id, and its size in pixels.
struct TextureHandle {
  void* id = nullptr;
  int width = 0;
  int height = 0;
};

// The evaluation the "Ma tour" tab shows: of the form project, or why there is none.
struct TowerEvaluation {
  std::optional<ProjectEvaluation> evaluation;
  std::string error;  // the form's or the evaluation's error text when `evaluation` is absent
};

// Monotonic instants, from the platform's steady clock (or a test's).
using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicInstant()>;
// The steady clock of the platform.
MonotonicClock steady_monotonic_clock();

// `to - from` in whole milliseconds, saturating at the limits of 64 bits instead of
// overflowing (instants from a test clock may lie anywhere).
std::int64_t saturating_millis_between(MonotonicInstant from, MonotonicInstant to);
// `at` moved back by `back`, or the earliest representable instant when that would overflow.
MonotonicInstant saturating_earlier(MonotonicInstant at, std::chrono::nanoseconds back);

// The form's default name of a new project.
inline constexpr std::string_view kNewProjectName = "Ma configuration IA";
// The family selected at start.
inline constexpr std::string_view kDefaultFamily = "rtx-3090";
// The ceiling text without a stored watch.
inline constexpr std::string_view kDefaultCeilingText = "800";

// Texts of the pending composition shown in `resume_notice`.
inline constexpr std::string_view kResumeWaiting = "Configuration en attente des pièces manquantes";
inline constexpr std::string_view kResumeSuspendedProject = "Reprise suspendue : projet modifié depuis la demande";
inline constexpr std::string_view kResumeUnreadable = "Reprise illisible : relancez la composition";

// Starts a collection job off the interface thread; false when it could not start (the job,
// and with it the channel's sending end, is then released). Tests take the job instead.
using JobLauncher = std::function<bool(CollectJob job)>;
// The real launcher: a detached worker thread running collection_worker.
JobLauncher default_job_launcher();

// Starts a program of the desktop (the default browser or file manager, the speech
// synthesizer) without a shell and without waiting for it: `argv[0]` is looked up in PATH and
// `input`, when given, goes to its standard input. Only the start is reported. Tests record
// the calls instead.
using ProcessLauncher =
    std::function<Status(const std::vector<std::string>& argv, const std::optional<std::string>& input)>;
// The real launcher: the child is collected by the poll once it has ended.
ProcessLauncher default_process_launcher();

// The least time between two recomputations of the six configurations by the per-frame check.
inline constexpr std::chrono::milliseconds kConfigurationThrottle{300};
// A reload keeps the six configurations when neither their key nor the store moved since they
// were computed, for at most this long: their offers age with the clock.
inline constexpr std::int64_t kConfigurationMaxAgeSeconds = 60;
// The same for the briefing, the evaluation of the tower, the composition waiting and the basket
// savings: they read the clock (the freshness of observations, the last 24 hours, the sources'
// waits) and are kept while nothing else they read moved, for at most this long.
inline constexpr std::int64_t kClockStepMaxAgeSeconds = 60;

// The poll asks the toolkit for the next frame within this delay, input or not.
inline constexpr std::chrono::milliseconds kPollRepaintDelay{250};

// The Marché tab's listing model (app/market_view.h), kept between reloads.
struct MarketModel;

// What a message of the notice line or of the status bar speaks of. A message stays while what
// it speaks of still holds, not only until another message replaces it.
enum class NoticeSubject : std::uint8_t {
  Event,      // the outcome of one event (a job's end, a refusal): stays until replaced
  LocalData,  // a failed reading of the local data: goes with the next successful reload
  Tower,      // the edited tower as it stood: goes once another version of the tower is edited
  Tracking,   // automatic tracking suspended on a failure: goes when tracking is switched on or off
  Store,      // a database error met through the window's connection: goes once the window
              // opens its file anew (a replaced file followed, a file let go taken up again)
};

// The status bar's message when a failure suspended tracking (a read, the form of the tower).
inline constexpr std::string_view kTrackingSuspendedPrefix = "Suivi suspendu : ";

// The status bar's text of a reload that failed.
inline constexpr std::string_view kReloadFailedPrefix = "Actualisation locale impossible : ";

// A cut of the write-ahead log on a thread of its own, through a connection of its own
// (empty_log_left_by): the frames the window's last cut had to leave for a reader are emptied
// once the reader has gone without the interface waiting on the disk, nor on the frames that
// every other connection wrote since. Joined when destroyed.
struct BackgroundLogCut {
  Store::LogLeft left;
  std::atomic<bool> done{false};
  std::atomic<bool> emptied{false};
  std::thread thread;

  explicit BackgroundLogCut(Store::LogLeft what) : left(std::move(what)) {}
  BackgroundLogCut(const BackgroundLogCut&) = delete;
  BackgroundLogCut& operator=(const BackgroundLogCut&) = delete;
  ~BackgroundLogCut() {
    if (thread.joinable()) thread.join();
  }
};

// The products of the six configurations by the due rule (read_collection_due) at `now`: those
// due for a reading, in their order, and those not due whose prices the last try did not read
// (waiting out their pause after a failure, or last checked without a usable offer), which no
// text may call read.
struct ConfigurationProductsDue {
  std::vector<std::string> due;
  UnreadParts unread;
  std::int64_t now = 0;
};

// --- The state ------------------------------------------------------------------------------

struct GuiApp {
  // Every field at its initial value of the start-up, on an opened store; build_gui_app fills
  // the rest from the store.
  explicit GuiApp(Store store);
  GuiApp(GuiApp&&) noexcept;
  GuiApp& operator=(GuiApp&&) noexcept;
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;
  ~GuiApp();

  // Current project and its form texts.
  Project project;                      // the project being edited; replaced only by a commit or a loader
  ProjectEvaluation evaluation;         // of `project`, renewed by a reload when what it reads moved
  // Why the last reload has no evaluation of `project`: the edited tower does not validate (a
  // slot's policy its part no longer meets). Shown where the evaluation would be; `evaluation`
  // then still holds an older tower's.
  std::optional<std::string> evaluation_error;
  std::string name_text;                // the name as typed
  std::string budget_text;              // euros as typed; empty means no budget
  std::vector<std::string> owned_label_texts;  // one per slot of `project`: its owned-part label or empty
  std::optional<Project> undo_snapshot;  // the version the last commit of the same project replaced
  Store store;                          // the window's own connection
  std::string database_path;            // copied into every collection job

  // Market selection and manual entry.
  std::string selected_family{kDefaultFamily};  // always one of the catalog ids
  std::string family_filter_text;
  ListingFilter listing_filter;
  std::string ceiling_text{kDefaultCeilingText};  // alert ceiling of the selected family, as typed
  // What `ceiling_text` was last filled with, and the stored ceiling it was filled from (none:
  // no watch). While the field holds that text, it follows the stored ceiling; a click never
  // writes over a ceiling that moved since without saying so.
  std::string ceiling_filled_text{kDefaultCeilingText};
  std::optional<std::int64_t> ceiling_filled_from;
  OfferForm offer_form;
  bool offer_window_open = false;
  std::string command_text;
  std::string owned_board_id;  // catalog id chosen in the owned-motherboard picker

  // Background job.
  std::optional<CollectorReceiver> job_receiver;  // present exactly while a collection job runs
  std::shared_ptr<std::atomic<bool>> cancel_flag;  // the running job's; null when none
  bool automatic_job = false;  // started by tracking or a refresh button of the configurations
  std::string_view refresh_button;  // the label of the refresh button that started it; empty: tracking
  std::string activity_label;
  SourcePlan source_plan;      // refreshed at most once a second
  std::vector<std::string> source_results;  // notes of the last collection report
  // What failed when the last job was automatic and failed unasked, "Collecte automatique
  // échouée : {reason}" for tracking's, "« {button} » a échoué : {reason}" for a refresh
  // button's: the Sources tab keeps it until the next job ends.
  std::optional<std::string> job_failure;
  // The cut of what the window's connection left in the log, while it runs and until the poll
  // has seen it end; declared after `store`, so that it ends before the store closes.
  std::unique_ptr<BackgroundLogCut> log_cut;

  // Composition requests.
  std::optional<BuildRequest> queued_composition;        // asked while a job ran
  std::optional<BuildRequest> composition_awaiting_job;  // whose collection job runs
  std::optional<Completion> pending_completion;          // the stored one the poll follows
  std::optional<CompletionStatus> completion_status;     // renewed by a reload when what it reads moved
  std::string start_family;     // of the last composition request; empty means none
  bool allow_used = true;       // "Neuf + occasion": mix Any when set, NewOnly when clear
  bool local_data_changed = false;  // asks the poll to try the resume again
  bool quiet_apply = false;     // true only while the poll applies a resumed composition

  // Settings mirrored in memory.
  bool auto_refresh = true;
  // The stored tracking setting as last read or written here: the box follows the store when
  // another process moves the setting, and only then (a pause after a failure is in memory).
  std::optional<bool> stored_auto_refresh;
  // Why a failure suspended tracking (told, in the store's frame), for as long as it stays
  // suspended: until the box is ticked again, tracking is switched off or on elsewhere, or the
  // window starts again. None while tracking is on, or off by the user's choice.
  std::optional<std::string> tracking_suspension;
  bool offline = false;
  bool briefing_voice = false;  // the "Voix locale" box: a refused write leaves it showing the file's value
  bool mixed_sourcing = false;
  bool personalized_configurations = false;

  // Timers and change detection.
  MonotonicInstant family_chosen_at{};
  MonotonicInstant last_version_check{};
  MonotonicInstant last_reload{};
  MonotonicInstant job_started_at{};
  std::int64_t data_version = 0;

  // Data loaded from the store for the views (by the reload unless stated).
  std::vector<Offer> latest_offers;             // every listing's latest observation, archived included
  FamilyPrices family_prices;                   // lowest delivered cost per family, of `latest_offers`
  std::unordered_set<std::string> archived_keys;  // offer keys of the archived ones among them
  std::vector<LowestPrice> lowest_prices;       // the selected family's last HISTORY_ROWS, in time order
  std::optional<OffersSummary> family_offers;   // of the selected family
  std::vector<PriceTrend> trends;               // New, Used, Refurbished of the selected family
  PriceChartModel price_chart;                  // built from `trends` with them, drawn every frame
  std::vector<PriceBand> bands;                 // New, Used, Refurbished of the selected family
  std::vector<Project> projects;                // newest first, at most 500
  // Why `projects` could not be read (one unreadable stored project): shown in place of the
  // list, while the rest of the window works. Absent when the list was read.
  std::optional<std::string> projects_error;
  std::vector<Alert> alerts;                    // unseen, newest first, at most 50
  std::vector<FailedAttempt> failed_attempts;   // products whose last collection attempt failed
  // The selected family's watch as the reload read it; a failed read leaves no watch and its
  // text, shown on the Marché tab (the watch controls then write nothing).
  std::optional<Watch> family_watch;
  std::optional<std::string> family_watch_error;
  // What the reload keeps of its reading of the store, so that the next reads only what moved.
  LocalData local_data;
  // Counts the reloads, so that what is built from the reloaded data knows when to rebuild.
  std::uint64_t data_generation = 0;
  std::shared_ptr<MarketModel> market_model;  // built on the first Marché frame after a reload
  // Of the current project since 24 hours ago; while it does not validate, of the tower the
  // briefing was last built for.
  std::optional<Briefing> briefing;
  // What the reload's steps were last computed at: each is computed again only when what it
  // reads moved (none: at the next reload).
  struct ReloadInputs {
    std::optional<StepInputs> briefing;
    std::optional<StepInputs> evaluation;
    std::optional<StepInputs> completion;
    std::optional<StepInputs> opportunities;
    std::optional<StoreMark> projects;
    std::optional<StoreMark> alerts;
    std::optional<StoreMark> failed_attempts;
    std::optional<StoreMark> settings;  // of the tracking setting the box follows
  };
  ReloadInputs reload_inputs;
  std::optional<BasketOpportunities> opportunities;  // cached savings of the edited project
  std::optional<Project> opportunities_project;      // the project they were computed for
  std::vector<PresetConfiguration> configurations;   // the six of the Configs auto tab
  std::string configuration_context;                 // key of the inputs they were computed from
  std::optional<std::string> configuration_error;    // of their last computation
  // The store and the clock when they were last computed; none when the store's mark could
  // not be read, which makes the next reload compute them.
  std::optional<StepInputs> configuration_inputs;
  std::optional<TextureHandle> tower_texture;        // uploaded on the first drawing of Configs auto
  // The evaluation of the form project shown by "Ma tour", with the form project and the data
  // version it was computed for; a reload that evaluates the project again forgets it.
  std::optional<TowerEvaluation> tower_evaluation_cache;
  std::optional<Project> tower_evaluation_project;
  std::int64_t tower_evaluation_version = 0;

  // Dialog and view state.
  AppTab tab = AppTab::Configurations;
  std::uint8_t configuration_selector = 4;  // 4 all six, 0 the new tiers, 1 the used or mixed ones
  std::optional<BasketSearchResult> wand_preview;
  std::optional<Offer> pending_replacement;  // waiting for "Remplacer cette pièce ?"
  std::optional<ReplaceWindow> replace_window;
  std::optional<OwnedPartWindow> owned_part_window;
  std::optional<std::string> open_tower_card;  // recipe id of the tower card shown
  std::optional<std::string> last_configurations_export;  // HTML page of the last six-configuration export

  // Messages.
  Toast toast;
  std::optional<std::string> notice;  // outcome of a manual job or request
  std::string status_notice;          // outcomes of automatic work and local errors
  // What `notice` and `status_notice` speak of (written by tell and tell_status).
  NoticeSubject notice_subject = NoticeSubject::Event;
  NoticeSubject status_subject = NoticeSubject::Event;
  std::string resume_notice;          // state of the pending composition

  // A reload that keeps failing is retried with a growing pause, not every second for ever:
  // the failures in a row, and the instant before which the poll does not try again.
  std::uint32_t reload_failures = 0;
  std::optional<MonotonicInstant> reload_retry_at;

  // Background work: how a job is started, the last store reads of the tracking step and of
  // the pending composition's stored project (both once a second at most), and the last
  // recomputation of the six configurations by the per-frame check (typing is throttled).
  JobLauncher launch_job = default_job_launcher();
  // How the browser, the file manager and the speech synthesizer are started.
  ProcessLauncher launch_process = default_process_launcher();
  std::optional<MonotonicInstant> last_tracking_check;
  std::optional<MonotonicInstant> last_base_check;
  std::optional<MonotonicInstant> configurations_checked_at;

  // Clocks: UTC (never null) and monotonic.
  const timeutil::Clock* clock = &timeutil::system_clock();
  MonotonicClock monotonic_now = steady_monotonic_clock();

  // --- Project edits ---------------------------------------------------------------------

  // `project` with the name and budget as typed, validated; `project` itself never changes.
  Result<Project> project_from_form() const;
  // Puts an admissible offer into the first slot of its role and saves; the outcome is a toast.
  void apply_part_to_project(Offer offer);
  // Saves the project and makes it current (ends the pending composition, keeps the undo
  // snapshot, rewrites the form). Returns the save's outcome: once the save succeeded, a
  // failed follow-up step (the pending composition's deletion, the reload) does not make it a
  // failure: it goes to `status_notice` and the saved project is adopted all the same.
  Status commit_project(Project project);
  // "+ Nouvelle configuration": saves a new empty project "Nouvelle configuration", makes it
  // current, toasts the outcome and shows "Ma tour" whether or not the save succeeded.
  void create_new_project();
  // "Ouvrir": the stored project `id` becomes the edited one. Abandons the pending and the
  // running composition first (even when the project is then not found), writes nothing but
  // the pending composition's deletion, and shows "Ma tour" once the reload succeeded.
  Status open_stored_project(std::string_view id);
  // "Je possède cette pièce": the owned-part window for a catalog product, on the first slot of
  // its role, with the product identified. Nothing for an unknown id, a complete machine or a
  // role the project lacks.
  void open_owned_part_editor(std::string_view product_id);
  // "Je possède" of a slot row: the window on that slot, with its owned part's texts if any.
  void open_owned_part_editor(std::size_t slot_index);
  // "Changer" of a slot row: the replacement window on that slot, on the family of its offer
  // (else the first of its role's category; "rtx-3090" past the last slot), which also becomes
  // the selected family; then a reload whose failure is left to the poll.
  void open_replace_window(std::size_t slot_index);
  // The toast of an operation's outcome: the success text, or the error as told.
  void set_result_notice(const Status& result, std::string_view success_text);
  void show_info_toast(std::string text);
  void show_error_toast(std::string text);
  // An error as the window tells it (told): a database error in the store's frame.
  void show_error_toast(const AppError& error);
  // The notice line and the status bar's message, each with what it speaks of.
  void tell(std::string text, NoticeSubject subject = NoticeSubject::Event);
  // A failure on the notice line, as told: a database error speaks of the store, any other
  // error of the event.
  void tell(const AppError& error);
  void tell_status(std::string text, NoticeSubject subject = NoticeSubject::Event);
  // A failed reload on the status bar, until a reload succeeds.
  void report_reload_failure(const AppError& error);
  // An error as the status bar tells it: one of the database's in the store's frame.
  std::string told(const AppError& error) const;
  // Opens the store anew when its file was replaced (Store::reopen_if_replaced), forgetting
  // what the reload kept of the old file: true when it did. Not while a cut of the log runs in
  // the background, whose connection on the old file the reopening would have to wait for.
  Result<bool> follow_replaced_file();
  // Starts a cut of the log in the background when the window's connection left frames in the
  // log (Store::log_left) and none runs; follow_replaced_file sees it end.
  void empty_log_left_in_background();
  // The reload after a write of the window that succeeded: its failure is not the write's (a
  // second click would write again), so it goes to the status bar.
  void reload_after_write();
  // `subject` has moved on: the messages that spoke of it go.
  void settle_notices(NoticeSubject subject);

  // --- Tower edits (the "Ma tour" tab) ------------------------------------------------------
  // Each operation behind a click toasts its outcome and returns it.

  // The evaluation of the form project, recomputed only when that project or the data version
  // changed since the last one (and after every reload, which forgets it).
  const TowerEvaluation& tower_evaluation();
  // A policy of the "Options" menu, set in the edited project only (saved with it).
  void set_slot_policy(std::size_t slot_index, SlotPolicy policy);
  // "Retirer": the slot emptied, unlocked and open to every product, then the tower saved.
  Status remove_slot_part(std::size_t slot_index);
  // "Enregistrer": the form project saved.
  Status save_tower();
  // "Annuler la dernière composition": the snapshot saved over the edited tower. The snapshot
  // is given up only once that save succeeded, so a failed save can be tried again.
  Status undo_last_composition();
  // "Exporter": the tower's Markdown file "{id}-r{revision}.md" in "exports" beside the
  // database, written whole under a temporary name and renamed into place. An id outside the
  // project id rule is refused before any name is made. Returns the file's path.
  Result<std::filesystem::path> export_tower();
  // "Choisir cette offre": puts the cheaper offer in its slot, locked, and saves, once a fresh
  // comparison shows the same pair of offers.
  Status choose_cheaper_offer(const BasketOpportunity& drawn);
  // "Deux GPU": adds the empty second graphics card slot after the first slot, or removes every
  // second graphics card slot when all are empty; in the edited project only.
  Status set_dual_gpu(bool on);
  // "Aperçu avec les prix déjà enregistrés": the magic wand's proposal from the stored offers
  // into `wand_preview`; nothing else changes, a failure is an error toast.
  Status preview_magic_wand();

  // --- Six configurations and basket savings ----------------------------------------------

  // The text that identifies the inputs of the six configurations.
  std::string configuration_context_key() const;
  // The six configurations for the current settings (adapted to the form when personalised).
  Result<std::vector<PresetConfiguration>> compute_configurations();
  // Stores the context key, then recomputes the six; a failure empties the list and keeps its text.
  void refresh_configurations();
  // refresh_configurations when the key changed.
  void refresh_configurations_if_changed();
  // Keeps the basket savings of the form project, recomputed only when that project changed.
  Status refresh_basket_opportunities();

  // Saves the form's project when the budget field loses focus, only when it differs from the
  // edited project (an unchanged field must not end a pending composition or the undo copy).
  Status commit_budget_field();
  // "Choisir": the configuration of the recipe becomes the edited tower.
  Status choose_preset_tower(std::string_view recipe_id);
  // The catalog products of the six configurations due for a reading, in their order.
  Result<std::vector<std::string>> due_configuration_products();
  // The same walk, with what it found of the products it left out.
  Result<ConfigurationProductsDue> configuration_products_due();

  // --- Desktop programs ------------------------------------------------------------------

  // Opens a URL or a file with the user's default handler (xdg-open); the error says why it
  // could not be started.
  Status open_with_desktop(const std::string& target);
  // The one way a view opens a merchant page: the address must pass the merchant check, and
  // its normalised form is what the browser gets. A refusal or a failed start is an error
  // toast; success shows nothing.
  void open_listing_url(std::string_view url);

  // --- Background work -------------------------------------------------------------------

  // Once per frame, before any panel: store check and reload, toast countdown, the job
  // channel, the pending composition's consistency, resume and tracking. The caller asks the
  // toolkit for a repaint within kPollRepaintDelay.
  void poll_background_work(float frame_seconds);
  // The end of the running job with its final report (or the interrupted one).
  void finish_job(CollectionReport report);
  // Starts one collection job for the products, in order; silently nothing while one runs.
  // True when a job started.
  bool start_collection(std::vector<std::string> product_ids);
  // The same for automatic work: tracking's (no `button`) or that of a refresh button of the
  // configurations, named by its label. Marked automatic only once a job really started, or
  // the user's next job would count as automatic (pausing tracking would then cancel it).
  bool start_automatic_collection(std::vector<std::string> product_ids, std::string_view button = {});
  void collect_selected_family();
  void notice_nothing_to_collect();
  // A composition of the edited project; queued behind a running job, which is asked to stop.
  void request_composition();
  // The request the window's state describes, proven startable by one wand run.
  Result<BuildRequest> build_composition_request();
  // Records the pending composition and collects its missing parts, or composes at once.
  void start_composition(BuildRequest request);
  // Composes from the stored offers for `composition_awaiting_job`, and reports.
  void apply_composition_result();
  // Tracking on or off; pausing stops a running automatic job. False when the setting could not
  // be stored, whose error is then the toast and nothing else changes.
  bool set_auto_refresh(bool enabled);
  // The same in the window only, for a setting another process stored; the briefing's state
  // follows at once (watch_state_briefing), its facts stay until the reload builds them again.
  void follow_auto_refresh(bool enabled);
  // The automatic tracking step of the poll; false when it suspended tracking on an error.
  bool run_tracking_step();
  // What tracking is doing, as the status bar says it (tracking_state_text of this state).
  std::string tracking_state_line() const;
  // How tracking stands here (tracking_state_of this state).
  TrackingState tracking_state() const;
  // `briefing` as the window tells it (window_briefing of it in this state).
  std::optional<Briefing> told_briefing() const;
  // Its status line alone, without a copy of the briefing (the side panel draws it every frame).
  std::string told_briefing_status_line() const;
  // "Arrêter" and "Annuler la complétion": drops the queued composition, deletes the stored
  // pending one (on success also forgetting it here), pauses tracking and sets the running
  // job's cancel flag. Never fails: a store error is an error toast.
  void cancel_completion();

  // --- Local data ------------------------------------------------------------------------

  // Every change of the selected family goes through here (the family list, the replacement
  // window), the selected one included: follow it from now, empty the listing's title filter,
  // read its ceiling and reload; a failed reload is an error toast and the new family stays
  // selected. An id outside the catalog is refused with an error toast and changes nothing.
  void choose_family(std::string id);
  // Re-reads from the store everything the views show; stops at the first failing read,
  // leaving what was already renewed in place. Records the outcome for the retry pause.
  Status reload_local_data();
  // The ceiling text of the selected family's watch, or "800"; never fails.
  void load_watch_ceiling_text();
  // Fills the ceiling field from the stored watch (none: "800").
  void fill_ceiling_text(const std::optional<Watch>& watch);
  // Whether the retry pause after failed reloads has passed at `now`.
  bool reload_retry_allowed(MonotonicInstant now) const;

  // Whether 30 s have passed since `job_started_at` at `now`. The earliest instant stands for
  // "no job yet" (the start-up's value when the clock cannot go 30 s back), which passes.
  bool job_start_gap_passed(MonotonicInstant now) const;
};

// The pause before the next attempt after `failures` failed reloads in a row: 1 s after the
// first, doubling, at most 60 s.
std::chrono::milliseconds reload_retry_delay(std::uint32_t failures);

// Marks the slot of that role as an owned part: the label (at most 300 bytes, not blank) and
// the optional catalog product, which must fit the role. Locks the slot.
Status set_slot_owned(std::vector<ProjectSlot>& slots, SlotRole role, std::string_view label,
                      const std::optional<std::string>& product_id);

// The slot role a catalog category's product goes into (a graphics card: Gpu, never Gpu2);
// none for complete machines.
std::optional<SlotRole> role_for_category(ProductCategory category);

// The budget text of a project: whole euros, a full stop and two cent digits; empty without
// a budget.
std::string budget_text_of(const Project& project);

// The power-check text after placing a part, when the project's first graphics card offer and
// its power supply offer call for one.
std::optional<std::string> power_check_text(const Project& project);

// The catalog products a composition's free slots could take, in collection order.
std::vector<std::string> collection_targets_for_project(const BuildRequest& request);
// The list without any element equal to `text`, the others in order.
void remove_text_from_list(std::vector<std::string>& list, std::string_view text);

// --- Start-up --------------------------------------------------------------------------------

// The page cache of the window's connection, in KiB (SQLite's default is 2 MiB).
inline constexpr std::int64_t kWindowPageCacheKib = 256 * 1024;

// What the start-up needs besides the database path; tests inject clocks.
struct StartOptions {
  bool offline = false;
  const timeutil::Clock* clock = nullptr;  // null: the system clock
  MonotonicClock monotonic_now;            // empty: the steady clock
  OpenNotice open_notice;                  // empty: the store's opening says it on standard error
};

// The complete initial state of the window, before it opens: the store opened at `db_path`,
// the last project or a new "Ma configuration IA", the settings, the pending-composition
// decision, the first reload and the ceiling text. Opens no window.
Result<std::unique_ptr<GuiApp>> build_gui_app(std::string_view db_path, const StartOptions& options = {});

// --- List orders -----------------------------------------------------------------------------

// Ascending byte order.
void sort_product_ids(std::vector<std::string>& ids);

// The collection target key of one candidate id: not the start family, role position, id.
struct CollectionTargetKey {
  bool not_start_family = true;
  std::uint64_t role_position = 0;
  std::string_view id;
  friend auto operator<=>(const CollectionTargetKey&, const CollectionTargetKey&) = default;
};

// Product id to its 0-based position among the candidate ids of the same slot role.
using RolePositions = std::map<std::string, std::uint64_t, std::less<>>;
// The role positions of ids already in byte order (graphics cards share one counter).
RolePositions role_positions_of(const std::vector<std::string>& sorted_ids);

CollectionTargetKey collection_target_key(const BuildRequest& request, const RolePositions& positions,
                                          std::string_view id);
bool compare_collection_targets(const BuildRequest& request, const RolePositions& positions, std::string_view a,
                                std::string_view b);
// Stable sort by collection_target_key: the start family first, then role by role in passes.
void sort_collection_targets(std::vector<std::string>& ids, const BuildRequest& request,
                             const RolePositions& positions);
// The whole order as the callers apply it: byte order, role positions, target order.
void order_collection_targets(std::vector<std::string>& ids, const BuildRequest& request);

// Never-checked watches first, then the oldest `last_check` text first.
bool compare_watch_last_check(const Watch& a, const Watch& b);
// Stable sort by compare_watch_last_check, a last check dated further ahead of `now` than the
// watch's interval (watch_check_ahead) taken as none.
void sort_watches_by_last_check(std::vector<Watch>& watches, timeutil::Instant now);

}  // namespace bw
