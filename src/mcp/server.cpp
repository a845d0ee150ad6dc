#include "mcp/server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "mcp/catalog.h"
#include "mcp/session.h"
#include "mcp/tool_frame.h"
#include "platform/json.h"
#include "platform/os.h"

namespace bw::mcp {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kInstructionsReadOnly =
    "Marché matériel et paniers locaux en lecture/calcul. Écritures désactivées ; relancer avec --allow-write pour "
    "les autoriser. Aucun achat ou diagnostic Quorvex.";
constexpr std::string_view kInstructionsWrite =
    "Marché matériel et paniers locaux. Écritures locales autorisées pour ce processus et annoncées par outil. "
    "Aucun achat, paiement, collecte réseau ou diagnostic Quorvex.";

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;
constexpr std::int64_t kNotInitialized = -32002;

// A buffer grown by one large message is given back rather than kept for the whole run.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

std::string system_error_text(int error) {
  return error != 0 ? std::strerror(error) : "erreur d'entrée-sortie";
}

bool blank(std::string_view message) {
  return std::all_of(message.begin(), message.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

// Reads the bytes up to and including the next line feed, at most one byte more than a
// message may hold, so an overlong line is recognised without reading it whole. False when
// input has ended. `in` is locked by the caller.
Result<bool> read_message(std::FILE* in, std::string& line) {
  line.clear();
  while (line.size() <= MAX_MESSAGE_BYTES) {
    errno = 0;
    const int c = getc_unlocked(in);
    if (c == EOF) {
      if (!ferror_unlocked(in)) break;
      if (errno == EINTR) {
        clearerr_unlocked(in);
        continue;
      }
      return AppError::Message(system_error_text(errno));
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

std::string error_line(const Json& id, std::int64_t code, std::string_view message) {
  return json::dump(rpc_error_response(id, code, message));
}

std::string result_line(const Json& id, Json result) { return json::dump(rpc_result_response(id, std::move(result))); }

Json negotiated_version(const Json& params) {
  const auto asked = params.find("protocolVersion");
  if (asked != params.end() && asked->is_string()) {
    const auto& text = asked->get_ref<const std::string&>();
    for (std::string_view v : SUPPORTED_PROTOCOL_VERSIONS) {
      if (text == v) return text;
    }
  }
  return SUPPORTED_PROTOCOL_VERSIONS[0];
}

Json initialize_result(const McpSession& session) {
  return Json::object({
      {"capabilities", Json::object({{"tools", Json::object()}})},
      {"instructions", session.allow_write ? kInstructionsWrite : kInstructionsReadOnly},
      {"protocolVersion", session.protocol_version},
      {"serverInfo", Json::object({{"name", "brickwarden"}, {"version", BW_VERSION}})},
  });
}

std::string call_result(McpSession& session, const Json& params, const Json& id) {
  const Json no_arguments = Json::object();
  const auto name = params.find("name");
  const auto given = params.find("arguments");
  const Json& arguments = given != params.end() ? *given : no_arguments;
  if (name == params.end() || !name->is_string() || name->get_ref<const std::string&>().empty() ||
      !arguments.is_object()) {
    return error_line(id, kInvalidParams, "Nom d'outil et arguments objet requis");
  }
  auto outcome =
      call_tool_guarded(session.database_path, name->get_ref<const std::string&>(), arguments, session.allow_write);
  Json result = Json::object();
  if (!outcome) {
    result["content"] = Json::array({Json::object({{"text", outcome.error().display()}, {"type", "text"}})});
    result["isError"] = true;
    return result_line(id, std::move(result));
  }
  result["content"] = Json::array({Json::object({{"text", json::dump_pretty(*outcome)}, {"type", "text"}})});
  result["isError"] = false;
  if (session.protocol_version == STRUCTURED_CONTENT_VERSION) result["structuredContent"] = std::move(*outcome);
  return result_line(id, std::move(result));
}

// The catalog never changes within a run, so its compact text is written once per write
// flag and every tools/list answer is spliced around it: writing the 27 descriptors anew
// for each request would cost more than the whole round trip may.
const std::string& tools_text(bool allow_write) {
  // Never destroyed, like every process-wide value.
  static const std::string* const read_only = new std::string(json::dump(list_tools(false)));
  static const std::string* const with_writes = new std::string(json::dump(list_tools(true)));
  return allow_write ? *with_writes : *read_only;
}

// The same bytes as rpc_result_response(id, {"tools": list_tools(allow_write)}) written compactly.
std::string tools_list_answer(const Json& id, bool allow_write) {
  const std::string& tools = tools_text(allow_write);
  std::string line = R"({"id":)";
  json::dump_to(line, id);
  line += R"(,"jsonrpc":"2.0","result":{"tools":)";
  line += tools;
  line += "}}";
  return line;
}

// The text of the member `key` of the object that `message` holds (the last one, as for its
// parsed value), or none.
std::optional<std::string_view> member_text(std::string_view message, std::string_view key) {
  json::Reader reader(message);
  if (reader.peek() != '{' || !reader.enter()) return std::nullopt;
  std::optional<std::string_view> found;
  bool first = true;
  for (;;) {
    auto name = reader.next_key(first);
    if (!name) return std::nullopt;
    if (!*name) return found;
    if (!reader.colon() || !reader.peek()) return std::nullopt;
    const std::size_t start = reader.offset();
    if (!reader.skip_value()) return std::nullopt;
    if (**name == key) found = message.substr(start, reader.offset() - start);
  }
}

// The answer line to one parsed message, checked in the order that decides which fault is
// reported first; empty for a notification.
std::string answer_request(McpSession& session, const Json& request, std::string_view message) {
  const Json null_id;
  const auto invalid = [&] { return error_line(null_id, kInvalidRequest, "Requête JSON-RPC invalide"); };
  if (!request.is_object()) return invalid();
  const auto version = request.find("jsonrpc");
  if (version == request.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return invalid();
  }
  const auto method_member = request.find("method");
  if (method_member == request.end() || !method_member->is_string()) return invalid();

  const auto id_member = request.find("id");
  if (id_member == request.end()) return "";
  if (id_member->is_boolean() || id_member->is_array() || id_member->is_object()) {
    return error_line(null_id, kInvalidRequest, "Identifiant JSON-RPC invalide");
  }
  // An answer carries the request's id as it came. A number that is not a 64-bit integer (a
  // fraction, an exponent) goes back as it was written, not as the float it was read as;
  // integers past 64 bits already kept their digits.
  Json written_id;
  if (id_member->is_number_float()) {
    if (const std::optional<std::string_view> text = member_text(message, "id")) {
      written_id = json::number_as_written(*text);
    }
  }
  const Json& id = written_id.is_null() ? *id_member : written_id;
  const Json no_params = Json::object();
  const auto params_member = request.find("params");
  if (params_member != request.end() && !params_member->is_object()) {
    return error_line(id, kInvalidParams, "Paramètres objet requis");
  }
  const Json& params = params_member != request.end() ? *params_member : no_params;

  const auto& method = method_member->get_ref<const std::string&>();
  if (method == "ping") return result_line(id, Json::object());
  if (method == "initialize") {
    if (session.initialized) return error_line(id, kInvalidRequest, "Serveur déjà initialisé");
    session.protocol_version = negotiated_version(params);
    session.initialized = true;
    return result_line(id, initialize_result(session));
  }
  if (!session.initialized) {
    return error_line(id, kNotInitialized, "Initialisez le serveur avant d'appeler les outils");
  }
  if (method == "tools/list") return tools_list_answer(id, session.allow_write);
  if (method == "tools/call") return call_result(session, params, id);
  return error_line(id, kMethodNotFound, "Méthode inconnue");
}

// Holds a stream's lock for the whole run, so nothing else in the process writes between answers.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* stream) : stream_(stream) { flockfile(stream_); }
  ~StreamLock() { funlockfile(stream_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  std::FILE* stream_;
};

}  // namespace

Reply handle_message(McpSession& session, std::string_view message) {
  if (blank(message)) return {};
  // Integers past 64 bits keep their digits: an id goes back as it came, and a record reader
  // refuses such a number in the arguments as it does in text.
  auto request = json::parse(message, json::LongIntegers::AsWritten);
  if (!request) return {error_line(nullptr, kParseError, request.error().text()), true};
  return {answer_request(session, *request, message), false};
}

Json rpc_result_response(const Json& id, Json result) {
  return Json::object({{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

Json rpc_error_response(const Json& id, std::int64_t code, std::string_view message) {
  return Json::object(
      {{"error", Json::object({{"code", code}, {"message", message}})}, {"id", id}, {"jsonrpc", "2.0"}});
}

Status write_rpc_line(std::FILE* out, const Json& answer) { return write_rpc_text(out, json::dump(answer)); }

Status write_rpc_text(std::FILE* out, std::string_view answer) {
  errno = 0;
  // Whatever the stream still holds goes first (normally nothing: every line is flushed).
  if (fflush_unlocked(out) != 0) return AppError::Message(system_error_text(errno));
  const int fd = fileno_unlocked(out);
  if (fd < 0) {
    // A stream without a file (in memory): through its buffer.
    errno = 0;
    if (fwrite_unlocked(answer.data(), 1, answer.size(), out) != answer.size() || putc_unlocked('\n', out) == EOF) {
      return AppError::Message(system_error_text(errno));
    }
    errno = 0;
    if (fflush_unlocked(out) != 0) return AppError::Message(system_error_text(errno));
    return {};
  }
  // The line and its line feed in one write call, rather than the stream buffer's pieces: the
  // client reads each answer at once, and a pipe delivers it whole up to its capacity.
  std::string line;
  line.reserve(answer.size() + 1);
  line.append(answer);
  line += '\n';
  const int failed = os::write_all(fd, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  if (failed != 0) return AppError::Message(system_error_text(failed));
  return {};
}

Status serve_mcp(const std::string& database_path, bool allow_write) {
  return serve_mcp(stdin, stdout, database_path, allow_write);
}

Status serve_mcp(std::FILE* in, std::FILE* out, const std::string& database_path, bool allow_write) {
  StreamLock in_lock(in);
  StreamLock out_lock(out);
  McpSession session;
  session.allow_write = allow_write;
  session.database_path = database_path;
  std::string line;
  for (;;) {
    auto got = read_message(in, line);
    if (!got) return write_rpc_line(out, rpc_error_response(nullptr, kParseError, got.error().display()));
    if (!*got) return {};
    if (line.size() > MAX_MESSAGE_BYTES) {
      return write_rpc_line(out, rpc_error_response(nullptr, kParseError, "Message MCP trop grand (1 Mio maximum)"));
    }
    const Reply reply = handle_message(session, line);
    if (line.capacity() > kKeptBufferBytes) std::string().swap(line);
    if (!reply.answer.empty()) BW_CHECK(write_rpc_text(out, reply.answer));
    if (reply.stop) return {};
  }
}

}  // namespace bw::mcp
