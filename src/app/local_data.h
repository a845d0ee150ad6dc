// What the window's reload keeps of its reading of the store from one reload to the next, so
// that a reload reads again only what moved: the latest observation of every listing with what
// was judged of it once, the archived flags, and the selected family's newest observations,
// price points and trend days.
//
// The program only ever adds rows to `offers`, with growing ids. So when the store changed, the
// rows added since the last reading (by id) and the latest row of each listing they touch are
// enough to bring the listings up to date; when that cannot be trusted, everything is read
// again: the first time, on another connection, when the file holds rows the store orders by
// the clock (a time that julianday reads as "now"), when the last row read is gone or changed,
// and when another connection committed without adding an observation (it may have edited or
// removed rows by hand).
//
// Readings are made on the caller's Store inside a read transaction that the caller holds, so
// that the change stamp and every read see one state of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "market/statistics.h"
#include "platform/error.h"
#include "platform/time.h"
#include "records/listing_memo.h"
#include "records/offer.h"
#include "store/store.h"

namespace bw {

class LocalData {
 public:
  // The latest observation of every listing, archived ones included, in the store's order
  // (Store::latest_offers): read again only as far as the store moved since the last call.
  // After a failure the next call reads everything.
  Status sync_listings(Store& store);
  const std::vector<StoredRow>& listings() const { return listings_; }
  // The offer key (make_offer_key) of each listing, in the order of listings().
  const std::vector<std::string>& listing_keys() const { return keys_; }
  // The listings judged at `now`: keys and admissibility, in the order of listings().
  std::vector<JudgedOffer> judge_listings(timeutil::Instant now) const;
  // The listing keys whose archived flag is set (Store::archived_listing_keys), read again when
  // the store moved.
  Status sync_archived_flags(Store& store);
  const TextSet& archived_flags() const { return archived_; }

  // The latest observation of every listing, archived ones left out, in the store's order
  // (Store::latest_offers(nullopt, false)), when the listings and flags held are those of the
  // store as it is now; none otherwise.
  Result<std::optional<std::vector<Offer>>> current_unarchived(Store& store) const;

  // The newest observations of `family` (recent_observations), read again on another family,
  // after a full reading of the listings, and otherwise only merged with the family's rows
  // the last sync_listings found added. Call after sync_listings.
  Status sync_family_rows(Store& store, std::string_view family);
  // The counted trend days of those rows at `now`, counted again only when the rows changed, the
  // clock went back or it reached a row that lay ahead of it.
  const TrendDays& trend_days(timeutil::Instant now);

  // How many times every listing was read, since the start.
  std::uint64_t full_readings() const { return full_readings_; }

 private:
  // The connection and change stamp a reading was made at.
  struct Reading {
    const void* connection = nullptr;
    std::pair<std::int64_t, std::int64_t> stamp{};
    friend bool operator==(const Reading&, const Reading&) = default;
  };
  // Where a family row lies in the order of recent_observations.
  struct RowPlace {
    double instant = 0;
    std::int64_t id = 0;
  };

  // Reads every listing; false when the file holds rows that make the reading unfit to follow.
  Result<bool> read_all_listings(Store& store);
  // The rows added after `last_id_`; none when they cannot be trusted to be all that changed
  // (`others_committed`: another connection committed since the last reading).
  Result<std::optional<std::vector<StoredRow>>> rows_added_since(Store& store, bool others_committed);
  // Brings the listings the added rows touch up to date; false when the store disagrees with
  // what was held.
  Result<bool> apply_added_rows(Store& store, const std::vector<StoredRow>& added);
  // Puts the listings back in the store's order and judges the new ones.
  void order_listings();
  void judge_listing(std::size_t index);

  // Listings.
  std::uint64_t full_readings_ = 0;
  std::optional<Reading> listings_read_;
  std::int64_t last_id_ = 0;   // the largest row id read
  StoredRow last_row_;         // the row of that id, as read
  std::vector<StoredRow> listings_;
  std::vector<std::string> keys_;
  std::vector<char> content_usable_;  // usable_content of each listing
  TextMap<std::size_t> by_stored_key_;
  std::optional<Reading> archived_read_;
  TextSet archived_;
  // What the last sync_listings did for the family rows to follow: the rows it found added
  // after `added_after_` (none when it read everything).
  std::optional<std::int64_t> added_after_;
  std::vector<StoredRow> added_;

  // The family.
  std::string family_;
  std::optional<std::int64_t> family_last_id_;  // the row id the family rows are read up to
  std::vector<Offer> family_rows_;
  std::vector<RowPlace> family_places_;
  std::uint64_t family_generation_ = 0;
  struct CountedDays {
    std::uint64_t generation = 0;
    timeutil::Instant at;
    TrendDays days;
  };
  std::optional<CountedDays> days_;
};

}  // namespace bw
