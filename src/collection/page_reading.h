// Reading a fetched merchant page without trusting it: the page goes to a child process, a small
// helper program built with this one, which reads it with the merchant's page reader and
// answers the offers and notes as JSON.
//
// The HTML parser library can abort the whole process on a few bytes of broken markup, and
// its time grows with the square of a page's nesting; a merchant page must never be able to
// end the program or hold a collection job. So the page is first scanned for markup no real
// page has (html::measure_markup), then parsed in the child under CPU-time and memory limits,
// which is killed when the job is cancelled. A page the scan refuses gives the reader's reading
// of a page without offers: its note for a page it could not read. A helper that ends by a
// signal (a crash, the CPU limit), reaches its time limit, fails or answers something that is
// not a reading has not read the page: the reading says so (`page_failure`, and one note naming
// the helper and what happened), and it is no page without offers. A cancel gives a note saying
// so. A helper that cannot be started at all (missing, a folder, not executable, not a
// program), or does not answer its start check in time, would fail on every page: that is a
// failure of the job, named with the helper's path, not a note.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "collection/fetch.h"
#include "collection/sources/source_reading.h"
#include "platform/error.h"
#include "platform/os.h"
#include "platform/time.h"
#include "records/catalog.h"

namespace bw {

enum class MerchantReaderKind { Ldlc, Ebay, Ipczen };

// "ldlc", "ebay", "ipczen": the offers' source, and the helper's argument.
std::string_view reader_name(MerchantReaderKind kind);
std::optional<MerchantReaderKind> reader_from_name(std::string_view name);

// The name of the helper program, installed next to the program that runs it.
inline constexpr std::string_view kPageReaderProgram = "brickwarden-page-reader";

struct PageReaderOptions {
  // The helper program; empty: the one next to the running executable.
  std::string program;
  os::ChildLimits limits = default_limits();
  // The start check's own wall-clock limit, apart from a page's: how long the helper takes to
  // start says how busy the machine is, not how hard a page is to read.
  std::chrono::milliseconds start_wall = default_limits().wall;

  // 5 s of CPU (a real page of 4 MiB needs well under one), 20 s in all, 1 GiB of address
  // space (none in sanitizer builds, whose shadow memory needs terabytes of it).
  static os::ChildLimits default_limits();
};

// The helper next to the running executable.
Result<std::string> default_page_reader_path();

// Makes sure the helper can be started before a job reads any page: it is run once without
// arguments (it answers status 2 at once). Fails with the failure read_page_in_child would
// hand back for each page, and in the same words when the helper does not end within
// `start_wall`. `cancel`, when set, ends the check at once, and is no failure.
Status check_page_reader(const PageReaderOptions& options, const std::atomic<bool>* cancel = nullptr);

// What the helper does with a page: the markup scan, then the merchant's pure page reader.
SourceReading read_page_here(MerchantReaderKind kind, const FetchedPage& page, const CatalogEntry& entry,
                             timeutil::Instant now);
// The reader's reading of a page it could not read (no offers; its note, and for eBay the
// blocking note).
SourceReading unreadable_page_reading(MerchantReaderKind kind, const CatalogEntry& entry, timeutil::Instant now);
// The reader's reading of a failed fetch.
SourceReading fetch_error_reading(MerchantReaderKind kind, const AppError& error);

// Reads a fetched page in the helper. A page with a status other than 200 is read here: its
// body is not parsed. `cancel`, when set, kills the helper. A helper that could not be started
// gives a reading holding only `reader_failure`; one that failed on the page, a reading with
// `page_failure` and its note.
SourceReading read_page_in_child(MerchantReaderKind kind, const FetchedPage& page, const CatalogEntry& entry,
                                 timeutil::Instant now, const PageReaderOptions& options,
                                 const std::atomic<bool>* cancel = nullptr);

// Fetches a merchant page once and reads it in the helper.
SourceReading read_merchant_page(MerchantReaderKind kind, Fetcher& fetcher, const CatalogEntry& entry,
                                 std::string_view url, const PageReaderOptions& options,
                                 const std::atomic<bool>* cancel = nullptr);

// The helper's answer: {"offers":[...],"notes":[...]}, offers in their stored JSON form.
std::string reading_to_json(const SourceReading& reading);
// Reads the helper's answer back, refusing anything else: an offer of another product or
// source, or dated otherwise than `observed_at`.
Result<SourceReading> reading_from_json(std::string_view text, MerchantReaderKind kind, const CatalogEntry& entry,
                                        std::string_view observed_at);

}  // namespace bw
