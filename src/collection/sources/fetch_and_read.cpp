// The readers' network side: one fetch, then the page reading in the page reader helper. Kept
// apart from the page readers so that what only reads pages (tests, benchmarks, the helper
// itself) does not pull in the client.
#include "collection/page_reading.h"
#include "collection/sources/ebay.h"
#include "collection/sources/ipczen.h"
#include "collection/sources/ldlc.h"

namespace bw {

SourceReading read_ldlc_page(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url) {
  return read_merchant_page(MerchantReaderKind::Ldlc, fetcher, entry, url, PageReaderOptions{});
}

SourceReading read_ebay_results(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url) {
  return read_merchant_page(MerchantReaderKind::Ebay, fetcher, entry, url, PageReaderOptions{});
}

SourceReading read_ipczen_page(Fetcher& fetcher, const CatalogEntry& entry, std::string_view url) {
  return read_merchant_page(MerchantReaderKind::Ipczen, fetcher, entry, url, PageReaderOptions{});
}

}  // namespace bw
