// The "Marché" tab: the selected family's heading, price header, budget bar, alert threshold,
// condition lines, the "Filtres et détails" sections (facts, sources and alerts, listing
// filter), the listing cards and the price history sections; and the body of the window
// "Enregistrer une offre".
//
// Drawn from GuiApp and from the listing model of app/market_view.h; every decision is an
// operation there. Only the cards on screen are drawn. Interface thread only, inside a frame.
#pragma once

#include <string_view>

#include "app/gui_app.h"
#include "app/market_view.h"

namespace bw::ui {

// The whole tab; blank when the selected family is not a catalog product.
void market_tab(GuiApp& app);

// The price header row: the amount ("Pas de prix reçu" without one), "livré" or "hors port",
// and "Actualiser les prix" (greyed offline or while a job runs).
void family_price_header(GuiApp& app, const MarketModel& model);
// "Neuf : {}", "Occasion : {}", "Reconditionné : {}" in one row, the summary's scope note as
// its tooltip.
void condition_price_lines(const MarketModel& model, std::string_view scope_note);
// "Alerte sous", the ceiling, "€ livré" and, for an enabled watch, "Modifier le seuil"; a watch
// that could not be read is said in orange.
void alert_threshold_editor(GuiApp& app);
// "LDLC", "eBay occasion", "Saisir une offre", the watch button, the ceiling, "€", "Lire les
// pages" (no job running) and "Alertes lues" (unread alerts only).
void sources_and_alerts_panel(GuiApp& app, std::string_view search_query);
// The listing filter row, editing the filter in place.
void listing_filter_controls(ListingFilter& filter);
// Body of "Vérifications avant achat".
void used_gpu_checklist();

// What the cards asked for in this frame, carried out once the list is drawn.
struct ListingClicks {
  std::optional<std::size_t> open;  // "Voir": the card's index in the model
  std::optional<std::size_t> put;   // "Mettre dans la config"
};
// One listing card's contents (the frame is the caller's).
void listing_card(const Offer& listing, const MarketCard& card, std::size_t index, ListingClicks& clicks);

// Body of "Enregistrer une offre": the family's name, the fields and "Enregistrer", which sets
// `save_requested`.
void offer_entry_view(OfferForm& form, bool& save_requested);

// Section titles.
inline constexpr const char* SECTION_DETAILS = "Filtres et détails";
inline constexpr const char* SECTION_FACTS = "Caractéristiques et limites";
inline constexpr const char* SECTION_ALERTS = "Alertes et sources";
inline constexpr const char* SECTION_FILTER = "Filtrer les annonces";
inline constexpr const char* SECTION_CHECKS = "Vérifications avant achat";

}  // namespace bw::ui
