/*
 * Tests offer collection at three levels: merging the merchant readers of one product, the channel
 * that carries a job's messages, and whole jobs writing to a real database file. Lambdas stand in
 * for the merchants in the first tests; later ones serve pages from a local HTTPS server and, in
 * some, hand them to a page reader process. Most jobs run on the test's own thread:
 * collection_worker takes the job with its sender, messages queue up, and drain reads them after
 * it returns. The fixture keeps its own store on the same database path, to seed rows before a job
 * and inspect them after.
 */
#include "collection/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "records/offer_key.h"
#include "store/store.h"
#include "support/ebay_pages.h"
#include "support/hostile_pages.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/unstartable_readers.h"
#include "records/watch.h"

namespace bw {
namespace {

using timeutil::Instant;

// Fixed so that stored times can be compared exactly: the fixture's manual clock starts here, and
// a check written by a job run on that clock must have checked_at equal to kNow.seconds.
const Instant kNow = *timeutil::parse_rfc3339("2025-01-31T12:00:00Z");

// Adding n to both the URL and the price keeps the offers of one reading distinct: with the
// default price, n = 0 gives 100000 cents and n = 1 gives 100001. Reusing an n for the same source
// gives the same URL again, which lets a test change the price of a known listing.
Offer offer_for(const CatalogEntry& entry, const std::string& source, int n, bool measured = true,
                std::int64_t price = 100000) {
  Offer o;
  o.product_id = std::string(entry.id);
  o.source = source;
  o.shop = source == "ldlc" ? "LDLC" : "Vendeur " + std::to_string(n);
  o.title = std::string(entry.name);
  o.url = "https://www." + source + ".example.fr/annonce/" + std::to_string(n);
  o.condition = OfferCondition::New;
  o.price_cents = price + n;
  o.shipping_cents = 0;
  o.observed_at = timeutil::format_rfc3339_millis(kNow);
  o.measured = measured;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

// Readers that answer without network: each returns its offers and one note.
MerchantReaders fake_readers(int offers_each = 1) {
  // The source name and the count are captured by value, since the readers are used after this
  // function has returned.
  auto make = [offers_each](std::string source) {
    return [source, offers_each](Fetcher&, const CatalogEntry& entry, std::string_view, const std::atomic<bool>&) {
      SourceReading r;
      for (int i = 0; i < offers_each; ++i) r.offers.push_back(offer_for(entry, source, i));
      r.notes.push_back(source + " : lu");
      return r;
    };
  };
  // The order is that of the reader fields, ldlc, ebay and ipczen. A swap here would still
  // compile, as the three have the same type.
  return MerchantReaders{make("ldlc"), make("ebay"), make("ipczen")};
}

// The fetcher is a real one, needed to call collect_family, but the fake readers ignore it, so
// nothing is requested through it.
std::unique_ptr<Fetcher> offline_fetcher() {
  auto f = Fetcher::create();
  EXPECT_TRUE(f);
  return std::move(f).value();
}

// The id must be in the catalogue: the lookup is dereferenced without a check.
const CatalogEntry& entry(std::string_view id) { return *find_catalog_product(id); }

// The note that collect_family puts after those of the merchants. Tests compare whole note lists,
// so it also marks that the family went through to its end; a cancel before connecting leaves it
// out.
constexpr const char* kClosing = "Leboncoin : pas d'aspiration. Amazon : pas dans le classement de l'app bureau.";

// With the flag already set, the result is still a success that names the product, but it holds
// one note and not even the closing one.
TEST(CollectFamilyTest, CancelBeforeConnecting) {
  auto fetcher = offline_fetcher();
  std::atomic<bool> cancel{true};
  MerchantReaders readers = fake_readers();
  // Replacing the first reader is enough: the other two fakes would each add a note if they ran,
  // and the exact comparison of the notes below would then fail.
  readers.ldlc = [](Fetcher&, const CatalogEntry&, std::string_view, const std::atomic<bool>&) -> SourceReading {
    ADD_FAILURE() << "no reader may run";
    return {};
  };
  auto got = collect_family(*fetcher, entry("rtx-3090"), cancel, readers);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->product_id, "rtx-3090");
  EXPECT_TRUE(got->offers.empty());
  EXPECT_EQ(got->notes, std::vector<std::string>{"Annulé avant connexion"});
}

// The readers run on threads, yet offers and notes must come out in the merchants' order and not
// in the order the threads finish. The second call shows that the third merchant depends on the
// product: rtx-3090 gets three readings, ram-32-ddr5 two.
TEST(CollectFamilyTest, MergesInMerchantOrder) {
  auto fetcher = offline_fetcher();
  std::atomic<bool> cancel{false};
  auto three = collect_family(*fetcher, entry("rtx-3090"), cancel, fake_readers());
  ASSERT_TRUE(three);
  ASSERT_EQ(three->offers.size(), 3u);
  EXPECT_EQ(three->offers[0].source, "ldlc");
  EXPECT_EQ(three->offers[2].source, "ipczen");
  EXPECT_EQ(three->notes, (std::vector<std::string>{"ldlc : lu", "ebay : lu", "ipczen : lu", kClosing}));
  auto two = collect_family(*fetcher, entry("ram-32-ddr5"), cancel, fake_readers());
  ASSERT_TRUE(two);
  EXPECT_EQ(two->notes, (std::vector<std::string>{"ldlc : lu", "ebay : lu", kClosing}));
}

// The job's flag itself reaches every reader, so that a page being read can be abandoned.
TEST(CollectFamilyTest, TheCancelFlagReachesTheReaders) {
  auto fetcher = offline_fetcher();
  std::atomic<bool> cancel{false};
  // Atomic because the three copies of the reader count from different threads.
  std::atomic<int> seen{0};
  auto reader = [&](Fetcher&, const CatalogEntry&, std::string_view, const std::atomic<bool>& flag) {
    // Compares addresses, not values: a copy of the flag would read false here just the same, but
    // would never show a cancel made later.
    if (&flag == &cancel) ++seen;
    return SourceReading{};
  };
  ASSERT_TRUE(collect_family(*fetcher, entry("rtx-3090"), cancel, MerchantReaders{reader, reader, reader}));
  EXPECT_EQ(seen, 3);
}

// An exception in one reader must not lose the others: two remaining readers with two offers each
// give 4 offers. The failure note takes the place of that merchant's notes, between its
// neighbours, and the exception's own text is not shown.
TEST(CollectFamilyTest, AFailingReaderBecomesItsNote) {
  auto fetcher = offline_fetcher();
  std::atomic<bool> cancel{false};
  MerchantReaders readers = fake_readers(2);
  readers.ebay = [](Fetcher&, const CatalogEntry&, std::string_view, const std::atomic<bool>&) -> SourceReading {
    throw std::runtime_error("lecteur en panne");
  };
  auto got = collect_family(*fetcher, entry("rtx-3090"), cancel, readers);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->offers.size(), 4u);
  EXPECT_EQ(got->notes, (std::vector<std::string>{"ldlc : lu", "Collecte : un fil marchand a échoué.",
                                                  "ipczen : lu", kClosing}));
}

TEST(CollectFamilyTest, CoverageNotes) {
  auto fetcher = offline_fetcher();
  std::atomic<bool> cancel{false};
  MerchantReaders unmeasured = fake_readers();
  // This reader returns an offer without a measured price and no note, so the notes that remain
  // are those collect_family writes itself.
  unmeasured.ldlc = [](Fetcher&, const CatalogEntry& e, std::string_view, const std::atomic<bool>&) {
    SourceReading r;
    r.offers.push_back(offer_for(e, "ldlc", 1, /*measured=*/false));
    return r;
  };
  unmeasured.ebay = unmeasured.ldlc;
  auto none = collect_family(*fetcher, entry("ram-32-ddr5"), cancel, unmeasured);
  ASSERT_TRUE(none);
  // Built from the catalogue name, as the note is. It is expected when no measured offer is left,
  // whether none was found or a cancel dropped them.
  const std::string no_price = std::string(entry("ram-32-ddr5").name) +
                               " : aucun prix extrait. Famille non couverte par cette collecte.";
  EXPECT_EQ(none->notes, (std::vector<std::string>{no_price, kClosing}));
  // Cancel seen after the readers: offers dropped, notes kept.
  MerchantReaders cancelling = fake_readers();
  // Setting the flag from inside a reader gets past the check made before connecting, so the check
  // after the readers is the one under test. The fake ldlc reader ignores the flag, hence its note
  // is expected too.
  cancelling.ebay = [&cancel](Fetcher&, const CatalogEntry& e, std::string_view, const std::atomic<bool>&) {
    cancel = true;
    SourceReading r;
    r.offers.push_back(offer_for(e, "ebay", 1));
    r.notes.push_back("ebay : lu");
    return r;
  };
  auto cancelled = collect_family(*fetcher, entry("ram-32-ddr5"), cancel, cancelling);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->offers.empty());
  EXPECT_EQ(cancelled->notes, (std::vector<std::string>{"ldlc : lu", "ebay : lu", no_price, kClosing}));
}

TEST(CollectFamilyTest, AThreadThatCannotStartIsAFailure) {
  auto fetcher = offline_fetcher();
  std::atomic<bool> cancel{false};
  std::atomic<int> ran{0};
  MerchantReaders readers = fake_readers();
  // Counts its runs so the test can tell, after collect_family has returned, whether the first
  // thread was allowed to finish.
  readers.ldlc = [&ran](Fetcher&, const CatalogEntry&, std::string_view, const std::atomic<bool>&) {
    ++ran;
    return SourceReading{};
  };
  int started = 0;
  // Stands in for the creation of a thread: the first call starts a real one, the second throws
  // what std::thread throws when the system has no thread to give. The failure thus comes while
  // one reader is already running.
  ThreadStarter starter = [&started](std::function<void()> body) {
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  auto got = collect_family(*fetcher, entry("rtx-3090"), cancel, readers, starter);
  // The exception must come back as a failed result and not leave collect_family. Destroying a
  // std::thread that is still joinable would end the program, so the running one has to be joined
  // first.
  EXPECT_FALSE(got);
  EXPECT_EQ(ran.load(), 1);  // the thread already started was waited for

  // std::thread's constructor may also fail with bad_alloc: the same failure, not a crash
  // with a running thread left unjoined.
  ran = 0;
  // Both counters go back to zero, since the starter fails on its second call and the reader is
  // again expected to have run once.
  started = 0;
  ThreadStarter out_of_memory = [&started](std::function<void()> body) {
    if (++started == 2) throw std::bad_alloc();
    return std::thread(std::move(body));
  };
  auto again = collect_family(*fetcher, entry("rtx-3090"), cancel, readers, out_of_memory);
  EXPECT_FALSE(again);
  EXPECT_EQ(ran.load(), 1);
}

// --- The channel --------------------------------------------------------------------------

// Replacing either end by assignment releases the end it held, as dropping it would.
TEST(CollectorChannelTest, AssigningOverAnEndReleasesIt) {
  auto old_queue = std::make_shared<CollectorQueue>();
  CollectorSender old_sender(old_queue);
  CollectorReceiver receiver(old_queue);
  auto [new_sender, new_receiver] = make_collector_channel();
  // The receiver leaves old_queue for the new channel. Its old queue must be marked as having no
  // receiver, otherwise a sender would go on filling a queue that nobody empties.
  receiver = std::move(new_receiver);
  old_sender.send(CollectorProgress{1, 1, "perdu"});
  EXPECT_TRUE(old_queue->receiver_gone);
  EXPECT_TRUE(old_queue->messages.empty());  // nobody will read it: not kept

  auto other_queue = std::make_shared<CollectorQueue>();
  CollectorReceiver other_receiver(other_queue);
  CollectorSender sender(other_queue);
  // The same for the other end: other_queue loses its one sender, so its receiver must see Closed
  // rather than Empty, or it would go on waiting for messages that cannot come.
  sender = std::move(new_sender);
  CollectorMessage message;
  EXPECT_EQ(other_receiver.try_receive(message), CollectorReceiver::State::Closed);
  // Both ends of the new channel have now been moved into place by assignment, and a message must
  // still pass from one to the other.
  sender.send(CollectorProgress{1, 2, "lu"});
  EXPECT_EQ(receiver.try_receive(message), CollectorReceiver::State::Message);
}

// --- The job ------------------------------------------------------------------------------

CollectJob make_job(CollectorSender sender, std::string db_path, std::vector<std::string> ids,
                    std::shared_ptr<std::atomic<bool>> cancel) {
  // Positional, so the values must follow the order of the fields in CollectJob. Those left empty
  // are filled in by the tests that need them, such as the readers, the clock or the fetcher
  // options, before the job is handed over.
  CollectJob job{std::move(sender), std::move(db_path), std::move(ids), std::move(cancel), {}, {}, {}, nullptr, {}, {}};
  job.pause = std::chrono::milliseconds(1);
  return job;
}

// What was read from a channel. An absent report with closed set means that the sender went away
// without ever reporting, as when the worker could not start.
struct JobRun {
  std::vector<CollectorProgress> progress;
  std::optional<CollectionReport> report;
  bool closed = false;
};

// Reads what is there and does not wait: on an empty but open channel it returns with closed still
// false. A caller with a worker on another thread must therefore call it again and join the parts.
// It also checks the order of messages, progress first and then at most one report, but within one
// call, as each call starts with a fresh JobRun.
JobRun drain(CollectorReceiver& receiver) {
  JobRun run;
  CollectorMessage message;
  for (;;) {
    const auto state = receiver.try_receive(message);
    if (state == CollectorReceiver::State::Closed) {
      run.closed = true;
      return run;
    }
    if (state == CollectorReceiver::State::Empty) return run;
    if (auto* p = std::get_if<CollectorProgress>(&message)) {
      EXPECT_FALSE(run.report) << "progress after the report";
      run.progress.push_back(*p);
    } else {
      EXPECT_FALSE(run.report) << "two reports";
      run.report = std::get<CollectionReport>(message);
    }
  }
}

class CollectionJobTest : public ::testing::Test {
 protected:
  // Opening the store before any job runs means the tables are there for tests that seed rows by
  // SQL. A fatal failure here keeps the test body from running, so tests can use store_ without
  // checking it.
  void SetUp() override {
    db_path_ = dir_ / "brickwarden.db";
    auto store = Store::open(db_path_);
    ASSERT_TRUE(store);
    store_.emplace(std::move(store).value());
  }

  // Runs a job on this thread with fake readers and returns what the channel carried.
  JobRun run(std::vector<std::string> ids, MerchantReaders readers = fake_readers(), bool cancel_first = false,
             std::function<std::chrono::steady_clock::time_point()> monotonic = {}) {
    // The sender goes into the job and the job into the worker, so nothing in the test keeps the
    // channel open. This is why the channel must be closed once collection_worker has returned.
    auto [sender, receiver] = make_collector_channel();
    CollectJob job = make_job(std::move(sender), db_path_, std::move(ids), std::make_shared<std::atomic<bool>>(cancel_first));
    job.readers = std::move(readers);
    // The job uses the fixture's clock by pointer. It stays at kNow unless moved, so several runs
    // in one test all happen at the same instant.
    job.clock = &clock_;
    job.pause = std::chrono::milliseconds(1);
    job.monotonic_now = std::move(monotonic);
    collection_worker(std::move(job));
    JobRun result = drain(receiver);
    EXPECT_TRUE(result.closed);
    return result;
  }

  // For queries that give one integer, such as a COUNT or a single row's column: the result is
  // dereferenced unchecked.
  std::int64_t count(const std::string& sql) { return *store_->connection().query_int(sql); }
  // The products whose attempts failed, each with its failures in a row.
  std::vector<std::pair<std::string, std::int64_t>> failures() {
    std::vector<std::pair<std::string, std::int64_t>> out;
    const auto attempts = store_->failed_attempts();
    EXPECT_TRUE(attempts) << attempts.error();
    if (!attempts) return out;
    // Keeps the order given by failed_attempts, which the tests compare as it stands: psu-1000 is
    // expected before rtx-3060-12 even where the job listed them the other way round.
    for (const FailedAttempt& attempt : *attempts) out.emplace_back(attempt.product_id, attempt.failures);
    return out;
  }

  // Declared before store_, so destroyed after it: the database connection is closed before the
  // directory object goes.
  TempDir dir_;
  std::string db_path_;
  std::optional<Store> store_;
  timeutil::ManualClock clock_{kNow};
};

// Even with nothing to do the job must send its report, neither failed nor cancelled, because
// whoever reads the channel takes the report as the normal end.
TEST_F(CollectionJobTest, EmptyList) {
  const JobRun r = run({});
  EXPECT_TRUE(r.progress.empty());
  ASSERT_TRUE(r.report);
  EXPECT_TRUE(r.report->notes.empty());
  EXPECT_EQ(r.report->observations, 0u);
  EXPECT_FALSE(r.report->failed);
  EXPECT_FALSE(r.report->cancelled);
}

// An unknown id sends no progress message but still takes its place in the count. With one unknown
// and one known id, the single message therefore says 2 of 2, not 1 of 1.
TEST_F(CollectionJobTest, UnknownIdsCountInTheProgress) {
  const JobRun r = run({"inconnu", "rtx-3060-12"});
  ASSERT_EQ(r.progress.size(), 1u);
  EXPECT_EQ(r.progress[0].done, 2u);
  EXPECT_EQ(r.progress[0].total, 2u);
  EXPECT_EQ(r.progress[0].text, "GeForce RTX 3060 12 Go");
  EXPECT_EQ(progress_label(r.progress[0]), "Recherche 2/2 : GeForce RTX 3060 12 Go");
  ASSERT_TRUE(r.report);
  // Two merchants serve this product and each fake returns one offer, hence 2 observations and 2
  // rows.
  EXPECT_EQ(r.report->observations, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers WHERE product_id='rtx-3060-12'"), 2);
  auto check = store_->collection_check("rtx-3060-12");
  // Two levels to test: the outer one tells whether the query worked, the inner one whether the
  // product has a check at all.
  ASSERT_TRUE(check && *check);
  EXPECT_EQ((*check)->checked_at, kNow.seconds);
}

TEST_F(CollectionJobTest, RefusedOffersAreDroppedAndTheCheckStillWritten) {
  MerchantReaders readers = fake_readers();
  readers.ldlc = [](Fetcher&, const CatalogEntry& e, std::string_view, const std::atomic<bool>&) {
    SourceReading r;
    Offer bad = offer_for(e, "ldlc", 1);
    // The URL is the one field changed from an offer that the store accepts in other tests, so it
    // alone explains the refusal.
    bad.url = "http://10.0.0.1/";
    r.offers.push_back(bad);
    return r;
  };
  readers.ebay = readers.ldlc;
  const JobRun r = run({"psu-1000"}, readers);
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.report->observations, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 0);
  // A row with a count of 0 says that the product was read and gave nothing usable. No row at all
  // would say that it was not read, which is the case of a deferred product.
  EXPECT_EQ(count("SELECT usable_count FROM collection_checks WHERE product_id='psu-1000'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks"), 1);
}

TEST_F(CollectionJobTest, DeferredWhenEverySourceCoolsDown) {
  // Cool-downs set 600 and 60 seconds after kNow. The job reads the manual clock, so both still
  // hold however long the test takes. They cover both merchants of psu-1000 but two of the three
  // of rtx-3090.
  ASSERT_TRUE(store_->execute("INSERT INTO source_cooldowns(host,retry_at,status) VALUES"
                              "('www.ldlc.com'," + std::to_string(kNow.seconds + 600) + ",429),"
                              "('www.ebay.fr'," + std::to_string(kNow.seconds + 60) + ",503)"));
  const JobRun r = run({"psu-1000", "rtx-3090"});
  ASSERT_TRUE(r.report);
  // rtx-3090 is still served by its third merchant.
  ASSERT_EQ(r.progress.size(), 1u);
  // The deferred product sends no progress, yet counts: the only message, for rtx-3090, is already
  // at position 2.
  EXPECT_EQ(r.progress[0].done, 2u);
  ASSERT_FALSE(r.report->notes.empty());
  EXPECT_EQ(r.report->notes[0], std::string(entry("psu-1000").name) + " : sources différées, famille non relevée.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks WHERE product_id='psu-1000'"), 0);
}

// The job stops before it reads any product, so the note that collect_family writes for a cancel
// before connecting does not appear, and a cancel is not reported as a failure.
TEST_F(CollectionJobTest, CancelBeforeTheFirstProduct) {
  const JobRun r = run({"rtx-3090"}, fake_readers(), /*cancel_first=*/true);
  EXPECT_TRUE(r.progress.empty());
  ASSERT_TRUE(r.report);
  EXPECT_TRUE(r.report->notes.empty());
  EXPECT_TRUE(r.report->cancelled);
  EXPECT_FALSE(r.report->failed);
}

TEST_F(CollectionJobTest, CancelWhileReadersRunStoresNothingOfThatProduct) {
  // A check at time 42 with 7 usable offers, values no job would write here, so the last assertion
  // can tell whether the row was touched.
  ASSERT_TRUE(store_->record_collection_check("psu-1000", 42, 7));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  MerchantReaders readers = fake_readers();
  readers.ebay = [cancel](Fetcher&, const CatalogEntry& e, std::string_view, const std::atomic<bool>&) {
    cancel->store(true);
    SourceReading r;
    r.offers.push_back(offer_for(e, "ebay", 1));
    return r;
  };
  // Built by hand and not through run(), because the reader must hold the same flag as the job.
  auto [sender, receiver] = make_collector_channel();
  CollectJob job = make_job(std::move(sender), db_path_, {"psu-1000", "rtx-3090"}, cancel);
  job.readers = readers;
  job.clock = &clock_;
  collection_worker(std::move(job));
  const JobRun r = drain(receiver);
  ASSERT_TRUE(r.report);
  EXPECT_TRUE(r.report->cancelled);
  EXPECT_FALSE(r.report->failed);
  // The cancelled product loses its offers but keeps its notes, so the closing note still reaches
  // the report. One progress message shows that psu-1000 was announced before its readers ran and
  // that rtx-3090 was never reached.
  EXPECT_EQ(r.report->notes.back(), kClosing);
  EXPECT_EQ(r.progress.size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 0);
  EXPECT_EQ((*store_->collection_check("psu-1000"))->checked_at, 42);
}

TEST_F(CollectionJobTest, TheNinetySecondBound) {
  auto base = std::chrono::steady_clock::now();
  int calls = 0;
  // The bound starts at the first reading; the third product starts 90.001 s after it.
  auto monotonic = [&]() {
    ++calls;
    if (calls == 1) return base;
    // Calls 2 and 3 come before the first two products and return exactly 90 s, which is still
    // within the bound. Call 4, before the third, returns 90.001 s and stops the job. One more
    // reading of the clock anywhere in the job would shift this count and change which product is
    // cut.
    if (calls <= 3) return base + std::chrono::seconds(90);
    return base + std::chrono::milliseconds(90'001);
  };
  const JobRun r = run({"psu-1000", "ssd-nvme-2tb", "ram-32-ddr5"}, fake_readers(), false, monotonic);
  ASSERT_TRUE(r.report);
  EXPECT_EQ(r.progress.size(), 2u);
  EXPECT_EQ(r.report->notes.back(), "Recherche bornée à 90 secondes : résultats partiels.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks WHERE product_id='ram-32-ddr5'"), 0);
}

TEST_F(CollectionJobTest, AnArmedWatchRaisesOneAlert) {
  // The watch starts disarmed, with a limit of 200000 cents. The first run's offers at 100000 are
  // already below it, which shows that the first reading arms the watch without raising an alert.
  ASSERT_TRUE(store_->execute("INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,updated_at) "
                              "VALUES('psu-1000',200000,1,0,180,'2025-01-01T00:00:00.000Z')"));
  const JobRun first = run({"psu-1000"});
  ASSERT_TRUE(first.report);
  EXPECT_EQ(first.report->new_alerts, 0u);  // the first reading arms the watch
  MerchantReaders cheaper = fake_readers();
  cheaper.ldlc = [](Fetcher&, const CatalogEntry& e, std::string_view, const std::atomic<bool>&) {
    SourceReading r;
    // With n = 0 this has the same URL as the ldlc offer of the first run, so it is a known
    // listing that falls from 100000 to 90000 cents.
    r.offers.push_back(offer_for(e, "ldlc", 0, true, 90000));
    return r;
  };
  const JobRun second = run({"psu-1000"}, cheaper);
  ASSERT_TRUE(second.report);
  EXPECT_EQ(second.report->new_alerts, 1u);
  // The same price read again must not raise a second alert, which the count of rows in the table
  // confirms.
  const JobRun third = run({"psu-1000"}, cheaper);
  EXPECT_EQ(third.report->new_alerts, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts"), 1);
}

TEST_F(CollectionJobTest, SetUpAndStoreFailuresEndTheJob) {
  auto [sender, receiver] = make_collector_channel();
  // The byte 0xFF never occurs in valid UTF-8, so the path is refused before any database is
  // opened. No readers are set, as the job must end before it needs them.
  CollectJob job = make_job(std::move(sender), dir_ / "base-\xff.db", {"rtx-3090"}, std::make_shared<std::atomic<bool>>(false));
  collection_worker(std::move(job));
  const JobRun bad_path = drain(receiver);
  ASSERT_TRUE(bad_path.report);
  EXPECT_EQ(bad_path.report->notes, std::vector<std::string>{"Chemin non UTF-8"});
  EXPECT_TRUE(bad_path.report->failed);

  // A store error at the second product drops the notes gathered so far; the first
  // product's rows stay.
  ASSERT_TRUE(store_->execute("CREATE TRIGGER refuse_ssd BEFORE INSERT ON collection_checks "
                              "WHEN NEW.product_id='ssd-nvme-2tb' BEGIN SELECT RAISE(ABORT,'refus du test'); END;"));
  // The products are stored one after the other. psu-1000 is complete when the trigger aborts the
  // insert for ssd-nvme-2tb, and its check must survive that failure.
  const JobRun failed = run({"psu-1000", "ssd-nvme-2tb"});
  ASSERT_TRUE(failed.report);
  EXPECT_EQ(failed.report->notes,
            std::vector<std::string>{"Base de données " + db_path_ + " : refus du test"});
  // Zero although the first product was stored: after a store error the report carries nothing but
  // that error. A page reader failure during a job, tested further down, keeps the earlier counts
  // and notes.
  EXPECT_EQ(failed.report->observations, 0u);
  EXPECT_TRUE(failed.report->failed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks WHERE product_id='psu-1000'"), 1);
}

TEST_F(CollectionJobTest, AWorkerThatCannotStartClosesTheChannel) {
  auto [sender, receiver] = make_collector_channel();
  CollectJob job = make_job(std::move(sender), db_path_, {"rtx-3090"}, std::make_shared<std::atomic<bool>>(false));
  ThreadStarter refuse = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // The job was moved in, so its sender must be released when the start fails. Otherwise the
  // receiver would see Empty for ever instead of Closed. No report can come, as the worker never
  // ran.
  EXPECT_FALSE(start_collection_job(std::move(job), refuse));
  const JobRun r = drain(receiver);
  EXPECT_TRUE(r.closed);
  EXPECT_FALSE(r.report);

  auto [sender2, receiver2] = make_collector_channel();
  CollectJob job2 = make_job(std::move(sender2), db_path_, {"rtx-3090"}, std::make_shared<std::atomic<bool>>(false));
  // Running out of memory when creating the thread must end the same way as the system refusing
  // one.
  ThreadStarter out_of_memory = [](std::function<void()>) -> std::thread { throw std::bad_alloc(); };
  EXPECT_FALSE(start_collection_job(std::move(job2), out_of_memory));
  EXPECT_TRUE(drain(receiver2).closed);

  // Made without a job or a channel, and marked both cancelled and failed.
  const CollectionReport interrupted = interrupted_report();
  EXPECT_EQ(interrupted.notes, std::vector<std::string>{"Collecteur interrompu"});
  EXPECT_TRUE(interrupted.cancelled && interrupted.failed);
}

TEST_F(CollectionJobTest, ADetachedWorkerReportsThenCloses) {
  auto [sender, receiver] = make_collector_channel();
  CollectJob job = make_job(std::move(sender), db_path_, {"psu-1000"}, std::make_shared<std::atomic<bool>>(false));
  job.readers = fake_readers();
  // The first reader holds the worker until the test has seen that the program's end would
  // wait for it.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  // The capture copies the present reader before the assignment replaces it, so the new one can
  // wait and then call the old. The gate is shared by pointer because a detached worker may
  // outlive this test's local variables if an assertion ends the test early.
  job.readers->ldlc = [gate, inner = job.readers->ldlc](Fetcher& f, const CatalogEntry& e, std::string_view url,
                                                        const std::atomic<bool>& cancel) {
    while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inner(f, e, url, cancel);
  };
  ASSERT_TRUE(start_collection_job(std::move(job)));
  // With the gate shut the worker cannot finish, so a wait of 50 ms must run out and return false.
  // The gate is opened after this, and then the longer wait must succeed.
  EXPECT_FALSE(wait_for_collection_workers(std::chrono::milliseconds(50)));
  gate->store(true);
  EXPECT_TRUE(wait_for_collection_workers(std::chrono::seconds(60)));
  JobRun all;
  // The worker is on another thread, so one drain may find part of the messages. The loop joins
  // the parts until the channel closes, for at most 500 turns of 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !all.closed; ++i) {
    JobRun part = drain(receiver);
    for (auto& p : part.progress) all.progress.push_back(p);
    if (part.report) all.report = part.report;
    all.closed = part.closed;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(all.closed);
  ASSERT_TRUE(all.report);
  EXPECT_EQ(all.progress.size(), 1u);
  EXPECT_EQ(all.report->observations, 2u);
}

// A results page of each merchant, served by the local HTTPS server, read by the real readers
// through a real fetcher, then stored by the job.
TEST_F(CollectionJobTest, EndToEndThroughTheLocalServer) {
  test::HttpsServer server;
  const std::string ldlc_page =
      "<!DOCTYPE html><html><head><title>Recherche</title></head><body><ul>"
      "<li class=\"pdt-item\"><div class=\"pdt-desc\"><h3><a href=\"/fiche/PB00500001.html\">"
      "MSI GeForce RTX 3060 VENTUS 2X 12 Go OC</a></h3><p class=\"desc\">12 Go GDDR6</p></div>"
      "<div class=\"stock\" data-stock-web=\"1\"><span>En stock</span></div>"
      "<div class=\"price\"><div class=\"price\">289€<sup>95</sup></div></div></li></ul></body></html>";
  // One server answers for all the merchants and tells them apart by the host asked for. A host
  // that is not expected gets a 404.
  server.set_fallback([&](const test::ReceivedRequest& request) {
    if (request.host() == "www.ldlc.com") return test::ScriptedResponse::page(ldlc_page);
    if (request.host() == "www.ebay.fr") return test::ScriptedResponse::page(testpages::ebay_page({testpages::EbayCard{}}));
    return test::ScriptedResponse::page("", 404);
  });
  auto [sender, receiver] = make_collector_channel();
  CollectJob job = make_job(std::move(sender), db_path_, {"rtx-3060-12"}, std::make_shared<std::atomic<bool>>(false));
  // Neither readers nor a page reader program is set here, so the job uses its defaults for both;
  // just its requests are turned to the local server.
  job.fetcher_options = server.fetcher_options(5000);
  collection_worker(std::move(job));
  const JobRun r = drain(receiver);
  ASSERT_TRUE(r.report);
  EXPECT_FALSE(r.report->failed) << r.report->notes.front();
  ASSERT_EQ(r.progress.size(), 1u);
  EXPECT_EQ(r.report->observations, 2u);
  EXPECT_EQ(r.report->notes.back(), kClosing);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT source) FROM offers WHERE product_id='rtx-3060-12'"), 2);
  EXPECT_EQ(count("SELECT usable_count FROM collection_checks WHERE product_id='rtx-3060-12'"), 2);
  // One page per merchant and no retry or second page: two requests for two merchants.
  EXPECT_EQ(server.request_count(), 2u);
}

// A page on which the HTML parser library aborts ends only the helper that read it: the job
// goes on with the other merchant's offers. That page was not read, which its note says, naming
// the helper: it is no page without offers, so the product's last collection check stands, and
// its failed attempt is recorded beside it.
TEST_F(CollectionJobTest, APageThatCrashesTheParserEndsOnlyItsHelper) {
  // Seeds a check with the values 42 and 7, to show later that a product read in part does not
  // overwrite it.
  ASSERT_TRUE(store_->record_collection_check("rtx-3060-12", 42, 7));
  test::HttpsServer server;
  const std::string ldlc_page =
      "<ul><li class=\"pdt-item\"><h3><a href=\"/fiche/PB00500001.html\">MSI GeForce RTX 3060 VENTUS 2X 12 Go OC</a>"
      "</h3><div class=\"price\"><div class=\"price\">289€<sup>95</sup></div></div></li></ul>";
  server.set_fallback([&](const test::ReceivedRequest& request) {
    if (request.host() == "www.ldlc.com") return test::ScriptedResponse::page(ldlc_page);
    return test::ScriptedResponse::page(testpages::kParserAssertionPage);
  });
  auto [sender, receiver] = make_collector_channel();
  CollectJob job = make_job(std::move(sender), db_path_, {"rtx-3060-12"}, std::make_shared<std::atomic<bool>>(false));
  job.fetcher_options = server.fetcher_options(5000);
  // The pages are read by a separate program, so an abort in the parser kills that process and not
  // the job, which can then name the signal in its note.
  job.page_reader.program = BW_PAGE_READER;
  collection_worker(std::move(job));
  const JobRun r = drain(receiver);
  ASSERT_TRUE(r.report);
  EXPECT_FALSE(r.report->failed);
  EXPECT_EQ(r.report->observations, 1u);
  // The order is again that of the merchants: the LDLC result, the eBay failure in its own place,
  // then the closing note. The job as a whole has not failed, since one merchant was read.
  EXPECT_EQ(r.report->notes,
            (std::vector<std::string>{"LDLC : 1 annonce(s), 1 prix extrait(s), 1 offre(s) admissible(s).",
                                      "eBay : page non lue, lecteur de pages en échec : " + std::string(BW_PAGE_READER) +
                                          " (arrêté par le signal SIGABRT).",
                                      kClosing}));
  // The offer of the merchant that was read is stored even though the check is left at its old
  // values and the attempt is counted as failed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers WHERE product_id='rtx-3060-12'"), 1);
  const auto check = store_->collection_check("rtx-3060-12");
  ASSERT_TRUE(check && *check);
  EXPECT_EQ((*check)->checked_at, 42);
  EXPECT_EQ((*check)->usable_count, 7u);
  EXPECT_EQ(failures(), (std::vector<std::pair<std::string, std::int64_t>>{{"rtx-3060-12", 1}}));
}

// A helper that starts but fails on every page it is given, whether it crashes, hangs to its
// time limit or answers garbage or JSON of another shape, read nothing: the job fails with one
// note naming the helper and what happened, and no product's last collection check or watch is
// touched, as nothing was seen: each product's attempt failed, once a job.
TEST_F(CollectionJobTest, AHelperThatFailsOnEveryPageFailsTheJobOnce) {
  // One product gets an old check and the other a watch, so the end of the test can see that
  // neither was changed by any of the cases.
  ASSERT_TRUE(store_->record_collection_check("psu-1000", 42, 7));
  ASSERT_TRUE(store_->execute("INSERT INTO watches(product_id,max_cents,enabled,armed,interval_secs,updated_at) "
                              "VALUES('rtx-3060-12',200000,1,1,180,'2025-01-01T00:00:00.000Z')"));
  const std::string fake = BW_FAKE_PAGE_READER;
  struct Case {
    const char* name;
    std::string page;
    std::string what;
  };
  // The last case is valid JSON, so parsing alone does not refuse it: its notes are a string where
  // a reading holds a list. It must give the same reason as plain garbage.
  const Case cases[] = {
      {"crash", "crash", "arrêté par le signal SIGABRT"},
      {"hang", "sleep", "sans réponse après 0,3 s"},
      {"garbage", "<html>pas une lecture</html>", "réponse illisible"},
      {"wrong shape", R"({"offers":[],"notes":"LDLC : lu"})", "réponse illisible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so its request count starts at zero. The database is shared by
    // the cases, which is why the failed attempts add up over the loop.
    test::HttpsServer server;
    server.set_fallback([&](const test::ReceivedRequest&) { return test::ScriptedResponse::page(c.page); });
    auto [sender, receiver] = make_collector_channel();
    CollectJob job = make_job(std::move(sender), db_path_, {"rtx-3060-12", "psu-1000"},
                              std::make_shared<std::atomic<bool>>(false));
    job.fetcher_options = server.fetcher_options(5000);
    job.page_reader.program = fake;
    job.page_reader.limits.cpu = std::chrono::seconds(1);
    // Short where the helper is to hang; the others must have the time to answer, also in a
    // sanitizer build. A page's limit only: the start check keeps its own, so a helper slow to
    // start on a busy machine is not taken for one that cannot start.
    job.page_reader.limits.wall = c.page == "sleep" ? std::chrono::milliseconds(300) : std::chrono::seconds(20);
    collection_worker(std::move(job));
    const JobRun r = drain(receiver);
    ASSERT_TRUE(r.report);
    EXPECT_TRUE(r.report->failed);
    // One note for the whole job, not one per page, and it replaces the notes of the merchants,
    // the closing one included.
    EXPECT_EQ(r.report->notes, std::vector<std::string>{"Lecteur de pages en échec sur chaque page : " + fake + " (" +
                                                        c.what +
                                                        "). Collecte échouée : aucune page marchande n'a pu être lue."});
    EXPECT_EQ(r.report->observations, 0u);
    EXPECT_EQ(r.report->new_alerts, 0u);
    EXPECT_EQ(r.progress.size(), 2u);  // every page was asked for
    // Two products with two merchants each: all 4 pages were fetched, so the job did not give up
    // after the first unreadable one.
    EXPECT_EQ(server.request_count(), 4u);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks"), 1);
  const auto check = store_->collection_check("psu-1000");
  ASSERT_TRUE(check && *check);
  EXPECT_EQ((*check)->checked_at, 42);
  EXPECT_EQ((*check)->usable_count, 7u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches WHERE last_check IS NULL"), 1);
  // Four cases, each a job that failed for both products, leave 4 failures in a row. Two unread
  // pages in one job count as one failure of the product.
  EXPECT_EQ(failures(), (std::vector<std::pair<std::string, std::int64_t>>{{"psu-1000", 4}, {"rtx-3060-12", 4}}));
}

// The job's cancel reaches the helper's start check: a helper that hangs at its start does not
// hold a cancelled job to its time limit. The job ends cancelled, with no failure and no
// request made. (The stand-in, left to its end, would be a start failure.)
TEST_F(CollectionJobTest, ACancelEndsTheHelpersStartCheck) {
  const std::string program = dir_ / "brickwarden-page-reader";
  const std::string started = dir_ / "started";
  {
    // The inner block closes the stream, so the script is fully written before anything runs it.
    // It creates a marker file first, which tells the test that the helper has been launched, then
    // sleeps.
    std::ofstream script(program);
    script << "#!/bin/sh\n: > " << started << "\nsleep 5\nexit 127\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  test::HttpsServer server;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_collector_channel();
  CollectJob job = make_job(std::move(sender), db_path_, {"rtx-3060-12"}, cancel);
  job.fetcher_options = server.fetcher_options(5000);
  job.page_reader.program = program;
  // Far longer than the 5 seconds the script sleeps, so the time limit cannot be what ends the
  // start check.
  job.page_reader.start_wall = std::chrono::seconds(60);
  // On its own thread, because collection_worker holds this one until the job ends. It gives up
  // waiting for the marker after 15000 turns of 2 ms, about 30 seconds, and cancels anyway, so the
  // join below cannot hang.
  std::thread canceller([&] {
    for (int i = 0; i < 15000 && !std::filesystem::exists(started); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancel->store(true);
  });
  collection_worker(std::move(job));
  // Joined before the assertions, as a fatal one returns from the test and would destroy a thread
  // that is still joinable.
  canceller.join();
  const JobRun r = drain(receiver);
  ASSERT_TRUE(r.report);
  EXPECT_TRUE(r.report->cancelled);
  EXPECT_FALSE(r.report->failed) << r.report->notes.front();
  EXPECT_TRUE(r.report->notes.empty());
  EXPECT_TRUE(r.progress.empty());
  // The start check comes before any page is fetched, so ending it by a cancel leaves the server
  // untouched.
  EXPECT_EQ(server.request_count(), 0u);
}

// A page reader helper that cannot start, or does not answer its start check in time, fails the
// job at once, said once with its path, before any request is made or anything stored but the
// failed attempt of each of its products: not a merchant page without offers, or a wait to the
// time limit, for every product.
TEST_F(CollectionJobTest, AHelperThatCannotStartFailsTheJobOnce) {
  test::HttpsServer server;
  // The server would give good pages if asked, so the count of zero requests at the end comes from
  // the job and not from a server that could not answer.
  server.set_fallback([](const test::ReceivedRequest&) {
    return test::ScriptedResponse::page(testpages::ebay_page({testpages::EbayCard{}}));
  });
  std::vector<test::UnstartablePageReader> readers = test::unstartable_page_readers(dir_, BW_PAGE_READER);
  // The stand-in, through a link that makes it sleep from its start check on.
  readers.push_back({"hangs", dir_ / "brickwarden-page-reader.sleep", "sans réponse après 0,3 s"});
  std::filesystem::create_symlink(BW_FAKE_PAGE_READER, readers.back().path);
  for (const char* what : {"removed", "not executable", "hangs"}) {
    SCOPED_TRACE(what);
    const auto reader = std::find_if(readers.begin(), readers.end(), [&](const auto& r) { return r.what == what; });
    ASSERT_NE(reader, readers.end());
    auto [sender, receiver] = make_collector_channel();
    CollectJob job = make_job(std::move(sender), db_path_, {"rtx-3060-12", "psu-1000"},
                              std::make_shared<std::atomic<bool>>(false));
    job.fetcher_options = server.fetcher_options(5000);
    job.page_reader.program = reader->path;
    // This is the limit of the start check, apart from that of a page. The 300 ms are the 0,3 s in
    // the text expected for the helper that hangs.
    job.page_reader.start_wall = std::chrono::milliseconds(300);
    collection_worker(std::move(job));
    const JobRun r = drain(receiver);
    ASSERT_TRUE(r.report);
    EXPECT_TRUE(r.report->failed);
    EXPECT_EQ(r.report->notes, std::vector<std::string>{test::page_reader_failure(*reader)});
    EXPECT_EQ(r.report->observations, 0u);
    EXPECT_TRUE(r.progress.empty());
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks"), 0);
  // Three jobs, three failures in a row for each product. The job stopped before reading either,
  // yet both are marked, as neither could be attempted.
  EXPECT_EQ(failures(), (std::vector<std::pair<std::string, std::int64_t>>{{"psu-1000", 3}, {"rtx-3060-12", 3}}));
}

// Met while a product is read (the helper went away during the job), the failure ends the job:
// that product's offers from the other merchants are not stored, its attempt failed. The
// products before it stay stored, and the report still says what they gave, the failure last.
TEST_F(CollectionJobTest, AHelperThatStopsStartingMidJobFailsIt) {
  MerchantReaders readers = fake_readers();
  readers.ebay = [](Fetcher&, const CatalogEntry& e, std::string_view, const std::atomic<bool>&) {
    SourceReading r;
    // The failure is returned in the reading and not thrown: a thrown exception would become a
    // plain note, and the job would go on to the next product.
    if (e.id == "psu-1000") {
      r.reader_failure = AppError::Message("Lecteur de pages impossible à lancer");
    } else {
      r.offers.push_back(offer_for(e, "ebay", 0));
    }
    return r;
  };
  const JobRun r = run({"ssd-nvme-2tb", "psu-1000", "rtx-3090"}, readers);
  ASSERT_TRUE(r.report);
  EXPECT_TRUE(r.report->failed);
  // There is one ldlc note and one closing note, both from the first product: what the other
  // merchants said about the product that failed is dropped along with their offers.
  EXPECT_EQ(r.report->notes,
            (std::vector<std::string>{"ldlc : lu", kClosing, "Lecteur de pages impossible à lancer"}));
  EXPECT_EQ(r.report->observations, 2u);
  // The second product was announced before its failure was met, and the third was never started.
  EXPECT_EQ(r.progress.size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers WHERE product_id='ssd-nvme-2tb'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers WHERE product_id<>'ssd-nvme-2tb'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks"), 1);
  // Unlike a failure at the start check, which marks all the products of the job, this one marks
  // the product being read. rtx-3090 was not attempted and has no failure.
  EXPECT_EQ(failures(), (std::vector<std::pair<std::string, std::int64_t>>{{"psu-1000", 1}}));
}

// The real helper removed while a job runs: the first product's pages were read and stored,
// the second product's cannot be. The job fails on the start failure, said last, and its
// report keeps what the first product stored and said.
TEST_F(CollectionJobTest, AHelperRemovedDuringAJobKeepsWhatWasStoredBefore) {
  std::filesystem::create_directory(dir_ / "helper");
  const std::string helper = dir_ / "helper/brickwarden-page-reader";
  // Works on a copy, since the test deletes the helper and the built one is needed by other tests.
  std::filesystem::copy_file(BW_PAGE_READER, helper);
  test::HttpsServer server;
  const std::string ldlc_page =
      "<ul><li class=\"pdt-item\"><h3><a href=\"/fiche/PB00500001.html\">MSI GeForce RTX 3060 VENTUS 2X 12 Go OC</a>"
      "</h3><div class=\"price\"><div class=\"price\">289€<sup>95</sup></div></div></li></ul>";
  std::atomic<int> requests{0};
  server.set_fallback([&](const test::ReceivedRequest& request) {
    // The second product's requests come once the first product is stored.
    if (++requests > 2) {
      std::error_code ignored;
      std::filesystem::remove(helper, ignored);
    }
    if (request.host() == "www.ldlc.com") return test::ScriptedResponse::page(ldlc_page);
    return test::ScriptedResponse::page(testpages::ebay_page({testpages::EbayCard{}}));
  });
  auto [sender, receiver] = make_collector_channel();
  CollectJob job = make_job(std::move(sender), db_path_, {"rtx-3060-12", "psu-1000"},
                            std::make_shared<std::atomic<bool>>(false));
  job.fetcher_options = server.fetcher_options(5000);
  job.page_reader.program = helper;
  collection_worker(std::move(job));
  const JobRun r = drain(receiver);
  ASSERT_TRUE(r.report);
  EXPECT_TRUE(r.report->failed);
  EXPECT_EQ(r.report->observations, 2u);
  EXPECT_EQ(r.progress.size(), 2u);
  // Ensures that the index two lines down is in range, and stops the test if it is not. Notes may
  // lie between the first and the last two, so just the ends are compared.
  ASSERT_GE(r.report->notes.size(), 3u);
  EXPECT_EQ(r.report->notes.front(), "LDLC : 1 annonce(s), 1 prix extrait(s), 1 offre(s) admissible(s).");
  EXPECT_EQ(r.report->notes[r.report->notes.size() - 2], kClosing);
  EXPECT_EQ(r.report->notes.back(), test::page_reader_failure({"removed", helper, "fichier absent"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers WHERE product_id='rtx-3060-12'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM offers WHERE product_id='psu-1000'"), 0);
  // The first product has its full check with 2 usable offers, while the second has neither offers
  // nor a check.
  EXPECT_EQ(count("SELECT usable_count FROM collection_checks WHERE product_id='rtx-3060-12'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_checks WHERE product_id='psu-1000'"), 0);
}

// A merchant that refuses makes a cool-down that the next job reads: the product is deferred.
TEST_F(CollectionJobTest, RefusalsCoolDownTheNextJob) {
  test::HttpsServer server;
  server.set_fallback([](const test::ReceivedRequest&) { return test::ScriptedResponse::page("", 429); });
  // The two rounds build separate jobs that share the database file and the server, so what the
  // second knows of the refusals it must have read from the store.
  for (int round = 0; round < 2; ++round) {
    auto [sender, receiver] = make_collector_channel();
    CollectJob job = make_job(std::move(sender), db_path_, {"psu-1000"}, std::make_shared<std::atomic<bool>>(false));
    job.fetcher_options = server.fetcher_options(5000);
    collection_worker(std::move(job));
    const JobRun r = drain(receiver);
    ASSERT_TRUE(r.report);
    // The second round finds both merchants cooling down: the product is deferred with its one
    // note and sends no progress.
    if (round == 1) {
      EXPECT_EQ(r.report->notes,
                std::vector<std::string>{std::string(entry("psu-1000").name) + " : sources différées, famille non relevée."});
      EXPECT_TRUE(r.progress.empty());
    }
  }
  // Both requests were made in the first round, one per merchant. A second round that ignored the
  // cool-downs would have brought the count to 4.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_cooldowns WHERE status=429"), 2);
}

}  // namespace
}  // namespace bw
