// The command line, run as the built program.
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "records/offer_key.h"
#include "platform/json.h"
#include "platform/os.h"
#include "platform/text.h"
#include "cli/receipt_commands.h"
#include "ledger/receipt_issue.h"
#include "ledger/signing.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

// Runs the built program once and returns its exit status and both output streams. Entries of env
// are "NAME=value" to set a variable, or a bare name such as "DISPLAY" to run without it, which is
// what the window tests rely on.
ProcessResult brickwarden(const std::vector<std::string>& args, const std::string& input = "",
                          const std::vector<std::string>& env = {}) {
  return run_process(BW_BINARY, args, input, env);
}

// Compared byte for byte with the output, so a change of version, wording or spacing in the
// program has to be made here as well.
const std::string kUsage =
    "Brickwarden 0.4.5\n"
    "Usage : brickwarden [mcp|keygen|verify-receipt FICHIER] [--db CHEMIN] [--allow-write] [--offline]\n"
    "Sans mcp : interface native. --offline : aucun relevé réseau. MCP : lecture/calcul ; --allow-write autorise "
    "les écritures locales.\n"
    "keygen : crée la clé locale de signature des reçus (Ed25519) à côté de la base.\n"
    "verify-receipt FICHIER : vérifie hors ligne un reçu JSON (ou - pour l'entrée standard).\n"
    "Aucun achat ou diagnostic Quorvex.\n";

// Help wins over everything else on the line: over --version in either order, over an unknown
// word, and over --db, which would otherwise complain that its value is "-h". The version in turn
// wins over a mode word. Both end with status 0 and leave the error stream empty.
TEST(CliTest, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-h"}, kUsage},
      {{"--help"}, kUsage},
      {{"--version", "-h"}, kUsage},
      {{"-h", "--version"}, kUsage},
      {{"--db", "-h"}, kUsage},
      {{"Inconnu", "--help"}, kUsage},
      {{"--version"}, "Brickwarden 0.4.5\n"},
      {{"mcp", "--version"}, "Brickwarden 0.4.5\n"},
  };
  for (const auto& c : cases) {
    const auto r = brickwarden(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Needed for pieces longer than one byte: "é" takes two in UTF-8, so std::string(201, c) cannot
// build the text that tests cutting by characters.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A command line that cannot be understood ends with status 2, apart from the 1 used when a valid
// command fails. The first problem from the left is the one reported: "bizarre" comes before a
// --db that also lacks its value.
TEST(CliTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The 200-character limit covers the whole argument as shown: 200 z pass uncut, while "--"
  // followed by 5000 y keeps the two dashes and 198 y, then the ellipsis. The cut falls between
  // characters, so 200 "é" remain, which is 400 bytes. A sequence broken off after two of its
  // three bytes becomes a single U+FFFD. 131,000 bytes stay just under the 131,072 that Linux
  // allows for one argument.
  const Case cases[] = {
      {{"MCP"}, "Argument inconnu : MCP. Consultez --help.\n"},
      {{"--db=x.db"}, "Argument inconnu : --db=x.db. Consultez --help.\n"},
      {{"-v"}, "Argument inconnu : -v. Consultez --help.\n"},
      {{"help"}, "Argument inconnu : help. Consultez --help.\n"},
      {{"--db"}, "--db exige un chemin (reçu : fin)\n"},
      {{"--db", "--offline"}, "--db exige un chemin (reçu : --offline)\n"},
      {{"--db", ""}, "--db exige un chemin (reçu : chemin vide)\n"},
      {{"keygen", "--db", ""}, "--db exige un chemin (reçu : chemin vide)\n"},
      {{"mcp", "--db", ""}, "--db exige un chemin (reçu : chemin vide)\n"},
      {{"bizarre", "--db"}, "Argument inconnu : bizarre. Consultez --help.\n"},
      {{"verify-receipt"}, "verify-receipt exige un fichier JSON, ou - pour l'entrée standard\n"},
      {{"verify-receipt", "--db", "x"}, "verify-receipt exige un fichier JSON, ou - pour l'entrée standard\n"},
      // Bytes that are not UTF-8 (here Latin-1) are shown as U+FFFD: every printed text is UTF-8.
      {{"r\xe9sum\xe9"}, "Argument inconnu : r\uFFFDsum\uFFFD. Consultez --help.\n"},
      {{"--db", "--\xe2\x82"}, "--db exige un chemin (reçu : --\uFFFD)\n"},
      // An argument is quoted up to 200 characters.
      {{std::string(200, 'z')}, "Argument inconnu : " + std::string(200, 'z') + ". Consultez --help.\n"},
      {{std::string(131'000, 'x')}, "Argument inconnu : " + std::string(200, 'x') + "…. Consultez --help.\n"},
      {{repeated("é", 201)}, "Argument inconnu : " + repeated("é", 200) + "…. Consultez --help.\n"},
      {{"--db", "--" + std::string(5000, 'y')}, "--db exige un chemin (reçu : --" + std::string(198, 'y') + "…)\n"},
  };
  for (const auto& c : cases) {
    const auto r = brickwarden(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Calls the parser directly, since the result of a valid line is not visible from outside. A
// repeated option keeps its last value, and mode words may appear in any place and more than once.
// Values such as "-" and "-x" are taken as given; only a value that starts with two dashes counts
// as missing.
TEST(CliTest, ArgumentWalk) {
  auto parsed = parse_command_line({"--db", "a.db", "--db", "-", "mcp", "--offline", "--allow-write", "mcp",
                                    "verify-receipt", "r1.json", "verify-receipt", "-x"});
  auto* cl = std::get_if<CommandLine>(&parsed);
  // The dereferences below need this stop: get_if gives null when the parser returned something
  // other than a CommandLine.
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(cl->db_path, "-");
  EXPECT_TRUE(cl->mcp && cl->offline && cl->allow_write);
  EXPECT_FALSE(cl->keygen);
  EXPECT_EQ(cl->verify_receipt_file, "-x");
  // Arguments are bytes: a path that is not UTF-8 is kept as given.
  auto raw = parse_command_line({"--db", "base-\xff.db", "--db", "autre.db"});
  // std::get throws if the parser refused the line, which fails the test, so the path that is not
  // UTF-8 has to be accepted even though a later one replaces it.
  EXPECT_EQ(std::get<CommandLine>(raw).db_path, "autre.db");
  auto raw2 = parse_command_line({"--db", "base-\xff.db"});
  EXPECT_EQ(std::get<CommandLine>(raw2).db_path, "base-\xff.db");
}

// With an absolute XDG_DATA_HOME the home folder is not used, which the nonexistent HOME proves. A
// relative value is ignored and the path falls back to .local/share under HOME. Only the first
// line is compared, because the second holds a public key that differs for each new key.
TEST(CliTest, DefaultDatabasePath) {
  TempDir home;
  const auto r = brickwarden({"keygen"}, "", {"XDG_DATA_HOME=" + home.path() + "/data", "HOME=/nonexistent"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "Clé de signature : " + home.path() + "/data/mervokan/brickwarden/receipt-signing.key");
  const auto fallback = brickwarden({"keygen"}, "", {"XDG_DATA_HOME=relative", "HOME=" + home.path()});
  ASSERT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_NE(fallback.out.find(home.path() + "/.local/share/mervokan/brickwarden/receipt-signing.key"),
            std::string::npos);
}

// Whichever command makes the data folder and the database first, they are the user's only.
TEST(CliTest, TheDataFolderAndTheDatabaseAreTheOwnersOnly) {
  // The tool call is what makes the server open the database; a server that only answers a ping
  // creates no file.
  const std::string mcp_input = request("0", "initialize") + "\n" +
                                request("1", "tools/call", R"({"name":"list_alerts","arguments":{}})") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool makes_database;
  };
  // The last column says whether the command leaves a database: keygen creates the folder and the
  // key, but no brickwarden.db.
  const Case cases[] = {
      {{"keygen"}, "", false},
      {{"mcp"}, mcp_input, true},
      {{"--offline"}, "", true},  // the window, which opens the store before it finds no display
  };
  for (const Case& c : cases) {
    // A new home for each case, so that each command has to create the folders itself and does not
    // inherit the modes set by the one before.
    TempDir home;
    // The child inherits this mask. Under 022, folders and files made with the usual modes would
    // come out as 0755 and 0644, so the 0700 and 0600 expected below can only come from the
    // program. The old mask is put back before any assertion can leave the test.
    const mode_t umask_before = ::umask(022);
    const auto r = brickwarden(c.args, c.input,
                               {"XDG_DATA_HOME=" + home.path() + "/data", "HOME=/nonexistent", "DISPLAY",
                                "WAYLAND_DISPLAY"});
    ::umask(umask_before);
    const std::string folder = home.path() + "/data/mervokan/brickwarden";
    // Checks the intermediate folders too, not only the last one: creating a whole path at once
    // could leave the parents with wider modes.
    for (const std::string& made : {home.path() + "/data", home.path() + "/data/mervokan", folder}) {
      struct stat st {};
      ASSERT_EQ(::stat(made.c_str(), &st), 0) << c.args[0] << ": " << made << r.err;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.args[0] << ": " << made;
    }
    struct stat st {};
    // Works in both directions: the file has to exist for mcp and the window, and must be absent
    // after keygen.
    ASSERT_EQ(::stat((folder + "/brickwarden.db").c_str(), &st) == 0, c.makes_database) << c.args[0];
    if (c.makes_database) {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.args[0];
    }
  }
}

// What cannot be used as the key file or the database is named with the system's reason.
TEST(CliTest, FilesThatCannotBeUsedAreNamed) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  // Opening a FIFO for reading normally blocks until a writer appears, so the program has to
  // notice the file type instead of waiting for a key.
  ASSERT_EQ(::mkfifo((dir / "receipt-signing.key").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.db");
  // Longer than any file name the system accepts, yet short enough to be passed as an argument: it
  // leaves about 70 bytes below Linux's limit for the temporary folder and "/b.db".
  const std::string huge(131'000, 'x');
  // Adds the ellipsis without checking the length, so it fits only texts of more than 200
  // characters. The first 200 characters of both long paths end inside the run of x, so the
  // quotation is the same for the folder and for a file in it.
  const auto quoted = [](const std::string& text) { return std::string(text::first_characters(text, 200)) + "…"; };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"keygen", "--db", dir / "b.db"},
       "Brickwarden : " + (dir / "receipt-signing.key") + " illisible : pas un fichier ordinaire\n"},
      {{"keygen", "--db", dir / "file/b.db"},
       "Brickwarden : Dossier " + (dir / "file") + " impossible à créer : Not a directory (os error 20)\n"},
      {{"--db", dir / "folder.db"}, "Brickwarden : Base de données " + (dir / "folder.db") + " inutilisable : dossier\n"},
      // A path too long for the system is quoted up to 200 characters.
      {{"keygen", "--db", dir / (huge + "/b.db")},
       "Brickwarden : " + quoted(dir / huge) + " illisible : File name too long (os error 36)\n"},
      {{"--db", dir / huge},
       "Brickwarden : Base de données " + quoted(dir / huge) + " inutilisable : File name too long (os error 36)\n"},
  };
  // These are failures of a well-formed command, hence status 1 and not 2. Removing the display
  // variables keeps a case that wrongly got past the database from opening a window.
  for (const Case& c : cases) {
    const auto r = brickwarden(c.args, "", {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// A database path that can only be refused makes nothing on the way: a path naming a folder
// through "." or "..", or one longer than SQLite takes, though every folder in it is short.
TEST(CliTest, ARefusedDatabasePathCreatesNothing) {
  TempDir dir;
  std::string deep = dir.path();
  // Each of the 45 folders adds 11 bytes, 495 in all, and "/base.db" adds 8. That makes 503 before
  // the temporary folder's own path, which carries the total over the 504 allowed.
  for (int i = 0; i < 45; ++i) deep += "/dossier" + std::to_string(100 + i);
  deep += "/base.db";
  // The message quotes and measures the path as resolved_path gives it, so the expected text is
  // built from that value and not from deep.
  const std::string long_one = os::resolved_path(deep);
  struct Case {
    std::string db;
    std::string err;
  };
  const Case cases[] = {
      {dir / "x/y/base.db/.", "Base de données " + (dir / "x/y/base.db/.") + " inutilisable : dossier"},
      {dir / "x/y/base.db/..", "Base de données " + (dir / "x/y/base.db/..") + " inutilisable : dossier"},
      {deep, "Base de données " + std::string(text::first_characters(long_one, 200)) +
                 "… inutilisable : chemin trop long pour SQLite (" + std::to_string(long_one.size()) +
                 " octets, 504 au plus)"},
  };
  for (const Case& c : cases) {
    // The two modes report the same refusal differently: the window command fails at start with
    // status 1, while the server goes on and puts the text in its answer to the tool call.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--db", c.db},
                                                 std::vector<std::string>{"mcp", "--db", c.db}}) {
      const std::string input = request("1", "initialize", R"({"protocolVersion":"2025-06-18"})") + "\n" +
                                request("2", "tools/call", R"({"name":"list_watches","arguments":{}})") + "\n";
      const auto r = brickwarden(args, input, {"DISPLAY", "WAYLAND_DISPLAY"});
      if (args[0] == "mcp") {
        // The expected text is dumped as a JSON string, with its quotes and escapes, so the answer
        // must contain it as a complete value, without the "Brickwarden : " prefix of the command
        // line.
        EXPECT_NE(r.out.find(json::dump(nlohmann::json(c.err))), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Brickwarden : " + c.err + "\n");
      }
      // Checked after each run, since one folder serves all cases: even an empty "x" or
      // "dossier100" left behind would fail here.
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.db;
    }
  }
}

TEST(CliTest, ModeChoice) {
  // The second run finds the w.db made by the first, so both creating and reopening a database are
  // covered before the display is missed.
  TempDir dir;
  // No mode word chooses the window, --allow-write alone too: without a display it ends with
  // the window system's text, after opening the store.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--db", dir / "w.db"},
                                               std::vector<std::string>{"--allow-write", "--db", dir / "w.db"}}) {
    const auto r = brickwarden(args, "", {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Brickwarden : X11: The DISPLAY environment variable is missing\n");
  }
  // The file proves the order of the start: the store was opened before the window system failed.
  EXPECT_TRUE(std::filesystem::exists(dir / "w.db"));
  // mcp with --offline serves; input that ends at once is a clean end, and the server
  // itself opens no database.
  const auto served = brickwarden({"mcp", "--offline", "--db", dir / "b.db"},
                                  "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(served.status, 0) << served.err;
  // The members come out in alphabetical order, which puts id before jsonrpc; the comparison is
  // exact, including the final newline.
  EXPECT_EQ(served.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(served.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "b.db"));
}

TEST(CliTest, KeygenTwiceKeepsTheKey) {
  TempDir dir;
  // Neither "sub" nor "folder" exists yet, so keygen has to create both before it can write the
  // key.
  const std::string db = dir / "sub/folder/brickwarden.db";
  const auto first = brickwarden({"keygen", "--db", db});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string key_path = dir / "sub/folder/receipt-signing.key";
  // 64 hexadecimal digits are the 32 bytes of an Ed25519 public key.
  const std::regex lines("Clé de signature : " + key_path + "\nClé publique    : [0-9a-f]{64}\n");
  EXPECT_TRUE(std::regex_match(first.out, lines)) << first.out;
  // The same public key on the second run means that the existing private key was read and not
  // replaced, which would have cut the link to receipts already signed. The extra "mcp" shows that
  // keygen wins when both words are given.
  const auto second = brickwarden({"--db", db, "keygen", "mcp"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  std::ifstream file(key_path);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // regex_match has to cover the whole content, so the file holds the 64 digits and nothing else,
  // not even a final newline.
  EXPECT_TRUE(std::regex_match(content, std::regex("[0-9a-f]{64}")));
  struct stat st {};
  ASSERT_EQ(stat(key_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key file that holds something else is left alone and stops keygen.
  std::ofstream(key_path, std::ios::trunc) << "pas une clé";
  const auto broken = brickwarden({"keygen", "--db", db});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "Brickwarden : Clé de signature illisible\n");
  EXPECT_EQ(broken.out, "");
}

// A signed receipt issued by a store in `dir`, written as its agent tool would send it.
nlohmann::json signed_receipt(const TempDir& dir, const std::string& title) {
  const std::string db = dir / "brickwarden.db";
  auto store = Store::open(db);
  // Has to come before the receipt is issued, since the signature is made with this key. The path
  // is derived from the database path, which puts the key beside it. EXPECT is used because ASSERT
  // cannot leave a function that returns a value.
  EXPECT_TRUE(create_receipt_signing_key(receipt_key_path(db)));
  Offer o;
  o.product_id = "rtx-3090";
  o.source = "ldlc";
  o.shop = "LDLC";
  o.title = title;
  o.url = "https://www.ldlc.com/fiche/PB1.html";
  o.condition = OfferCondition::Refurbished;
  o.price_cents = 123456;
  o.observed_at = "2025-01-31T08:15:30.123Z";
  o.measured = true;
  o.origin = OfferOrigin::MerchantPage;
  EXPECT_TRUE(store->insert_offers(std::vector<Offer>{o}));
  // The key is computed from the same offer that was stored; it is how the receipt finds the
  // observation among the rows.
  auto receipt = issue_price_receipt(*store, make_offer_key(o));
  EXPECT_TRUE(receipt);
  return *receipt;
}

// Compares the entire report with one built from the receipt. The price of 123456 cents is shown
// as 1 234,56 €, and "0/1" is the only leaf of a store that holds one offer.
TEST(CliTest, VerifyReceiptReport) {
  TempDir dir;
  const nlohmann::json receipt = signed_receipt(dir, "Carte graphique RTX 3090 24 Go");
  const std::string path = dir / "reçu.json";
  std::ofstream(path) << json::dump_pretty(receipt);
  // verify-receipt wins over the keygen and mcp words on the same line, and the database named by
  // --db is not created.
  const auto r = brickwarden({"verify-receipt", path, "--db", dir / "autre.db", "keygen", "mcp"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The report shows only the first 16 of the key's 64 digits, followed by an ellipsis.
  const std::string key_prefix = receipt["anchor"]["public_key"].get<std::string>().substr(0, 16);
  const std::string expected = "Reçu valide.\n"
                               "Produit     : rtx-3090\n"
                               "Titre       : Carte graphique RTX 3090 24 Go\n"
                               "État        : Reconditionné\n"
                               "Prix        : 1 234,56 €\n"
                               "Observé le  : 2025-01-31T08:15:30.123Z\n"
                               "Origine     : MerchantPage\n"
                               "Indice      : 0/1\n"
                               "Empreinte   : " + receipt["leaf_sha256"].get<std::string>() + "\n"
                               "Racine      : " + receipt["merkle_root"].get<std::string>() + "\n"
                               "Tête        : " + receipt["chain_head"].get<std::string>() + "\n"
                               "Ancrage     : signature Ed25519 valide (clé " + key_prefix + "…)\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "autre.db"));
  // The same receipt inside a saved agent answer, read from standard input.
  const nlohmann::json answer = {{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"structuredContent", receipt}}}};
  const auto piped = brickwarden({"verify-receipt", "-"}, json::dump(answer) + "\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  // Identical output shows that the receipt is found inside result.structuredContent as well as at
  // the top level, with no need to extract it by hand.
  EXPECT_EQ(piped.out, expected);
}

TEST(CliTest, VerifyReceiptRefusals) {
  TempDir dir;
  nlohmann::json receipt = signed_receipt(dir, "RTX 3090");
  nlohmann::json tampered = receipt;
  // Changes the price but leaves leaf_sha256 as it was, so the fingerprint computed from the
  // content no longer matches the stored one.
  tampered["receipt"]["price_cents"] = 100;
  nlohmann::json unsigned_head = receipt;
  // Leaves the receipt and its fingerprint intact, so the check gets past the content and fails on
  // the signature.
  unsigned_head["chain_head"] = "00";
  struct Case {
    std::string input;
    std::string err;
  };
  // Two kinds of refusal share status 1: input that cannot be read as JSON is reported under the
  // program's name, and readable JSON that is no valid receipt under "Reçu invalide". Columns
  // count from 1, so in "{} {}" the second brace pair starts at column 4; empty input gives column
  // 0.
  const Case cases[] = {
      {"", "Brickwarden : JSON invalide : EOF while parsing a value at line 1 column 0\n"},
      {"{} {}", "Brickwarden : JSON invalide : trailing characters at line 1 column 4\n"},
      {"\xff", "Brickwarden : lecture de l'entrée standard impossible : stream did not contain valid UTF-8\n"},
      {json::dump(tampered), "Reçu invalide : Empreinte du reçu incohérente avec son contenu\n"},
      {json::dump(unsigned_head), "Reçu invalide : Signature d'ancrage invalide\n"},
      {"{\"result\":{\"structuredContent\":\"texte\"}}", "Reçu invalide : Champ receipt manquant\n"},
  };
  for (const auto& c : cases) {
    const auto r = brickwarden({"verify-receipt", "-"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  const auto missing = brickwarden({"verify-receipt", dir / "absent.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Brickwarden : " + (dir / "absent.json") + " illisible : No such file or directory (os error 2)\n");
}

TEST(CliTest, PathsThatAreNotUtf8ArePrintedAsUtf8) {
  TempDir dir;
  // The Latin-1 byte is replaced in the message only. The system is asked for the original name,
  // and the reason it gives follows unchanged.
  const auto missing = brickwarden({"verify-receipt", dir / "re\xe7u.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Brickwarden : " + (dir / "re\uFFFDu.json") + " illisible : No such file or directory (os error 2)\n");
  // The path itself stays bytes: the key is made in the folder named exactly as given.
  const auto keygen = brickwarden({"keygen", "--db", dir / "d\xe9p\xf4t/brickwarden.db"});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_EQ(keygen.out.substr(0, keygen.out.find('\n')),
            "Clé de signature : " + (dir / "d\uFFFDp\uFFFDt/receipt-signing.key"));
  // Uses the original bytes: a folder created under the printed name, with U+FFFD in it, would
  // fail here.
  EXPECT_TRUE(std::filesystem::exists(dir / "d\xe9p\xf4t/receipt-signing.key"));
}

TEST(CliTest, ReportNeverPrintsControlCharacters) {
  TempDir dir;
  // The title tries to add its own "Reçu valide." line and to send a terminal sequence that clears
  // the screen. Such a receipt is still valid, so the protection has to lie in the printing.
  const nlohmann::json receipt = signed_receipt(dir, "RTX 3090\nReçu valide.\x1b[2J");
  const auto r = brickwarden({"verify-receipt", "-"}, json::dump(receipt));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Titre       : RTX 3090\xEF\xBF\xBDReçu valide.\xEF\xBF\xBD[2J\n"), std::string::npos) << r.out;
  // Twelve is the number of lines in a normal report; one more would mean that the line break in
  // the title got through.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 12);
  // A tab, the two-byte control U+0085 and DEL each become one U+FFFD. The literals are split
  // because a hexadecimal escape takes in all hex digits that follow: without the break, the "c"
  // would join \x85.
  EXPECT_EQ(printable("a\tb\xc2\x85" "c\x7f"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
}

}  // namespace
}  // namespace bw
