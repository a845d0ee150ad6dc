// The six configurations and the part facts as a French reader gets them in the window and the
// exports. A few of their texts are written without accents where they are made, because the
// agents read them that way in the MCP answers and keep doing so; the window and the purchase
// files put the accents back.
#pragma once

#include <string>
#include <string_view>

namespace bw {

// `text` with each piece written without accents by the configurations or the part facts
// replaced by its accented form; any other text comes back unchanged.
std::string readable_text(std::string_view text);

}  // namespace bw
