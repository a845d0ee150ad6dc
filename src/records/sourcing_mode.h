// How the preset configurations source their parts, as the setting `configuration_sourcing`
// chooses it.
#pragma once

namespace bw {

enum class SourcingMode {
  Strict,  // every part in its recipe's own condition
  Mixed,   // a used or refurbished graphics card, the other parts new
};

}  // namespace bw
