/*
 * Parses URLs into a Url record, writes them back as text, and reads and writes form-encoded
 * pairs. parse trims the input, drops tabs and newlines and repairs invalid UTF-8; then Parser
 * walks the bytes as a state machine whose states share a buffer and a position, and may step back
 * so that the next state sees the same byte. Hosts go through parse_host, which tells IPv6, opaque
 * names, IPv4 and domains apart. Percent-encoding is driven by constant byte sets that differ by
 * URL part. Inside the parser a failure is a pointer to a constant text, and null means success.
 */
#include "platform/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstddef>

#include "platform/hex.h"
#include "platform/text.h"

namespace bw::url {
namespace {

// The failure texts, shown to users as they stand.
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kIdnaError = "invalid international domain name";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainCharacter = "invalid domain character";
constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

// ---------------------------------------------------------------------------------------------
// Bytes and percent-encoding

bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// A set of bytes that are written as "%XX". Working on the UTF-8 bytes gives the same text as
// the per-code-point algorithms, since every set holds all bytes above 0x7E.
struct ByteSet {
  uint64_t bits[4] = {};
  // c >> 6 picks one of the four words and c & 63 the bit in it: '/' is 0x2F, so word 0, bit 47.
  constexpr void add(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  constexpr bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

constexpr ByteSet c0_control_set() {
  ByteSet s;
  for (int c = 0; c <= 0x1F; ++c) s.add(static_cast<unsigned char>(c));
  for (int c = 0x7F; c <= 0xFF; ++c) s.add(static_cast<unsigned char>(c));
  return s;
}
constexpr ByteSet with(ByteSet s, std::string_view extra) {
  for (char c : extra) s.add(static_cast<unsigned char>(c));
  return s;
}

constexpr ByteSet kC0ControlSet = c0_control_set();
// The sets below build on earlier ones. None up to kUserinfoSet holds '%', so escapes already
// present in a URL pass through unchanged; kComponentSet adds '%' for text that isn't encoded yet.
constexpr ByteSet kFragmentSet = with(kC0ControlSet, " \"<>`");
constexpr ByteSet kQuerySet = with(kC0ControlSet, " \"#<>");
constexpr ByteSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr ByteSet kPathSet = with(kQuerySet, "?^`{}");
constexpr ByteSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");
constexpr ByteSet kComponentSet = with(kUserinfoSet, "$%&+,");
// Everything but ASCII alphanumerics and "*-._".
constexpr ByteSet kFormSet = with(kComponentSet, "!'()~");

constexpr char kUpperHex[] = "0123456789ABCDEF";

void append_percent_encoded_byte(std::string& out, unsigned char b) {
  out += '%';
  out += kUpperHex[b >> 4];
  out += kUpperHex[b & 15];
}

void append_encoded(std::string& out, unsigned char b, const ByteSet& set) {
  if (set.has(b)) {
    append_percent_encoded_byte(out, b);
  } else {
    out += static_cast<char>(b);
  }
}

// Copies each run of bytes outside the set in one append and escapes the byte that ends it: "a b"
// under kPathSet copies "a", writes %20, then copies "b".
void append_encoded(std::string& out, std::string_view text, const ByteSet& set) {
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && !set.has(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    append_percent_encoded_byte(out, static_cast<unsigned char>(text[run]));
    i = run + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Hosts

struct Host {
  HostKind kind = HostKind::None;
  std::string text;  // serialised
  // Meaningful only when kind is Ipv4, as ipv6 below is only for kind Ipv6.
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};
};

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The hosts of special URLs are checked against this wider set after decoding, so a '%' still
// present then is an error; opaque hosts use the narrower set and may keep their escapes.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The UTS 46 converter with the web's options: CheckBidi, CheckJoiners, nontransitional
// processing, no STD3 rules. Opened once and deliberately never closed: a detached worker may
// still be converting a host while static destructors run. Null when ICU cannot open it.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// What ICU reports that the web's lenient domain-to-ASCII does not count as a failure: the
// hyphen rules (CheckHyphens off) and the DNS length rules (VerifyDnsLength off).
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool icu_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // ICU takes 32-bit lengths. The cap keeps both the input length and the doubled buffer size
  // within int32_t.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  out.resize(std::max<size_t>(64, domain.size() * 2));
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so one resize to that length is enough for the
    // second attempt.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    // ICU reports problems with the labels in info.errors while status stays a success, so both
    // have to be tested.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.resize(static_cast<size_t>(length));
    return true;
  }
  return false;
}

// Unicode ToASCII without the strict options. An ASCII domain with no "xn--" label comes out
// of it simply lower-cased, so that common case skips ICU.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  bool plain = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (plain) {
    size_t start = 0;
    while (start <= domain.size()) {
      // Labels are tested at their start only: in "a.xn--b" the scan looks at offset 0, then at
      // offset 2 after the dot, and leaves the domain to ICU. "axn--b" stays on the quick path.
      if (domain.size() - start >= 4 && text::ascii_iequals(domain.substr(start, 4), "xn--")) {
        plain = false;
        break;
      }
      const size_t dot = domain.find('.', start);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  if (!plain) return icu_to_ascii(domain, out);
  out = text::ascii_lower(domain);
  return true;
}

// Parses one IPv4 part: decimal, hex after "0x", octal after a leading 0. Values above 2^32 are
// kept as 2^32 + 1, which every caller refuses anyway.
bool parse_ipv4_number(std::string_view input, uint64_t& value) {
  if (input.empty()) return false;
  int radix = 10;
  // An empty part has failed by now, but a bare "0x" passes as 0, because the digit loop then has
  // nothing to read.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char ch : input) {
    const int digit = hex_digit_value(ch);
    if (digit < 0 || digit >= radix) return false;
    // Once the value reaches 2^32 it is no longer multiplied, so long digit strings can't wrap,
    // yet the remaining characters are still checked as digits.
    if (value <= 0xFFFFFFFFull) value = value * static_cast<uint64_t>(radix) + digit;
    if (value > 0x100000000ull) value = 0x100000001ull;
  }
  return true;
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(),
                                   [](char c) { return is_ascii_digit(c); })) {
    return true;
  }
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view input, uint32_t& address) {
  // Four parts plus one slot for the empty part after a trailing dot, as in "1.2.3.4.".
  std::string_view parts[5];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 5) return false;  // six parts or more: too many even without a trailing dot
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts[count - 1].empty() && count > 1) --count;
  if (count > 4) return false;
  uint64_t numbers[4];
  for (size_t i = 0; i < count; ++i) {
    if (!parse_ipv4_number(parts[i], numbers[i])) return false;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last number fills all the bytes the earlier parts left over, so its limit depends on
  // count. In "127.1" count is 2, the last part must be below 2^24, and the sum below is 1 + (127
  // << 24), written as 127.0.0.1.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(ipv4);
  return true;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// Fills pieces from the left and remembers in compress where "::" stood; the pieces after it are
// moved to the right end once the input is read. address is overwritten even when the result is
// false.
bool parse_ipv6(std::string_view input, std::array<uint16_t, 8>& address) {
  address.fill(0);
  const ptrdiff_t n = static_cast<ptrdiff_t>(input.size());
  ptrdiff_t p = 0;
  auto c_at = [&](ptrdiff_t i) { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  int piece_index = 0;
  int compress = -1;
  if (c_at(p) == ':') {
    // A leading colon is valid only as half of "::". Both are consumed here, and index 0 is
    // counted as one of the zero pieces.
    if (c_at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece_index;
  }
  while (c_at(p) != -1) {
    // Refuses a ninth piece before address[8] could be written.
    if (piece_index == 8) return false;
    if (c_at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4) {
      const int digit = hex_digit_value(static_cast<char>(c_at(p)));  // the end (-1) is no digit
      if (digit < 0) break;
      value = value * 0x10 + static_cast<unsigned>(digit);
      ++p;
      ++length;
    }
    if (c_at(p) == '.') {
      if (length == 0) return false;
      // The digits just read as hex were the first octet, so the position goes back to read them
      // as decimal. An embedded IPv4 address takes two pieces, hence the limit of 6 on
      // piece_index.
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (c_at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c_at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(c_at(p))) return false;
        while (is_ascii_digit(c_at(p))) {
          const int number = c_at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;  // a leading zero
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Two octets share one piece, which starts at zero: 1.2 gives 1 * 256 + 2 = 0x0102. The
        // index moves on after the second and the fourth octet.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (c_at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is refused here; a second colon is left for the
      // next round, which treats it as "::".
      if (c_at(p) == -1) return false;
    } else if (c_at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // For "1::2" the pieces so far are 1, 0, 2 with compress 2 and piece_index 3, so a single swap
    // exchanges index 2 with index 7 and the zeros fill the middle.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

// The start of the longest run of two or more zero pieces (the first such run on a tie), or -1.
int ipv6_compressed_piece(const std::array<uint16_t, 8>& address) {
  // longest_size starts at 1, so a lone zero piece doesn't qualify. For 1:0:0:2:0:0:0:3 the run of
  // two at index 1 is replaced by the run of three at index 4.
  int longest_index = -1, longest_size = 1;
  int found_index = -1, found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index = -1;
      found_size = 0;
    } else {
      if (found_index == -1) found_index = i;
      ++found_size;
    }
  }
  // A run that reaches the last piece isn't closed inside the loop, so it is compared here.
  return found_size > longest_size ? found_index : longest_index;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  std::string out = "[";
  const int compress = ipv6_compressed_piece(address);
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After a written piece the text already ends in ':', so one more completes "::"; at index 0
      // both have to be written.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char digits[4];  // lower-case hex without leading zeros
    out.append(digits, std::to_chars(digits, digits + 4, address[i], 16).ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The host parser. Returns null, or the failure text.
const char* parse_host(std::string_view input, bool is_opaque, Host& host) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return kInvalidIpv6;
    if (!parse_ipv6(input.substr(1, input.size() - 2), host.ipv6)) return kInvalidIpv6;
    host.kind = HostKind::Ipv6;
    host.text = serialize_ipv6(host.ipv6);
    return nullptr;
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return kInvalidDomainCharacter;
      }
    }
    host.text.clear();
    // An opaque host keeps its case and its existing escapes; control bytes and non-ASCII bytes
    // are escaped.
    append_encoded(host.text, input, kC0ControlSet);
    host.kind = host.text.empty() ? HostKind::Empty : HostKind::Opaque;
    return nullptr;
  }
  // A special URL's host is never empty here: the states before refuse an empty buffer.
  std::string ascii;
  // Escapes are resolved before the IDNA step, so "%65xample.com" names the same host as
  // "example.com". Decoding can produce invalid UTF-8, which is repaired first.
  if (input.find('%') == std::string_view::npos) {
    if (!domain_to_ascii(input, ascii)) return kIdnaError;  // the input is valid UTF-8 already
  } else if (!domain_to_ascii(text::to_valid_utf8(percent_decode(input)), ascii)) {
    return kIdnaError;
  }
  if (ascii.empty()) return kEmptyHost;
  // Checked on the decoded and mapped name, so an escaped delimiter is caught as well: "a%2Fb"
  // decodes to "a/b" and is refused.
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return kInvalidDomainCharacter;
    }
  }
  if (ends_in_a_number(ascii)) {
    if (!parse_ipv4(ascii, host.ipv4)) return kInvalidIpv4;
    host.kind = HostKind::Ipv4;
    host.text = serialize_ipv4(host.ipv4);
    return nullptr;
  }
  host.kind = HostKind::Domain;
  host.text = std::move(ascii);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// URL parsing

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // An empty result is unequal to every port number, so a URL of another scheme keeps the port it
  // names.
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

// The Path state rewrites a leading "C|" of a file URL to "C:", so code that looks at stored
// segments needs only this narrower test.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The drive must be a whole segment: "C:" and "C:/x" qualify, "C:x" doesn't.
bool starts_with_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool is_single_dot_segment(std::string_view s) { return s == "." || text::ascii_iequals(s, "%2e"); }

// Escaped dots count as dots; because the path set leaves '%' alone, they arrive here as typed.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || text::ascii_iequals(s, ".%2e") || text::ascii_iequals(s, "%2e.") ||
         text::ascii_iequals(s, "%2e%2e");
}

size_t serialized_size(const Url& url) {
  // An upper bound, not the exact length: it counts ':' and "//", the credential marks, 6 for
  // ":65535" and 2 for "/." whether or not href writes them. href reserves this much, and parse
  // holds it against the size limit.
  size_t size = url.scheme.size() + 1 + 2 + url.username.size() + 1 + url.password.size() + 1 +
                url.host.size() + 6 + 2;
  for (const auto& segment : url.path) size += segment.size() + 1;
  if (url.query) size += url.query->size() + 1;
  if (url.fragment) size += url.fragment->size() + 1;
  return size;
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

constexpr int kEof = -1;

// Bytes that end a run the parser may copy in one go.
constexpr ByteSet kSegmentStops = with(ByteSet{}, "/?#");
constexpr ByteSet kUserinfoStops = with(kSegmentStops, "@");
constexpr ByteSet kHostStops = with(kSegmentStops, ":[]");

// The basic URL parser's state machine, run once over prepared input (trimmed, without tabs and
// newlines, valid UTF-8). It works on bytes: every delimiter is ASCII, and non-ASCII bytes are
// only ever copied or percent-encoded.
class Parser {
 public:
  // Keeps a view of the input and a pointer to base, so both must outlive run().
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  // Returns null, or the failure text; the URL is then in url().
  const char* run();
  Url& url() { return url_; }

 private:
  // Bytes come back as 0 to 255, so none can be mistaken for kEof.
  int c() const { return p_ < n() ? static_cast<unsigned char>(in_[p_]) : kEof; }
  ptrdiff_t n() const { return static_cast<ptrdiff_t>(in_.size()); }
  // The input after the current byte.
  std::string_view remaining() const { return p_ + 1 < n() ? in_.substr(p_ + 1) : ""; }
  bool is_slash(int ch) const { return ch == '/' || (special_ && ch == '\\'); }
  // The first position from `start` holding a byte of `stops`, or the end of the input. In
  // special URLs a backslash stops too.
  size_t find_stop(size_t start, const ByteSet& stops) const {
    size_t i = start;
    while (i < in_.size()) {
      const auto ch = static_cast<unsigned char>(in_[i]);
      if (stops.has(ch) || (special_ && ch == '\\')) break;
      ++i;
    }
    return i;
  }

  // special_ is derived from the scheme, so the scheme must be changed only through here.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  void set_host(Host&& host) {
    url_.host_kind = host.kind;
    url_.host = std::move(host.text);
    url_.ipv4 = host.ipv4;
    url_.ipv6 = host.ipv6;
  }
  void copy_host_from_base() {
    url_.host_kind = base_->host_kind;
    url_.host = base_->host;
    url_.ipv4 = base_->ipv4;
    url_.ipv6 = base_->ipv6;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    copy_host_from_base();
    url_.port = base_->port;
  }
  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 &&
        is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Shared by the states that read the scheme, userinfo, host, port and path segments, so a state
  // empties it before handing over. The exceptions are SchemeStart, which passes on the first
  // letter, and FileHost, which can leave a drive letter for Path.
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  // Signed because states step back with --p_, down to -1; the loop's ++p_ then brings it to 0.
  ptrdiff_t p_ = 0;
};

// Each round hands one byte, or kEof at the end, to the current state and then advances. A state
// that wants the next one to see the same byte does --p_ first. That also keeps the loop going at
// the end of the input, since the test at the bottom stops it only when p_ is still at or past the
// end.
const char* Parser::run() {
  for (;;) {
    const int c = this->c();
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          // A moved-from string has an unspecified value, hence the clear.
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special_) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            // OpaquePath writes to path[0], so the one segment has to exist first.
            url_.path.assign(1, std::string());
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as a relative URL.
          buffer_.clear();
          state_ = State::NoScheme;
          p_ = -1;
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr) return kRelativeWithoutBase;
        // Against an opaque base only a fragment can be resolved; the base's path and query are
        // kept and the fragment starts anew.
        if (base_->opaque_path && c != '#') return kRelativeWithOpaqueBase;
        if (base_->opaque_path) {
          set_scheme(base_->scheme);
          url_.opaque_path = true;
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (base_->scheme != "file") {
          state_ = State::Relative;
          --p_;
        } else {
          state_ = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        set_scheme(base_->scheme);
        if (is_slash(c)) {
          state_ = State::RelativeSlash;
        } else {
          // Starts from a copy of the base and undoes what the input replaces. Empty input keeps
          // path and query, "?x" replaces the query, and "b" against /a/c drops the query and the
          // last segment, giving /a/b. The base's fragment isn't copied.
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          // A single slash keeps the base's authority but not its path.
          copy_authority_from_base();
          state_ = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier '@' turns out to belong to the userinfo, so it is put back as %40.
          // "u:p@x@h" gives user u, password p%40x and host h; only the first ':' splits name from
          // password.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char ch : buffer_) {
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username,
                           static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buffer_.clear();
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (at_sign_seen_ && buffer_.empty()) return kEmptyHost;
          // Until an '@' or a delimiter comes, the buffered bytes could be userinfo or host. They
          // were host, so the position goes back to the first of them; the extra 1 offsets the
          // loop's ++p_.
          p_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          const size_t end = find_stop(static_cast<size_t>(p_), kUserinfoStops);
          buffer_.append(in_.substr(static_cast<size_t>(p_), end - static_cast<size_t>(p_)));
          p_ = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and don't start the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return kEmptyHost;
          Host host;
          if (const char* error = parse_host(buffer_, !special_, host)) return error;
          set_host(std::move(host));
          buffer_.clear();
          state_ = State::Port;
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          --p_;
          // A non-special URL may have an empty host, which parse_host reports as Empty.
          if (special_ && buffer_.empty()) return kEmptyHost;
          Host host;
          if (const char* error = parse_host(buffer_, !special_, host)) return error;
          set_host(std::move(host));
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
          // Copy the plain bytes that follow in one go.
          const size_t start = static_cast<size_t>(p_) + 1;
          const size_t end = find_stop(start, kHostStops);
          buffer_.append(in_.substr(start, end - start));
          p_ = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Tested after each digit, so port stays below 655,360 and can't overflow however
              // long the text is; "00080" is read as 80.
              if (port > 65535) return kInvalidPort;
            }
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::PathStart;
          --p_;
        } else {
          return kInvalidPort;
        }
        break;

      case State::File:
        set_scheme("file");
        url_.host_kind = HostKind::Empty;
        url_.host.clear();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          copy_host_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // A drive letter at this point, as in "file:C:/x", replaces the whole base path
            // instead of its last segment.
            if (!starts_with_windows_drive_letter(in_.substr(p_))) {
              shorten_path();
            } else {
              url_.path.clear();
            }
            state_ = State::Path;
            --p_;
          }
        } else {
          state_ = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            copy_host_from_base();
            if (!starts_with_windows_drive_letter(in_.substr(p_)) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            state_ = State::Path;  // the buffer becomes the first path segment
          } else if (buffer_.empty()) {
            url_.host_kind = HostKind::Empty;
            url_.host.clear();
            state_ = State::PathStart;
          } else {
            Host host;
            if (const char* error = parse_host(buffer_, !special_, host)) return error;
            if (host.kind == HostKind::Domain && host.text == "localhost") {
              host.kind = HostKind::Empty;
              host.text.clear();
            }
            set_host(std::move(host));
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special_) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            // When the dots end the path, an empty segment keeps the trailing slash: "/a/b/.."
            // becomes "/a/".
            if (!is_slash(c)) url_.path.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!is_slash(c)) url_.path.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
          }
        } else {
          // Encode the rest of the segment in one go.
          const size_t start = static_cast<size_t>(p_);
          const size_t end = find_stop(start, kSegmentStops);
          append_encoded(buffer_, in_.substr(start, end - start), kPathSet);
          // The loop's ++p_ lands on the stop byte, which the branch above then handles.
          p_ = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c == ' ') {
          // A space just before the query or fragment would be lost to trimming on a reparse.
          const std::string_view rest = remaining();
          url_.path[0] += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url_.path[0], static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::Query: {
        // The encoder is stateless for UTF-8, so the query is encoded as it is read, up to '#'.
        size_t end = in_.find('#', static_cast<size_t>(p_));
        if (end == std::string_view::npos) end = in_.size();
        const size_t start = static_cast<size_t>(p_);
        append_encoded(*url_.query, in_.substr(start, end - start),
                       special_ ? kSpecialQuerySet : kQuerySet);
        // p_ is now at '#', which the loop steps over, or at the end, which stops it.
        p_ = static_cast<ptrdiff_t>(end);
        if (p_ < n()) {
          url_.fragment = std::string();
          state_ = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        if (p_ < n()) {
          append_encoded(*url_.fragment, in_.substr(static_cast<size_t>(p_)), kFragmentSet);
          p_ = n();
        }
        break;
    }
    if (p_ >= n()) break;
    ++p_;
  }
  return nullptr;
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// What the input scan looks for, one table look-up per byte.
constexpr unsigned char kTabOrNewline = 1, kNonAscii = 2;
constexpr std::array<unsigned char, 256> kInputByteClass = [] {
  std::array<unsigned char, 256> table{};
  table['\t'] = table['\n'] = table['\r'] = kTabOrNewline;
  for (int b = 0x80; b <= 0xFF; ++b) table[b] = kNonAscii;
  return table;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------
// Url

std::string Url::path_string() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out;
  out.reserve(serialized_size(*this));
  out += scheme;
  out += ':';
  if (host_kind != HostKind::None) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with a host.
    out += "/.";
  }
  out += path_string();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

bool Url::has_credentials() const { return !username.empty() || !password.empty(); }

bool Url::is_special() const { return is_special_scheme(scheme); }

Result<Url, std::string> parse(std::string_view input, const Url* base) {
  if (input.size() > UINT32_MAX) return std::string(kTooLong);

  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);

  std::string prepared;
  unsigned seen = 0;
  // OR-ing the classes tells in one pass whether a tab, newline or non-ASCII byte occurs. Plain
  // ASCII skips the UTF-8 check, and input that needs no change is parsed without a copy.
  for (char c : input) seen |= kInputByteClass[static_cast<unsigned char>(c)];
  const bool has_tab_or_newline = (seen & kTabOrNewline) != 0;
  const bool valid = (seen & kNonAscii) == 0 || text::is_valid_utf8(input);
  if (has_tab_or_newline || !valid) {
    // Decoded before the tabs and newlines go, as the input is a sequence of characters: a tab
    // inside an ill-formed sequence ends it rather than joining its bytes into a character.
    if (!valid) prepared = text::to_valid_utf8(input);
    if (has_tab_or_newline) {
      const std::string_view decoded = valid ? input : std::string_view(prepared);
      // A separate string, since decoded may be a view of prepared. input then points into
      // prepared, which must live until the parser is done.
      std::string stripped;
      stripped.reserve(decoded.size());
      for (char c : decoded) {
        if (c != '\t' && c != '\n' && c != '\r') stripped += c;
      }
      prepared = std::move(stripped);
    }
    input = prepared;
  }

  Parser parser(input, base);
  if (const char* error = parser.run()) return std::string(error);
  // Checked again because encoding can triple the length of the input and the base adds to it.
  if (serialized_size(parser.url()) > UINT32_MAX) return std::string(kTooLong);
  return std::move(parser.url());
}

// ---------------------------------------------------------------------------------------------
// application/x-www-form-urlencoded

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    // A '%' without two hex digits after it is kept as it stands: "%4" and "%zz" come out
    // unchanged, while "%41" gives "A".
    const int high = c == '%' && i + 2 < input.size() ? hex_digit_value(input[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(input[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view bytes) {
    std::string plus_as_space(bytes);
    // '+' is replaced before the escapes are decoded, so an escaped "%2B" still ends up as a plus
    // sign.
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return text::to_valid_utf8(percent_decode(plus_as_space));
  };
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    // Empty pieces are skipped, so "a=1&&b" gives ("a", "1") and ("b", ""). Only the first '='
    // splits, so "k=x=y" has the value "x=y".
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  auto append = [&out](std::string_view text) {
    for (char c : text) {
      if (c == ' ') {
        out += '+';
      } else {
        append_encoded(out, static_cast<unsigned char>(c), kFormSet);
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so out is empty only before the first one.
    if (!out.empty()) out += '&';
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

}  // namespace bw::url
