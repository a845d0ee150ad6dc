// What a merchant reader hands back, and the text helpers the readers share.
//
// A reader never fails: every problem it meets (a refused URL, a blocked host, a page without
// offers) becomes a French note that begins with the merchant's display name and " : ". The one
// exception is a page reader helper that could not be started: no page of a job can get past
// that, so it is handed back as a failure for the job to end on. A helper that started but
// failed on a page (a signal, its time limit, an answer that is not one) gives a note too, and
// the reading says the page was not read: it is no page without offers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "records/offer.h"
#include "platform/html.h"

namespace bw {

struct SourceReading {
  std::vector<Offer> offers;       // in the reader's order
  std::vector<std::string> notes;  // French texts, in the reader's order
  // Set, with no offers and no notes, when the page reader helper could not be started.
  std::optional<AppError> reader_failure;
  // Set, with no offers and the one note saying so, when the page reader helper failed on the
  // page: what happened, naming the helper ("/chemin/brickwarden-page-reader : arrêté par le
  // signal SIGSEGV").
  std::optional<std::string> page_failure;
};

// The text with Unicode white space trimmed at both ends, cut at the last character boundary
// that keeps it within `limit` bytes, and trimmed again at the end after a cut.
std::string clip_text(std::string_view text, std::size_t limit);

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary
// (an ill-formed byte counts as one character of its own).
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit);

// The text pieces below an element, in document order, joined with `separator`.
std::string element_text(const html::Element& element, std::string_view separator);
// The words of a text (its runs of non-white-space characters) joined by single spaces.
std::string collapse_white_space(std::string_view text);

}  // namespace bw
