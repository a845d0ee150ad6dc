// HTML documents: parsing as browsers do, a small CSS selector engine, text and inner HTML.
//
// A Document is the tree the HTML5 parsing algorithm builds from a UTF-8 page, however broken
// the markup. Elements are light handles into it, valid while their Document lives. Queries
// follow the DOM: `select` works like querySelectorAll, `text_pieces` lists the text nodes,
// `inner_html` is the fragment serialisation a browser gives for innerHTML. Every walk over the
// tree uses its own heap stack, so a page nested a million levels deep cannot overflow a
// thread's stack. Reading a Document from several threads at once is safe.
//
// Selectors understood: type (`li`), `.class`, `#id`, `[attr]`, `[attr='v']`, `[attr="v"]`
// (exact value), compounds of those (`li.pdt-item`, `a[href]`), the descendant combinator
// (white space) and comma-separated lists. Tag and attribute names match without regard to
// ASCII case; classes, ids and attribute values match exactly. The contents of <template>
// elements are not part of the document's tree, as in a browser: selection and text skip them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace bw::html {

struct NodeAccess;

// An element of a Document, or the document node itself (see Document::root()).
class Element {
 public:
  // The lower-case tag name ("li", "lineargradient"); empty for the document node.
  std::string_view tag() const;
  // The attribute's value, character references decoded; nothing when it is absent.
  std::optional<std::string> attr(std::string_view name) const;
  bool has_attr(std::string_view name) const;

  friend bool operator==(const Element&, const Element&) = default;

 private:
  friend struct NodeAccess;
  explicit Element(const void* node) : node_(node) {}

  const void* node_;  // the parser's node
};

// A compiled selector list. Cheap to copy; immutable, so one value may serve every thread.
class Selector {
 public:
  // Compiles a selector list, or says what in the text is wrong or not supported.
  static Result<Selector, std::string> parse(std::string_view text);
  // Compiles a selector written in the program; one that does not compile is a programming
  // error, and the process stops with the reason.
  static Selector fixed(std::string_view text);

  // The text it was compiled from.
  const std::string& text() const;

 private:
  friend struct NodeAccess;
  struct Impl;
  explicit Selector(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<const Impl> impl_;
};

// A parsed page. Owns the tree and a copy of the input; movable, not copyable.
class Document {
 public:
  // Parses a UTF-8 page. Never fails: broken markup is repaired as a browser would.
  static Document parse(std::string_view html);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The document node: the <html> element and every other element lie below it.
  Element root() const;

 private:
  struct State;
  explicit Document(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// The elements below `scope` (never `scope` itself) that match any selector of the list, in
// document order, each once. The ancestors a descendant combinator asks for may lie anywhere
// in the document, inside the scope or above it.
std::vector<Element> select(const Element& scope, const Selector& selector);
// The first element `select` would give, without looking further.
std::optional<Element> select_first(const Element& scope, const Selector& selector);
// One part of a repeated block, such as a result card: the first element inside the block, in
// document order, that `selector` matches and `accept` (when set) accepts. `accept` judges an
// element alone, whatever the block.
struct BlockPart {
  const Selector* selector;
  std::function<bool(const Element&)> accept;
};
struct BlockMatch {
  Element block;
  std::vector<std::optional<Element>> parts;  // in the order the parts were asked
};
// Every element that `blocks` matches below `scope`, in document order, with what `select_first`
// inside it would find for each part (under `accept`). One walk of the tree, however the blocks
// nest, and `accept` is asked at most once per element and part: a page of blocks nested in
// one another costs no more than a flat one.
std::vector<BlockMatch> select_blocks(const Element& scope, const Selector& blocks, std::span<const BlockPart> parts);

// Whether `e` matches any selector of the list. The ancestors a descendant combinator asks for
// are found by climbing from `e`, so such a test costs up to the element's depth.
bool matches(const Element& e, const Selector& selector);

// What `walk` reports, in document order. `enter` is called for each element below the scope
// and its children are visited only when it returns true; `leave` follows every `enter`, after
// the children; `text` gets the data of each text node that `text_pieces` would list.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual bool enter(const Element& e) { return true; }
  virtual void leave(const Element& e) {}
  virtual void text(std::string_view data) {}
};
// One pass over the tree below `scope` (never `scope` itself), on a heap stack.
void walk(const Element& scope, Visitor& visitor);

// The data of every text node below `e` (CDATA sections and the text of <script> and <style>
// included; comments not), in document order, one string per node.
std::vector<std::string> text_pieces(const Element& e);

// The markup of `e`'s children as a browser serialises innerHTML: "&amp;", "&nbsp;", "&lt;",
// "&gt;" in text, "&quot;" in attribute values, void elements without an end tag, and the
// text of <script>, <style> and the other raw-text elements exactly as written.
std::string inner_html(const Element& e);

}  // namespace bw::html
