// The local data reload: everything the views show, read ahead from the store into the state,
// so that drawing a frame never queries the database.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "app/gui_app.h"
#include "app/local_data.h"
#include "app/market_view.h"
#include "app/price_history.h"
#include "records/catalog.h"
#include "records/price.h"

namespace bw {
namespace {

constexpr OfferCondition kStatisticConditions[] = {OfferCondition::New, OfferCondition::Used,
                                                   OfferCondition::Refurbished};

// What the steps below read of the store, besides the listings.
constexpr StoreInputs kOfferInputs{{ChangeKind::Observations, ChangeKind::ListingFlags}, true};
constexpr StoreInputs kConfigurationInputs{{ChangeKind::Observations, ChangeKind::ListingFlags, ChangeKind::Sources},
                                           true};
constexpr StoreInputs kBriefingInputs{{ChangeKind::Observations, ChangeKind::ListingFlags, ChangeKind::Settings,
                                       ChangeKind::Watches, ChangeKind::Alerts, ChangeKind::Sources},
                                      true};
constexpr StoreInputs kCompletionInputs{
    {ChangeKind::Observations, ChangeKind::ListingFlags, ChangeKind::Settings, ChangeKind::Projects}, true};

// Whether the reload must compute the six configurations again. Their inputs are the context
// key, the store's offers and sources and the clock; a reload that moved none of them (a timed
// reload, a change of family, a setting written) keeps them, for they are by far its dearest
// step.
bool configurations_need_refresh(GuiApp& app, const StoreMark* mark) {
  if (app.configuration_context_key() != app.configuration_context) return true;
  // While a job runs, every product it stores moves the data and brings a reload: the six
  // basket searches wait for the job's end unless their key changed. The first reload after
  // the job computes them.
  if (app.job_receiver) {
    app.configuration_inputs.reset();
    return false;
  }
  return !mark || step_inputs_moved(app.configuration_inputs, *mark, kConfigurationInputs, nullptr,
                                    app.clock->now(), kConfigurationMaxAgeSeconds);
}

// The tracking box follows the stored setting when another process moved it since it was last
// read or written here; a setting written elsewhere that leaves it as it was changes nothing,
// so a pause in memory after a failure stays.
Status follow_stored_tracking(GuiApp& app, const StoreMark& at) {
  if (!store_moved(app.reload_inputs.settings, at, {{ChangeKind::Settings}})) return {};
  BW_TRY(const bool stored, app.store.read_auto_refresh());
  if (app.stored_auto_refresh && *app.stored_auto_refresh != stored) app.follow_auto_refresh(stored);
  app.stored_auto_refresh = stored;
  app.reload_inputs.settings = at;
  return {};
}

// Runs `compute` when the step's inputs moved since `inputs`, keeping what it computed at
// when it succeeds; a failure computes it again at the next reload.
template <class Compute>
Status follow_inputs(std::optional<StepInputs>& inputs, const StoreMark& mark, StoreInputs read,
                     const Project* project, const timeutil::Clock& clock, Compute compute) {
  const timeutil::Instant now = clock.now();
  if (!step_inputs_moved(inputs, mark, read, project, now, kClockStepMaxAgeSeconds)) return {};
  inputs.reset();
  BW_CHECK(compute());
  inputs = StepInputs{mark, project ? std::optional<Project>(*project) : std::nullopt, now};
  return {};
}

// The steps of the reload; the first failing read ends it with its error, leaving what the
// steps before it renewed in place.
Status reload_steps(GuiApp& app) {
  // One state of the file for the mark and every reading of the offers below. The listings
  // are read before the six configurations, the first step, which take them rather than read
  // them again; a failure to read them still lets the configurations refresh.
  LocalData& data = app.local_data;
  Result<sql::Transaction> reading = sql::Transaction::begin(app.store.connection(), sql::Transaction::Kind::Deferred);
  Result<StoreMark> marked = reading ? read_store_mark(app.store) : Result<StoreMark>(reading.error());
  const Status listed = marked ? data.sync_listings(app.store, *marked) : Status(marked.error());
  const Status flagged = listed ? data.sync_archived_flags(app.store, *marked) : Status();
  if (configurations_need_refresh(app, marked ? &*marked : nullptr)) app.refresh_configurations();

  // The watch controls of the Marché tab show this read rather than query the store each
  // frame; its failure is theirs to show, not the reload's. So is the tracking setting's,
  // which the briefing below shows.
  refresh_family_watch(app);
  if (marked) (void)follow_stored_tracking(app, *marked);

  BW_CHECK(listed);
  data.copy_offers(app.latest_offers);
  // Each listing judged once, at one instant, for everything below that needs it.
  const timeutil::Instant judged_at = app.clock->now();
  const std::vector<JudgedOffer> judged = data.judge_listings(judged_at);
  app.family_prices = family_lowest_prices(judged);

  // The set is rebuilt from scratch, so that a restored listing leaves it.
  app.archived_keys.clear();
  BW_CHECK(flagged);
  const TextSet& archived_flags = data.archived_flags();
  std::vector<bool> archived_at(judged.size(), false);
  if (!archived_flags.empty()) {
    for (std::size_t i = 0; i < judged.size(); ++i) {
      if (!archived_flags.contains(judged[i].key)) continue;
      archived_at[i] = true;
      app.archived_keys.emplace(judged[i].key);
    }
  }

  const std::string& family = app.selected_family;
  // The history section shows only the newest points: they are read from the newest rows down
  // rather than by grouping the family's whole history.
  BW_TRY(app.lowest_prices, data.lowest_prices(app.store, family, HISTORY_ROWS));
  if (!find_catalog_product(family)) return AppError::Message("Famille inconnue");
  // The family's current listings, archived ones left out, in the store's order.
  std::vector<JudgedOffer> family_latest;
  for (std::size_t i = 0; i < judged.size(); ++i) {
    if (!archived_at[i] && judged[i].offer->product_id == family) family_latest.push_back(judged[i]);
  }
  app.family_offers = offers_summary_of(family, std::nullopt, family_latest);

  // Trends and bands are replaced only when all three conditions were read; the three trends
  // come from one count of the family's newest observations.
  BW_CHECK(data.sync_family_rows(app.store, family));
  BW_CHECK(reading->commit());
  const TrendDays& days = data.trend_days(judged_at);
  std::vector<PriceTrend> trends;
  for (const OfferCondition condition : kStatisticConditions) {
    trends.push_back(trend_of_days(family, condition, days, judged_at));
  }
  app.trends = std::move(trends);
  app.price_chart = build_price_chart(app.trends);
  std::vector<PriceBand> bands;
  for (const OfferCondition condition : kStatisticConditions) {
    bands.push_back(price_band_of(family, condition, family_latest));
  }
  app.bands = std::move(bands);

  // Each step below is computed again only when what it reads moved: the store's data of its
  // kinds, the project, the clock.
  const StoreMark& at = *marked;
  const timeutil::Clock& clock = *app.clock;

  // An edited tower that does not validate has no facts of its own: the briefing keeps those of
  // the last tower it was built for (a new empty one at first), while its state, alerts and
  // sources go on following their data.
  const Status tower_valid = validate_project(app.project);
  std::optional<Project> last_briefed;
  if (!tower_valid) {
    const std::optional<StepInputs>& kept = app.reload_inputs.briefing;
    last_briefed = kept && kept->project ? *kept->project : Project::create(std::string(kNewProjectName));
  }
  const Project& briefed = last_briefed ? *last_briefed : app.project;

  // A briefing that cannot be built leaves the last one shown, as the rest of the data stays
  // while a reading fails; the rest of the reload goes on.
  (void)follow_inputs(app.reload_inputs.briefing, at, kBriefingInputs, &briefed, clock, [&]() -> Status {
    timeutil::Instant since = clock.now();
    since.seconds -= 86'400;
    BW_TRY(app.briefing, build_briefing(app.store, briefed, since, clock));
    return {};
  });

  (void)follow_inputs(app.reload_inputs.completion, at, kCompletionInputs, nullptr, clock, [&]() -> Status {
    auto status = pending_completion_status(app.store, clock);
    if (!status) {
      app.completion_status.reset();
      return std::move(status).error();
    }
    app.completion_status = std::move(status).value();
    return {};
  });

  // One stored project that does not read must not take the whole window with it: its error
  // is shown where the list would be, and the reload goes on.
  if (store_moved(app.reload_inputs.projects, at, {{ChangeKind::Projects}})) {
    auto projects = app.store.list_projects();
    if (projects) {
      app.projects = std::move(projects).value();
      app.projects_error.reset();
    } else {
      app.projects.clear();
      app.projects_error = app.told(projects.error());
    }
    app.reload_inputs.projects = at;
  }

  // An edited tower that does not validate is the user's to mend, not a failed reading: it is
  // shown where the evaluation would be, and the reload goes on.
  if (!tower_valid) {
    app.evaluation_error = app.told(tower_valid.error());
    app.reload_inputs.evaluation.reset();
  } else {
    BW_CHECK(follow_inputs(app.reload_inputs.evaluation, at, kOfferInputs, &app.project, clock, [&]() -> Status {
      // The tab's evaluation of the form project is computed again from the data read now.
      app.tower_evaluation_cache.reset();
      app.tower_evaluation_project.reset();
      BW_TRY(app.evaluation, evaluate_project(app.store, app.project, clock));
      app.evaluation_error.reset();
      return {};
    }));
  }

  if (store_moved(app.reload_inputs.alerts, at, {{ChangeKind::Alerts}})) {
    app.reload_inputs.alerts.reset();
    BW_TRY(app.alerts, list_alerts_query(app.store, true));
    app.reload_inputs.alerts = at;
  }

  if (store_moved(app.reload_inputs.failed_attempts, at, {{ChangeKind::Sources}})) {
    app.reload_inputs.failed_attempts.reset();
    BW_TRY(app.failed_attempts, app.store.failed_attempts());
    app.reload_inputs.failed_attempts = at;
  }

  // The savings are of the form's project, which refresh_basket_opportunities compares with
  // the one they were computed for: here they are forgotten only when the data or the clock
  // they read moved.
  if (step_inputs_moved(app.reload_inputs.opportunities, at, kOfferInputs, nullptr, clock.now(), kClockStepMaxAgeSeconds)) {
    app.opportunities.reset();
    app.opportunities_project.reset();
    app.reload_inputs.opportunities = StepInputs{at, std::nullopt, clock.now()};
  }
  // A form that does not validate has none.
  if (!app.refresh_basket_opportunities()) {
    app.opportunities.reset();
    app.opportunities_project.reset();
  }

  const MonotonicInstant now = app.monotonic_now();
  app.last_version_check = now;
  app.last_reload = now;
  return {};
}

}  // namespace

std::chrono::milliseconds reload_retry_delay(std::uint32_t failures) {
  if (failures == 0) return std::chrono::milliseconds(0);
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - 1, 6);
  return std::min(std::chrono::milliseconds(1000) * (1u << doublings), std::chrono::milliseconds(60'000));
}

Status GuiApp::reload_local_data() {
  // Even a reload that stops half-way may have renewed some of the data.
  ++data_generation;
  Status result = reload_steps(*this);
  if (result) {
    reload_failures = 0;
    reload_retry_at.reset();
    settle_notices(NoticeSubject::LocalData);
  } else {
    if (reload_failures < std::numeric_limits<std::uint32_t>::max()) ++reload_failures;
    const MonotonicInstant now = monotonic_now();
    const auto delay = reload_retry_delay(reload_failures);
    // Saturate at the latest instant rather than wrap around.
    reload_retry_at = saturating_millis_between(now, MonotonicInstant::max()) > delay.count()
                          ? now + delay
                          : MonotonicInstant::max();
  }
  return result;
}

void GuiApp::choose_family(std::string id) {
  // The views and the reload take the selected family for a catalog product.
  if (find_catalog_product(id) == nullptr) {
    show_error_toast("Famille inconnue");
    return;
  }
  selected_family = std::move(id);
  family_chosen_at = monotonic_now();
  listing_filter.title_filter.clear();
  load_watch_ceiling_text();
  if (const Status reloaded = reload_local_data(); !reloaded) show_error_toast(reloaded.error());
}

bool GuiApp::reload_retry_allowed(MonotonicInstant now) const { return !reload_retry_at || now >= *reload_retry_at; }

void GuiApp::load_watch_ceiling_text() {
  auto watch = store.get_watch(selected_family);
  fill_ceiling_text(watch ? *watch : std::nullopt);
}

void GuiApp::fill_ceiling_text(const std::optional<Watch>& watch) {
  ceiling_filled_from = watch ? std::optional<std::int64_t>(watch->max_cents) : std::nullopt;
  ceiling_filled_text = watch ? format_cents_decimal(watch->max_cents) : std::string(kDefaultCeilingText);
  ceiling_text = ceiling_filled_text;
}

}  // namespace bw
