#include "store/observations.h"

#include <functional>

namespace bw {

namespace {

// The rows and order of "SELECT <offer columns> FROM offers WHERE product_id=?1 ORDER BY
// julianday(observed_at) DESC,id DESC LIMIT 20000", walked down the product's instant index
// instead of sorting all its rows; after the stored row's columns come the instant the query
// orders by, then the id.
constexpr int kIdColumn = 13;

Result<sql::Statement> newest_rows_of(Store& store, std::string_view product_id) {
  static const std::string kNewest = newest_rows_sql(std::string(OFFER_COLUMNS) + "," + stored_row_columns(),
                                                     "idx_offers_prod_at", "product_id=?1",
                                                     std::to_string(kRecentObservations));
  BW_TRY(sql::Statement st, store.connection().prepare_kept(kNewest));
  BW_CHECK(st.bind(1, product_id));
  return st;
}

}  // namespace

Status visit_recent_observation_rows(Store& store, std::string_view product_id,
                                     const std::function<void(const StoredRow&)>& visit) {
  BW_TRY(sql::Statement st, newest_rows_of(store, product_id));
  StoredRow row;
  for (;;) {
    BW_TRY(const bool more, st.step());
    if (!more) return {};
    BW_CHECK(read_stored_row(st, kIdColumn, row));
    visit(row);
  }
}

Result<std::vector<StoredRow>> recent_observation_rows(Store& store, std::string_view product_id) {
  BW_TRY(sql::Statement st, newest_rows_of(store, product_id));
  return collect_rows<StoredRow>(st, [](const sql::Statement& row) { return stored_row_from(row, kIdColumn); });
}

Result<std::vector<Offer>> recent_observations(Store& store, std::string_view product_id) {
  BW_TRY(std::vector<StoredRow> rows, recent_observation_rows(store, product_id));
  return offers_of(std::move(rows));
}

}  // namespace bw
