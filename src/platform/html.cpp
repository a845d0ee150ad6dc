#include "platform/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace bw::html {

// ---------------------------------------------------------------------------------------------
// The parser's memory.
//
// The library's own gumbo_destroy_output frees the tree recursively, one stack frame per level
// of nesting, and overflows a 512 KiB thread stack on a page some 30,000 elements deep. So every
// block the parser allocates is threaded on a list of our own, and a Document is freed by
// walking that list: no recursion, and no reliance on how the parser lays out its tree.

namespace {

struct alignas(16) Block {
  Block* prev;
  Block* next;
};

struct Pool {
  Block head{&head, &head};

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    for (Block* b = head.next; b != &head;) {
      Block* next = b->next;
      std::free(b);
      b = next;
    }
  }
};

void* pool_allocate(void* userdata, size_t size) {
  auto* pool = static_cast<Pool*>(userdata);
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (b == nullptr) {
    // The parser does not check its allocations; carrying on would crash later, elsewhere.
    std::fputs("bw::html: out of memory while parsing a page\n", stderr);
    std::abort();
  }
  b->prev = &pool->head;
  b->next = pool->head.next;
  pool->head.next->prev = b;
  pool->head.next = b;
  return b + 1;
}

void pool_free(void* /*userdata*/, void* ptr) {
  if (ptr == nullptr) return;
  Block* b = static_cast<Block*>(ptr) - 1;
  b->prev->next = b->next;
  b->next->prev = b->prev;
  std::free(b);
}

// ---------------------------------------------------------------------------------------------
// Node helpers.

bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

bool is_text(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
         n->type == GUMBO_NODE_CDATA;
}

const GumboVector& children_of(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// The children that belong to the DOM tree: a template's contents live apart from it.
const GumboVector& tree_children_of(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEMPLATE ? kGumboEmptyVector : children_of(n);
}

const GumboNode* child(const GumboVector& v, unsigned i) {
  return static_cast<const GumboNode*>(v.data[i]);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The tag name as written in a start tag ("<Foo-Bar x=1>" gives "Foo-Bar"); names end where
// the tokenizer ends them.
std::string_view written_tag_name(GumboStringPiece original) {
  if (original.length < 2 || original.data[0] != '<' || original.data[1] == '/') return {};
  size_t end = 1;
  while (end < original.length && !is_ascii_space(original.data[end]) &&
         original.data[end] != '/' && original.data[end] != '>') {
    ++end;
  }
  return {original.data + 1, end - 1};
}

std::string_view tag_name(const GumboNode* n) {
  if (!is_element(n)) return {};
  const GumboElement& el = n->v.element;
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  // Lower-cased in place when the document was parsed.
  return written_tag_name(el.original_tag);
}

const GumboAttribute* find_attribute(const GumboNode* n, std::string_view name) {
  if (!is_element(n)) return nullptr;
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (text::ascii_iequals(a->name, name)) return a;
  }
  return nullptr;
}

bool has_class(std::string_view list, std::string_view cls) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_ascii_space(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !is_ascii_space(list[i])) ++i;
    if (i > start && list.substr(start, i - start) == cls) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Access to the private parts of the handles, for this file only.

struct NodeAccess {
  static const GumboNode* node(const Element& e) { return static_cast<const GumboNode*>(e.node_); }
  static Element element(const GumboNode* n) { return Element(n); }
  template <class S>
  static const auto& impl(const S& s) {
    return *s.impl_;
  }
};

// ---------------------------------------------------------------------------------------------
// Document.

struct Document::State {
  Pool pool;          // declared first, so it is freed last
  std::string input;  // the parser keeps pointers into it
  GumboOutput* output = nullptr;
};

namespace {

// Unknown elements carry only the name as written; it is lower-cased once, in the document's
// own copy of the input, so that tag() can hand out a view of it.
void lower_unknown_tag_names(std::string& input, const GumboNode* root) {
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{root, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector& kids = children_of(node);
    if (next == kids.length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child(kids, next++);
    if (!is_element(c)) continue;
    if (c->v.element.tag == GUMBO_TAG_UNKNOWN) {
      std::string_view name = written_tag_name(c->v.element.original_tag);
      if (!name.empty()) {
        assert(name.data() >= input.data() &&
               name.data() + name.size() <= input.data() + input.size());
        char* p = input.data() + (name.data() - input.data());
        for (size_t i = 0; i < name.size(); ++i) p[i] = ascii_lower(p[i]);
      }
    }
    stack.emplace_back(c, 0);
  }
}

}  // namespace

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;  // the pool frees the whole tree

Document Document::parse(std::string_view html) {
  auto state = std::make_unique<State>();
  state->input.assign(html);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = pool_allocate;
  options.deallocator = pool_free;
  options.userdata = &state->pool;
  // Nobody reads the parse errors; recording them all costs time and memory on a broken page.
  options.max_errors = 8;
  state->output = gumbo_parse_with_options(&options, state->input.data(), state->input.size());
  lower_unknown_tag_names(state->input, state->output->document);
  return Document(std::move(state));
}

Element Document::root() const {
  assert(state_ != nullptr);
  return NodeAccess::element(state_->output->document);
}

// ---------------------------------------------------------------------------------------------
// Element.

std::string_view Element::tag() const { return tag_name(NodeAccess::node(*this)); }

std::optional<std::string> Element::attr(std::string_view name) const {
  const GumboAttribute* a = find_attribute(NodeAccess::node(*this), name);
  if (a == nullptr) return std::nullopt;
  return std::string(a->value);
}

bool Element::has_attr(std::string_view name) const {
  return find_attribute(NodeAccess::node(*this), name) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Selectors.

namespace {

struct AttributeTest {
  std::string name;  // lower case
  std::optional<std::string> value;
};

// One compound selector: every test must hold.
struct Compound {
  std::string type;                  // lower case; empty: any element
  GumboTag tag = GUMBO_TAG_UNKNOWN;  // the type's tag, or UNKNOWN to compare names
  std::optional<std::string> id;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
};

// Compounds joined by descendant combinators: ancestors first, the subject last.
using Chain = std::vector<Compound>;

bool matches(const GumboNode* n, const Compound& c) {
  if (!c.type.empty()) {
    if (c.tag != GUMBO_TAG_UNKNOWN ? n->v.element.tag != c.tag : tag_name(n) != c.type) {
      return false;
    }
  }
  if (c.id) {
    const GumboAttribute* a = find_attribute(n, "id");
    if (a == nullptr || *c.id != a->value) return false;
  }
  if (!c.classes.empty()) {
    const GumboAttribute* a = find_attribute(n, "class");
    if (a == nullptr) return false;
    for (const std::string& cls : c.classes) {
      if (!has_class(a->value, cls)) return false;
    }
  }
  for (const AttributeTest& t : c.attributes) {
    const GumboAttribute* a = find_attribute(n, t.name);
    if (a == nullptr || (t.value && *t.value != a->value)) return false;
  }
  return true;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : text_(text) {}

  Result<std::vector<Chain>, std::string> list() {
    std::vector<Chain> chains;
    skip_space();
    while (true) {
      Chain chain;
      while (true) {
        auto compound = this->compound();
        if (!compound) return std::move(compound).error();
        chain.push_back(std::move(*compound));
        bool spaced = skip_space();
        if (at_end() || peek() == ',') break;
        if (!spaced) return unexpected();
      }
      chains.push_back(std::move(chain));
      if (at_end()) return chains;
      ++pos_;  // ','
      skip_space();
    }
  }

 private:
  Result<Compound, std::string> compound() {
    Compound c;
    size_t start = pos_;
    if (!at_end() && is_name_char(peek()) && !(peek() >= '0' && peek() <= '9')) {
      c.type = text::ascii_lower(name());
      c.tag = gumbo_tagn_enum(c.type.data(), static_cast<unsigned>(c.type.size()));
    }
    while (!at_end()) {
      char ch = peek();
      if (ch == '.') {
        ++pos_;
        if (!at_name()) return expected("a class name");
        c.classes.emplace_back(name());
      } else if (ch == '#') {
        ++pos_;
        if (!at_name()) return expected("an id");
        c.id = std::string(name());
      } else if (ch == '[') {
        ++pos_;
        auto test = attribute_test();
        if (!test) return std::move(test).error();
        c.attributes.push_back(std::move(*test));
      } else {
        break;
      }
    }
    if (pos_ == start) return at_end() ? expected("a selector") : unexpected();
    return c;
  }

  // After '[': name, then ']' or '=' and a quoted value, then ']'.
  Result<AttributeTest, std::string> attribute_test() {
    skip_space();
    if (!at_name()) return expected("an attribute name");
    AttributeTest t{text::ascii_lower(name()), std::nullopt};
    skip_space();
    if (!at_end() && peek() == '=') {
      ++pos_;
      skip_space();
      if (at_end() || (peek() != '\'' && peek() != '"')) return expected("a quoted value");
      char quote = text_[pos_++];
      size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return error("unterminated value");
      std::string_view value = text_.substr(pos_, end - pos_);
      if (value.find_first_of("\\\n\r\f") != std::string_view::npos) {
        return error("escapes and line breaks in values are not supported");
      }
      t.value = std::string(value);
      pos_ = end + 1;
      skip_space();
    }
    if (at_end() || peek() != ']') return expected("']'");
    ++pos_;
    return t;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  bool at_name() const { return !at_end() && is_name_char(peek()); }

  std::string_view name() {
    size_t start = pos_;
    while (at_name()) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool skip_space() {
    size_t start = pos_;
    while (!at_end() && is_ascii_space(peek())) ++pos_;
    return pos_ > start;
  }

  std::string error(std::string_view what) const {
    return "selector \"" + std::string(text_) + "\": " + std::string(what) + " at offset " +
           std::to_string(pos_);
  }
  std::string expected(std::string_view what) const {
    return error("expected " + std::string(what));
  }
  std::string unexpected() const {
    return error("unsupported or unexpected '" + std::string(1, peek()) + "'");
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

struct Selector::Impl {
  std::string text;
  std::vector<Chain> chains;
};

Result<Selector, std::string> Selector::parse(std::string_view text) {
  auto chains = SelectorParser(text).list();
  if (!chains) return std::move(chains).error();
  return Selector(std::make_shared<const Impl>(Impl{std::string(text), std::move(*chains)}));
}

Selector Selector::fixed(std::string_view text) {
  auto selector = parse(text);
  if (!selector) {
    std::fprintf(stderr, "bw::html: built-in %s\n", selector.error().c_str());
    std::abort();
  }
  return std::move(selector).value();
}

const std::string& Selector::text() const { return impl_->text; }

// ---------------------------------------------------------------------------------------------
// Selection.
//
// One walk in document order. Each level of the walk keeps, for every chain of the list, how
// many of the chain's ancestor compounds the elements above it have matched, taking the highest
// matching ancestor for each in turn; that greedy choice finds a match whenever one exists, and
// makes the test of an element constant-time instead of a climb to the root.

namespace {

// What a walk does after entering an element.
enum class Step { Descend, Skip, Stop };

// Walks the tree below `root` in document order on a heap stack. `enter(level, node)` is called
// for each element, `level` counting from 0 for the children of `root`; its children are
// visited when it returns Descend, and Stop ends the walk. `leave(node)` follows every element
// entered (but the one that stopped the walk); `text(node)` is called for each text node.
template <class Enter, class Leave, class Text>
void walk_tree(const GumboNode* root, Enter enter, Leave leave, Text text) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector& kids = tree_children_of(frame.node);
    if (frame.next == kids.length) {
      const GumboNode* done = frame.node;
      stack.pop_back();
      if (done != root) leave(done);
      continue;
    }
    const GumboNode* c = child(kids, frame.next++);
    if (is_text(c)) {
      text(c);
    } else if (is_element(c)) {
      switch (enter(stack.size() - 1, c)) {
        case Step::Descend: stack.push_back({c, 0}); break;  // may move `frame`
        case Step::Skip: leave(c); break;
        case Step::Stop: return;
      }
    }
  }
}

// How much of each chain the elements above the current point of a walk have matched, one row
// per level of the walk.
class ChainProgress {
 public:
  // Seeded with `scope` and its ancestors, so that chains may begin above the scope.
  ChainProgress(std::vector<const Chain*> chains, const GumboNode* scope) : chains_(std::move(chains)) {
    progress_.assign(chains_.size(), 0);
    std::vector<const GumboNode*> path;
    for (const GumboNode* a = scope; a != nullptr && is_element(a); a = a->parent) path.push_back(a);
    for (auto it = path.rbegin(); it != path.rend(); ++it) advance(*it, 0, 0);
  }

  std::size_t size() const { return chains_.size(); }

  // Whether chain `i` matches `e`, a child of the element whose row is `level`.
  bool matches_at(std::size_t level, std::size_t i, const GumboNode* e) const {
    return progress_[level * chains_.size() + i] + 1 == chains_[i]->size() && matches(e, chains_[i]->back());
  }

  // Fills row `level + 1` for `e`, a child of the element whose row is `level`.
  void enter(std::size_t level, const GumboNode* e) {
    progress_.resize((level + 2) * chains_.size());
    advance(e, level, level + 1);
  }

 private:
  void advance(const GumboNode* e, std::size_t from, std::size_t to) {
    const std::size_t n = chains_.size();
    for (std::size_t i = 0; i < n; ++i) {
      uint32_t matched = progress_[from * n + i];
      if (matched + 1 < chains_[i]->size() && matches(e, (*chains_[i])[matched])) ++matched;
      progress_[to * n + i] = matched;
    }
  }

  std::vector<const Chain*> chains_;
  std::vector<uint32_t> progress_;
};

template <class Visit>  // bool(const GumboNode*): true to stop
void for_each_match(const GumboNode* scope, const std::vector<Chain>& chains, Visit visit) {
  if (chains.empty() || scope->type == GUMBO_NODE_TEMPLATE) return;
  std::vector<const Chain*> list;
  for (const Chain& c : chains) list.push_back(&c);
  ChainProgress progress(std::move(list), scope);
  walk_tree(
      scope,
      [&](size_t level, const GumboNode* c) {
        for (size_t i = 0; i < progress.size(); ++i) {
          if (progress.matches_at(level, i, c)) {
            if (visit(c)) return Step::Stop;
            break;
          }
        }
        if (tree_children_of(c).length == 0) return Step::Skip;
        progress.enter(level, c);
        return Step::Descend;
      },
      [](const GumboNode*) {}, [](const GumboNode*) {});
}

}  // namespace

std::vector<BlockMatch> select_blocks(const Element& scope, const Selector& blocks, std::span<const BlockPart> parts) {
  std::vector<BlockMatch> found;
  const GumboNode* root = NodeAccess::node(scope);
  if (root->type == GUMBO_NODE_TEMPLATE) return found;
  // The chains of each distinct selector of the parts, then those of the blocks; `owner` says
  // whose each one is. Parts that share a selector share its test.
  std::vector<const Selector*> distinct;
  std::vector<size_t> selector_of(parts.size());
  for (size_t p = 0; p < parts.size(); ++p) {
    const auto found = std::find(distinct.begin(), distinct.end(), parts[p].selector);
    selector_of[p] = static_cast<size_t>(found - distinct.begin());
    if (found == distinct.end()) distinct.push_back(parts[p].selector);
  }
  distinct.push_back(&blocks);
  const size_t block_owner = distinct.size() - 1;
  std::vector<const Chain*> chains;
  std::vector<size_t> owner;
  for (size_t d = 0; d < distinct.size(); ++d) {
    for (const Chain& c : NodeAccess::impl(*distinct[d]).chains) {
      chains.push_back(&c);
      owner.push_back(d);
    }
  }
  ChainProgress progress(std::move(chains), root);

  // For each part, the open blocks still without it, outermost first: all of them ancestors of
  // the current element, so the next match of the part is the first inside each of them.
  std::vector<std::vector<size_t>> waiting(parts.size());
  struct OpenBlock {
    const GumboNode* node;
    size_t index;
  };
  std::vector<OpenBlock> open;
  auto close = [&](const GumboNode* node) {
    if (open.empty() || open.back().node != node) return;
    for (std::vector<size_t>& w : waiting) {
      if (!w.empty() && w.back() == open.back().index) w.pop_back();
    }
    open.pop_back();
  };

  // Per distinct selector: whether some open block waits for it, and whether it matches.
  std::vector<char> wanted(distinct.size());
  std::vector<char> hit(distinct.size());
  auto enter = [&](size_t level, const GumboNode* c) {
    // Only the selectors some open block still waits for are tested.
    std::fill(wanted.begin(), wanted.end(), 0);
    wanted[block_owner] = 1;
    for (size_t p = 0; p < parts.size(); ++p) {
      if (!waiting[p].empty()) wanted[selector_of[p]] = 1;
    }
    std::fill(hit.begin(), hit.end(), 0);
    for (size_t i = 0; i < progress.size(); ++i) {
      if (wanted[owner[i]] && !hit[owner[i]] && progress.matches_at(level, i, c)) hit[owner[i]] = 1;
    }
    const Element element = NodeAccess::element(c);
    for (size_t p = 0; p < parts.size(); ++p) {
      if (!hit[selector_of[p]] || waiting[p].empty()) continue;
      if (parts[p].accept && !parts[p].accept(element)) continue;
      for (size_t index : waiting[p]) found[index].parts[p] = element;
      waiting[p].clear();
    }
    if (hit[block_owner]) {
      found.push_back({element, std::vector<std::optional<Element>>(parts.size())});
      for (std::vector<size_t>& w : waiting) w.push_back(found.size() - 1);
      open.push_back({c, found.size() - 1});
    }
    if (tree_children_of(c).length == 0) return Step::Skip;
    progress.enter(level, c);
    return Step::Descend;
  };
  walk_tree(root, enter, close, [](const GumboNode*) {});
  return found;
}

std::vector<Element> select(const Element& scope, const Selector& selector) {
  std::vector<Element> found;
  for_each_match(NodeAccess::node(scope), NodeAccess::impl(selector).chains,
                 [&](const GumboNode* e) {
                   found.push_back(NodeAccess::element(e));
                   return false;
                 });
  return found;
}

std::optional<Element> select_first(const Element& scope, const Selector& selector) {
  std::optional<Element> found;
  for_each_match(NodeAccess::node(scope), NodeAccess::impl(selector).chains,
                 [&](const GumboNode* e) {
                   found = NodeAccess::element(e);
                   return true;
                 });
  return found;
}

namespace {

// Whether the chain matches `n`. Climbing from the parent, the nearest ancestor that matches
// each compound in turn is taken: that leaves the most room above for the compounds left.
bool chain_matches(const GumboNode* n, const Chain& chain) {
  if (!matches(n, chain.back())) return false;
  size_t wanted = chain.size() - 1;
  for (const GumboNode* a = n->parent; wanted > 0 && a != nullptr && is_element(a); a = a->parent) {
    if (matches(a, chain[wanted - 1])) --wanted;
  }
  return wanted == 0;
}

}  // namespace

bool matches(const Element& e, const Selector& selector) {
  const GumboNode* n = NodeAccess::node(e);
  if (!is_element(n)) return false;
  for (const Chain& chain : NodeAccess::impl(selector).chains) {
    if (chain_matches(n, chain)) return true;
  }
  return false;
}

void walk(const Element& scope, Visitor& visitor) {
  walk_tree(
      NodeAccess::node(scope),
      [&](size_t, const GumboNode* c) { return visitor.enter(NodeAccess::element(c)) ? Step::Descend : Step::Skip; },
      [&](const GumboNode* c) { visitor.leave(NodeAccess::element(c)); },
      [&](const GumboNode* c) { visitor.text(c->v.text.text); });
}

// ---------------------------------------------------------------------------------------------
// Text and serialisation.

std::vector<std::string> text_pieces(const Element& e) {
  std::vector<std::string> pieces;
  walk_tree(
      NodeAccess::node(e), [](size_t, const GumboNode*) { return Step::Descend; }, [](const GumboNode*) {},
      [&](const GumboNode* c) { pieces.emplace_back(c->v.text.text); });
  return pieces;
}

namespace {

bool is_void(const GumboNode* n) {
  if (n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (n->v.element.tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR: return true;
    default: return false;
  }
}

// Elements whose text is written back as it stands. <noscript> is not one of them here: the
// parser reads its content as markup (as with scripting off), so its text was decoded and is
// escaped again; written raw, a decoded "&lt;i&gt;" would come back as a tag.
bool keeps_raw_text(const GumboNode* n) {
  if (!is_element(n) || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (n->v.element.tag) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT: return true;
    default: return false;
  }
}

void append_escaped(std::string& out, std::string_view s, bool in_attribute) {
  size_t done = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* replacement = nullptr;
    size_t width = 1;
    switch (s[i]) {
      case '&': replacement = "&amp;"; break;
      case '"':
        if (in_attribute) replacement = "&quot;";
        break;
      case '<':
        if (!in_attribute) replacement = "&lt;";
        break;
      case '>':
        if (!in_attribute) replacement = "&gt;";
        break;
      case '\xC2':
        if (i + 1 < s.size() && s[i + 1] == '\xA0') {
          replacement = "&nbsp;";
          width = 2;
        }
        break;
      default: break;
    }
    if (replacement == nullptr) continue;
    out.append(s, done, i - done);
    out += replacement;
    i += width - 1;
    done = i + 1;
  }
  out.append(s, done, s.size() - done);
}

// The element's name as markup writes it: SVG keeps its mixed-case names ("foreignObject").
std::string_view serialised_name(const GumboNode* n) {
  std::string_view name = tag_name(n);
  if (n->v.element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece piece{name.data(), name.size()};
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
  }
  return name;
}

void append_start_tag(std::string& out, const GumboNode* n) {
  out += '<';
  out += serialised_name(n);
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    out += ' ';
    std::string_view name = a->name;
    switch (a->attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK: out += "xlink:"; break;
      case GUMBO_ATTR_NAMESPACE_XML: out += "xml:"; break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (name != "xmlns") out += "xmlns:";
        break;
      case GUMBO_ATTR_NAMESPACE_NONE: break;
    }
    out += name;
    out += "=\"";
    append_escaped(out, a->value, true);
    out += '"';
  }
  out += '>';
}

}  // namespace

std::string inner_html(const Element& e) {
  const GumboNode* root = NodeAccess::node(e);
  std::string out;
  if (root->type == GUMBO_NODE_DOCUMENT && root->v.document.has_doctype) {
    out += "<!DOCTYPE ";
    out += root->v.document.name;
    out += '>';
  }
  // Template contents are serialised: they are what the template holds.
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{root, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector& kids = children_of(node);
    if (next == kids.length) {
      if (node != root) {
        out += "</";
        out += serialised_name(node);
        out += '>';
      }
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child(kids, next++);
    switch (c->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        append_start_tag(out, c);
        if (!is_void(c)) stack.emplace_back(c, 0);  // may move `node` and `next`
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (keeps_raw_text(node)) {
          out += c->v.text.text;
        } else {
          append_escaped(out, c->v.text.text, false);
        }
        break;
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += c->v.text.text;
        out += "-->";
        break;
      case GUMBO_NODE_DOCUMENT: break;
    }
  }
  return out;
}

}  // namespace bw::html
