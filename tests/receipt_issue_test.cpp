#include "ledger/receipt_issue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "ledger/ledger.h"
#include "records/offer_key.h"
#include "ledger/signing.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

Offer observation(const std::string& url, std::int64_t price, const std::string& at) {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = "Carte graphique RTX 3090 24 Go";
  o.url = url;
  o.condition = OfferCondition::New;
  o.price_cents = price;
  o.observed_at = at;
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

const std::string kUrl = "https://www.ldlc.com/fiche/PB1.html";

TEST(ReceiptIssueTest, ThirdObservationOfAListing) {
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{
      observation(kUrl, 150000, "2025-01-01T10:00:00.000Z"),
      observation("https://www.ldlc.com/fiche/OTHER.html", 1, "2025-01-01T10:30:00.000Z"),
      observation(kUrl + "?utm_source=x", 149000, "2025-01-01T11:00:00.000Z"),
      observation(kUrl, 148000, "2025-01-01T12:00:00.000Z"),
  }));
  const std::string key = make_offer_key(observation(kUrl, 0, ""));
  auto receipt = issue_price_receipt(*store, key);
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ((*receipt)["ledger_index"], 2);
  EXPECT_EQ((*receipt)["ledger_size"], 3);
  EXPECT_EQ((*receipt)["inclusion_proof"].size(), 1u);
  EXPECT_EQ((*receipt)["offer_key"], key);
  EXPECT_EQ((*receipt)["receipt"]["price_cents"], 148000);
  EXPECT_FALSE(receipt->contains("anchor"));  // a store in memory never signs
  EXPECT_TRUE(verify_price_receipt(*receipt));
}

TEST(ReceiptIssueTest, RefusalsOfTheIssuer) {
  auto store = Store::open(":memory:");
  auto unknown = issue_price_receipt(*store, "[\"rtx-3090\",\"ldlc\",\"https://x.fr/\"]");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Annonce inconnue");
}

TEST(ReceiptIssueTest, SignedBesideAFileDatabase) {
  TempDir dir;
  const std::string db = dir / "brickwarden.db";
  auto store = Store::open(db);
  ASSERT_TRUE(store->insert_offers(std::vector<Offer>{observation(kUrl, 150000, "2025-01-01T10:00:00.000Z")}));
  const std::string key = make_offer_key(observation(kUrl, 0, ""));
  auto unsigned_receipt = issue_price_receipt(*store, key);
  ASSERT_TRUE(unsigned_receipt);
  EXPECT_FALSE(unsigned_receipt->contains("anchor"));
  EXPECT_EQ((*unsigned_receipt)["merkle_root"], (*unsigned_receipt)["leaf_sha256"]);

  auto signing = create_receipt_signing_key(receipt_key_path(db));
  ASSERT_TRUE(signing);
  auto signed_receipt = issue_price_receipt(*store, key);
  ASSERT_TRUE(signed_receipt) << signed_receipt.error();
  ASSERT_TRUE(signed_receipt->contains("anchor"));
  EXPECT_EQ((*signed_receipt)["anchor"]["public_key"], signing->public_key_hex());
  EXPECT_TRUE(verify_price_receipt(*signed_receipt));

  std::ofstream(receipt_key_path(db), std::ios::trunc) << std::string(63, 'a');
  auto broken_key = issue_price_receipt(*store, key);
  ASSERT_FALSE(broken_key);
  EXPECT_EQ(broken_key.error().display(), "Clé de signature illisible");
}

}  // namespace
}  // namespace bw
