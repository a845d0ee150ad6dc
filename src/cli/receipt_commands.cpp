/*
 * Verifies a price receipt, or shows the signing key and creates it if needed, and prints the
 * result in French. Verification flows one way: bytes are read and checked as UTF-8, parsed as
 * JSON, unwrapped if they are an agent answer, judged by verify_price_receipt, and only then laid
 * out by report. The small readers under report tolerate absent or mistyped members, giving an
 * empty or "unknown" text instead of failing. Both commands return 0 on success and 1 through fail
 * otherwise.
 */
#include "cli/receipt_commands.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/cli.h"
#include "ledger/ledger.h"
#include "platform/json.h"
#include "platform/os.h"
#include "platform/text.h"
#include "records/price.h"
#include "ledger/signing.h"

namespace bw {

namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Reads a whole stream; the system's text on failure.
Result<std::string> read_stream(std::FILE* in) {
  std::string data;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    data.append(buf, n);
    // A short read means either the end of the stream or an error, and only ferror tells them
    // apart; errno is read straight after, while it still belongs to the failed read.
    if (n < sizeof buf) {
      if (std::ferror(in)) return AppError::Message(os::error_text(errno));
      break;
    }
  }
  // Checked on the whole text rather than per chunk, since a multi-byte character can straddle two
  // 65536-byte reads.
  if (!text::is_valid_utf8(data)) return AppError::Message(kNotUtf8);
  return data;
}

std::string string_member(const nlohmann::json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return "";
  const auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return "";
  return printable(it->get<std::string>());
}

std::string condition_label(const nlohmann::json* observation) {
  const std::string c = observation != nullptr && observation->is_object() && observation->contains("condition") &&
                                (*observation)["condition"].is_string()
                            ? (*observation)["condition"].get<std::string>()
                            : "";
  if (c == "new") return "Neuf";
  if (c == "used") return "Occasion";
  if (c == "refurbished") return "Reconditionné";
  return "État non renseigné";
}

std::string price_text(const nlohmann::json* observation) {
  if (observation == nullptr || !observation->is_object()) return "inconnu";
  const auto it = observation->find("price_cents");
  if (it == observation->end()) return "inconnu";
  // is_number_integer is also true for unsigned values, hence the second test; those go to the
  // range check below. Unsigned values above INT64_MAX, fractions such as 1299.5 and strings all
  // end as "inconnu".
  if (it->is_number_integer() && !it->is_number_unsigned()) return format_eur(it->get<std::int64_t>());
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return format_eur(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  }
  return "inconnu";
}

// Call it only after verify_price_receipt has accepted the receipt: it announces validity, and
// that of the signature, without checking either, and operator[] on a const object requires
// ledger_index and ledger_size to exist.
std::string report(const nlohmann::json& receipt) {
  const nlohmann::json* observation = receipt.contains("receipt") ? &receipt["receipt"] : nullptr;
  std::string out = "Reçu valide.\n";
  out += "Produit     : " + string_member(observation, "product_id") + "\n";
  out += "Titre       : " + string_member(observation, "title") + "\n";
  out += "État        : " + condition_label(observation) + "\n";
  out += "Prix        : " + price_text(observation) + "\n";
  out += "Observé le  : " + string_member(observation, "observed_at") + "\n";
  out += "Origine     : " + string_member(observation, "origin") + "\n";
  out += "Indice      : " + json::dump(receipt["ledger_index"]) + "/" + json::dump(receipt["ledger_size"]) + "\n";
  out += "Empreinte   : " + string_member(&receipt, "leaf_sha256") + "\n";
  out += "Racine      : " + string_member(&receipt, "merkle_root") + "\n";
  out += "Tête        : " + string_member(&receipt, "chain_head") + "\n";
  if (receipt.contains("anchor")) {
    out += "Ancrage     : signature Ed25519 valide (clé " +
           std::string(text::first_characters(string_member(&receipt["anchor"], "public_key"), 16)) + "…)\n";
  } else {
    out += "Ancrage     : absent (reçu non signé)\n";
  }
  return out;
}

int fail(std::FILE* err, const std::string& line) {
  write_all(err, line + "\n");
  return 1;
}

}  // namespace

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    // Decoding whole code points matters: "É" is the bytes C3 89, and a byte-by-byte test would
    // take 89 for a C1 control. Kept characters are copied from their original bytes.
    const char32_t c = text::next_code_point(s, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

int verify_receipt_command(const std::string& file, std::FILE* in, std::FILE* out, std::FILE* err) {
  std::string data;
  if (file == "-") {
    auto read = read_stream(in);
    if (!read) return fail(err, "Brickwarden : lecture de l'entrée standard impossible : " + read.error().text());
    data = std::move(read).value();
  } else {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return fail(err, "Brickwarden : " + text::abridged(file) + " illisible : " + os::error_text(errno));
    auto read = read_stream(f);
    // Closing before the result is examined covers both outcomes; the error text is already held
    // in it, so fclose cannot disturb the message.
    std::fclose(f);
    if (!read) return fail(err, "Brickwarden : " + text::abridged(file) + " illisible : " + read.error().text());
    data = std::move(read).value();
  }
  auto parsed = json::parse(data);
  if (!parsed) return fail(err, "Brickwarden : JSON invalide : " + parsed.error().text());
  nlohmann::json document = std::move(parsed).value();
  nlohmann::json receipt;
  const nlohmann::json* wrapped = nullptr;
  // Unwraps {"result": {"structuredContent": {...}}}; when the inner value is not an object, the
  // whole document goes to verification instead.
  if (document.is_object() && document.contains("result") && document["result"].is_object() &&
      document["result"].contains("structuredContent")) {
    wrapped = &document["result"]["structuredContent"];
  }
  receipt = wrapped != nullptr && wrapped->is_object() ? *wrapped : document;
  if (auto checked = verify_price_receipt(receipt); !checked) return fail(err, "Reçu invalide : " + checked.error());
  if (!write_all(out, report(receipt))) return fail(err, "Brickwarden : " + os::error_text(errno));
  return 0;
}

int keygen_command(const std::string& db_path, std::FILE* out, std::FILE* err) {
  const std::string path = receipt_key_path(db_path);
  auto loaded = load_receipt_signing_key(path);
  if (!loaded) return fail(err, "Brickwarden : " + loaded.error().display());
  std::optional<ReceiptSigningKey> key = std::move(loaded).value();
  // An empty optional means there is no key yet. A load error has already returned above, so a key
  // file that could not be loaded does not lead to the creation of a new one.
  if (!key) {
    auto created = create_receipt_signing_key(path);
    if (!created) return fail(err, "Brickwarden : " + created.error().display());
    key.emplace(std::move(created).value());
  }
  const std::string lines = "Clé de signature : " + path + "\nClé publique    : " + key->public_key_hex() + "\n";
  if (!write_all(out, lines)) return fail(err, "Brickwarden : " + os::error_text(errno));
  return 0;
}

}  // namespace bw
