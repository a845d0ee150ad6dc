#include "records/offer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sqlite.h"

namespace bw {
namespace {

Offer full_offer() {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ebay";
  o.shop = "Boutique \"Élan\"";
  o.title = "RTX 3090 24 Go\tFE \\ édition";
  o.url = "https://www.example.fr/itm/256123456789?x=1#f";
  o.condition = OfferCondition::Used;
  o.price_cents = 79900;
  o.observed_at = "2025-01-31T08:15:30.123Z";
  o.measured = true;
  o.shipping_cents = 0;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  o.reference = "";
  o.exclusion_reason = "Vendu \x01 par lot";
  o.listing_details = "Carte testée, facture";
  return o;
}

std::string message_of(const json::Error& e) { return e.message; }

TEST(OfferTextTest, CompactTextWritesEveryKeyInFieldOrder) {
  Offer o;
  o.product_id = "rtx-3090";
  o.title = "a/b";
  EXPECT_EQ(offer_to_json(o),
            "{\"product_id\":\"rtx-3090\",\"source\":\"\",\"shop\":\"\",\"title\":\"a/b\",\"url\":\"\","
            "\"condition\":\"Unknown\",\"price_cents\":null,\"observed_at\":\"\",\"measured\":false,"
            "\"shipping_cents\":null,\"origin\":\"Legacy\",\"availability\":\"Unknown\",\"reference\":null,"
            "\"exclusion_reason\":null,\"listing_details\":null}");
  Offer neg;
  neg.price_cents = -300;
  EXPECT_NE(offer_to_json(neg).find("\"price_cents\":-300,"), std::string::npos);
  EXPECT_NE(offer_to_json(full_offer()).find("\"exclusion_reason\":\"Vendu \\u0001 par lot\""), std::string::npos);
}

TEST(OfferTextTest, RoundTripsThroughTextAndValue) {
  Offer no_price = full_offer();
  no_price.price_cents.reset();
  no_price.shipping_cents.reset();
  no_price.reference.reset();
  no_price.condition = OfferCondition::Refurbished;
  no_price.origin = OfferOrigin::ManualAgent;
  no_price.availability = OfferAvailability::Unavailable;
  for (const Offer& o : {full_offer(), no_price, Offer{}}) {
    auto back = offer_from_json(offer_to_json(o));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(back->eq(o));
    auto from_value_text = offer_from_json(json::dump(offer_to_value(o)));
    ASSERT_TRUE(from_value_text);
    EXPECT_TRUE(from_value_text->eq(o));
    auto from_value = offer_from_value(offer_to_value(o));
    ASSERT_TRUE(from_value);
    EXPECT_TRUE(from_value->eq(o));
  }
}

TEST(OfferTextTest, ValueFormListsKeysInByteOrder) {
  EXPECT_EQ(json::dump(offer_to_value(Offer{})),
            "{\"availability\":\"Unknown\",\"condition\":\"Unknown\",\"exclusion_reason\":null,"
            "\"listing_details\":null,\"measured\":false,\"observed_at\":\"\",\"origin\":\"Legacy\","
            "\"price_cents\":null,\"product_id\":\"\",\"reference\":null,\"shipping_cents\":null,"
            "\"shop\":\"\",\"source\":\"\",\"title\":\"\",\"url\":\"\"}");
}

TEST(OfferReaderTest, AcceptedForms) {
  struct Case {
    const char* text;
    Offer expected;
  };
  Offer used;
  used.condition = OfferCondition::Used;
  Offer two;
  two.product_id = "a";
  two.source = "b";
  Offer negative;
  negative.price_cents = -300;
  Offer empty_reference;
  empty_reference.reference = "";
  Offer listed;
  listed.availability = OfferAvailability::Listed;
  listed.origin = OfferOrigin::ManualUser;
  const Case cases[] = {
      {"{}", Offer{}},
      {" {} \r\n", Offer{}},
      {"[]", Offer{}},
      {"{\"extra\":[1,{\"deep\":[null]}],\"note\":{\"a\":{}}}", Offer{}},
      {"{\"condition\":{\"Used\":null}}", used},
      {"{\"condition\":\"Used\"}", used},
      {"[\"a\",\"b\"]", two},
      {"{\"price_cents\":-300}", negative},
      {"{\"reference\":\"\"}", empty_reference},
      {"{\"reference\":null,\"price_cents\":null}", Offer{}},
      {"{\"availability\":\"Listed\",\"origin\":{\"ManualUser\":null}}", listed},
  };
  for (const auto& c : cases) {
    auto got = offer_from_json(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_TRUE(got->eq(c.expected)) << c.text;
  }
}

TEST(OfferReaderTest, RefusalsAndTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string sixteen = "[\"\",\"\",\"\",\"\",\"\",\"New\",null,\"\",false,null,\"Legacy\",\"Unknown\",null,null,null,1]";
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"\"x\"", "invalid type: string \"x\", expected struct Offer"},
      {"5", "invalid type: integer `5`, expected struct Offer"},
      {"null", "invalid type: null, expected struct Offer"},
      {"true", "invalid type: boolean `true`, expected struct Offer"},
      {"{\"title\":\"a\",\"title\":\"a\"}", "duplicate field `title`"},
      {"{\"condition\":\"new\"}", "unknown variant `new`, expected one of `New`, `Used`, `Refurbished`, `Unknown`"},
      {"{\"origin\":\"Manual\"}",
       "unknown variant `Manual`, expected one of `Legacy`, `MerchantPage`, `ManualUser`, `ManualAgent`"},
      {"{\"availability\":\"Sold\"}", "unknown variant `Sold`, expected one of `Unknown`, `Listed`, `Unavailable`"},
      {"{\"condition\":3}", "expected value"},
      {"{\"condition\":null}", "expected value"},
      {"{\"price_cents\":12.5}", "invalid type: floating point `12.5`, expected i64"},
      {"{\"price_cents\":\"1250\"}", "invalid type: string \"1250\", expected i64"},
      {"{\"price_cents\":9223372036854775808}", "invalid value: integer `9223372036854775808`, expected i64"},
      {"{\"shipping_cents\":1e3}", "invalid type: floating point `1000.0`, expected i64"},
      {"{\"measured\":1}", "invalid type: integer `1`, expected a boolean"},
      {"{\"title\":null}", "invalid type: null, expected a string"},
      {"{\"reference\":5}", "invalid type: integer `5`, expected a string"},
      {sixteen, "trailing characters"},
      {"{} x", "trailing characters"},
      {"{\"extra\":[1,]}", "trailing comma"},
      {"{\"extra\":[1,}", "expected value"},
  };
  for (const auto& c : cases) {
    auto got = offer_from_json(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(message_of(got.error()), c.message) << c.text;
    EXPECT_NE(got.error().text().find(" at line "), std::string::npos) << c.text;
  }
}

TEST(OfferReaderTest, PositionsPointAtTheFault) {
  auto got = offer_from_json("{\n  \"title\": \"a\",\n  \"title\": \"b\"\n}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "duplicate field `title` at line 3 column 9");
  auto typed = offer_from_json("{\"measured\":1}");
  EXPECT_EQ(typed.error().text(), "invalid type: integer `1`, expected a boolean at line 1 column 13");
}

TEST(OfferReaderTest, ValueRouteDropsPositionsAndCountsArrays) {
  nlohmann::json sixteen = nlohmann::json::array();
  for (int i = 0; i < 16; ++i) sixteen.push_back(i < 5 ? nlohmann::json("") : nlohmann::json(nullptr));
  sixteen[5] = "New";
  sixteen[7] = "";
  sixteen[8] = false;
  sixteen[10] = "Legacy";
  sixteen[11] = "Unknown";
  auto got = offer_from_value(sixteen);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "invalid length 16, expected fewer elements in array");
  // An unknown member nested far deeper than any stack allows is refused, not walked.
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 0; i < 100000; ++i) deep = nlohmann::json::array({std::move(deep)});
  auto too_deep = offer_from_value(nlohmann::json{{"extra", std::move(deep)}});
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded");
  auto bad = offer_from_value(nlohmann::json{{"measured", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: integer `1`, expected a boolean");
}

TEST(OfferConditionTest, ColumnTextAndNames) {
  EXPECT_EQ(parse_condition_text("new"), OfferCondition::New);
  EXPECT_EQ(parse_condition_text("used"), OfferCondition::Used);
  EXPECT_EQ(parse_condition_text("refurbished"), OfferCondition::Refurbished);
  for (const char* other : {"New", "unknown", "", "USED", " new"}) {
    EXPECT_EQ(parse_condition_text(other), OfferCondition::Unknown) << other;
  }
  for (auto c : {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished, OfferCondition::Unknown}) {
    EXPECT_EQ(parse_condition_text(condition_column_text(c)), c);
    EXPECT_EQ(*parse_condition_name(condition_name(c)), c);
  }
  EXPECT_EQ(parse_origin_name("Legacy").value(), OfferOrigin::Legacy);
  EXPECT_EQ(parse_origin_name("legacy").error(),
            "unknown variant `legacy`, expected one of `Legacy`, `MerchantPage`, `ManualUser`, `ManualAgent`");
  EXPECT_EQ(parse_availability_name("Listed").value(), OfferAvailability::Listed);
}

TEST(OfferEqualityTest, EveryFieldCounts) {
  const Offer base = full_offer();
  Offer zero_price = base;
  zero_price.price_cents = 0;
  Offer no_price = base;
  no_price.price_cents.reset();
  EXPECT_FALSE(zero_price.eq(no_price));
  Offer later = base;
  later.observed_at = "2025-01-31T08:15:30.124Z";
  EXPECT_FALSE(later.eq(base));
  Offer no_reference = base;
  no_reference.reference.reset();
  EXPECT_FALSE(no_reference.eq(base));
  EXPECT_TRUE(Offer(base).eq(base));
}

class OfferRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sql::Connection::open(":memory:");
    ASSERT_TRUE(c);
    db_.emplace(std::move(c).value());
    ASSERT_TRUE(db_->execute(
        "CREATE TABLE offers(product_id TEXT, source TEXT, shop TEXT, title TEXT, url TEXT, condition TEXT,"
        " price_cents INTEGER, observed_at TEXT, measured INTEGER, payload TEXT)"));
  }

  void insert(const std::string& condition, std::optional<std::int64_t> price, std::int64_t measured,
              std::optional<std::string> payload) {
    auto st = db_->prepare(
        "INSERT INTO offers VALUES('rtx-3090','ebay','Shop','RTX 3090','https://x.fr/a',?1,?2,"
        "'2025-01-31T08:15:30.123Z',?3,?4)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, condition));
    ASSERT_TRUE(st->bind(2, price));
    ASSERT_TRUE(st->bind(3, measured));
    ASSERT_TRUE(st->bind(4, payload));
    ASSERT_TRUE(st->run());
  }

  Result<Offer> read_one() {
    BW_TRY(sql::Statement st, db_->prepare("SELECT " + std::string(OFFER_COLUMNS) + " FROM offers"));
    BW_TRY(const bool row, st.step());
    EXPECT_TRUE(row);
    return offer_from_row(st);
  }

  std::optional<sql::Connection> db_;
};

TEST_F(OfferRowTest, EmptyPayloadGivesALegacyOfferFromTheColumns) {
  insert("New", 5000, 2, "");
  auto o = read_one();
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->product_id, "rtx-3090");
  EXPECT_EQ(o->condition, OfferCondition::Unknown);
  EXPECT_EQ(o->price_cents, 5000);
  EXPECT_FALSE(o->measured);
  EXPECT_EQ(o->origin, OfferOrigin::Legacy);
  EXPECT_EQ(o->availability, OfferAvailability::Unknown);
  EXPECT_FALSE(o->shipping_cents);
}

TEST_F(OfferRowTest, ColumnsOverrideThePayload) {
  Offer stored = full_offer();
  stored.price_cents = 123;
  insert("used", std::nullopt, 1, offer_to_json(stored));
  auto o = read_one();
  ASSERT_TRUE(o) << o.error();
  EXPECT_FALSE(o->price_cents);  // the column's NULL wins over the payload's price
  EXPECT_EQ(o->shop, "Shop");
  EXPECT_EQ(o->shipping_cents, 0);
  EXPECT_EQ(o->origin, OfferOrigin::MerchantPage);
  EXPECT_EQ(o->exclusion_reason, stored.exclusion_reason);
  EXPECT_TRUE(o->measured);
}

TEST_F(OfferRowTest, UnreadableRowsFail) {
  insert("new", 1, 1, "{\"title\":");
  auto bad_payload = read_one();
  ASSERT_FALSE(bad_payload);
  EXPECT_EQ(bad_payload.error().display().rfind("database: Conversion error from type Text at index: 9, ", 0), 0u)
      << bad_payload.error();
  ASSERT_TRUE(db_->execute("DELETE FROM offers"));
  insert("new", 1, 1, std::nullopt);
  auto null_payload = read_one();
  ASSERT_FALSE(null_payload);
  EXPECT_EQ(null_payload.error().display(), "database: Invalid column type Null at index: 9, name: payload");
  ASSERT_TRUE(db_->execute("DELETE FROM offers; INSERT INTO offers VALUES('a','b','c','d','e','new','douze',"
                           "'t',1,'')"));
  auto text_price = read_one();
  ASSERT_FALSE(text_price);
  EXPECT_EQ(text_price.error().display(), "database: Invalid column type Text at index: 6, name: price_cents");
}

}  // namespace
}  // namespace bw
