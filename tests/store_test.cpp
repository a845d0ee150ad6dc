#include "store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "records/offer_key.h"
#include "platform/sqlite.h"
#include "platform/time.h"
#include "store/observations.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

Offer make_offer(const std::string& url, std::optional<std::int64_t> price, const std::string& observed_at) {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = "Carte graphique RTX 3090 24 Go";
  o.url = url;
  o.condition = OfferCondition::New;
  o.price_cents = price;
  o.observed_at = observed_at;
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

std::int64_t count(Store& s, const std::string& sql) { return *s.connection().query_int(sql); }

TEST(StoreOpenTest, MemoryDatabaseHasTheWholeSchema) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store) << store.error();
  EXPECT_FALSE(store->path());
  EXPECT_EQ(count(*store, "PRAGMA user_version"), 2);
  // The nine tables, the failed attempts, the kept latest row of each listing and the change
  // counts.
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), 12);
  for (const char* index : {"idx_offers_prod_time", "idx_alerts_seen", "idx_offers_key_time"}) {
    EXPECT_EQ(count(*store, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") + index + "'"), 1)
        << index;
  }
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM pragma_table_info('offers') WHERE name IN ('offer_key','payload')"), 2);
  EXPECT_EQ(count(*store, "PRAGMA foreign_keys"), 1);
  // Each in-memory store is its own database.
  ASSERT_TRUE(store->set_setting("k", "v"));
  auto other = Store::open(":memory:");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other->read_setting("k"));
}

TEST(StoreOpenTest, CreatesFoldersAndAFileInWalMode) {
  TempDir dir;
  const std::string path = dir.path() + "/a/b/c/brickwarden.db";
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->path(), path);
  EXPECT_TRUE(fs::exists(path));
  auto st = store->connection().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->text(0), "wal");
  EXPECT_EQ(store->connection().busy_timeout(), 5000);
  EXPECT_EQ(store->connection().wait_bound(), kWaitBoundMs);
  // No copy is made of a new file.
  for (const auto& entry : fs::directory_iterator(dir.path() + "/a/b/c")) {
    EXPECT_EQ(entry.path().string().find(".pre-v2-"), std::string::npos);
  }
}

TEST(StoreOpenTest, FolderThatCannotBeCreatedIsAMessage) {
  TempDir dir;
  const std::string file = dir.path() + "/plain";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  auto store = Store::open(file + "/sub/brickwarden.db");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), AppError::Kind::Message);
}

TEST(StoreOpenTest, RefusesANewerDatabaseWithoutTouchingIt) {
  TempDir dir;
  const std::string path = dir.path() + "/newer.db";
  {
    auto db = sql::Connection::open(path);
    ASSERT_TRUE(db && db->execute("CREATE TABLE t(x); PRAGMA user_version=3;"));
  }
  auto store = Store::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().display(), "Base plus récente que cette version de Brickwarden : ouverture refusée");
  auto db = sql::Connection::open(path);
  EXPECT_EQ(*db->query_int("PRAGMA user_version"), 3);
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(*mode->text(0), "delete");
}

// An older file as earlier versions wrote it: offers without the key and payload columns.
void write_old_database(const std::string& path, int version, bool with_offers) {
  auto db = sql::Connection::open(path);
  ASSERT_TRUE(db);
  if (with_offers) {
    ASSERT_TRUE(db->execute(
        "CREATE TABLE offers(id INTEGER PRIMARY KEY AUTOINCREMENT, product_id TEXT NOT NULL, source TEXT NOT NULL,"
        " shop TEXT NOT NULL, title TEXT NOT NULL, url TEXT NOT NULL, condition TEXT NOT NULL, price_cents INTEGER,"
        " observed_at TEXT NOT NULL, measured INTEGER NOT NULL);"
        "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured) VALUES"
        " ('rtx-3090','ebay','S','RTX 3090','https://www.ebay.fr/itm/Carte-RTX/256123456789?utm_source=x#f','used',"
        "  50000,'2025-01-01T10:00:00Z',1),"
        " ('rtx-3090','ldlc','LDLC','RTX 3090','https://www.ldlc.com/fiche/PB1.html?b=2&a=1','new',NULL,"
        "  '2025-01-01T10:00:00Z',0);"));
  }
  ASSERT_TRUE(db->execute("PRAGMA user_version=" + std::to_string(version)));
}

TEST(StoreOpenTest, MigratesOlderFilesAfterCopyingThemAside) {
  for (int version : {0, 1, -4}) {
    TempDir dir;
    const std::string path = dir.path() + "/old.db";
    write_old_database(path, version, true);
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(count(*store, "PRAGMA user_version"), 2);
    // The copy is named from the path, the UTC time and the suffix.
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("old.db.pre-v2-", 0) == 0) {
        ++copies;
        EXPECT_EQ(name.size(), std::string("old.db.pre-v2-20250101T000000000000000.sqlite3").size()) << name;
        EXPECT_EQ(name.substr(name.size() - 8), ".sqlite3");
        auto copy = sql::Connection::open(entry.path().string());
        EXPECT_EQ(*copy->query_int("PRAGMA user_version"), version);
        EXPECT_EQ(*copy->query_int("SELECT COUNT(*) FROM pragma_table_info('offers') WHERE name='offer_key'"), 0);
      }
    }
    EXPECT_EQ(copies, 1);
    // Every row got the key of its own columns, and its payload stays empty.
    auto st = store->connection().prepare("SELECT offer_key, payload FROM offers ORDER BY id");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "[\"rtx-3090\",\"ebay\",\"https://www.ebay.fr/itm/256123456789\"]");
    EXPECT_EQ(*st->text(1), "");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "[\"rtx-3090\",\"ldlc\",\"https://www.ldlc.com/fiche/PB1.html?a=1&b=2\"]");
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_offers_key_time'"), 1);
    auto latest = store->latest_offers(std::nullopt, false);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->size(), 2u);
  }
}

TEST(StoreOpenTest, OldFileWithoutOffersIsNotCopied) {
  TempDir dir;
  const std::string path = dir.path() + "/empty.db";
  write_old_database(path, 0, false);
  ASSERT_TRUE(Store::open(path));
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    files += entry.path().filename().string().find(".pre-v2-") != std::string::npos;
  }
  EXPECT_EQ(files, 0);
}

TEST(StoreOpenTest, UnreadablePayloadDuringBackFillLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.path() + "/bad.db";
  write_old_database(path, 1, true);
  {
    auto db = sql::Connection::open(path);
    ASSERT_TRUE(db->execute("ALTER TABLE offers ADD COLUMN offer_key TEXT NOT NULL DEFAULT '';"
                            "ALTER TABLE offers ADD COLUMN payload TEXT NOT NULL DEFAULT '';"
                            "UPDATE offers SET payload='{\"title\":' WHERE source='ldlc';"));
  }
  auto store = Store::open(path);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().display().starts_with("Base de données " + path + " inutilisable : ")) << store.error();
  // The copy made for the migration went with it: the file itself is as it was.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".pre-v2-"), std::string::npos) << entry.path();
  }
  auto db = sql::Connection::open(path);
  EXPECT_EQ(*db->query_int("PRAGMA user_version"), 1);
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM offers WHERE offer_key<>''"), 0);
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='watches'"), 0);
}

// julianday reads "now" in any letter case (also a text with a NUL after it, or a blob) as the
// current time, which SQLite refuses in an index: such rows must not keep an older file from
// opening.
TEST(StoreOpenTest, OldFilesOpenWhateverTheirTimeTexts) {
  for (const char* value : {"'now'", "'NOW'", "''", "'2025-01-01T10:00:00Z'", "'now'||char(0)||'x'"}) {
    TempDir dir;
    const std::string path = dir.path() + "/old.db";
    write_old_database(path, 1, true);
    {
      auto db = sql::Connection::open(path);
      ASSERT_TRUE(db->execute(std::string("UPDATE offers SET observed_at=") + value + " WHERE source='ldlc'"));
    }
    auto store = Store::open(path);
    ASSERT_TRUE(store) << value << ": " << store.error();
    EXPECT_EQ(count(*store, "PRAGMA user_version"), 2) << value;
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM offers WHERE offer_key=''"), 0) << value;
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      copies += entry.path().filename().string().find(".pre-v2-") != std::string::npos;
    }
    EXPECT_EQ(copies, 1) << value;
    // Rows of that kind can still be written once the indexes exist.
    EXPECT_TRUE(store->execute(std::string("INSERT INTO offers(product_id,source,shop,title,url,condition,"
                                           "price_cents,observed_at,measured,offer_key) SELECT product_id,source,"
                                           "shop,title,url,condition,price_cents,") +
                               value + ",measured,offer_key FROM offers"))
        << value;
  }
  // A blob spelling "now" is read so as well (the back-fill refuses such a row, but a keyed
  // one must not break the indexes).
  auto store = Store::open(":memory:");
  EXPECT_TRUE(store->execute("INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,"
                             "observed_at,measured,offer_key) VALUES('p','s','S','T','u','new',1,"
                             "CAST('nOw' AS BLOB),1,'k')"));
}

TEST(StoreOpenTest, OpeningACurrentFileWritesNothing) {
  TempDir dir;
  const std::string path = dir.path() + "/current.db";
  auto first = Store::open(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->insert_offers(std::vector<Offer>{make_offer("https://www.ldlc.com/fiche/PB1.html", 100, timeutil::now_rfc3339())}));
  const std::int64_t before = count(*first, "PRAGMA data_version");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Store::open(path));
  EXPECT_EQ(count(*first, "PRAGMA data_version"), before);
  // A write by another connection is seen.
  auto other = Store::open(path);
  ASSERT_TRUE(other->set_setting("auto_refresh", "paused"));
  EXPECT_NE(count(*first, "PRAGMA data_version"), before);
}

TEST(StoreOffersTest, InsertIsAllOrNothing) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store);
  const std::string now = timeutil::now_rfc3339();
  Offer bad = make_offer("https://www.ldlc.com/fiche/PB2.html", 100, now);
  bad.title = "  ";
  const std::vector<Offer> batch = {make_offer("https://www.ldlc.com/fiche/PB1.html", 100, now), bad,
                                    make_offer("https://www.ldlc.com/fiche/PB3.html", 100, now)};
  auto refused = store->insert_offers(batch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Titre, vendeur ou source manquant/trop long");
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM offers"), 0);
  EXPECT_TRUE(store->insert_offers(std::vector<Offer>{}));

  // A failing insert in the middle of a batch rolls the batch back.
  ASSERT_TRUE(store->execute("CREATE TRIGGER no_pb3 BEFORE INSERT ON offers WHEN NEW.url LIKE '%PB3%'"
                             " BEGIN SELECT RAISE(ABORT, 'refus du test'); END;"));
  std::vector<Offer> good = batch;
  good[1] = make_offer("https://www.ldlc.com/fiche/PB2.html", 100, now);
  auto failed = store->insert_offers(good);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "database: refus du test");
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM offers"), 0);
}

// SQLite's common failures, each met for real on a file, are told in French in the store's
// frame, as the window shows them; the agent server's form keeps SQLite's own words, and a
// failure of another kind keeps its text in the frame.
TEST(StoreErrorTextTest, CommonFailuresAreToldInFrench) {
  TempDir dir;
  const std::string path = dir / "bw.db";
  ASSERT_TRUE(Store::open(path));
  struct Case {
    const char* what;
    std::function<Status()> fail;
    const char* told;     // after "Base de données {path} : "
    const char* display;  // the agent's form
  };
  const Case cases[] = {
      {"a write on a file opened for reading",
       [&]() -> Status {
         BW_TRY(sql::Connection db, sql::Connection::open_read_only(path));
         return db.execute("INSERT INTO settings VALUES('k','v')");
       },
       "base en lecture seule, écriture impossible", "database: attempt to write a readonly database"},
      {"a full disk",
       [&]() -> Status {
         BW_TRY(Store store, Store::open(path));
         BW_CHECK(store.execute("PRAGMA max_page_count=" + std::to_string(count(store, "PRAGMA page_count"))));
         return store.execute("INSERT INTO settings VALUES('k', randomblob(100000))");
       },
       "disque plein", "database: database or disk is full"},
      {"a lock held past the wait",
       [&]() -> Status {
         BW_TRY(Store holder, Store::open(path));
         BW_CHECK(holder.execute("BEGIN IMMEDIATE"));
         BW_TRY(Store store, Store::open(path));
         BW_CHECK(store.connection().set_busy_timeout(0));
         return store.execute("BEGIN IMMEDIATE");
       },
       "base verrouillée par un autre accès en cours", "database: database is locked"},
      {"a table dropped while it is read",
       [&]() -> Status {
         BW_TRY(Store store, Store::open(path));
         BW_CHECK(store.execute("CREATE TABLE t(x); INSERT INTO t VALUES(1),(2)"));
         BW_TRY(sql::Statement reading, store.connection().prepare("SELECT x FROM t"));
         BW_TRY(const bool row, reading.step());
         if (!row) return AppError::Message("no row");
         return store.execute("DROP TABLE t");
       },
       "table verrouillée par une lecture en cours", "database: database table is locked"},
      {"a damaged file",
       [&]() -> Status {
         const std::string damaged = dir / "damaged.db";
         {
           BW_TRY(sql::Connection db, sql::Connection::open(damaged));
           BW_CHECK(db.execute("CREATE TABLE t(x); INSERT INTO t SELECT randomblob(500) FROM "
                               "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40) "
                               "SELECT i FROM n)"));
         }
         // The table's pages, past the schema's, overwritten.
         std::fstream(damaged, std::ios::in | std::ios::out | std::ios::binary).seekp(4096 + 16) << std::string(2000, 'x');
         BW_TRY(sql::Connection db, sql::Connection::open(damaged));
         return db.execute("SELECT count(*) FROM t WHERE length(x)>0");
       },
       "fichier de base endommagé", "database: database disk image is malformed"},
      {"a file that cannot be opened",
       [&]() -> Status {
         auto opened = sql::Connection::open_existing(dir / "absent.db");
         if (opened) return {};
         return opened.error();
       },
       "fichier impossible à ouvrir", "database: unable to open database file"},
      // A setting of the user's stored as bytes by hand: no opening drops it.
      {"a stored value that a reader refuses",
       [&]() -> Status {
         BW_TRY(Store store, Store::open(path));
         BW_CHECK(store.execute("INSERT INTO settings VALUES('auto_refresh',X'00')"));
         BW_TRY(const bool enabled, store.read_auto_refresh());
         return AppError::Message(std::string("setting read: ") + (enabled ? "on" : "off"));
       },
       "valeur enregistrée illisible (type ou plage inattendus)",
       "database: Invalid column type Blob at index: 0, name: value"},
      {"another failure",
       [&]() -> Status {
         BW_TRY(Store store, Store::open(path));
         return store.execute("INSERT INTO watches(product_id,max_cents,updated_at) VALUES('rtx-3090',0,'')");
       },
       "CHECK constraint failed: max_cents > 0", "database: CHECK constraint failed: max_cents > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status failed = c.fail();
    ASSERT_FALSE(failed);
    EXPECT_EQ(told_of_database(path, failed.error()), "Base de données " + path + " : " + c.told);
    EXPECT_EQ(failed.error().display(), c.display);
  }
}

// A write of the store beside another program that commits and takes the write lock again at
// once, over and over, as a shell running one transaction after another does: each commit
// restarts the wait's timeout, so that only its bound ends it. The write is refused at the
// bound, no sooner, with the texts of a lock held past the wait. The wait runs on a clock of
// the test's own, whose every pause lets the other program commit and take the lock again, so
// that the write never finds the lock free.
TEST(StoreWaitTest, AWriteBesideCommitsThatNeverLetTheLockGoIsRefusedAtTheBound) {
  using Clock = std::chrono::steady_clock;
  TempDir dir;
  const std::string path = dir / "bw.db";
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  auto holder = sql::Connection::open(path);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));
  Clock::time_point now{};
  const Clock::time_point start = now;
  Clock::time_point next_commit = start;
  int commits = 0;
  Status held;
  store->connection().set_wait_clock(
      {[&] { return now; },
       [&](Clock::duration pause) {
         now += pause;
         for (; now >= next_commit; next_commit += std::chrono::seconds(1), ++commits) {
           held = holder->execute("INSERT INTO settings VALUES('holder','x') ON CONFLICT(key) DO UPDATE SET "
                                  "value=value||'x'; COMMIT; BEGIN IMMEDIATE");
         }
       }});
  const Status written = store->set_setting("k", "v");
  const auto waited = now - start;
  store->connection().set_wait_clock({});
  EXPECT_TRUE(held) << held.error();
  ASSERT_TRUE(holder->execute("COMMIT"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(sql::is_busy(written.error())) << written.error();
  EXPECT_GE(waited, std::chrono::milliseconds(kWaitBoundMs));
  EXPECT_LT(waited, std::chrono::milliseconds(kWaitBoundMs + 150));
  EXPECT_GE(kWaitBoundMs, 5000);
  EXPECT_GE(commits, kWaitBoundMs / 1000);
  EXPECT_EQ(told_of_database(path, written.error()),
            "Base de données " + path + " : base verrouillée par un autre accès en cours");
  EXPECT_EQ(written.error().display(), "database: database is locked");
  EXPECT_FALSE(*store->read_setting("k"));
}

TEST(StoreOffersTest, RowsKeepTheObservedUrlKeyAndPayload) {
  auto store = Store::open(":memory:");
  Offer o = make_offer("https://www.ldlc.com/fiche/PB1.html?utm_source=x", std::nullopt, "2025-01-01T10:00:00.000Z");
  o.shipping_cents = 0;
  o.reference = "90YV0FB0";
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{o}));
  auto st = store->connection().prepare("SELECT url, condition, price_cents, measured, offer_key, payload FROM offers");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->text(0), o.url);
  EXPECT_EQ(*st->text(1), "new");
  EXPECT_TRUE(st->is_null(2));
  EXPECT_EQ(*st->integer(3), 1);
  EXPECT_EQ(*st->text(4), make_offer_key(o));
  EXPECT_EQ(*st->text(5), offer_to_json(o));
  auto back = store->latest_observation(make_offer_key(o));
  ASSERT_TRUE(back && *back);
  EXPECT_TRUE((*back)->eq(o));
}

TEST(StoreOffersTest, LatestRowPerListing) {
  auto store = Store::open(":memory:");
  const std::string a = "https://www.ldlc.com/fiche/A.html";
  const std::string b = "https://www.ldlc.com/fiche/B.html";
  const std::string c = "https://www.ldlc.com/fiche/C.html";
  const std::string d = "https://www.ldlc.com/fiche/D.html";
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{
      make_offer(a, 500, "2025-01-01T10:00:00Z"),
      make_offer(a, std::nullopt, "2025-01-01T11:00:00Z"),  // the later state has no price
      make_offer(b, 300, "2025-01-01T10:00:00Z"),
      make_offer(b, 200, "2025-01-01T10:00:00Z"),           // same instant: the later insertion wins
      make_offer(c, 100, "2025-01-01T10:00:00Z"),
      make_offer(c, 50, "2025-01-01T11:30:00+02:00"),       // 09:30 UTC: older, although written later
      make_offer(d, 700, "2025-01-01T10:00:00Z"),
  }));
  // An undated row inserted last never hides a dated one.
  ASSERT_TRUE(store->execute("INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,"
                             "measured,offer_key,payload) SELECT product_id,source,shop,title,url,condition,1,"
                             "'pas une date',measured,offer_key,'' FROM offers WHERE url LIKE '%D.html'"));
  auto latest = store->latest_offers(std::nullopt, false);
  ASSERT_TRUE(latest) << latest.error();
  ASSERT_EQ(latest->size(), 4u);
  EXPECT_EQ((*latest)[0].url, c);
  EXPECT_EQ((*latest)[0].price_cents, 100);
  EXPECT_EQ((*latest)[1].price_cents, 200);
  EXPECT_EQ((*latest)[2].price_cents, 700);
  EXPECT_EQ((*latest)[3].url, a);
  EXPECT_FALSE((*latest)[3].price_cents);
  auto one = store->latest_observation(make_offer_key(make_offer(b, 0, "")));
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((**one).price_cents, 200);
  EXPECT_FALSE(*store->latest_observation("[\"inconnu\"]"));
  EXPECT_TRUE(store->latest_offers(std::string("ram-32-ddr5"), false)->empty());
  EXPECT_EQ(store->latest_offers(std::string("rtx-3090"), false)->size(), 4u);
}

TEST(StoreOffersTest, ArchivedListingsDisappearAndComeBack) {
  auto store = Store::open(":memory:");
  const Offer o = make_offer("https://www.ldlc.com/fiche/A.html", 500, "2025-01-01T10:00:00Z");
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{o}));
  const std::string key = make_offer_key(o);
  EXPECT_FALSE(*store->listing_archived(key));
  ASSERT_TRUE(store->set_listing_archived(key, true));
  EXPECT_TRUE(*store->listing_archived(key));
  EXPECT_TRUE(store->latest_offers(std::nullopt, false)->empty());
  EXPECT_EQ(store->latest_offers(std::nullopt, true)->size(), 1u);
  ASSERT_TRUE(store->set_listing_archived(key, false));
  EXPECT_EQ(store->latest_offers(std::nullopt, false)->size(), 1u);
  auto unknown = store->set_listing_archived("[\"x\"]", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Annonce inconnue");
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM listing_flags"), 1);
}

TEST(StoreOffersTest, UnreadableRowFailsTheWholeList) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{make_offer("https://www.ldlc.com/fiche/A.html", 5, "2025-01-01T10:00:00Z")}));
  ASSERT_TRUE(store->execute("UPDATE offers SET payload='[1'"));
  EXPECT_FALSE(store->latest_offers(std::nullopt, false));
}

TEST(StoreOffersTest, CollectionChecks) {
  auto store = Store::open(":memory:");
  EXPECT_FALSE(*store->collection_check("rtx-3090"));
  ASSERT_TRUE(store->record_collection_check("rtx-3090", 1700000000, 0));
  EXPECT_EQ(**store->collection_check("rtx-3090"), (CollectionCheck{1700000000, 0}));
  ASSERT_TRUE(store->record_collection_check("rtx-3090", 1700000900, 4));
  EXPECT_EQ(**store->collection_check("rtx-3090"), (CollectionCheck{1700000900, 4}));
  // A check spoilt by hand is passed over: the product reads as never checked.
  ASSERT_TRUE(store->execute("UPDATE collection_checks SET usable_count=-1"));
  auto spoilt = store->collection_check("rtx-3090");
  ASSERT_TRUE(spoilt) << spoilt.error();
  EXPECT_FALSE(*spoilt);
}

// Failed attempts are counted beside the product's check, which they leave as it is unless it is
// dated after them (then dropped); a check ends them, whether it clears them (this release) or is only written
// after them (a release that knows nothing of them), and the next failure counts from one again.
TEST(StoreOffersTest, FailedAttemptsStandBesideTheCheckUntilTheNextCheck) {
  auto store = Store::open(":memory:");
  const auto failed = [&](const char* id) {
    auto read = store->failed_attempt(id);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  };
  ASSERT_TRUE(store->record_collection_check("rtx-3090", 1000, 3));
  EXPECT_FALSE(failed("rtx-3090"));
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 2000));
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 2060));
  ASSERT_TRUE(store->record_failed_attempt("psu-1000", 2100));
  EXPECT_EQ(failed("rtx-3090"), (FailedAttempt{"rtx-3090", 2060, 2}));
  EXPECT_EQ(**store->collection_check("rtx-3090"), (CollectionCheck{1000, 3}));
  EXPECT_EQ(*store->failed_attempts(),
            (std::vector<FailedAttempt>{{"psu-1000", 2100, 1}, {"rtx-3090", 2060, 2}}));

  ASSERT_TRUE(store->record_collection_check("rtx-3090", 2200, 0));
  EXPECT_FALSE(failed("rtx-3090"));
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 2200));  // in the check's second: after it
  EXPECT_EQ(failed("rtx-3090"), (FailedAttempt{"rtx-3090", 2200, 1}));

  ASSERT_TRUE(store->execute("UPDATE collection_checks SET checked_at=2300 WHERE product_id='rtx-3090'"));
  EXPECT_FALSE(failed("rtx-3090"));
  EXPECT_EQ(*store->failed_attempts(), (std::vector<FailedAttempt>{{"psu-1000", 2100, 1}}));
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 2400));
  EXPECT_EQ(failed("rtx-3090"), (FailedAttempt{"rtx-3090", 2400, 1}));

  // A check stored while the clock ran a day ahead, then failures once it was put right: each
  // comes after the check, whose date cannot be right and which goes, and the count goes on.
  ASSERT_TRUE(store->record_collection_check("rtx-3090", 2500 + 86400, 2));
  ASSERT_TRUE(store->record_collection_check("psu-1000", 2500 + 86400, 2));
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 2500));
  EXPECT_EQ(*store->collection_check("rtx-3090"), std::nullopt);
  EXPECT_EQ(**store->collection_check("psu-1000"), (CollectionCheck{2500 + 86400, 2})) << "another product's";
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 2560));
  EXPECT_EQ(failed("rtx-3090"), (FailedAttempt{"rtx-3090", 2560, 2}));
}

// A failure or a check spoilt by hand while the store is open is passed over by the next
// failure as by the readers: the count goes on past a spoilt check, and starts from one after a
// spoilt failure.
TEST(StoreOffersTest, TheNextFailureCountsAsTheReadersReadSpoiltRows) {
  auto store = Store::open(":memory:");
  const auto failed = [&] {
    auto read = store->failed_attempt("rtx-3090");
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  };
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 1000));
  ASSERT_TRUE(store->execute("INSERT INTO collection_checks VALUES('rtx-3090',1050,-1)"));
  EXPECT_EQ(failed(), (FailedAttempt{"rtx-3090", 1000, 1})) << "the spoilt check ends nothing";
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 1100));
  EXPECT_EQ(failed(), (FailedAttempt{"rtx-3090", 1100, 2}));

  ASSERT_TRUE(store->execute("UPDATE collection_attempts SET failed_at='hier'"));
  EXPECT_EQ(failed(), std::nullopt);
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 1200));
  EXPECT_EQ(failed(), (FailedAttempt{"rtx-3090", 1200, 1}));
}

// The reference statement for the latest offers, as first written: each row against every
// other row of its listing. Ours must return exactly the same rows.
constexpr const char* kReferenceLatest =
    "SELECT o.product_id,o.source,o.shop,o.title,o.url,o.condition,\n"
    "       o.price_cents,o.observed_at,o.measured,o.payload\n"
    "FROM offers o\n"
    "WHERE (?1 IS NULL OR o.product_id=?1)\n"
    "  AND NOT EXISTS (\n"
    "      SELECT 1 FROM offers n WHERE n.offer_key=o.offer_key\n"
    "      AND (COALESCE(julianday(n.observed_at),-1000000000)>COALESCE(julianday(o.observed_at),-1000000000)\n"
    "           OR (COALESCE(julianday(n.observed_at),-1000000000)=COALESCE(julianday(o.observed_at),-1000000000) AND n.id>o.id))\n"
    "  )\n"
    "  AND (?2=1 OR NOT EXISTS (\n"
    "      SELECT 1 FROM listing_flags f WHERE f.offer_key=o.offer_key AND f.archived=1\n"
    "  ))\n"
    "ORDER BY o.price_cents IS NULL, o.price_cents, o.id;\n";

// The reference with the listing's key, archive flag and row id after the offer's columns.
std::string reference_listings_sql() {
  std::string sql = kReferenceLatest;
  const std::string columns = "o.measured,o.payload\n";
  sql.replace(sql.find(columns), columns.size(),
              "o.measured,o.payload,o.offer_key,"
              "EXISTS(SELECT 1 FROM listing_flags f WHERE f.offer_key=o.offer_key AND f.archived=1),o.id\n");
  return sql;
}

// Every reader of the latest rows (the offers, the listings with their keys and flags, and
// each listing's own) of every product and of the whole file, archived or not, against the
// reference statement: the same rows in the same order, or the same refusal.
void expect_latest_as_reference(Store& store, const std::vector<std::optional<std::string>>& products,
                                const std::string& what) {
  for (const std::optional<std::string>& product : products) {
    for (bool archived : {false, true}) {
      SCOPED_TRACE(what + " " + product.value_or("(tous)") + (archived ? " archived" : ""));
      auto reference = store.connection().prepare(reference_listings_sql());
      ASSERT_TRUE(reference);
      ASSERT_TRUE(reference->bind(1, product));
      ASSERT_TRUE(reference->bind(2, std::int64_t{archived ? 1 : 0}));
      std::vector<ListingObservation> expected;
      std::optional<AppError> refused;
      for (;;) {
        auto row = reference->step();
        ASSERT_TRUE(row);
        if (!*row) break;
        auto offer = offer_from_row(*reference);
        if (!offer) {
          refused = offer.error();
          break;
        }
        expected.push_back(
            ListingObservation{*offer, *reference->integer(11) != 0, *reference->text(10), *reference->integer(12)});
      }
      auto offers = store.latest_offers(product, archived);
      auto listings = store.latest_listings(product, archived);
      ASSERT_EQ(static_cast<bool>(offers), !refused);
      ASSERT_EQ(static_cast<bool>(listings), !refused);
      if (refused) {
        EXPECT_EQ(offers.error().display(), refused->display());
        EXPECT_EQ(listings.error().display(), refused->display());
        continue;
      }
      ASSERT_EQ(offers->size(), expected.size());
      ASSERT_EQ(listings->size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE((*offers)[i].eq(expected[i].offer)) << i;
        EXPECT_TRUE((*listings)[i].offer.eq(expected[i].offer)) << i;
        EXPECT_EQ((*listings)[i].offer_key, expected[i].offer_key) << i;
        EXPECT_EQ((*listings)[i].archived, expected[i].archived) << i;
        EXPECT_EQ((*listings)[i].id, expected[i].id) << i;
        if (product || !archived) continue;
        auto one = store.latest_listing(expected[i].offer_key);
        ASSERT_TRUE(one) << one.error();
        ASSERT_TRUE(*one) << i;
        EXPECT_TRUE((*one)->offer.eq(expected[i].offer)) << i;
        EXPECT_EQ((*one)->offer_key, expected[i].offer_key) << i;
        EXPECT_EQ((*one)->archived, expected[i].archived) << i;
        EXPECT_EQ((*one)->id, expected[i].id) << i;
      }
    }
  }
}

// The kept latest rows against the rows themselves: for every key, the row that is latest by
// the indexed instant (none counting as oldest) and then the id, its product and instant (-1
// for none), and whether the key has a row whose time text julianday reads but the index does
// not.
void expect_kept_rows_current(Store& store, const std::string& what) {
  // The indexed instant of a row: julianday of its time text when that starts with a digit.
  const auto instant = [](const std::string& row) {
    const std::string at = row + ".observed_at";
    return "julianday(CASE WHEN " + at + ">='0' AND " + at + "<':' THEN " + at + " END)";
  };
  const std::string order_o = "COALESCE(" + instant("o") + ",-1e9)";
  const std::string order_n = "COALESCE(" + instant("n") + ",-1e9)";
  const std::string expected =
      "WITH e(c0,c1,c2,c3,c4) AS (SELECT o.offer_key,o.product_id,o.id,COALESCE(" + instant("o") + ",-1)" +
      ",EXISTS(SELECT 1 FROM offers u WHERE u.offer_key=o.offer_key AND " + instant("u") +
      " IS NULL AND julianday(u.observed_at) IS NOT NULL) FROM offers o WHERE NOT EXISTS(SELECT 1 FROM offers n"
      " WHERE n.offer_key=o.offer_key AND (" + order_n + ">" + order_o + " OR (" + order_n + "=" + order_o +
      " AND n.id>o.id))))";
  const std::string kept = "WITH e(c0,c1,c2,c3,c4) AS (SELECT offer_key,product_id,offer_id,at,undated FROM listing_latest)";
  const auto rows = [&](const std::string& with) {
    std::vector<std::string> out;
    auto st = store.connection().prepare(with + " SELECT c0,c1,CAST(c2 AS TEXT),CAST(c3 AS TEXT),CAST(c4 AS TEXT)"
                                                " FROM e ORDER BY c0");
    EXPECT_TRUE(st) << st.error();
    if (!st) return out;
    while (*st->step()) {
      std::string line;
      for (int c = 0; c < 5; ++c) line += (st->is_null(c) ? std::string("NULL") : *st->text(c)) + "|";
      out.push_back(line);
    }
    return out;
  };
  EXPECT_EQ(rows(kept), rows(expected)) << what;
}

// Random rows of three products: listings keyed by hand (some keys shared by two products),
// prices sometimes absent, time texts drawn from `times` so that many rows of a listing share
// an instant. Inserted with SQL, as a hand edit or an older release would write them.
void insert_random_rows(sql::Connection& db, std::mt19937& rng, const std::vector<std::string>& times, int rows) {
  const char* products[] = {"rtx-3090", "ram-32-ddr5", "psu-1000"};
  auto insert = db.prepare(
      "INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,"
      "payload) VALUES(?1,'ldlc','S','T',?2,'new',?3,?4,1,?5,'')");
  ASSERT_TRUE(insert);
  for (int i = 0; i < rows; ++i) {
    const int listing = static_cast<int>(rng() % 60);
    insert->reset();
    ASSERT_TRUE(insert->bind(1, products[listing % 3]));
    ASSERT_TRUE(insert->bind(2, "https://www.ldlc.com/fiche/" + std::to_string(listing) + ".html"));
    if (rng() % 5 == 0) {
      ASSERT_TRUE(insert->bind_null(3));
    } else {
      ASSERT_TRUE(insert->bind(3, static_cast<std::int64_t>(rng() % 50)));
    }
    ASSERT_TRUE(insert->bind(4, times[rng() % times.size()]));
    // A few listings share a key across products, which only the reference's meaning settles.
    const std::string key = listing % 20 == 0 ? "[\"partagée\"]" : "[\"" + std::to_string(listing) + "\"]";
    ASSERT_TRUE(insert->bind(5, key));
    ASSERT_TRUE(insert->run());
  }
}

// The latest offers against the reference statement on stores of random rows, read from the
// kept latest rows: with dated rows only; with time texts that are no date (oldest, as the
// kept rows order them); and with texts julianday reads as the current time, where the
// readers compare rows at query time instead. Then after hand edits (rows moved in time, to
// another listing or product, deleted, inserted under a freed id), before and after the
// opening that builds the kept rows again; and with unreadable rows, where the refusal must
// be the reference's.
TEST(StoreOffersTest, LatestOffersMatchesTheReferenceStatement) {
  const std::vector<std::string> dated = {
      "2025-01-01T10:00:00Z", "2025-01-01T10:00:00.000Z", "2025-01-01T12:00:00+02:00", "2025-01-01t10:00:00z",
      "2025-01-01T23:59:60Z", "2025-01-02T00:00:00-01:00", "2025-01-01T09:59:59.999999999Z",
      "2024-12-31T23:00:00Z", "2099-01-01T00:00:00Z", "1"};
  const std::vector<std::string> no_date = {"pas une date", "", "2025-13-45", "-"};
  const std::vector<std::string> clock = {"now", "NOW"};
  const std::vector<std::optional<std::string>> products = {
      std::nullopt, std::string("rtx-3090"), std::string("psu-1000"), std::string("ram-32-ddr5"),
      std::string("absent")};
  for (const int kinds : {1, 2, 3}) {
    std::vector<std::string> times = dated;
    if (kinds >= 2) times.insert(times.end(), no_date.begin(), no_date.end());
    if (kinds >= 3) times.insert(times.end(), clock.begin(), clock.end());
    const std::string what = kinds == 1 ? "dated" : kinds == 2 ? "no date" : "clock";
    SCOPED_TRACE(what);
    TempDir dir;
    const std::string path = dir.path() + "/latest.db";
    auto store = Store::open(path);
    std::mt19937 rng(20261217 + kinds);
    ASSERT_TRUE(store->execute("BEGIN"));
    insert_random_rows(store->connection(), rng, times, 3000);
    ASSERT_TRUE(store->execute("COMMIT"));
    ASSERT_TRUE(store->execute("INSERT INTO listing_flags(offer_key,archived) VALUES('[\"3\"]',1),('[\"4\"]',0),"
                               "('[\"partagée\"]',1)"));
    expect_kept_rows_current(*store, "inserted");
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM listing_latest WHERE undated=1") > 0, kinds == 3);
    expect_latest_as_reference(*store, products, "inserted");

    // Hand edits: each kind of change to the rows flags the listings it touches; the readers
    // then compare rows, and the next opening builds the kept rows again.
    ASSERT_TRUE(store->execute("BEGIN"));
    for (int round = 0; round < 20; ++round) {
      const std::string id = "(SELECT id FROM offers ORDER BY (id*" + std::to_string(7919 + round * 104729) +
                             ")%1000003 LIMIT 1)";
      const std::string latest = "(SELECT offer_id FROM listing_latest ORDER BY offer_key LIMIT 1 OFFSET " +
                                 std::to_string(round) + ")";
      const std::string time = times[rng() % times.size()];
      ASSERT_TRUE(store->execute("UPDATE offers SET observed_at='" + time + "' WHERE id=" + id));
      ASSERT_TRUE(store->execute("UPDATE offers SET observed_at='2024-01-01T00:00:00Z' WHERE id=" + latest));
      ASSERT_TRUE(store->execute("UPDATE offers SET offer_key='[\"" + std::to_string(rng() % 70) + "\"]' WHERE id=" + id));
      ASSERT_TRUE(store->execute("UPDATE offers SET product_id='psu-1000' WHERE id=" + id));
      ASSERT_TRUE(store->execute("UPDATE offers SET price_cents=price_cents+1 WHERE id=" + latest));
      ASSERT_TRUE(store->execute("DELETE FROM offers WHERE id=" + latest));
      ASSERT_TRUE(store->execute("DELETE FROM offers WHERE id=" + id));
      // A row inserted under the id just freed is the later insertion with the lower id.
      ASSERT_TRUE(store->execute("INSERT INTO offers(id,product_id,source,shop,title,url,condition,price_cents,"
                                 "observed_at,measured,offer_key,payload) SELECT " + id + "-1,'rtx-3090','ldlc','S','T',"
                                 "'u','new',7,'" + time + "',1,'[\"5\"]','' WHERE NOT EXISTS(SELECT 1 FROM offers WHERE id=" +
                                 id + "-1)"));
    }
    ASSERT_TRUE(store->execute("UPDATE offers SET id=id+100000 WHERE id%7=0"));
    ASSERT_TRUE(store->execute("DELETE FROM offers WHERE offer_key='[\"8\"]' OR id%13=0"));
    ASSERT_TRUE(store->execute("COMMIT"));
    EXPECT_GT(count(*store, "SELECT COUNT(*) FROM listing_latest WHERE undated=2"), 0);
    expect_latest_as_reference(*store, products, "edited");
    store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    expect_kept_rows_current(*store, "edited, opened again");
    expect_latest_as_reference(*store, products, "edited, opened again");

    // Two unreadable latest rows of different listings, with different refusals; which one
    // is reported depends on the list's order.
    ASSERT_TRUE(store->execute(
        "UPDATE offers SET payload='[1' WHERE id=(SELECT MAX(id) FROM offers WHERE offer_key='[\"7\"]');"
        "UPDATE offers SET payload='{\"x\"' WHERE id=(SELECT MAX(id) FROM offers WHERE offer_key='[\"10\"]');"
        "UPDATE offers SET observed_at='2030-01-01T00:00:00Z',price_cents=1 WHERE offer_key IN ('[\"7\"]','[\"10\"]')"));
    expect_latest_as_reference(*store, products, "unreadable");
  }
}

// A kept row that no longer is a row of its listing (a writer replaced the row under its id,
// which SQLite does without the deletion's trigger) is not believed: the readers compare the
// rows instead.
TEST(StoreOffersTest, ReplacedRowsAreNotTakenForTheLatest) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{make_offer("https://www.ldlc.com/fiche/A.html", 5, "2025-01-01T10:00:00Z"),
                                                      make_offer("https://www.ldlc.com/fiche/B.html", 6, "2025-01-01T10:00:00Z")}));
  ASSERT_TRUE(store->execute("INSERT OR REPLACE INTO offers(id,product_id,source,shop,title,url,condition,price_cents,"
                             "observed_at,measured,offer_key,payload) SELECT id,'psu-1000',source,shop,title,url,"
                             "condition,9,observed_at,measured,'[\"autre\"]','' FROM offers WHERE url LIKE '%A.html'"));
  expect_latest_as_reference(*store, {std::nullopt, std::string("rtx-3090"), std::string("psu-1000")}, "replaced");

  // The kept row of a listing replaced by one of the same listing and product, moved before
  // the listing's other row: that other row is now the latest.
  store = Store::open(":memory:");
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{make_offer("https://www.ldlc.com/fiche/C.html", 7, "2025-01-01T10:00:00Z"),
                                                      make_offer("https://www.ldlc.com/fiche/C.html", 8, "2025-01-01T11:00:00Z")}));
  ASSERT_TRUE(store->execute("INSERT OR REPLACE INTO offers(id,product_id,source,shop,title,url,condition,price_cents,"
                             "observed_at,measured,offer_key,payload) SELECT id,product_id,source,shop,title,url,"
                             "condition,price_cents,'2025-01-01T09:00:00Z',measured,offer_key,payload FROM offers"
                             " WHERE price_cents=8"));
  expect_latest_as_reference(*store, {std::nullopt, std::string("rtx-3090")}, "replaced in place");
}

// Two connections inserting at once, one through the store and one by plain SQL as an older
// release of the program would, at the same instants: the kept rows follow the order in which
// the rows were committed.
TEST(StoreOffersTest, LatestRowsKeptUnderTwoWritersAtOnce) {
  TempDir dir;
  const std::string path = dir.path() + "/shared.db";
  ASSERT_TRUE(Store::open(path));
  std::atomic<bool> failed{false};
  constexpr int kBatches = 40;
  std::thread store_writer([&] {
    auto store = Store::open(path);
    if (!store) return failed.store(true);
    for (int i = 0; i < kBatches; ++i) {
      std::vector<Offer> batch;
      for (int l = 0; l < 8; ++l) {
        batch.push_back(make_offer("https://www.ldlc.com/fiche/" + std::to_string(l) + ".html", 100 + i * 10 + l,
                                   "2025-01-01T10:00:0" + std::to_string(i % 3) + "Z"));
      }
      if (!store->insert_offers(batch)) return failed.store(true);
    }
  });
  std::thread plain_writer([&] {
    auto db = sql::Connection::open(path);
    if (!db || !db->set_busy_timeout(kBusyTimeoutMs, kWaitBoundMs)) return failed.store(true);
    for (int i = 0; i < kBatches; ++i) {
      for (int l = 4; l < 12; ++l) {
        Offer o = make_offer("https://www.ldlc.com/fiche/" + std::to_string(l) + ".html", 900 + i, "2025-01-01T10:00:0" + std::to_string(i % 3) + "Z");
        auto insert = db->prepare("INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,"
                                  "measured,offer_key,payload) VALUES('rtx-3090','ldlc','LDLC','T',?1,'new',?2,?3,1,?4,'')");
        if (!insert || !insert->bind(1, o.url) || !insert->bind(2, o.price_cents) || !insert->bind(3, o.observed_at) ||
            !insert->bind(4, make_offer_key(o)) || !insert->run()) {
          return failed.store(true);
        }
      }
    }
  });
  store_writer.join();
  plain_writer.join();
  ASSERT_FALSE(failed);
  auto store = Store::open(path);
  expect_kept_rows_current(*store, "two writers");
  expect_latest_as_reference(*store, {std::nullopt, std::string("rtx-3090")}, "two writers");
}

// A file that an earlier release wrote has no kept latest rows: the opening fills them in from
// the rows, undated keys flagged, without a new schema version; later openings write nothing.
TEST(StoreOpenTest, EarlierReleaseFileGetsItsLatestRows) {
  TempDir dir;
  const std::string path = dir.path() + "/earlier.db";
  {
    auto store = Store::open(path);
    std::mt19937 rng(7);
    ASSERT_TRUE(store->execute("BEGIN"));
    insert_random_rows(store->connection(), rng, {"2025-01-01T10:00:00Z", "2025-01-02T10:00:00Z", "now", "x"}, 2000);
    ASSERT_TRUE(store->execute("COMMIT"));
    ASSERT_TRUE(store->execute("DROP TRIGGER listing_latest_insert; DROP TRIGGER listing_latest_update;"
                               "DROP TRIGGER listing_latest_delete;"
                               "DROP TABLE listing_latest;"));
    // Rows the earlier release inserted meanwhile.
    ASSERT_TRUE(store->execute("BEGIN"));
    insert_random_rows(store->connection(), rng, {"2025-01-03T10:00:00Z"}, 200);
    ASSERT_TRUE(store->execute("COMMIT"));
  }
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(count(*store, "PRAGMA user_version"), 2);
  EXPECT_GT(count(*store, "SELECT COUNT(*) FROM listing_latest"), 0);
  expect_kept_rows_current(*store, "filled");
  expect_latest_as_reference(*store, {std::nullopt, std::string("rtx-3090")}, "filled");
  const std::int64_t before = count(*store, "PRAGMA data_version");
  ASSERT_TRUE(Store::open(path));
  EXPECT_EQ(count(*store, "PRAGMA data_version"), before);
}

// A file of the previous release has no table of failed attempts: its first opening that can
// write makes it, without a new schema version, and the writes to it are counted.
TEST(StoreOpenTest, PreviousReleaseFileGetsTheFailedAttemptsTable) {
  TempDir dir;
  const std::string path = dir.path() + "/previous.db";
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store->record_collection_check("rtx-3090", 1000, 3));
    ASSERT_TRUE(store->execute("DROP TABLE collection_attempts"));
  }
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(count(*store, "PRAGMA user_version"), 2);
  auto none = store->failed_attempt("rtx-3090");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  const auto before = store->change_counts();
  ASSERT_TRUE(before && *before);
  ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 2000));
  EXPECT_NE((**store->change_counts())[ChangeKind::Sources], (**before)[ChangeKind::Sources]);
  EXPECT_EQ(**store->collection_check("rtx-3090"), (CollectionCheck{1000, 3}));
}

// The statement of recent observations as first written: every row of the product sorted.
constexpr const char* kReferenceRecent =
    "SELECT product_id,source,shop,title,url,condition,price_cents,observed_at,measured,payload FROM offers"
    " WHERE product_id=?1 ORDER BY julianday(observed_at) DESC,id DESC LIMIT 20000";

// Time texts of every kind julianday meets: dates with and without offsets and fractions, the
// current time in several spellings, texts that are no date, numbers, a date in the future.
constexpr const char* kTimeTexts =
    "('2025-01-01T10:00:00Z'),('2025-01-01T10:00:00.000Z'),('2025-01-01T12:00:00+02:00'),"
    "('2025-01-02T00:00:00-01:00'),('2025-01-01 10:00'),('2024-12-31T23:00:00.5Z'),('now'),('NOW'),"
    "('nOw'),('now '),('nowhere'),(''),('pas une date'),('2460000.5'),('2099-01-01T00:00:00Z')";

TEST(StoreOffersTest, RecentObservationsMatchTheReferenceStatement) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store);
  // More rows than the limit for one product, with every kind of time text in a scattered
  // order (so that many rows share an instant and only the id settles their order).
  ASSERT_TRUE(store->execute(std::string(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<26999),"
      " t(at) AS (VALUES ") + kTimeTexts + "),"
      " times AS (SELECT row_number() OVER () - 1 AS j, at FROM t)"
      " INSERT INTO offers(product_id,source,shop,title,url,condition,price_cents,observed_at,measured,offer_key,"
      "payload) SELECT CASE WHEN i%9=0 THEN 'ram-32-ddr5' ELSE 'rtx-3090' END,'ldlc','S','T','u'||(i%50),'new',"
      " i%1000,(SELECT at FROM times WHERE j=(i*7919)%(SELECT COUNT(*) FROM times)),1,'k'||(i%50),'' FROM n"));
  for (const char* product : {"rtx-3090", "ram-32-ddr5", "absent"}) {
    auto reference = store->connection().prepare(kReferenceRecent);
    ASSERT_TRUE(reference);
    ASSERT_TRUE(reference->bind(1, product));
    auto expected = collect_offer_rows(*reference);
    ASSERT_TRUE(expected);
    auto got = recent_observations(*store, product);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), expected->size()) << product;
    for (std::size_t i = 0; i < got->size(); ++i) {
      ASSERT_TRUE((*got)[i].eq((*expected)[i])) << product << " row " << i << ": " << (*got)[i].observed_at
                                               << " / " << (*expected)[i].observed_at;
    }
  }
  EXPECT_EQ(recent_observations(*store, "rtx-3090")->size(), 20000u);
}

TEST(StoreConcurrencyTest, TwoConnectionsWriteWithoutLockFailures) {
  TempDir dir;
  const std::string path = dir.path() + "/shared.db";
  ASSERT_TRUE(Store::open(path));
  std::atomic<bool> failed{false};
  std::string first_error;
  std::mutex error_mutex;
  const auto fail = [&](const AppError& e) {
    std::lock_guard lock(error_mutex);
    if (!failed.exchange(true)) first_error = e.display();
  };
  constexpr int kBatches = 60;
  std::thread inserter([&] {
    auto store = Store::open(path);
    if (!store) return fail(store.error());
    for (int i = 0; i < kBatches; ++i) {
      const Offer o = make_offer("https://www.ldlc.com/fiche/" + std::to_string(i) + ".html", 100 + i,
                                 timeutil::now_rfc3339());
      if (auto s = store->insert_offers(std::vector<Offer>{o, o}); !s) return fail(s.error());
    }
  });
  std::thread opener([&] {
    for (int i = 0; i < kBatches; ++i) {
      auto store = Store::open(path);
      if (!store) return fail(store.error());
      if (auto s = store->set_setting("compteur", std::to_string(i)); !s) return fail(s.error());
      if (auto s = store->record_collection_check("rtx-3090", i, 1); !s) return fail(s.error());
    }
  });
  inserter.join();
  opener.join();
  EXPECT_FALSE(failed) << first_error;
  auto store = Store::open(path);
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM offers"), 2 * kBatches);
  EXPECT_EQ(**store->read_setting("compteur"), std::to_string(kBatches - 1));
}

}  // namespace
}  // namespace bw
