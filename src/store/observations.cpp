#include "store/observations.h"

namespace bw {

Result<std::vector<Offer>> recent_observations(Store& store, std::string_view product_id) {
  BW_TRY(sql::Statement st,
         store.connection().prepare("SELECT " + std::string(OFFER_COLUMNS) +
                                    " FROM offers WHERE product_id=?1 ORDER BY julianday(observed_at) DESC,id DESC"
                                    " LIMIT 20000"));
  BW_CHECK(st.bind(1, product_id));
  return collect_offer_rows(st);
}

}  // namespace bw
