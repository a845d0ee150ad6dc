/*
 * Turns the argument list into one command run and an exit status. parse_command_line yields
 * either a CommandLine or a CliExit; run_cli prints the latter and stops, or dispatches the former
 * to receipt verification, key creation, the agent server or the window callback. Text printed
 * here goes through write_all, which repairs and flushes it, so a refused stream can change the
 * status. Status 2 marks a usage error, 1 a failure while running.
 */
#include "cli/cli.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "cli/receipt_commands.h"
#include "mcp/server.h"

namespace bw {

namespace {

std::string usage_text() {
  return std::string("Brickwarden ") + kVersion +
         "\n"
         "Usage : brickwarden [mcp|keygen|verify-receipt FICHIER] [--db CHEMIN] [--allow-write] [--offline]\n"
         "Sans mcp : interface native. --offline : aucun relevé réseau. MCP : lecture/calcul ; --allow-write "
         "autorise les écritures locales.\n"
         "keygen : crée la clé locale de signature des reçus (Ed25519) à côté de la base.\n"
         "verify-receipt FICHIER : vérifie hors ligne un reçu JSON (ou - pour l'entrée standard).\n"
         "Aucun achat ou diagnostic Quorvex.\n";
}

// A lone "-" is too short to count as an option, which lets "verify-receipt -" name standard
// input. A path that really starts with "--" has to be written as "./--name".
bool takes_no_value(const std::string& next) { return next.size() >= 2 && next.compare(0, 2, "--") == 0; }

int runtime_failure(std::FILE* err, const AppError& error) {
  write_all(err, "Brickwarden : " + error.display() + "\n");
  return 1;
}

}  // namespace

bool write_all(std::FILE* stream, std::string_view text) {
  // Arguments are bytes and may reach a message (a path, an unknown word); what is printed
  // stays UTF-8 all the same.
  std::string repaired;
  // `repaired` is declared outside this block because `text` becomes a view into it and is still
  // read by the write below.
  if (!text::is_valid_utf8(text)) {
    repaired = text::to_valid_utf8(text);
    text = repaired;
  }
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  // fwrite may only have filled the buffer; a closed output can show up no earlier than this
  // flush.
  return std::fflush(stream) == 0;
}

std::string default_database_path() {
  std::string folder = paths::local_data_folder().value_or(".");
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "mervokan/brickwarden/brickwarden.db";
}

std::variant<CommandLine, CliExit> parse_command_line(const std::vector<std::string>& args) {
  // Help, then version, is looked for in the whole list before anything is parsed, so "--bogus
  // --help" and "--version --help" both print the help with status 0.
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") return CliExit{0, usage_text(), ""};
  }
  for (const auto& a : args) {
    if (a == "--version") return CliExit{0, std::string("Brickwarden ") + kVersion + "\n", ""};
  }
  CommandLine cl;
  cl.db_path = default_database_path();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "mcp") {
      cl.mcp = true;
    } else if (a == "keygen") {
      cl.keygen = true;
    } else if (a == "--offline") {
      cl.offline = true;
    } else if (a == "--allow-write") {
      cl.allow_write = true;
    } else if (a == "--db") {
      if (i + 1 >= args.size()) return CliExit{2, "", "--db exige un chemin (reçu : fin)\n"};
      if (takes_no_value(args[i + 1])) {
        return CliExit{2, "", "--db exige un chemin (reçu : " + text::abridged(args[i + 1]) + ")\n"};
      }
      // An empty path names no file (and its folder, where the signing key goes, would be the
      // working folder).
      if (args[i + 1].empty()) return CliExit{2, "", "--db exige un chemin (reçu : chemin vide)\n"};
      // Stepping over the value keeps it from being read as a mode: "--db mcp" names a database
      // called mcp. A repeated --db keeps the last path.
      cl.db_path = args[++i];
    } else if (a == "verify-receipt") {
      if (i + 1 >= args.size() || takes_no_value(args[i + 1])) {
        return CliExit{2, "", "verify-receipt exige un fichier JSON, ou - pour l'entrée standard\n"};
      }
      cl.verify_receipt_file = args[++i];
    } else {
      return CliExit{2, "", "Argument inconnu : " + text::abridged(a) + ". Consultez --help.\n"};
    }
  }
  return cl;
}

int run_cli(const std::vector<std::string>& args, const CliModes& modes, std::FILE* in, std::FILE* out,
            std::FILE* err) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    // Help that could not be printed turns its 0 into 1; a usage error keeps its 2.
    if (!write_all(out, exit->out) || !write_all(err, exit->err)) return exit->status == 0 ? 1 : exit->status;
    return exit->status;
  }
  const CommandLine& cl = std::get<CommandLine>(parsed);
  // The grammar accepts several modes at once and this order settles it: verify-receipt wins over
  // keygen, keygen over mcp, and the window is the fallback.
  if (cl.verify_receipt_file) return verify_receipt_command(*cl.verify_receipt_file, in, out, err);
  if (cl.keygen) return keygen_command(cl.db_path, out, err);
  Status status;
  if (cl.mcp) {
    status = mcp::serve_mcp(in, out, cl.db_path, cl.allow_write);
  } else {
    status = modes.window ? modes.window(cl.db_path, cl.offline)
                          : Status(AppError::Message("mode non disponible dans cette version"));
  }
  if (!status) return runtime_failure(err, status.error());
  return 0;
}

}  // namespace bw
