// Reading a record that JSON writes either as an object of named fields (any order) or as an
// array of its fields in field order: the one loop behind the readers of offers, typed-in
// offers, projects, slots, needs and pending compositions.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/json.h"

namespace bw {

// How one kind of record is written.
struct RecordForm {
  std::string_view name;                     // the record as messages name it: "struct Project"
  std::span<const std::string_view> fields;  // keys in field order (at most 16)
  std::span<const bool> required;            // per field, whether an object must hold it; empty: none
  std::size_t min_elements = 0;              // fewest elements of the array form
  bool skip_unknown_keys = false;            // else an unknown key is refused
};

// Reads one record at the reader's position. `read_field(reader, record, index)` reads the
// value of field `index`. Object form: an unknown key is refused ("unknown field") or skipped,
// a key given twice is refused ("duplicate field"), and a required key left out is refused
// ("missing field", in field order). Array form: the fields in order, at least `min_elements`
// ("invalid length {n}, expected {name} with {count} elements"), no more than there are fields.
// Any other value is "invalid type".
template <class Record, class ReadField>
Result<Record, json::Error> read_record(json::Reader& r, const RecordForm& form, ReadField read_field) {
  const std::size_t count = form.fields.size();
  assert(count <= 16 && (form.required.empty() || form.required.size() == count));
  const auto c = r.peek();
  if (!c) return r.peek_error("EOF while parsing a value");
  Record record;
  if (*c == '{') {
    BW_CHECK(r.enter());
    std::array<bool, 16> seen{};
    bool first = true;
    for (;;) {
      BW_TRY(const auto key, r.next_key(first));
      if (!key) break;
      std::size_t index = 0;
      while (index < count && form.fields[index] != *key) ++index;
      if (index == count && !form.skip_unknown_keys) return r.unknown_field(*key, form.fields);
      if (index < count && seen[index]) return r.duplicate_field(*key);
      BW_CHECK(r.colon());
      if (index == count) {
        BW_CHECK(r.skip_value());
        continue;
      }
      BW_CHECK(read_field(r, record, index));
      seen[index] = true;
    }
    for (std::size_t i = 0; i < form.required.size(); ++i) {
      if (form.required[i] && !seen[i]) return r.missing_field(form.fields[i]);
    }
    BW_CHECK(r.end_object());
    return record;
  }
  if (*c == '[') {
    BW_CHECK(r.enter());
    bool first = true;
    std::size_t read = 0;
    while (read < count) {
      BW_TRY(const bool more, r.has_next_element(first));
      if (!more) break;
      BW_CHECK(read_field(r, record, read));
      ++read;
    }
    if (read < form.min_elements) {
      return r.error("invalid length " + std::to_string(read) + ", expected " + std::string(form.name) + " with " +
                     std::to_string(count) + " elements");
    }
    BW_CHECK(r.end_array(read));
    return record;
  }
  return r.invalid_type(form.name);
}

// Reads a whole text holding one record (`read(reader)`), with nothing but JSON white space
// after it.
template <class Record, class Read>
Result<Record, json::Error> read_whole_text(std::string_view text, Read read) {
  json::Reader reader(text);
  BW_TRY(Record record, read(reader));
  BW_CHECK(reader.end());
  return record;
}

// Reads one record from a value received whole, on the parsed-value route with its depth guard.
template <class Record, class Read>
Result<Record, json::Error> read_received(const nlohmann::json& value, Read read) {
  Record record;
  BW_CHECK(json::read_received_value(value, [&](json::Reader& r) -> json::JStatus {
    BW_TRY(record, read(r));
    return {};
  }));
  return record;
}

}  // namespace bw
