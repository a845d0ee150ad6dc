// What the window's reload keeps of its reading of the store from one reload to the next, so
// that a reload reads again only what moved: the latest observation of every listing with what
// was judged of it once, the archived flags, and the newest observations and trend days of the
// families chosen since the start.
//
// The program only ever adds rows to `offers`, with growing ids. So when the store changed, the
// rows added since the last reading (by id) and the latest row of each listing they touch are
// enough to bring the listings up to date, as long as no row was edited, removed or put
// anywhere but at the end, which the file's change counts tell (Store::change_counts). When
// that cannot be trusted, everything is read again: the first time, on another connection,
// when the file holds rows the store orders by the clock (a time that julianday reads as
// "now"), when the last row read is gone or changed, when the observations' count moved, and,
// in a file without counts, when another connection committed without adding an observation
// (it may have edited or removed rows by hand). A family's observations are followed the same
// way, and read again whenever the listings were.
//
// Readings are made on the caller's Store inside a read transaction that the caller holds, so
// that the mark and every read see one state of the file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/statistics.h"
#include "platform/error.h"
#include "platform/time.h"
#include "records/listing_memo.h"
#include "records/offer.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

// What the store holds, as far as a reader that keeps what it read tells it apart: read in the
// reader's transaction, before what it reads.
struct StoreMark {
  const void* connection = nullptr;                // the connection it was read on
  std::pair<std::int64_t, std::int64_t> stamp{};   // Store::change_stamp
  std::optional<ChangeCounts> counts;              // Store::change_counts
  std::int64_t last_id = 0;                        // Store::last_offer_id
  friend bool operator==(const StoreMark&, const StoreMark&) = default;
};

Result<StoreMark> read_store_mark(Store& store);

// What a result read from the store depends on: kinds of data, and the observations added at
// the end of the file.
struct StoreInputs {
  std::initializer_list<ChangeKind> kinds;
  bool added_observations = false;
};

// Whether data among `inputs` may have been written between a reading at `before` (none: never
// read) and `now`: always when the connection changed or either mark lacks the counts while
// the file moved.
bool store_moved(const std::optional<StoreMark>& before, const StoreMark& now, StoreInputs inputs);

// What a result computed from the store, a project and the clock was computed at.
struct StepInputs {
  StoreMark mark;
  std::optional<Project> project;
  timeutil::Instant at;
};

// Whether a result computed at `before` (none: never) is to be computed again for `mark`,
// `project` (none: it reads none) and the clock at `now`: its store inputs moved, the project
// differs, the clock went back, or `max_age_seconds` went by (a result that reads the clock:
// the freshness of observations, the last 24 hours, the sources' waits).
bool step_inputs_moved(const std::optional<StepInputs>& before, const StoreMark& mark, StoreInputs inputs,
                       const Project* project, timeutil::Instant now, std::int64_t max_age_seconds);

class LocalData {
 public:
  // One listing's latest row with what was judged of it once.
  struct Listing {
    // Its archive flag is the one read with the row: the reload follows the flags apart.
    ListingObservation row;
    std::string key;                            // make_offer_key
    bool content_usable = false;                // ListingMemo::usable_content
    std::optional<timeutil::Instant> observed;  // its observed_at, read
  };

  // The latest observation of every listing, archived ones included (Store::latest_listings): read
  // again only as far as the store moved since the last call. After a failure the next call
  // reads everything.
  Status sync_listings(Store& store, const StoreMark& mark);
  // Copies the listings' offers into `offers` in the store's order, unless `offers` still holds
  // what the last copy put there (same storage and length) and the listings did not change
  // since: the reload owns that list and copies it only when it moved.
  void copy_offers(std::vector<Offer>& offers);
  // The listings judged at `now`: keys and admissibility, in the store's order.
  std::vector<JudgedOffer> judge_listings(timeutil::Instant now) const;
  // The listing keys whose archived flag is set (Store::archived_listing_keys), read again when
  // the flags may have moved.
  Status sync_archived_flags(Store& store, const StoreMark& mark);
  const TextSet& archived_flags() const { return archived_; }

  // The latest observation of every listing, archived ones left out, in the store's order
  // (Store::latest_offers(nullopt, false)), when the listings and flags held are those of the
  // store as it is now; none otherwise.
  Result<std::optional<std::vector<Offer>>> current_unarchived(Store& store) const;

  // The newest `count` price points of `family` (latest_lowest_prices), read again only when
  // rows of the family may have been added since they were read. Call after sync_listings.
  Result<std::vector<LowestPrice>> lowest_prices(Store& store, std::string_view family, std::size_t count);

  // The newest observations of `family` (recent_observations) as the trends count them: followed
  // from the rows added since they were read when that can be trusted, read again otherwise. The
  // families chosen since the start are kept, so that coming back to one reads only what was
  // added since.
  // Call after sync_listings.
  Status sync_family_rows(Store& store, std::string_view family);
  // The trend days of the last family synced at `now`, counted again only when its rows changed,
  // the clock went back or it reached a row that lay ahead of it.
  const TrendDays& trend_days(timeutil::Instant now);

  // How many times every listing was read, since the start.
  std::uint64_t full_readings() const { return full_readings_; }

 private:
  // Where a family row lies in the order of recent_observations (newest first, then id).
  struct RowPlace {
    double instant = 0;
    std::int64_t id = 0;
  };
  struct CountedDays {
    timeutil::Instant at;
    TrendDays days;
  };
  struct FamilyRows {
    std::string family;
    std::optional<std::int64_t> last_id;  // the row id they are read up to; none: read again
    std::uint64_t readings = 0;           // full_readings_ when they were last followed
    TrendRowReader reader;                // numbers the family's listings
    std::vector<TrendRow> rows;
    std::vector<RowPlace> places;
    bool undated = false;                 // some row has no indexed instant
    std::optional<CountedDays> days;      // forgotten when the rows change
    // The newest price points, `lowest_count` of them, read up to `lowest_last_id` while
    // full_readings_ was `lowest_readings`.
    std::optional<std::vector<LowestPrice>> lowest;
    std::size_t lowest_count = 0;
    std::optional<std::int64_t> lowest_last_id;
    std::uint64_t lowest_readings = 0;
  };

  // Reads every listing; false when the file holds rows that make the reading unfit to follow.
  Result<bool> read_all_listings(Store& store);
  // The rows added after `last_id_`; none when they cannot be trusted to be all that changed
  // (`others_committed`: another connection committed since the last reading).
  Result<std::optional<std::vector<StoredRow>>> rows_added_since(Store& store, bool others_committed);
  // Brings the listings the added rows touch up to date; false when the store disagrees with
  // what was held.
  Result<bool> apply_added_rows(Store& store, const std::vector<StoredRow>& added);
  static Listing judged_listing(ListingObservation row);
  // Whether the listing at position `a` comes before the one at `b` in the store's order.
  bool listed_before(std::uint32_t a, std::uint32_t b) const;
  // Merges the family's rows among `added` (rows added after its last id); false when one
  // cannot be placed without the clock.
  static bool merge_added_rows(FamilyRows& family, const std::vector<StoredRow>& added);
  static Status read_family_rows(Store& store, FamilyRows& family);
  // The kept entry of the family, made when missing, moved first.
  FamilyRows& family_entry(std::string_view family);
  // Whether no row of `family` was added since a reading up to `read_up_to` made while
  // full_readings_ was `readings` (false when that cannot be told).
  bool none_added_since(std::optional<std::int64_t> read_up_to, std::uint64_t readings, std::string_view family) const;

  // Listings.
  std::uint64_t full_readings_ = 0;
  std::optional<StoreMark> listings_read_;
  std::int64_t last_id_ = 0;          // the largest row id read
  StoredRow last_row_;                // the row of that id, as read
  std::vector<Listing> listings_;     // in no order; a listing keeps its position
  std::vector<std::uint32_t> order_;  // positions in the store's order
  std::uint64_t generation_ = 0;      // moves whenever a listing changes
  // What copy_offers last wrote: the generation, and the list's storage and length.
  std::optional<std::uint64_t> copied_generation_;
  const Offer* copied_data_ = nullptr;
  std::size_t copied_size_ = 0;
  TextMap<std::uint32_t> by_stored_key_;
  std::optional<StoreMark> archived_at_;  // the last mark the flags were known to hold at
  TextSet archived_;
  // What the last sync_listings found added after `added_after_` (none when it read
  // everything), for the family rows to follow.
  std::optional<std::int64_t> added_after_;
  std::vector<StoredRow> added_;

  // The families chosen since the start, the last synced first.
  std::list<FamilyRows> families_;
};

}  // namespace bw
