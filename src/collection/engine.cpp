#include "collection/engine.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "collection/merchant_sources.h"
#include "records/offer_checks.h"
#include "platform/text.h"
#include "collection/sources/ebay.h"
#include "collection/sources/ipczen.h"
#include "collection/sources/ldlc.h"
#include "store/store.h"

namespace bw {

namespace {

constexpr const char* kCancelNote = "Annulé avant connexion";
constexpr const char* kThreadFailureNote = "Collecte : un fil marchand a échoué.";
constexpr const char* kClosingNote = "Leboncoin : pas d'aspiration. Amazon : pas dans le classement de l'app bureau.";
constexpr const char* kBoundNote = "Recherche bornée à 90 secondes : résultats partiels.";
constexpr auto kBound = std::chrono::seconds(90);

// One reader thread: its reading, or nothing when the reader failed.
struct ReaderRun {
  std::optional<SourceReading> reading;
  std::thread thread;
};

}  // namespace

MerchantReaders default_merchant_readers(const PageReaderOptions& page_reader) {
  auto reader = [page_reader](MerchantReaderKind kind) -> MerchantReader {
    return [kind, page_reader](Fetcher& fetcher, const CatalogEntry& entry, std::string_view url,
                               const std::atomic<bool>& cancel) {
      return read_merchant_page(kind, fetcher, entry, url, page_reader, &cancel);
    };
  };
  return MerchantReaders{reader(MerchantReaderKind::Ldlc), reader(MerchantReaderKind::Ebay),
                         reader(MerchantReaderKind::Ipczen)};
}

ThreadStarter default_thread_starter() {
  return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

Result<FamilyCollection> collect_family(Fetcher& fetcher, const CatalogEntry& entry, const std::atomic<bool>& cancel,
                                        const MerchantReaders& readers, const ThreadStarter& start_thread) {
  FamilyCollection result;
  result.product_id = std::string(entry.id);
  if (cancel.load(std::memory_order_relaxed)) {
    result.notes.emplace_back(kCancelNote);
    return result;
  }
  struct Plan {
    const MerchantReader* reader;
    std::string url;
  };
  std::vector<Plan> plans = {{&readers.ldlc, ldlc_search_url(entry.query)},
                             {&readers.ebay, ebay_search_url(entry.query)}};
  if (entry.id == "rtx-3090") plans.push_back({&readers.ipczen, ipczen_page_url()});

  // Every run is allocated before the first thread starts, so a thread never sees its slot move.
  std::vector<ReaderRun> runs(plans.size());
  std::optional<AppError> start_failure;
  for (std::size_t i = 0; i < plans.size() && !start_failure; ++i) {
    ReaderRun& run = runs[i];
    const MerchantReader& reader = *plans[i].reader;
    const std::string& url = plans[i].url;
    try {
      run.thread = start_thread([&run, &reader, &fetcher, &entry, &url, &cancel] {
        try {
          run.reading = reader(fetcher, entry, url, cancel);
        } catch (...) {
          run.reading.reset();  // the thread failure note takes its place
        }
      });
    } catch (const std::exception& e) {
      // std::thread fails with system_error, or bad_alloc for its state: either way the
      // threads already running must be joined before anything leaves this function.
      start_failure = AppError::Message(std::string("Collecte : fil marchand impossible à démarrer : ") + e.what());
    } catch (...) {
      start_failure = AppError::Message("Collecte : fil marchand impossible à démarrer");
    }
  }
  for (ReaderRun& run : runs) {
    if (run.thread.joinable()) run.thread.join();
  }
  if (start_failure) return *start_failure;

  for (ReaderRun& run : runs) {
    if (!run.reading) {
      result.notes.emplace_back(kThreadFailureNote);
      continue;
    }
    for (Offer& o : run.reading->offers) result.offers.push_back(std::move(o));
    for (std::string& n : run.reading->notes) result.notes.push_back(std::move(n));
    if (run.reading->reader_failure && !result.reader_failure) {
      result.reader_failure = std::move(run.reading->reader_failure);
    }
    if (run.reading->page_failure) {
      ++result.pages_failed;
      if (!result.page_failure) result.page_failure = std::move(run.reading->page_failure);
    } else if (!run.reading->reader_failure) {
      ++result.pages_read;
    }
  }
  if (cancel.load(std::memory_order_relaxed)) result.offers.clear();
  bool any_measured = false;
  for (const Offer& o : result.offers) any_measured = any_measured || o.measured;
  if (!any_measured) {
    result.notes.push_back(std::string(entry.name) + " : aucun prix extrait. Famille non couverte par cette collecte.");
  }
  result.notes.emplace_back(kClosingNote);
  return result;
}

std::string progress_label(const CollectorProgress& p) {
  return "Recherche " + std::to_string(p.done) + "/" + std::to_string(p.total) + " : " + p.text;
}

CollectorSender& CollectorSender::operator=(CollectorSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

CollectorSender::~CollectorSender() { close(); }

void CollectorSender::close() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->sender_gone = true;
}

void CollectorSender::send(CollectorMessage message) {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  if (queue_->receiver_gone) return;
  queue_->messages.push_back(std::move(message));
}

CollectorReceiver& CollectorReceiver::operator=(CollectorReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

CollectorReceiver::~CollectorReceiver() { close(); }

void CollectorReceiver::close() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->messages.clear();
}

CollectorReceiver::State CollectorReceiver::try_receive(CollectorMessage& out) {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->messages.empty()) {
    out = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    return State::Message;
  }
  return queue_->sender_gone ? State::Closed : State::Empty;
}

std::pair<CollectorSender, CollectorReceiver> make_collector_channel() {
  auto queue = std::make_shared<CollectorQueue>();
  return {CollectorSender(queue), CollectorReceiver(queue)};
}

CollectionReport interrupted_report() {
  CollectionReport report;
  report.notes.emplace_back("Collecteur interrompu");
  report.cancelled = true;
  report.failed = true;
  return report;
}

namespace {

// The collection proper; a failure ends the job with that error as the report's only note.
// Nothing the worker opened outlives this function, so both connections are closed before
// the caller sends the report.
Result<CollectionReport> run_collection(CollectJob& job, bool& thread_failure) {
  const timeutil::Clock& clock = job.clock != nullptr ? *job.clock : timeutil::system_clock();
  const auto monotonic = job.monotonic_now ? job.monotonic_now : [] { return std::chrono::steady_clock::now(); };
  const MerchantReaders readers = job.readers ? *job.readers : default_merchant_readers(job.page_reader);
  const std::atomic<bool>& cancel = *job.cancel;

  if (!text::is_valid_utf8(job.db_path)) return AppError::Message("Chemin non UTF-8");
  BW_TRY(Store store, Store::open(job.db_path));
  BW_TRY(std::unique_ptr<Fetcher> fetcher,
         job.fetcher_options ? Fetcher::create_for_tests(*job.fetcher_options) : Fetcher::create());
  BW_TRY(Store cooldowns, Store::open(job.db_path));
  fetcher->attach_store(std::move(cooldowns));
  // A page reader helper that cannot start would fail on every merchant page: the job ends
  // before it reads anything, each of its products' attempts failed. A cancel ends the check,
  // and the job with it.
  if (!job.readers) {
    if (Status started = check_page_reader(job.page_reader, &cancel); !started) {
      for (const std::string& id : job.product_ids) {
        if (find_catalog_product(id) != nullptr) BW_CHECK(store.record_failed_attempt(id, clock.now().seconds));
      }
      return std::move(started).error();
    }
  }

  const auto started = monotonic();
  CollectionReport report;
  const std::uint64_t total = job.product_ids.size();
  std::uint64_t done = 0;
  // The job's pages: read, and failed by the page reader helper (with the first failure).
  std::size_t pages_read = 0;
  std::size_t pages_failed = 0;
  std::optional<std::string> page_failure;
  for (const std::string& id : job.product_ids) {
    if (cancel.load(std::memory_order_relaxed)) break;
    if (monotonic() - started > kBound) {
      report.notes.emplace_back(kBoundNote);
      break;
    }
    ++done;
    const CatalogEntry* entry = find_catalog_product(id);
    if (entry == nullptr) continue;
    const std::string ids[] = {id};
    BW_TRY(const SourcePlan plan, source_statuses(store, clock.now().seconds, ids));
    if (plan.waiting_until) {
      report.notes.push_back(std::string(entry->name) + " : sources différées, famille non relevée.");
      continue;
    }
    job.sender.send(CollectorProgress{done, total, std::string(entry->name)});
    auto collected = collect_family(*fetcher, *entry, cancel, readers);
    if (!collected) {
      thread_failure = true;
      return std::move(collected).error();
    }
    if (collected->reader_failure) {
      // The helper went away during the job. Said once, last, as the job's failure; nothing of
      // this product is stored but its failed attempt, and what the products before it stored
      // is still reported.
      BW_CHECK(store.record_failed_attempt(id, clock.now().seconds));
      if (auto unrecorded = fetcher->record_unrecorded_cooldowns()) report.notes.push_back(std::move(*unrecorded));
      report.notes.push_back(collected->reader_failure->display());
      report.failed = true;
      return report;
    }
    for (std::string& note : collected->notes) report.notes.push_back(std::move(note));
    pages_read += collected->pages_read;
    pages_failed += collected->pages_failed;
    if (!page_failure) page_failure = collected->page_failure;
    if (cancel.load(std::memory_order_relaxed)) break;
    std::vector<Offer> kept;
    for (Offer& o : collected->offers) {
      if (validate_offer(o)) kept.push_back(std::move(o));
    }
    if (!kept.empty()) BW_CHECK(store.insert_offers(kept));
    const std::int64_t checked_at = clock.now().seconds;
    std::uint64_t usable = 0;
    for (const Offer& o : kept) usable += is_usable_offer(o, clock.now()) ? 1 : 0;
    // A page the helper failed on says nothing of the product's offers: its count would not be
    // the collection's, so the product's last check stands, and the failed attempt is recorded
    // beside it, for the product to be asked again only after a pause.
    if (collected->pages_failed == 0) {
      BW_CHECK(store.record_collection_check(id, checked_at, usable));
    } else {
      BW_CHECK(store.record_failed_attempt(id, checked_at));
    }
    // Nor is a product whose every page failed checked against its watch: nothing was seen.
    const bool seen = collected->pages_read > 0 || collected->pages_failed == 0;
    BW_TRY(auto watch, store.get_watch(id));
    if (seen && watch && watch->enabled) {
      BW_TRY(const std::uint64_t alerts, store.check_watch(*watch, kept, clock.now()));
      report.new_alerts += alerts;
    }
    if (done < total) std::this_thread::sleep_for(job.pause);
    report.observations += kept.size();
  }
  // A merchant's refusal whose cool-down the store refused meanwhile is written now, or said.
  const std::optional<std::string> unrecorded = fetcher->record_unrecorded_cooldowns();
  if (unrecorded) report.notes.push_back(*unrecorded);
  // The end of a job is a quiet moment to cut back a write-ahead log that steady readers
  // kept from restarting; not managing it is no failure of the collection.
  (void)store.trim_wal();
  // A helper that failed on every page it was given read nothing: one failure, not a note per
  // page and a job that seems to have found no offer.
  if (pages_failed > 0 && pages_read == 0) {
    return AppError::Message("Lecteur de pages en échec sur chaque page : " + *page_failure +
                             ". Collecte échouée : aucune page marchande n'a pu être lue." +
                             (unrecorded ? " " + *unrecorded : std::string()));
  }
  return report;
}

}  // namespace

void collection_worker(CollectJob job) noexcept {
  try {
    bool thread_failure = false;
    auto result = run_collection(job, thread_failure);
    // A reader thread that could not start ends the job without its report; the window
    // reads the closed channel as an interruption.
    if (thread_failure) return;
    CollectionReport report;
    if (result) {
      report = std::move(result).value();
    } else {
      // The window shows this note on its status bar: the store's errors in the store's frame.
      report.notes.push_back(told_of_database(job.db_path, result.error()));
      report.failed = true;
    }
    report.cancelled = job.cancel->load(std::memory_order_relaxed);
    job.sender.send(std::move(report));
  } catch (...) {
    // Ends without a report: the channel closes with the job.
  }
}

namespace {

// The detached workers still running. Never destroyed, so that a worker ending during the
// process's exit still finds it.
struct RunningWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

RunningWorkers& running_workers() {
  static auto* workers = new RunningWorkers;
  return *workers;
}

}  // namespace

bool start_collection_job(CollectJob job, const ThreadStarter& start_thread) {
  RunningWorkers& workers = running_workers();
  {
    std::lock_guard lock(workers.mutex);
    ++workers.count;
  }
  try {
    auto owned = std::make_shared<CollectJob>(std::move(job));
    std::thread worker = start_thread([owned, &workers]() mutable {
      {
        CollectJob mine = std::move(*owned);
        owned.reset();
        collection_worker(std::move(mine));
      }
      std::lock_guard lock(workers.mutex);
      --workers.count;
      workers.ended.notify_all();
    });
    worker.detach();
    return true;
  } catch (...) {
    // system_error or bad_alloc: no worker runs, and releasing the job closes the channel.
    std::lock_guard lock(workers.mutex);
    --workers.count;
    return false;
  }
}

bool wait_for_collection_workers(std::chrono::milliseconds limit) {
  RunningWorkers& workers = running_workers();
  std::unique_lock lock(workers.mutex);
  return workers.ended.wait_for(lock, limit, [&] { return workers.count == 0; });
}

}  // namespace bw
