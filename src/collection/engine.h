// Collection: one product read from the merchants in parallel, and the background job that
// collects a list of products, stores what it learns and reports over a channel.
//
// The job runs on a detached worker thread with its own two store connections; the window
// keeps the receiving end of the channel and a handle on the cancel flag. Dropping the
// sending end closes the channel; a channel closed without a final report means the worker
// ended abnormally.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "records/catalog.h"
#include "platform/error.h"
#include "collection/fetch.h"
#include "collection/page_reading.h"
#include "records/offer.h"
#include "platform/time.h"
#include "collection/sources/source_reading.h"

namespace bw {

// --- One product --------------------------------------------------------------------------

struct FamilyCollection {
  std::string product_id;
  std::vector<Offer> offers;        // LDLC's, then eBay's, then IPCZEN's, each in its order
  std::vector<std::string> notes;   // the readers' notes in the same order, then coverage notes
  // The first reader's failure to start the page reader helper, in merchant order: the job
  // ends on it.
  std::optional<AppError> reader_failure;
  // The readers' pages: read (whatever they held, fetch failures included), and those the page
  // reader helper failed on, with what happened to the first of these in merchant order.
  std::size_t pages_read = 0;
  std::size_t pages_failed = 0;
  std::optional<std::string> page_failure;
};

// A merchant reader: fetches its page through the shared fetcher and reads it. Never fails.
// The job's cancel flag lets it abandon a page it is reading.
using MerchantReader = std::function<SourceReading(Fetcher&, const CatalogEntry&, std::string_view url,
                                                   const std::atomic<bool>& cancel)>;
struct MerchantReaders {
  MerchantReader ldlc, ebay, ipczen;
};
// The three real readers, each page read in the page reader helper.
MerchantReaders default_merchant_readers(const PageReaderOptions& page_reader = {});

// Starts a thread running `body`; throws (std::system_error, std::bad_alloc) when no thread
// can be started.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
ThreadStarter default_thread_starter();

// Reads one product from its merchants, one thread per merchant, all started before any is
// waited for. A reader that throws becomes the thread failure note. Fails only when a reader
// thread cannot be started (the threads already started are waited for first).
Result<FamilyCollection> collect_family(Fetcher& fetcher, const CatalogEntry& entry, const std::atomic<bool>& cancel,
                                        const MerchantReaders& readers = default_merchant_readers(),
                                        const ThreadStarter& start_thread = default_thread_starter());

// --- The job ------------------------------------------------------------------------------

struct CollectionReport {
  std::vector<std::string> notes;
  std::uint64_t observations = 0;
  std::uint64_t new_alerts = 0;
  bool cancelled = false;
  bool failed = false;
};

struct CollectorProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string text;  // the product's display name
};

// A Progress message before each collected product, then one Done.
using CollectorMessage = std::variant<CollectorProgress, CollectionReport>;

// "Recherche {done}/{total} : {text}", the window's activity label for a progress message.
std::string progress_label(const CollectorProgress& progress);

// The channel's shared state: a mutex, a queue and a disconnect flag.
struct CollectorQueue {
  std::mutex mutex;
  std::deque<CollectorMessage> messages;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// The one sending end; releasing it closes the channel. Sending never blocks.
class CollectorSender {
 public:
  explicit CollectorSender(std::shared_ptr<CollectorQueue> queue) : queue_(std::move(queue)) {}
  CollectorSender(CollectorSender&&) noexcept = default;
  CollectorSender& operator=(CollectorSender&&) noexcept;
  CollectorSender(const CollectorSender&) = delete;
  CollectorSender& operator=(const CollectorSender&) = delete;
  ~CollectorSender();

  // Queues a message; dropped when the receiver is gone.
  void send(CollectorMessage message);

 private:
  void close();
  std::shared_ptr<CollectorQueue> queue_;
};

class CollectorReceiver {
 public:
  explicit CollectorReceiver(std::shared_ptr<CollectorQueue> queue) : queue_(std::move(queue)) {}
  CollectorReceiver(CollectorReceiver&&) noexcept = default;
  CollectorReceiver& operator=(CollectorReceiver&&) noexcept;
  CollectorReceiver(const CollectorReceiver&) = delete;
  CollectorReceiver& operator=(const CollectorReceiver&) = delete;
  ~CollectorReceiver();

  enum class State { Message, Empty, Closed };
  // Takes the next message without waiting: Message (stored in `out`), Empty while the
  // sender may still send, Closed once the sender is gone and nothing is left.
  State try_receive(CollectorMessage& out);

 private:
  void close();
  std::shared_ptr<CollectorQueue> queue_;
};

std::pair<CollectorSender, CollectorReceiver> make_collector_channel();

// What a collection worker is given; moved into its thread.
// The pause between two products of a job.
inline constexpr std::chrono::milliseconds kPauseBetweenProducts{350};

struct CollectJob {
  CollectorSender sender;
  std::string db_path;
  std::vector<std::string> product_ids;
  std::shared_ptr<std::atomic<bool>> cancel;

  // Seams for tests; left empty they are the real ones.
  std::optional<FetcherTestOptions> fetcher_options;  // a local test server's CA and routes
  std::optional<MerchantReaders> readers;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;  // the 90-second bound
  const timeutil::Clock* clock = nullptr;                                // UTC time
  std::chrono::milliseconds pause = kPauseBetweenProducts;
  PageReaderOptions page_reader;  // where the helper is and its limits (for the real readers)
};

// The report the window makes of a channel closed without a final report.
CollectionReport interrupted_report();

// The body of the worker thread: collects the job's products and sends the messages. Catches
// everything; a failure that escapes the algorithm ends the thread without a final report.
void collection_worker(CollectJob job) noexcept;

// Starts the worker on a detached thread. False when no thread can be started: the job is
// released, which closes the channel without a report.
bool start_collection_job(CollectJob job, const ThreadStarter& start_thread = default_thread_starter());

// Waits, at most `limit`, for every worker started by start_collection_job to end; true when
// none runs any more. The process ends only once they have: a worker still running while the
// program's static objects are destroyed would read freed memory.
bool wait_for_collection_workers(std::chrono::milliseconds limit);

}  // namespace bw
