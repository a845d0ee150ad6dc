/*
 * Draws one tab top to bottom, once per frame, from state held in GuiApp; nothing is kept here
 * between frames. sources_tab reads the clock and the tracking state once, turns each source
 * status into a line, adds the failure lines that apply, then places the three note functions in
 * cards. The notes are fixed text, except that the experimental readers' one ends with the
 * collected results it is handed. The only change to the app starts from the reload button at the
 * bottom.
 */
#include "ui/sources_tab.h"

#include "app/tab_texts.h"
#include "ui/cards.h"
#include "ui/widgets.h"

namespace bw::ui {

void product_scope_note() {
  label("Brickwarden cherche les offres et compose le panier. Quorvex reste chargé de la machine et des modèles.",
        {Face::Proportional, size_of(TextStyle::Body), colour::LIGHT, false});
}

// Takes the list alone rather than the whole app; with an empty list the fixed paragraphs still
// show and nothing follows them.
void experimental_readers_note(const std::vector<std::string>& source_results) {
  label("Lecteurs expérimentaux", {Face::Strong, size_of(TextStyle::Body), colour::SAND, false});
  label("LDLC et eBay ; IPCZEN pour une référence RTX 3090 reconditionnée. Pas de captcha contourné, pas de "
        "Leboncoin, pas d'Amazon dans le classement. Une alerte relit seulement les familles surveillées.");
  label("IPCZEN : lecture directe du prix et du stock déclarés de la MSI Ventus 3X. Ce n'est ni une recherche de "
        "toutes les 3090, ni une certification du vendeur. Livraison inconnue jusqu'à vérification.");
  label("Collecte puis composition automatique. Veille uniquement pendant l'ouverture de l'application. Vendeur et "
        "frais non vérifiés restent signalés.");
  label("Relevés automatiques espacés ; source refusée mise en attente. Pause mémorisée. Alertes locales "
        "seulement, aucun expéditeur mail configuré.");
  // Every note as collected, repeats included: only the central panel's summary removes them.
  for (const std::string& note : source_results) label(note);
}

void magic_wand_note() {
  label("Baguette magique", {Face::Strong, size_of(TextStyle::Body), colour::SAND, false});
  label("Recherche bornée sur les annonces admissibles : budget, état, capacités mémoire, pièces conservées et "
        "contraintes documentées. Ce classement ne mesure pas les performances IA et ne certifie pas le vendeur.");
}

void sources_tab(GuiApp& app) {
  label("Sources et limites", {Face::Strong, 24, 0, false});
  vertical_space(8);
  // The minutes left count down with the clock, frame after frame, between two polls.
  const std::int64_t now = app.clock->now().seconds;
  // Read once, like the clock, so that the source lines and the failed attempts line below
  // describe the same moment.
  const TrackingState tracking = app.tracking_state();
  for (const SourceStatus& status : app.source_plan.statuses) {
    const SourceStatusLine line = source_status_line(status, now, tracking);
    // Orange marks only a source that is cooling down; the others keep the default look.
    label(line.text, line.cooling_down ? TextLook{Face::Proportional, size_of(TextStyle::Body), colour::ORANGE, false}
                                       : TextLook{});
  }
  // No value means no line, and no room is taken for it.
  if (const auto failing = failed_attempts_line(app.failed_attempts, now, tracking)) {
    label(*failing, {Face::Proportional, size_of(TextStyle::Body), colour::ORANGE, false});
  }
  // The reason may be a long error text: it wraps.
  if (app.job_failure) {
    label(*app.job_failure, {Face::Proportional, size_of(TextStyle::Body), colour::ORANGE, true});
  }
  vertical_space(8);
  {
    // The braces end the card's lifetime before the next vertical_space, which therefore falls
    // between two cards and not inside one.
    Card card(colour::SLATE, colour::MINT);
    product_scope_note();
  }
  vertical_space(10);
  {
    Card card(colour::SLATE, colour::PANEL_OUTLINE);
    experimental_readers_note(app.source_results);
  }
  vertical_space(10);
  {
    Card card(colour::SLATE, colour::PANEL_OUTLINE);
    magic_wand_note();
  }
  vertical_space(10);
  // A deep folder gives a long path: it wraps rather than run off the panel.
  label(app.database_path, {face_of(TextStyle::Monospace), size_of(TextStyle::Monospace), 0, true});
  if (secondary_button("Relire la base locale")) {
    // The reload is an argument, so it is called before the notice is set. The lines above are
    // already drawn by then: what it changes in them shows from the next frame.
    app.set_result_notice(app.reload_local_data(), "Base relue, sans réseau.");
  }
}

}  // namespace bw::ui
