/*
 * Supplies the agent server's tests with a stored listing, a way to run the server once on
 * prepared input, and the means to build requests and split answers. A test seeds a database,
 * joins request lines into one input text, passes both to run_mcp, and cuts the collected output
 * with answer_lines.
 */
#include "support/mcp_session.h"

#include <stdexcept>

#include "records/offer_key.h"
#include "store/store.h"

namespace bw {

std::string seed_one_listing(const std::string& path) {
  auto store = Store::open(path);
  if (!store) throw std::runtime_error(store.error().display());
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = "Carte graphique RTX 3090 24 Go";
  o.url = "https://www.ldlc.com/fiche/PB00012345.html";
  o.condition = OfferCondition::New;
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  // Copied before price and time are set, so the two observations differ in those two fields
  // alone.
  Offer later = o;
  o.price_cents = 150000;
  o.observed_at = "2025-01-01T10:00:00.000Z";
  later.price_cents = 148000;
  later.observed_at = "2025-01-02T10:00:00.000Z";
  if (auto saved = store->insert_offers(std::vector<Offer>{o, later}); !saved) {
    throw std::runtime_error(saved.error().display());
  }
  return make_offer_key(o);
}

ProcessResult run_mcp(const std::string& db, const std::string& input, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"mcp", "--db", db};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_process(BW_BINARY, args, input);
}

std::vector<std::string> answer_lines(const std::string& out, bool* complete) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  // An unfinished last line is left out: "a\nb" yields only "a", and start stops at 2 of 3
  // characters, so complete is false. Empty output counts as complete.
  if (complete != nullptr) *complete = start == out.size();
  return lines;
}

std::string request(const std::string& id, const std::string& method, const std::string& params) {
  // The id and params are pasted in as raw JSON, so a string id must bring its own quotes.
  std::string line = R"({"id":)" + id + R"(,"jsonrpc":"2.0","method":")" + method + '"';
  if (!params.empty()) line += R"(,"params":)" + params;
  return line + "}";
}

}  // namespace bw
