/*
 * Checks receipt hashing and signing against a second implementation built directly on OpenSSL, so
 * an error in the library is not repeated in the expected values. The ref_ helpers work on raw
 * 32-byte digests, while the library is mostly given hex, hence the conversions between them. Data
 * runs from an offer to its canonical JSON, then to a tagged leaf hash, then to a Merkle root with
 * an inclusion path and to a hash chain whose head may be signed. The receipt tests build that
 * whole bundle, alter its JSON form and compare the exact French verdicts.
 */
#include "ledger/ledger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <fstream>
#include <functional>
#include <limits>

#include "platform/json.h"
#include "ledger/signing.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// The tags exactly as receipts in the field were issued with them. A change here breaks every
// receipt already handed out.
const std::string kLeafTag("brickwarden:receipts:leaf:v1\0", 29);
// The explicit length keeps the closing zero byte in the string: 28 printable bytes plus the zero
// make 29. Built from the literal alone, the string would stop before that byte and all hashes
// made with it would differ.
const std::string kNodeTag("brickwarden:receipts:node:v1\0", 29);
const std::string kChainTag("brickwarden:receipts:chain:v1\0", 30);
const std::string kAnchorTag("brickwarden:receipts:anchor:v1\0", 31);

// --- An independent reference of the hash structures, over OpenSSL -------------------------

std::string ref_sha(const std::string& bytes) {
  // The digest is returned as raw bytes, not hex, because nodes and chain links hash the
  // concatenated 32-byte values.
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string ref_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Iterating as unsigned char matters: a signed byte above 0x7f would give a negative index after
  // the shift. 0xa5 gives index 10 and then 5, so "a5".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Gives the largest power of two strictly below n, for n of 2 or more: 5 gives 4, and 4 gives 2
// because the loop stops when k * 2 equals n. The left subtree is therefore always full and the
// right one takes the remainder.
std::size_t ref_split(std::size_t n) {
  std::size_t k = 1;
  while (k * 2 < n) k *= 2;
  return k;
}

// Hashes n leaves starting at from, where n must be at least 1. A single leaf is returned
// unhashed, since it already is a tagged digest. Five leaves split 4 and 1, so leaf 4 joins
// directly at the top beside the root of the first four.
std::string ref_tree(const std::vector<std::string>& d, std::size_t from, std::size_t n) {
  if (n == 1) return d[from];
  const std::size_t k = ref_split(n);
  return ref_sha(kNodeTag + ref_tree(d, from, k) + ref_tree(d, from + k, n - k));
}

// Collects siblings from the leaf upwards: the recursion descends first and each level appends its
// other half on the way back. The index m is relative to from, so going right subtracts k. For
// leaf 2 of 5 the result is leaf 3, then the node over leaves 0 and 1, then leaf 4.
std::vector<std::string> ref_path(const std::vector<std::string>& d, std::size_t from,
                                  std::size_t n, std::size_t m) {
  if (n == 1) return {};
  const std::size_t k = ref_split(n);
  std::vector<std::string> path;
  if (m < k) {
    path = ref_path(d, from, k, m);
    path.push_back(ref_tree(d, from + k, n - k));
  } else {
    path = ref_path(d, from + k, n - k, m - k);
    path.push_back(ref_tree(d, from, k));
  }
  return path;
}

// The side each sibling of the path of leaf m in a tree of n leaves joins from, bottom-up
// ('L' on the left): what a path of hashes alone says about where its leaf stands.
std::string ref_sides(std::size_t n, std::size_t m) {
  if (n == 1) return {};
  const std::size_t k = ref_split(n);
  // Appending after the recursive call puts the topmost side last, the same order as ref_path.
  // Leaf 1 gives "LR" in a tree of 3 and also in a tree of 4, while leaf 2 gives "L" in the first
  // and "RL" in the second.
  return m < k ? ref_sides(k, m) + 'R' : ref_sides(n - k, m - k) + 'L';
}

// The first link hashes the tag and the first leaf with no predecessor; each later link hashes the
// tag, the previous head and the next leaf. Order therefore counts. The list must not be empty, as
// d[0] is read unconditionally.
std::string ref_chain(const std::vector<std::string>& d) {
  std::string h = ref_sha(kChainTag + d[0]);
  for (std::size_t i = 1; i < d.size(); ++i) h = ref_sha(kChainTag + h + d[i]);
  return h;
}

// Raw 32-byte leaves made by the reference, and their hex texts.
std::vector<std::string> raw_leaves(std::size_t n) {
  std::vector<std::string> out;
  // The hashed text is not a canonical observation, which is enough here: the tree and the chain
  // take leaves as opaque 32-byte values. The counter keeps the leaves distinct, so a swapped or
  // misplaced one shows up.
  for (std::size_t i = 0; i < n; ++i) out.push_back(ref_sha(kLeafTag + "observation " + std::to_string(i)));
  return out;
}

std::vector<std::string> hex_all(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& r : raw) out.push_back(ref_hex(r));
  return out;
}

std::string flip_hex_digit(std::string hex, std::size_t at) {
  // The result always differs from the input and keeps its length: '0' becomes '1' and anything
  // else becomes '0'. A check that then fails does so because of the value, not because the hex no
  // longer decodes. The position must lie inside the string.
  hex[at] = hex[at] == '0' ? '1' : '0';
  return hex;
}

std::string upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> upper_all(std::vector<std::string> v) {
  for (auto& s : v) s = upper(s);
  return v;
}

Offer observation(int i) {
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ebay";
  o.shop = "Boutique Élan";
  o.title = "RTX 3090 Founders Edition";
  o.url = "https://www.example.fr/itm/256123456789";
  o.condition = OfferCondition::Used;
  // The price is what keeps observations apart over a long run: the digit in observed_at repeats
  // every ten values of i, while the price drops by 100 each time. Observation 2 costs 79700, a
  // number the tampering cases rely on.
  o.price_cents = 79900 - i * 100;
  o.observed_at = "2025-01-3" + std::to_string(i % 10) + "T08:15:30Z";
  o.measured = true;
  o.shipping_cents = 990;
  o.origin = OfferOrigin::MerchantPage;
  o.availability = OfferAvailability::Listed;
  return o;
}

// --- Tags and hex ------------------------------------------------------------------------

TEST(LedgerTagsTest, FrozenBytesPrintableAndDistinct) {
  // Both sides carry their length, so the comparison includes the final zero byte.
  EXPECT_EQ(std::string(LEAF_TAG), kLeafTag);
  EXPECT_EQ(std::string(NODE_TAG), kNodeTag);
  EXPECT_EQ(std::string(CHAIN_TAG), kChainTag);
  EXPECT_EQ(std::string(ANCHOR_TAG), kAnchorTag);
  // Together these checks make the tags prefix-free: a zero byte occurs at the end and nowhere
  // before it, and no two tags are equal, so none can be the start of another. Input hashed under
  // one tag can thus never be read as input under a different tag.
  const std::string_view tags[] = {LEAF_TAG, NODE_TAG, CHAIN_TAG, ANCHOR_TAG};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tags[i].back(), '\0');
    for (char c : tags[i].substr(0, tags[i].size() - 1)) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    for (std::size_t j = i + 1; j < 4; ++j) EXPECT_NE(tags[i], tags[j]);
  }
}

TEST(HexTest, DecodesEitherCaseStrictlyAndEncodesLowerCase) {
  // Empty text decodes successfully to zero bytes, which is a different result from the failures
  // tested below.
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(hex_decode("AbCd"), (std::vector<std::uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(hex_decode("00ff7F"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F}));
  // "0g", "0x12" and "+1" have an even length, so they must fail on a character. The others have
  // an odd length. Prefixes, signs and spaces that a number parser such as strtol accepts are
  // refused here.
  for (const char* bad : {"abc", "0g", "0x12", " 12", "12 ", "+1"}) {
    EXPECT_FALSE(hex_decode(bad)) << bad;
  }
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");

  std::array<std::uint8_t, 2> out{};
  EXPECT_TRUE(hex_decode_exact("BEef", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
  // Five digits and three digits do not fit a two-byte target, and the last text breaks off after
  // a valid first byte. The array still held be ef from the success above, so the zeros expected
  // afterwards can only come from the failing calls.
  EXPECT_FALSE(hex_decode_exact("beefa", out));
  EXPECT_FALSE(hex_decode_exact("bee", out));
  EXPECT_FALSE(hex_decode_exact("be+f", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0, 0}));  // wiped after a failed decode
}

// --- Canonical observations ----------------------------------------------------------------

TEST(CanonicalObservationTest, AbsentValuesAreNullAndKeysAreInByteOrder) {
  Offer o;
  o.product_id = "rtx-3090";
  // Unset optional values are written as null, whereas empty strings stay "". No member is ever
  // left out, and there are no spaces. These exact bytes are what gets hashed, so a different
  // order, spacing or enum word would change the leaf of an unchanged offer.
  EXPECT_EQ(canonical_observation_json(o),
            "{\"availability\":\"Unknown\",\"condition\":\"unknown\",\"exclusion_reason\":null,"
            "\"listing_details\":null,\"measured\":false,\"observed_at\":\"\",\"origin\":\"Legacy\","
            "\"price_cents\":null,\"product_id\":\"rtx-3090\",\"reference\":null,"
            "\"shipping_cents\":null,\"shop\":\"\",\"source\":\"\",\"title\":\"\",\"url\":\"\"}");
}

TEST(CanonicalObservationTest, WritesEveryFieldAndEscapesOnlyWhatJsonRequires) {
  Offer o = observation(0);
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and
  // the "f" would be absorbed into it. The expected text escapes the quote, the backslash and the
  // control characters, but leaves 0x7f, the slash and the UTF-8 bytes of é as they are.
  o.title = "a\"b\\c\td\ne\x01" "f\x7fg/h\xc3\xa9";
  o.price_cents = -250;
  // Zero is a known value and must come out as 0, not as the null of an unset cost.
  o.shipping_cents = 0;
  o.condition = OfferCondition::Refurbished;
  o.origin = OfferOrigin::ManualAgent;
  o.availability = OfferAvailability::Unavailable;
  o.reference = "RTX3090-FE";
  o.exclusion_reason = "lot";
  o.listing_details = "facture";
  o.observed_at = "2025-01-31T09:15:30+01:00";  // kept as held, not normalised
  EXPECT_EQ(canonical_observation_json(o),
            "{\"availability\":\"Unavailable\",\"condition\":\"refurbished\",\"exclusion_reason\":\"lot\","
            "\"listing_details\":\"facture\",\"measured\":true,\"observed_at\":\"2025-01-31T09:15:30+01:00\","
            "\"origin\":\"ManualAgent\",\"price_cents\":-250,\"product_id\":\"rtx-3090\","
            "\"reference\":\"RTX3090-FE\",\"shipping_cents\":0,\"shop\":\"Boutique \xc3\x89lan\","
            "\"source\":\"ebay\",\"title\":\"a\\\"b\\\\c\\td\\ne\\u0001f\x7fg/h\xc3\xa9\","
            "\"url\":\"https://www.example.fr/itm/256123456789\"}");
  // The two words the exact comparisons do not reach: "unknown" is covered by the default offer
  // and "refurbished" by the text above.
  const std::pair<OfferCondition, const char*> words[] = {{OfferCondition::New, "new"},
                                                          {OfferCondition::Used, "used"}};
  for (const auto& [condition, word] : words) {
    o.condition = condition;
    EXPECT_NE(canonical_observation_json(o).find(std::string("\"condition\":\"") + word + "\""),
              std::string::npos);
  }
}

TEST(CanonicalObservationTest, ParsingAndWritingAgainGivesTheSameBytes) {
  Offer o = observation(3);
  o.title = "Carte \"FE\" \\ \x01\x1f\x7f é € 𝄞 </script>";
  o.reference = "";
  // The extremes of 64 bits must come back as integers. Passing through a double, which holds 53
  // significant bits, would alter the largest value and with it the hashed text.
  o.price_cents = std::numeric_limits<std::int64_t>::min();
  o.shipping_cents = std::numeric_limits<std::int64_t>::max();
  const std::string text = canonical_observation_json(o);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  // Verification starts from parsed JSON, so a leaf can be recomputed only if writing the parsed
  // value again yields the very same bytes.
  EXPECT_EQ(json::dump(*parsed), text);
  EXPECT_EQ(parsed->size(), 15u);
}

TEST(CanonicalObservationTest, ListingUrlsThatDifferGiveDifferentLeaves) {
  Offer a = observation(1);
  Offer b = a;
  // The whole URL belongs to the hashed text, query string included, so two addresses that lead to
  // the same listing still count as two different observations.
  b.url += "?utm_source=mail";
  EXPECT_NE(observation_leaf_hex(a), observation_leaf_hex(b));
  // Spells out the leaf rule with the reference: SHA-256 over the leaf tag followed directly by
  // the canonical text.
  EXPECT_EQ(observation_leaf_hex(a), ref_hex(ref_sha(kLeafTag + canonical_observation_json(a))));
}

// --- Tree, paths and chain -----------------------------------------------------------------

TEST(MerkleTest, MatchesTheReferenceForOneToTwentyLeaves) {
  // This range takes in the powers of two up to 16 and the sizes on both sides of them, where the
  // split point moves and lone right-hand leaves appear.
  for (std::size_t n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    const auto raw = raw_leaves(n);
    const auto leaves = hex_all(raw);
    const std::string root = ref_hex(ref_tree(raw, 0, n));
    EXPECT_EQ(merkle_root_hex(leaves), root);
    EXPECT_EQ(chain_head_hex(leaves), ref_hex(ref_chain(raw)));

    const auto decoded = decode_leaf_hashes(leaves);
    ASSERT_TRUE(decoded);
    for (std::size_t m = 0; m < n; ++m) {
      SCOPED_TRACE(m);
      const auto path = inclusion_path(*decoded, m);
      ASSERT_TRUE(path);
      const auto expected = hex_all(ref_path(raw, 0, n, m));
      std::vector<std::string> got;
      for (const Hash& h : *path) got.push_back(hex_encode(h));
      ASSERT_EQ(got, expected);

      EXPECT_TRUE(verify_inclusion(leaves[m], m, n, got, root));
      // Hex is decoded before it is compared or hashed, so upper case proves the same thing here.
      // The receipt's own leaf_sha256 is stricter, as the tampering cases show.
      EXPECT_TRUE(verify_inclusion(upper(leaves[m]), m, n, upper_all(got), upper(root)));
      EXPECT_FALSE(verify_inclusion(flip_hex_digit(leaves[m], 5), m, n, got, root));
      EXPECT_FALSE(verify_inclusion(leaves[m], m, n, got, flip_hex_digit(root, 63)));
      // Each sibling is damaged in turn, so a level whose hash was ignored during the fold would
      // be noticed.
      for (std::size_t s = 0; s < got.size(); ++s) {
        auto bad = got;
        bad[s] = flip_hex_digit(bad[s], 0);
        EXPECT_FALSE(verify_inclusion(leaves[m], m, n, bad, root));
      }
      // With one leaf, (m + 1) % n is 0 again, the true index, and the check would rightly
      // succeed. From two leaves on, the neighbour, or index 0 after the last one, is a wrong
      // claim.
      if (n > 1) {
        EXPECT_FALSE(verify_inclusion(leaves[m], (m + 1) % n, n, got, root));
      }
    }
    // Valid indices end at n - 1; asking for leaf n gives no path instead of an empty one.
    EXPECT_FALSE(inclusion_path(*decoded, n));
  }
}

TEST(MerkleTest, SmallTreesHaveTheirDefinedShape) {
  const auto raw = raw_leaves(5);
  const auto hex = hex_all(raw);
  const auto d = *decode_leaf_hashes(hex);
  const std::string& a = raw[0];
  const std::string& b = raw[1];
  const std::string& c = raw[2];

  // One leaf: its own root, empty path, and a bare check compares leaf and root.
  EXPECT_EQ(merkle_root_hex({hex[0]}), hex[0]);
  EXPECT_TRUE(inclusion_path(std::span(d).first(1), 0)->empty());
  EXPECT_TRUE(verify_inclusion(hex[0], 0, 1, {}, hex[0]));
  EXPECT_FALSE(verify_inclusion(hex[0], 0, 1, {}, hex[1]));
  EXPECT_EQ(chain_head_hex({hex[0]}), ref_hex(ref_sha(kChainTag + a)));

  EXPECT_EQ(merkle_root_hex({hex[0], hex[1]}), ref_hex(ref_sha(kNodeTag + a + b)));
  // Kept raw because the next level up hashes the 32 bytes of the node, not its 64 hex digits.
  const std::string ab = ref_sha(kNodeTag + a + b);
  EXPECT_EQ(merkle_root_hex({hex[0], hex[1], hex[2]}), ref_hex(ref_sha(kNodeTag + ab + c)));
  // Index 2 of 3 goes through the step where fn equals sn.
  EXPECT_TRUE(verify_inclusion(hex[2], 2, 3, {ref_hex(ab)}, ref_hex(ref_sha(kNodeTag + ab + c))));
  // Leaf 4 of 5 has no partner until the top, so its path is the single root of the first four
  // leaves, while leaf 0 of the same tree needs three siblings. Path length depends on the
  // position, not just on the size.
  const auto five = inclusion_path(d, 4);
  ASSERT_EQ(five->size(), 1u);
  EXPECT_EQ(hex_encode((*five)[0]), merkle_root_hex({hex[0], hex[1], hex[2], hex[3]}));

  // Reordered leaves give another head and root.
  EXPECT_NE(chain_head_hex({hex[0], hex[1]}), chain_head_hex({hex[1], hex[0]}));
  EXPECT_NE(merkle_root_hex({hex[0], hex[1]}), merkle_root_hex({hex[1], hex[0]}));
}

// The other tests could still pass if the library and the reference changed together; these
// literals could not. They also depend on the field values set in observation(), so editing that
// fixture changes them as much as a new tag, field order or tree shape does.
TEST(MerkleTest, FrozenValues) {
  const std::vector<std::string> leaves{observation_leaf_hex(observation(0)),
                                        observation_leaf_hex(observation(1)),
                                        observation_leaf_hex(observation(2))};
  EXPECT_EQ(leaves[0], "c33e6e7e8de92e24c59dd539f6de3d50bad0d080425e209990f9697a2167d662");
  EXPECT_EQ(merkle_root_hex(leaves), "5874b7d878053d64a698554028be3098535401b201ec7cd98892b5a5cfaa07fc");
  EXPECT_EQ(chain_head_hex(leaves), "c4c0590dc20460a110b0fbd8a73888a3959ea9c5e368ae7849b4539d6ac3377b");
}

TEST(VerifyInclusionTest, RulesBeyondTheProof) {
  const auto raw = raw_leaves(4);
  const auto hex = hex_all(raw);
  const std::string root = ref_hex(ref_tree(raw, 0, 4));
  const std::vector<std::string> path = hex_all(ref_path(raw, 0, 4, 1));
  // Establishes a proof that holds, so that the refusals below come from the one thing each of
  // them changes. The path for leaf 1 of 4 is leaf 0, then the node over leaves 2 and 3.
  ASSERT_TRUE(verify_inclusion(hex[1], 1, 4, path, root));

  // The index must be below the size; size 0 never verifies.
  EXPECT_FALSE(verify_inclusion(hex[1], 4, 4, path, root));
  // Leaf and root are equal here, so only the size rule can refuse it.
  EXPECT_FALSE(verify_inclusion(hex[0], 0, 0, {}, hex[0]));
  // Hex of the wrong width anywhere gives false.
  EXPECT_FALSE(verify_inclusion(hex[1].substr(1), 1, 4, path, root));
  EXPECT_FALSE(verify_inclusion(hex[1], 1, 4, path, root + "0"));
  auto short_sibling = path;
  short_sibling[0].pop_back();
  EXPECT_FALSE(verify_inclusion(hex[1], 1, 4, short_sibling, root));
  // No sibling: only a one-leaf tree has an empty path, whatever leaf and root say.
  EXPECT_TRUE(verify_inclusion(hex[2], 0, 1, {}, hex[2]));
  // Leaf and root match again, but a tree of nine cannot be proved without siblings. The next line
  // asks the same of the largest 64-bit size, where arithmetic such as size + 1 would wrap to
  // zero.
  EXPECT_FALSE(verify_inclusion(hex[2], 7, 9, {}, hex[2]));
  EXPECT_FALSE(verify_inclusion(hex[2], 0, std::numeric_limits<std::uint64_t>::max(), {}, hex[2]));
  // A sibling too many comes after the root was reached: false, also against the root it
  // would fold to.
  auto longer = path;
  longer.push_back(hex[3]);
  EXPECT_FALSE(verify_inclusion(hex[1], 1, 4, longer, root));
  EXPECT_FALSE(verify_inclusion(hex[1], 1, 4, longer, ref_hex(ref_sha(kNodeTag + raw[3] + ref_tree(raw, 0, 4)))));
  // A sibling too few stops below the root: false, also against the node it stops at.
  const std::vector<std::string> shorter(path.begin(), path.end() - 1);
  EXPECT_FALSE(verify_inclusion(hex[1], 1, 4, shorter, ref_hex(ref_tree(raw, 0, 2))));
}

TEST(MerkleTest, EmptyOrMalformedListsGiveNothing) {
  const auto hex = hex_all(raw_leaves(3));
  EXPECT_FALSE(merkle_root_hex({}));
  EXPECT_FALSE(chain_head_hex({}));
  // Decoding an empty list succeeds with no hashes, whereas a root or a chain head of nothing does
  // not exist.
  EXPECT_EQ(decode_leaf_hashes({}), std::vector<Hash>{});
  // Too short by a byte, too long by a byte, and the right width with non-hex characters. The bad
  // entry sits between two good ones, so one malformed leaf must void the whole list and not
  // simply be skipped.
  for (const std::string& bad : {hex[1].substr(2), hex[1] + "00", std::string(64, 'g')}) {
    const std::vector<std::string> list{hex[0], bad, hex[2]};
    EXPECT_FALSE(merkle_root_hex(list));
    EXPECT_FALSE(chain_head_hex(list));
    EXPECT_FALSE(decode_leaf_hashes(list));
  }
  EXPECT_FALSE(inclusion_path({}, 0));
  const std::vector<const Offer*> none;
  EXPECT_TRUE(offer_leaf_hashes(none).empty());
}


// --- Price receipts --------------------------------------------------------------------------

const char* const kOfferKey = "[\"rtx-3090\",\"ebay\",\"https://www.example.fr/itm/256123456789\"]";

// The seed is the bytes 1 to 32, the same on every run. Ed25519 signing is deterministic, so tests
// can compare a signature with a newly computed one instead of only verifying it.
ReceiptSigningKey fixed_key() {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
  return ReceiptSigningKey::from_seed(seed);
}

// Oldest first: the position in this list becomes the ledger index, so observation 2 stands at
// index 2 of 3.
std::vector<Offer> three_observations() { return {observation(0), observation(1), observation(2)}; }

// The receipt of the newest of three observations, anchored with the fixed key.
Json signed_receipt() {
  auto receipt = build_price_receipt(observation(2), three_observations(), kOfferKey);
  // A fatal ASSERT_ macro cannot be used here, since GoogleTest allows those only in functions
  // returning void.
  EXPECT_TRUE(receipt);
  receipt->anchor = make_receipt_anchor(*receipt->chain_head, fixed_key());
  return price_receipt_to_value(*receipt);
}

// Folds success and failure into one string, so a test can compare the exact outcome. The error
// texts are compared literally, and rewording one in the library breaks these tests.
std::string verdict(const Json& value) {
  auto checked = verify_price_receipt(value);
  return checked ? "valide" : checked.error();
}

TEST(PriceReceiptTest, BuildsFromTheLedgerAndVerifies) {
  // One observation: the root is the leaf, the proof is empty.
  auto one = build_price_receipt(observation(0), {observation(0)}, kOfferKey);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->ledger_index, 0u);
  EXPECT_EQ(one->ledger_size, 1u);
  EXPECT_TRUE(one->inclusion_proof.empty());
  EXPECT_EQ(one->merkle_root, one->leaf_sha256);
  EXPECT_EQ(one->chain_head, ref_hex(ref_sha(kChainTag + ref_sha(kLeafTag + canonical_observation_json(observation(0))))));
  EXPECT_EQ(verdict(price_receipt_to_value(*one)), "valide");

  // Byte-identical observations: the latest position is receipted.
  auto twice = build_price_receipt(observation(0), {observation(0), observation(0)}, kOfferKey);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->ledger_index, 1u);
  EXPECT_EQ(twice->ledger_size, 2u);
  EXPECT_EQ(verdict(price_receipt_to_value(*twice)), "valide");

  // Three observations, newest receipted: one hash, the root of the first two.
  const auto ledger = three_observations();
  std::vector<std::string> leaves;
  for (const Offer& o : ledger) leaves.push_back(observation_leaf_hex(o));
  auto three = build_price_receipt(observation(2), ledger, kOfferKey);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->ledger_index, 2u);
  EXPECT_EQ(three->ledger_size, 3u);
  EXPECT_EQ(three->inclusion_proof, (std::vector<std::string>{*merkle_root_hex({leaves[0], leaves[1]})}));
  EXPECT_EQ(three->merkle_root, merkle_root_hex(leaves));
  EXPECT_EQ(three->chain_head, chain_head_hex(leaves));
  EXPECT_EQ(three->leaf_sha256, leaves[2]);
  EXPECT_EQ(three->offer_key, kOfferKey);
  EXPECT_EQ(verdict(price_receipt_to_value(*three)), "valide");

  // An older observation of the ledger can be receipted too.
  auto oldest = build_price_receipt(observation(0), ledger, kOfferKey);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->ledger_index, 0u);
  // Index 0 of 3 needs leaf 1 and then leaf 2, two hashes, where the newest observation needs just
  // one.
  EXPECT_EQ(oldest->inclusion_proof.size(), 2u);
  EXPECT_EQ(verdict(price_receipt_to_value(*oldest)), "valide");

  // A ledger that is empty or lacks the target's canonical text gives none.
  EXPECT_FALSE(build_price_receipt(observation(0), {}, kOfferKey));
  Offer changed = observation(2);
  // The target is looked up by its canonical text, so a single differing field means it is not in
  // the ledger, even though product and URL still match.
  changed.price_cents = 1;
  EXPECT_FALSE(build_price_receipt(changed, ledger, kOfferKey));
}

TEST(PriceReceiptTest, ValueHoldsTheReceiptMembers) {
  const Json value = signed_receipt();
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  // nlohmann::json keeps object members in a sorted map, so iteration gives this order whatever
  // the order of insertion. The anchor is listed because signed_receipt() attached one.
  EXPECT_EQ(keys, (std::vector<std::string>{"algorithm", "anchor", "chain_head", "inclusion_proof",
                                            "leaf_sha256", "ledger_index", "ledger_size", "merkle_root",
                                            "note", "offer_key", "receipt", "schema"}));
  EXPECT_EQ(value["algorithm"], "sha256");
  EXPECT_EQ(value["schema"], "mervokan.brickwarden.receipt.v1");
  EXPECT_EQ(value["note"],
            "Reçu local en ajout seul. Vérifiable hors ligne ; ne certifie ni le vendeur, ni la "
            "disponibilité, ni le montage.");
  EXPECT_TRUE(value["ledger_index"].is_number_unsigned());
  // The embedded observation must serialise to the very bytes that were hashed, or the receipt
  // could not be checked from its own content.
  EXPECT_EQ(json::dump(value["receipt"]), canonical_observation_json(observation(2)));
  EXPECT_EQ(json::dump(value["anchor"]),
            "{\"public_key\":\"" + fixed_key().public_key_hex() + "\",\"scheme\":\"ed25519\",\"signature\":\"" +
                sign_chain_head(value["chain_head"].get<std::string>(), fixed_key()) +
                "\",\"signed\":\"chain_head\"}");
  EXPECT_EQ(json::dump(receipt_verification_value()),
            "{\"note\":\"Empreinte et preuve d'inclusion cohérentes. Le vendeur, la disponibilité et le "
            "montage restent non certifiés.\",\"valid\":true}");

  PriceReceipt unsigned_receipt = *build_price_receipt(observation(0), {observation(0)}, kOfferKey);
  // The two absent values are written differently: a missing chain head stays as a null member,
  // while a missing anchor leaves no member at all. A null anchor would be refused on
  // verification.
  unsigned_receipt.chain_head.reset();
  const Json bare = price_receipt_to_value(unsigned_receipt);
  EXPECT_FALSE(bare.contains("anchor"));
  EXPECT_TRUE(bare["chain_head"].is_null());
}

TEST(PriceReceiptTest, EachTamperingGetsItsVerdict) {
  struct Case {
    const char* name;
    // Takes the value by reference so that a case can replace the whole document, as the array and
    // text cases do, and not merely edit a member.
    std::function<void(Json&)> tamper;
    const char* verdict;
  };
  const auto text = [](const Json& v, const char* key) { return v[key].get<std::string>(); };
  // Integers must be stored as integers: 2.0, 1e3 and 2 to the power 64 all parse as floats and
  // count as missing fields. Likewise 79700.0 equals the original price but writes other bytes, so
  // the leaf no longer matches. Starting from index 2 of 3 with one sibling, claiming index 0 or
  // size 4 fails because both call for two.
  const Case cases[] = {
      {"untouched", [](Json&) {}, "valide"},
      {"array", [](Json& v) { v = Json::array({v}); }, "Champ receipt manquant"},
      {"text", [](Json& v) { v = "reçu"; }, "Champ receipt manquant"},
      {"no receipt", [](Json& v) { v.erase("receipt"); }, "Champ receipt manquant"},
      {"null receipt", [](Json& v) { v["receipt"] = nullptr; }, "Empreinte du reçu incohérente avec son contenu"},
      {"no leaf", [](Json& v) { v.erase("leaf_sha256"); }, "Champ leaf_sha256 manquant"},
      {"numeric leaf", [](Json& v) { v["leaf_sha256"] = 5; }, "Champ leaf_sha256 manquant"},
      {"upper-case leaf", [&](Json& v) { v["leaf_sha256"] = upper(text(v, "leaf_sha256")); },
       "Empreinte du reçu incohérente avec son contenu"},
      {"price changed", [](Json& v) { v["receipt"]["price_cents"] = 100; },
       "Empreinte du reçu incohérente avec son contenu"},
      {"price as float", [](Json& v) { v["receipt"]["price_cents"] = 79700.0; },
       "Empreinte du reçu incohérente avec son contenu"},
      {"member added to the observation", [](Json& v) { v["receipt"]["x"] = 1; },
       "Empreinte du reçu incohérente avec son contenu"},
      {"wrong leaf before missing index",
       [&](Json& v) {
         // Two faults at once pin the order of the checks: the content is compared with its leaf
         // before the index is looked at, so the mismatch is what gets reported.
         v["leaf_sha256"] = flip_hex_digit(text(v, "leaf_sha256"), 0);
         v.erase("ledger_index");
       },
       "Empreinte du reçu incohérente avec son contenu"},
      {"no index", [](Json& v) { v.erase("ledger_index"); }, "Champ ledger_index manquant"},
      {"index as text", [](Json& v) { v["ledger_index"] = "2"; }, "Champ ledger_index manquant"},
      {"negative index", [](Json& v) { v["ledger_index"] = -1; }, "Champ ledger_index manquant"},
      {"index 2.0", [](Json& v) { v["ledger_index"] = 2.0; }, "Champ ledger_index manquant"},
      {"index 1e3", [](Json& v) { v["ledger_index"] = *json::parse("1e3"); }, "Champ ledger_index manquant"},
      {"index above 64 bits", [](Json& v) { v["ledger_index"] = *json::parse("18446744073709551616"); },
       "Champ ledger_index manquant"},
      {"no size", [](Json& v) { v.erase("ledger_size"); }, "Champ ledger_size manquant"},
      {"size as null", [](Json& v) { v["ledger_size"] = nullptr; }, "Champ ledger_size manquant"},
      {"no root", [](Json& v) { v.erase("merkle_root"); }, "Champ merkle_root manquant"},
      {"numeric root", [](Json& v) { v["merkle_root"] = 0; }, "Champ merkle_root manquant"},
      {"no proof", [](Json& v) { v.erase("inclusion_proof"); }, "Champ inclusion_proof manquant"},
      {"proof as text", [&](Json& v) { v["inclusion_proof"] = text(v, "merkle_root"); },
       "Champ inclusion_proof manquant"},
      {"number in proof", [](Json& v) { v["inclusion_proof"].push_back(1); }, "Preuve d'inclusion invalide"},
      {"index equal to size", [](Json& v) { v["ledger_index"] = 3; }, "Preuve d'inclusion invalide"},
      {"size 0", [](Json& v) { v["ledger_size"] = 0; }, "Preuve d'inclusion invalide"},
      {"largest size", [](Json& v) { v["ledger_size"] = std::numeric_limits<std::uint64_t>::max(); },
       "Preuve d'inclusion invalide"},
      {"index 0", [](Json& v) { v["ledger_index"] = 0; }, "Preuve d'inclusion invalide"},
      // Index 1 of 3 folds the one sibling on the left as index 2 does, but calls for a path
      // of two.
      {"index 1", [](Json& v) { v["ledger_index"] = 1; }, "Preuve d'inclusion invalide"},
      {"size 4", [](Json& v) { v["ledger_size"] = 4; }, "Preuve d'inclusion invalide"},
      {"root changed", [&](Json& v) { v["merkle_root"] = flip_hex_digit(text(v, "merkle_root"), 10); },
       "Preuve d'inclusion invalide"},
      {"proof changed", [](Json& v) { v["inclusion_proof"][0] = flip_hex_digit(v["inclusion_proof"][0], 3); },
       "Preuve d'inclusion invalide"},
      {"proof emptied", [](Json& v) { v["inclusion_proof"] = Json::array(); }, "Preuve d'inclusion invalide"},
      {"upper-case root and proof",
       [&](Json& v) {
         // The root and the siblings are decoded from hex, so their case is free. The leaf is
         // matched against the recomputed lower-case text, which is why the same change made to
         // leaf_sha256 is refused above.
         v["merkle_root"] = upper(text(v, "merkle_root"));
         v["inclusion_proof"][0] = upper(v["inclusion_proof"][0]);
       },
       "valide"},
      {"unknown members and other schema",
       [](Json& v) {
         // These members take no part in the verdict: a different schema, an extra member or a
         // missing note or offer key leaves it unchanged.
         v["schema"] = 1;
         v["extra"] = "x";
         v.erase("note");
         v.erase("offer_key");
       },
       "valide"},
      {"null anchor", [](Json& v) { v["anchor"] = nullptr; }, "Schéma d'ancrage inconnu"},
      {"anchor as array", [](Json& v) { v["anchor"] = Json::array(); }, "Schéma d'ancrage inconnu"},
      {"other scheme", [](Json& v) { v["anchor"]["scheme"] = "Ed25519"; }, "Schéma d'ancrage inconnu"},
      {"no scheme", [](Json& v) { v["anchor"].erase("scheme"); }, "Schéma d'ancrage inconnu"},
      {"other signed item", [](Json& v) { v["anchor"]["signed"] = "merkle_root"; }, "Élément signé non pris en charge"},
      {"null chain head", [](Json& v) { v["chain_head"] = nullptr; }, "Tête de chaîne absente pour l'ancrage"},
      {"no chain head", [](Json& v) { v.erase("chain_head"); }, "Tête de chaîne absente pour l'ancrage"},
      {"no signature", [](Json& v) { v["anchor"].erase("signature"); }, "Signature d'ancrage manquante"},
      {"numeric signature", [](Json& v) { v["anchor"]["signature"] = 1; }, "Signature d'ancrage manquante"},
      {"no public key", [](Json& v) { v["anchor"].erase("public_key"); }, "Clé publique d'ancrage manquante"},
      {"chain head changed", [&](Json& v) { v["chain_head"] = flip_hex_digit(text(v, "chain_head"), 1); },
       "Signature d'ancrage invalide"},
      {"upper-case chain head", [&](Json& v) { v["chain_head"] = upper(text(v, "chain_head")); },
       "Signature d'ancrage invalide"},
      {"signature changed",
       [](Json& v) { v["anchor"]["signature"] = flip_hex_digit(v["anchor"]["signature"], 127); },
       "Signature d'ancrage invalide"},
      {"short public key",
       [](Json& v) { v["anchor"]["public_key"] = v["anchor"]["public_key"].get<std::string>().substr(0, 62); },
       "Signature d'ancrage invalide"},
      {"non-hex signature", [](Json& v) { v["anchor"]["signature"] = std::string(128, 'z'); },
       "Signature d'ancrage invalide"},
      {"another key",
       [](Json& v) {
         std::array<std::uint8_t, 32> seed{};
         v["anchor"]["public_key"] = ReceiptSigningKey::from_seed(seed).public_key_hex();
       },
       "Signature d'ancrage invalide"},
      {"upper-case anchor hex",
       [](Json& v) {
         // Signature and public key are decoded to bytes, so either case works. The chain head is
         // signed as its hex text, and changing only its case therefore invalidates the signature.
         v["anchor"]["signature"] = upper(v["anchor"]["signature"]);
         v["anchor"]["public_key"] = upper(v["anchor"]["public_key"]);
       },
       "valide"},
      {"anchor removed, chain head altered",
       [&](Json& v) {
         // The chain head enters the verdict through the anchor alone. Without an anchor, neither
         // an altered head nor an absent one changes the result.
         v.erase("anchor");
         v["chain_head"] = "n'importe quoi";
       },
       "valide"},
      {"anchor and chain head removed",
       [](Json& v) {
         v.erase("anchor");
         v.erase("chain_head");
       },
       "valide"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh receipt, so no alteration carries over into the next.
    Json value = signed_receipt();
    c.tamper(value);
    EXPECT_EQ(verdict(value), c.verdict) << c.name;
  }
}

// Every receipt of ledgers of 1 to 70 observations verifies, at every index, and its proof
// holds it to its claim: another index, a sibling more or fewer, fail. Another size fails
// when the proof's shape does not fit it, as for the newest observation, the one receipted in
// practice; a leaf to the left of the last one sits alike in trees of neighbouring sizes, and
// hashes alone cannot tell those apart.
TEST(PriceReceiptTest, TheProofHoldsTheReceiptToItsIndexAndSize) {
  const std::string invalid = "Preuve d'inclusion invalide";
  std::vector<Offer> ledger;
  for (std::size_t n = 1; n <= 70; ++n) {
    // The ledger grows by one observation per round and is never rebuilt, so each round sees the
    // earlier entries unchanged at their old positions.
    ledger.push_back(observation(static_cast<int>(n - 1)));
    for (std::size_t m = 0; m < n; ++m) {
      SCOPED_TRACE(std::to_string(m) + " of " + std::to_string(n));
      const auto receipt = build_price_receipt(ledger[m], ledger, kOfferKey);
      ASSERT_TRUE(receipt);
      // Holds because the falling price makes all 70 texts distinct. With a duplicate, the later
      // position would be returned instead of m.
      ASSERT_EQ(receipt->ledger_index, m);
      Json value = price_receipt_to_value(*receipt);
      ASSERT_EQ(verdict(value), "valide");
      const auto claim = [&](const char* member, std::size_t claimed) {
        // Works on a copy, so each claim differs from the valid receipt in one member only.
        Json changed = value;
        changed[member] = claimed;
        return verdict(changed);
      };
      EXPECT_EQ(claim("ledger_index", m + 1), invalid);
      if (m > 0) {
        EXPECT_EQ(claim("ledger_index", m - 1), invalid);
      }
      for (const std::size_t other : {n - 1, n + 1}) {
        // The size test comes first because ref_sides has no meaning for an index outside the
        // tree, as with size 0 when n is 1. Leaf 1 of 3 passed off as 1 of 4 has the sides "LR"
        // both times and still verifies; leaf 2 of 3 goes from "L" to "RL" and fails.
        const bool fits = other > m && ref_sides(other, m) == ref_sides(n, m);
        EXPECT_EQ(claim("ledger_size", other), fits ? "valide" : invalid) << "size " << other;
        if (m == n - 1) {
          EXPECT_FALSE(fits);
        }
      }
      EXPECT_EQ(claim("ledger_size", std::numeric_limits<std::uint64_t>::max()), invalid);
      Json longer = value;
      // The root is well-formed 64-digit hex, so the refusal comes from the number of siblings and
      // not from a decoding error.
      longer["inclusion_proof"].push_back(receipt->merkle_root);
      EXPECT_EQ(verdict(longer), invalid);
      // A ledger of one observation has an empty proof, with nothing to remove. Otherwise the last
      // entry goes, which is the sibling nearest the root.
      if (!receipt->inclusion_proof.empty()) {
        Json shorter = value;
        shorter["inclusion_proof"].erase(shorter["inclusion_proof"].size() - 1);
        EXPECT_EQ(verdict(shorter), invalid);
      }
    }
  }
}

TEST(PriceReceiptTest, OnlyParsedValuesCount) {
  Offer target = observation(4);
  // A price found nowhere else in the receipt, so the text search further down hits the right
  // place.
  target.price_cents = 12345;
  auto receipt = build_price_receipt(target, {observation(0), target}, kOfferKey);
  ASSERT_TRUE(receipt);
  receipt->anchor = make_receipt_anchor(*receipt->chain_head, fixed_key());
  const Json value = price_receipt_to_value(*receipt);
  const std::string compact = json::dump(value);

  // Members in reverse order, accented letters as \u escapes, indentation: still valid.
  std::string reversed = "{";
  for (auto it = value.items().begin(); it != value.items().end(); ++it) {
    std::string member;
    json::write_string(member, it.key());
    member += ":" + json::dump(it.value());
    // Builds the object back to front: each new member goes right after the brace, and substr(1)
    // drops the old brace from what was there. After members a and b the text reads {"b":…,"a":…,
    // and the closing brace is added once the loop ends.
    reversed = reversed == "{" ? "{" + member : "{" + member + "," + reversed.substr(1);
  }
  reversed += "}";
  std::string escaped = compact;
  const std::string e_acute = "\xc3\x89";
  ASSERT_NE(escaped.find(e_acute), std::string::npos);
  escaped.replace(escaped.find(e_acute), e_acute.size(), "\\u00c9");
  for (const std::string& form : {compact, json::dump_pretty(value), reversed, escaped}) {
    auto parsed = json::parse(form);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(verdict(*parsed), "valide") << form;
  }

  // The same price written 12345.0 reads as a float and changes the observation's bytes.
  std::string as_float = compact;
  // The closing comma makes the pattern match the complete number, so the replacement cannot leave
  // stray digits behind.
  const std::string price = "\"price_cents\":12345,";
  ASSERT_NE(as_float.find(price), std::string::npos);
  as_float.replace(as_float.find(price), price.size(), "\"price_cents\":12345.0,");
  auto parsed = json::parse(as_float);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(verdict(*parsed), "Empreinte du reçu incohérente avec son contenu");
}

class ReceiptAnchorTest : public ::testing::Test {
 protected:
  void write_key_file(const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the code under test reads it. Binary mode keeps the content byte for byte.
    std::ofstream(folder / "receipt-signing.key", std::ios::binary) << content;
  }
  PriceReceipt fresh() { return *build_price_receipt(observation(2), three_observations(), kOfferKey); }

  // Must stay declared before database, whose initialiser uses it: members are initialised in
  // order of declaration. The tests never create the database file itself, since its path serves
  // here to locate the key in the same folder.
  TempDir folder;
  std::string database = folder / "brickwarden.db";
};

TEST_F(ReceiptAnchorTest, SignsOnlyWithAKeyBesideADatabaseFile) {
  PriceReceipt receipt = fresh();
  // Having no key is not an error: the call succeeds and leaves the receipt unsigned. That holds
  // both without a database path and with a path that has no key file next to it.
  ASSERT_TRUE(attach_receipt_anchor(receipt, std::nullopt));
  EXPECT_FALSE(receipt.anchor);
  ASSERT_TRUE(attach_receipt_anchor(receipt, database));
  EXPECT_FALSE(receipt.anchor);  // no key file

  write_key_file(hex_encode(fixed_key().seed()));
  // The key file now exists, but without a database path there is no folder to look in, so the
  // receipt stays unsigned.
  ASSERT_TRUE(attach_receipt_anchor(receipt, std::nullopt));
  EXPECT_FALSE(receipt.anchor);
  ASSERT_TRUE(attach_receipt_anchor(receipt, database));
  ASSERT_TRUE(receipt.anchor);
  EXPECT_EQ(receipt.anchor->public_key, fixed_key().public_key_hex());
  EXPECT_EQ(receipt.anchor->signature, sign_chain_head(*receipt.chain_head, fixed_key()));
  EXPECT_EQ(verdict(price_receipt_to_value(receipt)), "valide");

  // A usable key is in place, yet there is no chain head to sign. The call still succeeds and adds
  // no anchor.
  PriceReceipt headless = fresh();
  headless.chain_head.reset();
  ASSERT_TRUE(attach_receipt_anchor(headless, database));
  EXPECT_FALSE(headless.anchor);
}

TEST_F(ReceiptAnchorTest, AnUnusableKeyFileFailsTheIssue) {
  // Dropping one digit leaves 63, which cannot decode to a 32-byte seed. Unlike an absent file, a
  // key that is present but unreadable is reported as an error, and the receipt is left without an
  // anchor rather than passed on silently unsigned.
  write_key_file(hex_encode(fixed_key().seed()).substr(1));
  PriceReceipt receipt = fresh();
  const Status status = attach_receipt_anchor(receipt, database);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), AppError::Message("Clé de signature illisible"));
  EXPECT_FALSE(receipt.anchor);
}

}  // namespace
}  // namespace bw
