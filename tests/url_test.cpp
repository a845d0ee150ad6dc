#include "platform/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bw::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Parses `input`, against `base` when it is not empty; the serialisation or "ERR: <text>".
std::string resolve(std::string_view input, std::string_view base = {}) {
  Url base_url;
  if (!base.empty()) {
    auto parsed = parse(base);
    if (!parsed) return "bad base: " + parsed.error();
    base_url = *parsed;
  }
  auto url = parse(input, base.empty() ? nullptr : &base_url);
  return url ? url->href() : "ERR: " + url.error();
}

struct Case {
  const char* input;
  const char* base;  // "" for none
  const char* expected;  // the serialisation, or "ERR: " and the failure text
};

void check_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("input: ") + c.input + "  base: " + c.base);
    const std::string href = resolve(c.input, c.base);
    EXPECT_EQ(href, c.expected);
    // A serialisation reads back as itself.
    if (href.rfind("ERR: ", 0) != 0) {
      EXPECT_EQ(resolve(href), href);
    }
  }
}

TEST(UrlParseTest, SpecialSchemesSerialiseInCanonicalForm) {
  check_table({
      // Examples of the URL Standard.
      {"https:example.org", "", "https://example.org/"},
      {"https://////example.com///", "", "https://example.com///"},
      {"https://example.com/././foo", "", "https://example.com/foo"},
      {"file:///C|/demo", "", "file:///C:/demo"},
      {"file://loc%61lhost/", "", "file:///"},
      {"https://user:password@example.org/", "", "https://user:password@example.org/"},
      {"https://example.org/foo bar", "", "https://example.org/foo%20bar"},
      {"https://EXAMPLE.com/../x", "", "https://example.com/x"},
      {"https://example.org//", "", "https://example.org//"},
      {"https://example.com/[]?[]#[]", "", "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", "", "https://example/%?%#%"},
      {"https://example/%25?%25#%25", "", "https://example/%25?%25#%25"},
      // Scheme and host lower-cased, empty path becomes "/".
      {"HTTP://WWW.Example.COM", "", "http://www.example.com/"},
      {"http://example.com?q", "", "http://example.com/?q"},
      // Backslashes count as slashes in special URLs only.
      {"http:\\\\example.com\\a\\b", "", "http://example.com/a/b"},
      {"https:/\\/example.com/a", "", "https://example.com/a"},
      {"foo://h/a\\b", "", "foo://h/a\\b"},
      // Leading and trailing C0 controls and spaces dropped; tabs and newlines removed anywhere.
      {" \x01\t http://exa\nmple.com/a\tb/c\r\n \x1f", "", "http://example.com/ab/c"},
      {"ht\ttp://h/", "", "http://h/"},
      // Credentials: userinfo percent-encoding, the last '@' ends them, empty ones vanish.
      {"http://a b:c@d@h/", "", "http://a%20b:c%40d@h/"},
      {"http://us%65r:p:w@h/", "", "http://us%65r:p%3Aw@h/"},
      {"http://:@h/", "", "http://h/"},
      {"http://user:@h/", "", "http://user@h/"},
  });
}

TEST(UrlParseTest, DotSegmentsAreResolved) {
  check_table({
      {"http://h/a/b/../c/./d", "", "http://h/a/c/d"},
      {"http://h/a/b/..", "", "http://h/a/"},
      {"http://h/a/b/.", "", "http://h/a/b/"},
      {"http://h/../../a", "", "http://h/a"},
      {"http://h/a/%2e%2E/b", "", "http://h/b"},
      {"http://h/a/.%2e/b", "", "http://h/b"},
      {"http://h/a/%2e./b", "", "http://h/b"},
      {"http://h/a/%2E/b", "", "http://h/a/b"},
      {"http://h/a/%2e", "", "http://h/a/"},
      {"http://h/a/..\\b", "", "http://h/b"},
      {"http://h/a/...", "", "http://h/a/..."},
      {"http://h/a/%2e%2e%2e", "", "http://h/a/%2e%2e%2e"},
      {"http://h/a/..?q", "", "http://h/?q"},
      {"foo:/a/../b", "", "foo:/b"},
      {"foo://h/a/./b/../c", "", "foo://h/a/c"},
      // Without a host, a path starting with an empty segment is written so it cannot be read
      // as an authority.
      {"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", "", "web+demo:/.//not-a-host/"},
  });
}

TEST(UrlParseTest, DefaultPortsAreRemovedAndOthersKept) {
  check_table({
      {"http://h:80/", "", "http://h/"},
      {"http://h:0080/", "", "http://h/"},
      {"https://h:443/", "", "https://h/"},
      {"ws://h:80/", "", "ws://h/"},
      {"wss://h:443/", "", "wss://h/"},
      {"ftp://h:21/", "", "ftp://h/"},
      {"http://h:443/", "", "http://h:443/"},
      {"https://h:80/", "", "https://h:80/"},
      {"http://h:/", "", "http://h/"},
      {"http://h:0/", "", "http://h:0/"},
      {"http://h:65535/", "", "http://h:65535/"},
      {"foo://h:80/", "", "foo://h:80/"},
      {"http://[::1]:8080/", "", "http://[::1]:8080/"},
  });
}

TEST(UrlParseTest, ComponentsArePercentEncodedWithTheirOwnSets) {
  check_table({
      // Path: space " # < > ? ^ ` { } are encoded; | ' [ ] are not.
      {"http://h/a\"<>`{}^|'[]", "", "http://h/a%22%3C%3E%60%7B%7D%5E|'[]"},
      // Query of a special URL also encodes the apostrophe; a non-special one keeps it.
      {"http://h/?a b\"<>'`{}", "", "http://h/?a%20b%22%3C%3E%27`{}"},
      {"foo://h/?a b'", "", "foo://h/?a%20b'"},
      // Fragment: space " < > ` are encoded.
      {"http://h/#a b\"<>`'#", "", "http://h/#a%20b%22%3C%3E%60'#"},
      // Non-ASCII as UTF-8 bytes; invalid UTF-8 read as U+FFFD.
      {"http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "", "http://h/%C3%A9?%C3%A9#%C3%A9"},
      {"http://h/\xFF?\xC3#\xE2\x82", "", "http://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
      // Decoded before tabs and newlines go: they end an ill-formed sequence, never join one.
      {"http://h/\xC3\t\xA9?\xE2\n\x82\xAC", "", "http://h/%EF%BF%BD%EF%BF%BD?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // Existing escapes are kept as written, in their case.
      {"http://h/%7e%7E?%2f", "", "http://h/%7e%7E?%2f"},
      // Control characters inside the text.
      {"http://h/a\x01" "b?c\x7F" "d", "", "http://h/a%01b?c%7Fd"},
      // Empty query and fragment stay present.
      {"http://h/?#", "", "http://h/?#"},
  });
}

TEST(UrlParseTest, NonSpecialSchemesAndOpaquePaths) {
  check_table({
      {"foo://Host.Example/a?b#c", "", "foo://Host.Example/a?b#c"},
      {"foo://ex%41mple/", "", "foo://ex%41mple/"},
      {"foo://\xC3\xA9.x/", "", "foo://%C3%A9.x/"},
      {"foo://2130706433/", "", "foo://2130706433/"},
      {"foo:///x", "", "foo:///x"},
      {"foo://", "", "foo://"},
      {"foo:/a/b", "", "foo:/a/b"},
      {"mailto:x", "", "mailto:x"},
      {"data:,", "", "data:,"},
      {"Mailto:User@Example.COM?subject=Hi There", "",
       "mailto:User@Example.COM?subject=Hi%20There"},
      {"urn:isbn:9780307476463", "", "urn:isbn:9780307476463"},
      {"javascript:alert(1)//\xC3\xA9", "", "javascript:alert(1)//%C3%A9"},
      // A space right before '?' or '#' is kept as "%20" so that reading back keeps it.
      {"sc:a b ?q", "", "sc:a b%20?q"},
      {"sc:a #f", "", "sc:a%20#f"},
  });
}

TEST(UrlParseTest, ResolvesRelativeReferencesAgainstABase) {
  const char* base = "http://a/b/c/d;p?q";
  check_table({
      {"g", base, "http://a/b/c/g"},
      {"./g", base, "http://a/b/c/g"},
      {"g/", base, "http://a/b/c/g/"},
      {"/g", base, "http://a/g"},
      {"//g", base, "http://g/"},
      {"//G:8080/x?y#z", base, "http://g:8080/x?y#z"},
      {"\\\\g\\h", base, "http://g/h"},
      {"?y", base, "http://a/b/c/d;p?y"},
      {"g?y", base, "http://a/b/c/g?y"},
      {"#s", base, "http://a/b/c/d;p?q#s"},
      {"g#s", base, "http://a/b/c/g#s"},
      {";x", base, "http://a/b/c/;x"},
      {"", base, "http://a/b/c/d;p?q"},
      {".", base, "http://a/b/c/"},
      {"..", base, "http://a/b/"},
      {"../g", base, "http://a/b/g"},
      {"../..", base, "http://a/"},
      {"../../../g", base, "http://a/g"},
      {"g;x=1/../y", base, "http://a/b/c/y"},
      {"http:g", base, "http://a/b/c/g"},
      {"https:g", base, "https://g/"},
      {"hello:world", "https://example.com/", "hello:world"},
      {"https:example.org", "https://example.com/", "https://example.com/example.org"},
      {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
      {"example", "https://example.com/demo", "https://example.com/example"},
      // The base's fragment never carries over; its credentials and port do.
      {"", "http://a/b#f", "http://a/b"},
      {"x", "http://u:p@a:81/b", "http://u:p@a:81/x"},
      // Non-special and file bases.
      {"c", "foo://h/a/b", "foo://h/a/c"},
      {"//h2/p", "foo:/x", "foo://h2/p"},
      {"..", "file:///C:/demo", "file:///C:/"},
      {"/c", "file:///a/b", "file:///c"},
      {"?x", "file:///a/b?q", "file:///a/b?x"},
      // A base with an opaque path takes a fragment only.
      {"#f", "mailto:x", "mailto:x#f"},
      {"#f", "mailto:x?q#old", "mailto:x?q#f"},
  });
}

TEST(UrlParseTest, Ipv4HostsInEveryNumericForm) {
  struct Ipv4Case {
    const char* input;
    const char* host;  // serialised, or "ERR: ..."
  };
  const Ipv4Case cases[] = {
      {"http://2130706433/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://0x7F000001/", "127.0.0.1"},
      {"http://127.0.0.01/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://%30x7f.1/", "127.0.0.1"},
      {"http://0/", "0.0.0.0"},
      {"http://0x/", "0.0.0.0"},
      {"http://00/", "0.0.0.0"},
      {"http://1.2.65535/", "1.2.255.255"},
      {"http://1.16777215/", "1.255.255.255"},
      {"http://0xffffffff/", "255.255.255.255"},
      {"http://037777777777/", "255.255.255.255"},
      {"http://4294967295/", "255.255.255.255"},
      // Refused: too large a part, too many parts, a non-numeric or non-octal part.
      {"http://4294967296/", "ERR: invalid IPv4 address"},
      {"http://0x100000000/", "ERR: invalid IPv4 address"},
      {"http://00000000000000000000000000000000000000000000000000004294967296/",
       "ERR: invalid IPv4 address"},
      {"http://256.0.0.1/", "ERR: invalid IPv4 address"},
      {"http://1.256.3.4/", "ERR: invalid IPv4 address"},
      {"http://1.2.3.256/", "ERR: invalid IPv4 address"},
      {"http://1.2.16777216/", "ERR: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "ERR: invalid IPv4 address"},
      {"http://test.42/", "ERR: invalid IPv4 address"},
      {"http://example.255/", "ERR: invalid IPv4 address"},
      {"http://09/", "ERR: invalid IPv4 address"},
      {"http://1.2.3.08/", "ERR: invalid IPv4 address"},
      // Not ending in a number: a domain.
      {"http://1.2.3.4a/", "1.2.3.4a"},
      {"http://0x7f.1x/", "0x7f.1x"},
      {"http://0xg/", "0xg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse(c.input);
    EXPECT_EQ(url ? url->host : "ERR: " + url.error(), c.host);
  }
  auto loopback = parse("http://0x7f.1/");
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->host_kind, HostKind::Ipv4);
  EXPECT_EQ(loopback->ipv4, 0x7F000001u);
}

TEST(UrlParseTest, Ipv6HostsAreCompressedAndValidated) {
  struct Ipv6Case {
    const char* input;
    const char* host;
  };
  const Ipv6Case cases[] = {
      {"http://[0:0::1]/", "[::1]"},
      {"http://[::]/", "[::]"},
      {"http://[2001:DB8::1]/", "[2001:db8::1]"},
      {"http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]"},
      {"http://[1:0:3:4:5:6:7:8]/", "[1:0:3:4:5:6:7:8]"},  // a single zero is not compressed
      {"http://[0:f:0:0:f:f:0:0]/", "[0:f::f:f:0:0]"},      // the first of equal runs
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},        // the longest run
      {"http://[1::]/", "[1::]"},
      {"http://[0001:00a0::0]/", "[1:a0::]"},
      {"http://[::ffff:192.168.1.1]/", "[::ffff:c0a8:101]"},
      {"http://[::127.0.0.1]/", "[::7f00:1]"},
      {"foo://[::1]/", "[::1]"},
      {"https://[::1", "ERR: invalid IPv6 address"},
      {"https://[:1]", "ERR: invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]", "ERR: invalid IPv6 address"},
      {"https://[1::1::1]", "ERR: invalid IPv6 address"},
      {"https://[1:2:3!:4]", "ERR: invalid IPv6 address"},
      {"https://[1:2:3:]", "ERR: invalid IPv6 address"},
      {"https://[1:2:3]", "ERR: invalid IPv6 address"},
      {"https://[12345::1]", "ERR: invalid IPv6 address"},
      {"https://[]", "ERR: invalid IPv6 address"},
      {"https://[1:1:1:1:1:1:1:127.0.0.1]", "ERR: invalid IPv6 address"},
      {"https://[ffff::.0.0.1]", "ERR: invalid IPv6 address"},
      {"https://[ffff::127.0.xyz.1]", "ERR: invalid IPv6 address"},
      {"https://[ffff::127.00.0.1]", "ERR: invalid IPv6 address"},
      {"https://[ffff::127.0.0.1.2]", "ERR: invalid IPv6 address"},
      {"https://[ffff::127.0.0.4000]", "ERR: invalid IPv6 address"},
      {"https://[ffff::127.0.0]", "ERR: invalid IPv6 address"},
      {"http://[www.example.com]/", "ERR: invalid IPv6 address"},
      {"http://[0:0::%31]/", "ERR: invalid IPv6 address"},
      {"foo://[::1/", "ERR: invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse(c.input);
    EXPECT_EQ(url ? url->host : "ERR: " + url.error(), c.host);
  }
  auto url = parse("http://[2001:db8::ff00:42:8329]:8443/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host_kind, HostKind::Ipv6);
  const std::array<uint16_t, 8> pieces{0x2001, 0xdb8, 0, 0, 0, 0xff00, 0x42, 0x8329};
  EXPECT_EQ(url->ipv6, pieces);
  EXPECT_EQ(url->port, 8443);
}

TEST(UrlParseTest, DomainsGoThroughIdnaAndComeOutLowerCase) {
  struct HostCase {
    const char* input;
    const char* host;
  };
  const HostCase cases[] = {
      {"http://EXAMPLE.COM/", "example.com"},
      {"http://ex%41mple.com/", "example.com"},
      {"https://fa\xC3\x9F.example/", "xn--fa-hia.example"},  // nontransitional: ß is kept
      {"http://B\xC3\xBC" "cher.example/", "xn--bcher-kva.example"},
      {"http://B%C3%BC" "cher.example/", "xn--bcher-kva.example"},
      {"https://%CF%80.example.com/foo", "xn--1xa.example.com"},
      {"http://\xE2\x98\x95.example/", "xn--53h.example"},
      {"http://xn--BCHER-KVA.example/", "xn--bcher-kva.example"},
      // Full-width letters and the ideographic full stop map to ASCII.
      {"http://\xEF\xBD\x85\xEF\xBD\x98.com\xE3\x80\x82" "fr/", "ex.com.fr"},
      // No hyphen or DNS length rules; trailing dot and empty labels kept.
      {"http://-a-.b/", "-a-.b"},
      {"http://ab--c.d/", "ab--c.d"},
      {"http://a..b./", "a..b."},
      {"http://a_b.com/", "a_b.com"},
      // Refused by UTS 46: bad punycode, a joiner, the bidi rule, U+FFFD, a leading mark.
      {"http://xn--a.com/", "ERR: invalid international domain name"},
      {"http://a\xE2\x80\x8D" "b.com/", "ERR: invalid international domain name"},
      {"http://a.\xD7\x90" "a/", "ERR: invalid international domain name"},
      {"http://%FF.com/", "ERR: invalid international domain name"},
      {"http://\xCC\x80" "a.com/", "ERR: invalid international domain name"},
      // A domain that maps to nothing is empty.
      {"http://%C2%AD/", "ERR: empty host"},
      // Forbidden domain code points, also once percent-decoded.
      {"https://exa%23mple.org", "ERR: invalid domain character"},
      {"http://ex%25ample/", "ERR: invalid domain character"},
      {"http://a<b/", "ERR: invalid domain character"},
      {"http://a^b/", "ERR: invalid domain character"},
      {"https://ex ample.org/", "ERR: invalid domain character"},
      {"http://a%00b/", "ERR: invalid domain character"},
      {"foo://exa[mple.org", "ERR: invalid domain character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse(c.input);
    EXPECT_EQ(url ? url->host : "ERR: " + url.error(), c.host);
  }
}

TEST(UrlParseTest, FileUrls) {
  check_table({
      {"file:///ada/Analytical%20Engine/README.md", "",
       "file:///ada/Analytical%20Engine/README.md"},
      {"file://localhost/x", "", "file:///x"},
      {"file://LOCALHOST/x", "", "file:///x"},
      {"file://Host.Example/x", "", "file://host.example/x"},
      {"file:c:\\x\\..\\y", "", "file:///c:/y"},
      {"file:///C:/..", "", "file:///C:/"},
      {"file://c:/x", "", "file:///c:/x"},
      {"file:", "", "file:///"},
      {"/c:/path", "file:///c:/", "file:///c:/path"},
  });
}

TEST(UrlParseTest, EveryFailureHasItsText) {
  check_table({
      {"http://", "", "ERR: empty host"},
      {"http://:80/", "", "ERR: empty host"},
      {"http://user@/", "", "ERR: empty host"},
      {"http://user:pass@", "", "ERR: empty host"},
      {"https://#fragment", "", "ERR: empty host"},
      {"http://?x", "", "ERR: empty host"},
      {"http://h:65536/", "", "ERR: invalid port number"},
      {"http://h:99999999999999999999/", "", "ERR: invalid port number"},
      {"https://example.org:7z", "", "ERR: invalid port number"},
      {"https://example.com:demo", "", "ERR: invalid port number"},
      {"http://h:-1/", "", "ERR: invalid port number"},
      {"foo://h:x/", "", "ERR: invalid port number"},
      {"http://[::1/", "", "ERR: invalid IPv6 address"},
      {"http://256.1.1.1/", "", "ERR: invalid IPv4 address"},
      {"http://a\xE2\x80\x8C" "b/", "", "ERR: invalid international domain name"},
      {"http://a b/", "", "ERR: invalid domain character"},
      {"example", "", "ERR: relative URL without a base"},
      {"", "", "ERR: relative URL without a base"},
      {"  \t ", "", "ERR: relative URL without a base"},
      {"//h/p", "", "ERR: relative URL without a base"},
      {"/p", "", "ERR: relative URL without a base"},
      {"1http://h/", "", "ERR: relative URL without a base"},
      {"\xF0\x9F\x92\xA9", "", "ERR: relative URL without a base"},
      {"y", "mailto:x", "ERR: relative URL with a cannot-be-a-base base"},
      {"?q", "data:,", "ERR: relative URL with a cannot-be-a-base base"},
  });
}

TEST(UrlParseTest, InputsAbove4GBAreRefused) {
  // A read-only mapping of zero pages costs no memory; the length alone is refused, unread.
  const size_t size = size_t{UINT32_MAX} + 1;
  void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) GTEST_SKIP() << "cannot map 4 GB of address space";
  auto url = parse(std::string_view(static_cast<const char*>(pages), size));
  munmap(pages, size);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

TEST(UrlParseTest, ComponentsOfAParsedUrl) {
  auto url = parse("HTTPS://us%65r:pa ss@WWW.Example.com:8443/p/a%2Fb/?query=1&b=2#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "pa%20ss");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host_kind, HostKind::Domain);
  EXPECT_EQ(url->host, "www.example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->path, (std::vector<std::string>{"p", "a%2Fb", ""}));
  EXPECT_EQ(url->path_string(), "/p/a%2Fb/");
  EXPECT_EQ(url->query, "query=1&b=2");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->is_special());

  // Dropping the fragment is a matter of clearing the field.
  url->fragment.reset();
  EXPECT_EQ(url->href(), "https://us%65r:pa%20ss@www.example.com:8443/p/a%2Fb/?query=1&b=2");

  auto mail = parse("mailto:someone@example.com");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_EQ(mail->host_kind, HostKind::None);
  EXPECT_EQ(mail->path_string(), "someone@example.com");
  EXPECT_FALSE(mail->has_credentials());
  EXPECT_FALSE(mail->is_special());
  EXPECT_FALSE(mail->query.has_value());

  auto file = parse("file:///tmp/x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host_kind, HostKind::Empty);
  EXPECT_EQ(file->host, "");

  auto bare = parse("http://h");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, std::vector<std::string>{""});
  EXPECT_FALSE(bare->port.has_value());

  auto no_path = parse("foo://h");
  ASSERT_TRUE(no_path);
  EXPECT_TRUE(no_path->path.empty());
  EXPECT_EQ(no_path->path_string(), "");
}

TEST(UrlParseTest, ParsesFromSeveralThreadsAtOnce) {
  // The IDNA converter is shared by every thread.
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 200; ++i) {
        auto url = parse("https://B\xC3\xBC" "cher.example/" + std::to_string(t));
        results[t] = url ? url->href() : url.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], "https://xn--bcher-kva.example/" + std::to_string(t));
  }
}

TEST(FormUrlencodedTest, Reads) {
  struct ReadCase {
    const char* input;
    Pairs expected;
  };
  const ReadCase cases[] = {
      {"a%20b=a+b", {{"a b", "a b"}}},
      {"%7e=~&%7E=%7e", {{"~", "~"}, {"~", "~"}}},
      {"a&&b=&=c&d==e&", {{"a", ""}, {"b", ""}, {"", "c"}, {"d", "=e"}}},
      {"a+%2B=%26%3D", {{"a +", "&="}}},
      {"%=%zz%4", {{"%", "%zz%4"}}},
      {"k=%C3%A9t%C3%A9", {{"k", "\xC3\xA9t\xC3\xA9"}}},
      // Invalid UTF-8 becomes U+FFFD, one per maximal bad sequence.
      {"%FF=%E2%82&x=%C3", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}, {"x", "\xEF\xBF\xBD"}}},
      {"v=%F0%9F%92%A9%ED%A0%80", {{"v", "\xF0\x9F\x92\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_form_urlencoded(c.input), c.expected);
  }
}

TEST(FormUrlencodedTest, Writes) {
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "x~y*-._!'()"}, {"\xC3\xA9", "&=+%/?#"}}),
            "a+b=x%7Ey*-._%21%27%28%29&%C3%A9=%26%3D%2B%25%2F%3F%23");
  EXPECT_EQ(serialize_form_urlencoded({{"q", "rtx 4070"}, {"cond", "2000|3000"}}),
            "q=rtx+4070&cond=2000%7C3000");
  EXPECT_EQ(serialize_form_urlencoded({{"", ""}, {"", ""}}), "=&=");
  EXPECT_EQ(serialize_form_urlencoded({}), "");
}

TEST(FormUrlencodedTest, ReadingThenWritingNormalisesEscapes) {
  EXPECT_EQ(serialize_form_urlencoded(parse_form_urlencoded("q=%7e&r=~&s=a%20b&t=a+b&u=%ff")),
            "q=%7E&r=%7E&s=a+b&t=a+b&u=%EF%BF%BD");
}

TEST(PercentDecodeTest, DecodesOnlyWellFormedEscapes) {
  EXPECT_EQ(percent_decode("%25%s%1G"), "%%s%1G");
  EXPECT_EQ(percent_decode("\xE2\x80\xBD%25%2E"), "\xE2\x80\xBD%.");
  EXPECT_EQ(percent_decode("%e9%C3%A9"), "\xE9\xC3\xA9");
  EXPECT_EQ(percent_decode("a%2"), "a%2");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

}  // namespace
}  // namespace bw::url
