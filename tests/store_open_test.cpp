// Opening one database file from several processes at once, processes killed in the middle
// of an opening, and old files: the cases where the store's opening meets the outside world.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "collection/merchant_sources.h"
#include "market/automation.h"
#include "platform/os.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "platform/time.h"
#include "store/change_counts.h"
#include "store/store.h"
#include "support/child_roles.h"
#include "support/old_store.h"
#include "support/run_process.h"
#include "support/sharing_day.h"
#include "support/spoilt_rows.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// --- Child processes ------------------------------------------------------------------------
// This test binary doubles as the child (support/child_roles.h), in these roles:
// "open": opens BW_CHILD_DB once: "ok" or the error.
// "read": opens BW_CHILD_DB and reads the setting "k", how many latest offers the file holds,
// whether it keeps change counts, and how many failed attempts it holds.
// "derived-reads": see derived_reads.
// "rounds": opens BW_CHILD_DIR/round-<i>.db for i below BW_CHILD_ROUNDS, round i starting at
// BW_CHILD_START_MS + i * BW_CHILD_PERIOD_MS (Unix milliseconds), so that every child opens the
// same file at the same moment: "failures <n>" and the errors.

[[maybe_unused]] const bool kOpenRole = register_child_role("open", [] {
  auto store = Store::open(env_or("BW_CHILD_DB", ""));
  return store ? std::string("ok") : store.error().display();
});

[[maybe_unused]] const bool kReadRole = register_child_role("read", [] {
  auto store = Store::open(env_or("BW_CHILD_DB", ""));
  auto value = store ? store->read_setting("k") : Result<std::optional<std::string>>(store.error());
  auto latest = store ? store->latest_offers(std::nullopt, false) : Result<std::vector<Offer>>(store.error());
  auto counts = store ? store->change_counts() : Result<std::optional<ChangeCounts>>(store.error());
  auto failed = store ? store->failed_attempts() : Result<std::vector<FailedAttempt>>(store.error());
  return !value    ? value.error().display()
         : !latest ? latest.error().display()
         : !counts ? counts.error().display()
         : !failed ? failed.error().display()
                   : "ok " + value->value_or("(none)") + " " + std::to_string(latest->size()) +
                         (*counts ? " counted " : " uncounted ") + std::to_string(failed->size());
});

[[maybe_unused]] const bool kRoundsRole = register_child_role("rounds", [] {
  const std::string dir = env_or("BW_CHILD_DIR", "");
  const int rounds = std::stoi(env_or("BW_CHILD_ROUNDS", "0"));
  const Clock::time_point start{std::chrono::milliseconds(std::stoll(env_or("BW_CHILD_START_MS", "0")))};
  const auto period = std::chrono::milliseconds(std::stoll(env_or("BW_CHILD_PERIOD_MS", "0")));
  int failures = 0;
  std::ostringstream errors;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_until(start + i * period);
    auto store = Store::open(dir + "/round-" + std::to_string(i) + ".db");
    std::optional<AppError> error;
    if (!store) {
      error = store.error();
    } else if (auto read = store->latest_offers(std::nullopt, false); !read) {
      error = read.error();
    }
    if (error) {
      ++failures;
      errors << "round " << i << ": " << error->display() << "\n";
    }
  }
  return "failures " + std::to_string(failures) + "\n" + errors.str();
});

// Files in `dir` whose name contains `part`.
std::vector<std::string> files_with(const std::string& dir, const std::string& part) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

std::int64_t query(const std::string& path, const std::string& sql) {
  auto db = sql::Connection::open_read_only(path);
  if (!db) return -1;
  auto value = db->query_int(sql);
  return value ? *value : -1;
}

// --- Several processes opening new and old files at the same moment ----------------------

// Runs `children` "rounds" children on the files of `dir`, each opening round i at the same
// moment as the others, rounds `period_ms` apart; their outputs.
std::vector<ProcessResult> run_rounds(const TempDir& dir, int children, int rounds, int period_ms) {
  const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(
                         (Clock::now() + std::chrono::milliseconds(500)).time_since_epoch())
                         .count();
  std::vector<ProcessResult> results(children);
  std::vector<std::thread> threads;
  for (int c = 0; c < children; ++c) {
    threads.emplace_back([&, c] {
      results[c] = run_process(this_program(), kChildArgs, "",
                               child_env("rounds", {"BW_CHILD_DIR=" + dir.path(),
                                                    "BW_CHILD_ROUNDS=" + std::to_string(rounds),
                                                    "BW_CHILD_START_MS=" + std::to_string(start),
                                                    "BW_CHILD_PERIOD_MS=" + std::to_string(period_ms)}));
    });
  }
  for (auto& t : threads) t.join();
  return results;
}

void make_earlier_release_file(const std::string& path);

TEST(StoreProcessesTest, SimultaneousFirstOpeningsAllSucceedAndCopyOnce) {
  TempDir dir;
  constexpr int kChildren = 3;
  constexpr int kRounds = 42;
  // Rounds open in turn a file that does not exist yet, a version-1 file, and a file of the
  // current version that an earlier release left (without the kept latest rows and the
  // change counts).
  for (int i = 1; i < kRounds; i += 3) {
    ASSERT_TRUE(write_version1_file(dir / ("round-" + std::to_string(i) + ".db"), 200));
    make_earlier_release_file(dir / ("round-" + std::to_string(i + 1) + ".db"));
    fs::remove(Store::lock_path(dir / ("round-" + std::to_string(i + 1) + ".db")));
  }
  const std::vector<ProcessResult> results = run_rounds(dir, kChildren, kRounds, 40);
  int failures = 0;
  std::string report;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto at = r.out.find("failures ");
    ASSERT_NE(at, std::string::npos) << r.out;
    failures += std::stoi(r.out.substr(at + 9));
    report += r.out;
  }
  EXPECT_EQ(failures, 0) << "of " << kChildren * kRounds << " openings:\n" << report;
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "round-" + std::to_string(i) + ".db";
    EXPECT_EQ(query(dir / name, "PRAGMA user_version"), 2) << name;
    EXPECT_EQ(query(dir / name, "SELECT count(*) FROM change_counts"), kChangeKinds) << name;
    EXPECT_EQ(files_with(dir.path(), name + ".pre-v2-").size(), i % 3 == 1 ? 1u : 0u) << name;
  }
}

// A migration long enough for the others to arrive while it runs: they wait for it instead of
// failing or copying the file again.
TEST(StoreProcessesTest, OpeningsDuringALongMigrationWaitForIt) {
  TempDir dir;
  const std::string path = dir / "old.db";
  ASSERT_TRUE(write_version1_file(path, 60'000));
  constexpr int kChildren = 3;
  std::vector<ProcessResult> results(kChildren);
  std::vector<std::thread> threads;
  for (int c = 0; c < kChildren; ++c) {
    threads.emplace_back([&, c] {
      // Staggered, so that later ones find the migration under way.
      std::this_thread::sleep_for(std::chrono::milliseconds(150 * c));
      results[c] = run_process(this_program(), kChildArgs, "", child_env("open", {"BW_CHILD_DB=" + path}));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(child_result(r), "ok");
  EXPECT_EQ(query(path, "PRAGMA user_version"), 2);
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM offers WHERE offer_key=''"), 0);
  const auto copies = files_with(dir.path(), ".pre-v2-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(query(dir / copies[0], "SELECT COUNT(*) FROM offers"), 60'000);
}

// Two processes creating the same new file at the same moment, again and again: SQLite may
// be writing the file's first page while the other opening looks at it (the file is first
// extended with zeros), which is no reason to refuse it.
TEST(StoreProcessesTest, TwoProcessesCreatingOneNewFileAreNeverRefused) {
  TempDir dir;
  constexpr int kChildren = 2;
  constexpr int kRounds = 200;
  const std::vector<ProcessResult> results = run_rounds(dir, kChildren, kRounds, 20);
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("failures 0\n"), std::string::npos) << r.out;
  }
}

// The same moment held still: the shell has the new file locked while its first page is not
// written yet (zeros where SQLite extended the file, or part of the header). An opening
// beside it waits for SQLite's lock instead of refusing what it sees.
TEST(StoreProcessesTest, AFileAnotherProcessIsStillWritingIsWaitedForNotRefused) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"zeros where the first page goes", std::string(4096, '\0')},
      {"a few zeros", std::string(5, '\0')},
      {"part of the header", "SQLite f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "new.db";
    LineProcess creator("/usr/bin/sqlite3", {path});
    ASSERT_EQ(creator.exchange("BEGIN EXCLUSIVE; SELECT 'locked';"), "locked");
    std::ofstream(path, std::ios::binary) << c.content;
    Result<Store> opened = AppError::Message("not yet");
    std::thread opening([&] { opened = Store::open(path); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(creator.exchange("CREATE TABLE offers(id INTEGER PRIMARY KEY, product_id, source, shop, title, url, "
                               "condition, price_cents, observed_at, measured); COMMIT; SELECT 'done';"),
              "done");
    opening.join();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->set_setting("k", "v"));
    EXPECT_EQ(creator.finish(), 0);
  }
}

// --- Several connections of one process beside another process -------------------------------

// The window holds its store while a collection worker opens and closes one of its own; the
// shell writes meanwhile from another process. Each of the shell's exits sees other
// connections still on the file, so the log stays, and every row it wrote is read.
TEST(StoreProcessesTest, AStoreOpenedAndClosedBesideAHeldOneKeepsTheLogForTheOthers) {
  TempDir dir;
  const std::string path = dir / "shared.db";
  std::optional<Store> held;
  {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened) << opened.error();
    held.emplace(std::move(opened).value());
  }
  ASSERT_TRUE(held->set_setting("window", "1"));
  {
    auto worker = Store::open(path);
    ASSERT_TRUE(worker) << worker.error();
    ASSERT_TRUE(worker->set_setting("worker", "1"));
  }
  for (int i = 0; i < 3; ++i) {
    const auto shell = run_process("/usr/bin/sqlite3", {"-cmd", ".timeout 5000", path,
                                                        "INSERT INTO settings VALUES('shell-" + std::to_string(i) +
                                                            "','1')"});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_TRUE(fs::exists(path + "-wal")) << "after the shell's write " << i;
    EXPECT_TRUE(fs::exists(path + "-shm")) << "after the shell's write " << i;
  }
  for (const char* key : {"window", "worker", "shell-0", "shell-1", "shell-2"}) {
    auto value = held->read_setting(key);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->value_or("(none)"), "1") << key;
  }
  ASSERT_TRUE(held->set_setting("window", "2"));
  held.reset();
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM settings WHERE value='1' OR (key='window' AND value='2')"), 5);
  EXPECT_EQ(query(path, "SELECT 'ok'=(SELECT integrity_check FROM pragma_integrity_check)"), 1);
}

// --- A file replaced under its connections ---------------------------------------------------

// A copy of `path` with one setting of its own, renamed over it, as a restore does.
void restore_copy_over(const std::string& path, const std::string& setting) {
  const std::string copy = path + ".restored";
  {
    auto source = sql::Connection::open_read_only(path);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->execute("VACUUM INTO '" + copy + "'"));
  }
  {
    auto restored = sql::Connection::open(copy);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->execute("INSERT INTO settings VALUES('" + setting + "','restored')"));
  }
  fs::rename(copy, path);
}

// The window's store follows the file: once no other connection of the process is on the old
// file, it closes its own after emptying the old log (SQLite leaves a moved file's log beside
// the path), opens the copy, and writes go to the copy. Until then nothing opens the copy in
// this process, and the store keeps its old connection.
TEST(StoreReplacedFileTest, AStoreReopensOnTheCopyOnceTheOldFileIsFreeAndNothingOpensItBefore) {
  TempDir dir;
  const std::string path = dir / "bw.db";
  auto window = Store::open(path);
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(window->set_setting("before", "1"));
  EXPECT_FALSE(window->file_replaced());
  EXPECT_FALSE(*window->reopen_if_replaced());

  std::optional<Store> worker;
  {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened);
    worker.emplace(std::move(opened).value());
  }
  restore_copy_over(path, "from_copy");
  // The old file's rows after the copy was made: they stay in the old file.
  ASSERT_TRUE(worker->set_setting("old_only", "1"));
  EXPECT_TRUE(window->file_replaced());

  auto refused = window->reopen_if_replaced();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("remplacée"), std::string::npos) << refused.error();
  EXPECT_EQ(window->read_setting("before")->value_or(""), "1");  // still the old connection
  auto meanwhile = Store::open(path);
  ASSERT_FALSE(meanwhile);
  EXPECT_NE(meanwhile.error().display().find("remplacé"), std::string::npos) << meanwhile.error();

  worker.reset();
  auto reopened = window->reopen_if_replaced();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(*reopened);
  EXPECT_FALSE(window->file_replaced());
  EXPECT_EQ(window->read_setting("from_copy")->value_or("(none)"), "restored");
  EXPECT_EQ(window->read_setting("old_only")->value_or("(none)"), "(none)");
  ASSERT_TRUE(window->set_setting("after", "1"));
  window = AppError::Message("closed");
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM settings WHERE key IN ('before','from_copy','after')"), 3);
  EXPECT_EQ(query(path, "SELECT COUNT(*) FROM settings WHERE key='old_only'"), 0);
  EXPECT_EQ(query(path, "SELECT 'ok'=(SELECT integrity_check FROM pragma_integrity_check)"), 1);
}

// A file removed under the store is replaced by a new one at the next reopening, and a store
// whose reopening failed answers every call with an error until a later one succeeds.
TEST(StoreReplacedFileTest, AStoreWhoseFileWentAwayReopensOnWhatIsThereNext) {
  TempDir dir;
  const std::string path = dir / "bw.db";
  auto store = Store::open(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_setting("k", "old"));
  fs::remove(path);
  fs::create_directory(path);
  auto refused = store->reopen_if_replaced();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("dossier"), std::string::npos) << refused.error();
  EXPECT_FALSE(store->read_setting("k"));
  EXPECT_FALSE(store->set_setting("k", "lost"));
  fs::remove(path);
  auto reopened = store->reopen_if_replaced();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(*reopened);
  EXPECT_EQ(store->read_setting("k")->value_or("(none)"), "(none)");
  EXPECT_TRUE(store->set_setting("k", "new"));
}

// --- A process killed while it copies the file aside --------------------------------------

TEST(StoreProcessesTest, KillDuringTheCopyLeavesNoFalseCopyAndTheNextOpeningCleansUp) {
  TempDir dir;
  const std::string path = dir / "old.db";
  constexpr int kRows = 80'000;
  ASSERT_TRUE(write_version1_file(path, kRows));
  const int pid = start_process(this_program(), kChildArgs, child_env("open", {"BW_CHILD_DB=" + path}));
  // Killed as soon as anything of the copy appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (files_with(dir.path(), ".pre-v2-").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_process(pid), 128 + SIGKILL);
  // Whatever bears a copy's name is a whole copy.
  for (const std::string& name : files_with(dir.path(), ".pre-v2-")) {
    if (name.size() > 8 && name.substr(name.size() - 8) == ".sqlite3") {
      EXPECT_EQ(query(dir / name, "SELECT COUNT(*) FROM offers"), kRows) << name;
    }
  }
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  // Only whole copies remain, the one of this opening among them.
  const auto left = files_with(dir.path(), ".pre-v2-");
  ASSERT_FALSE(left.empty());
  for (const std::string& name : left) {
    ASSERT_EQ(name.substr(name.size() - 8), ".sqlite3") << name;
    EXPECT_EQ(query(dir / name, "SELECT COUNT(*) FROM offers"), kRows) << name;
    EXPECT_EQ(query(dir / name, "PRAGMA user_version"), 1) << name;
  }
}

// --- Waiting for another process's migration ---------------------------------------------

TEST(StoreOpenWaitTest, AnOpeningWaitingForAMigrationSaysSoAndGoesOn) {
  TempDir dir;
  const std::string path = dir / "old.db";
  ASSERT_TRUE(write_version1_file(path, 10));
  // Another process is migrating the file.
  auto migrating = os::FileLock::try_acquire(Store::lock_path(path), os::FileLock::Mode::Exclusive);
  ASSERT_TRUE(migrating && *migrating);
  std::mutex mutex;
  std::vector<std::string> told;
  std::atomic<bool> done{false};
  std::optional<Result<Store>> opened;
  std::thread opener([&] {
    opened.emplace(Store::open(path, [&](std::string_view text) {
      std::lock_guard lock(mutex);
      told.emplace_back(text);
    }));
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (!told.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(done);
  migrating->reset();
  opener.join();
  ASSERT_TRUE(*opened) << opened->error();
  EXPECT_EQ((*opened)->connection().query_int("PRAGMA user_version").value(), 2);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], kWaitingForMigration);
}

// Another process's migration is waited for as long as its files change, and given up once
// they have not changed for the stall limit, with a French error naming the file.
TEST(StoreOpenWaitTest, AMigrationIsWaitedForWhileItMovesAndGivenUpOnceItStalls) {
  TempDir dir;
  const std::string path = dir / "old.db";
  ASSERT_TRUE(write_version1_file(path, 10));
  constexpr auto kStall = std::chrono::milliseconds(2000);
  auto migrating = os::FileLock::try_acquire(Store::lock_path(path), os::FileLock::Mode::Exclusive);
  ASSERT_TRUE(migrating && *migrating);
  // The migration writes its copy aside for longer than the stall limit, then ends.
  std::thread copier([&] {
    std::ofstream copy(path + ".pre-v2-20260101T000000000000000.sqlite3.tmp");
    const auto end = std::chrono::steady_clock::now() + 5 * kStall / 2;
    while (std::chrono::steady_clock::now() < end) {
      copy << std::string(4096, 'x') << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    migrating->reset();
  });
  auto waited = Store::open(path, [](std::string_view) {}, kStall);
  copier.join();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited->connection().query_int("PRAGMA user_version").value(), 2);

  // A migration that no longer moves.
  migrating = os::FileLock::try_acquire(Store::lock_path(path), os::FileLock::Mode::Exclusive);
  ASSERT_TRUE(migrating && *migrating);
  std::vector<std::string> told;
  auto stalled = Store::open(path, [&](std::string_view text) { told.emplace_back(text); }, kStall);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().display(), "La mise à jour de la base " + path +
                                           " par un autre processus Brickwarden n'avance plus : ouverture "
                                           "abandonnée. Fermez cet autre processus puis réessayez.");
  EXPECT_EQ(told, std::vector<std::string>{std::string(kWaitingForMigration)});
}

// --- Files and folders the opening meets -------------------------------------------------

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A closed database holding the setting k = v, in a folder of its own under `dir`, which
// other users may enter.
std::string database_with_setting(const TempDir& dir, const std::string& folder) {
  ::chmod(dir.path().c_str(), 0755);
  const std::string path = dir / (folder + "/b.db");
  auto store = Store::open(path);
  EXPECT_TRUE(store) << store.error();
  if (store) {
    EXPECT_TRUE(store->set_setting("k", "v"));
  }
  return path;
}

// A new card read from a merchant page; the callers set its price and instant.
Offer merchant_page_offer() {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = "Carte graphique RTX 3090 24 Go";
  o.condition = OfferCondition::New;
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  return o;
}

// The file as the previous release leaves it: without the table of failed attempts (nor the
// triggers that count its writes), which only an opening that can write adds.
void make_previous_release_file(const std::string& path) {
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(store->execute("DROP TABLE collection_attempts"));
}

// The same file as an earlier release leaves it, with two listings: without the kept latest
// rows and the change counts either.
void make_earlier_release_file(const std::string& path) {
  auto store = Store::open(path);
  ASSERT_TRUE(store) << store.error();
  Offer o = merchant_page_offer();
  o.price_cents = 100'000;
  o.observed_at = "2025-01-01T10:00:00Z";
  std::vector<Offer> offers;
  for (const char* page : {"A", "B"}) {
    o.url = std::string("https://www.ldlc.com/fiche/") + page + ".html";
    offers.push_back(o);
  }
  ASSERT_TRUE(store->insert_offers(offers));
  // What the earlier release lacks goes in one transaction: a commit per trigger would hold the
  // tests to the disk's syncs.
  auto drop = sql::Transaction::begin(store->connection(), sql::Transaction::Kind::Immediate);
  ASSERT_TRUE(drop);
  ASSERT_TRUE(store->execute("DROP TRIGGER listing_latest_insert; DROP TRIGGER listing_latest_update;"
                             "DROP TRIGGER listing_latest_delete; DROP TABLE listing_latest;"));
  for (const std::string& trigger : change_counts::trigger_names()) {
    ASSERT_TRUE(store->execute("DROP TRIGGER " + trigger));
  }
  ASSERT_TRUE(store->execute("DROP TABLE change_counts; DROP TABLE collection_attempts"));
  ASSERT_TRUE(drop->commit());
}

TEST(StoreAccessTest, NewFoldersAndFilesAreTheOwnersOnlyAndExistingOnesKeepTheirModes) {
  TempDir dir;
  const mode_t umask_before = ::umask(022);
  {
    const std::string path = dir / "a/b/base.db";
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->set_setting("k", "v"));
    for (const std::string& made : {dir / "a", dir / "a/b"}) EXPECT_EQ(mode_of(made), 0700u) << made;
    for (const std::string& made : {path, path + "-wal", path + "-shm", Store::lock_path(path)}) {
      EXPECT_EQ(mode_of(made), 0600u) << made;
    }
  }
  {
    fs::create_directory(dir / "shared");
    ::chmod((dir / "shared").c_str(), 0755);
    const std::string path = dir / "shared/base.db";
    ASSERT_TRUE(Store::open(path));
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(Store::open(path));
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);
    EXPECT_EQ(mode_of(path), 0644u);
  }
  {
    // The copy aside of an older file holds all of it.
    const std::string path = dir / "old.db";
    ASSERT_TRUE(write_version1_file(path, 10));
    ASSERT_TRUE(Store::open(path));
    const auto copies = files_with(dir.path(), "old.db.pre-v2-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(mode_of(dir / copies[0]), 0600u);
  }
  ::umask(umask_before);
}

// A path that is no database is refused with its name, and nothing is created beside it.
// Every regular file in `dir` with its content.
std::map<std::string, std::string> contents_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// A database of the current version made with `sql` by another hand than ours.
void write_database(const std::string& path, const std::string& sql) {
  auto db = sql::Connection::open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute(sql));
}

TEST(StoreAccessTest, APathThatIsNoDatabaseIsRefusedByNameAndLeavesNothingBehind) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "bonjour\n";
  std::ofstream(dir / "short") << "SQLite";
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "file") << "x";
  // Another program's database.
  write_database(dir / "rendezvous.db", "CREATE TABLE rendezvous(at TEXT, who TEXT); PRAGMA user_version=1;");
  write_database(dir / "agenda.db", "CREATE TABLE agenda(at TEXT); INSERT INTO agenda VALUES('demain');");
  write_database(dir / "newer.db", "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); PRAGMA user_version=3;");
  // Another program's, with a table named as one of ours but no offers: none of ours is made in it.
  write_database(dir / "preferences.db", "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);");
  // A file of our version whose tables are not what ours are: it cannot be brought up to date.
  write_database(dir / "wrong.db", "CREATE TABLE offers(id INTEGER PRIMARY KEY, title TEXT); PRAGMA user_version=2;");
  // One of our files cut short.
  {
    const std::string whole = database_with_setting(dir, "whole");
    auto store = Store::open(whole);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->execute("CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                               "WHERE i<3000) INSERT INTO filler SELECT randomblob(300) FROM n;"
                               "DROP TABLE filler; VACUUM;"));
    store = AppError::Message("closed");
    std::ofstream(dir / "truncated.db", std::ios::binary)
        << std::ifstream(whole, std::ios::binary).rdbuf();
    fs::remove_all(dir / "whole");
    fs::resize_file(dir / "truncated.db", 3 * 4096);
  }
  const std::string huge = std::string(131'000, 'x');
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "notes.txt", "Base de données " + (dir / "notes.txt") + " inutilisable : pas une base SQLite"},
      {dir / "short", "Base de données " + (dir / "short") + " inutilisable : pas une base SQLite"},
      {dir / "folder", "Base de données " + (dir / "folder") + " inutilisable : dossier"},
      {dir / "fifo", "Base de données " + (dir / "fifo") + " inutilisable : pas un fichier ordinaire"},
      {dir / "file/b.db", "Dossier " + (dir / "file") + " impossible à créer : Not a directory (os error 20)"},
      {dir / "rendezvous.db", "Base de données " + (dir / "rendezvous.db") + " : ce n'est pas une base Brickwarden"},
      {dir / "agenda.db", "Base de données " + (dir / "agenda.db") + " : ce n'est pas une base Brickwarden"},
      {dir / "newer.db", "Base plus récente que cette version de Brickwarden : ouverture refusée"},
      {dir / "preferences.db", "Base de données " + (dir / "preferences.db") + " : ce n'est pas une base Brickwarden"},
      {dir / "wrong.db",
       "Base de données " + (dir / "wrong.db") + " inutilisable : la table offers n'a pas de colonne product_id"},
      {dir / "truncated.db",
       "Base de données " + (dir / "truncated.db") + " inutilisable : fichier de base endommagé"},
      {dir / "new/", "Base de données " + (dir / "new/") + " inutilisable : dossier"},
      {"", "Base de données impossible à ouvrir : chemin vide"},
      {dir / std::string("a\0b.db", 6), "Base de données " + (dir / "a") + " impossible à ouvrir : octet nul dans le chemin"},
      // A name longer than any the system takes is quoted up to 200 characters.
      {dir / huge,
       "Base de données " + std::string(text::first_characters(dir / huge, 200)) +
           "… inutilisable : File name too long (os error 36)"},
      {dir / (huge + "/b.db"),
       "Dossier " + std::string(text::first_characters(dir / huge, 200)) +
           "… impossible à créer : File name too long (os error 36)"},
  };
  const auto before = contents_in(dir.path());
  const auto names_before = names_in(dir.path());
  for (const Case& c : cases) {
    for (bool one_call : {false, true}) {
      auto store = one_call ? Store::open_for_one_call(c.path) : Store::open(c.path);
      ASSERT_FALSE(store) << c.path.substr(0, 300);
      EXPECT_EQ(store.error().display(), c.error);
    }
  }
  EXPECT_EQ(names_in(dir.path()), names_before);
  EXPECT_EQ(contents_in(dir.path()), before);
  EXPECT_TRUE(names_in(dir / "folder").empty());
}

// What takes the place of the lock file cannot stand for it: the opening says so, by name.
TEST(StoreAccessTest, AnUnusableLockFileIsRefusedByName) {
  TempDir dir;
  const std::string path = database_with_setting(dir, "base");
  const std::string lock = Store::lock_path(path);
  const std::string elsewhere = dir / "elsewhere";
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string why;
  };
  const Case cases[] = {
      {"a link", [&] { fs::create_symlink(elsewhere, lock); }, "lien symbolique"},
      {"a folder", [&] { fs::create_directory(lock); }, "dossier"},
      {"a FIFO", [&] { ::mkfifo(lock.c_str(), 0600); }, "pas un fichier ordinaire"},
  };
  for (const Case& c : cases) {
    fs::remove(lock);
    c.make();
    auto store = Store::open(path);
    ASSERT_FALSE(store) << c.what;
    EXPECT_EQ(store.error().display(), "Fichier de verrou " + lock + " inutilisable : " + c.why) << c.what;
  }
  EXPECT_FALSE(fs::exists(elsewhere));

  // Another user's lock file, for an opening that could write the database.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  fs::remove(lock);
  std::ofstream(lock).put('\n');
  ::chmod(lock.c_str(), 0644);
  ::chmod(fs::path(path).parent_path().c_str(), 0777);
  ::chmod(path.c_str(), 0666);
  const auto r = run_process(this_program(), kChildArgs, "",
                             child_env("open", {"BW_CHILD_DB=" + path, "BW_CHILD_AS_NOBODY=1"}));
  EXPECT_EQ(child_result(r), "Fichier de verrou " + lock + " inutilisable : Permission denied (os error 13)");
}

// A file that this process can read but not write, or that lies in a folder where it can
// create nothing, is read as it stands, without the lock file, which it could not create or
// open for writing.
TEST(StoreAccessTest, AFileThatCannotBeWrittenIsReadWithoutItsLockFile) {
  // Which release left the file: this one (with a failed attempt), the previous one (no table
  // of failed attempts) or an earlier one (no kept latest rows or change counts either).
  enum class Release { This, Previous, Earlier };
  struct Case {
    std::string what;
    mode_t folder_mode;
    mode_t file_mode;
    bool foreign_lock;    // another user's lock file lies beside it
    bool read_only_medium;
    Release release;
    std::string read;
  };
  const Case cases[] = {
      {"a read-only folder", 0555, 0444, false, false, Release::This, "ok v 0 counted 1"},
      {"a file that can be written in a folder where nothing can be made", 0555, 0666, false, false, Release::This,
       "ok v 0 counted 1"},
      {"a file that cannot be written, beside another user's lock file", 0777, 0444, true, false, Release::This,
       "ok v 0 counted 1"},
      {"a read-only medium", 0755, 0644, false, true, Release::This, "ok v 0 counted 1"},
      {"the previous release's file that cannot be written", 0777, 0444, false, false, Release::Previous,
       "ok v 0 uncounted 0"},
      {"an earlier release's file on a read-only medium", 0755, 0644, false, true, Release::Earlier,
       "ok v 2 uncounted 0"},
      {"an earlier release's file that cannot be written", 0777, 0444, false, false, Release::Earlier,
       "ok v 2 uncounted 0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = database_with_setting(dir, "base");
    if (c.release == Release::This) {
      auto store = Store::open(path);
      ASSERT_TRUE(store && store->record_failed_attempt("rtx-3090", 1));
    }
    if (c.release == Release::Previous) make_previous_release_file(path);
    if (c.release == Release::Earlier) make_earlier_release_file(path);
    const std::string folder = fs::path(path).parent_path();
    fs::remove(Store::lock_path(path));
    if (c.foreign_lock) {
      std::ofstream(Store::lock_path(path)).put('\n');
      ::chmod(Store::lock_path(path).c_str(), 0644);
    }
    ::chmod(path.c_str(), c.file_mode);
    ::chmod(folder.c_str(), c.folder_mode);
    const auto before = names_in(folder);
    // On the read-only medium even root cannot write.
    std::vector<std::string> env = {"BW_CHILD_DB=" + path,
                                     c.read_only_medium ? "BW_CHILD_READ_ONLY_FOLDER=" + folder : "BW_CHILD_AS_NOBODY=1"};
    const auto r = run_process(this_program(), kChildArgs, "", child_env("read", env));
    const std::string result = child_result(r);
    ::chmod(folder.c_str(), 0755);
    if (result == "skip") {
      std::cout << c.what << ": skipped (needs root)\n";
      continue;
    }
    EXPECT_EQ(result, c.read) << c.what;
    if (c.folder_mode == 0555 || c.read_only_medium) {
      EXPECT_EQ(names_in(folder), before) << c.what;
    }
  }
}

// --- Rows that no reader takes, mended by the opening ---------------------------------------

// One cool-down row spoilt by hand failed every source plan, so every collection and every
// answer built on one. The readers pass over it from the moment it is spoilt, the host reading
// as free; the opening that can write drops it and keeps the sound rows; the next openings find
// nothing to mend and write nothing.
TEST(StoreOpenRowsTest, CoolDownRowsTheReadersCannotTakeArePassedOverAndDroppedAtTheOpening) {
  const std::int64_t now = timeutil::now().seconds;
  const std::string ahead = std::to_string(now + 600);
  struct Case {
    const char* what;
    std::string edit;  // of eBay's row, cooling down with 503 until 600 s from now
    bool dropped;
    std::optional<std::uint16_t> status;  // eBay's, when it still cools down
  };
  const Case cases[] = {
      {"a status out of range", "status=70000", true, std::nullopt},
      {"a negative status", "status=-1", true, std::nullopt},
      {"a status that is no number", "status='trop'", true, std::nullopt},
      {"a date as text", "retry_at='demain'", true, std::nullopt},
      {"a date with a fraction", "retry_at=" + ahead + ".5", true, std::nullopt},
      {"a date with a fraction, gone by", "retry_at=1.5", true, std::nullopt},
      {"a host that is no text", "host=X'00'", true, std::nullopt},
      {"the largest status", "status=65535", false, 65535},
      {"a date gone by", "retry_at=" + std::to_string(now - 600), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "cooldowns.db";
    const auto expect_plan = [&](Store& store) {
      auto plan = source_statuses(store, now, {});
      ASSERT_TRUE(plan) << plan.error();
      ASSERT_EQ(plan->statuses.size(), 3u);
      EXPECT_EQ(plan->statuses[0].retry_at, now + 600);
      EXPECT_EQ(plan->statuses[0].status, 429);
      EXPECT_EQ(plan->statuses[1].status, c.status);
      EXPECT_EQ(plan->statuses[1].retry_at.has_value(), c.status.has_value());
    };
    {
      auto store = Store::open(path);
      ASSERT_TRUE(store) << store.error();
      ASSERT_TRUE(store->execute("INSERT INTO source_cooldowns VALUES('www.ldlc.com'," + ahead + ",429),"
                                 "('www.ebay.fr'," + ahead + ",503)"));
      ASSERT_TRUE(store->execute("UPDATE source_cooldowns SET " + c.edit + " WHERE host='www.ebay.fr'"));
      expect_plan(*store);
    }
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(*store->connection().query_int("SELECT count(*) FROM source_cooldowns"), c.dropped ? 1 : 2);
    expect_plan(*store);
    const std::int64_t before = *store->connection().query_int("PRAGMA data_version");
    ASSERT_TRUE(Store::open(path));
    EXPECT_EQ(*store->connection().query_int("PRAGMA data_version"), before) << "nothing left to mend";
  }

  // A checks' or cool-downs' table remade without one of its columns cannot be judged row by
  // row: the opening refuses the file, naming the column, before it writes anything, and one of
  // a newer version as newer, whichever of the two tables was remade and whatever spoilt rows
  // the other holds.
  for (const bool checks_remade : {true, false}) {
    for (const bool newer : {false, true}) {
      SCOPED_TRACE(std::string(checks_remade ? "checks remade" : "cool-downs remade") + (newer ? ", newer" : ""));
      TempDir dir;
      const std::string path = dir / "remade.db";
      {
        auto made = Store::open(path);
        ASSERT_TRUE(made) << made.error();
        ASSERT_TRUE(made->execute(
            checks_remade
                ? "DROP TABLE collection_checks; CREATE TABLE collection_checks(product_id TEXT PRIMARY KEY,"
                  "checked_at INTEGER NOT NULL); INSERT INTO collection_checks VALUES('rtx-3090',1000);"
                  "INSERT INTO source_cooldowns VALUES('www.ldlc.com','demain',429),('www.ebay.fr'," + ahead + ",503)"
                : "DROP TABLE source_cooldowns; CREATE TABLE source_cooldowns(host TEXT PRIMARY KEY,"
                  "retry_at INTEGER NOT NULL); INSERT INTO collection_checks VALUES('rtx-3090','hier',2),"
                  "('ryzen-7600',1000,2)"));
        if (newer) {
          ASSERT_TRUE(made->execute("PRAGMA user_version=3"));
        }
      }
      const std::string before = contents_of(path);
      auto opened = Store::open(path);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().display(),
                newer ? std::string("Base plus récente que cette version de Brickwarden : ouverture refusée")
                      : "Base de données " + path + " inutilisable : la table " +
                            (checks_remade ? "collection_checks n'a pas de colonne usable_count"
                                           : "source_cooldowns n'a pas de colonne status"));
      EXPECT_EQ(contents_of(path), before);
    }
  }
}

// A failure count at its largest value stays there, across openings: one more overflowed to a
// real, which no reader takes, so the product was asked again at once and counted from one. It
// waits its longest pause after each further failure.
TEST(StoreOpenRowsTest, AFailureCountStopsAtItsLargestValue) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  TempDir dir;
  const std::string path = dir / "failures.db";
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->record_failed_attempt("rtx-3090", 1000));
    ASSERT_TRUE(store->execute("UPDATE collection_attempts SET failures=" + std::to_string(kLargest - 1)));
  }
  for (const std::int64_t failed_at : {2000, 4000, 6000}) {
    SCOPED_TRACE(failed_at);
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->record_failed_attempt("rtx-3090", failed_at));
    auto failed = store->failed_attempt("rtx-3090");
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(*failed, (FailedAttempt{"rtx-3090", failed_at, kLargest}));
    for (const std::int64_t later : {std::int64_t{30}, kDueIntervalWithoutOffers - 1, kDueIntervalWithoutOffers}) {
      auto due = collection_due(*store, "rtx-3090", failed_at + later);
      ASSERT_TRUE(due) << due.error();
      EXPECT_EQ(*due, later == kDueIntervalWithoutOffers) << later << " s later";
    }
  }
}

// What the store's readers answer of the derived tables, on one line: each product's check,
// whether it is due, its standing failure, the failed attempts, and each source's cool-down.
std::string derived_reads(Store& store, std::int64_t now) {
  const spoilt_rows::Products p = spoilt_rows::products();
  std::string out;
  for (const std::string& id : {p.due, p.checked, p.failed}) {
    auto check = store.collection_check(id);
    auto due = check ? collection_due(store, id, now) : Result<bool>(check.error());
    auto failed = due ? store.failed_attempt(id) : Result<std::optional<FailedAttempt>>(due.error());
    if (!failed) return "error: " + failed.error().display();
    out += id + ": check " +
           (*check ? std::to_string((*check)->checked_at) + "/" + std::to_string((*check)->usable_count) : "none") +
           ", due " + (*due ? "yes" : "no") + ", failures " + std::to_string(*failed ? (*failed)->failures : 0) + "; ";
  }
  auto attempts = store.failed_attempts();
  if (!attempts) return "error: " + attempts.error().display();
  out += std::to_string(attempts->size()) + " failed;";
  auto plan = source_statuses(store, now, {});
  if (!plan) return "error: " + plan.error().display();
  for (const SourceStatus& status : plan->statuses) {
    out += " " + status.name + " " +
           (status.retry_at ? std::to_string(*status.retry_at) + "/" + std::to_string(*status.status) : "free");
  }
  return out;
}

// "derived-reads": opens BW_CHILD_DB and answers derived_reads at BW_CHILD_NOW.
[[maybe_unused]] const bool kDerivedReadsRole = register_child_role("derived-reads", [] {
  auto store = Store::open(env_or("BW_CHILD_DB", ""));
  if (!store) return store.error().display();
  return derived_reads(*store, std::stoll(env_or("BW_CHILD_NOW", "0")));
});

// A row of a derived table spoilt by hand (a check, a failed attempt, a cool-down) stopped
// every reader of it, and with them tracking, the towers and the agent's answers; a restart
// did not help. Every reader answers as if the row were not there (as on the same file with
// the row deleted): on a file held open while it is spoilt, after an opening that can write
// (which drops the row, keeps every other row of every table, and leaves nothing for the next
// opening to mend), and on a file this process can only read (which keeps the row).
TEST(StoreOpenRowsTest, SpoiltRowsOfTheDerivedTablesAreReadAsIfTheyWereNotThere) {
  const std::int64_t now = timeutil::now().seconds;
  TempDir seeds;
  const std::string seeded = seeds / "seeded.db";
  ASSERT_TRUE(spoilt_rows::seed(seeded, now));
  for (const spoilt_rows::Case& c : spoilt_rows::cases(now)) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string reference = dir / "reference.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, reference, c.reference));
    std::string expected;
    {
      auto store = Store::open(reference);
      ASSERT_TRUE(store) << store.error();
      expected = derived_reads(*store, now);
    }
    ASSERT_EQ(expected.find("error"), std::string::npos) << expected;
    if (!c.product.empty()) {
      EXPECT_NE(expected.find(c.product + ": check none, due yes, failures 0"), std::string::npos) << expected;
    }
    const auto counts = spoilt_rows::row_counts(reference);

    {
      const std::string held_path = dir / "held.db";
      ASSERT_TRUE(spoilt_rows::copy_with(seeded, held_path, ""));
      auto held = Store::open(held_path);
      ASSERT_TRUE(held) << held.error();
      ASSERT_TRUE(held->execute(c.edit));
      EXPECT_EQ(derived_reads(*held, now), expected) << "held open while spoilt";
    }
    const std::string path = dir / "spoilt.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, path, c.edit));
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(derived_reads(*store, now), expected) << "opened";
    EXPECT_EQ(spoilt_rows::row_counts(path), counts);
    const std::int64_t before = *store->connection().query_int("PRAGMA data_version");
    ASSERT_TRUE(Store::open(path));
    EXPECT_EQ(*store->connection().query_int("PRAGMA data_version"), before) << "nothing left to mend";

    TempDir shared;
    const std::string read_only = shared / "spoilt.db";
    ASSERT_TRUE(spoilt_rows::copy_with(seeded, read_only, c.edit));
    const std::string contents = contents_of(read_only);
    const std::string read =
        spoilt_rows::run_on_read_only_file(read_only, "derived-reads", {"BW_CHILD_NOW=" + std::to_string(now)});
    if (read == "skip") GTEST_SKIP() << "a read-only file needs root to make";
    EXPECT_EQ(read, expected) << "read-only";
    EXPECT_EQ(contents_of(read_only), contents) << "nothing written";
  }
}

// Values the readers take, however unusual, are no spoilt rows: the opening keeps them.
TEST(StoreOpenRowsTest, UnusualChecksTheReadersTakeAreKept) {
  const std::pair<const char*, CollectionCheck> cases[] = {
      {"checked_at=-5", {-5, 3}},
      {"usable_count=0", {1000, 0}},
      {"checked_at=4102444800", {4102444800, 3}},
      {"usable_count=9223372036854775807", {1000, 9223372036854775807u}},
  };
  for (const auto& [edit, check] : cases) {
    SCOPED_TRACE(edit);
    TempDir dir;
    const std::string path = dir / "checks.db";
    {
      auto store = Store::open(path);
      ASSERT_TRUE(store) << store.error();
      ASSERT_TRUE(store->record_collection_check("rtx-3090", 1000, 3));
      ASSERT_TRUE(store->execute(std::string("UPDATE collection_checks SET ") + edit));
    }
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error();
    auto read = store->collection_check("rtx-3090");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, check);
  }
}

// --- The write-ahead log under a reader that never pauses ---------------------------------

using sharing::size_of;

// Calls trim_wal until it cuts the log back (a reader met in the log leaves it for a later
// call); false when it never did.
bool trim_soon(Store& store) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    auto trimmed = store.trim_wal();
    if (!trimmed) {
      ADD_FAILURE() << trimmed.error();
      return false;
    }
    if (*trimmed) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// While some reader is always in the middle of a read, SQLite can never restart the log,
// which then grows with every write (a reader that keeps one read open stands here for
// readers that follow each other without a pause); trimming at a quiet moment cuts it back
// while other readers go on reading.
TEST(StoreWalTest, TrimCutsTheLogBackWhileReadersGoOn) {
  TempDir dir;
  const std::string path = dir / "wal.db";
  const std::string wal = path + "-wal";
  auto writer = Store::open(path);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->connection().query_int("PRAGMA journal_size_limit").value(), kWalLimitBytes);
  EXPECT_FALSE(*writer->trim_wal());  // a small log is left alone

  auto long_reader = Store::open(path);
  ASSERT_TRUE(long_reader);
  ASSERT_TRUE(sharing::grow_log(*writer, *long_reader));
  ASSERT_TRUE(long_reader->execute("COMMIT"));

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      auto store = Store::open(path);
      while (store && !stop) {
        (void)store->latest_offers(std::string("rtx-3090"), false);
        ++reads;
      }
    });
  }
  while (reads < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool trimmed = trim_soon(*writer);
  const auto after = size_of(wal);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(trimmed);
  EXPECT_LE(after, static_cast<std::uintmax_t>(kWalLimitBytes));
}

// The cut-back takes the write lock only when it can be done at once: another process that
// keeps writing meanwhile never waits on it, let alone fails, whether a reader of an older
// state makes it give up or it succeeds.
TEST(StoreWalTest, CuttingTheLogBackNeverMakesAnotherProcessWait) {
  TempDir dir;
  const std::string path = dir / "wal.db";
  const std::string stop = dir / "stop";
  auto trimmer = Store::open(path);
  ASSERT_TRUE(trimmer);
  auto old_reader = Store::open(path);
  ASSERT_TRUE(old_reader);
  ASSERT_TRUE(sharing::grow_log(*trimmer, *old_reader));

  ProcessResult child;
  std::thread writer([&] { child = run_process(BW_SHARING_ROLE, {"writer", path, stop}); });
  const auto writes = [&] {
    auto value = trimmer->read_setting("writes");
    return value && *value ? std::stol(**value) : 0L;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (writes() < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(writes(), 20);

  // The old reader still needs the log: nothing to do for now.
  auto held = trimmer->trim_wal();
  ASSERT_TRUE(held) << held.error();
  EXPECT_FALSE(*held);
  const long before = writes();
  while (writes() < before + 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Then it is tried while the other process goes on writing: a write met in the log makes
  // it give up that time (under a load of writes, perhaps every time), and the writes
  // themselves cut the log back to SQLite's size limit once a checkpoint has copied it whole.
  ASSERT_TRUE(old_reader->execute("COMMIT"));
  const auto cut_back = [&] {
    for (int attempt = 0; attempt < 300 && size_of(path + "-wal") > kWalLimitBytes; ++attempt) {
      auto tried = trimmer->trim_wal();
      ASSERT_TRUE(tried) << tried.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  cut_back();
  std::ofstream(stop).put('\n');
  writer.join();
  cut_back();
  EXPECT_LE(size_of(path + "-wal"), static_cast<std::uintmax_t>(kWalLimitBytes));
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  const sharing::PartyReport report = sharing::read_report("writer", child.out);
  // The writer's own commits may cut the log once the old reader is gone, before the
  // trimmer's next try: the writes counted above are all there need be.
  EXPECT_GE(report.done, 40);
  EXPECT_TRUE(report.refused.empty()) << ::testing::PrintToString(report.refused);
  // How long its writes took is measured apart (bench/sharing_bench.cpp): on a busy machine
  // any write may take long, waiting or not.
}

}  // namespace
}  // namespace bw
