/*
 * Holds the table of products that can be searched for and decides whether a listing's title
 * really names one of them. title_matches_product runs a chain of refusals: length, damage words,
 * required and excluded words, stated capacity, then a rule for the product's category. The title
 * must prove the product by itself, while the optional extract joins it for damage phrases and for
 * the memory and cooler rules. The table, word lists and patterns are constant and shared by every
 * call, so entries are handed out as views and pointers into static storage.
 */
#include "records/catalog.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/regex.h"
#include "platform/text.h"

namespace bw {
namespace {

using Words = std::span<const std::string_view>;
using sv = std::string_view;

// Required and excluded words of each entry (lower case).
constexpr Words kEmpty{};

// Required words are looked for as parts of the title, not as whole words, so "rtx5060ti 16 go"
// satisfies all three.
constexpr sv kReqRtx5060ti[] = {"rtx", "5060", "ti"};
constexpr sv kReqRtx3060[] = {"rtx", "3060"};
// An exclusion is needed wherever a sibling's name contains the product's own words. "RTX 3060 Ti"
// holds both "rtx" and "3060", just as "7600x" holds "7600" and "9950x3d" holds "9950x" further
// down.
constexpr sv kExcRtx3060[] = {"3060 ti", "3060ti"};
constexpr sv kReqRyzen7600[] = {"ryzen", "7600"};
constexpr sv kExcRyzen7600[] = {"7600x", "pc gamer", "bundle"};
constexpr sv kReqB850Gaming[] = {"msi", "b850", "gaming", "plus", "wifi"};
constexpr sv kExcB850Gaming[] = {"max", "wifi6e", "wifi 6e", "b850m", "pc gamer", "bundle"};
// Shared by the 1, 2 and 4 TB entries, which these words cannot tell apart; kCapacityRules does
// that.
constexpr sv kReqSsdNvme[] = {"ssd", "nvme"};
constexpr sv kReqDgxSpark[] = {"dgx", "spark"};
constexpr sv kExcDgxSpark[] = {"support seul", "cable", "câble", "boîte", "boite"};
constexpr sv kReqAiMax395[] = {"395", "max"};
constexpr sv kExcAiMax395[] = {"support seul", "carte mère", "motherboard", "barebone"};
constexpr sv kReqPsu1600[] = {"1600"};
constexpr sv kExcPsu1600[] = {"cable", "câble", "rtx", "geforce"};
// Shared by the three memory kits; memory_rule_passes separates them by capacity.
constexpr sv kReqDdr5[] = {"ddr5"};
constexpr sv kExcRam128[] = {"sodimm", "so-dimm", "rdimm", "pc gamer"};
constexpr sv kReqTomahawk[] = {"msi", "x870e", "tomahawk", "wifi"};
constexpr sv kExcTomahawk[] = {"max", "pz", "pc gamer", "bundle"};
constexpr sv kReqCarbon[] = {"msi", "x870e", "carbon", "wifi"};
constexpr sv kExcCarbon[] = {"max", "pc gamer", "bundle"};
constexpr sv kReqRyzen9950x[] = {"ryzen", "9950x"};
constexpr sv kExcRyzen9950x[] = {"9950x3d", "9950 x3d", "pc gamer", "bundle"};
constexpr sv kReqRyzen9900x[] = {"ryzen", "9900x"};
constexpr sv kExcRyzen9900x[] = {"9900x3d", "9900 x3d", "pc gamer", "bundle"};
constexpr sv kReqSsd[] = {"ssd"};
// A single phrase, unlike the split words above: the title must have "rtx" and the number side by
// side with one space.
constexpr sv kReqRtx5090[] = {"rtx 5090"};
constexpr sv kReqRtx5080[] = {"rtx 5080"};
constexpr sv kReqRtx4090[] = {"rtx 4090"};
constexpr sv kReqRtx3090[] = {"rtx 3090"};
constexpr sv kExcRtx3090[] = {"3090 ti", "3090ti"};
constexpr sv kReqMacMiniM4[] = {"mac mini", "m4"};
// "mac mini m4 pro" contains both words required for the plain M4, so without this exclusion it
// would match both entries.
constexpr sv kExcMacMiniM4[] = {"m4 pro"};
constexpr sv kReqMacMiniM4Pro[] = {"mac mini", "m4 pro"};
constexpr sv kExcRam32[] = {"64 go", "so-dimm", "sodimm", "pc zen", "ldlc pc"};
constexpr sv kExcRam64[] = {"so-dimm", "sodimm", "pc zen", "ldlc pc"};
constexpr sv kReqPsu850[] = {"850"};
constexpr sv kReqPsu1000[] = {"1000"};
constexpr sv kExcPsuCommon[] = {"rtx", "geforce", "radeon", "boitier", "boîtier"};
constexpr sv kReqB850[] = {"b850"};
constexpr sv kExcMbB850[] = {"pc zen", "ldlc pc"};
constexpr sv kExcCaseAtx[] = {"matx", "mini-itx", "mini itx", "itx"};

using C = ProductCategory;

// Ids must be unique, since the lookup returns the first match, and some are repeated elsewhere:
// kCapacityRules, memory_rule_passes and the ladders in recipe_adaptation.cpp name them as text.
// Renaming one here without those places silently changes which rule applies. The third column,
// the search query, also feeds gpu_rule_passes.
constexpr CatalogEntry kCatalog[] = {
    {"rtx-5060ti-16", "GeForce RTX 5060 Ti 16 Go", "RTX 5060 Ti 16 Go", kReqRtx5060ti, kEmpty, "",
     C::Gpu},
    {"rtx-3060-12", "GeForce RTX 3060 12 Go", "RTX 3060 12 Go", kReqRtx3060, kExcRtx3060, "",
     C::Gpu},
    {"ryzen-7600", "AMD Ryzen 5 7600", "AMD Ryzen 5 7600", kReqRyzen7600, kExcRyzen7600, "",
     C::Cpu},
    {"msi-b850-gaming", "MSI B850 GAMING PLUS WIFI", "MSI B850 GAMING PLUS WIFI", kReqB850Gaming,
     kExcB850Gaming, "", C::Motherboard},
    {"ssd-nvme-1tb", "SSD NVMe 1 To", "SSD NVMe 1 To", kReqSsdNvme, kEmpty, "", C::Storage},
    {"ssd-nvme-2tb", "SSD NVMe 2 To", "SSD NVMe 2 To", kReqSsdNvme, kEmpty, "", C::Storage},
    {"ssd-nvme-4tb", "SSD NVMe 4 To", "SSD NVMe 4 To", kReqSsdNvme, kEmpty, "", C::Storage},
    {"cooling-am5", "Ventirad CPU AM5", "ventirad CPU", kEmpty, kEmpty, "", C::Cooling},
    {"dgx-spark", "NVIDIA DGX Spark 128 Go", "NVIDIA DGX Spark", kReqDgxSpark, kExcDgxSpark, "",
     C::UnifiedMemoryStation},
    {"ryzen-ai-max-395", "PC AMD Ryzen AI Max+ 395 (RAM à préciser)", "mini PC Ryzen AI Max 395",
     kReqAiMax395, kExcAiMax395, "", C::UnifiedMemoryStation},
    {"psu-1600", "Alimentation 1600 W", "alimentation 1600W", kReqPsu1600, kExcPsu1600, "",
     C::Psu},
    {"ram-128-ddr5", "Kit RAM 128 Go DDR5", "DDR5 128 Go", kReqDdr5, kExcRam128, "", C::Ram},
    {"msi-x870e-tomahawk", "MSI MAG X870E TOMAHAWK WIFI", "MSI X870E TOMAHAWK WIFI", kReqTomahawk,
     kExcTomahawk, "", C::Motherboard},
    {"msi-x870e-carbon", "MSI MPG X870E CARBON WIFI", "MSI X870E CARBON WIFI", kReqCarbon,
     kExcCarbon, "", C::Motherboard},
    {"ryzen-9950x", "AMD Ryzen 9 9950X", "AMD Ryzen 9 9950X", kReqRyzen9950x, kExcRyzen9950x, "",
     C::Cpu},
    {"ryzen-9900x", "AMD Ryzen 9 9900X", "AMD Ryzen 9 9900X", kReqRyzen9900x, kExcRyzen9900x, "",
     C::Cpu},
    {"cpu", "Processeur (socket et référence à préciser)", "processeur", kEmpty, kEmpty, "",
     C::Cpu},
    {"ssd-nvme", "SSD NVMe (capacité et format à préciser)", "SSD NVMe", kReqSsd, kEmpty, "",
     C::Storage},
    {"cooling", "Refroidissement CPU (fixations à vérifier)", "ventirad CPU", kEmpty, kEmpty, "",
     C::Cooling},
    {"rtx-5090", "GeForce RTX 5090", "RTX 5090", kReqRtx5090, kEmpty, "RTX 5090", C::Gpu},
    {"rtx-5080", "GeForce RTX 5080", "RTX 5080", kReqRtx5080, kEmpty, "RTX 5080", C::Gpu},
    {"rtx-4090", "GeForce RTX 4090", "RTX 4090", kReqRtx4090, kEmpty, "RTX 4090", C::Gpu},
    {"rtx-3090", "GeForce RTX 3090", "RTX 3090", kReqRtx3090, kExcRtx3090, "RTX 3090", C::Gpu},
    {"mac-mini-m4", "Mac mini M4", "Mac mini M4", kReqMacMiniM4, kExcMacMiniM4, "Mac mini M4",
     C::Apple},
    {"mac-mini-m4-pro", "Mac mini M4 Pro", "Mac mini M4 Pro", kReqMacMiniM4Pro, kEmpty,
     "Mac mini M4 Pro", C::Apple},
    {"ram-32-ddr5", "Kit RAM 32 Go DDR5", "DDR5 32 Go", kReqDdr5, kExcRam32, "DDR5 32Go", C::Ram},
    {"ram-64-ddr5", "Kit RAM 64 Go DDR5", "DDR5 64 Go", kReqDdr5, kExcRam64, "DDR5 64Go", C::Ram},
    {"psu-850", "Alimentation 850 W", "alimentation 850W", kReqPsu850, kExcPsuCommon,
     "alimentation 850W 80PLUS", C::Psu},
    {"psu-1000", "Alimentation 1000 W", "alimentation 1000W", kReqPsu1000, kExcPsuCommon,
     "alimentation 1000W 80PLUS", C::Psu},
    {"mb-b850", "Carte mère B850", "carte mere B850", kReqB850, kExcMbB850, "carte mere B850",
     C::Motherboard},
    {"case-atx", "Boîtier ATX", "boitier ATX", kEmpty, kExcCaseAtx, "boitier ATX mesh", C::Case},
};
// Adding or removing an entry must be matched here, or the build stops.
static_assert(std::size(kCatalog) == 31);

// ---- Texts of the title test ----

constexpr sv kDamageWords[] = {"hs", "broken", "defekt", "defective", "ungetestet"};

// Searched anywhere in the title or the extract, whereas the words above must equal a whole word
// of the title: "hs" is too short to be looked for inside other words.
constexpr sv kDamagePhrases[] = {
    "pour pièces", "pour pieces", "for parts",  "not working", "non fonctionnel",
    "défectueux",  "defectueux",  "boîte vide", "boite vide",  "empty box",
    "non testé",   "non teste",   "untested",
};

// Accessories, whole machines and bundles refused for a graphics card.
constexpr sv kGpuRefusedWords[] = {
    "waterblock", "water block",      "backplate",        "ventilateur", "fan replacement",
    "replacement fan", "thermal pad", "dissipateur",      "support",     "câble",
    "cable",      "boîte",            "boite",            "box only",    "ordinateur",
    "gaming pc",  "pc gamer",         "desktop pc",       "workstation", "station complète",
    "station complete", "laptop",     "portable",         "bundle",      "lot de",
    "pack de",    "2x rtx",           "2 x rtx",
};
static_assert(std::size(kGpuRefusedWords) == 28);

constexpr sv kCoolerWords[] = {
    "ventirad",   "ventilateur processeur", "ventilateur de processeur",
    "ventilateur pour processeur", "dissipateur", "refroidissement",
    "watercooling", "cpu cooler", "air cooler",
};

// Looked for in the title and the extract together, so a bracket or a whole machine revealed only
// by the extract is refused too.
constexpr sv kCoolerAccessoryWords[] = {
    "support seul", "kit adaptateur", "kit de fixation", "kit fixation", "bracket", "barebone",
    "deskmeet",     "sans processeur", "pc gamer",       "pour serveur", "2u",      "rackable",
};

// Products whose title must state their capacity: the unit letter and the expected number.
struct CapacityRule {
  sv id;
  char unit;
  std::uint32_t expected;
};
// An entry absent from this table passes the capacity rule without any check. The memory kits are
// left out because their sizes may be written as a product, such as 2 x 16.
constexpr CapacityRule kCapacityRules[] = {
    {"rtx-5060ti-16", 'g', 16}, {"rtx-3060-12", 'g', 12}, {"ssd-nvme-1tb", 't', 1},
    {"ssd-nvme-2tb", 't', 2},   {"ssd-nvme-4tb", 't', 4},
};

// ---- Shared patterns, compiled once for the life of the process ----

const regex::Regex& kit_capacity_re() {
  // Captures the count and the size of one module: "2 x 16 go" gives 2 and 16.
  static const regex::Regex& re = regex::Regex::builtin(R"(\b(\d+)\s*[x×]\s*(\d+)\s*g(?:o|b)\b)");
  return re;
}

const regex::Regex& gb_capacity_re() {
  // The "o" or "b" is compulsory here, so a bare "16g" is not read as a memory size, although
  // capacity_re accepts it for graphics cards.
  static const regex::Regex& re = regex::Regex::builtin(R"(\b(\d+)\s*g(?:o|b)\b)");
  return re;
}

const regex::Regex& non_desktop_ram_re() {
  // "pc" refuses only as a word of its own: "pc5" does not match, because a digit continues the
  // word.
  static const regex::Regex& re = regex::Regex::builtin(
      R"(\b(?:so[- ]?dimm|[lr][- ]?dimm|registered|serveur|server|ordinateur|portable|laptop|workstation|pc)\b)");
  return re;
}

// "\b(\d+)\s*" + unit + "(?:o|b)?\b". Only two units occur, so both are kept compiled.
const regex::Regex& capacity_re(char unit) {
  // Any unit other than 'g' gets the terabyte pattern, so a rule with a third unit would need its
  // own branch.
  if (unit == 'g') {
    static const regex::Regex& re = regex::Regex::builtin(R"(\b(\d+)\s*g(?:o|b)?\b)");
    return re;
  }
  static const regex::Regex& re = regex::Regex::builtin(R"(\b(\d+)\s*t(?:o|b)?\b)");
  return re;
}

// ---- Helpers ----

// A captured number read as an unsigned 32-bit decimal: ASCII digits only, no overflow.
std::optional<std::uint32_t> read_u32(std::optional<std::string_view> digits) {
  if (!digits || digits->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : *digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the number is. 4294967295 is accepted and 4294967296 is
    // not.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool contains_any(sv haystack, std::span<const sv> needles) {
  for (sv needle : needles)
    if (text::contains(haystack, needle)) return true;
  return false;
}

// Lower case, with no-break and narrow no-break spaces made ordinary spaces.
std::string normalized(sv raw) {
  // The word lists are written with ordinary spaces, so "rtx 5090" typed with a no-break space
  // would otherwise not be found. One non-ASCII byte is enough to have the whole text converted.
  std::string lower = text::to_lower(raw);
  // Both spaces are non-ASCII: an ASCII text has neither.
  for (unsigned char b : lower)
    if (b >= 0x80) return text::replace_chars(lower, U'\u00A0', U'\u202F', " ");
  return lower;
}

// Each readable capacity in the title must equal the expected one, and at least one must be
// present. For the 1 TB drive, "1 To" passes, "1 To ou 2 To" fails on the 2, and "1000 Go" fails
// because no terabyte figure is found.
bool capacity_rule_passes(const CatalogEntry& entry, sv title_text) {
  for (const CapacityRule& rule : kCapacityRules) {
    if (rule.id != entry.id) continue;
    bool found = false;
    for (const regex::Match& m : capacity_re(rule.unit).find_all(title_text)) {
      const std::optional<std::uint32_t> n = read_u32(m.group(1));
      if (!n) continue;  // unreadable numbers are skipped
      if (*n != rule.expected) return false;
      found = true;
    }
    return found;
  }
  return true;
}

// Refuses the Ti and Super variants of the model named by the query, then accessories, whole
// machines and bundles.
bool gpu_rule_passes(const CatalogEntry& entry, sv title_text, std::span<const sv> words) {
  const std::string q = text::to_lower(entry.query);
  // Joining the words with single spaces removes punctuation, so "RTX 5080 (Super)" becomes "rtx
  // 5080 super" and is caught. The last test covers the joined spelling "rtx 3090ti".
  std::string w;
  for (sv word : words) {
    if (!w.empty()) w.push_back(' ');
    w.append(word);
  }
  if (text::contains(w, q + " ti") || text::contains(w, q + " super") ||
      text::contains(w, q + "ti"))
    return false;
  return !contains_any(title_text, kGpuRefusedWords);
}

bool memory_rule_passes(const CatalogEntry& entry, sv title_text, sv combined) {
  // Tested on the extract as well, since a plain title may belong to laptop or server memory.
  if (non_desktop_ram_re().is_match(combined)) return false;
  std::uint32_t expected;
  // A memory entry whose id is not listed here is refused for every title, so a new kit needs its
  // own branch.
  if (entry.id == "ram-32-ddr5") expected = 32;
  else if (entry.id == "ram-64-ddr5") expected = 64;
  else if (entry.id == "ram-128-ddr5") expected = 128;
  else return false;

  const std::vector<regex::Match> kits = kit_capacity_re().find_all(title_text);
  // Two kit expressions leave it open which one is for sale.
  if (kits.size() >= 2) return false;
  if (kits.size() == 1) {
    // An unreadable number becomes 0 and is refused below, by the count range or by the total.
    const std::uint64_t count = read_u32(kits[0].group(1)).value_or(0);
    const std::uint64_t size = read_u32(kits[0].group(2)).value_or(0);
    // Both fit in 32 bits, so the product fits in 64.
    const std::uint64_t total = count * size;
    if (count < 1 || count > 4 || total > UINT32_MAX || total != expected) return false;
  }
  // The kit is cut out before single sizes are read. In "32 Go (2 x 16 Go)" the kit gives 32 and
  // only "32 go" remains; left in place, the 16 would be read as a size and refuse a correct
  // title.
  const std::string remainder =
      kits.empty() ? std::string(title_text) : kit_capacity_re().replace_all(title_text, " ");
  const std::vector<regex::Match> sizes = gb_capacity_re().find_all(remainder);
  // A title that states no capacity is refused, but a kit expression alone, such as "2x16 Go", is
  // enough.
  if (kits.empty() && sizes.empty()) return false;
  // An unreadable size yields nullopt, which differs from any number and so refuses the title,
  // whereas capacity_rule_passes skips it.
  for (const regex::Match& m : sizes)
    if (read_u32(m.group(1)) != expected) return false;
  return true;
}

// The cooler may be named in the title or the extract, because its table entries have no required
// words and this rule carries the whole positive test.
bool cooler_rule_passes(const CatalogEntry& entry, sv title_text, sv combined) {
  const bool names_cooler =
      contains_any(combined, kCoolerWords) ||
      (text::contains(combined, "ventilateur") && text::contains(combined, "processeur"));
  if (!names_cooler) return false;
  if (contains_any(combined, kCoolerAccessoryWords)) return false;
  // Only the title counts here: an extract may mention Ryzen as a compatible processor without
  // causing a refusal.
  if (text::contains(title_text, "ryzen") || text::contains(title_text, "geforce")) return false;
  // The socket may be stated in the extract alone; the generic "cooling" entry does not ask for
  // it.
  if (entry.id == "cooling-am5") return text::contains(combined, "am5");
  return true;
}

}  // namespace

std::string_view category_label(ProductCategory category) {
  switch (category) {
    case ProductCategory::Gpu: return "GPU";
    case ProductCategory::Apple: return "Apple";
    case ProductCategory::UnifiedMemoryStation: return "Stations mémoire unifiée";
    case ProductCategory::Ram: return "Mémoire";
    case ProductCategory::Psu: return "Alim";
    case ProductCategory::Motherboard: return "Carte mère";
    case ProductCategory::Case: return "Boîtier";
    case ProductCategory::Cpu: return "Processeur";
    case ProductCategory::Storage: return "Stockage";
    case ProductCategory::Cooling: return "Refroidissement";
  }
  return "";
}

std::span<const CatalogEntry> catalog_entries() { return kCatalog; }

// Returns null for an unknown id. Otherwise the pointer leads into the static table, stays valid
// for the life of the program and must not be freed.
const CatalogEntry* find_catalog_product(std::string_view id) {
  for (const CatalogEntry& entry : kCatalog)
    if (entry.id == id) return &entry;
  return nullptr;
}

std::vector<const CatalogEntry*> catalog_entries_of_category(ProductCategory category) {
  std::vector<const CatalogEntry*> out;
  for (const CatalogEntry& entry : kCatalog)
    if (entry.category == category) out.push_back(&entry);
  return out;
}

// The order matters only for cost, as each step can refuse but none can accept early. A title
// passes once the rule of its category has agreed.
bool title_matches_product(const CatalogEntry& entry, std::string_view title,
                           std::string_view listing_extract) {
  // The limit counts bytes of the raw title, so an accented letter in UTF-8 uses more than one.
  if (title.size() > 500) return false;
  const std::string title_text = normalized(title);
  if (text::trim(title_text).size() < 3) return false;

  // The words are views into title_text, which must stay alive and unchanged until the graphics
  // card rule has used them.
  const std::vector<sv> words = text::alphanumeric_words(title_text);
  for (sv word : words)
    for (sv damage : kDamageWords)
      if (word == damage) return false;

  // Declared outside the block because combined may point into it until the end of the function.
  // Without an extract, or with a blank one, combined is simply the title and nothing is copied.
  std::string combined_storage;
  sv combined = title_text;
  if (!listing_extract.empty()) {
    const std::string extract_text = normalized(listing_extract);
    if (!text::is_blank(extract_text)) {
      combined_storage.reserve(title_text.size() + 1 + extract_text.size());
      combined_storage.append(title_text).append(" ").append(extract_text);
      combined = combined_storage;
    }
  }
  if (contains_any(combined, kDamagePhrases)) return false;

  // An extract cannot supply a missing word: a cable whose description names the right card is
  // still refused. An entry with no required words passes this step and depends on its category
  // rule.
  for (sv word : entry.required)
    if (!text::contains(title_text, word)) return false;
  if (contains_any(title_text, entry.excluded)) return false;

  if (!capacity_rule_passes(entry, title_text)) return false;

  switch (entry.category) {
    case ProductCategory::Gpu:
      return gpu_rule_passes(entry, title_text, words);
    case ProductCategory::UnifiedMemoryStation:
      // The required words of the 395 entry are only "395" and "max", so this asks for the maker
      // or processor name as well.
      if (!text::contains(title_text, "nvidia") && !text::contains(title_text, "ryzen"))
        return false;
      return !contains_any(title_text, std::array<sv, 4>{"cable", "câble", "support", "accessoire"});
    case ProductCategory::Ram:
      return memory_rule_passes(entry, title_text, combined);
    case ProductCategory::Psu:
      return !contains_any(title_text, std::array<sv, 3>{"câble", "cable", "testeur"});
    case ProductCategory::Cpu:
      // For the generic "cpu" entry, which has no required words, this is the only test that the
      // title names a processor.
      if (!contains_any(title_text, std::array<sv, 3>{"ryzen", "processeur", "cpu"})) return false;
      return !contains_any(title_text,
                           std::array<sv, 8>{"carte mère", "carte mere", "motherboard", "ventirad",
                                             "support", "lot", "bundle", "pc gamer"});
    case ProductCategory::Storage:
      // Adds a condition for the generic "ssd-nvme" entry, whose table row asks only for "ssd": a
      // SATA drive without "nvme" in its title stops here.
      if (!text::contains(title_text, "nvme")) return false;
      return !contains_any(title_text,
                           std::array<sv, 4>{"boitier", "boîtier", "adaptateur", "enclosure"});
    case ProductCategory::Cooling:
      return cooler_rule_passes(entry, title_text, combined);
    case ProductCategory::Apple:
    case ProductCategory::Motherboard:
    case ProductCategory::Case:
      // These categories have no rule beyond the word lists already applied.
      return true;
  }
  // Reached only by a value outside the enum, which is refused.
  return false;
}

}  // namespace bw
