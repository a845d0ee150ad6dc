/*
 * Lays out, in a test folder the caller owns, one path for each way a page reader can fail to
 * start, and words the failure expected for it. The list is filled first and the files are then
 * made from its entries by index, so reordering the entries means changing the steps below as
 * well.
 */
#include "support/unstartable_readers.h"

#include <filesystem>
#include <fstream>

namespace bw::test {

namespace {

// The unnamed stream closes at the end of its statement, so the content is written and no writer
// holds the file open when the mode is set.
void write_file(const std::string& path, const std::string& content, std::filesystem::perms mode) {
  std::ofstream(path, std::ios::binary) << content;
  std::filesystem::permissions(path, mode);
}

}  // namespace

std::vector<UnstartablePageReader> unstartable_page_readers(const TempDir& dir, const std::string& real_reader) {
  using std::filesystem::perms;
  const perms readable = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  const perms runnable = readable | perms::owner_exec | perms::group_exec | perms::others_exec;
  std::vector<UnstartablePageReader> readers = {
      {"removed", dir / "absent/brickwarden-page-reader", "fichier absent"},
      {"not executable", dir / "copy/brickwarden-page-reader", "fichier non exécutable"},
      {"a folder", dir / "folder/brickwarden-page-reader", "c'est un dossier"},
      {"not a program", dir / "text/brickwarden-page-reader", "ce n'est pas un programme"},
      {"start fails", dir / "loader/brickwarden-page-reader", "le système n'a pas pu le démarrer"},
  };
  // "absent" is not created, which leaves the first path without even a parent folder.
  for (const char* folder : {"copy", "folder", "text", "loader"}) std::filesystem::create_directory(dir / folder);
  std::filesystem::copy_file(real_reader, readers[1].path);
  // copy_file carries the source's permissions over, so the execute bits have to come off after
  // the copy.
  std::filesystem::permissions(readers[1].path, readable);
  std::filesystem::create_directory(readers[2].path);
  write_file(readers[3].path, "lecteur de pages\n", runnable);
  // This one does run: the failure shows only in its exit status.
  write_file(readers[4].path, "#!/bin/sh\nexit 127\n", runnable);
  return readers;
}

std::string page_reader_failure(const UnstartablePageReader& reader) {
  return "Lecteur de pages impossible à lancer : " + reader.path + " (" + reader.reason +
         "). Collecte arrêtée : aucune page marchande ne peut être lue.";
}

}  // namespace bw::test
