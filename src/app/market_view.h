// What the Marché tab shows of the selected family, decided without drawing: the listing filter
// and display order, the price header's amounts, the condition lines, the listing cards' texts,
// and the tab's operations on GuiApp (watch, threshold, alerts, manual offer, putting a listing
// into the tower).
//
// A year of tracking gives a family thousands of listings, so the tab does not filter and sort
// them every frame: the listing model is built once per reload of the data, with one instant,
// and kept until the data, the family, the filter or the next 72-hour boundary of one of its
// listings moves. The view draws only the cards that are on screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/gui_app.h"
#include "market/comparison.h"
#include "market/statistics.h"
#include "platform/time.h"
#include "records/offer_checks.h"
#include "records/offer.h"

namespace bw {

using ArchivedKeys = std::unordered_set<std::string>;

// --- Filter and order ----------------------------------------------------------------------

// The sort key of one listing, compared field by field: not archived first, admissible now
// first, a known delivered cost first, the cheaper first, new, refurbished, used, unknown, then
// the offer key byte by byte.
struct MarketListingKey {
  bool archived = false;
  bool not_admissible = false;
  bool cost_unknown = true;  // false only when price and shipping are known and their sum fits
  std::int64_t cost = INT64_MAX;
  std::uint8_t condition_rank = 3;
  std::string offer_key;
  friend auto operator<=>(const MarketListingKey&, const MarketListingKey&) = default;
  friend bool operator==(const MarketListingKey&, const MarketListingKey&) = default;
};

// New 0, Refurbished 1, Used 2, Unknown 3.
std::uint8_t condition_rank(OfferCondition condition);
// Price plus shipping when both are known and the sum fits in 64 bits.
std::optional<std::int64_t> delivered_cost(const Offer& offer);
// Price plus the shipping where it is known, the price alone where it is not; none without a
// price or when the sum overflows.
std::optional<std::int64_t> known_cost(const Offer& offer);

// The key of one listing at `now`.
MarketListingKey market_listing_sort_key(const ArchivedKeys& archived, const Offer& offer, timeutil::Instant now);
// True when `a` sorts strictly before `b` at `now`.
bool compare_market_listings(const ArchivedKeys& archived, const Offer& a, const Offer& b, timeutil::Instant now);
// Sorts in place, stably, by the key; every key is computed once, at the one instant `now`.
void sort_market_listings(std::vector<Offer>& listings, const ArchivedKeys& archived, timeutil::Instant now);

// The listing belongs to the family, is admissible at `now` and is not archived.
bool is_current_family_offer(std::string_view family, const ArchivedKeys& archived, const Offer& offer,
                             timeutil::Instant now);

// "Max €": none when the trimmed text is empty or does not read as a price.
std::optional<std::int64_t> listing_max_cents(std::string_view text);
// The title filter in lower case (full Unicode).
std::string listing_title_needle(std::string_view title_filter);

// Copies of the listings that pass the filter, in input order.
std::vector<Offer> market_listing_filter(const std::vector<Offer>& offers, std::string_view family,
                                         const ListingFilter& filter, std::string_view needle,
                                         std::optional<std::int64_t> max_cents, const ArchivedKeys& archived,
                                         timeutil::Instant now);

// --- Header amounts and condition lines ----------------------------------------------------

// The summary's cheapest delivered offer as price plus shipping, when both are known and fit.
std::optional<std::int64_t> delivered_headline(const std::optional<OffersSummary>& summary);
// The lowest known cost over the family's current offers.
std::optional<std::int64_t> cheapest_known_cost(const std::vector<Offer>& offers, std::string_view family,
                                                const ArchivedKeys& archived, timeutil::Instant now);
// The value of one condition line: "{} livré", "{} hors port" or "aucune offre reçue".
std::string condition_line_value(const std::optional<OffersSummary>& summary, const std::vector<Offer>& offers,
                                 std::string_view family, const ArchivedKeys& archived, OfferCondition condition,
                                 timeutil::Instant now);
// The conditions of the three lines, in order.
inline constexpr OfferCondition CONDITION_LINE_ORDER[] = {OfferCondition::New, OfferCondition::Used,
                                                          OfferCondition::Refurbished};
// The offer keys of every listing a band holds below or above it.
std::unordered_set<std::string> outside_band_keys(const std::vector<PriceBand>& bands);

// --- The listing model ---------------------------------------------------------------------

// One listing card. Its texts are formatted once, when it is first drawn (or, for the lowered
// title, first filtered by title): most cards of a long list are never on screen.
struct MarketCard {
  std::size_t offer = 0;   // index in GuiApp::latest_offers
  std::string key;         // offer key; also the identity of the card's fold-out
  bool archived = false;
  bool admissible = false;
  bool outside_band = false;
  bool recent = false;     // observed within 72 h (5 min ahead at most)
  std::optional<std::string> lowered_title;

  bool formatted = false;  // the texts below are filled
  bool can_put_in_config = false;  // "Mettre dans la config" is offered
  std::string price;       // format_eur or "—"
  std::string meta;        // "{condition} · {origin} · {shop}"
  std::optional<std::string> status;  // the reason it is not admissible
  std::string details;     // "Port : {} · Relevé : {} · Fiabilité vendeur non vérifiée"
  float height = 0;        // drawn height in the last frame it was on screen; 0 before
};

struct MarketModel {
  // What it was built from.
  std::uint64_t generation = 0;
  timeutil::Instant built_at;
  std::string family;
  ListingFilter filter;
  // The first instant at which a listing of the family enters or leaves its 72-hour window,
  // which moves admissibility and "Moins de 72 h"; none when no listing has a readable date.
  std::optional<timeutil::Instant> valid_until;

  std::vector<MarketCard> cards;   // every listing of the family, in display order
  std::vector<std::size_t> shown;  // the cards that pass the filter, in display order
  std::string count_text;          // "{} annonce(s) · tri : …"
  std::optional<std::int64_t> headline;  // delivered headline
  std::optional<std::int64_t> cheapest;  // cheapest known cost
  std::array<std::string, 3> condition_values;
};

// "{} annonce(s) · tri : admissibles d'abord, puis coût connu".
std::string listing_count_text(std::size_t count);
// Fills the card's texts from its listing, once.
void format_card_texts(MarketCard& card, const Offer& offer, timeutil::Instant now);
// The card of one listing, texts included.
MarketCard market_card(const Offer& offer, std::size_t index, bool archived, bool outside_band,
                       timeutil::Instant now);
// The whole model of the window state at `now`.
MarketModel build_market_model(const GuiApp& app, timeutil::Instant now);
// The model kept in `app`, rebuilt when its inputs moved: the whole of it after a reload, a
// change of family or a 72-hour boundary, only the filtered list after a filter edit.
// Shared, so that a frame keeps the model it draws even when an action rebuilds the kept one.
std::shared_ptr<MarketModel> current_market_model(GuiApp& app);

// --- Texts ---------------------------------------------------------------------------------

inline constexpr std::string_view ARM_TEXT =
    "Alerte armée après la prochaine lecture : seules les nouvelles offres sous le plafond seront signalées.";
inline constexpr std::string_view STOP_TEXT = "Alerte désactivée pour cette famille.";
inline constexpr std::string_view BAD_CEILING_TEXT = "Indiquez un plafond exact en euros, par exemple 800.";
inline constexpr std::string_view BAD_THRESHOLD_TEXT = "Plafond invalide";
inline constexpr std::string_view THRESHOLD_TEXT = "Seuil mis à jour.";
inline constexpr std::string_view ALERTS_SEEN_TEXT = "Alertes lues.";
// The refusal of a click whose field was filled from a ceiling that another process changed
// since: "Seuil modifié ailleurs : {amount}. Le champ le reprend ; rien n'a été enregistré.", or,
// when the field keeps what the user typed, "Seuil modifié ailleurs : {amount}. Rien n'a été
// enregistré ; votre saisie est gardée, un nouveau clic l'enregistre."
std::string ceiling_moved_text(std::int64_t cents, bool typed_kept);

// The ceiling typed when arming: the text as a price, else the trimmed text followed by "€";
// none unless it reads and lies in 1 to 1,000,000,000 cents.
std::optional<std::int64_t> arming_ceiling_cents(std::string_view text);

// --- Operations ----------------------------------------------------------------------------

// Reads the selected family's watch into `family_watch`; a failed read leaves no watch and
// its text in `family_watch_error`. A ceiling field the user has not typed in (it holds the
// text it was filled with) takes a stored ceiling that moved.
void refresh_family_watch(GuiApp& app);
// Whether the family's watch, as last read, is enabled.
bool family_watch_enabled(const GuiApp& app);
// "Surveiller ≤ plafond" / "Stopper la veille" and the "Alerte sous" box. Arming over a stored
// watch whose ceiling moved since the field was filled writes nothing: an error toast shows the
// stored ceiling (ceiling_moved_text), the field keeps what the user typed (else takes the
// stored ceiling), and the next click writes the field.
void toggle_family_watch(GuiApp& app);
// "Modifier le seuil": the ceiling alone, refused as above when the stored one moved.
void change_watch_threshold(GuiApp& app);
// "Alertes lues".
void mark_alerts_seen(GuiApp& app);
// "Saisir une offre": the form emptied for the selected family, condition Used, and opened.
void open_manual_offer_form(GuiApp& app);
// "Mettre dans la config": asks for the confirmation when the slot of its role holds a part,
// else puts it in at once.
void put_listing_in_project(GuiApp& app, const Offer& listing);

}  // namespace bw
