#include "large_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/sqlite.h"
#include "platform/time.h"
#include "records/catalog.h"
#include "records/offer_key.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace bw::bench {

namespace {

void check(const Status& status) {
  if (!status) throw std::runtime_error(status.error().display());
}

// Which products the rows are of: 30 with one catalog product among them, or the whole catalog.
enum class Layout { OneCatalogProduct, WholeCatalog };

std::string build(const std::string& path, int rows, Layout layout) {
  {
    // Rows go in before any index exists, and without a journal: the file is scratch until
    // the store opens it and builds its indexes.
    auto db = sql::Connection::open(path);
    if (!db) throw std::runtime_error(db.error().display());
    check(db->execute("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;"
                      "CREATE TABLE offers(id INTEGER PRIMARY KEY AUTOINCREMENT, product_id TEXT NOT NULL,"
                      " source TEXT NOT NULL, shop TEXT NOT NULL, title TEXT NOT NULL, url TEXT NOT NULL,"
                      " condition TEXT NOT NULL, price_cents INTEGER, observed_at TEXT NOT NULL,"
                      " measured INTEGER NOT NULL, offer_key TEXT NOT NULL DEFAULT '',"
                      " payload TEXT NOT NULL DEFAULT '');"
                      "BEGIN;"));
    sql::Statement insert = prepare_offer_insert(*db);
    constexpr std::int64_t kYear = 365 * 86'400;
    // The year ends when the file is built: the last job is a few hours old then, so the
    // latest observation of the listings it saw are admissible.
    const std::int64_t start = timeutil::now().seconds - kYear;
    const char* sources[] = {"ldlc", "ebay", "ipczen"};
    // Rows come as collection jobs store them: each job reads the 30 products in turn and
    // stores the 32 listings it found for each, so the measured product (one of the 30) has
    // runs of 32 rows among the others'. Listings come and go: 300 per product over the year.
    constexpr int kPerProduct = 32;
    const int products = layout == Layout::WholeCatalog ? static_cast<int>(catalog_entries().size()) : 30;
    const int kPerJob = products * kPerProduct;
    const int jobs = std::max(1, (rows + kPerJob - 1) / kPerJob);
    for (int i = 0; i < rows; ++i) {
      const int job = i / kPerJob;
      const int product = i % kPerJob / kPerProduct;
      const int listing = (job / 100 + i % kPerProduct * 9) % 300;
      Offer o;
      const CatalogEntry* entry =
          layout == Layout::WholeCatalog ? &catalog_entries()[static_cast<std::size_t>(product)] : nullptr;
      o.product_id = entry ? std::string(entry->id) : product == 0 ? kLargeProduct : "produit-" + std::to_string(product);
      o.source = sources[listing % 3];
      o.shop = o.source == "ebay" ? "vendeur" + std::to_string(listing) : "LDLC";
      o.title = entry ? std::string(entry->name)
              : product == 0 ? "Carte graphique MSI GeForce RTX 3090 Gaming X Trio 24 Go, annonce " + std::to_string(listing)
                             : "Carte graphique " + o.product_id + " édition " + std::to_string(listing);
      o.url = "https://www.ldlc.com/fiche/PB" + std::to_string(product * 1000 + listing) + ".html";
      o.condition = listing % 4 == 0 ? OfferCondition::Used : OfferCondition::New;
      o.price_cents = 100'000 + (i * 7919LL) % 50'000;
      // Jobs spread over the year; a job's rows a second apart.
      const std::int64_t job_start = start + kYear * job / jobs;
      o.observed_at = timeutil::format_rfc3339_millis(timeutil::Instant{job_start + i % kPerJob, 0});
      o.measured = true;
      o.shipping_cents = 990;
      o.origin = OfferOrigin::MerchantPage;
      o.availability = OfferAvailability::Listed;
      insert_offer_row(insert, o);
    }
    check(db->execute("COMMIT; PRAGMA user_version=2;"));
  }
  // The store builds its tables and indexes.
  auto store = Store::open(path);
  if (!store) throw std::runtime_error(store.error().display());
  return path;
}

const std::string& store_path(int rows, Layout layout) {
  // One file per size and layout; the benchmarks run on one thread.
  static std::map<std::pair<int, Layout>, std::string> paths;
  if (const auto found = paths.find({rows, layout}); found != paths.end()) return found->second;
  const std::string name = layout == Layout::WholeCatalog ? "catalog-" : "large-";
  std::string path;
  // BW_LARGE_STORE keeps the files between runs: used when they exist, built there otherwise.
  if (const char* kept = std::getenv("BW_LARGE_STORE"); kept != nullptr && *kept != '\0') {
    path = kept;
    if (layout == Layout::WholeCatalog) path += "-catalog";
    if (rows != kLargeRows) {
      path += '-';
      path += std::to_string(rows);
    }
    if (!std::filesystem::exists(path)) build(path, rows, layout);
  } else {
    static TempDir* dir = nullptr;
    if (dir == nullptr) {
      dir = new TempDir();
      std::atexit([] { delete dir; });
    }
    path = build(dir->path() + "/" + name + std::to_string(rows) + ".db", rows, layout);
  }
  return paths.emplace(std::make_pair(rows, layout), std::move(path)).first->second;
}

}  // namespace

const std::string& large_store_path(int rows) { return store_path(rows, Layout::OneCatalogProduct); }

const std::string& catalog_store_path(int rows) { return store_path(rows, Layout::WholeCatalog); }

sql::Statement prepare_offer_insert(sql::Connection& db) {
  auto insert = db.prepare(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,"
      "offer_key,payload) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?10)");
  if (!insert) throw std::runtime_error(insert.error().display());
  return std::move(insert).value();
}

void insert_offer_row(sql::Statement& insert, const Offer& o) {
  insert.reset();
  check(insert.bind(1, o.product_id));
  check(insert.bind(2, o.source));
  check(insert.bind(3, o.shop));
  check(insert.bind(4, o.title));
  check(insert.bind(5, o.url));
  check(insert.bind(6, condition_column_text(o.condition)));
  check(insert.bind(7, o.price_cents));
  check(insert.bind(8, o.observed_at));
  check(insert.bind(9, make_offer_key(o)));
  check(insert.bind(10, offer_to_json(o)));
  check(insert.run());
}

}  // namespace bw::bench
