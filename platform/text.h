#pragma once
// Text services the string operations need beyond plain UTF-16 units: case
// mappings, character classes and the case-insensitive search. Lengths and
// positions stay UTF-16 code units throughout.
#include <vector>

#include "platform/utf8.h"

namespace platform::text {

// Case mappings in the root locale, so the user's locale never changes them.
// A mapping may change the length (upper case of "straße" is "STRASSE").
Text lowercase(TextView t);
Text uppercase(TextView t);
// The first letter of each word in upper case, the rest in lower case; a
// word starts only after white space (spaces, tabs, line ends).
Text capitalized(TextView t);

enum class CharacterClass {
    Alphanumeric,  // letters, marks and numbers
    Letter,        // letters and marks
};
// `t` with every code point outside the class removed; the order of the
// others is kept, and a character outside the BMP is kept or removed whole.
Text keeping_only(TextView t, CharacterClass cls);

// Whether `needle` occurs in `haystack` compared without regard to case
// (full case folding, canonically equivalent forms equal). An empty needle
// is never found.
bool contains_case_insensitive(TextView haystack, TextView needle);
// The caseless form of a text: two texts that differ only in case (or in
// canonically equivalent forms) give the same.
Text case_folded(TextView t);

// Plain unit-for-unit operations.
// The pieces between the occurrences of `separator`; one piece, the whole
// text, for an empty separator.
std::vector<Text> components_separated_by(TextView t, TextView separator);
// Every occurrence of `target`, found from the start without overlap,
// replaced; an empty target replaces nothing.
Text replacing_occurrences(TextView t, TextView target, TextView replacement);

}  // namespace platform::text
