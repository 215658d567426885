#pragma once
// Property-list files whose root is a dictionary: read whole (XML or binary)
// and written back whole.
#include <optional>
#include <string>
#include <string_view>

#include "platform/objects.h"

namespace platform::property_list {

// The root dictionary of a property-list file, XML or binary. Null when the
// file is missing or unreadable, is no property list, is hostile (see
// property_list_reader.h), or its root is not a dictionary. `complete` is
// cleared when a value had no exact object form (keyed-archive identifiers,
// nulls, integers beyond 64 bits, dates that would move), so that the
// dictionary is not written back without it.
Object read_dictionary(TextView path, bool* complete = nullptr);
Object dictionary_from_data(std::string_view bytes, bool* complete = nullptr);

// The file form of a dictionary: XML, unless a value is beyond what XML
// carries to other readers (a text with a character XML 1.0 forbids, a date
// with a fraction of a second or outside the years 0 to 9999); then binary,
// so that nothing is lost. Absent when a value, at any depth, is not a
// property-list object, a key is not a text, a text holds a lone surrogate,
// or a value nests deeper than kMaxNesting below the root.
std::optional<std::string> data_for_dictionary(const Object& dictionary);

// Writes the dictionary through a temporary file and a rename; false, and
// the file untouched, when it has no file form or the write failed.
bool write_dictionary(TextView path, const Object& dictionary);

}  // namespace platform::property_list
