#include "store/observations.h"

namespace bw {

Result<std::vector<Offer>> recent_observations(Store& store, std::string_view product_id) {
  // The rows and order of "SELECT <offer columns> FROM offers WHERE product_id=?1 ORDER BY
  // julianday(observed_at) DESC,id DESC LIMIT 20000", walked down the product's instant index
  // instead of sorting all its rows.
  static const std::string kNewest = newest_rows_sql(OFFER_COLUMNS, "idx_offers_prod_at", "product_id=?1", "20000");
  BW_TRY(sql::Statement st, store.connection().prepare(kNewest));
  BW_CHECK(st.bind(1, product_id));
  return collect_offer_rows(st);
}

}  // namespace bw
