// The readers' network side: one fetch, then the page reading. Kept apart from the page
// readers so that what only reads pages (tests, benchmarks, tools) does not pull in the client.
#include "collection/fetch.h"
#include "collection/sources/ebay.h"
#include "collection/sources/ipczen.h"
#include "collection/sources/ldlc.h"

namespace bw {

SourceReading read_ldlc_page(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url) {
  Result<FetchedPage> page = fetcher.fetch_page(url);
  if (!page) return ldlc_fetch_error_reading(page.error());
  return read_ldlc_fetched(*page, entry, timeutil::now());
}

SourceReading read_ebay_results(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url) {
  Result<FetchedPage> page = fetcher.fetch_page(url);
  if (!page) return ebay_fetch_error_reading(page.error());
  return read_ebay_fetched(*page, entry, timeutil::now());
}

SourceReading read_ipczen_page(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url) {
  Result<FetchedPage> page = fetcher.fetch_page(url);
  if (!page) return ipczen_fetch_error_reading(page.error());
  return read_ipczen_fetched(*page, entry, timeutil::now());
}

}  // namespace bw
