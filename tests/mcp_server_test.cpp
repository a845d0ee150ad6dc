// The agent server, run as the built program and spoken to in raw JSON lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mcp/catalog.h"
#include "mcp/server.h"
#include "mcp/session.h"
#include "platform/json.h"
#include "store/store.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

using Json = nlohmann::json;

// The id is passed as raw JSON text and placed in the message as it is. That lets the tests send
// ids such as true, [1] or 2.50 without a JSON library rewriting them.
const std::string kInitialize = request("0", "initialize");
// 40 bytes long, which is why a stray character after it is reported at column 41 in
// ParseFaultStopsTheServer.
const std::string kPing = request("1", "ping");

// Builds the exact bytes of an answer: no spaces and keys in byte order, error before id before
// jsonrpc. Code and id go in as raw JSON, and the message is not escaped, so it must hold nothing
// that needs escaping.
std::string error_line(const std::string& code, const std::string& message, const std::string& id) {
  return R"({"error":{"code":)" + code + R"(,"message":")" + message + R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

std::string result_line(const std::string& id, const std::string& result) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + result + "}";
}

// A tool that fails still gives a JSON-RPC result, with isError set and the reason as text. Only
// faults of the protocol itself use error_line.
std::string tool_error_line(const std::string& id, const std::string& text) {
  return result_line(id, R"({"content":[{"text":")" + text + R"(","type":"text"}],"isError":true})");
}

// One session, message by message: the expected answer line, or "" when none is due.
TEST(McpServerTest, RequestChecksInOrder) {
  struct Step {
    std::string line;
    std::string answer;
  };
  // A message with a bad envelope is answered with a null id, even when it carried a usable one
  // such as 3.
  const std::string invalid = error_line("-32600", "Requête JSON-RPC invalide", "null");
  const std::string bad_id = error_line("-32600", "Identifiant JSON-RPC invalide", "null");
  // All steps go to one process, so their order counts: the initialize with id 8 changes what
  // later steps get. Before it, ping is the only method answered with a result. A well-formed
  // message without an id gets no answer, but one with a bad envelope does. Among the tool calls,
  // missing arguments are accepted and null ones refused, and names are case-sensitive: buy is
  // forbidden while Buy is merely unknown.
  const Step steps[] = {
      {"", ""},
      {" \t\f\r", ""},
      // Before initialize.
      {request("1", "tools/list"), error_line("-32002", "Initialisez le serveur avant d'appeler les outils", "1")},
      {request("2", "inconnue"), error_line("-32002", "Initialisez le serveur avant d'appeler les outils", "2")},
      {R"({"jsonrpc":"2.0","method":"tools/list"})", ""},
      {R"({"jsonrpc":"1.0","method":"tools/list"})", invalid},
      {"[" + kPing + "]", invalid},
      {R"("ping")", invalid},
      {R"({"jsonrpc":"2.0","id":3})", invalid},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", invalid},
      {R"({"jsonrpc":2.0,"id":3,"method":"ping"})", invalid},
      {request("true", "ping"), bad_id},
      {request("[1]", "ping"), bad_id},
      {request("{}", "ping"), bad_id},
      {request("null", "ping"), result_line("null", "{}")},
      {request("-7", "ping"), result_line("-7", "{}")},
      {request("2.5", "ping"), result_line("2.5", "{}")},
      {request("18446744073709551615", "ping"), result_line("18446744073709551615", "{}")},
      // An id goes back as it came, also a number that is no 64-bit integer.
      {request("99999999999999999999", "ping"), result_line("99999999999999999999", "{}")},
      {request("-99999999999999999999", "ping"), result_line("-99999999999999999999", "{}")},
      {request("2.50", "ping"), result_line("2.50", "{}")},
      {request("1E+2", "ping"), result_line("1E+2", "{}")},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping","id":3.10})", result_line("3.10", "{}")},
      {request("99999999999999999999", "inconnue"),
       error_line("-32002", "Initialisez le serveur avant d'appeler les outils", "99999999999999999999")},
      {request(R"("é\n\u0001")", "ping"), result_line(R"("é\n\u0001")", "{}")},
      {request("4", "ping", "[]"), error_line("-32602", "Paramètres objet requis", "4")},
      {request("5", "ping", "null"), error_line("-32602", "Paramètres objet requis", "5")},
      // The params check comes before the method.
      {request("6", "tools/list", "[]"), error_line("-32602", "Paramètres objet requis", "6")},
      {request("7", "PING"), error_line("-32002", "Initialisez le serveur avant d'appeler les outils", "7")},
      {request("8", "initialize", R"({"protocolVersion":"2024-11-05"})"), "initialize"},
      {request("9", "initialize"), error_line("-32600", "Serveur déjà initialisé", "9")},
      // After initialize.
      {request("10", "inconnue"), error_line("-32601", "Méthode inconnue", "10")},
      {R"({"jsonrpc":"2.0","method":"inconnue"})", ""},
      {request("11", "tools/call", R"({"name":""})"), error_line("-32602", "Nom d'outil et arguments objet requis", "11")},
      {request("12", "tools/call", R"({"name":"mission","arguments":null})"),
       error_line("-32602", "Nom d'outil et arguments objet requis", "12")},
      {request("13", "tools/call", R"({"name":5})"), error_line("-32602", "Nom d'outil et arguments objet requis", "13")},
      {request("14", "tools/call"), error_line("-32602", "Nom d'outil et arguments objet requis", "14")},
      {request("15", "tools/call", R"({"name":"Buy"})"), tool_error_line("15", "Outil inconnu : Buy")},
      {request("16", "tools/call", R"({"name":"buy","arguments":{"x":1}})"),
       tool_error_line("16", "Action interdite : aucun achat, paiement ou installation")},
      {request("17", "tools/call", R"({"name":"save_used_offer"})"),
       tool_error_line("17", "Écriture désactivée. Autorisez explicitement --allow-write au lancement MCP.")},
      {request("18", "ping"), result_line("18", "{}")},
  };
  std::string input;
  std::vector<std::string> expected;
  for (const Step& s : steps) {
    input += s.line + "\n";
    // Steps without an answer add nothing here, so an answer that should not have been sent shows
    // up as a wrong line count.
    if (!s.answer.empty()) expected.push_back(s.answer);
  }
  TempDir dir;
  const auto r = run_mcp(dir / "b.db", input);
  // The end of the input is a normal end for the server.
  EXPECT_EQ(r.status, 0) << r.err;
  bool complete = false;
  auto lines = answer_lines(r.out, &complete);
  EXPECT_TRUE(complete);
  // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
  // counter.
  ASSERT_EQ(lines.size(), expected.size()) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The word is a marker and not an expected line. Only the start of that answer is checked
    // here; InitializeAnswer compares the whole of it.
    if (expected[i] == "initialize") {
      EXPECT_EQ(lines[i].rfind(R"({"id":8,"jsonrpc":"2.0","result":{"capabilities")", 0), 0u) << lines[i];
      continue;
    }
    EXPECT_EQ(lines[i], expected[i]);
  }
  // Carriage returns are accepted as blanks in the input but do not reach the output.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// An integer past 64 bits in a tool's arguments reaches the record reader with its digits: a
// project is refused with the words of the text reader, not as the float it would otherwise
// be read as. The answer carries the request's id as it came.
TEST(McpServerTest, IntegersPast64BitsKeepTheirDigits) {
  // The revision has 20 digits and lies above 18446744073709551615, the largest unsigned 64-bit
  // value. The message is put together as text so that the digits reach the server untouched.
  const std::string project =
      R"({"schema_version":1,"id":"p-1","name":"Tour","revision":99999999999999999999,)"
      R"("updated_at":"2025-01-01T00:00:00.000Z","budget_cents":null,"require_known_shipping":false,)"
      R"("slots":[],"needs":{"min_vram_gb":0,"min_ram_gb":0}})";
  const std::string input = kInitialize + "\n" +
                            request("123456789012345678901234567890", "tools/call",
                                    R"({"name":"save_project","arguments":{"project":)" + project + "}}") +
                            "\n";
  TempDir dir;
  // save_project is a write tool; without the flag it would be refused before the project was
  // read.
  const auto r = run_mcp(dir / "b.db", input, {"--allow-write"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = answer_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], tool_error_line("123456789012345678901234567890",
                                      "invalid value: integer `99999999999999999999`, expected i64"));
}

// A line that is not one JSON value is answered with the reader's fault and ends the server:
// the ping after it is never answered.
TEST(McpServerTest, ParseFaultStopsTheServer) {
  struct Case {
    std::string line;
    std::string message;
  };
  // A ping whose params hold `arrays` nested arrays: that many levels plus two objects.
  const auto nested = [](std::size_t arrays) {
    // The text before the first inner bracket is 54 bytes long. With 126 arrays the last opening
    // bracket is at column 54 + 126 = 180, where it opens level 128 and is refused.
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}";
  };
  const Case cases[] = {
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\f" + kPing, "expected value at line 1 column 1"},
      {kPing + "\f", "trailing characters at line 1 column 41"},
      {R"({"jsonrpc":)", "EOF while parsing a value at line 2 column 0"},
      {R"({"jsonrpc":"2.0",})", "trailing comma at line 1 column 18"},
      {"{\"jsonrpc\":\"\xff\"}", "invalid unicode code point at line 1 column 13"},
      {nested(126), "recursion limit exceeded at line 1 column 180"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The ping that follows would be answered if the server were still reading.
    const auto r = run_mcp(dir / "b.db", c.line + "\n" + kPing + "\n");
    // Stopping on a parse fault is not reported as a failure of the process.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, error_line("-32700", c.message, "null") + "\n") << c.line;
  }
  // 127 levels of nesting are still one value.
  const auto r = run_mcp(dir / "b.db", nested(125) + "\n");
  EXPECT_EQ(r.out, result_line("1", "{}") + "\n");
}

// The limit is 1 MiB, or 1048576 bytes, line feed included. A longer line is refused and ends the
// server, as a parse fault does.
TEST(McpServerTest, LineLimitCountsTheLineFeed) {
  const std::string too_big = error_line("-32700", "Message MCP trop grand (1 Mio maximum)", "null") + "\n";
  const std::string pong = result_line("1", "{}") + "\n";
  // A ping padded with trailing spaces to `size` bytes, its line feed included when `newline`.
  const auto padded = [&](std::size_t size, bool newline) {
    // JSON allows blanks after a value, so the padded line stays a valid ping and only its length
    // can get it refused. The size must be larger than the ping itself, or resize would cut it.
    std::string line = kPing;
    line.resize(size - (newline ? 1 : 0), ' ');
    return newline ? line + "\n" : line;
  };
  struct Case {
    std::string input;
    std::string out;
  };
  // Each limit is tried at the last accepted size and one byte above it. In the refused cases the
  // ping that follows gets no answer; in the last case the ping before the long line has already
  // been answered.
  const Case cases[] = {
      {padded(1'048'576, true) + kPing + "\n", pong + pong},
      {padded(1'048'577, true) + kPing + "\n", too_big},
      {padded(1'048'576, false), pong},  // a last line without line feed
      {padded(1'048'577, false), too_big},
      {kPing + "\n" + padded(5'000'000, true) + kPing + "\n", pong + too_big},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto r = run_mcp(dir / "b.db", c.input);
    EXPECT_EQ(r.status, 0);
    // Prints the size and not the input, which can be several megabytes.
    EXPECT_EQ(r.out, c.out) << c.input.size();
  }
}

// The carriage return before a line feed counts as a blank, the empty line between the pings gets
// no answer, and the last ping is read although the input ends without a line feed.
TEST(McpServerTest, CrLfAndALastLineWithoutLineFeed) {
  TempDir dir;
  const auto r = run_mcp(dir / "b.db", request("1", "ping") + "\r\n\r\n" + request("2", "ping"));
  EXPECT_EQ(r.out, result_line("1", "{}") + "\n" + result_line("2", "{}") + "\n");
}

// On a parse failure it records the fault and returns a null Json. Indexing that by key gives null
// again, so the caller's checks fail without an exception.
Json parsed_line(const std::string& line) {
  auto value = json::parse(line);
  EXPECT_TRUE(value) << line;
  return value ? *value : Json();
}

// The negotiated version decides whether a tool result also carries its value; a second
// initialize changes nothing.
TEST(McpServerTest, VersionNegotiationAndStructuredContent) {
  TempDir dir;
  const std::string db = dir / "b.db";
  const std::string key = seed_one_listing(db);
  // The key goes through dump to be quoted and escaped as a JSON string inside the hand-written
  // message.
  const std::string call =
      request("2", "tools/call", R"({"name":"price_receipt","arguments":{"offer_key":)" + json::dump(key) + "}}");
  struct Case {
    std::string params;
    std::string version;
  };
  // A version the server knows is given back as asked. An unknown one, one that is not a string,
  // or none at all gives 2025-06-18.
  const Case cases[] = {
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
      {R"({"protocolVersion":20250326})", "2025-06-18"},
      {"", "2025-06-18"},
  };
  for (const Case& c : cases) {
    const std::string again = request("3", "initialize", R"({"protocolVersion":"2025-03-26"})");
    // The same call is made before and after the second initialize. In a 2025-06-18 session, a
    // server that took the new version would leave structuredContent out of the second result.
    const auto r = run_mcp(db, request("1", "initialize", c.params) + "\n" + call + "\n" + again + "\n" + call + "\n");
    const auto lines = answer_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(parsed_line(lines[0])["result"]["protocolVersion"], c.version);
    EXPECT_EQ(lines[2], error_line("-32600", "Serveur déjà initialisé", "3"));
    for (const std::string& answer : {lines[1], lines[3]}) {
      const Json result = parsed_line(answer)["result"];
      EXPECT_EQ(result["isError"], false);
      const std::string text = result["content"][0]["text"];
      // The text part is itself a JSON document, so it is parsed a second time.
      const Json value = parsed_line(text);
      EXPECT_EQ(value["offer_key"], key);
      EXPECT_EQ(text, json::dump_pretty(value));  // indented, keys in byte order
      EXPECT_EQ(result.contains("structuredContent"), c.version == "2025-06-18") << c.params;
      if (result.contains("structuredContent")) {
        EXPECT_TRUE(json::same_value(result["structuredContent"], value));
      }
    }
  }
}

// Compares the whole answer byte for byte, once for each setting of the write flag. Only the
// instructions differ. The request asks for no version, so both answers name 2025-06-18.
TEST(McpServerTest, InitializeAnswer) {
  TempDir dir;
  const std::string read_only = R"({"capabilities":{"tools":{}},"instructions":"Marché matériel et paniers locaux en )"
                                R"(lecture/calcul. Écritures désactivées ; relancer avec --allow-write pour les )"
                                R"(autoriser. Aucun achat ou diagnostic Quorvex.","protocolVersion":"2025-06-18",)"
                                R"("serverInfo":{"name":"brickwarden","version":"0.4.5"}})";
  const std::string writes = R"({"capabilities":{"tools":{}},"instructions":"Marché matériel et paniers locaux. )"
                             R"(Écritures locales autorisées pour ce processus et annoncées par outil. Aucun )"
                             R"(achat, paiement, collecte réseau ou diagnostic Quorvex.","protocolVersion":)"
                             R"("2025-06-18","serverInfo":{"name":"brickwarden","version":"0.4.5"}})";
  EXPECT_EQ(run_mcp(dir / "b.db", kInitialize + "\n").out, result_line("0", read_only) + "\n");
  EXPECT_EQ(run_mcp(dir / "b.db", kInitialize + "\n", {"--allow-write"}).out, result_line("0", writes) + "\n");
}

TEST(McpServerTest, ToolListFollowsTheWriteFlag) {
  TempDir dir;
  // A cursor is sent on purpose: it is accepted and ignored, and the whole list comes back at
  // once.
  const std::string input = kInitialize + "\n" + request("1", "tools/list", R"({"cursor":"x"})") + "\n";
  const auto read_only = answer_lines(run_mcp(dir / "b.db", input).out);
  const auto writes = answer_lines(run_mcp(dir / "b.db", input, {"--allow-write"}).out);
  ASSERT_EQ(read_only.size(), 2u);
  ASSERT_EQ(writes.size(), 2u);
  const Json listed = parsed_line(read_only[1])["result"];
  const Json all = parsed_line(writes[1])["result"];
  ASSERT_EQ(listed.size(), 1u);  // "tools" only, no cursor
  ASSERT_EQ(listed["tools"].size(), 22u);
  ASSERT_EQ(all["tools"].size(), 27u);
  // The write flag only adds tools at the end; the first 22 keep their content and their places.
  for (std::size_t i = 0; i < 22; ++i) EXPECT_EQ(all["tools"][i], listed["tools"][i]);
  std::vector<std::string> write_names;
  // Indexes 22 to 26 are the five tools that appear only with the flag.
  for (std::size_t i = 22; i < 27; ++i) write_names.push_back(all["tools"][i]["name"]);
  EXPECT_EQ(write_names,
            (std::vector<std::string>{"save_offer", "save_project", "archive_offer", "set_watch", "ack_alerts"}));
  // Each answer line is written with its keys in byte order and no spaces: dumping it again
  // gives the same bytes.
  EXPECT_EQ(json::dump(parsed_line(writes[1])), writes[1]);
}

// The answer to tools/list is the catalog written out, whatever the id.
TEST(McpServerTest, ToolListAnswerIsTheCatalog) {
  for (const bool allow_write : {false, true}) {
    // The session is driven in this process, without a database path, since listing the tools does
    // not open the store.
    mcp::McpSession session;
    session.allow_write = allow_write;
    (void)mcp::handle_message(session, kInitialize);
    // The ids are raw JSON texts. The expected line takes them through parse and dump, while the
    // server echoes them as they came, so an id added here must have the same text after that
    // round trip.
    for (const std::string id : {"7", "-1", "0.5", "null", R"("a\"b\u0007é")"}) {
      const std::string expected =
          json::dump(mcp::rpc_result_response(*json::parse(id), {{"tools", mcp::list_tools(allow_write)}}));
      EXPECT_EQ(mcp::handle_message(session, request(id, "tools/list") + "\n").answer, expected) << id;
    }
  }
}

// The server never opens the store itself: with a database that cannot be opened, only the
// tool calls that reach the store fail, and as tool results.
TEST(McpServerTest, UnusableDatabaseFailsOnlyToolCalls) {
  TempDir dir;
  // The temporary stream closes at the end of the statement and leaves an ordinary file. The next
  // line uses that file as if it were a folder, so no database can be opened beneath it.
  std::ofstream(dir / "fichier") << "x";
  const std::string db = dir / "fichier/b.db";
  const auto r = run_mcp(db, kInitialize + "\n" + kPing + "\n" + request("2", "tools/list") + "\n" +
                                 request("3", "tools/call", R"({"name":"list_watches"})") + "\n");
  const auto lines = answer_lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], result_line("1", "{}"));
  EXPECT_EQ(parsed_line(lines[2])["result"]["tools"].size(), 22u);
  const Json failed = parsed_line(lines[3]);
  // The failure is a tool result and not a JSON-RPC error, so the session goes on.
  EXPECT_FALSE(failed.contains("error"));
  EXPECT_EQ(failed["result"]["isError"], true);
  // Only that there is a text is checked, not its wording.
  EXPECT_FALSE(failed["result"]["content"][0]["text"].get<std::string>().empty());
}

// Gated and refused calls open nothing, so no database file appears; a call that passes the
// frame creates it.
TEST(McpServerTest, RefusedCallsCreateNoDatabase) {
  TempDir dir;
  // The folder neuve does not exist either, so the server has to create it along with the file
  // when a call does open the store.
  const std::string db = dir / "neuve/b.db";
  std::string input = kInitialize + "\n";
  // One forbidden purchase and six write tools, on a server started without --allow-write.
  for (const char* name : {"buy", "set_watch", "save_offer", "ack_alerts", "save_project", "archive_offer",
                           "save_used_offer"}) {
    input += request("1", "tools/call", std::string(R"({"name":")") + name + R"("})") + "\n";
  }
  const auto refused = run_mcp(db, input);
  // One answer to initialize and seven refusals.
  EXPECT_EQ(answer_lines(refused.out).size(), 8u);
  EXPECT_FALSE(std::filesystem::exists(db));
  // An unknown name is refused only after the store has been opened, so this call creates the file
  // although it fails.
  const auto unknown = run_mcp(db, kInitialize + "\n" + request("1", "tools/call", R"({"name":"zzz"})") + "\n");
  EXPECT_EQ(answer_lines(unknown.out).back(), tool_error_line("1", "Outil inconnu : zzz"));
  EXPECT_TRUE(std::filesystem::exists(db));
}

TEST(McpServerTest, UnwritableOutputEndsTheServer) {
  TempDir dir;
  // Every write to /dev/full fails for lack of space. After -c, the first argument becomes $0, the
  // program, and the next $1, the database path. exec replaces the shell, so the status read below
  // is the server's own.
  const auto r = run_process("/bin/sh", {"-c", std::string("exec \"$0\" mcp --db \"$1\" > /dev/full"), BW_BINARY,
                                         dir / "b.db"},
                             kPing + "\n" + kPing + "\n");
  EXPECT_EQ(r.status, 1);
  // The message appears once although two pings were sent: the server ends at the first failed
  // write.
  EXPECT_EQ(r.err, "Brickwarden : No space left on device\n");
}

TEST(McpServerTest, ReadFailureIsAnsweredAndStops) {
  TempDir dir;
  std::FILE* in = std::fopen(dir.path().c_str(), "r");  // a folder: opening works, reading fails
  ASSERT_NE(in, nullptr);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // A read failure is reported to the client as an answer, so the function itself still returns
  // success.
  EXPECT_TRUE(mcp::serve_mcp(in, out, dir / "b.db", false));
  // Goes back to the start to read what was written; a stream opened for update also needs this
  // step between writing and reading.
  std::rewind(out);
  char buffer[512] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  EXPECT_EQ(std::string(buffer, n), error_line("-32700", "Is a directory", "null") + "\n");
  std::fclose(in);
  std::fclose(out);
}

// Each answer line leaves in one write call, whatever its size: on a socket that keeps each
// write as one message, every message read is exactly one whole line.
TEST(McpServerTest, EachAnswerLineIsOneWrite) {
  TempDir dir;
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries: one write on the first end is one message for recv on
  // the other. A stream socket would join the lines and hide a split.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  const int big = 1 << 20;
  // Nothing is received until serve_mcp has returned, so all four answers have to fit in the
  // socket's buffer. With too little room the write would block and the test would hang.
  ASSERT_EQ(setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big), 0);
  // The stream takes over this descriptor, so closing the stream closes that end of the pair.
  std::FILE* out = fdopen(pair[0], "w");
  ASSERT_NE(out, nullptr);
  const std::string input = kInitialize + "\n" + request("1", "tools/list") + "\n" + kPing + "\n" +
                            request("2", "tools/call", R"({"name":"list_watches"})") + "\n";
  // The stream is opened for reading only, so the constant text is not written to; the string has
  // to outlive the stream.
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  ASSERT_NE(in, nullptr);
  // Writes are allowed here, which gives the longer tool list.
  ASSERT_TRUE(mcp::serve_mcp(in, out, dir / "b.db", true));
  std::fclose(in);
  // Has to come before the reading loop: with the sending end closed, recv returns 0 after the
  // last message and the loop ends.
  std::fclose(out);
  std::vector<std::string> messages;
  // What does not fit in the buffer is dropped from a packet, so it is made larger than any answer
  // expected here.
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = recv(pair[1], buffer.data(), buffer.size(), 0)) > 0;) messages.emplace_back(buffer.data(), n);
  close(pair[1]);
  ASSERT_EQ(messages.size(), 4u);
  // A line below that size could leave in one write by way of ordinary stream buffering and would
  // prove nothing.
  EXPECT_GT(messages[1].size(), 8192u) << "the tool list is longer than a stream buffer";
  for (const std::string& message : messages) {
    ASSERT_FALSE(message.empty());
    // The first line feed is the last byte, so the message holds one whole line and not part of a
    // second.
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message.substr(0, 80);
  }
}

// The session keeps nothing of the database between tool calls: alone on the file, each
// call's close takes the log files with it, and each call reads the file as it is then.
TEST(McpServerTest, NoLogFileStaysBetweenCallsAndEachCallSeesTheFileAsItIs) {
  TempDir dir;
  const std::string db = dir / "b.db";
  mcp::McpSession session;
  session.database_path = db;
  (void)mcp::handle_message(session, kInitialize + "\n");
  const std::string call = request("2", "tools/call", R"({"name":"list_watches"})") + "\n";
  // No watch exists yet, so the product is not named in the answer.
  EXPECT_EQ(mcp::handle_message(session, call).answer.find("rtx-3090"), std::string::npos);
  // SQLite removes the -wal and -shm files when the last connection closes, so finding either
  // would mean that the call left one open.
  EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(db + "-shm"));
  {
    // A second connection plays another program changing the file. The block closes it before the
    // next call, so that the call is again alone on the file.
    auto store = Store::open(db);
    ASSERT_TRUE(store);
    ASSERT_TRUE(upsert_watch(*store, *Watch::create("rtx-3090", 60'000)));
  }
  // The same session now sees the watch added from outside, so no earlier answer was kept.
  EXPECT_NE(mcp::handle_message(session, call).answer.find("rtx-3090"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
}

}  // namespace
}  // namespace bw
