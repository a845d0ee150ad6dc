#include "collection/page_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "records/offer.h"
#include "support/ebay_pages.h"
#include "support/forked_children.h"
#include "support/hostile_pages.h"
#include "support/temp_dir.h"
#include "support/unstartable_readers.h"

namespace bw {
namespace {

using testpages::EbayCard;

const timeutil::Instant kNow = *timeutil::parse_rfc3339("2025-03-10T09:30:15.250Z");
const CatalogEntry& rtx3060() { return *find_catalog_product("rtx-3060-12"); }
const CatalogEntry& rtx3090() { return *find_catalog_product("rtx-3090"); }

const std::vector<std::string> kEbayUnreadable = {
    "eBay : page reçue, aucune offre lisible sur cette URL.",
    "eBay : aucune annonce récupérée (blocage fréquent hors navigateur)."};

PageReaderOptions helper(const std::string& program = BW_PAGE_READER) {
  PageReaderOptions options;
  options.program = program;
  options.limits.cpu = std::chrono::seconds(1);
  options.limits.wall = std::chrono::seconds(10);
  return options;
}

std::string as_json(const SourceReading& r) { return reading_to_json(r); }

TEST(PageReadingTest, TheHelperReadsAsTheReadersDo) {
  EbayCard newer;
  newer.card_form = true;
  newer.links = {"https://www.ebay.fr/itm/300000000002"};
  const std::string ldlc =
      "<ul><li class=\"pdt-item\"><h3><a href=\"/fiche/PB00500001.html\">MSI GeForce RTX 3060 VENTUS 2X 12 Go OC</a>"
      "</h3><div class=\"price\"><div class=\"price\">289€<sup>95</sup></div></div></li></ul>";
  struct Case {
    MerchantReaderKind kind;
    const CatalogEntry* entry;
    FetchedPage page;
  };
  const Case cases[] = {
      {MerchantReaderKind::Ebay, &rtx3060(), {200, testpages::ebay_page({EbayCard{}, newer})}},
      {MerchantReaderKind::Ldlc, &rtx3060(), {200, ldlc}},
      {MerchantReaderKind::Ipczen, &rtx3090(), {200, "<html><body>rien</body></html>"}},
      {MerchantReaderKind::Ebay, &rtx3060(), {200, "\"quotes\", \\ and \u00e9 in a page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(reader_name(c.kind)));
    const SourceReading here = read_page_here(c.kind, c.page, *c.entry, kNow);
    const SourceReading there = read_page_in_child(c.kind, c.page, *c.entry, kNow, helper());
    EXPECT_EQ(as_json(there), as_json(here));
  }
  // The two eBay cards are there: the comparison is not between two empty readings.
  EXPECT_EQ(read_page_in_child(MerchantReaderKind::Ebay, cases[0].page, rtx3060(), kNow, helper()).offers.size(), 2u);
}

// A helper that starts but fails on a page, whatever the way, has not read it: the reading is
// no page without offers but a failed one, with one note naming the helper and what happened.
// The program goes on.
TEST(PageReadingTest, AHelperThatFailsOnAPageLeavesItUnread) {
  struct Case {
    const char* name;
    std::string program;
    std::string page;
    std::optional<std::string> what;  // none where the limit that ends it depends on the machine
  };
  const std::string fake = BW_FAKE_PAGE_READER;
  const Case cases[] = {
      // The HTML parser library aborts on these 43 bytes.
      {"parser crash", BW_PAGE_READER, testpages::kParserAssertionPage, "arrêté par le signal SIGABRT"},
      {"crash", fake, "crash", "arrêté par le signal SIGABRT"},
      {"hang", fake, "sleep", "sans réponse après 0,5 s"},
      {"failure status", fake, "fail", "sorti avec le code 1"},
      {"endless output", fake, "flood", "réponse trop longue"},
      {"garbage", fake, "<html>not an answer</html>", "réponse illisible"},
      {"wrong shape", fake, R"({"offers":{},"notes":[]})", "réponse illisible"},
      {"notes not texts", fake, R"({"offers":[],"notes":[1]})", "réponse illisible"},
      {"CPU limit", fake, "spin", std::nullopt},
      {"memory limit", fake, "eat", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageReaderOptions options = helper(c.program);
    // Only where it is the point: a sanitizer build's helper cannot start under such a limit.
    if (c.page == "eat") options.limits.address_space = std::uint64_t{256} << 20;
    if (c.page == "sleep") options.limits.wall = std::chrono::milliseconds(500);
    const SourceReading r = read_page_in_child(MerchantReaderKind::Ebay, {200, c.page}, rtx3060(), kNow, options);
    EXPECT_TRUE(r.offers.empty());
    EXPECT_FALSE(r.reader_failure);
    ASSERT_TRUE(r.page_failure);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "eBay : page non lue, lecteur de pages en échec : " + *r.page_failure + ".");
    if (c.what) {
      EXPECT_EQ(*r.page_failure, c.program + " (" + *c.what + ")");
    } else {
      EXPECT_EQ(r.page_failure->rfind(c.program + " (", 0), 0u) << *r.page_failure;
    }
  }
  // The other readers say it in their own name.
  const PageReaderOptions crashing = helper(fake);
  const std::string crashed = fake + " (arrêté par le signal SIGABRT).";
  EXPECT_EQ(read_page_in_child(MerchantReaderKind::Ldlc, {200, "crash"}, rtx3060(), kNow, crashing).notes,
            std::vector<std::string>{"LDLC : page non lue, lecteur de pages en échec : " + crashed});
  EXPECT_EQ(read_page_in_child(MerchantReaderKind::Ipczen, {200, "crash"}, rtx3090(), kNow, crashing).notes,
            std::vector<std::string>{"IPCZEN : page non lue, lecteur de pages en échec : " + crashed});
  // A page the helper read, even without any offer, is no failure.
  const SourceReading empty =
      read_page_in_child(MerchantReaderKind::Ebay, {200, R"({"offers":[],"notes":[]})"}, rtx3060(), kNow, crashing);
  EXPECT_FALSE(empty.page_failure);
  EXPECT_TRUE(empty.notes.empty());
}

// A helper that cannot be started is no page without offers: every page would look empty.
// The reading holds the failure alone, worded with the helper's path, and checking the helper
// before a job finds the same.
TEST(PageReadingTest, AHelperThatCannotStartIsAFailureNotAnEmptyPage) {
  TempDir dir;
  for (const test::UnstartablePageReader& reader : test::unstartable_page_readers(dir, BW_PAGE_READER)) {
    SCOPED_TRACE(reader.what);
    const std::string failure = test::page_reader_failure(reader);
    const SourceReading r =
        read_page_in_child(MerchantReaderKind::Ldlc, {200, "<html></html>"}, rtx3060(), kNow, helper(reader.path));
    EXPECT_TRUE(r.offers.empty());
    EXPECT_TRUE(r.notes.empty());
    ASSERT_TRUE(r.reader_failure);
    EXPECT_EQ(r.reader_failure->display(), failure);
    const Status checked = check_page_reader(helper(reader.path));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(), failure);
  }
  // Nor is a helper that does not answer its start check within its time limit.
  const std::string hanging = dir / "brickwarden-page-reader.sleep";  // the stand-in, sleeping
  std::filesystem::create_symlink(BW_FAKE_PAGE_READER, hanging);
  PageReaderOptions hangs = helper(hanging);
  hangs.start_wall = std::chrono::milliseconds(300);
  const Status hung = check_page_reader(hangs);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().display(), test::page_reader_failure({"hangs", hanging, "sans réponse après 0,3 s"}));
  // That limit is the check's own: a page's, even one shorter than any start, is not applied
  // to starting the helper.
  PageReaderOptions short_pages = helper();
  short_pages.limits.wall = std::chrono::milliseconds(1);
  const Status started = check_page_reader(short_pages);
  EXPECT_TRUE(started) << started.error();
  EXPECT_TRUE(check_page_reader(helper()));
  EXPECT_TRUE(check_page_reader(PageReaderOptions{}));  // the one next to the program
  // A helper that starts and then fails leaves that page unread; the job can go on.
  EXPECT_FALSE(read_page_in_child(MerchantReaderKind::Ebay, {200, "crash"}, rtx3060(), kNow,
                                  helper(BW_FAKE_PAGE_READER)).reader_failure);
}

// A helper that hangs at its start does not hold a cancelled job: the cancel ends the check,
// and is no failure of it. The stand-in, left to its end, would end as a program the system
// could not start, which the check reports as a failure.
TEST(PageReadingTest, TheStartCheckEndsOnACancel) {
  TempDir dir;
  const std::string program = dir / "brickwarden-page-reader";
  const std::string started = dir / "started";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n: > " << started << "\nsleep 5\nexit 127\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  PageReaderOptions options = helper(program);
  options.start_wall = std::chrono::seconds(60);

  const std::atomic<bool> already{true};
  EXPECT_TRUE(check_page_reader(options, &already));
  EXPECT_FALSE(std::filesystem::exists(started));  // not even started

  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    for (int i = 0; i < 15000 && !std::filesystem::exists(started); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancel = true;
  });
  const Status checked = check_page_reader(options, &cancel);
  canceller.join();
  EXPECT_TRUE(checked) << checked.error();
}

// A helper the cancel missed would sleep until its wall-clock limit of 10 s and give another
// note; how long the cancel takes is measured apart (bench/cancel_bench.cpp).
TEST(PageReadingTest, CancellingTheJobEndsTheHelper) {
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const SourceReading r = read_page_in_child(MerchantReaderKind::Ebay, {200, "sleep"}, rtx3060(), kNow,
                                             helper(BW_FAKE_PAGE_READER), &cancel);
  canceller.join();
  // Cut short, the page is not said to hold no offer.
  EXPECT_EQ(r.notes, std::vector<std::string>{"eBay : page reçue, lecture annulée."});
  EXPECT_FALSE(r.reader_failure);
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(read_page_in_child(MerchantReaderKind::Ldlc, {200, "sleep"}, rtx3060(), kNow,
                               helper(BW_FAKE_PAGE_READER), &cancelled).notes,
            std::vector<std::string>{"LDLC : page reçue, lecture annulée."});
}

// A helper that starts a process of its own, which holds the answer's pipe open, is read when
// it ends, not at its time limit (a page that waited for it would be a failure, "sans réponse
// après 20 s"); what it started is ended with it. The stand-in's children would sleep 60 s each.
TEST(PageReadingTest, WhatAHelperStartsEndsWithIt) {
  TempDir children;
  PageReaderOptions options = helper(BW_FAKE_PAGE_READER);
  options.limits.wall = std::chrono::seconds(20);
  const FetchedPage page{200, test::forking_page(children, R"({"offers":[],"notes":["eBay : lu"]})")};
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const SourceReading r = read_page_in_child(MerchantReaderKind::Ebay, page, rtx3060(), kNow, options);
    ASSERT_FALSE(r.page_failure) << *r.page_failure;
    ASSERT_EQ(r.notes, std::vector<std::string>{"eBay : lu"});
  }
  EXPECT_EQ(test::recorded_children(children), 200u);
  EXPECT_EQ(test::running_children(children), 0u);
}

TEST(PageReadingTest, PagesWithoutStatus200AreNotSentToTheHelper) {
  const SourceReading r = read_page_in_child(MerchantReaderKind::Ebay, {429, "crash"}, rtx3060(), kNow,
                                             helper("/nonexistent/brickwarden-page-reader"));
  EXPECT_EQ(r.notes.front(), "eBay : HTTP 429 : source indisponible, aucun contournement.");
}

TEST(PageReadingTest, TheHelperIsFoundNextToTheRunningProgram) {
  const Result<std::string> found = default_page_reader_path();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, BW_PAGE_READER);
}

// Markup no real page has is refused before the parser sees it.
TEST(PageReadingTest, HostileMarkupIsRefusedBeforeParsing) {
  EbayCard card;
  const std::string readable = testpages::ebay_page({card});
  ASSERT_EQ(read_page_here(MerchantReaderKind::Ebay, {200, readable}, rtx3060(), kNow).offers.size(), 1u);
  for (const std::string& page : {testpages::nested_ebay_cards(2000), testpages::many_attributes(2000),
                                  readable + testpages::nested_elements("<div>", 5000)}) {
    EXPECT_EQ(read_page_here(MerchantReaderKind::Ebay, {200, page}, rtx3060(), kNow).notes, kEbayUnreadable);
  }
}

// The helper's answer is believed only when it is one: the product, source and time asked.
TEST(PageReadingTest, AnswersThatAreNotOneAreRefused) {
  Offer offer;
  offer.product_id = "rtx-3060-12";
  offer.source = "ebay";
  offer.shop = "eBay";
  offer.title = "MSI GeForce RTX 3060 12 Go";
  offer.url = "https://www.ebay.fr/itm/300000000001";
  offer.observed_at = "2025-03-10T09:30:15.250Z";
  offer.origin = OfferOrigin::MerchantPage;
  auto answer = [](const Offer& o, const std::string& notes = "[\"n\"]") {
    return "{\"offers\":[" + offer_to_json(o) + "],\"notes\":" + notes + "}";
  };
  Offer other_product = offer, other_source = offer, other_time = offer;
  other_product.product_id = "rtx-3090";
  other_source.source = "ldlc";
  other_time.observed_at = "2025-03-10T09:30:15.251Z";
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {answer(offer), true},
      {"{\"offers\":[],\"notes\":[]}", true},
      {answer(other_product), false},
      {answer(other_source), false},
      {answer(other_time), false},
      {answer(offer, "[1]"), false},
      {answer(offer, "[\"n\"],\"extra\":1"), false},
      {"{\"offers\":[]}", false},
      {"[]", false},
      {answer(offer).substr(0, 40), false},
      {"", false},
  };
  for (const Case& c : cases) {
    const Result<SourceReading> r = reading_from_json(c.text, MerchantReaderKind::Ebay, rtx3060(), offer.observed_at);
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.text;
  }
}

}  // namespace
}  // namespace bw
