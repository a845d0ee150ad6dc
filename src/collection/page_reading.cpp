/*
 * Reads merchant pages in a helper process and turns whatever happens there into a SourceReading.
 * The parent side fetches a page, runs the helper with the page on its standard input, sorts the
 * ways the run can end, and rebuilds the offers and notes from the JSON answer. The helper side
 * scans the markup, calls the merchant's reader and writes that JSON. Both sides share the reader
 * names and the JSON form, so a change to either must keep writer and checker in step. A job is
 * expected to check that the helper starts before it reads pages.
 */
#include "collection/page_reading.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <utility>

#include "collection/sources/ebay.h"
#include "collection/sources/ipczen.h"
#include "collection/sources/ldlc.h"
#include "platform/json.h"
#include "platform/markup_scan.h"
#include "records/merchant_hosts.h"
#include "records/offer.h"

namespace bw {

namespace {

// Indexed by the enumerator's value, as is the table below: both must keep the order of
// MerchantReaderKind, or a page goes to the wrong reader and its notes carry another merchant's
// name.
constexpr std::string_view kReaderNames[] = {"ldlc", "ebay", "ipczen"};
// The names the readers' notes begin with.
constexpr std::string_view kNoteNames[] = {"LDLC", kEbayDisplayName, "IPCZEN"};

// Picks the merchant's reader for the helper and, for pages that need no parsing, for the parent
// too. The empty reading at the end is reached only by a value outside the enumeration.
SourceReading read_with(MerchantReaderKind kind, const FetchedPage& page, const CatalogEntry& entry,
                        timeutil::Instant now) {
  switch (kind) {
    case MerchantReaderKind::Ldlc: return read_ldlc_fetched(page, entry, now);
    case MerchantReaderKind::Ebay: return read_ebay_fetched(page, entry, now);
    case MerchantReaderKind::Ipczen: return read_ipczen_fetched(page, entry, now);
  }
  return {};
}

// The text does not reach the job's notes: read_page_in_child replaces it with its own words for
// an unreadable answer.
AppError invalid_answer() { return AppError::Message("Lecteur de page : réponse invalide"); }

// The helper only ever exits with 0, 1 or 2; 127 is how a program the system could not start
// ends (its loader or a library missing).
constexpr int kCouldNotStartStatus = 127;

AppError start_failure(std::string_view program, std::string_view reason) {
  return AppError::Message("Lecteur de pages impossible à lancer : " + std::string(program) + " (" +
                           std::string(reason) + "). Collecte arrêtée : aucune page marchande ne peut être lue.");
}

// The failure when the run never reached the helper's own code; nothing when it did.
std::optional<AppError> start_failure_of(const std::string& program, const Result<os::ChildResult>& run) {
  if (!run) return start_failure(program, run.error().display());
  if (run->end == os::ChildEnd::Exited && run->status == kCouldNotStartStatus) {
    return start_failure(program, "le système n'a pas pu le démarrer");
  }
  // From here on the run's status is a system error number, not an exit code, which is why it is
  // compared with errno values.
  if (run->end != os::ChildEnd::NotStarted) return std::nullopt;
  switch (run->status) {
    case ENOENT: return start_failure(program, "fichier absent");
    case EISDIR: return start_failure(program, "c'est un dossier");
    case EACCES: return start_failure(program, "fichier non exécutable");
    case ENOEXEC: return start_failure(program, "ce n'est pas un programme");
    default: return start_failure(program, os::error_text(run->status));
  }
}

// The helper asked for: the options' program, or the one next to the running executable.
Result<std::string> page_reader_program(const PageReaderOptions& options) {
  // A program given in the options is used as it stands; if it is missing, that shows only when it
  // is run.
  if (!options.program.empty()) return options.program;
  Result<std::string> found = default_page_reader_path();
  if (!found) return start_failure(kPageReaderProgram, found.error().display());
  return found;
}

SourceReading failed_reading(AppError failure) {
  SourceReading reading;
  reading.reader_failure = std::move(failure);
  return reading;
}

// "20 s", "0,5 s": a time limit as the notes give it.
std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 and dropping the first digit keeps the leading zeros: 50 ms gives "1050", then
    // "050", then "05" once the end zeros go, so "0,05 s". The remainder is not zero here, so the
    // loop always stops at a digit.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "," + fraction;
  }
  return text + " s";
}

// How a helper that started on a page failed when it did not exit with status 0 (whatever it
// wrote is not believed then); nothing when it did.
std::optional<std::string> helper_failure(const os::ChildResult& run, const os::ChildLimits& limits) {
  switch (run.end) {
    case os::ChildEnd::Signalled: return "arrêté par le signal " + os::signal_name(run.status);
    case os::ChildEnd::TimedOut: return "sans réponse après " + seconds_text(limits.wall);
    case os::ChildEnd::OutputTooLarge: return std::string("réponse trop longue");
    case os::ChildEnd::Exited:
      if (run.status != 0) return "sorti avec le code " + std::to_string(run.status);
      return std::nullopt;
    // Callers deal with these two ends before asking, so nothing here does not mean that such a
    // run succeeded.
    case os::ChildEnd::NotStarted:
    case os::ChildEnd::Cancelled: return std::nullopt;
  }
  return std::nullopt;
}

// A page the helper failed on: not read, which is not a page without offers. The note names
// the helper and what happened.
SourceReading failed_page_reading(MerchantReaderKind kind, const std::string& program, std::string_view what) {
  // The failure is kept twice: in page_failure for the program, and inside a note for the reader
  // of the results. A helper that exits with 1 gives "PROGRAM (sorti avec le code 1)".
  SourceReading reading;
  reading.page_failure = program + " (" + std::string(what) + ")";
  reading.notes.push_back(std::string(kNoteNames[static_cast<std::size_t>(kind)]) +
                          " : page non lue, lecteur de pages en échec : " + *reading.page_failure + ".");
  return reading;
}

// A page whose reading the job's cancel cut short: nothing can be said of its offers.
SourceReading cancelled_page_reading(MerchantReaderKind kind) {
  // Neither failure field is set, so a cancelled page does not count as a helper or page failure.
  SourceReading reading;
  reading.notes.push_back(std::string(kNoteNames[static_cast<std::size_t>(kind)]) + " : page reçue, lecture annulée.");
  return reading;
}

}  // namespace

std::string_view reader_name(MerchantReaderKind kind) { return kReaderNames[static_cast<std::size_t>(kind)]; }

std::optional<MerchantReaderKind> reader_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kReaderNames); ++i) {
    // The match is exact, case included: "LDLC" finds nothing, and the helper then exits with
    // status 2.
    if (kReaderNames[i] == name) return static_cast<MerchantReaderKind>(i);
  }
  return std::nullopt;
}

os::ChildLimits PageReaderOptions::default_limits() {
  os::ChildLimits limits;
  limits.cpu = std::chrono::seconds(5);
  limits.wall = std::chrono::seconds(20);
  limits.output = kMaxPageBytes;  // far more than 48 offers and their notes
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  limits.address_space = 0;
#else
  limits.address_space = std::uint64_t{1} << 30;
#endif
  return limits;
}

Result<std::string> default_page_reader_path() {
  BW_TRY(const std::string folder, os::executable_folder());
  return os::join_path(folder, kPageReaderProgram);
}

Status check_page_reader(const PageReaderOptions& options, const std::atomic<bool>* cancel) {
  // A helper that hangs at its start would otherwise hold a cancelled job to its time limit.
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return {};
  BW_TRY(const std::string program, page_reader_program(options));
  os::ChildLimits limits = options.limits;
  // Only the wall-clock limit changes; the copy leaves the options' limit for pages untouched.
  limits.wall = options.start_wall;
  const Result<os::ChildResult> run = os::run_child(program, {}, {}, limits, cancel);
  if (std::optional<AppError> failure = start_failure_of(program, run)) return *std::move(failure);
  // A helper that does not even answer its start check would hold every page to its limit.
  if (run->end == os::ChildEnd::TimedOut) return start_failure(program, *helper_failure(*run, limits));
  return {};
}

SourceReading read_page_here(MerchantReaderKind kind, const FetchedPage& page, const CatalogEntry& entry,
                             timeutil::Instant now) {
  // The scan must come before the reader, since the reader is what hands the body to the HTML
  // parser.
  if (page.status == 200 && html::measure_markup(page.body).verdict != html::MarkupVerdict::Fits) {
    return unreadable_page_reading(kind, entry, now);
  }
  return read_with(kind, page, entry, now);
}

SourceReading unreadable_page_reading(MerchantReaderKind kind, const CatalogEntry& entry, timeutil::Instant now) {
  // An empty body with status 200 takes the reader down its ordinary path for a page without
  // offers, so its notes need no second wording here.
  return read_with(kind, FetchedPage{200, {}}, entry, now);
}

SourceReading fetch_error_reading(MerchantReaderKind kind, const AppError& error) {
  switch (kind) {
    case MerchantReaderKind::Ldlc: return ldlc_fetch_error_reading(error);
    case MerchantReaderKind::Ebay: return ebay_fetch_error_reading(error);
    case MerchantReaderKind::Ipczen: return ipczen_fetch_error_reading(error);
  }
  return {};
}

SourceReading read_page_in_child(MerchantReaderKind kind, const FetchedPage& page, const CatalogEntry& entry,
                                 timeutil::Instant now, const PageReaderOptions& options,
                                 const std::atomic<bool>* cancel) {
  // Without status 200 the readers give their notes without reading the body.
  if (page.status != 200) return read_with(kind, page, entry, now);
  Result<std::string> program = page_reader_program(options);
  if (!program) return failed_reading(std::move(program).error());
  // Formatted once, then used both as the helper's argument and as the value each offer must
  // carry, so the check compares identical text.
  const std::string observed_at = timeutil::format_rfc3339_millis(now);
  const std::string args[] = {std::string(reader_name(kind)), std::string(entry.id), observed_at};
  const Result<os::ChildResult> run = os::run_child(*program, args, page.body, options.limits, cancel);
  // The order of these tests matters: helper_failure returns nothing for a run that did not start
  // or was cancelled, so without the two earlier tests such a run's output would be parsed as an
  // answer.
  if (std::optional<AppError> failure = start_failure_of(*program, run)) return failed_reading(*std::move(failure));
  if (run->end == os::ChildEnd::Cancelled) return cancelled_page_reading(kind);
  if (std::optional<std::string> failure = helper_failure(*run, options.limits)) {
    return failed_page_reading(kind, *program, *failure);
  }
  // Reached only after an exit with status 0.
  Result<SourceReading> reading = reading_from_json(run->output, kind, entry, observed_at);
  if (!reading) return failed_page_reading(kind, *program, "réponse illisible");
  return std::move(reading).value();
}

SourceReading read_merchant_page(MerchantReaderKind kind, Fetcher& fetcher, const CatalogEntry& entry,
                                 std::string_view url, const PageReaderOptions& options,
                                 const std::atomic<bool>* cancel) {
  Result<FetchedPage> page = fetcher.fetch_page(url);
  if (!page) return fetch_error_reading(kind, page.error());
  // The time is taken after the fetch returns, so offers are dated when the page was received, not
  // when it was asked for.
  return read_page_in_child(kind, *page, entry, timeutil::now(), options, cancel);
}

// The two failure fields are not written: the parent sets them from how the run ended, so a
// reading that carries one would lose it here.
std::string reading_to_json(const SourceReading& reading) {
  std::string out = "{\"offers\":[";
  for (std::size_t i = 0; i < reading.offers.size(); ++i) {
    if (i > 0) out += ',';
    serialize_offer(reading.offers[i], out);
  }
  out += "],\"notes\":[";
  for (std::size_t i = 0; i < reading.notes.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, reading.notes[i]);
  }
  out += "]}";
  return out;
}

Result<SourceReading> reading_from_json(std::string_view text, MerchantReaderKind kind, const CatalogEntry& entry,
                                        std::string_view observed_at) {
  const json::JResult<nlohmann::json> value = json::parse(text);
  // Exactly two members, with both names found below, leaves no room for an unknown key. Empty
  // arrays are accepted: a page may have no offers.
  if (!value || !value->is_object() || value->size() != 2) return invalid_answer();
  const auto offers = value->find("offers");
  const auto notes = value->find("notes");
  if (offers == value->end() || !offers->is_array() || notes == value->end() || !notes->is_array()) {
    return invalid_answer();
  }
  SourceReading reading;
  for (const nlohmann::json& item : *offers) {
    json::JResult<Offer> offer = offer_from_value(item);
    // One offer that does not match refuses the whole answer; the offers already gathered are
    // dropped with it.
    if (!offer || offer->product_id != entry.id || offer->source != reader_name(kind) ||
        offer->observed_at != observed_at || offer->origin != OfferOrigin::MerchantPage) {
      return invalid_answer();
    }
    reading.offers.push_back(std::move(offer).value());
  }
  for (const nlohmann::json& note : *notes) {
    // Tested first because get would throw on a value that is not a string.
    if (!note.is_string()) return invalid_answer();
    reading.notes.push_back(note.get<std::string>());
  }
  return reading;
}

}  // namespace bw
