// Page reader helpers that cannot be started, as a badly installed program has them, each made
// in a test folder with the reason the collection gives for it.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace bw::test {

struct UnstartablePageReader {
  std::string what;    // how it is broken
  std::string path;
  std::string reason;  // the words between parentheses in the failure
};

// Removed, a copy of `real_reader` without the right to run it, a folder, a file that is no
// program, and a program whose start fails as one missing its loader does (status 127).
std::vector<UnstartablePageReader> unstartable_page_readers(const TempDir& dir, const std::string& real_reader);

// The French failure a collection gives for one of them.
std::string page_reader_failure(const UnstartablePageReader& reader);

}  // namespace bw::test
