/*
 * Checks that an offer survives its written forms: JSON text, a JSON value, and a database row
 * whose payload column holds that text. The text and value tests call the converters directly and
 * compare whole offers or exact refusal messages. The row tests open an in-memory database, so
 * that columns and payload meet in offer_from_row as they would in a stored row. The last group
 * sends the same payload through the row reader and through a reference built on offer_from_json,
 * and requires the same offer or the same refusal from both, over written, edited, cut and
 * randomly altered texts.
 */
#include "records/offer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <random>

#include "platform/sqlite.h"

namespace bw {
namespace {

// Sets every field to something other than a plain word or a default where it can, so a field lost
// in a round trip shows up in the comparison. The quotes, tab, backslash and control byte need
// escaping in JSON, and the accents take two bytes each in UTF-8.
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
  // An empty reference is present, not absent: it must come back as "" and not as null. The
  // equality test relies on this by resetting it.
  o.reference = "";
  o.exclusion_reason = "Vendu \x01 par lot";
  o.listing_details = "Carte testée, facture";
  return o;
}

// The message alone, without the position that text() appends for errors found in a text.
std::string message_of(const json::Error& e) { return e.message; }

TEST(OfferTextTest, CompactTextWritesEveryKeyInFieldOrder) {
  Offer o;
  o.product_id = "rtx-3090";
  o.title = "a/b";
  // Absent optionals are written as null rather than left out, and the slash in "a/b" stays
  // unescaped. The keys follow the field order, which the reader of written payloads meets in the
  // row tests.
  EXPECT_EQ(offer_to_json(o),
            "{\"product_id\":\"rtx-3090\",\"source\":\"\",\"shop\":\"\",\"title\":\"a/b\",\"url\":\"\","
            "\"condition\":\"Unknown\",\"price_cents\":null,\"observed_at\":\"\",\"measured\":false,"
            "\"shipping_cents\":null,\"origin\":\"Legacy\",\"availability\":\"Unknown\",\"reference\":null,"
            "\"exclusion_reason\":null,\"listing_details\":null}");
  Offer neg;
  neg.price_cents = -300;
  // The comma in the searched text proves that the number ends there, so -3000 would not match.
  EXPECT_NE(offer_to_json(neg).find("\"price_cents\":-300,"), std::string::npos);
  EXPECT_NE(offer_to_json(full_offer()).find("\"exclusion_reason\":\"Vendu \\u0001 par lot\""), std::string::npos);
}

TEST(OfferTextTest, RoundTripsThroughTextAndValue) {
  // The counterpart of full_offer: three optionals absent and other variants chosen, so both
  // states of those fields make the trip.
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
    // The text dumped from a value has its keys in byte order, unlike the text of offer_to_json,
    // so this also shows that reading does not depend on key order.
    auto from_value_text = offer_from_json(json::dump(offer_to_value(o)));
    ASSERT_TRUE(from_value_text);
    EXPECT_TRUE(from_value_text->eq(o));
    auto from_value = offer_from_value(offer_to_value(o));
    ASSERT_TRUE(from_value);
    EXPECT_TRUE(from_value->eq(o));
  }
}

TEST(OfferTextTest, ValueFormListsKeysInByteOrder) {
  // The keys come out sorted because nlohmann::json keeps object members in an ordered map by
  // default. Here "availability" leads, whereas offer_to_json starts with "product_id".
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
  // Missing keys keep their defaults and unknown ones are skipped, however nested. An array fills
  // the fields by position, so ["a","b"] sets product_id and source and leaves the rest alone. A
  // variant may be a plain string or an object with that one name mapped to null.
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
  // Fifteen valid elements in field order, then a sixteenth. The text reader stops after the
  // fifteenth and reports trailing characters; the value reader, tested further down, reports the
  // length instead.
  const std::string sixteen = "[\"\",\"\",\"\",\"\",\"\",\"New\",null,\"\",false,null,\"Legacy\",\"Unknown\",null,null,null,1]";
  // The exact wording is part of what is checked. Null is accepted for optional fields but refused
  // for title; 1e3 is refused as a floating point number although it equals 1000;
  // 9223372036854775808 is one more than a signed 64-bit integer can hold. A repeated key is
  // refused even when both values agree.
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
    // The position is checked apart from the message, so the table above need not give a line and
    // column for every case.
    EXPECT_NE(got.error().text().find(" at line "), std::string::npos) << c.text;
  }
}

TEST(OfferReaderTest, PositionsPointAtTheFault) {
  auto got = offer_from_json("{\n  \"title\": \"a\",\n  \"title\": \"b\"\n}");
  ASSERT_FALSE(got);
  // On the third line, two spaces and the opening quote take columns 1 to 3 and the word title 4
  // to 8, so column 9 is the closing quote of the repeated key.
  EXPECT_EQ(got.error().text(), "duplicate field `title` at line 3 column 9");
  auto typed = offer_from_json("{\"measured\":1}");
  // Column 13 is the digit itself: the brace, the quoted key and the colon fill the twelve columns
  // before it.
  EXPECT_EQ(typed.error().text(), "invalid type: integer `1`, expected a boolean at line 1 column 13");
}

TEST(OfferReaderTest, ValueRouteDropsPositionsAndCountsArrays) {
  nlohmann::json sixteen = nlohmann::json::array();
  // The first five elements are the text fields and the rest start as null. The lines below
  // replace only the positions where null would be refused, so the length is the one fault left.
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
  // Each turn wraps the previous array in a new one. Moving it matters: a copy would walk the
  // whole nesting again at every step.
  for (int i = 0; i < 100000; ++i) deep = nlohmann::json::array({std::move(deep)});
  auto too_deep = offer_from_value(nlohmann::json{{"extra", std::move(deep)}});
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded");
  // A braced list of pairs that start with a string builds an object, so this is {"measured":1}
  // and not an array. The message is the one the text route gives, without a line or column.
  auto bad = offer_from_value(nlohmann::json{{"measured", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: integer `1`, expected a boolean");
}

TEST(OfferConditionTest, ColumnTextAndNames) {
  // Two spellings exist: the column uses lower case, the JSON uses the variant names. The column
  // parser matches exactly and falls back to Unknown, with no error to return, whereas the name
  // parsers refuse a text they do not know.
  EXPECT_EQ(parse_condition_text("new"), OfferCondition::New);
  EXPECT_EQ(parse_condition_text("used"), OfferCondition::Used);
  EXPECT_EQ(parse_condition_text("refurbished"), OfferCondition::Refurbished);
  for (const char* other : {"New", "unknown", "", "USED", " new"}) {
    EXPECT_EQ(parse_condition_text(other), OfferCondition::Unknown) << other;
  }
  for (auto c : {OfferCondition::New, OfferCondition::Used, OfferCondition::Refurbished, OfferCondition::Unknown}) {
    // Unknown must survive this trip too, so its column text may not be one of the three
    // recognised words.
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
  // A price of zero and no price are different facts and must not compare equal.
  zero_price.price_cents = 0;
  Offer no_price = base;
  no_price.price_cents.reset();
  EXPECT_FALSE(zero_price.eq(no_price));
  Offer later = base;
  // One millisecond later than the base offer: the times are compared in full.
  later.observed_at = "2025-01-31T08:15:30.124Z";
  EXPECT_FALSE(later.eq(base));
  Offer no_reference = base;
  no_reference.reference.reset();
  EXPECT_FALSE(no_reference.eq(base));
  EXPECT_TRUE(Offer(base).eq(base));
}

// Gives each test its own offers table, since GoogleTest builds a new fixture object per test and
// SQLite gives each ":memory:" connection a private database.
class OfferRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sql::Connection::open(":memory:");
    ASSERT_TRUE(c);
    // The connection can only be stored once opening has succeeded, hence the optional member. A
    // fatal failure in SetUp keeps the test body from running, so the tests use db_ without
    // checking it.
    db_.emplace(std::move(c).value());
    ASSERT_TRUE(db_->execute(
        "CREATE TABLE offers(product_id TEXT, source TEXT, shop TEXT, title TEXT, url TEXT, condition TEXT,"
        " price_cents INTEGER, observed_at TEXT, measured INTEGER, payload TEXT)"));
  }

  // Only the four columns whose reading is in question vary; the others are fixed in the
  // statement. A payload of nullopt stores NULL, which the reader treats differently from an empty
  // string. A failed ASSERT here leaves this helper only, not the calling test.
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

  // Reads the first row only, so a test that inserts again must empty the table first. The select
  // list comes from OFFER_COLUMNS because offer_from_row reads by position, as the indexes in its
  // error messages show: 6 for price_cents and 9 for payload.
  Result<Offer> read_one() {
    BW_TRY(sql::Statement st, db_->prepare("SELECT " + std::string(OFFER_COLUMNS) + " FROM offers"));
    BW_TRY(const bool row, st.step());
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(row);
    return offer_from_row(st);
  }

  std::optional<sql::Connection> db_;
};

TEST_F(OfferRowTest, EmptyPayloadGivesALegacyOfferFromTheColumns) {
  // Two odd column values at once: "New" is the JSON spelling, not the column's, and so reads as
  // Unknown, and a measured value of 2 reads as false. The empty payload is not parsed as JSON,
  // which would refuse it; the fields it would carry keep their defaults.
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
  // The payload says "Boutique" and 123 cents while the columns say "Shop" and NULL. Fields with a
  // column come from the column, even when it is NULL; shipping, origin and exclusion reason have
  // none and come from the payload.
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
  // Finding the text at position 0 with rfind is a prefix test. What follows the prefix is the
  // JSON reader's own message, left open here.
  EXPECT_EQ(bad_payload.error().display().rfind("database: Conversion error from type Text at index: 9, ", 0), 0u)
      << bad_payload.error();
  ASSERT_TRUE(db_->execute("DELETE FROM offers"));
  // A NULL payload is an error, although an empty one means an offer without payload.
  insert("new", 1, 1, std::nullopt);
  auto null_payload = read_one();
  ASSERT_FALSE(null_payload);
  EXPECT_EQ(null_payload.error().display(), "database: Invalid column type Null at index: 9, name: payload");
  // SQLite keeps 'douze' as text even in an INTEGER column, because it cannot be converted to a
  // number. That is how a row can hold a price of the wrong type.
  ASSERT_TRUE(db_->execute("DELETE FROM offers; INSERT INTO offers VALUES('a','b','c','d','e','new','douze',"
                           "'t',1,'')"));
  auto text_price = read_one();
  ASSERT_FALSE(text_price);
  EXPECT_EQ(text_price.error().display(), "database: Invalid column type Text at index: 6, name: price_cents");
}


// Rows read with the payload's straight reader against the general reader the row reading
// always had: the same offer, or the same refusal, for every payload.
class OfferRowReaderTest : public ::testing::Test {
 protected:
  // No table is needed: read_row selects literals and binds the payload.
  void SetUp() override {
    auto c = sql::Connection::open(":memory:");
    ASSERT_TRUE(c);
    db_.emplace(std::move(c).value());
  }

  // The row reading as it was: the whole payload through offer_from_json, then the columns.
  static Result<Offer> reference_row(const std::string& payload) {
    Offer offer;
    // An empty payload skips the parser and leaves a default offer, the same rule as in the row
    // reader.
    if (!payload.empty()) {
      auto parsed = offer_from_json(payload);
      if (!parsed) {
        return AppError::Database(20, "Conversion error from type Text at index: 9, " + parsed.error().text());
      }
      offer = std::move(parsed).value();
    }
    // These values must match the literals in read_row one for one; changing one side alone makes
    // every readable payload fail. They are set after parsing so that they replace whatever the
    // payload said.
    offer.product_id = "p-col";
    offer.source = "ldlc";
    offer.shop = "Boutique";
    offer.title = "Titre de colonne";
    offer.url = "https://www.ldlc.com/fiche/PB1.html";
    offer.condition = OfferCondition::Refurbished;
    offer.price_cents = 4242;
    offer.observed_at = "2025-02-01T00:00:00.000Z";
    offer.measured = true;
    return offer;
  }

  Result<Offer> read_row(const std::string& payload) {
    BW_TRY(sql::Statement st,
           db_->prepare("SELECT 'p-col','ldlc','Boutique','Titre de colonne','https://www.ldlc.com/fiche/PB1.html',"
                        "'refurbished',4242,'2025-02-01T00:00:00.000Z',1,?1"));
    // Binding the payload instead of writing it into the SQL lets quotes, control bytes and broken
    // UTF-8 reach the reader without SQL quoting.
    BW_CHECK(st.bind(1, payload));
    BW_TRY(const bool row, st.step());
    EXPECT_TRUE(row);
    return offer_from_row(st);
  }

  // Success must agree first; only then is it valid to take the offer, or the error, from both
  // results. A mismatch ends this call but not the caller's loop, so one run can report several
  // payloads.
  void expect_same(const std::string& payload) {
    const Result<Offer> expected = reference_row(payload);
    const Result<Offer> got = read_row(payload);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected))
        << payload << "\n" << (got ? expected.error().display() : got.error().display());
    // The message above is built only when the two disagree, so exactly one side holds an error,
    // and the conditional picks that side.
    if (got) {
      EXPECT_EQ(*got, *expected) << payload;
    } else {
      EXPECT_EQ(got.error().display(), expected.error().display()) << payload;
    }
  }

  std::optional<sql::Connection> db_;
};

// Offers whose written text covers what the writer produces: escapes, multi-byte and 4-byte
// characters, strings across the 8-byte steps, extreme amounts, every variant, absent values.
std::vector<Offer> varied_offers() {
  std::vector<Offer> offers;
  // Lengths 7, 8 and 16 fall just before and on the 8-byte steps, and the last text puts a
  // two-byte character right after 32 plain bytes. The text with a NUL needs its length given, as
  // construction from a bare literal would stop at that byte.
  const std::string texts[] = {"", "a", "1234567", "12345678", "123456789abcdefg", "édition spéciale 🎮 — 24 Go",
                               "quote \" and \\ back", "tab\there\nline \x01\x1f end", "/slash/ and \x7f",
                               std::string("nul\0byte", 8), "0123456789abcdef0123456789abcdef\xc3\xa9"};
  // The values sit where digit counts change: 999999999999999999 has 18 digits and the next amount
  // 19, as do both ends of the 64-bit range.
  const std::optional<std::int64_t> amounts[] = {std::nullopt,
                                                  0,
                                                  -1,
                                                  7,
                                                  123456789012345678,
                                                  -123456789012345678,
                                                  999999999999999999,
                                                  1000000000000000000,
                                                  std::numeric_limits<std::int64_t>::max(),
                                                  std::numeric_limits<std::int64_t>::min()};
  // Counts the offers across both loops, 10 amounts by 11 texts making 110. The remainders below
  // use it to mix the other fields without nesting more loops.
  std::size_t k = 0;
  for (const auto& amount : amounts) {
    for (const std::string& text : texts) {
      Offer o = full_offer();
      o.title = text;
      // With 11 texts the inner index equals k % 11, so the url is the text three places after the
      // title's. For k = 0 the title is empty and the url is "12345678".
      o.url = texts[(k + 3) % std::size(texts)];
      o.price_cents = amount;
      o.shipping_cents = amounts[(k + 1) % std::size(amounts)];
      // The casts count on 4, 4 and 3 variants numbered from zero. A variant added to one of these
      // types is not covered until its divisor grows.
      o.condition = static_cast<OfferCondition>(k % 4);
      o.origin = static_cast<OfferOrigin>(k % 4);
      o.availability = static_cast<OfferAvailability>(k % 3);
      o.measured = k % 2 == 0;
      // The divisors 3, 4 and 5 differ so that the three optional texts are absent in varying
      // combinations.
      o.reference = k % 3 == 0 ? std::nullopt : std::optional<std::string>(texts[k % std::size(texts)]);
      o.exclusion_reason = k % 4 == 1 ? std::nullopt : std::optional<std::string>(texts[(k + 5) % std::size(texts)]);
      o.listing_details = k % 5 == 2 ? std::nullopt : std::optional<std::string>(text);
      offers.push_back(std::move(o));
      ++k;
    }
  }
  return offers;
}

TEST_F(OfferRowReaderTest, WrittenPayloadsAreReadStraightAndAsBefore) {
  for (const Offer& offer : varied_offers()) {
    const std::string payload = offer_to_json(offer);
    Offer straight;
    // A backslash can only come from an escape, since the writer escapes backslashes inside
    // strings as well.
    const bool escaped = payload.find('\\') != std::string::npos;
    // Only escapes send the writer's own text to the general reader.
    EXPECT_EQ(read_written_payload(payload, straight), !escaped) << payload;
    // Whether or not the straight reader took the text, the row must give what the general reader
    // gives.
    expect_same(payload);
  }
}

TEST_F(OfferRowReaderTest, OtherTextsReadAsBefore) {
  // This text holds escapes and so needs the general reader, while the plain one below has none
  // and is read straight. Using both exercises changes on either route.
  const std::string written = offer_to_json(full_offer());
  const std::string plain = R"({"product_id":"p","source":"s","shop":"h","title":"t","url":"u","condition":"New",)"
                            R"("price_cents":5,"observed_at":"o","measured":true,"shipping_cents":null,)"
                            R"("origin":"ManualUser","availability":"Unavailable","reference":"r",)"
                            R"("exclusion_reason":null,"listing_details":"d"})";
  // Each call edits a fresh copy of the plain text, at the first match only, so a payload differs
  // from a readable one by a single change. The searched text must be present: replacing at npos
  // would throw.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = plain;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  Offer straight;
  // Confirms the starting point: if the unedited text were not read straight, the edits below
  // would no longer show where that reader has to give way.
  ASSERT_TRUE(read_written_payload(plain, straight));
  EXPECT_EQ(straight.reference, "r");
  EXPECT_EQ(straight.origin, OfferOrigin::ManualUser);
  // The list covers spacing, missing, extra and repeated keys, amounts on and past the 64-bit
  // limits, other number forms, surrogate pairs and lone halves, invalid UTF-8, and wrong types or
  // variant names. Some of these are readable and some are not; expect_same only asks that both
  // routes agree.
  const std::vector<std::string> payloads = {
      // Read the same by both routes, whatever route the text takes.
      " " + plain, plain + " \n", replaced(R"("url":"u",)", ""), replaced(R"("title":"t")", R"("title":"t","x":[1,{}])"),
      replaced(R"({"product_id":"p",)", "{"), replaced(R"("price_cents":5)", R"("price_cents":-0)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":-0)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":9223372036854775807)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":-9223372036854775808)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":9223372036854775808)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":12345678901234567890123)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":1.0)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":1e2)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":012)"),
      replaced(R"("shipping_cents":null)", R"("shipping_cents":"12")"),
      replaced(R"("price_cents":5)", R"("price_cents":5.5)"), replaced(R"("reference":"r")", R"("reference":"\u00e9\ud83c\udfae")"),
      replaced(R"("reference":"r")", R"("reference":"\ud83c")"), replaced(R"("reference":"r")", "\"reference\":\"\xc3\""),
      replaced(R"("reference":"r")", "\"reference\":\"\xed\xa0\x80\""), replaced(R"("reference":"r")", "\"reference\":\"a\x01\""),
      replaced(R"("title":"t")", "\"title\":\"\xff\""), replaced(R"("title":"t")", "\"title\":\"line\nbreak\""),
      replaced(R"("title":"t")", R"("title":5)"), replaced(R"("observed_at":"o")", R"("observed_at":null)"),
      replaced(R"("condition":"New")", R"("condition":"new")"), replaced(R"("condition":"New")", R"("condition":{"Used":null})"),
      replaced(R"("origin":"ManualUser")", R"("origin":"ManualUsers")"), replaced(R"("origin":"ManualUser")", R"("origin":"Manual")"),
      replaced(R"("availability":"Unavailable")", R"("availability":"\u0055navailable")"),
      replaced(R"("measured":true)", R"("measured":1)"), replaced(R"("measured":true)", R"("measured":truth)"),
      replaced(R"("listing_details":"d")", R"("listing_details":"d","listing_details":"e")"),
      plain + "x", plain + "}", "[\"p\",\"s\",\"h\",\"t\",\"u\",\"New\",5]", "null", "{}",
      std::string("{\"product_id\":\"p\"\0}", 17), written};
  for (const std::string& payload : payloads) expect_same(payload);
  // Every cut of a written text, and single bytes changed to ones that matter to a reader.
  for (std::size_t n = 0; n < written.size(); ++n) expect_same(written.substr(0, n));
  const char bytes[] = {'"', '\\', ' ', '0', '9', '-', 'n', '}', ',', ':', '.', 'e', '\x01', '\xc3', '\x80', '\xff'};
  // A fixed seed makes every run try the same texts, so a failure can be repeated.
  std::mt19937 random(25);
  for (int i = 0; i < 3000; ++i) {
    std::string text = i % 2 == 0 ? written : plain;
    // The length is unchanged, and the new byte may equal the old one, in which case the text is
    // simply read again. Even turns alter the escaped text and odd turns the plain one, 1500 each.
    text[random() % text.size()] = bytes[random() % std::size(bytes)];
    expect_same(text);
  }
}

}  // namespace
}  // namespace bw
