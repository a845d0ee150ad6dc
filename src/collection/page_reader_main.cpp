// The page reader helper: reads one fetched merchant page with its reader, in a process of its
// own, so that whatever the page does to the HTML parser ends here and not in the program.
//
//   brickwarden-page-reader READER PRODUCT-ID OBSERVED-AT < page
//
// READER is "ldlc", "ebay" or "ipczen", PRODUCT-ID a catalog id, OBSERVED-AT the reading time
// (RFC 3339 with milliseconds). The page (status 200) comes on standard input; the reading goes
// to standard output as JSON (see reading_to_json) and the exit status is 0. Bad arguments or
// an oversized page give status 2 and no output. The limits are set by the parent.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "collection/page_reading.h"
#include "platform/text.h"

namespace {

// The whole standard input, or nothing when it is larger than a page may be.
std::optional<std::string> read_page() {
  std::string page;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return page;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    page.append(buffer, static_cast<std::size_t>(n));
    if (page.size() > bw::kMaxPageBytes) return std::nullopt;
  }
}

int run(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::optional<bw::MerchantReaderKind> kind = bw::reader_from_name(argv[1]);
  const bw::CatalogEntry* entry = bw::find_catalog_product(argv[2]);
  const std::optional<bw::timeutil::Instant> now = bw::timeutil::parse_rfc3339(argv[3]);
  if (!kind || entry == nullptr || !now) return 2;
  std::optional<std::string> page = read_page();
  if (!page) return 2;
  const bw::FetchedPage fetched{200, bw::text::to_valid_utf8(*page)};
  const std::string answer = bw::reading_to_json(bw::read_page_here(*kind, fetched, *entry, *now));
  return bw::os::write_all(STDOUT_FILENO, {reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()}) == 0
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception&) {
    return 1;
  } catch (...) {
    return 1;
  }
}
