// One party of a day of shared use of a database (support/sharing_day.h), in a process of its
// own: "sharing_role collection|window|reader|writer DATABASE STOP-FILE" plays it until
// STOP-FILE exists and writes its report on standard output.
#include <cstdio>
#include <string>
#include <string_view>

#include "support/sharing_day.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage : sharing_role collection|window|reader|writer BASE FICHIER-ARRÊT\n", stderr);
    return 2;
  }
  const std::string_view role = argv[1];
  bw::sharing::PartyReport report;
  if (role == "collection") {
    report = bw::sharing::run_collection(argv[2], argv[3]);
  } else if (role == "window") {
    report = bw::sharing::run_window(argv[2], argv[3]);
  } else if (role == "reader") {
    report = bw::sharing::run_reader(argv[2], argv[3]);
  } else if (role == "writer") {
    report = bw::sharing::run_writer(argv[2], argv[3]);
  } else {
    std::fputs("rôle inconnu\n", stderr);
    return 2;
  }
  const std::string text = bw::sharing::report_text(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
