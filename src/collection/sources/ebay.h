// The eBay reader: the search address of a product, and the offers of one results page.
//
// The reader reads the one page it is given (it never opens a listing or a second page) and
// keeps at most 20 offers, the first in the listing order. Reading a fetched page is a pure
// function of the page, the catalog entry and the reading time, so tests need no network.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/catalog.h"
#include "platform/error.h"
#include "platform/html.h"
#include "platform/time.h"
#include "collection/sources/source_reading.h"

namespace bw {

class Fetcher;
struct FetchedPage;

inline constexpr std::size_t kEbayMaxOffers = 20;

// https://<eBay host>/sch/i.html?_nkw=<query>&_ipg=60&LH_BIN=1&_sop=15, form-urlencoded.
std::string ebay_search_url(std::string_view query);

// Reads a fetched results page for the product; `now` stamps every offer of the page.
SourceReading read_ebay_fetched(const FetchedPage& page, const CatalogEntry& entry,
                             timeutil::Instant now);
// The reading of a failed fetch: the error's note, then the blocking note.
SourceReading ebay_fetch_error_reading(const AppError& error);
// Fetches the results page once and reads it.
SourceReading read_ebay_results(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url);

// The text of the first element inside `card` that `selector` matches: its text nodes joined
// with spaces, white space collapsed and trimmed; empty when nothing matches.
std::string card_text(const html::Element& card, const html::Selector& selector);

}  // namespace bw
