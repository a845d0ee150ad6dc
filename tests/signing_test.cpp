/*
 * Tests the receipt signatures from the bare Ed25519 functions up to the key file on disk.
 * Published vectors and OpenSSL act as outside references for the signatures, and anchors are
 * checked as a tagged text signed with the same key. The key file tests share a fixture with a
 * fresh folder and a known seed, and load or create the key at a path inside it. A load has three
 * outcomes that the tests keep apart: an error, success without a key, and success with one. The
 * last tests cover the operating system helpers for random bytes, private folders and small files.
 */
#include "ledger/signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/hex.h"
#include "platform/os.h"
#include "support/child_roles.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> bytes(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value; after a bad literal the test goes on with whatever the array holds.
  EXPECT_TRUE(hex_decode_exact(hex, out)) << hex;
  return out;
}

// The result is dereferenced unchecked, so the literal must be valid hex. An empty one gives an
// empty message, which the first vector needs.
std::vector<std::uint8_t> message(std::string_view hex) { return *hex_decode(hex); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is flushed before the
  // caller loads the file. Earlier content is replaced, and the parent folder must exist.
  std::ofstream(path, std::ios::binary) << content;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

ReceiptSigningKey key_of(std::string_view seed_hex) { return ReceiptSigningKey::from_seed(bytes<32>(seed_hex)); }

// Ed25519 verification by OpenSSL, an implementation independent of ours.
bool openssl_verify(const std::array<std::uint8_t, 32>& public_key, std::string_view signature_hex,
                    const std::string& signed_bytes) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const auto sig = bytes<64>(signature_hex);
  // Ed25519 hashes internally, so the digest argument stays null and the whole message goes
  // through the one-shot call. The && chain stops at the first failure, so a null key or context
  // is not used.
  const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(),
                                   reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                   signed_bytes.size()) == 1;
  // Both free functions accept null, so this cleanup serves the failed paths too.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// Ed25519 is deterministic, so the signature can be compared byte for byte with the published one.
// The messages are zero, one and two bytes long.
TEST(Ed25519Test, Rfc8032Vectors) {
  struct Vector {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.seed);
    const auto seed = bytes<32>(v.seed);
    const auto msg = message(v.message);
    EXPECT_EQ(hex_encode(ed25519_public_key(seed)), v.public_key);
    EXPECT_EQ(key_of(v.seed).public_key_hex(), v.public_key);
    const auto signature = ed25519_sign(seed, msg);
    EXPECT_EQ(hex_encode(signature), v.signature);
    const auto public_key = bytes<32>(v.public_key);
    EXPECT_TRUE(ed25519_verify(public_key, signature, msg));
    auto flipped = signature;
    // One changed bit anywhere must break the signature; byte 17 lies in its first half.
    flipped[17] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(public_key, flipped, msg));
    auto longer = msg;
    // A trailing zero byte counts as part of the message: the empty message of the first vector
    // becomes one byte long and no longer matches.
    longer.push_back(0);
    EXPECT_FALSE(ed25519_verify(public_key, signature, longer));
  }
}

TEST(AnchorTest, SignsTheTagFollowedByTheChainHeadText) {
  const ReceiptSigningKey key = key_of("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const std::string head = "c4c0590dc20460a110b0fbd8a73888a3959ea9c5e368ae7849b4539d6ac3377b";
  // The length 31 is given because the tag ends in a NUL: 30 visible characters plus that byte.
  // Built from the bare literal, the string would stop before it.
  EXPECT_EQ(anchor_message(head), std::string("brickwarden:receipts:anchor:v1\0", 31) + head);

  const std::string signature = sign_chain_head(head, key);
  EXPECT_EQ(signature.size(), 128u);
  EXPECT_EQ(signature, sign_chain_head(head, key));  // deterministic
  EXPECT_EQ(signature, hex_encode(*hex_decode(signature)));  // lower case
  EXPECT_TRUE(openssl_verify(key.public_key(), signature, anchor_message(head)));
  EXPECT_EQ(signature,
            "66575b140e2b98c618057424eb0705bd55351214ac468c178b5c252c105eab3c4cf8cd88c43be2146abff8e62d3602e2e7ec14535f0afd71aa9744fb0eed0d0d");

  const std::string pk = key.public_key_hex();
  EXPECT_TRUE(verify_anchor_signature(head, signature, pk));
  // Signature and key are decoded from hex, so their case does not matter. The head is signed as
  // text, so upper-casing it in the next check changes the signed bytes.
  EXPECT_TRUE(verify_anchor_signature(head, upper(signature), upper(pk)));
  EXPECT_FALSE(verify_anchor_signature(upper(head), signature, pk));
  EXPECT_FALSE(verify_anchor_signature(head + " ", signature, pk));
  // Wrong lengths are refused and not padded or cut: 62 digits make 31 bytes of a 32-byte key, and
  // the next two signatures make 63 and 65 bytes where 64 are needed.
  EXPECT_FALSE(verify_anchor_signature(head, signature, pk.substr(0, 62)));
  EXPECT_FALSE(verify_anchor_signature(head, signature.substr(0, 126), pk));
  EXPECT_FALSE(verify_anchor_signature(head, signature + "00", pk));
  std::string not_hex = pk;
  not_hex[0] = 'g';
  EXPECT_FALSE(verify_anchor_signature(head, signature, not_hex));
  EXPECT_FALSE(verify_anchor_signature(head, "", ""));
  // The bare head signed without the tag is no anchor.
  const auto untagged = ed25519_sign(key.seed(), {reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
  EXPECT_FALSE(verify_anchor_signature(head, hex_encode(untagged), pk));
}

// The last component of the database path is replaced by the key's file name. A path without a
// folder part, the empty one and "/" itself fall back to the working folder. Trailing and doubled
// slashes are dropped first, so "a//b/" has "b" as its last component and "a" as its folder.
TEST(ReceiptKeyPathTest, BesideTheDatabaseOrInTheWorkingFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"brickwarden.db", "./receipt-signing.key"},
      {"", "./receipt-signing.key"},
      {"/", "./receipt-signing.key"},
      {"/brickwarden.db", "/receipt-signing.key"},
      {"data/brickwarden.db", "data/receipt-signing.key"},
      {"/home/u/.local/share/mervokan/brickwarden/brickwarden.db",
       "/home/u/.local/share/mervokan/brickwarden/receipt-signing.key"},
      {"a//b/", "a/receipt-signing.key"},
      {"./brickwarden.db", "./receipt-signing.key"},
  };
  for (const auto& [database, key] : cases) EXPECT_EQ(receipt_key_path(database), key) << database;
}

// Gives each test its own temporary folder and a key path in it where no file exists yet. The
// folder must stay declared before the path, which is built from it. The seed and public key are a
// matching pair, the first of the RFC vectors above.
class KeyFileTest : public ::testing::Test {
 protected:
  TempDir folder;
  std::string path = folder / "receipt-signing.key";
  const std::string seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const std::string public_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
};

// Absence is a success with an empty optional, so a caller can go on without a key; only a file
// that is there but unusable gives an error.
TEST_F(KeyFileTest, MissingFileOrFolderMeansNoKey) {
  for (const std::string& p : {path, folder / "absent/receipt-signing.key"}) {
    auto loaded = load_receipt_signing_key(p);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(*loaded);
  }
  // Here the parent in the path is a regular file, so the system reports ENOTDIR and not ENOENT;
  // both count as absent.
  write_file(folder / "plain", "x");
  auto through_a_file = load_receipt_signing_key(folder / "plain/receipt-signing.key");
  ASSERT_TRUE(through_a_file);
  EXPECT_FALSE(*through_a_file);
}

// White space is trimmed at both ends, Unicode spaces included. Whatever the case in the file, the
// seed encodes back to lower case.
TEST_F(KeyFileTest, ReadsTrimmedHexInEitherCase) {
  const std::string accepted[] = {
      seed_hex,
      seed_hex + "\n",
      seed_hex + "\r\n",
      "  \t" + seed_hex + " \n",
      upper(seed_hex),
      "\xc2\xa0" + seed_hex + "\xe3\x80\x80",  // no-break space, ideographic space
  };
  for (const std::string& content : accepted) {
    write_file(path, content);
    auto loaded = load_receipt_signing_key(path);
    ASSERT_TRUE(loaded) << content << ": " << loaded.error();
    ASSERT_TRUE(*loaded) << content;
    EXPECT_EQ((*loaded)->public_key_hex(), public_hex);
    EXPECT_EQ(hex_encode((*loaded)->seed()), seed_hex);
  }
}

// Two errors are kept apart. Bytes that are not valid UTF-8 give a message with the path, while
// readable text that is not exactly 64 hex digits gives a fixed one. Only the ends are trimmed, so
// a space in the middle is refused, and the "0x" case has the right length but an "x" that is no
// digit.
TEST_F(KeyFileTest, RefusesWhatIsNotAKey) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"", "Clé de signature illisible"},
      {"\n", "Clé de signature illisible"},
      {seed_hex.substr(0, 62), "Clé de signature illisible"},
      {seed_hex.substr(0, 63), "Clé de signature illisible"},
      {seed_hex + "ab", "Clé de signature illisible"},
      {seed_hex.substr(0, 63) + "g", "Clé de signature illisible"},
      {seed_hex.substr(0, 32) + " " + seed_hex.substr(32), "Clé de signature illisible"},
      {"0x" + seed_hex.substr(2), "Clé de signature illisible"},
      {seed_hex + "\xff", path + " illisible : stream did not contain valid UTF-8"},
      {"\xc0\xaf" + seed_hex, path + " illisible : stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    auto loaded = load_receipt_signing_key(path);
    ASSERT_FALSE(loaded) << c.content;
    EXPECT_EQ(loaded.error(), AppError::Message(c.error)) << c.content;
  }
}

TEST_F(KeyFileTest, AFolderAtThePathIsAReadFailure) {
  std::filesystem::create_directory(path);
  auto folder_there = load_receipt_signing_key(path);
  ASSERT_FALSE(folder_there);
  EXPECT_EQ(folder_there.error().text(), path + " illisible : " + os::error_text(EISDIR));
}

// Opening a FIFO for reading normally waits for a writer, which would hang the program. /dev/null
// does not block but reads as empty, which would give the message for an illegible key; the
// expected text shows that the file type was what got refused.
TEST_F(KeyFileTest, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the read wait for a writer, this one comes after a while and closes at once, so a
  // regression fails on the message instead of hanging the suite.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread writer([&] {
    std::unique_lock lock(m);
    // wait_for returns the predicate's value: true means the loads are over and the FIFO need not
    // be opened, false means five seconds passed without that.
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
    // With O_NONBLOCK, opening for writing fails at once when nobody reads, so the helper thread
    // cannot hang either.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  for (const std::string& p : {fifo, std::string("/dev/null")}) {
    auto loaded = load_receipt_signing_key(p);  // no ASSERT here: the writer must be joined
    EXPECT_EQ(loaded ? std::string("a key or none") : loaded.error().text(),
              p + " illisible : " + std::string(os::NOT_A_REGULAR_FILE));
  }
  {
    // The flag is set under the mutex, so the writer cannot test it, miss the notification and
    // then sleep for its full five seconds.
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_one();
  // Destroying a thread that is still joinable would terminate the whole test program.
  writer.join();
}

// The child's role: loads the key file BW_CHILD_KEY: "loaded", "none" or the error.
[[maybe_unused]] const bool kLoadKeyRole = register_child_role("load-key", [] {
  // The child can only hand back text, so the three outcomes of a load become three kinds of
  // string for the parent to compare.
  auto loaded = load_receipt_signing_key(env_or("BW_CHILD_KEY", ""));
  if (!loaded) return loaded.error().display();
  return std::string(*loaded ? "loaded" : "none");
});

// A key file its owner may not read. Permissions do not bind root, so the load runs in a
// child, as the user "nobody" when the tests run as root, on a file that user owns, in a
// folder anyone may cross: only the file's mode stands in the way.
TEST_F(KeyFileTest, AnUnreadableFileIsAReadFailure) {
  write_file(path, seed_hex);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  if (::geteuid() == 0) {
    // After the chown the child is the file's owner, so the owner bits of the mode decide. This
    // has to follow the write, which creates the file as root's.
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  ::chmod(path.c_str(), 0);
  EXPECT_EQ(run_child_role("load-key", {"BW_CHILD_KEY=" + path, "BW_CHILD_AS_NOBODY=1"}),
            path + " illisible : " + os::error_text(EACCES));
  ::chmod(path.c_str(), 0600);
  // The counter-check: with only the mode changed, the same child loads the key, so the refusal
  // above came from the mode and not from the folder or the change of user.
  EXPECT_EQ(run_child_role("load-key", {"BW_CHILD_KEY=" + path, "BW_CHILD_AS_NOBODY=1"}), "loaded");
}

// Creation also makes the missing parent folders, private like the key: 0700 for each folder and
// 0600 for the file. Calling it again returns the stored key, so callers need not check first
// whether one exists.
TEST_F(KeyFileTest, CreatesAPrivateKeyFileOnceAndNeverReplacesIt) {
  const std::string nested = folder / "new/deeper/receipt-signing.key";
  auto created = create_receipt_signing_key(nested);
  ASSERT_TRUE(created) << created.error();

  const std::string content = read_file(nested);
  // 32 seed bytes at two hex digits each.
  EXPECT_EQ(content.size(), 64u);
  EXPECT_EQ(content, hex_encode(created->seed()));  // lower case, no line end
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& made : {folder / "new", folder / "new/deeper"}) {
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // Nothing but the key is left in its folder.
  std::size_t entries = 0;
  // A temporary file left over from the writing would show up as a second entry.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder / "new/deeper")) ++entries;
  EXPECT_EQ(entries, 1u);

  auto loaded = load_receipt_signing_key(nested);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->public_key(), created->public_key());

  // A second creation finds the first key and leaves the file alone.
  auto again = create_receipt_signing_key(nested);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->public_key(), created->public_key());
  EXPECT_EQ(read_file(nested), content);
}

// An unusable file is not taken for a missing one: creation gives the loader's error and leaves
// the content alone, so a damaged key stays available for repair.
TEST_F(KeyFileTest, CreationOverAnUnusableFileFailsAndKeepsIt) {
  write_file(path, "not a key");
  auto created = create_receipt_signing_key(path);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), AppError::Message("Clé de signature illisible"));
  EXPECT_EQ(read_file(path), "not a key");
}

// Whichever thread stores its key first, the others must return that key and not one they
// generated themselves, or they would sign with a key that is not on disk.
TEST_F(KeyFileTest, ConcurrentCreationsAgreeOnOneKey) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never reallocates.
  std::vector<std::string> public_keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto key = create_receipt_signing_key(path);
      // A failure is stored as its text, which cannot equal the public key and so shows up in the
      // comparison after the join.
      public_keys[i] = key ? key->public_key_hex() : key.error().text();
    });
  }
  for (auto& t : threads) t.join();
  auto on_disk = load_receipt_signing_key(path);
  ASSERT_TRUE(on_disk && *on_disk);
  for (const std::string& pk : public_keys) EXPECT_EQ(pk, (*on_disk)->public_key_hex());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
  // Only the key remains, so the threads that lost the race left no file of their own behind.
  EXPECT_EQ(entries, 1u);
}

TEST(OsTest, RandomBytesFillTheBuffer) {
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  ASSERT_TRUE(os::random_bytes(a));
  ASSERT_TRUE(os::random_bytes(b));
  // Two random 64-byte buffers are equal with a chance of one in 2^512, so a match means the
  // buffers were not filled.
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
  // An empty buffer is a valid request and succeeds.
  EXPECT_TRUE(os::random_bytes({}));
}

TEST(OsTest, FolderCreationOverAFileFails) {
  TempDir folder;
  write_file(folder / "file", "x");
  const Status status = os::create_private_folders(folder / "file/sub");
  ASSERT_FALSE(status);
  // The message names the component that stands in the way, "file", and not the "file/sub" that
  // was asked for.
  EXPECT_EQ(status.error().text(), "Dossier " + (folder / "file") + " impossible à créer : " + os::error_text(ENOTDIR));
  EXPECT_TRUE(os::create_private_folders(folder.path()));  // existing folders are fine
}

// The limit is inclusive: five bytes fit a limit of 5, while a limit of 4 gives EFBIG and not the
// first four bytes.
TEST(OsTest, SmallFileReadsStopAtTheLimit) {
  TempDir folder;
  write_file(folder / "f", "12345");
  auto fits = os::read_small_file(folder / "f", 5);
  // Both levels are checked: the read succeeded, and it holds a content.
  ASSERT_TRUE(fits && *fits);
  EXPECT_EQ((*fits)->view(), "12345");
  auto too_big = os::read_small_file(folder / "f", 4);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), os::error_text(EFBIG));
}

}  // namespace
}  // namespace bw
