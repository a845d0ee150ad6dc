// The LDLC reader: the search address of a search text, and the offers of one search page.
//
// A search page is read as a result list: each item that links to a product sheet of the site
// and whose title designates the catalog product becomes one offer. When the list gives
// nothing, the page is only checked for being a single product sheet, and the note says so; no
// price is ever taken from a product sheet and no second page is fetched. Reading a fetched
// page is a pure function of the page, the catalog entry and the reading time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalog.h"
#include "platform/error.h"
#include "records/offer.h"
#include "platform/time.h"
#include "collection/sources/source_reading.h"

namespace bw {

class Fetcher;
struct FetchedPage;

inline constexpr std::size_t kLdlcMaxOffers = 48;

// https://<LDLC host>/recherche/<text>/, every byte but A-Z a-z 0-9 '-' '_' as "%XX".
std::string ldlc_search_url(std::string_view search_text);

// The offers of a search page's result list, sorted admissible first and cut to 48; `now`
// stamps them and judges their admissibility.
std::vector<Offer> read_ldlc_list(std::string_view page, const CatalogEntry& entry,
                                  timeutil::Instant now);
// Stable sort: admissible offers (at `now`) first, then cheapest first, unpriced offers last.
// Admissibility is judged once per offer before sorting.
void sort_offers_admissible_first(std::vector<Offer>& offers, timeutil::Instant now);

// Reads a fetched search page for the product into offers and exactly one note.
SourceReading read_ldlc_fetched(const FetchedPage& page, const CatalogEntry& entry,
                                timeutil::Instant now);
// The reading of a failed fetch: no offer, the error's note.
SourceReading ldlc_fetch_error_reading(const AppError& error);
// Fetches the search page once and reads it.
SourceReading read_ldlc_page(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url);

}  // namespace bw
