/*
 * Words the tower cards and the tower window, and carries out the tab's switches, its price
 * refresh and the keeping of an owned board. The text builders work from a PresetConfiguration
 * alone, and card and window both take their progress wording from summarize_evaluation, so the
 * two agree. The can_ functions only read GuiApp: a running job holds back the refreshes, a queued
 * or waiting composition holds back the choices. The functions that act report failures by toast
 * and return early, before the step that depended on the failed one.
 */
#include "app/configurations_tab.h"

#include <algorithm>
#include <utility>

#include "app/bars.h"
#include "app/tab_texts.h"
#include "projects/evaluation.h"
#include "records/catalog.h"
#include "records/price.h"

namespace bw {

// Tested from the widest down, with both bounds included: 840 gives 3, 839 gives 2, 570 gives 2,
// 569 gives 1.
int configuration_column_count(float width) {
  if (width >= 840) return 3;
  if (width >= 570) return 2;
  return 1;
}

int tower_tile_index(std::string_view tier) {
  if (tier == "Petite") return 0;
  if (tier == "Moyenne") return 1;
  return 2;
}

std::string_view used_group_title(bool mixed_sourcing) { return mixed_sourcing ? "Mixte" : "Occasion"; }

namespace {

// Ownership is tested before the offer, so an owned part reads "conservé" whether or not it also
// carries an offer.
std::string part_line(const ConfigurationComponent& c) {
  if (c.owned) return c.label + " · conservé";
  if (!c.offer) return c.label + " · à trouver";
  return c.label;
}

}  // namespace

CardTexts card_texts(const PresetConfiguration& configuration) {
  CardTexts t;
  t.title = configuration.tier + " · " + configuration.condition_label;
  t.targets = std::to_string(configuration.vram_gb) + " Go VRAM · " + std::to_string(configuration.ram_gb) + " Go RAM";
  if (configuration.personalized) t.targets += " visés";
  const auto& parts = configuration.components;
  for (std::size_t i = 0; i < std::min<std::size_t>(2, parts.size()); ++i) t.part_lines.push_back(part_line(parts[i]));
  // The storage part is found by position, index 4, not by role: reordering the components would
  // put another part's label here.
  if (parts.size() > 4) t.storage = parts[4].label;
  // The 8 is the total the priced count is set against; the same figure stands in kept_line and,
  // as 0.125, in the progress bar.
  const EvaluationSummary summary =
      summarize_evaluation(configuration.report, SummaryCounts{configuration.priced_components, 8});
  t.headline = summary.headline;
  t.completeness =
      summary.progress + " · " + (configuration.report.priced_total_cents ? "total chiffré" : "total inconnu");
  t.caveat = summary.subtotal_line;
  if (configuration.personalized) {
    // Two different counts: the pieces covered out of eight, then how many roles the owner already
    // fills.
    t.kept_line = std::to_string(configuration.covered_components) + "/8 pièces · " +
                  std::to_string(configuration.report.owned_roles.size()) + " conservée(s)";
  }
  // One eighth per covered component: 6 covered gives 0.75. Nine would give 1.125, which the
  // minimum brings back to 1.
  t.progress = std::min(1.0f, static_cast<float>(configuration.covered_components) * 0.125f);
  return t;
}

namespace {

// Returns as soon as the kind is settled: owned first, then no offer, then the offer. The fields
// belonging to the other kinds stay empty, so a reader of the view has to look at kind before
// using them.
TowerComponentView tower_component_view(const ConfigurationComponent& c) {
  TowerComponentView v;
  v.role = std::string(role_label(c.role));
  v.label = c.label;
  v.link_url = c.link_url;
  if (c.owned) {
    v.kind = TowerComponentView::Kind::Owned;
    return v;
  }
  if (!c.offer) {
    v.kind = TowerComponentView::Kind::Search;
    v.note = c.price_diagnostics.message;
    // The last check is preferred to the last observation; with neither date, date_line stays
    // unset.
    if (c.price_diagnostics.last_checked_at) {
      v.date_line = "Dernière collecte : " + *c.price_diagnostics.last_checked_at;
    } else if (c.price_diagnostics.last_observed_at) {
      v.date_line = "Dernière observation : " + *c.price_diagnostics.last_observed_at;
    }
    return v;
  }
  const Offer& o = *c.offer;
  v.kind = TowerComponentView::Kind::Offer;
  v.title = o.title;
  // An unknown price gives an empty string, while unknown shipping is spelled out as "inconnu" in
  // port_line.
  v.price = o.price_cents ? format_eur(*o.price_cents) : std::string();
  v.shop_condition = o.shop + " · " + std::string(condition_label(o.condition));
  v.port_line = "Port : " + (o.shipping_cents ? format_eur(*o.shipping_cents) : std::string("inconnu")) + " · " +
                std::string(origin_label(o.origin)) + " · " + o.observed_at;
  return v;
}

}  // namespace

TowerWindowTexts tower_window_texts(const PresetConfiguration& configuration) {
  TowerWindowTexts t;
  // Computed before targets, which ends with the summary's progress text.
  t.summary = summarize_evaluation(configuration.report, SummaryCounts{configuration.priced_components, 8});
  t.targets = std::to_string(configuration.vram_gb) + " Go VRAM · " + std::to_string(configuration.ram_gb) +
              " Go RAM · " + t.summary.progress;
  t.components.reserve(configuration.components.size());
  for (const ConfigurationComponent& c : configuration.components) t.components.push_back(tower_component_view(c));
  return t;
}

// Also asks for auto_refresh, which can_refresh_six does not. tower_refresh_targets tests the same
// three conditions again when the button's flag is carried out.
bool can_refresh_tower(const GuiApp& app) { return !app.offline && app.auto_refresh && !app.job_receiver; }

bool can_choose_configuration(const GuiApp& app, const PresetConfiguration& configuration) {
  return configuration.blockers.empty() && !app.queued_composition && !app.composition_awaiting_job;
}

bool can_refresh_six(const GuiApp& app) { return !app.job_receiver && !app.offline; }

// The view is taken by value, so trimming it leaves the caller's text alone. An error ending in ".
// ." loses all three characters; one made only of stops and spaces becomes empty, which ends the
// loop.
std::string personalization_refusal(std::string_view tower_name, std::string_view error, bool slot_at_fault) {
  // The error's own full stop would end the sentence it is set in.
  while (error.ends_with('.') || error.ends_with(' ')) error.remove_suffix(1);
  std::string text = "Les six tours ne peuvent pas être adaptées à votre tour « ";
  text += tower_name;
  text += " » : ";
  text += error;
  // Each variant opens with the full stop that closes the error's sentence, and the last piece
  // goes on from it after a comma.
  text += slot_at_fault ? ". Corrigez cet emplacement dans « Ma tour »" : ". Corrigez le budget ou le nom saisi";
  text += ", ou décochez « Adapter à mes pièces et mon budget » pour revoir les six tours d'origine.";
  return text;
}

void set_personalized_configurations(GuiApp& app, bool enabled) {
  const Status written = app.store.set_setting("personalized_configurations", enabled ? "enabled" : "disabled");
  if (!written) {
    app.show_error_toast(written.error());
    return;
  }
  // Changed ahead of the recompute, so that it runs under the new setting.
  app.personalized_configurations = enabled;
  app.refresh_configurations();
}

void set_mixed_sourcing(GuiApp& app, bool mixed) {
  const Status written = app.store.set_setting("configuration_sourcing", mixed ? "mixed" : "strict");
  if (!written) {
    app.show_error_toast(written.error());
    return;
  }
  app.mixed_sourcing = mixed;
  // A failed reload is told but undoes nothing: the stored setting and mixed_sourcing both keep
  // the new value.
  if (const Status reloaded = app.reload_local_data(); !reloaded) app.show_error_toast(reloaded.error());
}

void refresh_six_prices(GuiApp& app) {
  auto products = app.configuration_products_due();
  if (!products) {
    app.show_error_toast(products.error());
    return;
  }
  if (products->due.empty()) {
    // A part whose last try failed, or read no usable offer, has no prices to call read: the
    // answer says so, and when it is tried again.
    const auto unread = unread_parts_line(products->unread, products->now, app.tracking_state());
    app.show_info_toast(unread ? *unread : already_collected_text(app.tracking_state()));
    return;
  }
  // Treated as tracking, so that pausing the tracking stops it.
  (void)app.start_automatic_collection(std::move(products->due), kRefreshSixLabel);
}

bool can_keep_owned_board(const GuiApp& app) {
  return !app.owned_board_id.empty() && !app.queued_composition && !app.composition_awaiting_job;
}

namespace {

// Works on a local Project that reaches the app only through commit_project. An unreadable form,
// an id outside the catalog or a refused slot therefore returns before the app's project is
// touched.
Status owned_board_saved(GuiApp& app) {
  BW_TRY(Project project, app.project_from_form());
  const CatalogEntry* entry = find_catalog_product(app.owned_board_id);
  if (!entry) return AppError::Message("Carte inconnue");
  BW_CHECK(set_slot_owned(project.slots, SlotRole::Motherboard, entry->name, std::string(entry->id)));
  return app.commit_project(std::move(project));
}

}  // namespace

void keep_owned_board(GuiApp& app) {
  app.set_result_notice(owned_board_saved(app), "Carte mère conservée, exclue des achats.");
}

}  // namespace bw
