// The children a stand-in page reader starts with its "fork" page (tests/helpers/
// fake_page_reader.cpp), each recorded in a test folder, and whether any still runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace bw::test {

// The page that makes the stand-in start a child sleeping 60 s, recorded in `folder`, before
// it does what `then` says.
std::string forking_page(const TempDir& folder, std::string_view then);

// How many children were recorded in `folder`.
std::size_t recorded_children(const TempDir& folder);

// How many recorded children still run, once a few seconds were left for a SIGKILL sent to
// them to take effect. A child counts while a process of its pid runs in the process group
// it was started in.
std::size_t running_children(const TempDir& folder);

}  // namespace bw::test
