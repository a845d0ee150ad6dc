#include "app/local_data.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "market/statistics.h"
#include "records/offer_checks.h"
#include "store/observations.h"

namespace bw {

namespace {

// The most rows added since the last reading that are applied one listing at a time.
constexpr std::size_t kMostAddedRows = 50'000;
// The families whose observations are kept once another is chosen: every family of the catalog
// (a few megabytes each on a year of tracking), so that coming back to any of them reads only
// what was added since.
constexpr std::size_t kKeptFamilies = 32;

}  // namespace

Result<StoreMark> read_store_mark(Store& store) {
  StoreMark mark;
  mark.connection = store.connection().handle();
  BW_TRY(mark.stamp, store.change_stamp());
  BW_TRY(mark.counts, store.change_counts());
  BW_TRY(mark.last_id, store.last_offer_id());
  return mark;
}

bool store_moved(const std::optional<StoreMark>& before, const StoreMark& now, StoreInputs inputs) {
  if (!before || before->connection != now.connection) return true;
  if (before->stamp == now.stamp) return false;
  if (!before->counts || !now.counts) return true;
  if (inputs.added_observations && before->last_id != now.last_id) return true;
  return std::any_of(inputs.kinds.begin(), inputs.kinds.end(),
                     [&](ChangeKind kind) { return (*before->counts)[kind] != (*now.counts)[kind]; });
}

bool step_inputs_moved(const std::optional<StepInputs>& before, const StoreMark& mark, StoreInputs inputs,
                       const Project* project, timeutil::Instant now, std::int64_t max_age_seconds) {
  if (!before || store_moved(before->mark, mark, inputs)) return true;
  if (project && (!before->project || !projects_equal(*before->project, *project))) return true;
  if (now < before->at) return true;
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now.seconds, before->at.seconds, &elapsed)) return true;
  return elapsed >= max_age_seconds;
}

Status LocalData::sync_listings(Store& store, const StoreMark& mark) {
  added_after_.reset();
  added_.clear();
  if (listings_read_ && listings_read_->connection == mark.connection && listings_read_->stamp == mark.stamp) {
    added_after_ = last_id_;
    return {};
  }
  const std::optional<StoreMark> before = std::move(listings_read_);
  // Until this reading succeeds, the next one reads everything.
  listings_read_.reset();
  bool applied = false;
  // With the counts on both sides, a row edited, removed or put anywhere but at the end moved
  // the observations' count; without them, another connection's commit that added no row may
  // have done so.
  const bool counted = before && before->counts && mark.counts;
  const bool edited = counted && (*before->counts)[ChangeKind::Observations] != (*mark.counts)[ChangeKind::Observations];
  if (before && before->connection == mark.connection && !edited) {
    // Any failure here is the full reading's to report, or to get right.
    auto added = rows_added_since(store, !counted && before->stamp.first != mark.stamp.first);
    if (added && *added) {
      const std::int64_t after = last_id_;
      auto done = apply_added_rows(store, **added);
      applied = done && *done;
      if (applied) {
        added_after_ = after;
        added_ = std::move(**added);
      }
    }
  }
  bool followable = true;
  if (!applied) {
    BW_TRY(followable, read_all_listings(store));
  }
  if (followable) listings_read_ = mark;
  return {};
}

Status LocalData::sync_archived_flags(Store& store, const StoreMark& mark) {
  // A count that did not move since the last mark did not move since the reading either.
  if (store_moved(archived_at_, mark, {{ChangeKind::ListingFlags}})) {
    archived_at_.reset();
    archived_.clear();
    BW_TRY(std::vector<std::string> archived, store.archived_listing_keys());
    for (std::string& key : archived) archived_.insert(std::move(key));
  }
  archived_at_ = mark;
  return {};
}

Result<std::optional<std::vector<Offer>>> LocalData::current_unarchived(Store& store) const {
  using Held = std::optional<std::vector<Offer>>;
  BW_TRY(const auto stamp, store.change_stamp());
  const auto current = [&](const std::optional<StoreMark>& mark) {
    return mark && mark->connection == store.connection().handle() && mark->stamp == stamp;
  };
  if (!current(listings_read_) || !current(archived_at_)) return Held();
  std::vector<Offer> offers;
  offers.reserve(order_.size());
  for (const std::uint32_t position : order_) {
    const ListingObservation& row = listings_[position].row;
    // The store leaves out the listings whose stored key is flagged.
    if (!archived_.contains(row.offer_key)) offers.push_back(row.offer);
  }
  return Held(std::move(offers));
}

Result<std::optional<std::vector<StoredRow>>> LocalData::rows_added_since(Store& store, bool others_committed) {
  using Added = std::optional<std::vector<StoredRow>>;
  // The last row read comes back first: it must still be there, unchanged. Past a collection's
  // worth of rows, reading everything costs no more.
  BW_TRY(std::vector<StoredRow> rows, store.rows_after(last_id_ - 1, kMostAddedRows + 1));
  if (rows.size() > kMostAddedRows) return Added();
  if (last_id_ > 0) {
    if (rows.empty() || rows.front().id != last_id_ || rows.front().offer_key != last_row_.offer_key ||
        rows.front().offer != last_row_.offer || rows.front().instant != last_row_.instant) {
      return Added();
    }
    rows.erase(rows.begin());
  }
  // Another connection committed without adding an observation: it may have changed rows.
  if (rows.empty() && others_committed) return Added();
  return Added(std::move(rows));
}

Result<bool> LocalData::read_all_listings(Store& store) {
  ++full_readings_;
  BW_TRY(std::vector<ListingObservation> rows, store.latest_listings(std::nullopt, true));
  BW_TRY(last_id_, store.last_offer_id());
  last_row_ = StoredRow{};
  if (last_id_ > 0) {
    BW_TRY(std::vector<StoredRow> last, store.rows_after(last_id_ - 1, 1));
    if (!last.empty()) last_row_ = std::move(last.front());
  }
  ++generation_;
  listings_.clear();
  listings_.reserve(rows.size());
  order_.clear();
  by_stored_key_.clear();
  for (ListingObservation& row : rows) {
    const auto position = static_cast<std::uint32_t>(listings_.size());
    by_stored_key_.emplace(row.offer_key, position);
    order_.push_back(position);
    listings_.push_back(judged_listing(std::move(row)));
  }
  // Rows the store orders by julianday at query time may change places with the clock alone:
  // such a file is read whole every time.
  BW_TRY(const bool undated, store.has_undated_rows());
  return !undated;
}

Result<bool> LocalData::apply_added_rows(Store& store, const std::vector<StoredRow>& added) {
  if (added.empty()) return true;
  // The stored keys the rows touch, each once, in the order met.
  std::vector<std::string_view> touched;
  std::unordered_set<std::string_view> met;
  for (const StoredRow& row : added) {
    if (!row.instant) return false;
    if (met.insert(row.offer_key).second) touched.push_back(row.offer_key);
  }
  std::vector<std::uint32_t> moved;  // positions whose place in the order changes
  for (const std::string_view key : touched) {
    BW_TRY(std::optional<ListingObservation> latest, store.latest_listing(key));
    if (!latest) return false;
    const auto held = by_stored_key_.find(key);
    if (latest->id <= last_id_) {
      // The added rows are older than the listing's latest, which must be the one held.
      if (held == by_stored_key_.end() || listings_[held->second].row.id != latest->id) return false;
      continue;
    }
    if (held != by_stored_key_.end()) {
      listings_[held->second] = judged_listing(std::move(*latest));
      moved.push_back(held->second);
    } else {
      const auto position = static_cast<std::uint32_t>(listings_.size());
      by_stored_key_.emplace(key, position);
      listings_.push_back(judged_listing(std::move(*latest)));
      moved.push_back(position);
    }
  }
  last_id_ = added.back().id;
  last_row_ = added.back();
  if (!moved.empty()) ++generation_;
  // Each moved listing leaves its place and is put back where the store's order puts it.
  const std::unordered_set<std::uint32_t> leaving(moved.begin(), moved.end());
  std::erase_if(order_, [&](std::uint32_t position) { return leaving.contains(position); });
  for (const std::uint32_t position : moved) {
    const auto place = std::upper_bound(order_.begin(), order_.end(), position,
                                        [this](std::uint32_t a, std::uint32_t b) { return listed_before(a, b); });
    order_.insert(place, position);
  }
  return true;
}

bool LocalData::listed_before(std::uint32_t a, std::uint32_t b) const {
  const ListingObservation& x = listings_[a].row;
  const ListingObservation& y = listings_[b].row;
  const std::optional<std::int64_t>& px = x.offer.price_cents;
  const std::optional<std::int64_t>& py = y.offer.price_cents;
  return std::tuple(!px.has_value(), px.value_or(0), x.id) < std::tuple(!py.has_value(), py.value_or(0), y.id);
}

LocalData::Listing LocalData::judged_listing(ListingObservation row) {
  ListingMemo& memo = listing_memo();
  Listing listing;
  listing.key = memo.offer_key(row.offer);
  listing.content_usable = memo.usable_content(row.offer);
  listing.observed = timeutil::parse_rfc3339(row.offer.observed_at);
  listing.row = std::move(row);
  return listing;
}

void LocalData::copy_offers(std::vector<Offer>& offers) {
  if (copied_generation_ == generation_ && offers.data() == copied_data_ && offers.size() == copied_size_) return;
  // Copied over the previous list element by element, which mostly reuses the texts' storage.
  offers.resize(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) offers[i] = listings_[order_[i]].row.offer;
  copied_generation_ = generation_;
  copied_data_ = offers.data();
  copied_size_ = offers.size();
}

std::vector<JudgedOffer> LocalData::judge_listings(timeutil::Instant now) const {
  std::vector<JudgedOffer> judged;
  judged.reserve(order_.size());
  for (const std::uint32_t position : order_) {
    const Listing& listing = listings_[position];
    const bool usable = listing.content_usable && listing.observed && observed_recently(*listing.observed, now);
    judged.push_back(JudgedOffer{&listing.row.offer, listing.key, usable});
  }
  return judged;
}

LocalData::FamilyRows& LocalData::family_entry(std::string_view family) {
  auto kept = std::find_if(families_.begin(), families_.end(), [&](const FamilyRows& f) { return f.family == family; });
  if (kept != families_.end()) {
    families_.splice(families_.begin(), families_, kept);
  } else {
    families_.emplace_front();
    families_.front().family = std::string(family);
    if (families_.size() > kKeptFamilies) families_.pop_back();
  }
  return families_.front();
}

bool LocalData::none_added_since(std::optional<std::int64_t> read_up_to, std::uint64_t readings,
                                 std::string_view family) const {
  if (!read_up_to || !listings_read_ || readings != full_readings_) return false;
  if (*read_up_to == last_id_) return true;
  return added_after_ == read_up_to &&
         std::none_of(added_.begin(), added_.end(), [&](const StoredRow& row) { return row.offer.product_id == family; });
}

Result<std::vector<LowestPrice>> LocalData::lowest_prices(Store& store, std::string_view family, std::size_t count) {
  FamilyRows& entry = family_entry(family);
  if (!entry.lowest || entry.lowest_count != count ||
      !none_added_since(entry.lowest_last_id, entry.lowest_readings, family)) {
    entry.lowest.reset();
    BW_TRY(entry.lowest, latest_lowest_prices(store, family, count));
    entry.lowest_count = count;
    entry.lowest_last_id = listings_read_ ? std::optional(last_id_) : std::nullopt;
    entry.lowest_readings = full_readings_;
  }
  return *entry.lowest;
}

Status LocalData::sync_family_rows(Store& store, std::string_view family) {
  FamilyRows& rows = family_entry(family);
  // Rows added since they were read can be followed only while no listing reading was untrusted
  // in between; they are those the last sync found added, or read again from the store.
  bool followed = rows.last_id && rows.readings == full_readings_ && listings_read_;
  if (followed && *rows.last_id != last_id_) {
    if (added_after_ && *added_after_ == *rows.last_id) {
      followed = merge_added_rows(rows, added_);
    } else {
      auto added = store.rows_after(*rows.last_id, kMostAddedRows + 1);
      followed = added && added->size() <= kMostAddedRows && merge_added_rows(rows, *added);
    }
  }
  if (!followed) {
    rows.last_id.reset();
    BW_CHECK(read_family_rows(store, rows));
  }
  // Rows placed by julianday at query time are read again every time.
  if (listings_read_ && !rows.undated) rows.last_id = last_id_;
  rows.readings = full_readings_;
  return {};
}

Status LocalData::read_family_rows(Store& store, FamilyRows& family) {
  family.reader = TrendRowReader();
  family.rows.clear();
  family.places.clear();
  family.undated = false;
  family.days.reset();
  return visit_recent_observation_rows(store, family.family, [&](const StoredRow& row) {
    family.rows.push_back(family.reader.read(row.offer));
    family.places.push_back(RowPlace{row.instant.value_or(0), row.id});
    family.undated = family.undated || !row.instant;
  });
}

bool LocalData::merge_added_rows(FamilyRows& family, const std::vector<StoredRow>& added) {
  std::vector<const StoredRow*> rows;
  for (const StoredRow& row : added) {
    if (row.offer.product_id != family.family) continue;
    if (!row.instant) return false;
    rows.push_back(&row);
  }
  if (rows.empty()) return true;
  // Newest first, by instant then id, as recent_observations orders them; every added row has
  // a larger id than the rows held, so it goes first among rows of its instant.
  std::sort(rows.begin(), rows.end(), [](const StoredRow* a, const StoredRow* b) {
    return std::pair(*a->instant, a->id) > std::pair(*b->instant, b->id);
  });
  std::vector<TrendRow> merged;
  std::vector<RowPlace> places;
  const std::size_t total = std::min(family.rows.size() + rows.size(), kRecentObservations);
  merged.reserve(total);
  places.reserve(total);
  std::size_t held = 0;
  std::size_t next = 0;
  while (merged.size() < total) {
    if (next < rows.size() && (held == family.rows.size() || *rows[next]->instant >= family.places[held].instant)) {
      merged.push_back(family.reader.read(rows[next]->offer));
      places.push_back(RowPlace{*rows[next]->instant, rows[next]->id});
      ++next;
    } else {
      merged.push_back(family.rows[held]);
      places.push_back(family.places[held]);
      ++held;
    }
  }
  family.rows = std::move(merged);
  family.places = std::move(places);
  family.days.reset();
  return true;
}

const TrendDays& LocalData::trend_days(timeutil::Instant now) {
  FamilyRows& family = families_.front();
  std::optional<CountedDays>& counted = family.days;
  const bool current =
      counted && counted->at <= now && (!counted->days.next_change || now < *counted->days.next_change);
  if (!current) counted = CountedDays{now, count_trend_days(family.rows, now)};
  return counted->days;
}

}  // namespace bw
