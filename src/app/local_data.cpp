#include "app/local_data.h"

#include <algorithm>

#include "market/statistics.h"
#include "records/offer_checks.h"
#include "store/observations.h"

namespace bw {

namespace {

// The most rows added since the last reading that are applied one listing at a time.
constexpr std::size_t kMostAddedRows = 50'000;

}  // namespace

Status LocalData::sync_listings(Store& store) {
  BW_TRY(const auto stamp, store.change_stamp());
  const Reading reading{store.connection().handle(), stamp};
  added_after_.reset();
  added_.clear();
  if (listings_read_ && *listings_read_ == reading) {
    added_after_ = last_id_;
    return {};
  }
  const std::optional<Reading> before = std::move(listings_read_);
  // Until this reading succeeds, the next one reads everything.
  listings_read_.reset();
  bool applied = false;
  if (before && before->connection == reading.connection) {
    // Any failure here is the full reading's to report, or to get right.
    auto added = rows_added_since(store, before->stamp.first != stamp.first);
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
  if (followable) listings_read_ = reading;
  return {};
}

Status LocalData::sync_archived_flags(Store& store) {
  BW_TRY(const auto stamp, store.change_stamp());
  const Reading reading{store.connection().handle(), stamp};
  if (archived_read_ != reading) {
    archived_read_.reset();
    archived_.clear();
    BW_TRY(std::vector<std::string> archived, store.archived_listing_keys());
    for (std::string& key : archived) archived_.insert(std::move(key));
    archived_read_ = reading;
  }
  return {};
}

Result<std::optional<std::vector<Offer>>> LocalData::current_unarchived(Store& store) const {
  using Held = std::optional<std::vector<Offer>>;
  BW_TRY(const auto stamp, store.change_stamp());
  const Reading reading{store.connection().handle(), stamp};
  if (listings_read_ != reading || archived_read_ != reading) return Held();
  std::vector<Offer> offers;
  offers.reserve(listings_.size());
  for (const StoredRow& row : listings_) {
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
  BW_TRY(listings_, store.latest_rows(std::nullopt, true));
  BW_TRY(last_id_, store.last_offer_id());
  last_row_ = StoredRow{};
  if (last_id_ > 0) {
    BW_TRY(std::vector<StoredRow> last, store.rows_after(last_id_ - 1, 1));
    if (!last.empty()) last_row_ = std::move(last.front());
  }
  keys_.assign(listings_.size(), std::string());
  content_usable_.assign(listings_.size(), 0);
  for (std::size_t i = 0; i < listings_.size(); ++i) judge_listing(i);
  by_stored_key_.clear();
  for (std::size_t i = 0; i < listings_.size(); ++i) by_stored_key_.emplace(listings_[i].offer_key, i);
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
  for (const std::string_view key : touched) {
    BW_TRY(std::optional<StoredRow> latest, store.latest_row(key));
    if (!latest) return false;
    const auto held = by_stored_key_.find(key);
    if (latest->id <= last_id_) {
      // The added rows are older than the listing's latest, which must be the one held.
      if (held == by_stored_key_.end() || listings_[held->second].id != latest->id) return false;
      continue;
    }
    std::size_t index = listings_.size();
    if (held != by_stored_key_.end()) {
      index = held->second;
      listings_[index] = std::move(*latest);
    } else {
      listings_.push_back(std::move(*latest));
      keys_.emplace_back();
      content_usable_.push_back(0);
      by_stored_key_.emplace(std::string(key), index);
    }
    judge_listing(index);
  }
  last_id_ = added.back().id;
  last_row_ = added.back();
  order_listings();
  return true;
}

void LocalData::order_listings() {
  // The store's order: priced rows first by price, then by row id.
  std::vector<std::size_t> order(listings_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto rank = [this](std::size_t i) {
    const std::optional<std::int64_t>& price = listings_[i].offer.price_cents;
    return std::tuple(!price.has_value(), price.value_or(0), listings_[i].id);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  std::vector<StoredRow> listings;
  std::vector<std::string> keys;
  std::vector<char> usable;
  listings.reserve(order.size());
  keys.reserve(order.size());
  usable.reserve(order.size());
  by_stored_key_.clear();
  for (const std::size_t i : order) {
    by_stored_key_.emplace(listings_[i].offer_key, listings.size());
    listings.push_back(std::move(listings_[i]));
    keys.push_back(std::move(keys_[i]));
    usable.push_back(content_usable_[i]);
  }
  listings_ = std::move(listings);
  keys_ = std::move(keys);
  content_usable_ = std::move(usable);
}

void LocalData::judge_listing(std::size_t index) {
  ListingMemo& memo = listing_memo();
  const Offer& offer = listings_[index].offer;
  keys_[index] = memo.offer_key(offer);
  content_usable_[index] = memo.usable_content(offer) ? 1 : 0;
}

std::vector<JudgedOffer> LocalData::judge_listings(timeutil::Instant now) const {
  std::vector<JudgedOffer> judged;
  judged.reserve(listings_.size());
  for (std::size_t i = 0; i < listings_.size(); ++i) {
    const Offer& offer = listings_[i].offer;
    judged.push_back(JudgedOffer{&offer, keys_[i], content_usable_[i] != 0 && observed_recently(offer.observed_at, now)});
  }
  return judged;
}

Status LocalData::sync_family_rows(Store& store, std::string_view family) {
  if (family == family_ && family_last_id_ && added_after_ && *added_after_ == *family_last_id_) {
    // Newest first, by instant then id, as recent_observations orders them; every added row
    // has an instant and a larger id than the rows held.
    std::vector<const StoredRow*> added;
    for (const StoredRow& row : added_) {
      if (row.offer.product_id == family) added.push_back(&row);
    }
    family_last_id_ = last_id_;
    if (added.empty()) return {};
    std::sort(added.begin(), added.end(), [](const StoredRow* a, const StoredRow* b) {
      return std::pair(*a->instant, a->id) > std::pair(*b->instant, b->id);
    });
    std::vector<Offer> rows;
    std::vector<RowPlace> places;
    const std::size_t total = std::min(family_rows_.size() + added.size(), kRecentObservations);
    rows.reserve(total);
    places.reserve(total);
    std::size_t held = 0;
    std::size_t next = 0;
    while (rows.size() < total) {
      // An added row has a larger id than every held one: it goes first on equal instants.
      const bool take_added =
          next < added.size() && (held == family_rows_.size() || *added[next]->instant >= family_places_[held].instant);
      if (take_added) {
        rows.push_back(added[next]->offer);
        places.push_back(RowPlace{*added[next]->instant, added[next]->id});
        ++next;
      } else {
        rows.push_back(std::move(family_rows_[held]));
        places.push_back(family_places_[held]);
        ++held;
      }
    }
    family_rows_ = std::move(rows);
    family_places_ = std::move(places);
    ++family_generation_;
    return {};
  }

  family_last_id_.reset();
  BW_TRY(std::vector<StoredRow> rows, recent_observation_rows(store, family));
  family_ = std::string(family);
  family_rows_.clear();
  family_places_.clear();
  bool undated = false;
  for (StoredRow& row : rows) {
    undated = undated || !row.instant;
    family_places_.push_back(RowPlace{row.instant.value_or(0), row.id});
    family_rows_.push_back(std::move(row.offer));
  }
  ++family_generation_;
  // Undated rows are placed by julianday at query time: such rows are read again every time.
  if (!undated && listings_read_) family_last_id_ = last_id_;
  return {};
}

const TrendDays& LocalData::trend_days(timeutil::Instant now) {
  const bool current = days_ && days_->generation == family_generation_ && days_->at <= now &&
                       (!days_->days.next_change || now < *days_->days.next_change);
  if (!current) days_ = CountedDays{family_generation_, now, count_trend_days(family_rows_, now)};
  return days_->days;
}

}  // namespace bw
