#include "platform/markup_scan.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace bw::html {

namespace {

// Re-opening a formatting element costs the parser far more than one step of a search: it
// builds a new element with copies of the attributes.
constexpr std::uint64_t kReopenWeight = 64;

// What the parser's tree building does with an HTML element of a name; the integration points
// of SVG and MathML are flagged by their lower-case name, and are its only special elements
// and scope boundaries outside HTML.
enum Flag : std::uint32_t {
  kVoid = 1u << 0,            // never has children
  kSpecial = 1u << 1,         // stops the search of an ordinary end tag
  kScopeBoundary = 1u << 2,   // stops the search of a special end tag
  kFormatting = 1u << 3,      // kept in the list of active formatting elements
  kRawText = 1u << 4,         // its content is text up to its own end tag
  kClosesP = 1u << 5,         // a start tag of it closes an open p
  kNoReopen = 1u << 6,        // a start tag of it does not re-open formatting elements
  kBreakout = 1u << 7,        // leaves SVG or MathML content for HTML
  kMarker = 1u << 8,          // puts a marker in the list of active formatting elements
  kForeignRoot = 1u << 9,     // svg, math
  kSvgIntegration = 1u << 10,   // in SVG, its children are HTML again
  kMathIntegration = 1u << 14,  // in MathML, likewise
  kDocumentLevel = 1u << 11,  // html, head, body, frameset: a repeated start tag opens nothing
  kTablePart = 1u << 12,      // means something only inside a table
  kStopsListItem = kSpecial,  // a new li, dd or dt does not look past it...
  kListItemTransparent = 1u << 13,  // ... unless it is address, div or p
};

std::uint32_t flags_of(std::string_view name) {
  static const auto* const table = [] {
    auto* t = new std::unordered_map<std::string_view, std::uint32_t>();
    auto add = [t](std::initializer_list<std::string_view> names, std::uint32_t flag) {
      for (std::string_view n : names) (*t)[n] |= flag;
    };
    add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input", "keygen",
         "link", "meta", "param", "source", "track", "wbr"},
        kVoid);
    add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
         "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
         "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
         "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li",
         "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
         "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source",
         "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
         "tr", "track", "ul", "wbr", "xmp"},
        kSpecial);
    add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}, kScopeBoundary);
    add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
        kFormatting);
    add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, kRawText);
    const std::initializer_list<std::string_view> blocks = {
        "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
        "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
        "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form",
        "li", "dd", "dt", "plaintext", "table", "hr", "xmp"};
    add(blocks, kClosesP);
    add(blocks, kNoReopen);
    (*t)["table"] &= ~static_cast<std::uint32_t>(kClosesP);  // not without a doctype (quirks mode)
    (*t)["xmp"] &= ~static_cast<std::uint32_t>(kNoReopen);  // the one block start tag that re-opens them
    add({"html", "head", "body", "frameset", "base", "basefont", "bgsound", "link", "meta", "noframes",
         "script", "style", "template", "title", "caption", "col", "colgroup", "frame", "tbody", "td", "tfoot",
         "th", "thead", "tr", "textarea", "iframe", "noembed"},
        kNoReopen);
    add({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed",
         "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr",
         "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u",
         "ul", "var"},
        kBreakout);
    add({"applet", "object", "marquee", "td", "th", "caption", "template"}, kMarker);
    add({"svg", "math"}, kForeignRoot);
    add({"foreignobject", "desc", "title"}, kSvgIntegration);
    add({"mi", "mo", "mn", "ms", "mtext", "annotation-xml"}, kMathIntegration);
    add({"html", "head", "body", "frameset"}, kDocumentLevel);
    add({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}, kTablePart);
    add({"address", "div", "p"}, kListItemTransparent);
    return t;
  }();
  const auto found = table->find(name);
  return found == table->end() ? 0 : found->second;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One tag as the tokenizer reads it.
struct Tag {
  bool complete = false;  // a tag cut by the end of the page is dropped
  std::size_t end = 0;    // just past its '>'
  std::string name;       // ASCII lower case
  std::size_t attributes = 0;
  bool self_closing = false;
  bool font_breakout = false;        // a color, face or size attribute (font leaves SVG then)
  std::string_view attribute_text;  // everything between the name and the '>'
};

// Reads the tag whose name starts at `at`, attribute by attribute so that a '>' inside a quoted
// value does not end it.
Tag read_tag(std::string_view page, std::size_t at) {
  Tag tag;
  const std::size_t n = page.size();
  std::size_t i = at;
  while (i < n && !is_space(page[i]) && page[i] != '/' && page[i] != '>') tag.name += lower(page[i++]);
  const std::size_t attributes_start = i;
  while (i < n) {
    const char c = page[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '>') {
      tag.complete = true;
      tag.end = i + 1;
      tag.attribute_text = page.substr(attributes_start, i - attributes_start);
      return tag;
    } else if (c == '/') {
      ++i;
      if (i < n && page[i] == '>') tag.self_closing = true;
    } else {
      // An attribute: its name (a leading '=' belongs to it), then an optional value.
      const std::size_t name_start = i++;
      while (i < n && !is_space(page[i]) && page[i] != '/' && page[i] != '>' && page[i] != '=') ++i;
      ++tag.attributes;
      const std::string_view name = page.substr(name_start, i - name_start);
      if (name.size() == 4 || name.size() == 5) {
        std::string lowered;
        for (char ch : name) lowered += lower(ch);
        tag.font_breakout = tag.font_breakout || lowered == "color" || lowered == "face" || lowered == "size";
      }
      std::size_t j = i;
      while (j < n && is_space(page[j])) ++j;
      if (j >= n || page[j] != '=') continue;
      ++j;
      while (j < n && is_space(page[j])) ++j;
      if (j < n && (page[j] == '"' || page[j] == '\'')) {
        const std::size_t close = page.find(page[j], j + 1);
        if (close == std::string_view::npos) return tag;  // the page ends inside the value
        i = close + 1;
      } else {
        while (j < n && !is_space(page[j]) && page[j] != '>') ++j;
        i = j;
      }
    }
  }
  return tag;
}

// Just past the end of the comment whose "<!--" ends at `at`, as the tokenizer ends it.
std::size_t comment_end(std::string_view page, std::size_t at) {
  if (page.substr(at).starts_with(">")) return at + 1;   // "<!-->"
  if (page.substr(at).starts_with("->")) return at + 2;  // "<!--->"
  for (std::size_t from = at;;) {
    const std::size_t dashes = page.find("--", from);
    if (dashes == std::string_view::npos) return page.size();
    const std::string_view after = page.substr(dashes + 2);
    if (after.starts_with(">")) return dashes + 3;
    if (after.starts_with("!>")) return dashes + 4;
    from = dashes + 1;
  }
}

// The start of the end tag that closes a raw text element, or the end of the page.
std::size_t raw_text_end(std::string_view page, std::size_t from, std::string_view name) {
  for (;;) {
    const std::size_t at = page.find("</", from);
    if (at == std::string_view::npos) return page.size();
    std::size_t i = at + 2;
    std::size_t k = 0;
    while (k < name.size() && i < page.size() && lower(page[i]) == name[k]) ++i, ++k;
    if (k == name.size() && i < page.size() && (is_space(page[i]) || page[i] == '/' || page[i] == '>')) return at;
    from = at + 2;
  }
}

class Scanner {
 public:
  Scanner(std::string_view page, const MarkupLimits& limits) : page_(page), limits_(limits) {
    select_id_ = intern("select");
  }

  MarkupMeasure run() {
    const std::size_t n = page_.size();
    std::size_t i = 0;
    while (i < n && fits()) {
      const std::size_t lt = page_.find('<', i);
      if (lt == std::string_view::npos) {
        text();
        break;
      }
      if (lt > i) text();
      i = lt;
      const char next = i + 1 < n ? page_[i + 1] : '\0';
      if (page_.substr(i).starts_with("<!--")) {
        i = comment_end(page_, i + 4);
      } else if (next == '!' || next == '?') {  // doctype, bogus comment: up to the first '>'
        const std::size_t gt = page_.find('>', i + 2);
        i = gt == std::string_view::npos ? n : gt + 1;
      } else if (next == '/') {
        const char first = i + 2 < n ? page_[i + 2] : '\0';
        if (is_alpha(first)) {
          const Tag tag = read_tag(page_, i + 2);
          if (!tag.complete) break;
          end_tag(tag.name);
          i = tag.end;
        } else if (first == '>') {
          i += 3;
        } else {
          const std::size_t gt = page_.find('>', i + 2);
          i = gt == std::string_view::npos ? n : gt + 1;
        }
      } else if (is_alpha(next)) {
        const Tag tag = read_tag(page_, i + 1);
        if (!tag.complete) break;
        i = tag.end;
        const std::optional<std::string> raw = start_tag(tag);
        if (raw && fits()) {
          if (*raw == "plaintext") break;  // the rest of the page is text
          i = raw_text_end(page_, i, *raw);
        }
      } else {
        text();  // a '<' that opens no tag
        ++i;
      }
    }
    return measure_;
  }

 private:
  enum Namespace : std::uint8_t { kHtml, kSvg, kMathMl };
  struct Open {
    std::uint32_t id;
    std::uint32_t flags;
    Namespace ns;
    bool html_children;  // its children are HTML: an HTML element, or an integration point
    bool raw_text;       // an HTML child of it may hold raw text
    std::uint64_t serial;  // of a formatting element, else 0
  };
  struct Active {
    bool marker;
    std::uint32_t id;
    std::string key;        // name and attribute text: of equal entries, only three are kept
    std::size_t key_hash;   // compared first, so that long equal prefixes cost nothing
    std::uint64_t serial;   // the open element it stands for, 0 when none is open
  };

  bool fits() const { return measure_.verdict == MarkupVerdict::Fits; }

  void add_work(std::uint64_t steps) {
    measure_.work += steps;
    if (measure_.work > limits_.work && fits()) measure_.verdict = MarkupVerdict::TooMuchWork;
  }

  void attributes(std::size_t count) {
    measure_.max_attributes = std::max(measure_.max_attributes, count);
    if (count > limits_.attributes && fits()) measure_.verdict = MarkupVerdict::TooManyAttributes;
    add_work(static_cast<std::uint64_t>(count) * (count > 0 ? count - 1 : 0) / 2);
  }

  std::uint32_t intern(const std::string& name) {
    const auto [it, added] = ids_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added) {
      names_.push_back(name);
      flags_.push_back(flags_of(name));
      positions_.emplace_back();
    }
    return it->second;
  }

  bool in_foreign() const { return !stack_.empty() && !stack_.back().html_children; }

  void push(std::uint32_t id, Namespace ns, std::uint64_t serial) {
    const bool integration =
        (ns == kSvg && (flags_[id] & kSvgIntegration)) || (ns == kMathMl && (flags_[id] & kMathIntegration));
    const std::uint32_t f = ns == kHtml ? flags_[id] : integration ? kSpecial | kScopeBoundary : 0;
    // Whether annotation-xml holds HTML depends on an attribute; its children are taken as HTML
    // for their nesting, but none of them as raw text, which would hide markup from the count.
    const bool parent_raw_text = stack_.empty() || stack_.back().raw_text;
    const bool raw_text = parent_raw_text && (ns == kHtml || (integration && names_[id] != "annotation-xml"));
    const auto at = static_cast<std::uint32_t>(stack_.size());
    stack_.push_back({id, f, ns, ns == kHtml || integration, raw_text, serial});
    positions_[id].push_back(at);
    if (f & kSpecial) specials_.push_back(at);
    if ((f & kStopsListItem) && !(f & kListItemTransparent)) item_stoppers_.push_back(at);
    if (f & kScopeBoundary) boundaries_.push_back(at);
    measure_.max_depth = std::max(measure_.max_depth, stack_.size());
    if (stack_.size() > limits_.depth && fits()) measure_.verdict = MarkupVerdict::TooDeep;
  }

  // The parser takes a form out of the middle of its stack and leaves what is above it open:
  // the entry stays here, counted, but is no longer a form.
  void remove_from_middle(std::uint32_t position) {
    Open& entry = stack_[position];
    positions_[entry.id].pop_back();
    for (std::vector<std::uint32_t>* list : {&specials_, &item_stoppers_, &boundaries_}) {
      const auto found = std::find(list->begin(), list->end(), position);
      if (found != list->end()) list->erase(found);
    }
    entry.id = intern("");
    entry.flags = 0;
    positions_[entry.id].push_back(position);
  }

  void pop() {
    const Open top = stack_.back();
    const auto at = static_cast<std::uint32_t>(stack_.size() - 1);
    stack_.pop_back();
    positions_[top.id].pop_back();
    if (!specials_.empty() && specials_.back() == at) specials_.pop_back();
    if (!item_stoppers_.empty() && item_stoppers_.back() == at) item_stoppers_.pop_back();
    if (!boundaries_.empty() && boundaries_.back() == at) boundaries_.pop_back();
    if (top.serial != 0) {
      // Closed without its own end tag, it stays in the list and will be re-opened.
      for (std::size_t k = active_.size(); k-- > 0;) {
        add_work(1);
        if (active_[k].serial == top.serial) {
          active_[k].serial = 0;
          break;
        }
      }
    }
    if ((top.flags & kMarker) && top.ns == kHtml) {
      while (!active_.empty()) {
        const bool marker = active_.back().marker;
        active_.pop_back();
        if (marker) break;
      }
    }
  }

  void pop_to(std::uint32_t position) {
    while (stack_.size() > position) pop();
  }

  bool top_is(std::initializer_list<std::string_view> names) const {
    if (stack_.empty() || stack_.back().ns != kHtml) return false;
    const std::string& top = names_[stack_.back().id];
    return std::find(names.begin(), names.end(), top) != names.end();
  }

  // Where the topmost open element of the name is, when no scope boundary (nor, in button
  // scope, a button) lies above it.
  std::optional<std::uint32_t> in_scope(std::uint32_t id, bool button_scope) {
    if (positions_[id].empty()) return std::nullopt;
    const std::uint32_t at = positions_[id].back();
    if (!boundaries_.empty() && boundaries_.back() > at) return std::nullopt;
    if (button_scope && opened_above(intern("button"), at)) return std::nullopt;
    return at;
  }

  // A new list item closes the open one of these names, unless a special element other than
  // address, div and p lies above it.
  void close_list_item(std::initializer_list<std::uint32_t> ids) {
    std::optional<std::uint32_t> at;
    for (std::uint32_t id : ids) {
      if (!positions_[id].empty() && (!at || positions_[id].back() > *at)) at = positions_[id].back();
    }
    if (at && (item_stoppers_.empty() || item_stoppers_.back() <= *at)) pop_to(*at);
  }

  bool opened_above(std::uint32_t id, std::uint32_t position) const {
    return !positions_[id].empty() && positions_[id].back() > position;
  }

  // The list entry of a formatting element of this name after the last marker.
  std::optional<std::size_t> active_entry(std::uint32_t id) {
    for (std::size_t k = active_.size(); k-- > 0;) {
      add_work(1);
      if (active_[k].marker) return std::nullopt;
      if (active_[k].id == id) return k;
    }
    return std::nullopt;
  }

  // Formatting elements that an end tag closed early are opened again, innermost last.
  void reopen_formatting() {
    if (active_.empty() || active_.back().marker || active_.back().serial != 0) return;
    std::size_t first = active_.size() - 1;
    while (first > 0 && !active_[first - 1].marker && active_[first - 1].serial == 0) --first;
    for (std::size_t k = first; k < active_.size() && fits(); ++k) {
      add_work(kReopenWeight);
      active_[k].serial = ++serial_;
      push(active_[k].id, kHtml, active_[k].serial);
    }
  }

  void text() {
    if (!in_foreign()) reopen_formatting();
  }

  bool in_select() const { return !positions_[select_id_].empty(); }

  // Returns the name of a raw text element it opened.
  std::optional<std::string> start_tag(const Tag& tag) {
    const std::uint32_t id = intern(tag.name);
    const std::uint32_t f = flags_[id];
    if (in_foreign() && ((f & kBreakout) || (tag.name == "font" && tag.font_breakout))) {
      while (in_foreign()) pop();  // back to HTML content, where the tag is read again
    }
    add_work(stack_.size());
    if (in_foreign()) {
      attributes(tag.attributes);
      if (!tag.self_closing) push(id, stack_.back().ns, 0);
      return std::nullopt;
    }
    if (f & kForeignRoot) {
      attributes(tag.attributes);
      reopen_formatting();
      if (!tag.self_closing) push(id, tag.name == "svg" ? kSvg : kMathMl, 0);
      return std::nullopt;
    }
    if (f & kDocumentLevel) {
      // Their attributes are merged into the one element, each compared with those it has.
      std::size_t& total = tag.name == "body" ? body_attributes_ : html_attributes_;
      add_work(static_cast<std::uint64_t>(total) * tag.attributes);
      total += tag.attributes;
      attributes(total);
      return std::nullopt;
    }
    if (f & kTablePart) {
      // Outside a table the parser ignores them; inside, it opens the row and body a cell needs.
      if (positions_[intern("table")].empty() && positions_[intern("template")].empty()) return std::nullopt;
      const bool cell = tag.name == "td" || tag.name == "th";
      if ((cell || tag.name == "tr") && top_is({"table"})) push(intern("tbody"), kHtml, 0);
      if (cell && top_is({"table", "tbody", "thead", "tfoot"})) push(intern("tr"), kHtml, 0);
    }
    if ((tag.name == "a" || tag.name == "nobr") && active_entry(id)) end_tag(tag.name);
    // End tags the parser implies. Where its rule is more involved than these, or inside a
    // select, the element is left open here, which can only count more nesting.
    if (tag.name == "form" && !positions_[id].empty()) return std::nullopt;  // one form at a time
    if (in_select()) {
      if (tag.name == "option") {
        if (top_is({"option"})) pop();
      } else if (tag.name == "optgroup") {
        while (top_is({"option", "optgroup"})) pop();
      }
    } else if (tag.name == "li") {
      close_list_item({id});
    } else if (tag.name == "dd" || tag.name == "dt") {
      close_list_item({intern("dd"), intern("dt")});
    } else if (tag.name == "button") {
      if (const auto at = in_scope(id, false)) pop_to(*at);
    } else if (tag.name == "option") {
      if (top_is({"option"})) pop();
    } else if (tag.name == "optgroup") {
      while (top_is({"option", "optgroup"})) pop();
    } else if (tag.name == "tr") {
      while (top_is({"td", "th", "tr"})) pop();
    } else if (tag.name == "td" || tag.name == "th") {
      if (top_is({"td", "th"})) pop();
    } else if (tag.name == "tbody" || tag.name == "thead" || tag.name == "tfoot") {
      while (top_is({"td", "th", "tr", "tbody", "thead", "tfoot"})) pop();
    } else if (tag.name.size() == 2 && tag.name[0] == 'h' && tag.name[1] >= '1' && tag.name[1] <= '6') {
      if (top_is({"h1", "h2", "h3", "h4", "h5", "h6"})) pop();
    } else if (tag.name == "rb" || tag.name == "rp" || tag.name == "rt" || tag.name == "rtc") {
      if (top_is({"rb", "rp", "rt", "rtc"})) pop();
    }
    if ((f & kClosesP) && !in_select()) {
      if (const auto at = in_scope(intern("p"), true)) pop_to(*at);
    }
    if (!(f & kNoReopen)) reopen_formatting();
    attributes(tag.attributes);
    if (f & kVoid) return std::nullopt;

    std::uint64_t serial = 0;
    if ((f & kFormatting) && !in_select()) {  // a select keeps none
      // Of three equal entries after the last marker, the earliest leaves the list.
      std::string key = tag.name + '\0' + std::string(tag.attribute_text);
      const std::size_t key_hash = std::hash<std::string>{}(key);
      std::size_t equal = 0;
      std::optional<std::size_t> earliest;
      for (std::size_t k = active_.size(); k-- > 0;) {
        add_work(1);
        if (active_[k].marker) break;
        if (active_[k].key_hash == key_hash && active_[k].key == key) {
          ++equal;
          earliest = k;
        }
      }
      if (equal >= 3) active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(*earliest));
      serial = ++serial_;
      active_.push_back({false, id, std::move(key), key_hash, serial});
    }
    const bool raw_text_allowed = stack_.empty() || stack_.back().raw_text;
    push(id, kHtml, serial);
    if (f & kMarker) active_.push_back({true, id, {}, 0, 0});
    if (raw_text_allowed && (tag.name == "plaintext" || (f & kRawText))) return tag.name;
    return std::nullopt;
  }

  void end_tag(const std::string& name) {
    const std::uint32_t id = intern(name);
    const std::uint32_t f = flags_[id];
    add_work(stack_.size());
    if (name == "br") {  // read as a start tag
      if (!in_foreign()) reopen_formatting();
      return;
    }
    // Inside a select the parser ignores most tags; here they are all taken, and only these
    // close anything, which can only count more nesting.
    if (in_select() && name != "option" && name != "optgroup" && name != "select") return;
    const std::vector<std::uint32_t>& open = positions_[id];
    const std::optional<std::uint32_t> position =
        open.empty() ? std::nullopt : std::optional<std::uint32_t>(open.back());
    if ((f & kFormatting) && !in_foreign()) {
      if (const std::optional<std::size_t> entry = active_entry(id)) {
        const bool special_above = position && !specials_.empty() && specials_.back() > *position;
        if (position && !special_above) pop_to(*position);
        // With a special element above it, the parser moves that element under a copy of it:
        // about as deep as before, so the stack is left as it is.
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(std::min(*entry, active_.size() - 1)));
        return;
      }
    }
    if (!position) return;
    if (name == "form" && *position + 1 != stack_.size()) {
      remove_from_middle(*position);
      return;
    }
    if (f & kSpecial) {
      if (!boundaries_.empty() && boundaries_.back() > *position) return;
      // Button scope and list item scope have boundaries of their own.
      if (name == "p" && opened_above(intern("button"), *position)) return;
      if (name == "li" && (opened_above(intern("ul"), *position) || opened_above(intern("ol"), *position))) return;
    } else if (!specials_.empty() && specials_.back() > *position) {
      return;
    }
    pop_to(*position);
  }

  std::string_view page_;
  MarkupLimits limits_;
  MarkupMeasure measure_;

  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> flags_;
  std::vector<std::vector<std::uint32_t>> positions_;  // per name, where it is open

  std::vector<Open> stack_;
  std::vector<std::uint32_t> specials_;    // positions of open special elements
  std::vector<std::uint32_t> boundaries_;  // positions of open scope boundaries
  std::vector<std::uint32_t> item_stoppers_;  // positions of open specials other than address, div, p
  std::vector<Active> active_;
  std::uint64_t serial_ = 0;
  std::uint32_t select_id_ = 0;
  std::size_t html_attributes_ = 0;
  std::size_t body_attributes_ = 0;
};

}  // namespace

MarkupMeasure measure_markup(std::string_view page, const MarkupLimits& limits) {
  return Scanner(page, limits).run();
}

}  // namespace bw::html
