#include "platform/html.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace bw::html {
namespace {

// A shop page of the shapes the merchant readers rely on, with traps next to each target.
constexpr const char* kShopPage = R"(<!DOCTYPE html>
<html><head>
<link id="canon" rel="canonical" href="https://shop.example/p/1">
<link id="css" rel="stylesheet" href="/s.css">
<script id="ld" type="application/ld+json">{"name":"A <b> & B"}</script>
<script id="js" type="text/javascript">var x = 1 < 2;</script>
</head><body>
<h1 id="h">Titre</h1>
<ul id="list">
 <li class="pdt-item" id="i1" data-stock-web="1" data-is-marketplace="1">
  <h3 id="h3a"><a id="a1" href="/p/1">One</a></h3>
  <div class="price" id="p1o"><span class="price" id="p1i">1 299,99&nbsp;€</span></div>
 </li>
 <li class="other  pdt-item" id="i2">
  <h3 id="h3b"><span><a id="a2" href="/p/2">Two</a></span><a id="a2x">no link</a></h3>
  <div class="pdt-desc"><p class="desc" id="d2">desc</p></div>
  <span data-stock-web="9" id="s2">Rupture</span>
  <span data-is-marketplace="0" id="m2"></span>
  <span class="price" id="p2">9,99</span>
 </li>
 <li class="PDT-ITEM" id="i3"><a href="x" id="a3">Three</a><my-Widget id="w"></my-Widget></li>
 <li class="s-item" id="e1"><span class="s-item__title s-card__title" id="t1">T</span></li>
 <li class="s-card s-item" id="e2"></li>
 <li class="s-card" id="e3"></li>
</ul>
<div id="product-details" data-product="{&quot;a&quot;:1}"></div>
<div id="product-details" class="second"></div>
<template id="tpl"><li class="pdt-item" id="in-tpl"></li></template>
</body></html>)";

// The ids of the elements, space-separated; "?" for one without an id.
std::string ids(const std::vector<Element>& elements) {
  std::string out;
  for (const Element& e : elements) {
    if (!out.empty()) out += ' ';
    out += e.attr("id").value_or("?");
  }
  return out;
}

Element first(const Element& scope, std::string_view selector) {
  auto found = select_first(scope, Selector::fixed(selector));
  EXPECT_TRUE(found.has_value()) << selector;
  return found.value_or(scope);
}

TEST(HtmlSelectTest, SelectorsOverAPage) {
  struct Case {
    const char* scope;  // a selector for the scope; empty: the whole document
    const char* selector;
    const char* expected;
  };
  const Case cases[] = {
      // The forms the merchant readers use.
      {"", "li.pdt-item", "i1 i2"},
      {"", "h1", "h"},
      {"", "h3 a[href]", "a1 a2"},
      {"", ".price .price", "p1i"},
      {"", "[data-stock-web]", "i1 s2"},
      {"", "[data-is-marketplace='1']", "i1"},
      {"", "[data-is-marketplace=\"0\"]", "m2"},
      {"", ".pdt-desc .desc", "d2"},
      {"", "link[rel='canonical']", "canon"},
      {"", "script[type='application/ld+json']", "ld"},
      {"", "#product-details[data-product]", "product-details"},
      // Lists: document order, each element once.
      {"", "li.s-card, li.s-item", "e1 e2 e3"},
      {"", ".s-item__title, .s-card__title", "t1"},
      {"", "#p2, #h, #a1", "h a1 p2"},
      // Names without regard to case; classes, ids and values exactly.
      {"", "LI.pdt-item", "i1 i2"},
      {"", "[DATA-STOCK-WEB]", "i1 s2"},
      {"", "MY-WIDGET", "w"},
      {"", ".PDT-ITEM", "i3"},
      {"", "#I1", ""},
      {"", "[data-stock-web='9 ']", ""},
      {"", ".other.pdt-item", "i2"},
      {"", ".pdt", ""},
      // Longer chains, an ancestor matched at any distance.
      {"", "ul li h3 a", "a1 a2 a2x"},
      {"", "body .price", "p1o p1i p2"},
      {"", "html head link", "canon css"},
      {"", "li .price .price", "p1i"},
      {"", "h3 li a", ""},
      // A template's contents are not part of the tree.
      {"", "template", "tpl"},
      {"", "#in-tpl", ""},
      // Within a scope: never the scope itself; ancestors may lie above it.
      {"#i1", ".price .price", "p1i"},
      {"#p1o", ".price .price", "p1i"},
      {"#p1i", ".price .price", ""},
      {"#p1o", ".price", "p1i"},
      {"#i2", ".price .price", ""},
      {"#i2", ".price", "p2"},
      {"#h3b", "li a[href]", "a2"},
      {"#h3b", "ul li h3 span a", "a2"},
      {"#i1", "li", ""},
      {"#i1", "ul a", "a1"},
      {"#tpl", "li", ""},
  };
  const Document doc = Document::parse(kShopPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " / " + c.selector);
    const Element scope = *c.scope ? first(doc.root(), c.scope) : doc.root();
    const Selector selector = Selector::fixed(c.selector);
    const std::vector<Element> found = select(scope, selector);
    EXPECT_EQ(ids(found), c.expected);
    const std::optional<Element> one = select_first(scope, selector);
    EXPECT_EQ(one.has_value(), !found.empty());
    if (one && !found.empty()) {
      EXPECT_EQ(*one, found.front());
    }
  }
}

TEST(HtmlSelectTest, SelectorTextsThatCompileAndThatDoNot) {
  const char* good[] = {
      "li",          " li.pdt-item ", "a[ href ]", "a[ href = 'x' ]",  "li.s-item,li.s-card",
      "a\t\nb",      "[x=\"it's\"]",  "[x='']",    "#a.b.c[d][e='f']", "my-widget",
      "h3   a[href]"};
  for (const char* text : good) {
    auto s = Selector::parse(text);
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error());
    if (s) {
      EXPECT_EQ(s->text(), text);
    }
  }
  // The rest of CSS is refused, not misread.
  const char* bad[] = {"",        "  ",    "li > a",   "li>a",        "a + b",     "a ~ b",
                       "a:hover", "*",     "a, ",      ",a",          "a,,b",      "[x",
                       "[x='v]",  "[x=v]", "[x|='v']", "[x~='v']",    "[='v']",    ".",
                       "#",       "a.",    "1a",       "[x='a\\'b']", "a::before", "li]"};
  for (const char* text : bad) {
    auto s = Selector::parse(text);
    ASSERT_FALSE(s.ok()) << "compiled: \"" << text << "\"";
    EXPECT_NE(s.error().find(std::string("\"") + text + "\""), std::string::npos) << s.error();
  }
}

TEST(HtmlSelectTest, SameMatchesWithSpacingAndOrderOfTheList) {
  const Document doc = Document::parse(kShopPage);
  const std::string a =
      ids(select(doc.root(), Selector::fixed("li.s-item, li.s-card, .price .price")));
  const std::string b =
      ids(select(doc.root(), Selector::fixed(".price   .price,li.s-card ,li.s-item")));
  EXPECT_EQ(a, "p1i e1 e2 e3");
  EXPECT_EQ(a, b);
}

// Random trees and selector lists, against a plain backtracking matcher over the same tree.
TEST(HtmlSelectTest, AgreesWithBacktrackingOnRandomTrees) {
  struct Node {
    std::string tag, cls;
    int parent;  // -1: below <body>
  };
  const char* tags[] = {"div", "span", "x-a"};
  const char* classes[] = {"", "p", "q", "p q"};
  const char* compounds[] = {"div",   "span",   "x-a",  ".p",      ".q",
                             "div.p", "span.q", ".p.q", "[class]", "[class='q']"};
  auto compound_matches = [](const Node& n, std::string_view c) {
    const std::string cls = " " + n.cls + " ";
    if (c == ".p") return cls.find(" p ") != std::string::npos;
    if (c == ".q") return cls.find(" q ") != std::string::npos;
    if (c == ".p.q") return n.cls == "p q";
    if (c == "div.p") return n.tag == "div" && cls.find(" p ") != std::string::npos;
    if (c == "span.q") return n.tag == "span" && cls.find(" q ") != std::string::npos;
    if (c == "[class]") return !n.cls.empty();
    if (c == "[class='q']") return n.cls == "q";
    return n.tag == c;
  };

  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    // A tree in document order, written as well-formed markup.
    std::vector<Node> nodes;
    std::string page = "<body>";
    std::vector<int> open;
    const int size = 1 + pick(40);
    for (int i = 0; i < size; ++i) {
      while (!open.empty() && pick(3) == 0) {
        page += "</" + nodes[open.back()].tag + ">";
        open.pop_back();
      }
      Node n{tags[pick(3)], classes[pick(4)], open.empty() ? -1 : open.back()};
      page += "<" + n.tag + " id=n" + std::to_string(i) +
              (n.cls.empty() ? "" : " class='" + n.cls + "'") + ">";
      nodes.push_back(n);
      open.push_back(i);
    }
    // A list of one or two chains of one to three compounds.
    std::vector<std::vector<std::string>> chains(1 + pick(2));
    std::string text;
    for (auto& chain : chains) {
      chain.resize(1 + pick(3));
      for (auto& c : chain) c = compounds[pick(10)];
      if (!text.empty()) text += ", ";
      for (size_t i = 0; i < chain.size(); ++i) text += (i ? " " : "") + chain[i];
    }
    const int scope = pick(size + 1) - 1;  // -1: the whole document

    std::function<bool(int, const std::vector<std::string>&, size_t)> ancestors_match =
        [&](int from, const std::vector<std::string>& chain,
            size_t k) {  // chain[0..k) above `from`
          if (k == 0) return true;
          for (int a = nodes[from].parent; a >= 0; a = nodes[a].parent) {
            if (compound_matches(nodes[a], chain[k - 1]) && ancestors_match(a, chain, k - 1))
              return true;
          }
          return false;
        };
    auto inside = [&](int i) {
      if (scope < 0) return true;
      for (int a = nodes[i].parent; a >= 0; a = nodes[a].parent) {
        if (a == scope) return true;
      }
      return false;
    };
    auto list_matches = [&](int i) {
      for (const auto& chain : chains) {
        if (compound_matches(nodes[i], chain.back()) && ancestors_match(i, chain, chain.size() - 1)) return true;
      }
      return false;
    };
    std::string expected;
    for (int i = 0; i < size; ++i) {
      if (inside(i) && list_matches(i)) expected += (expected.empty() ? "n" : " n") + std::to_string(i);
    }

    SCOPED_TRACE(page + "\nselector: " + text + "\nscope: " + std::to_string(scope));
    const Document doc = Document::parse(page);
    const Selector selector = Selector::fixed(text);
    const Element root = scope < 0 ? doc.root() : first(doc.root(), "#n" + std::to_string(scope));
    ASSERT_EQ(ids(select(root, selector)), expected);
    // One element at a time, whatever the scope.
    for (int i = 0; i < size; ++i) {
      ASSERT_EQ(matches(first(doc.root(), "#n" + std::to_string(i)), selector), list_matches(i)) << "n" << i;
    }
  }
}

// The blocks and their parts, found in one walk, are what a search inside each block finds,
// however the blocks nest.
TEST(HtmlSelectTest, BlocksAndTheirPartsAgreeWithSearchesInsideEachBlock) {
  const char* tags[] = {"div", "span", "x-a"};
  const char* classes[] = {"", "p", "q", "p q"};
  const char* selectors[] = {"div", "span", ".p", ".q", "span.q", "[class]", "div .q", ".p span", "x-a, .q"};
  std::mt19937 rng(20250117);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    std::string page = "<body>";
    std::vector<std::string> open;
    const int size = 1 + pick(40);
    for (int i = 0; i < size; ++i) {
      while (!open.empty() && pick(3) == 0) {
        page += "</" + open.back() + ">";
        open.pop_back();
      }
      const std::string tag = tags[pick(3)];
      const std::string cls = classes[pick(4)];
      page += "<" + tag + " id=n" + std::to_string(i) + (cls.empty() ? "" : " class='" + cls + "'") + ">";
      open.push_back(tag);
    }
    const Selector blocks = Selector::fixed(selectors[pick(9)]);
    std::vector<Selector> part_selectors;
    for (int k = 0; k < 3; ++k) part_selectors.push_back(Selector::fixed(selectors[pick(9)]));
    // An element-only filter on one part, as a reader's test of a link or a row's text.
    int asked = 0;
    auto even = [&asked](const Element& e) {
      ++asked;
      return std::stoi(e.attr("id")->substr(1)) % 2 == 0;
    };
    const std::vector<BlockPart> parts = {{&part_selectors[0], {}}, {&part_selectors[1], even}, {&part_selectors[2], {}}};

    SCOPED_TRACE(page + "\nblocks: " + blocks.text());
    const Document doc = Document::parse(page);
    const std::vector<BlockMatch> got = select_blocks(doc.root(), blocks, parts);
    const std::vector<Element> expected_blocks = select(doc.root(), blocks);
    ASSERT_EQ(got.size(), expected_blocks.size());
    for (std::size_t b = 0; b < got.size(); ++b) {
      ASSERT_EQ(got[b].block, expected_blocks[b]);
      for (std::size_t p = 0; p < parts.size(); ++p) {
        std::optional<Element> expected;
        for (const Element& e : select(expected_blocks[b], part_selectors[p])) {
          if (p != 1 || std::stoi(e.attr("id")->substr(1)) % 2 == 0) {
            expected = e;
            break;
          }
        }
        EXPECT_EQ(got[b].parts[p], expected) << "block " << b << " part " << part_selectors[p].text();
      }
    }
    EXPECT_LE(asked, size);  // each element at most once
  }
}

TEST(HtmlElementTest, TagsAndAttributes) {
  const Document doc = Document::parse(
      R"(<div id="x" data-product="{&quot;a&quot;:1,&quot;b&quot;:&quot;&lt;&amp;&gt;&quot;}")"
      R"( TITLE="a&amp;b&nbsp;c&notit;" data-empty="" hidden><My-Widget Lang=fr></My-Widget>)"
      R"(<svg viewBox="0 0 1 1"><linearGradient/></svg></div>)");
  EXPECT_EQ(doc.root().tag(), "");
  const Element div = first(doc.root(), "#x");
  EXPECT_EQ(div.tag(), "div");
  EXPECT_EQ(div.attr("data-product"), R"({"a":1,"b":"<&>"})");
  // Character references are decoded as in a browser, including the legacy rule in values.
  EXPECT_EQ(div.attr("title"), "a&b\u00a0c&notit;");
  EXPECT_EQ(div.attr("Title"), div.attr("title"));
  EXPECT_EQ(div.attr("data-empty"), "");
  EXPECT_EQ(div.attr("hidden"), "");
  EXPECT_TRUE(div.has_attr("HIDDEN"));
  EXPECT_FALSE(div.has_attr("data"));
  EXPECT_EQ(div.attr("data"), std::nullopt);

  const Element widget = first(doc.root(), "my-widget");
  EXPECT_EQ(widget.tag(), "my-widget");
  EXPECT_EQ(widget.attr("lang"), "fr");
  EXPECT_EQ(first(doc.root(), "svg").attr("viewbox"), "0 0 1 1");
  EXPECT_EQ(first(doc.root(), "lineargradient").tag(), "lineargradient");
  EXPECT_EQ(first(doc.root(), "body").tag(), "body");  // implied elements are there
}

TEST(HtmlTextTest, TextPiecesInDocumentOrder) {
  const Document doc = Document::parse(
      "<div id=x>one<b>two<!--no-->three</b> <script>s()</script>"
      "<template>hidden</template><svg><![CDATA[c<d]]></svg><style>p{}</style>"
      "<p>a&amp;b&nbsp;c</p>end</div><p>after</p>");
  const std::vector<std::string> expected = {"one", "two", "three",      " ",  "s()",
                                             "c<d", "p{}", "a&b\u00a0c", "end"};
  EXPECT_EQ(text_pieces(first(doc.root(), "#x")), expected);
  EXPECT_EQ(text_pieces(first(doc.root(), "b")), (std::vector<std::string>{"two", "three"}));
  EXPECT_TRUE(text_pieces(first(doc.root(), "template")).empty());
  EXPECT_TRUE(text_pieces(first(doc.root(), "svg")).size() == 1);
}

TEST(HtmlTextTest, WalkReportsElementsAndTextInDocumentOrder) {
  const Document doc = Document::parse(
      "<div id=x>one<b>two<!--no-->three</b><i class=skip>hidden<u>deeper</u></i>"
      "<template>inert</template><br><p>end</p></div><p>after</p>");
  // Logs each event; the children of an element with class "skip" are not visited.
  struct Log : Visitor {
    std::string events;
    bool enter(const Element& e) override {
      events += "<" + std::string(e.tag()) + ">";
      return !matches(e, Selector::fixed(".skip"));
    }
    void leave(const Element& e) override { events += "</" + std::string(e.tag()) + ">"; }
    void text(std::string_view data) override { events += data; }
  } log;
  walk(first(doc.root(), "#x"), log);
  EXPECT_EQ(log.events, "one<b>twothree</b><i></i><template></template><br></br><p>end</p>");
}

TEST(HtmlSerialiseTest, InnerHtml) {
  struct Case {
    const char* inside;
    const char* expected;
  };
  const Case cases[] = {
      {"1 299,99&nbsp;€", "1 299,99&nbsp;€"},
      {"1 299<sup>,99 €</sup>", "1 299<sup>,99 €</sup>"},
      {"a &amp; b &lt;c&gt; \"q\" 'r'", "a &amp; b &lt;c&gt; \"q\" 'r'"},
      {"<span title='say \"hi\" &amp; <b>'>x</span>",
       "<span title=\"say &quot;hi&quot; &amp; <b>\">x</span>"},
      {"<a title=\"a&nbsp;b\" HREF=/x>l</a>", "<a title=\"a&nbsp;b\" href=\"/x\">l</a>"},
      {"a<br>b<img src=x alt=\"\">c<input disabled><hr/>",
       "a<br>b<img src=\"x\" alt=\"\">c<input disabled=\"\"><hr>"},
      {"<script>if (a < b && c > d) {}</script>", "<script>if (a < b && c > d) {}</script>"},
      {"<style>a > b::after { content: \"&\" }</style>",
       "<style>a > b::after { content: \"&\" }</style>"},
      {"<xmp><b>&</b></xmp>", "<xmp><b>&</b></xmp>"},
      {"<textarea>&lt;x&gt;</textarea>", "<textarea>&lt;x&gt;</textarea>"},
      {"<noscript>a &amp; <b>b</b> &lt;i&gt;</noscript>",
       "<noscript>a &amp; <b>b</b> &lt;i&gt;</noscript>"},
      {"<iframe>a &amp; <b></iframe>", "<iframe>a &amp; <b></iframe>"},
      {"<!-- note -->x", "<!-- note -->x"},
      {"<p>one<p>two", "<p>one</p><p>two</p>"},
      {"<b>1<i>2</b>3</i>", "<b>1<i>2</i></b><i>3</i>"},
      {"<table><td>c</table>", "<table><tbody><tr><td>c</td></tr></tbody></table>"},
      {"<template><b>t</b></template>", "<template><b>t</b></template>"},
      {"<My-Widget X=1>w</My-Widget>", "<my-widget x=\"1\">w</my-widget>"},
      {"<svg viewBox=\"0 0 1 1\"><foreignObject><b>&amp;</b></foreignObject><LinearGradient "
       "xlink:href=\"#g\"/><style>a&lt;b</style></svg>",
       "<svg viewBox=\"0 0 1 1\"><foreignObject><b>&amp;</b></foreignObject><linearGradient "
       "xlink:href=\"#g\"></linearGradient><style>a&lt;b</style></svg>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inside);
    const Document doc = Document::parse(std::string("<div id=x>") + c.inside + "</div>");
    EXPECT_EQ(inner_html(first(doc.root(), "#x")), c.expected);
  }
}

TEST(HtmlSerialiseTest, ScriptGivesItsRawText) {
  const Document doc = Document::parse(kShopPage);
  EXPECT_EQ(inner_html(first(doc.root(), "script[type='application/ld+json']")),
            R"({"name":"A <b> & B"})");
  EXPECT_EQ(inner_html(first(doc.root(), "#p1o")),
            R"(<span class="price" id="p1i">1 299,99&nbsp;€</span>)");
  const std::string whole = inner_html(doc.root());
  EXPECT_EQ(whole.substr(0, 21), "<!DOCTYPE html><html>");
  EXPECT_EQ(whole.substr(whole.size() - 14), "</body></html>");
}

TEST(HtmlDocumentTest, ElementsStayValidWhenTheDocumentMoves) {
  Document doc = Document::parse("<p id=a>x</p><my-tag id=b></my-tag>");
  const Element a = first(doc.root(), "#a");
  const Element b = first(doc.root(), "my-tag");
  std::vector<Document> docs;
  docs.push_back(std::move(doc));
  for (int i = 0; i < 20; ++i) docs.push_back(Document::parse("<p>filler</p>"));  // reallocates
  Document moved = std::move(docs.front());
  EXPECT_EQ(a.tag(), "p");
  EXPECT_EQ(text_pieces(a), std::vector<std::string>{"x"});
  EXPECT_EQ(b.tag(), "my-tag");
  EXPECT_EQ(select_first(moved.root(), Selector::fixed("#a")), a);
}

TEST(HtmlDocumentTest, BrokenInputIsRepairedNotRefused) {
  // Invalid UTF-8 and NUL bytes become U+FFFD or are dropped as a browser does; truncated
  // markup still gives a tree.
  const std::string page =
      std::string("<p id=x>a\xff\xfe b") + std::string("\0c", 2) + "<a href=\"/u";
  const Document doc = Document::parse(page);
  const Element p = first(doc.root(), "#x");
  std::string text;
  for (const std::string& piece : text_pieces(p)) text += piece;
  EXPECT_EQ(text.substr(0, 1), "a");
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(Document::parse("").root().tag(), "");
  EXPECT_EQ(ids(select(Document::parse("").root(), Selector::fixed("body"))), "?");
}

// Runs `f` on a thread with a 512 KiB stack, as small as the smallest a platform gives.
void run_on_small_stack(std::function<void()> f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(HtmlDocumentTest, DeepNestingOnASmallStack) {
  // Some 4 MiB of elements nested 250,000 deep: the parser's own tree destruction would need
  // a stack frame per level; selection would be quadratic if it climbed to the root for
  // every element.
  constexpr int kDepth = 250'000;
  std::string page = "<!DOCTYPE html><body><div class=\"price\" id=outer>";
  page.reserve(kDepth * 17 + 200);
  for (int i = 0; i < kDepth; ++i) page += "<span class=\"n\">";
  page += "<i class=\"price\" id=inner>1&nbsp;€</i>";

  struct Outcome {
    std::string inner_ids, first_id;
    size_t spans = 0, pieces = 0, html_size = 0;
    std::string around_inner;
  } out;
  run_on_small_stack([&] {
    Document doc = Document::parse(page);
    out.inner_ids = ids(select(doc.root(), Selector::fixed(".price .price")));
    out.first_id =
        select_first(doc.root(), Selector::fixed("div span span i"))->attr("id").value_or("");
    out.spans = select(doc.root(), Selector::fixed("span.n")).size();
    out.pieces = text_pieces(doc.root()).size();
    const std::string html = inner_html(first(doc.root(), "#outer"));
    out.html_size = html.size();
    out.around_inner = html.substr(kDepth * 16 - 16, 16 + 42 + 14);
    Document moved = std::move(doc);  // and destroyed at the end of the scope
  });
  EXPECT_EQ(out.inner_ids, "inner");
  EXPECT_EQ(out.first_id, "inner");
  EXPECT_EQ(out.spans, size_t{kDepth});
  EXPECT_EQ(out.pieces, 1u);
  EXPECT_EQ(out.html_size, kDepth * (16 + 7) + 42u);
  EXPECT_EQ(out.around_inner,
            "<span class=\"n\"><i class=\"price\" id=\"inner\">1&nbsp;€</i></span></span>");
}

}  // namespace
}  // namespace bw::html
