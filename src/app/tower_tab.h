// Texts and choices of the "Ma tour" tab that depend on data, kept out of the drawing code so
// that they can be checked without a display. The operations that change the tower are on
// GuiApp (src/app/gui_app.h, "Tower edits").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalog.h"
#include "records/offer.h"
#include "records/project.h"

namespace bw {

// format_eur of the amount, or kUnknownAmount ("—") when it is unknown: an unknown amount never
// reads as 0.
std::string amount_or_dash(std::optional<std::int64_t> cents);
// Price plus shipping, when both are known and the sum does not overflow.
std::optional<std::int64_t> delivered_cents(const Offer& offer);

// The price of a chosen offer on its slot row: "{delivered} livré" when the shipping cost is
// known, else "{price} + port" ("—" standing for an unknown amount).
std::string slot_price_text(const Offer& offer);
// The product of a chosen offer: its catalog product's display name, else its title.
std::string slot_product_text(const Offer& offer);
// The summary of a slot without an offer: "À trouver", or "{label} · conservé".
std::string slot_choice_text(const Choice& choice);

// The policy choices of the "Options" menu, in their order ("Reconditionné uniquement" is
// never offered there).
inline constexpr SlotPolicy MENU_SLOT_POLICIES[] = {SlotPolicy::Any, SlotPolicy::NewOnly, SlotPolicy::UsedOnly,
                                                    SlotPolicy::NewOrRefurbished, SlotPolicy::UsedOrRefurbished};

// The labels of the best-prices header after its title, from the three counts.
std::vector<std::string> best_prices_counts(std::uint64_t tracked, std::uint64_t unknown, std::uint64_t locked);
// "{delivered} livré" of a cheaper offer.
std::string alternative_delivered_text(const Offer& alternative);
// "{saving} de moins que le panier".
std::string saving_text(std::int64_t saving_cents);
// The caution under a cheaper offer.
std::string_view reference_note(bool same_declared_reference);

// "Point de départ": the entry without a product, then the catalog products a tower can start
// from (no complete machine), in catalog order.
inline constexpr std::string_view kNoStartingPoint = "Mes pièces conservées / nouvelle tour";
std::vector<const CatalogEntry*> starting_point_entries();
// The combo's closed text for `start_family`.
std::string starting_point_text(std::string_view start_family);

// Whether the project has a second graphics card slot.
bool has_dual_gpu(const Project& project);

}  // namespace bw
