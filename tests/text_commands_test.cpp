// The French command interpreter: the family, intent and ceiling steps on their own, the
// answer of each intent, the store reads of the briefing and price requests, and texts that a
// pasted command box can hold (megabytes, ill-formed UTF-8, white space only).
#include "market/text_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "records/project.h"
#include "support/store_fixture.h"
#include "support/tower_fixtures.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// Runs the interpreter against the fixture's store with a scripted briefing reader and a clock the
// tests leave at its start. A test sets gist_ or briefing_error_ before a call, then looks at what
// the reader was asked. The asked_ lists grow over a whole test and are not cleared between calls,
// so later steps look at back().
class TextCommandsTest : public StoreFixture {
 protected:
  // A briefing reader that records what it was asked and answers `gist_`.
  BriefingReader reader() {
    // Capturing `this` means gist_ and briefing_error_ are read when the reader is called, so a
    // test can change them between two calls. The request is recorded before the error is
    // returned: a failing briefing counts as asked too.
    return [this](Store&, const Project& project, timeutil::Instant since) -> Result<BriefingGist> {
      asked_names_.push_back(project.name);
      asked_since_.push_back(since);
      if (briefing_error_) return AppError::Message(*briefing_error_);
      return gist_;
    };
  }

  Result<CommandInterpretation> interpret(std::string_view text) {
    return interpret_text_command(store(), text, reader(), clock_);
  }
  // ASSERT_ macros need a function returning void, so a refusal is reported with EXPECT_TRUE and a
  // default interpretation is returned. The caller's comparisons then run on empty fields instead
  // of reading a value that is not there.
  CommandInterpretation ok(std::string_view text) {
    auto result = interpret(text);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : CommandInterpretation{};
  }

  timeutil::ManualClock clock_{fixtures::at(0)};
  BriefingGist gist_{"Veille en pause : aucun relevé automatique.", std::nullopt, std::nullopt};
  std::optional<std::string> briefing_error_;
  std::vector<std::string> asked_names_;
  std::vector<timeutil::Instant> asked_since_;
};

// The row with the most pieces found in the text wins, and a tie goes to the earlier row. "mac
// mini m4 pro" gives the Pro row mac, mini and pro, against two for the plain one, m4 being too
// short to count. The watch cases show why the amount is set aside: in "la 3090 passe max 395,50
// €", max and 395 would give the Ryzen AI Max 395 two pieces against one for the 3090.
TEST(TextCommandStepsTest, Family) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"combien pour une 3090 ?", "rtx-3090"},
      {"rtx", "rtx-5060ti-16"},                  // every GPU row once: the first one wins
      {"une rtx 4090", "rtx-4090"},
      {"mac mini m4", "mac-mini-m4"},            // two pieces for both rows: the earlier one
      {"mac mini m4 pro", "mac-mini-m4-pro"},    // three pieces beat two
      {"m4", std::nullopt},                      // pieces under 3 bytes never count
      {"psu 1000", "psu-1000"},
      {"bonjour", std::nullopt},
      {"x3090x", "rtx-3090"},                    // found inside a longer word
      // "max" names the Ryzen AI Max only where it is not the ceiling or amount keyword.
      {"préviens-moi si la 3090 passe max 500 €", "rtx-3090"},
      {"combien max pour une 3090 ?", "rtx-3090"},
      {"une 3090 à 500 € max", "rtx-3090"},
      {"prix max 3090", "rtx-3090"},
      {"combien pour un ryzen ai max ?", "ryzen-ai-max-395"},
      {"combien max pour un ryzen ai max ?", "ryzen-ai-max-395"},  // one of the two names it
      {"ryzen ai max 395", "ryzen-ai-max-395"},
      {"max", "ryzen-ai-max-395"},
      // In a watch command the digits of the ceiling's amount are no piece, whatever keyword
      // comes before them and however the amount is written.
      {"préviens-moi si la 3090 passe max 395,50 €", "rtx-3090"},
      {"préviens-moi si la 3090 passe max 395.5 €", "rtx-3090"},
      {"préviens-moi si la 3090 passe max 395 000 €", "rtx-3090"},
      {"préviens-moi si la b850 passe max 395,50 €", "msi-b850-gaming"},
      {"préviens-moi si la 3090 passe sous 395,50 €", "rtx-3090"},
      {"préviens-moi si la 3090 passe sous 395 €", "rtx-3090"},
      {"préviens-moi si l'alimentation 1000 passe sous 850 €", "psu-1000"},
      {"alerte sous 395 €", std::nullopt},
      {"préviens-moi si la 3090 passe sous 3090 €", "rtx-3090"},  // also met outside the amount
      {"préviens-moi si le ryzen ai max 395 passe sous 1 800 €", "ryzen-ai-max-395"},
      {"préviens-moi si le ryzen ai max 395 passe sous 395 €", "ryzen-ai-max-395"},
  };
  for (const auto& [text, family] : cases) EXPECT_EQ(find_command_family(text), family) << text;
}

// A text may hold words of several intents, so the order in which they are tried is part of the
// behaviour: "un point sur le prix" has a briefing word and a price word and must stay a briefing.
// Moving an intent in that order, or adding a short keyword that also occurs inside longer words,
// can change these answers.
TEST(TextCommandStepsTest, IntentOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"aide", "help"},
      {"que sais-tu faire", "help"},
      {"aide moi à composer avec une 3090", "help"},  // help is tried first
      {"préviens-moi pour la 3090", "watch"},
      {"plafond 500", "watch"},
      {"briefing", "briefing"},
      {"où en est ma tour ?", "briefing"},
      {"un point sur le prix", "briefing"},          // briefing words come before price words
      {"je veux rechercher une 3090", "fair_price"},  // "cher" inside a longer word
      {"combien pour une 3090 ?", "fair_price"},
      {"mets en pause", "pause"},
      {"stop", "pause"},
      {"reprends la veille", "resume"},
      {"passe hors ligne", "offline"},
      {"baguette magique", "compose"},
      {"complète ma tour", "compose"},
      {"bonjour", "unknown"},
  };
  for (const auto& [text, intent] : cases) EXPECT_EQ(find_command_intent(text), intent) << text;
}

// Amounts are read in euros and returned in cents. A dot before three digits groups thousands,
// before one or two it starts the decimals: "1.200" is 120000, "1.20" is 120, and "12.500,05" uses
// both for 1250005. A single decimal digit counts tens of cents, so "12,5" is 1250. Zero is judged
// on the total, which is why "0,5" passes as 50 while "0" gives nothing.
TEST(TextCommandStepsTest, Ceiling) {
  // The largest amount is exact: 92233720368547758 × 100 + 7 is INT64_MAX. One cent more fails in
  // the addition, one euro more already in the multiplication. A keyword with no amount after it
  // lets the search go on to the next, but an amount that is refused ends it: the Arabic-Indic
  // case yields nothing although "sous 500" follows.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"sous 1 200", 120000},
      {"sous 1200", 120000},
      {"sous 1.200", 120000},
      {"sous 12,5", 1250},
      {"sous 12.50", 1250},
      {"sous 1.20", 120},
      {"sous 12.500,05", 1250005},
      {"passe sous   600 €", 60000},
      {"<= 300", 30000},
      {"<=300 et < 200", 30000},  // the first place decides, "<=" before "<"
      {"≤ 75", 7500},
      {"max 450", 45000},
      // "max 395" names the Ryzen AI Max 395; the ceiling is the keyword after it.
      {"préviens-moi si le ryzen ai max 395 passe sous 1 800 €", 180000},
      {"ryzen ai max 395 max 1500", 150000},
      {"ryzen ai max 395", std::nullopt},
      {"max 395 €", 39500},
      // After "max 395", a decimal part or a group of three digits belongs to the amount.
      {"préviens-moi si la 3090 passe max 395,50 €", 39550},
      {"préviens-moi si la 3090 passe max 395.5 €", 39550},
      {"préviens-moi si la 3090 passe max 395 000 €", 39500000},
      {"préviens-moi si la b850 passe max 395,50 €", 39550},
      {"max 395,50", 39550},
      {"ryzen ai max 395, max 700", 70000},
      {"ryzen ai max 395. sous 700", 70000},
      {"sous le prix max 450", 45000},  // a keyword without an amount is passed over
      {"maximum 500", std::nullopt},
      {"sous 0", std::nullopt},
      {"sous 0,5", 50},
      {"sous 92233720368547758,07", INT64_MAX},
      {"sous 92233720368547758,08", std::nullopt},  // the sum overflows
      {"sous 92233720368547759", std::nullopt},     // the product overflows
      {"sous 99999999999999999999", std::nullopt},  // too many digits
      {"sous \u0666\u0660\u0660", std::nullopt},     // Arabic-Indic digits match \d but are refused
      {"sous \u0666\u0660\u0660 ou sous 500", std::nullopt},
      {"plafond", std::nullopt},
  };
  // Comparing optionals keeps "no ceiling" apart from a ceiling of 0 cents.
  for (const auto& [text, cents] : cases) EXPECT_EQ(read_watch_ceiling(text), cents) << text;
}

TEST_F(TextCommandsTest, AnswersWithoutStoreReads) {
  const std::string help(kCommandHelpText);
  // The cases below build their expected replies from the same constant, so they would follow any
  // edit of the help text. This length, in bytes, is what makes such an edit show.
  EXPECT_EQ(help.size(), 169u);
  struct Case {
    const char* text;
    const char* intent;
    std::string reply;
    std::optional<std::string> tool;
    Json arguments;
    bool executable;
  };
  // A watch with both a family and a ceiling names its tool and arguments yet stays not
  // executable, since it would write and needs a confirmation first. When either is missing, the
  // reply asks for it and no tool is named. The composition preview only reads, so it is
  // executable at once.
  const Case cases[] = {
      {"AIDE", "help", help, std::nullopt, Json::object(), true},
      {"  Préviens-moi si la 3090 passe sous 600 €\n", "watch",
       "Proposition : alerte sur rtx-3090 sous 600,00 € (à confirmer, écriture locale).", "set_watch",
       Json{{"enabled", true}, {"max_cents", 60000}, {"product_id", "rtx-3090"}}, false},
      {"préviens-moi si la 3090 passe max 500 €", "watch",
       "Proposition : alerte sur rtx-3090 sous 500,00 € (à confirmer, écriture locale).", "set_watch",
       Json{{"enabled", true}, {"max_cents", 50000}, {"product_id", "rtx-3090"}}, false},
      {"préviens-moi si la 3090 passe max 395,50 €", "watch",
       "Proposition : alerte sur rtx-3090 sous 395,50 € (à confirmer, écriture locale).", "set_watch",
       Json{{"enabled", true}, {"max_cents", 39550}, {"product_id", "rtx-3090"}}, false},
      {"préviens-moi si la 3090 passe sous 395,50 €", "watch",
       "Proposition : alerte sur rtx-3090 sous 395,50 € (à confirmer, écriture locale).", "set_watch",
       Json{{"enabled", true}, {"max_cents", 39550}, {"product_id", "rtx-3090"}}, false},
      {"préviens-moi si la b850 passe max 395 000 €", "watch",
       "Proposition : alerte sur msi-b850-gaming sous 395 000,00 € (à confirmer, écriture locale).", "set_watch",
       Json{{"enabled", true}, {"max_cents", 39500000}, {"product_id", "msi-b850-gaming"}}, false},
      {"alerte sous 600", "watch", "Précisez la famille à surveiller.", std::nullopt, Json::object(), false},
      {"surveille la 4090 sous 0", "watch", "Précisez un plafond, par exemple « sous 600 € » pour rtx-4090.",
       std::nullopt, Json::object(), false},
      {"combien ?", "fair_price", "Précisez la famille, par exemple « combien pour une 3090 ? ».", std::nullopt,
       Json::object(), false},
      {"mets en pause", "pause",
       "Pour suspendre la veille : décochez « Suivi automatique des prix » dans la fenêtre. Aucune action "
       "automatique ici.",
       std::nullopt,
       Json::object(), false},
      {"redémarre", "resume", "Pour reprendre la veille : cochez « Suivi automatique des prix » dans la fenêtre.",
       std::nullopt,
       Json::object(), false},
      {"OFFLINE", "offline", "Le mode hors ligne s'active au lancement : brickwarden --offline.", std::nullopt,
       Json::object(), false},
      {"compose", "compose",
       "Prévisualisation de composition (lecture seule) via build_configuration ; rien n'est sauvegardé.",
       "build_configuration", Json::object(), true},
      {"assemble autour d'une ryzen 9950x", "compose",
       "Prévisualisation de composition (lecture seule) via build_configuration ; rien n'est sauvegardé.",
       "build_configuration", Json{{"gpu_id", "ryzen-9950x"}}, true},
      {"bonjour", "unknown", "Commande non reconnue. " + help, std::nullopt, Json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CommandInterpretation got = ok(c.text);
    EXPECT_EQ(got.intent, c.intent);
    EXPECT_EQ(got.reply, c.reply);
    EXPECT_EQ(got.tool, c.tool);
    EXPECT_EQ(got.arguments, c.arguments);
    EXPECT_EQ(got.executable, c.executable);
  }
  // Checked after the loop, this covers every case above: none of them may reach the briefing
  // reader.
  EXPECT_TRUE(asked_names_.empty());
  // Only proposed: nothing was written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM watches"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 0);
}

TEST_F(TextCommandsTest, BlankTextIsRefused) {
  // The last text is an ideographic space and a no-break space, which a trim limited to ASCII
  // would leave in place and answer as an unknown command.
  for (const char* text : {"", "   ", " \t\n\r ", "\u3000\u00a0"}) {
    auto result = interpret(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().display(), "Commande vide");
  }
}

TEST_F(TextCommandsTest, BriefingOfTheLastProject) {
  // No saved project: an unsaved one named "Veille", over the last 24 hours.
  CommandInterpretation got = ok("Briefing");
  EXPECT_EQ(got.reply, "Veille en pause : aucun relevé automatique.");
  EXPECT_EQ(got.tool, "briefing");
  EXPECT_EQ(got.arguments, Json::object());
  EXPECT_TRUE(got.executable);
  // Must stop the test on failure, because the next lines index the first element.
  ASSERT_EQ(asked_names_.size(), 1u);
  EXPECT_EQ(asked_names_[0], "Veille");
  // The clock stands at at(0), so 24 hours back is 86,400 seconds before it.
  EXPECT_EQ(asked_since_[0], fixtures::at(-86'400));
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);

  Project tour = fixtures::tower();
  ASSERT_TRUE(store().save_project(tour, fixtures::at(0)));
  // With the last two fields set, the reply gains a "Premier fait" sentence joining them with a
  // dash; the first gist had neither, and its reply was the status sentence alone.
  gist_ = {"Veille active · 3/3 source(s) disponibles.", "Alerte", "RTX 3090 à 650 €"};
  got = ok("où en est ma tour ?");
  EXPECT_EQ(got.reply, "Veille active · 3/3 source(s) disponibles. Premier fait : Alerte — RTX 3090 à 650 €.");
  EXPECT_EQ(asked_names_.back(), "Tour");

  // A reader's failure comes back as the interpreter's own error with its text unchanged, not as a
  // reply.
  briefing_error_ = "database: disk I/O error";
  auto failed = interpret("résumé");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "database: disk I/O error");
}

TEST_F(TextCommandsTest, PriceBandOfTheFamily) {
  // Too few offers: the band's scope explains it.
  CommandInterpretation got = ok("combien pour une 3090 ?");
  EXPECT_EQ(got.tool, "fair_price");
  EXPECT_EQ(got.arguments, (Json{{"condition", "used"}, {"product_id", "rtx-3090"}}));
  EXPECT_TRUE(got.executable);
  // rfind with position 0 tests for a prefix. Only the prefix and the presence of something after
  // it are checked, so the wording of the explanation can change freely.
  EXPECT_EQ(got.reply.rfind("rtx-3090 (Occasion) : ", 0), 0u) << got.reply;
  EXPECT_GT(got.reply.size(), std::string_view("rtx-3090 (Occasion) : ").size());

  std::vector<Offer> offers;
  // Used prices of 1 000, 1 100, 1 200, 1 300 and 1 400 €. Their distances from the median are
  // 200, 100, 0, 100 and 200 €, whose own median is the 100 € MAD; times 1.4826 that makes the
  // 148,26 € below.
  for (int i = 0; i < 5; ++i) {
    offers.push_back(fixtures::offer("rtx-3090", i, 100000 + 10000 * i, 0, OfferCondition::Used));
  }
  // A new offer far below the others: were it let into the used band, the reply would count 6
  // offers and the median would drop.
  offers.push_back(fixtures::offer("rtx-3090", 9, 50000, 0, OfferCondition::New));
  ASSERT_TRUE(store().insert_offers(offers));
  // Median 1 200 €, MAD 100 €: 1 200 € ± 2 × 148,26 €.
  got = ok("Combien vaut une 3090 d'occasion ?");
  EXPECT_EQ(got.reply,
            "rtx-3090 (Occasion) : médiane 1 200,00 €, bande 903,48 € à 1 496,52 € sur 5 annonce(s) admissible(s).");

  // A text that names no condition means used. "reconditionnée" must win over the "neuf" that
  // follows it in the third text.
  const std::pair<const char*, const char*> conditions[] = {
      {"prix d'une 3090 neuve", "new"},
      {"prix d'une 3090 neuf", "new"},
      {"prix 3090 reconditionnée comme neuf", "refurbished"},
      {"prix 3090", "used"},
  };
  for (const auto& [text, condition] : conditions) EXPECT_EQ(ok(text).arguments["condition"], condition) << text;
  // No refurbished offer is stored, so again only the label at the start is checked.
  EXPECT_EQ(ok("prix 3090 reconditionnée").reply.rfind("rtx-3090 (Reconditionné) : ", 0), 0u);
}

// No time limit is set, so a matcher whose cost grows with the square of the length shows up as a
// test that hardly ends: a mebibyte squared is about 10^12 steps.
TEST_F(TextCommandsTest, HugeAndIllFormedTextsGetAnAnswer) {
  const std::size_t mib = 1 << 20;
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> intent;  // none: "Commande vide"
  };
  // Ceiling keywords with no amount behind them, each to be passed over in turn, while the word
  // that decides the intent comes at the very end.
  std::string words;
  while (words.size() < mib) words += "rtx psu mac ryzen sous < ";
  std::string amounts;
  while (amounts.size() < mib) amounts += "combien max 5 € max ";
  // The byte 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte character that "(" cannot
  // complete. "aide" must still be found after them.
  std::string illformed(mib, '\xff');
  illformed += "\xc3\x28 aide";
  const Case cases[] = {
      {"spaces", std::string(mib, ' '), std::nullopt},
      {"one letter", std::string(mib, 'a'), "unknown"},
      {"keywords without amounts", words + "alerte", "watch"},
      {"ceiling words used as keywords", amounts + "3090", "fair_price"},
      {"keyword then spaces", "alerte 3090 <" + std::string(mib, ' ') + "5", "watch"},
      {"long thousands groups", "alerte 3090 sous 1" + [&] {
         // Makes 262,144 groups of three digits, one valid amount by its form but far beyond 64
         // bits.
         std::string groups;
         while (groups.size() < mib) groups += " 000";
         return groups;
       }(), "watch"},
      {"ill-formed UTF-8", illformed, "help"},
      {"upper-case accents", std::string(mib / 2, '\0') + "ÉTAT", "briefing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = interpret(c.text);
    if (!c.intent) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), "Commande vide");
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->intent, *c.intent);
    EXPECT_FALSE(result->reply.empty());
    // The bound is far below the mebibyte of most inputs, so a reply quoting its text would break
    // it.
    EXPECT_LT(result->reply.size(), 1024u);  // the text is never echoed back
  }
}

// nlohmann::json keeps object keys sorted, so the exact text can be compared whatever order the
// arguments were assigned in.
TEST(TextCommandValueTest, JsonForm) {
  // Fields left alone show their defaults: arguments is an empty object, executable is false, and
  // a missing tool is written as null, not dropped.
  CommandInterpretation none;
  none.intent = "pause";
  none.reply = "r";
  EXPECT_EQ(interpretation_to_value(none).dump(),
            R"({"arguments":{},"executable":false,"intent":"pause","reply":"r","tool":null})");
  CommandInterpretation watch = none;
  watch.intent = "watch";
  watch.tool = "set_watch";
  watch.arguments = {{"product_id", "rtx-3090"}, {"max_cents", 60000}, {"enabled", true}};
  EXPECT_EQ(interpretation_to_value(watch).dump(),
            R"({"arguments":{"enabled":true,"max_cents":60000,"product_id":"rtx-3090"},"executable":false,)"
            R"("intent":"watch","reply":"r","tool":"set_watch"})");
}

}  // namespace
}  // namespace bw
