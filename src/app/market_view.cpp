#include "app/market_view.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text.h"
#include "records/catalog.h"
#include "records/listing_memo.h"
#include "records/offer_checks.h"
#include "records/offer_key.h"
#include "records/price.h"
#include "store/store.h"

namespace bw {
namespace {

constexpr std::int64_t kRecentSeconds = 259'200;  // 72 hours back
constexpr std::int64_t kAheadSeconds = 300;       // 5 minutes ahead

std::optional<std::int64_t> checked_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

timeutil::Instant plus_seconds(timeutil::Instant at, std::int64_t seconds) {
  std::int64_t moved = 0;
  if (__builtin_add_overflow(at.seconds, seconds, &moved)) {
    return seconds > 0 ? timeutil::Instant{std::numeric_limits<std::int64_t>::max(), 999'999'999}
                       : timeutil::Instant{std::numeric_limits<std::int64_t>::min(), 0};
  }
  return {moved, at.nanos};
}

// The instant right after `at`, one nanosecond later.
timeutil::Instant next_nano(timeutil::Instant at) {
  if (at.nanos < 999'999'999) return {at.seconds, at.nanos + 1};
  if (at.seconds == std::numeric_limits<std::int64_t>::max()) return at;
  return {at.seconds + 1, 0};
}

// The next instant after `now` at which the listing observed at `observed` enters or leaves
// its window of -300 s to 72 h (both bounds included); none when it has left it for good.
std::optional<timeutil::Instant> next_recency_change(timeutil::Instant observed, timeutil::Instant now) {
  const timeutil::Instant enters = plus_seconds(observed, -kAheadSeconds);
  if (now < enters) return enters;
  const timeutil::Instant leaves = next_nano(plus_seconds(observed, kRecentSeconds));
  if (now < leaves) return leaves;
  return std::nullopt;
}

// What the filter needs of one listing besides the offer.
bool passes_filter(const Offer& offer, std::string_view lowered_title, bool recent, bool archived,
                   std::string_view family, const ListingFilter& filter, std::string_view needle,
                   std::optional<std::int64_t> max_cents) {
  if (offer.product_id != family) return false;
  if (!needle.empty() && lowered_title.find(needle) == std::string_view::npos) return false;
  if (filter.condition != kAllConditions && filter.condition != static_cast<std::uint8_t>(offer.condition)) {
    return false;
  }
  if (filter.recent_only && !recent) return false;
  if (!filter.show_archived && archived) return false;
  if (max_cents && (!offer.price_cents || *offer.price_cents > *max_cents)) return false;
  return true;
}

MarketListingKey key_of(const Offer& offer, std::string offer_key, bool archived, bool admissible) {
  MarketListingKey key;
  key.archived = archived;
  key.not_admissible = !admissible;
  const std::optional<std::int64_t> delivered = delivered_cost(offer);
  key.cost_unknown = !delivered;
  if (delivered) {
    key.cost = *delivered;
  } else if (offer.price_cents && !offer.shipping_cents) {
    key.cost = *offer.price_cents;
  } else {
    key.cost = std::numeric_limits<std::int64_t>::max();
  }
  key.condition_rank = condition_rank(offer.condition);
  key.offer_key = std::move(offer_key);
  return key;
}

std::optional<std::int64_t> lower_of(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

const std::optional<Offer>& summary_offer(const OffersSummary& summary, OfferCondition condition) {
  switch (condition) {
    case OfferCondition::New:
      return summary.cheapest_new;
    case OfferCondition::Used:
      return summary.cheapest_used;
    default:
      return summary.cheapest_refurbished;
  }
}

// The value of a condition line from the summary's offer, or from the lowest known cost found
// over the family's current listings of that condition.
std::string condition_value(const std::optional<OffersSummary>& summary, OfferCondition condition,
                            std::optional<std::int64_t> lowest_current) {
  if (summary) {
    if (const std::optional<Offer>& offer = summary_offer(*summary, condition)) {
      if (const auto delivered = delivered_cost(*offer)) return format_eur(*delivered) + " livré";
    }
  }
  if (lowest_current) return format_eur(*lowest_current) + " hors port";
  return "aucune offre reçue";
}

std::size_t condition_line_index(OfferCondition condition) {
  switch (condition) {
    case OfferCondition::New:
      return 0;
    case OfferCondition::Used:
      return 1;
    case OfferCondition::Refurbished:
      return 2;
    default:
      return 3;
  }
}

void filter_cards(MarketModel& model, const GuiApp& app) {
  model.filter = app.listing_filter;
  const std::string needle = listing_title_needle(model.filter.title_filter);
  const std::optional<std::int64_t> max_cents = listing_max_cents(model.filter.max_price_text);
  model.shown.clear();
  for (std::size_t i = 0; i < model.cards.size(); ++i) {
    MarketCard& card = model.cards[i];
    const Offer& offer = app.latest_offers[card.offer];
    if (!needle.empty() && !card.lowered_title) card.lowered_title = text::to_lower(offer.title);
    if (passes_filter(offer, card.lowered_title ? *card.lowered_title : std::string_view(), card.recent,
                      card.archived, model.family, model.filter, needle, max_cents)) {
      model.shown.push_back(i);
    }
  }
  model.count_text = listing_count_text(model.shown.size());
}

bool same_filter(const ListingFilter& a, const ListingFilter& b) {
  return a.title_filter == b.title_filter && a.max_price_text == b.max_price_text && a.condition == b.condition &&
         a.recent_only == b.recent_only && a.show_archived == b.show_archived;
}

}  // namespace

// --- Filter and order ----------------------------------------------------------------------

std::uint8_t condition_rank(OfferCondition condition) {
  switch (condition) {
    case OfferCondition::New:
      return 0;
    case OfferCondition::Refurbished:
      return 1;
    case OfferCondition::Used:
      return 2;
    default:
      return 3;
  }
}

std::optional<std::int64_t> delivered_cost(const Offer& offer) {
  if (!offer.price_cents || !offer.shipping_cents) return std::nullopt;
  return checked_sum(*offer.price_cents, *offer.shipping_cents);
}

std::optional<std::int64_t> known_cost(const Offer& offer) {
  if (!offer.price_cents) return std::nullopt;
  if (!offer.shipping_cents) return *offer.price_cents;
  return checked_sum(*offer.price_cents, *offer.shipping_cents);
}

MarketListingKey market_listing_sort_key(const ArchivedKeys& archived, const Offer& offer, timeutil::Instant now) {
  std::string offer_key = make_offer_key(offer);
  const bool is_archived = archived.contains(offer_key);
  return key_of(offer, std::move(offer_key), is_archived, is_usable_offer(offer, now));
}

bool compare_market_listings(const ArchivedKeys& archived, const Offer& a, const Offer& b, timeutil::Instant now) {
  return market_listing_sort_key(archived, a, now) < market_listing_sort_key(archived, b, now);
}

void sort_market_listings(std::vector<Offer>& listings, const ArchivedKeys& archived, timeutil::Instant now) {
  // The keys read the clock (admissibility) and are dear (offer keys): each is computed once,
  // at the one instant, and the comparator only compares them.
  std::vector<std::pair<MarketListingKey, std::size_t>> keyed;
  keyed.reserve(listings.size());
  for (std::size_t i = 0; i < listings.size(); ++i) {
    keyed.emplace_back(market_listing_sort_key(archived, listings[i], now), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Offer> sorted;
  sorted.reserve(listings.size());
  for (auto& [key, index] : keyed) sorted.push_back(std::move(listings[index]));
  listings = std::move(sorted);
}

bool is_current_family_offer(std::string_view family, const ArchivedKeys& archived, const Offer& offer,
                             timeutil::Instant now) {
  return offer.product_id == family && is_usable_offer(offer, now) && !archived.contains(make_offer_key(offer));
}

std::optional<std::int64_t> listing_max_cents(std::string_view text) {
  if (text::trim(text).empty()) return std::nullopt;
  return parse_price_cents(text);
}

std::string listing_title_needle(std::string_view title_filter) { return text::to_lower(title_filter); }

std::vector<Offer> market_listing_filter(const std::vector<Offer>& offers, std::string_view family,
                                         const ListingFilter& filter, std::string_view needle,
                                         std::optional<std::int64_t> max_cents, const ArchivedKeys& archived,
                                         timeutil::Instant now) {
  std::vector<Offer> kept;
  for (const Offer& offer : offers) {
    if (offer.product_id != family) continue;
    const std::string lowered = needle.empty() ? std::string() : text::to_lower(offer.title);
    const bool recent = filter.recent_only && observed_recently(offer.observed_at, now);
    const bool is_archived = !filter.show_archived && archived.contains(make_offer_key(offer));
    if (passes_filter(offer, lowered, recent, is_archived, family, filter, needle, max_cents)) kept.push_back(offer);
  }
  return kept;
}

// --- Header amounts and condition lines ----------------------------------------------------

std::optional<std::int64_t> delivered_headline(const std::optional<OffersSummary>& summary) {
  if (!summary || !summary->cheapest_delivered) return std::nullopt;
  return delivered_cost(*summary->cheapest_delivered);
}

std::optional<std::int64_t> cheapest_known_cost(const std::vector<Offer>& offers, std::string_view family,
                                                const ArchivedKeys& archived, timeutil::Instant now) {
  std::optional<std::int64_t> lowest;
  for (const Offer& offer : offers) {
    if (!is_current_family_offer(family, archived, offer, now)) continue;
    lowest = lower_of(lowest, known_cost(offer));
  }
  return lowest;
}

std::string condition_line_value(const std::optional<OffersSummary>& summary, const std::vector<Offer>& offers,
                                 std::string_view family, const ArchivedKeys& archived, OfferCondition condition,
                                 timeutil::Instant now) {
  std::optional<std::int64_t> lowest;
  for (const Offer& offer : offers) {
    if (offer.condition != condition || !is_current_family_offer(family, archived, offer, now)) continue;
    lowest = lower_of(lowest, known_cost(offer));
  }
  return condition_value(summary, condition, lowest);
}

std::unordered_set<std::string> outside_band_keys(const std::vector<PriceBand>& bands) {
  std::unordered_set<std::string> keys;
  for (const PriceBand& band : bands) {
    for (const Offer& offer : band.below_band) keys.insert(make_offer_key(offer));
    for (const Offer& offer : band.above_band) keys.insert(make_offer_key(offer));
  }
  return keys;
}

// --- The listing model ---------------------------------------------------------------------

std::string listing_count_text(std::size_t count) {
  return std::to_string(count) + " annonce(s) · tri : admissibles d'abord, puis coût connu";
}

void format_card_texts(MarketCard& card, const Offer& offer, timeutil::Instant now) {
  if (card.formatted) return;
  card.formatted = true;
  card.price = offer.price_cents ? format_eur(*offer.price_cents) : "—";
  card.meta = std::string(condition_label(offer.condition)) + " · " + std::string(origin_label(offer.origin)) +
              " · " + offer.shop;
  if (!card.admissible) card.status = offer_status_label(offer, now);
  card.details = "Port : " + (offer.shipping_cents ? format_eur(*offer.shipping_cents) : std::string("inconnu")) +
                 " · Relevé : " + offer.observed_at + " · Fiabilité vendeur non vérifiée";
  const CatalogEntry* entry = find_catalog_product(offer.product_id);
  card.can_put_in_config =
      entry != nullptr && role_for_category(entry->category).has_value() && card.admissible && !card.archived;
}

MarketCard market_card(const Offer& offer, std::size_t index, bool archived, bool outside_band,
                       timeutil::Instant now) {
  MarketCard card;
  card.offer = index;
  card.key = make_offer_key(offer);
  card.archived = archived;
  card.outside_band = outside_band;
  card.admissible = is_usable_offer(offer, now);
  card.recent = observed_recently(offer.observed_at, now);
  card.lowered_title = text::to_lower(offer.title);
  format_card_texts(card, offer, now);
  return card;
}

MarketModel build_market_model(const GuiApp& app, timeutil::Instant now) {
  MarketModel model;
  model.generation = app.data_generation;
  model.built_at = now;
  model.family = app.selected_family;
  model.headline = delivered_headline(app.family_offers);
  const std::unordered_set<std::string> outside = outside_band_keys(app.bands);

  // The listings' keys and title and address tests are the memo's, shared with the reload.
  ListingMemo& memo = listing_memo();
  std::array<std::optional<std::int64_t>, 4> lowest_by_condition;
  std::vector<MarketCard> cards;
  for (std::size_t i = 0; i < app.latest_offers.size(); ++i) {
    const Offer& offer = app.latest_offers[i];
    if (offer.product_id != model.family) continue;
    MarketCard card;
    card.offer = i;
    card.key = memo.offer_key(offer);
    card.archived = app.archived_keys.contains(card.key);
    card.outside_band = outside.contains(card.key);
    card.admissible = memo.usable(offer, now);
    const std::optional<timeutil::Instant> observed = timeutil::parse_rfc3339(offer.observed_at);
    card.recent = observed && plus_seconds(*observed, -kAheadSeconds) <= now &&
                  now <= plus_seconds(*observed, kRecentSeconds);
    if (card.admissible && !card.archived) {
      const std::optional<std::int64_t> cost = known_cost(offer);
      model.cheapest = lower_of(model.cheapest, cost);
      auto& lowest = lowest_by_condition[condition_line_index(offer.condition)];
      lowest = lower_of(lowest, cost);
    }
    if (observed) {
      if (const auto change = next_recency_change(*observed, now)) {
        if (!model.valid_until || *change < *model.valid_until) model.valid_until = *change;
      }
    }
    cards.push_back(std::move(card));
  }
  // One key per listing, all at the same instant; the offer key makes them all distinct. The
  // keys view the cards' offer keys rather than copy them.
  struct Sorted {
    MarketListingKey key;  // without its offer key
    std::string_view offer_key;
    std::size_t card;
  };
  std::vector<Sorted> keyed;
  keyed.reserve(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    keyed.push_back({key_of(app.latest_offers[cards[i].offer], std::string(), cards[i].archived, cards[i].admissible),
                     cards[i].key, i});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Sorted& a, const Sorted& b) {
    if (const auto order = a.key <=> b.key; order != 0) return order < 0;
    return a.offer_key < b.offer_key;
  });
  model.cards.reserve(keyed.size());
  for (const Sorted& entry : keyed) model.cards.push_back(std::move(cards[entry.card]));

  for (std::size_t line = 0; line < std::size(CONDITION_LINE_ORDER); ++line) {
    model.condition_values[line] =
        condition_value(app.family_offers, CONDITION_LINE_ORDER[line], lowest_by_condition[line]);
  }
  filter_cards(model, app);
  return model;
}

std::shared_ptr<MarketModel> current_market_model(GuiApp& app) {
  const timeutil::Instant now = app.clock->now();
  std::shared_ptr<MarketModel>& kept = app.market_model;
  const bool stale = !kept || kept->generation != app.data_generation || kept->family != app.selected_family ||
                     (kept->valid_until && now >= *kept->valid_until) || now < kept->built_at;  // a clock set back
  if (stale) {
    kept = std::make_shared<MarketModel>(build_market_model(app, now));
  } else if (!same_filter(kept->filter, app.listing_filter)) {
    filter_cards(*kept, app);
  }
  return kept;
}

// --- Operations ----------------------------------------------------------------------------

std::optional<std::int64_t> arming_ceiling_cents(std::string_view text) {
  std::optional<std::int64_t> cents = parse_price_cents(text);
  if (!cents) cents = parse_price_cents(std::string(text::trim(text)) + "€");
  if (!cents || *cents < 1 || *cents > kMaxAmountCents) return std::nullopt;
  return cents;
}

void refresh_family_watch(GuiApp& app) {
  auto read = app.store.get_watch(app.selected_family);
  if (read) {
    app.family_watch = std::move(read).value();
    app.family_watch_error.reset();
  } else {
    app.family_watch.reset();
    app.family_watch_error = "Veille illisible : " + app.told(read.error());
    return;
  }
  // A field the user has not typed in shows the stored ceiling, wherever it was written.
  const std::optional<std::int64_t> stored =
      app.family_watch ? std::optional<std::int64_t>(app.family_watch->max_cents) : std::nullopt;
  if (stored != app.ceiling_filled_from && app.ceiling_text == app.ceiling_filled_text) {
    app.fill_ceiling_text(app.family_watch);
  }
}

std::string ceiling_moved_text(std::int64_t cents, bool typed_kept) {
  if (typed_kept) {
    return "Seuil modifié ailleurs : " + format_eur(cents) +
           ". Rien n'a été enregistré ; votre saisie est gardée, un nouveau clic l'enregistre.";
  }
  return "Seuil modifié ailleurs : " + format_eur(cents) + ". Le champ le reprend ; rien n'a été enregistré.";
}

bool family_watch_enabled(const GuiApp& app) { return app.family_watch && app.family_watch->enabled; }

namespace {

// The selected family's watch as stored now, not as last shown, read in `app`'s write
// transaction; a watch that cannot be read is not taken for none, so the row it may hold is
// never written over (the error is shown).
std::optional<std::optional<Watch>> read_watch_to_write(GuiApp& app) {
  auto read = app.store.get_watch(app.selected_family);
  if (!read) {
    app.family_watch_error = "Veille illisible : " + app.told(read.error());
    app.show_error_toast(*app.family_watch_error);
    return std::nullopt;
  }
  return std::move(read).value();
}

// True when the stored ceiling is no longer the one the field was filled from: nothing is
// written over it and the toast shows it. A field the user typed in keeps the typed text, now
// set against the ceiling just shown, so that a second click saves it; an untouched one takes
// the stored ceiling.
bool ceiling_moved_elsewhere(GuiApp& app, const Watch& stored) {
  if (app.ceiling_filled_from == stored.max_cents) return false;
  const bool typed = app.ceiling_text != app.ceiling_filled_text;
  std::string text = std::move(app.ceiling_text);
  app.fill_ceiling_text(stored);
  if (typed) app.ceiling_text = std::move(text);
  app.show_error_toast(ceiling_moved_text(stored.max_cents, typed));
  return true;
}

// The field's text is now what is stored: it follows the next change made elsewhere.
void ceiling_written(GuiApp& app, std::int64_t cents) {
  app.ceiling_filled_from = cents;
  app.ceiling_filled_text = app.ceiling_text;
}

// A ceiling write the store refused (the write lock still held by another program after the
// wait, a failed commit): its error is shown, and the field takes the ceiling the file holds,
// so that it never shows a ceiling that was not saved. A file that cannot be read leaves the
// field as it is.
void ceiling_refused(GuiApp& app, const AppError& error) {
  app.show_error_toast(error);
  if (auto stored = app.store.get_watch(app.selected_family)) app.fill_ceiling_text(*stored);
  refresh_family_watch(app);
}

// The write transaction of a watch control: the read, the comparison with the field and the
// write, with no other writer between them. Its failure is refused as a ceiling write is.
std::optional<sql::Transaction> begin_watch_write(GuiApp& app) {
  Result<sql::Transaction> tx = sql::Transaction::begin(app.store.connection(), sql::Transaction::Kind::Immediate);
  if (!tx) {
    ceiling_refused(app, tx.error());
    return std::nullopt;
  }
  return std::move(tx).value();
}

}  // namespace

void toggle_family_watch(GuiApp& app) {
  std::optional<sql::Transaction> tx = begin_watch_write(app);
  if (!tx) return;
  const std::optional<std::optional<Watch>> read = read_watch_to_write(app);
  if (!read) return;
  const std::optional<Watch>& watch = *read;
  const timeutil::Instant now = app.clock->now();
  if (watch && watch->enabled) {
    const Result<bool> stopped = stop_watch(app.store, app.selected_family, now);
    app.set_result_notice(stopped ? tx->commit() : Status(stopped.error()), STOP_TEXT);
    tx.reset();
  } else {
    if (watch && ceiling_moved_elsewhere(app, *watch)) {
      tx.reset();
      refresh_family_watch(app);
      return;
    }
    const std::optional<std::int64_t> ceiling = arming_ceiling_cents(app.ceiling_text);
    if (!ceiling) {
      app.show_error_toast(std::string(BAD_CEILING_TEXT));
      return;
    }
    Status armed = arm_watch(app.store, app.selected_family, *ceiling, now);
    if (armed) armed = tx->commit();
    tx.reset();
    if (armed) {
      ceiling_written(app, *ceiling);
      app.set_result_notice(armed, ARM_TEXT);
    } else {
      ceiling_refused(app, armed.error());
    }
    if (app.auto_refresh) app.collect_selected_family();
  }
  // A failed reload is tried again by the timed reloads; the watch row is read anyway.
  if (!app.reload_local_data()) refresh_family_watch(app);
}

void change_watch_threshold(GuiApp& app) {
  std::optional<sql::Transaction> tx = begin_watch_write(app);
  if (!tx) return;
  const std::optional<std::optional<Watch>> read = read_watch_to_write(app);
  if (!read || !read->has_value()) return;
  if (ceiling_moved_elsewhere(app, **read)) {
    tx.reset();
    refresh_family_watch(app);
    return;
  }
  const std::optional<std::int64_t> cents = parse_price_cents(app.ceiling_text);
  if (!cents || *cents < 1 || *cents > kMaxAmountCents) {
    app.show_error_toast(std::string(BAD_THRESHOLD_TEXT));
    return;
  }
  // The ceiling alone: `armed` and `last_check` belong to the watch check.
  const Result<bool> changed = set_watch_ceiling(app.store, app.selected_family, *cents, app.clock->now());
  const Status written = changed ? tx->commit() : Status(changed.error());
  tx.reset();
  if (!written) {
    ceiling_refused(app, written.error());
    return;
  }
  if (*changed) ceiling_written(app, *cents);
  app.set_result_notice(written, THRESHOLD_TEXT);
  refresh_family_watch(app);
}

void mark_alerts_seen(GuiApp& app) {
  const Status marked = app.store.connection().execute("UPDATE alerts SET seen=1 WHERE seen=0");
  if (marked) {
    // None is unread any more: the banner and the button go now, whatever the reload below
    // reads.
    app.alerts.clear();
    app.reload_after_write();
  }
  app.set_result_notice(marked, ALERTS_SEEN_TEXT);
}

void open_manual_offer_form(GuiApp& app) {
  OfferForm& form = app.offer_form;
  form.title.clear();
  form.shop.clear();
  form.url.clear();
  form.price.clear();
  form.shipping.clear();
  form.reference.clear();
  form.condition = static_cast<std::uint8_t>(OfferCondition::Used);
  form.product_id = app.selected_family;
  app.offer_window_open = true;
}

void put_listing_in_project(GuiApp& app, const Offer& listing) {
  Offer copy = listing;
  const CatalogEntry* entry = find_catalog_product(copy.product_id);
  const std::optional<SlotRole> role = entry ? role_for_category(entry->category) : std::nullopt;
  if (!role) return;
  for (const ProjectSlot& slot : app.project.slots) {
    if (slot.role == *role && !slot.choice.is_missing()) {
      app.pending_replacement = std::move(copy);
      return;
    }
  }
  app.apply_part_to_project(std::move(copy));
}

}  // namespace bw
