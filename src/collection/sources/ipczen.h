// The IPCZEN reader: at most one offer, for the one graphics-card page the program follows.
//
// The page describes its product variant twice: as JSON in the `data-product` attribute of
// "#product-details", and as a schema.org Product in a JSON-LD script. An offer is built only
// when both carry the same product name and the JSON-LD offer points at that variant; whatever
// the page leaves unestablished (a euro price still valid, a condition, an availability)
// becomes the offer's exclusion reason. Shipping is never read: it stays unknown.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalog.h"
#include "platform/error.h"
#include "platform/html.h"
#include "platform/time.h"
#include "collection/sources/source_reading.h"

namespace bw {

class Fetcher;
struct FetchedPage;

// The catalog product the page is about, and the page itself.
inline constexpr std::string_view kIpczenProductId = "rtx-3090";
std::string ipczen_page_url();

// Reads a fetched product page for the product into at most one offer and exactly one note.
SourceReading read_ipczen_fetched(const FetchedPage& page, const CatalogEntry& entry,
                                  timeutil::Instant now);
// The reading of a failed fetch: no offer, the error's note.
SourceReading ipczen_fetch_error_reading(const AppError& error);
// Fetches the product page once and reads it.
SourceReading read_ipczen_page(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url);

// An integer number within 64 bits, or a string of one optional sign and ASCII digits; a
// number written with a fraction or an exponent is not an integer.
std::optional<std::int64_t> json_integer(const nlohmann::json& value);
// A price text, or a number written out in plain decimal, read by the price parser; only
// amounts from 1 to 1,000,000,000 cents count.
std::optional<std::int64_t> json_price_cents(const nlohmann::json& value);
// A "YYYY-MM-DD" string naming the UTC date of `now` or a later one.
bool price_valid_until_ok(const nlohmann::json& value, timeutil::Instant now);
// The top-level JSON-LD objects of the page typed "Product" and named `name` exactly.
std::vector<nlohmann::json> matching_jsonld_products(const html::Document& page, std::string_view name);
// The attribute objects (in key order) whose group is "État" or "Etat"; pointers into `attributes`.
std::vector<const nlohmann::json*> condition_attributes(const nlohmann::json& attributes);
// The attribute's `reference` when it is a string.
std::optional<std::string> attribute_reference(const nlohmann::json& attribute);

// A finite double in plain decimal, never in exponent form: the shortest digits that read
// back to the same value, laid out in full ("1000", "0.15", "-2.5").
std::string plain_decimal_text(double value);

}  // namespace bw
