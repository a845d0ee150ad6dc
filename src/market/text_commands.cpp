#include "market/text_commands.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <utility>
#include <vector>

#include "market/briefing.h"
#include "market/statistics.h"
#include "platform/regex.h"
#include "platform/substring_set.h"
#include "platform/text.h"
#include "records/catalog.h"
#include "records/offer.h"
#include "records/price.h"
#include "records/project.h"
#include "store/store.h"

namespace bw {

namespace {

using Json = nlohmann::json;

struct IntentWords {
  std::string_view intent;
  std::span<const std::string_view> words;
};

constexpr std::string_view kHelpWords[] = {"aide", "help", "que sais-tu", "commandes"};
constexpr std::string_view kWatchWords[] = {"préviens", "previens", "alerte", "plafond", "surveille", "notifie"};
constexpr std::string_view kBriefingWords[] = {"briefing",  "résumé",    "resume", "où en est",
                                               "ou en est", "etat",      "état",   "point"};
constexpr std::string_view kPriceWords[] = {"prix", "combien", "cote", "côte", "vaut", "bande", "cher"};
constexpr std::string_view kPauseWords[] = {"pause", "arrête", "arrete", "stop", "suspend"};
constexpr std::string_view kResumeWords[] = {"reprends",         "reprend",   "reprise",
                                             "active la veille", "redémarre", "redemarre"};
constexpr std::string_view kOfflineWords[] = {"hors ligne", "offline", "sans réseau", "sans reseau"};
constexpr std::string_view kComposeWords[] = {"compose",  "baguette", "configure",
                                              "complète", "complete", "assemble"};

// Tried in this order; the first list with a word in the text decides.
constexpr IntentWords kIntents[] = {
    {"help", kHelpWords},       {"watch", kWatchWords},     {"briefing", kBriefingWords},
    {"fair_price", kPriceWords}, {"pause", kPauseWords},     {"resume", kResumeWords},
    {"offline", kOfflineWords}, {"compose", kComposeWords},
};

constexpr std::string_view kConditionWords[] = {"reconditionn", "neuf", "neuve"};

// The ceiling keywords of read_watch_ceiling that are words; "max" is also a piece of a
// catalog id ("ryzen-ai-max-395").
constexpr std::string_view kCeilingWords[] = {"sous", "plafond", "max"};

// Every word the interpreter looks for, searched in one pass over the command: the catalog
// ids' pieces of at least 3 bytes (row by row, so a row's count is its span of flags), the
// intent lists, then the condition words.
struct CommandWords {
  std::vector<std::pair<std::size_t, std::size_t>> row_pieces;  // per catalog row: first index, count
  std::vector<std::pair<std::size_t, std::size_t>> intent_lists;  // per entry of kIntents
  std::size_t conditions = 0;                                     // first of kConditionWords
  std::vector<std::size_t> keyword_pieces;  // catalog pieces that are also ceiling keywords
  // Such a piece with the piece that follows it in its id ("max", "395"): written together in
  // a command, they name the product rather than a ceiling.
  std::vector<std::pair<std::string_view, std::string_view>> keyword_names;
  std::optional<text::SubstringSet> set;
};

const CommandWords& command_words() {
  // Built on first use and never destroyed, as the built-in patterns.
  static const CommandWords* const words = [] {
    auto* w = new CommandWords();
    std::vector<std::string_view> needles;
    for (const CatalogEntry& entry : catalog_entries()) {
      const std::size_t first = needles.size();
      std::string_view rest = entry.id;
      while (!rest.empty()) {
        const std::size_t dash = rest.find('-');
        const std::string_view piece = rest.substr(0, dash);
        rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
        if (piece.size() >= 3) {
          if (std::find(std::begin(kCeilingWords), std::end(kCeilingWords), piece) != std::end(kCeilingWords)) {
            w->keyword_pieces.push_back(needles.size());
            if (!rest.empty()) w->keyword_names.emplace_back(piece, rest.substr(0, rest.find('-')));
          }
          needles.push_back(piece);
        }
      }
      w->row_pieces.emplace_back(first, needles.size() - first);
    }
    for (const IntentWords& list : kIntents) {
      w->intent_lists.emplace_back(needles.size(), list.words.size());
      needles.insert(needles.end(), list.words.begin(), list.words.end());
    }
    w->conditions = needles.size();
    needles.insert(needles.end(), std::begin(kConditionWords), std::end(kConditionWords));
    w->set.emplace(needles);
    return w;
  }();
  return *words;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The amount of a ceiling: preferably one to three digits followed by groups of a space or a
// dot and three digits, else a run of digits; then, maybe, a comma or a dot and the cents.
constexpr std::string_view kAmountPattern = R"((\d{1,3}(?:[ .]\d{3})++|\d++)(?:[,.](\d{1,2}))?)";

// The length of the amount that the ceiling pattern reads at the start of `text`, 0 when none.
std::size_t amount_length_at(std::string_view text) {
  static const regex::Regex& amount = regex::Regex::builtin(std::string("^").append(kAmountPattern));
  const std::optional<regex::Match> match = amount.search(text);
  return match ? match->end() : 0;
}

// True when the ceiling word at `at` is followed by the piece that follows it in a catalog id,
// and that piece is not an amount: "ryzen ai max 395" names the product, "max 395 €" is an
// amount. Digits, a decimal part or a group of three digits after the piece make it part of
// an amount ("max 395,50", "max 395.5", "max 395 000"): the amount is read as the ceiling's
// pattern reads it.
bool names_a_product(std::string_view normalised, std::size_t at, std::size_t size) {
  const std::string_view word = normalised.substr(at, size);
  const std::string_view after = text::trim_start(normalised.substr(at + size));
  for (const auto& [keyword, next] : command_words().keyword_names) {
    if (keyword != word || !after.starts_with(next)) continue;
    if (amount_length_at(after) != next.size()) continue;
    const std::string_view unit = text::trim_start(after.substr(next.size()));
    if (!unit.starts_with("€") && !unit.starts_with("eur")) return true;
  }
  return false;
}

// True when the ceiling word at `at` is used as a keyword: before an amount ("max 500", as the
// ceiling is read), or after an amount or a price word ("500 € max", "combien max").
bool used_as_keyword(std::string_view normalised, std::size_t at, std::size_t size) {
  if (names_a_product(normalised, at, size)) return false;
  const std::string_view after = text::trim_start(normalised.substr(at + size));
  if (!after.empty() && is_ascii_digit(after.front())) return true;
  const std::string_view before = text::trim_end(normalised.substr(0, at));
  if (before.empty()) return false;
  if (is_ascii_digit(before.back()) || before.ends_with("€")) return true;
  return std::any_of(std::begin(kPriceWords), std::end(kPriceWords),
                     [&](std::string_view word) { return before.ends_with(word); });
}

// The flags of every word the interpreter looks for. A catalog piece that is also a ceiling
// keyword counts only where it is not used as one, so that "max 500" or "combien max" does not
// name the product whose id holds "max".
std::vector<bool> words_in(std::string_view normalised) {
  const CommandWords& words = command_words();
  std::vector<bool> found = words.set->occurring(normalised);
  for (const std::size_t i : words.keyword_pieces) {
    if (!found[i]) continue;
    const std::string& piece = words.set->needle(i);
    bool named = false;
    for (std::size_t at = normalised.find(piece); at != std::string_view::npos && !named;
         at = normalised.find(piece, at + 1)) {
      named = !used_as_keyword(normalised, at, piece.size());
    }
    found[i] = named;
  }
  return found;
}

// The ceiling of a watch command: where its amount lies in the text, and its value in cents
// when it reads as one.
struct CeilingRead {
  std::size_t amount_start = 0;
  std::size_t amount_end = 0;
  std::optional<std::int64_t> cents;
};

std::optional<CeilingRead> find_ceiling(std::string_view normalised);

// In a watch command, the digits of the ceiling's amount are no catalog piece: "la 3090 passe
// sous 395,50 €" names the 3090, not the product whose id holds "395". A piece met only inside
// that amount does not count.
void drop_pieces_of_the_amount(std::string_view normalised, std::vector<bool>& found) {
  const std::optional<CeilingRead> ceiling = find_ceiling(normalised);
  if (!ceiling) return;
  const CommandWords& words = command_words();
  const std::string_view amount = normalised.substr(ceiling->amount_start, ceiling->amount_end - ceiling->amount_start);
  const std::size_t catalog_pieces = words.intent_lists.front().first;
  for (std::size_t i = 0; i < catalog_pieces; ++i) {
    if (!found[i]) continue;
    const std::string& piece = words.set->needle(i);
    if (amount.find(piece) == std::string_view::npos) continue;
    bool outside = false;
    for (std::size_t at = normalised.find(piece); at != std::string_view::npos && !outside;
         at = normalised.find(piece, at + 1)) {
      outside = at < ceiling->amount_start || at + piece.size() > ceiling->amount_end;
    }
    found[i] = outside;
  }
}

std::optional<std::string_view> family_of(const std::vector<bool>& found) {
  const CommandWords& words = command_words();
  std::optional<std::string_view> family;
  std::size_t best = 0;
  const std::span<const CatalogEntry> rows = catalog_entries();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto [first, n] = words.row_pieces[row];
    std::size_t count = 0;
    for (std::size_t i = first; i < first + n; ++i) count += found[i] ? 1 : 0;
    // Strictly greater: on a tie the earlier row stays.
    if (count > best) {
      best = count;
      family = rows[row].id;
    }
  }
  return family;
}

std::string_view intent_of(const std::vector<bool>& found) {
  const CommandWords& words = command_words();
  for (std::size_t list = 0; list < words.intent_lists.size(); ++list) {
    const auto [first, n] = words.intent_lists[list];
    for (std::size_t i = first; i < first + n; ++i) {
      if (found[i]) return kIntents[list].intent;
    }
  }
  return "unknown";
}

OfferCondition condition_of(const std::vector<bool>& found) {
  const std::size_t first = command_words().conditions;
  if (found[first]) return OfferCondition::Refurbished;
  if (found[first + 1] || found[first + 2]) return OfferCondition::New;
  return OfferCondition::Used;
}

// Euros as ASCII digits only: a Unicode digit matched by the pattern makes the amount unreadable.
std::optional<std::int64_t> parse_ascii_count(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

CommandInterpretation answer(std::string_view intent, std::string reply, bool executable) {
  CommandInterpretation c;
  c.intent = intent;
  c.reply = std::move(reply);
  c.executable = executable;
  return c;
}

CommandInterpretation answer_with_tool(std::string_view intent, std::string reply, std::string_view tool,
                                       Json arguments) {
  CommandInterpretation c = answer(intent, std::move(reply), true);
  c.tool = std::string(tool);
  c.arguments = std::move(arguments);
  return c;
}

CommandInterpretation watch_answer(std::string_view normalised, const std::optional<std::string_view>& family) {
  if (!family) return answer("watch", "Précisez la famille à surveiller.", false);
  const std::optional<std::int64_t> ceiling = read_watch_ceiling(normalised);
  if (!ceiling) {
    return answer("watch",
                  "Précisez un plafond, par exemple « sous 600 € » pour " + std::string(*family) + ".", false);
  }
  Json arguments = Json::object();
  arguments["enabled"] = true;
  arguments["max_cents"] = *ceiling;
  arguments["product_id"] = *family;
  CommandInterpretation c = answer_with_tool(
      "watch",
      "Proposition : alerte sur " + std::string(*family) + " sous " + format_eur(*ceiling) +
          " (à confirmer, écriture locale).",
      "set_watch", std::move(arguments));
  // Setting a watch writes: the user confirms it first.
  c.executable = false;
  return c;
}

Result<CommandInterpretation> briefing_answer(Store& store, const BriefingReader& briefing,
                                              const timeutil::Clock& clock) {
  BW_TRY(std::optional<Project> last, store.load_last_project());
  const Project project = last ? std::move(*last) : Project::create("Veille");
  timeutil::Instant since = clock.now();
  since.seconds -= 86'400;
  BW_TRY(const BriefingGist gist, briefing(store, project, since));
  std::string reply = gist.headline;
  if (gist.first_kind_label && gist.first_title) {
    reply += " Premier fait : " + *gist.first_kind_label + " — " + *gist.first_title + ".";
  }
  return answer_with_tool("briefing", std::move(reply), "briefing", Json::object());
}

Result<CommandInterpretation> price_answer(Store& store, OfferCondition condition,
                                           const std::optional<std::string_view>& family,
                                           const timeutil::Clock& clock) {
  if (!family) {
    return answer("fair_price", "Précisez la famille, par exemple « combien pour une 3090 ? ».", false);
  }
  BW_TRY(const PriceBand band, fair_price_band(store, *family, condition, clock));
  const std::string head = std::string(*family) + " (" + std::string(condition_label(condition)) + ") : ";
  std::string reply;
  if (band.median_cents && band.band_low_cents && band.band_high_cents) {
    reply = head + "médiane " + format_eur(*band.median_cents) + ", bande " + format_eur(*band.band_low_cents) +
            " à " + format_eur(*band.band_high_cents) + " sur " + std::to_string(band.sample) +
            " annonce(s) admissible(s).";
  } else {
    reply = head + band.scope;
  }
  Json arguments = Json::object();
  arguments["condition"] = condition_column_text(condition);
  arguments["product_id"] = *family;
  return answer_with_tool("fair_price", std::move(reply), "fair_price", std::move(arguments));
}

}  // namespace

namespace {

// The flags of the words of a command, with those of the catalog pieces that belong to the
// ceiling's amount dropped when the command asks for a watch.
std::vector<bool> command_flags(std::string_view normalised) {
  std::vector<bool> found = words_in(normalised);
  if (intent_of(found) == "watch") drop_pieces_of_the_amount(normalised, found);
  return found;
}

std::optional<CeilingRead> find_ceiling(std::string_view normalised) {
  // The alternatives are tried in this order at each place, so "<=" wins over "<". The white
  // space is possessive, so a keyword before a long run of spaces is given up at once.
  static const regex::Regex& ceiling =
      regex::Regex::builtin(std::string(R"((?:sous|plafond|max|<=|≤|<)\s*+)").append(kAmountPattern));
  // "max" followed by the rest of a catalog id ("ryzen ai max 395") is the product's name: the
  // ceiling is looked for after it.
  const auto names_the_product = [normalised](const regex::Match& m) {
    const std::string_view at = normalised.substr(m.start());
    for (std::string_view word : kCeilingWords) {
      if (at.starts_with(word)) return names_a_product(normalised, m.start(), word.size());
    }
    return false;
  };
  std::optional<regex::Match> match = ceiling.search(normalised);
  while (match && names_the_product(*match)) match = ceiling.search(normalised, match->end());
  if (!match) return std::nullopt;
  const std::string_view amount_text = match->group(1).value_or(std::string_view());
  CeilingRead read;
  read.amount_start = static_cast<std::size_t>(amount_text.data() - normalised.data());
  read.amount_end = match->end();
  std::string digits;
  for (char c : amount_text) {
    if (c != ' ' && c != '.') digits += c;
  }
  const std::optional<std::int64_t> euros = parse_ascii_count(digits);
  if (!euros) return read;
  std::int64_t cents = 0;
  if (const std::optional<std::string_view> fraction = match->group(2)) {
    const std::optional<std::int64_t> given = parse_ascii_count(*fraction);
    if (!given) return read;
    cents = fraction->size() == 1 ? *given * 10 : *given;
  }
  std::int64_t ceiling_cents;
  if (__builtin_mul_overflow(*euros, std::int64_t{100}, &ceiling_cents) ||
      __builtin_add_overflow(ceiling_cents, cents, &ceiling_cents)) {
    return read;
  }
  if (ceiling_cents < 1) return read;
  read.cents = ceiling_cents;
  return read;
}

}  // namespace

std::optional<std::string_view> find_command_family(std::string_view normalised) {
  return family_of(command_flags(normalised));
}

std::string_view find_command_intent(std::string_view normalised) {
  return intent_of(command_words().set->occurring(normalised));
}

std::optional<std::int64_t> read_watch_ceiling(std::string_view normalised) {
  const std::optional<CeilingRead> read = find_ceiling(normalised);
  return read ? read->cents : std::nullopt;
}

Result<CommandInterpretation> interpret_text_command(Store& store, std::string_view text,
                                                     const BriefingReader& briefing, const timeutil::Clock& clock) {
  const std::string normalised = text::to_lower(text::trim(text));
  if (normalised.empty()) return AppError::Message("Commande vide");
  // The family is looked for whatever the intent, as the replies of several intents name it.
  const std::vector<bool> found = command_flags(normalised);
  const std::optional<std::string_view> family = family_of(found);
  const std::string_view intent = intent_of(found);

  if (intent == "help") return answer("help", std::string(kCommandHelpText), true);
  if (intent == "watch") return watch_answer(normalised, family);
  if (intent == "briefing") return briefing_answer(store, briefing, clock);
  if (intent == "fair_price") return price_answer(store, condition_of(found), family, clock);
  // Nothing is carried out here: the replies name the window's own control, its check box.
  if (intent == "pause") {
    return answer("pause",
                  "Pour suspendre la veille : décochez « Suivi automatique des prix » dans la fenêtre. Aucune "
                  "action automatique ici.",
                  false);
  }
  if (intent == "resume") {
    return answer("resume", "Pour reprendre la veille : cochez « Suivi automatique des prix » dans la fenêtre.", false);
  }
  if (intent == "offline") {
    return answer("offline", "Le mode hors ligne s'active au lancement : brickwarden --offline.", false);
  }
  if (intent == "compose") {
    Json arguments = Json::object();
    if (family) arguments["gpu_id"] = *family;
    return answer_with_tool(
        "compose",
        "Prévisualisation de composition (lecture seule) via build_configuration ; rien n'est sauvegardé.",
        "build_configuration", std::move(arguments));
  }
  return answer("unknown", "Commande non reconnue. " + std::string(kCommandHelpText), false);
}

Json interpretation_to_value(const CommandInterpretation& interpretation) {
  Json v = Json::object();
  v["arguments"] = interpretation.arguments;
  v["executable"] = interpretation.executable;
  v["intent"] = interpretation.intent;
  v["reply"] = interpretation.reply;
  if (interpretation.tool) {
    v["tool"] = *interpretation.tool;
  } else {
    v["tool"] = nullptr;
  }
  return v;
}

BriefingReader briefing_reader(const timeutil::Clock& clock) {
  return [&clock](Store& store, const Project& project, timeutil::Instant since) -> Result<BriefingGist> {
    BW_TRY(const Briefing briefing, build_briefing(store, project, since, clock));
    BriefingGist gist{briefing.headline, std::nullopt, std::nullopt};
    if (!briefing.items.empty()) {
      gist.first_kind_label = std::string(briefing.items.front().kind_label);
      gist.first_title = briefing.items.front().title;
    }
    return gist;
  };
}

}  // namespace bw
