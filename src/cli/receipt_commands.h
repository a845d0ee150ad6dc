// The two offline commands of the command line: checking a receipt and making the key.
#pragma once

#include <cstdio>
#include <string>

namespace bw {

// Checks the receipt in a file ("-": standard input; a saved agent answer is unwrapped) and
// prints the report; returns the exit status.
int verify_receipt_command(const std::string& file, std::FILE* in, std::FILE* out, std::FILE* err);
// Shows the signing key beside the database, creating it when there is none; returns the
// exit status.
int keygen_command(const std::string& db_path, std::FILE* out, std::FILE* err);

// The text with every control character (C0, DEL, C1) replaced by U+FFFD, so that text read
// from a document cannot forge lines or terminal sequences when printed.
std::string printable(std::string_view text);

}  // namespace bw
