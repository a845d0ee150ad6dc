#include "collection/sources/ipczen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collection/fetch.h"
#include "records/offer_checks.h"
#include "platform/json.h"
#include "support/ebay_pages.h"

namespace bw {
namespace {

using Json = nlohmann::json;
using timeutil::Instant;

const Instant kNow = *timeutil::parse_rfc3339("2025-03-10T09:30:15.250Z");
const std::string kToday = timeutil::format_date(kNow);
const std::string kYesterday = timeutil::format_date(Instant{kNow.seconds - 86400, 0});
const std::string kTomorrow = timeutil::format_date(Instant{kNow.seconds + 86400, 0});

const CatalogEntry& rtx3090() { return *find_catalog_product("rtx-3090"); }

const char* const kName = "MSI GeForce RTX 3090 VENTUS 3X 24G OC";
const char* const kOfferUrl =
    "https://www.ipczen.com/cartes-graphiques/6957-12345-msi-geforce-rtx-3090-ventus-3x.html";

// The product page: the variant data, the JSON-LD product, and whatever a case adds.
struct Page {
  Json variant = {
      {"id_product", 6957},
      {"id_product_attribute", 12345},
      {"name", kName},
      {"link", "https://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html"},
      {"price", "1 049,90 €"},
      {"quantity", 3},
      {"available_for_order", 1},
      {"attributes",
       {{"5", {{"group", "État"}, {"name", "Occasion"}, {"reference", "MSI-3090-V3X-OCC-A"}}},
        {"9", {{"group", "Couleur"}, {"name", "Noir"}}}}},
  };
  Json product = {
      {"@context", "https://schema.org/"},
      {"@type", "Product"},
      {"name", kName},
      {"sku", "MSI-3090-V3X"},
      {"offers",
       {{"@type", "Offer"},
        {"url", std::string(kOfferUrl) + "#/5-etat-occasion"},
        {"price", 1049.9},
        {"priceCurrency", "EUR"},
        {"priceValidUntil", kToday},
        {"availability", "https://schema.org/InStock"}}},
  };
  std::optional<std::string> raw_variant;  // replaces the variant data's text
  int variant_elements = 1;
  std::vector<std::string> extra_scripts;  // further JSON-LD script contents
};

std::string page_html(const Page& p) {
  const std::string variant_text = p.raw_variant ? *p.raw_variant : bw::json::dump(p.variant);
  std::string html =
      "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>MSI RTX 3090</title>"
      "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"BreadcrumbList\","
      "\"itemListElement\":[{\"@type\":\"ListItem\",\"position\":1,\"name\":\"Cartes graphiques\"}]}</script>"
      "<script type=\"application/ld+json\">\n" + bw::json::dump(p.product) + "\n</script>";
  for (const std::string& s : p.extra_scripts) html += "<script type=\"application/ld+json\">" + s + "</script>";
  html += "</head><body><main><section class=\"product\">";
  for (int i = 0; i < p.variant_elements; ++i)
    html += "<div id=\"product-details\" data-product=\"" + testpages::escape_html(variant_text) + "\"></div>";
  html += "<h1>" + std::string(kName) + "</h1></section></main></body></html>";
  return html;
}

SourceReading read(const Page& p, const CatalogEntry& entry = rtx3090(), Instant now = kNow) {
  return read_ipczen_fetched(FetchedPage{200, page_html(p)}, entry, now);
}

std::string count_note(int read, int admissible) {
  return "IPCZEN : " + std::to_string(read) + " fiche(s) lue(s), " + std::to_string(admissible) +
         " admissible(s). Frais de port inconnus, stock et vendeur à confirmer.";
}

Json parse(const std::string& text) { return *bw::json::parse(text); }

TEST(IpczenReaderTest, BasePageGivesFullOffer) {
  Offer expected;
  expected.product_id = "rtx-3090";
  expected.source = "ipczen";
  expected.shop = "IPCZEN / ipczen.com";
  expected.title = kName;
  expected.url = kOfferUrl;
  expected.condition = OfferCondition::Used;
  expected.price_cents = 104990;
  expected.observed_at = "2025-03-10T09:30:15.250Z";
  expected.measured = true;
  expected.origin = OfferOrigin::MerchantPage;
  expected.availability = OfferAvailability::Listed;
  expected.reference = "MSI-3090-V3X-OCC-A";
  const SourceReading r = read(Page{});
  ASSERT_EQ(r.offers.size(), 1u);
  EXPECT_EQ(offer_to_json(r.offers[0]), offer_to_json(expected));
  EXPECT_EQ(r.notes, std::vector<std::string>{count_note(1, 1)});
  EXPECT_EQ(ipczen_page_url(), "https://www.ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html");
}

struct PageCase {
  const char* label;
  std::function<void(Page&)> edit;
};

TEST(IpczenReaderTest, PagesThatGiveNoOffer) {
  const PageCase cases[] = {
      {"two variant elements", [](Page& p) { p.variant_elements = 2; }},
      {"no variant element", [](Page& p) { p.variant_elements = 0; }},
      {"variant data not JSON", [](Page& p) { p.raw_variant = "{\"name\": "; }},
      {"variant data not an object", [](Page& p) { p.raw_variant = "[1,2]"; }},
      {"name of another card", [](Page& p) { p.variant["name"] = p.product["name"] = "MSI RTX 3090 Ti SUPRIM X 24G"; }},
      {"name not a string", [](Page& p) { p.variant["name"] = 3090; }},
      {"id_product as 6957.0", [](Page& p) { p.variant["id_product"] = 6957.0; }},
      {"id_product of another product", [](Page& p) { p.variant["id_product"] = 6958; }},
      {"variant number 0", [](Page& p) { p.variant["id_product_attribute"] = 0; }},
      {"variant number negative", [](Page& p) { p.variant["id_product_attribute"] = "-12345"; }},
      {"variant number missing", [](Page& p) { p.variant.erase("id_product_attribute"); }},
      {"link relative", [](Page& p) { p.variant["link"] = "/cartes-graphiques/6957-msi.html"; }},
      {"link with a query", [](Page& p) { p.variant["link"] = std::string(kOfferUrl) + "?"; }},
      {"link on the bare host", [](Page& p) { p.variant["link"] = "https://ipczen.com/cartes-graphiques/6957-x.html"; }},
      {"JSON-LD type as an array", [](Page& p) { p.product["@type"] = Json::array({"Product"}); }},
      {"JSON-LD name differs in case", [](Page& p) { p.product["name"] = "msi geforce rtx 3090 ventus 3x 24g oc"; }},
      {"two JSON-LD products", [](Page& p) { p.extra_scripts.push_back(bw::json::dump(p.product)); }},
      {"JSON-LD product inside a graph",
       [](Page& p) {
         Json graph = {{"@context", "https://schema.org"}, {"@graph", Json::array({p.product})}};
         p.product = {{"@type", "WebPage"}};
         p.extra_scripts.push_back(bw::json::dump(graph));
       }},
      {"JSON-LD product inside an array",
       [](Page& p) {
         p.extra_scripts.push_back(bw::json::dump(Json::array({p.product})));
         p.product = {{"@type", "WebPage"}};
       }},
      {"offers as an array", [](Page& p) { p.product["offers"] = Json::array({p.product["offers"]}); }},
      {"offer URL of another variant",
       [](Page& p) { p.product["offers"]["url"] = "https://www.ipczen.com/cartes-graphiques/6957-12346-msi.html"; }},
      {"offer URL with a prefix of the variant number",
       [](Page& p) { p.product["offers"]["url"] = "https://www.ipczen.com/cartes-graphiques/6957-123456-msi.html"; }},
      {"offer URL deeper", [](Page& p) { p.product["offers"]["url"] = "https://www.ipczen.com/cartes-graphiques/6957-12345-/x.html"; }},
      {"offer URL missing", [](Page& p) { p.product["offers"].erase("url"); }},
  };
  for (const PageCase& c : cases) {
    Page p;
    c.edit(p);
    const SourceReading r = read(p);
    EXPECT_TRUE(r.offers.empty()) << c.label;
    EXPECT_EQ(r.notes, std::vector<std::string>{count_note(0, 0)}) << c.label;
  }
}

TEST(IpczenReaderTest, TolerantPagesStillGiveTheOffer) {
  const PageCase cases[] = {
      {"id_product as a string", [](Page& p) { p.variant["id_product"] = "6957"; }},
      {"variant number as a string", [](Page& p) { p.variant["id_product_attribute"] = "+12345"; }},
      {"an unreadable JSON-LD script", [](Page& p) { p.extra_scripts.push_back("{\"@type\": \"Product\", "); }},
      {"a JSON-LD product of another name",
       [](Page& p) {
         Json other = p.product;
         other["name"] = "MSI GeForce RTX 3080";
         p.extra_scripts.push_back(bw::json::dump(other));
       }},
      {"offer URL without fragment", [](Page& p) { p.product["offers"]["url"] = kOfferUrl; }},
      {"characters escaped in the attribute", [](Page& p) { p.variant["note"] = "<b>\"3 ans\" & 'plus'</b>"; }},
  };
  for (const PageCase& c : cases) {
    Page p;
    c.edit(p);
    const SourceReading r = read(p);
    ASSERT_EQ(r.offers.size(), 1u) << c.label;
    EXPECT_EQ(r.offers[0].url, kOfferUrl) << c.label;
    EXPECT_EQ(r.notes, std::vector<std::string>{count_note(1, 1)}) << c.label;
  }
}

TEST(IpczenReaderTest, ExclusionReasons) {
  const std::string currency = "Devise non EUR ou absente";
  const std::string price = "Prix de la variante absent ou incoherent";
  const std::string validity = "Validite du prix expiree ou illisible";
  const std::string condition = "Etat de la variante non etabli";
  const std::string availability = "Disponibilite de la variante non etablie";
  struct Case {
    const char* label;
    std::function<void(Page&)> edit;
    std::optional<std::string> reason;
    std::optional<std::int64_t> price_cents;
    bool measured;
  };
  const Case cases[] = {
      {"currency in lower case", [](Page& p) { p.product["offers"]["priceCurrency"] = "eur"; }, currency, std::nullopt,
       false},
      {"currency absent", [](Page& p) { p.product["offers"].erase("priceCurrency"); }, currency, std::nullopt, false},
      {"currency with spaces", [](Page& p) { p.product["offers"]["priceCurrency"] = " EUR"; }, currency, std::nullopt,
       false},
      {"currency before everything",
       [](Page& p) {
         p.product["offers"]["priceCurrency"] = "USD";
         p.product["offers"]["priceValidUntil"] = kYesterday;
         p.variant["attributes"] = Json::object();
       },
       currency, std::nullopt, false},
      // The offer type is no part of the price agreement: still measured, but excluded.
      {"offer type missing", [](Page& p) { p.product["offers"].erase("@type"); }, price, 104990, true},
      {"prices differ", [](Page& p) { p.variant["price"] = "1 049,00 €"; }, price, 104990, false},
      {"variant price missing", [](Page& p) { p.variant.erase("price"); }, price, 104990, false},
      {"offer price unreadable", [](Page& p) { p.product["offers"]["price"] = "sur demande"; }, price, std::nullopt,
       false},
      {"price before validity",
       [](Page& p) {
         p.product["offers"]["@type"] = "AggregateOffer";
         p.product["offers"]["priceValidUntil"] = nullptr;
       },
       price, 104990, true},
      {"validity null", [](Page& p) { p.product["offers"]["priceValidUntil"] = nullptr; }, validity, 104990, true},
      {"validity yesterday", [](Page& p) { p.product["offers"]["priceValidUntil"] = kYesterday; }, validity, 104990,
       true},
      {"validity with a time", [](Page& p) { p.product["offers"]["priceValidUntil"] = kToday + "T23:59:59Z"; },
       validity, 104990, true},
      {"validity absent", [](Page& p) { p.product["offers"].erase("priceValidUntil"); }, std::nullopt, 104990, true},
      {"validity tomorrow", [](Page& p) { p.product["offers"]["priceValidUntil"] = kTomorrow; }, std::nullopt, 104990,
       true},
      {"validity before condition",
       [](Page& p) {
         p.product["offers"]["priceValidUntil"] = kYesterday;
         p.variant["attributes"] = Json::object();
       },
       validity, 104990, true},
      {"condition unknown", [](Page& p) { p.variant["attributes"]["5"]["group"] = "état"; }, condition, 104990, true},
      {"condition before availability",
       [](Page& p) {
         p.variant["attributes"]["5"]["name"] = "Très bon état";
         p.product["offers"]["availability"] = "https://schema.org/PreOrder";
       },
       condition, 104990, true},
      {"availability unknown", [](Page& p) { p.product["offers"]["availability"] = "https://schema.org/PreOrder"; },
       availability, 104990, true},
      {"out of stock is no reason", [](Page& p) { p.variant["quantity"] = 0; }, std::nullopt, 104990, true},
  };
  for (const Case& c : cases) {
    Page p;
    c.edit(p);
    const SourceReading r = read(p);
    ASSERT_EQ(r.offers.size(), 1u) << c.label;
    const Offer& o = r.offers[0];
    EXPECT_EQ(o.exclusion_reason, c.reason) << c.label;
    EXPECT_EQ(o.price_cents, c.price_cents) << c.label;
    EXPECT_EQ(o.measured, c.measured) << c.label;
    const bool admissible = !c.reason && o.availability != OfferAvailability::Unavailable;
    EXPECT_EQ(r.notes, std::vector<std::string>{count_note(1, admissible ? 1 : 0)}) << c.label;
  }
}

TEST(IpczenReaderTest, PriceValidityFollowsTheInjectedDate) {
  // The last and first instants around midnight UTC of the validity date.
  const Instant last = *timeutil::parse_rfc3339("2025-03-10T23:59:59.999Z");
  const Instant next = *timeutil::parse_rfc3339("2025-03-11T00:00:00Z");
  Page p;
  p.product["offers"]["priceValidUntil"] = "2025-03-10";
  EXPECT_FALSE(read(p, rtx3090(), last).offers[0].exclusion_reason);
  EXPECT_EQ(read(p, rtx3090(), next).offers[0].exclusion_reason, "Validite du prix expiree ou illisible");
}

TEST(IpczenReaderTest, Availability) {
  struct Case {
    std::optional<std::string> text;
    Json quantity;  // null: absent
    Json for_order;
    OfferAvailability expected;
  };
  const std::string in_stock = "https://schema.org/InStock";
  const Case cases[] = {
      {in_stock, 3, 1, OfferAvailability::Listed},
      {in_stock, "3", "1", OfferAvailability::Listed},
      {in_stock, 0, 1, OfferAvailability::Unavailable},
      {in_stock, 3, 0, OfferAvailability::Unavailable},
      {in_stock, nullptr, 1, OfferAvailability::Unknown},
      {in_stock, 3, nullptr, OfferAvailability::Unknown},
      {in_stock, 3, 2, OfferAvailability::Unknown},
      {in_stock, 3.0, 1, OfferAvailability::Unknown},
      {"http://schema.org/InStock", 3, 1, OfferAvailability::Unknown},
      {"InStock", 3, 1, OfferAvailability::Unknown},
      {"https://schema.org/PreOrder", 5, 1, OfferAvailability::Unknown},
      {"https://schema.org/SoldOut", 5, 1, OfferAvailability::Unavailable},
      {"https://schema.org/OutOfStock", 5, 1, OfferAvailability::Unavailable},
      {"https://schema.org/Discontinued", nullptr, nullptr, OfferAvailability::Unavailable},
      {std::nullopt, -1, nullptr, OfferAvailability::Unavailable},
      {std::nullopt, 3, 1, OfferAvailability::Unknown},
  };
  for (const Case& c : cases) {
    Page p;
    if (c.text) p.product["offers"]["availability"] = *c.text;
    else p.product["offers"].erase("availability");
    if (c.quantity.is_null()) p.variant.erase("quantity");
    else p.variant["quantity"] = c.quantity;
    if (c.for_order.is_null()) p.variant.erase("available_for_order");
    else p.variant["available_for_order"] = c.for_order;
    const SourceReading r = read(p);
    ASSERT_EQ(r.offers.size(), 1u);
    EXPECT_EQ(r.offers[0].availability, c.expected)
        << c.text.value_or("-") << " " << bw::json::dump(c.quantity) << " " << bw::json::dump(c.for_order);
  }
}

TEST(IpczenReaderTest, ConditionAndReference) {
  struct Case {
    const char* label;
    Json attributes;
    OfferCondition condition;
    std::optional<std::string> reference;
  };
  const std::string ref200(200, 'R');
  const Case cases[] = {
      {"Neuf", {{"1", {{"group", "État"}, {"name", "Neuf"}, {"reference", "N1"}}}}, OfferCondition::New, "N1"},
      {"Etat without accent", {{"1", {{"group", "Etat"}, {"name", "reconditionné"}}}}, OfferCondition::Refurbished,
       std::nullopt},
      {"group in lower case", {{"1", {{"group", "état"}, {"name", "Neuf"}, {"reference", "N1"}}}},
       OfferCondition::Unknown, std::nullopt},
      {"two condition attributes",
       {{"1", {{"group", "Etat"}, {"name", "Neuf"}}}, {"2", {{"group", "État"}, {"name", "Neuf"}}}},
       OfferCondition::Unknown, std::nullopt},
      {"unknown word", {{"1", {{"group", "État"}, {"name", "Très bon état"}, {"reference", "T1"}}}},
       OfferCondition::Unknown, "T1"},
      {"name not a string", {{"1", {{"group", "État"}, {"name", 1}}}}, OfferCondition::Unknown, std::nullopt},
      {"attributes as an array", Json::array({{{"group", "État"}, {"name", "Neuf"}}}), OfferCondition::Unknown,
       std::nullopt},
      {"reference of 200 bytes", {{"1", {{"group", "État"}, {"name", "Neuf"}, {"reference", ref200}}}},
       OfferCondition::New, ref200},
      {"reference of 201 bytes", {{"1", {{"group", "État"}, {"name", "Neuf"}, {"reference", ref200 + "R"}}}},
       OfferCondition::New, std::nullopt},
      {"empty reference", {{"1", {{"group", "État"}, {"name", "Neuf"}, {"reference", ""}}}}, OfferCondition::New,
       std::nullopt},
      {"reference not a string", {{"1", {{"group", "État"}, {"name", "Neuf"}, {"reference", 42}}}},
       OfferCondition::New, std::nullopt},
  };
  for (const Case& c : cases) {
    Page p;
    p.variant["attributes"] = c.attributes;
    const SourceReading r = read(p);
    ASSERT_EQ(r.offers.size(), 1u) << c.label;
    EXPECT_EQ(r.offers[0].condition, c.condition) << c.label;
    EXPECT_EQ(r.offers[0].reference, c.reference) << c.label;
  }
  // Attributes are taken in the order of their keys.
  const Json attributes = parse(R"({"b": {"group": "Etat", "name": "Neuf"}, "a": {"group": "État", "name": "Occasion"},
                                    "c": {"group": "Taille"}, "d": "État"})");
  const std::vector<const Json*> found = condition_attributes(attributes);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ((*found[0])["name"], "Occasion");
  EXPECT_EQ((*found[1])["name"], "Neuf");
}

TEST(IpczenReaderTest, OnlyTheFollowedProduct) {
  const SourceReading r = read(Page{}, *find_catalog_product("rtx-3060-12"));
  EXPECT_TRUE(r.offers.empty());
  EXPECT_EQ(r.notes, std::vector<std::string>{count_note(0, 0)});
}

TEST(IpczenReaderTest, StatusAndFetchErrorNotes) {
  for (std::uint16_t status : {403, 429, 500}) {
    const SourceReading r = read_ipczen_fetched(FetchedPage{status, page_html(Page{})}, rtx3090(), kNow);
    EXPECT_TRUE(r.offers.empty());
    EXPECT_EQ(r.notes, std::vector<std::string>{"IPCZEN : HTTP " + std::to_string(status) + ", non mesuré."});
  }
  EXPECT_EQ(ipczen_fetch_error_reading(AppError::Text("Connecteur limité aux domaines marchands prévus")).notes,
            std::vector<std::string>{"IPCZEN : Connecteur limité aux domaines marchands prévus"});
  EXPECT_EQ(ipczen_fetch_error_reading(AppError::Fetch("connexion refusée")).notes,
            std::vector<std::string>{"IPCZEN : fetch: connexion refusée"});
}

TEST(IpczenJsonTest, Integer) {
  struct Case {
    const char* json_text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"6957", 6957},
      {"-12", -12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"6957.0", std::nullopt},
      {"6.957e3", std::nullopt},
      {"\"6957\"", 6957},
      {"\"+6957\"", 6957},
      {"\"-0\"", 0},
      {"\"9223372036854775807\"", INT64_MAX},
      {"\"-9223372036854775808\"", INT64_MIN},
      {"\"9223372036854775808\"", std::nullopt},
      {"\" 6957\"", std::nullopt},
      {"\"6957 \"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"+-1\"", std::nullopt},
      {"\"0x10\"", std::nullopt},
      {"\"6957.0\"", std::nullopt},
      {"\"\u0663\"", std::nullopt},  // a digit, but not an ASCII one
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[6957]", std::nullopt},
      {"{\"v\": 6957}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_integer(parse(c.json_text)), c.expected) << c.json_text;
}

TEST(IpczenJsonTest, PriceCents) {
  struct Case {
    const char* json_text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"1049", 104900},
      {"1049.9", 104990},
      {"1049.90", 104990},
      {"0.01", 1},
      {"1e3", 100000},
      {"1E+3", 100000},
      {"1.5e-1", 15},
      {"104.99e1", 104990},
      {"1e-3", std::nullopt},      // 0.001: three decimals
      {"12.345", std::nullopt},
      {"10000000", 1'000'000'000},
      {"1e7", 1'000'000'000},
      {"10000000.01", std::nullopt},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-0.0", std::nullopt},
      {"-5", std::nullopt},
      {"-1049.9", std::nullopt},
      {"1e300", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"\"1 049,90 €\"", 104990},
      {"\"1049.9\"", 104990},
      {"\"1e3\"", std::nullopt},  // strings go to the parser as written
      {"\"\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1049]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_price_cents(parse(c.json_text)), c.expected) << c.json_text;
}

TEST(IpczenJsonTest, PlainDecimalText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1e3, "1000"},
      {0.15, "0.15"},
      {1049.9, "1049.9"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_decimal_text(c.value), c.text) << c.text;
  const std::string tiny = plain_decimal_text(5e-324);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(plain_decimal_text(1.7976931348623157e308).size(), 309u);
}

TEST(IpczenJsonTest, PriceValidUntil) {
  struct Case {
    Json value;
    bool ok;
  };
  const Case cases[] = {
      {kToday, true},
      {kTomorrow, true},
      {"2999-12-31", true},
      {kYesterday, false},
      {"2025-3-10", true},  // one-digit month and day read as in %m and %d
      {kToday + "T10:00:00Z", false},
      {kToday + " ", false},
      {" " + kToday, false},
      {"2025-02-29", false},
      {"2024-02-29", false},  // a real date, but in the past
      {"2025-13-01", false},
      {"2025-03-32", false},
      {"10/03/2025", false},
      {"", false},
      {nullptr, false},
      {20250310, false},
  };
  for (const Case& c : cases) EXPECT_EQ(price_valid_until_ok(c.value, kNow), c.ok) << bw::json::dump(c.value);
  EXPECT_TRUE(price_valid_until_ok("2028-02-29", kNow));
}

TEST(IpczenJsonTest, MatchingJsonLdProducts) {
  const html::Document doc = html::Document::parse(
      "<head><script type=\"application/ld+json\">{\"@type\":\"Product\",\"name\":\"A &amp; B\"}</script>"
      "<script type=\"application/ld+json\">{\"@type\":\"Product\",\"name\":\"A & B\",\"n\":1}</script>"
      "<script type=\"application/json\">{\"@type\":\"Product\",\"name\":\"A & B\"}</script>"
      "<script type=\"application/ld+json\">{\"@type\":\"Product\",\"name\":\"A & B\",\"n\":2}</script>"
      "</head>");
  // Script text is raw: "&amp;" stays as written and names another product.
  const std::vector<Json> found = matching_jsonld_products(doc, "A & B");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["n"], 1);
  EXPECT_EQ(found[1]["n"], 2);
  EXPECT_EQ(matching_jsonld_products(doc, "A &amp; B").size(), 1u);
}

TEST(IpczenReaderTest, RefusedAddressNeverReachesTheNetwork) {
  auto fetcher = Fetcher::create();
  ASSERT_TRUE(fetcher);
  // The bare domain is not the product page's host.
  const SourceReading r =
      read_ipczen_page(**fetcher, rtx3090(), "https://ipczen.com/cartes-graphiques/6957-msi-geforce-rtx-3090-ventus-3x.html");
  EXPECT_TRUE(r.offers.empty());
  EXPECT_EQ(r.notes, std::vector<std::string>{"IPCZEN : Connecteur limité aux domaines marchands prévus"});
}

}  // namespace
}  // namespace bw
