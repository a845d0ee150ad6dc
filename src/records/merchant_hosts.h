// The host names of the three merchant sites, in one place: the offer key recognises eBay
// item addresses by them, the fetcher allows only them, the readers build URLs on them.
#pragma once

#include <string_view>

namespace bw {

inline constexpr std::string_view kLdlcHost = "www.ldlc.com";     // also reached bare
inline constexpr std::string_view kEbayHost = "www.ebay.fr";      // also reached bare
inline constexpr std::string_view kIpczenHost = "www.ipczen.com";  // "www." form only

// The maker's web domain, named in the User-Agent the program sends to the IPCZEN site.
inline constexpr std::string_view kMakerDomain = "mervokan.fr";

// The host without its "www." prefix.
constexpr std::string_view bare_host(std::string_view host) {
  return host.substr(0, 4) == "www." ? host.substr(4) : host;
}

// The name under which the eBay source is shown: its row of the source table, its notes and
// the shop of its offers.
inline constexpr std::string_view kEbayDisplayName = "eBay";

}  // namespace bw
