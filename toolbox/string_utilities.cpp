// Case changes, splitting, insertion, replacement, character classes,
// trimming, substrings, concatenation, date text and the three tests.
// Positions and counts are UTF-16 units; an int argument is widened with its
// sign, so a negative one is beyond every text's end.
#include <cstdint>

#include "platform/locale_dates.h"
#include "platform/text.h"
#include "toolbox/string_handling.h"

namespace toolbox {

namespace {

using platform::describe;
using platform::require_text;
using platform::Text;

Object text(Text t) { return Object::text(std::move(t)); }
// The tests answer the words "YES" and "NO" as text, not a boolean.
Object yes_no(bool yes) { return Object::text(yes ? u"YES" : u"NO"); }

// -1 becomes 18446744073709551615, so one comparison with the length rejects negative and too
// large values alike.
std::uint64_t widened(std::int32_t v) { return std::uint64_t(std::int64_t(v)); }

// The argument that a platform step takes as its text operand, where an
// absent one raises (as appending or searching for nothing does).
const Text& operand(const Object& o, const char* selector) {
    // The caller's selector appears in the error for an absent argument; the type check itself
    // goes under "length".
    const Text* t = require_text(o, "length");
    if (!t) throw platform::Exception(platform::kInvalidArgumentException, std::string(selector) + ": nil argument");
    return *t;
}

}  // namespace

Object cNSStringHandling::hChangeCaseFiles(const Object& t, const Object& case_word) {
    const Text T = describe(t);
    const Text M = describe(case_word);
    if (M == u"1") return text(platform::text::lowercase(T));
    if (M == u"2") return text(platform::text::uppercase(T));
    if (M == u"3") return text(platform::text::capitalized(T));
    // Any word other than "1", "2" or "3" leaves the text unchanged.
    return text(T);
}

Object cNSStringHandling::hSplitString(const Object& t, const Object& separator) {
    std::vector<Object> pieces;
    for (Text& piece : platform::text::components_separated_by(describe(t), describe(separator)))
        pieces.push_back(text(std::move(piece)));
    return Object::array(std::move(pieces));
}

// A mutable text is changed in place, so the caller's own object changes as well as the answer.
// Inserting "X" at 2 in "abcd" gives "abXcd", and position 4 appends.
Object cNSStringHandling::hInsertStringInString(const Object& t, const Object& value, std::int32_t position) {
    // Only a mutable text changes; anything else, or a position outside
    // 0...length, leaves T as it was.
    if (auto* m = t.as<platform::MutableTextValue>()) {
        const std::uint64_t at = widened(position);
        if (at <= m->text.size()) m->text.insert(std::size_t(at), describe(value));
    }
    // Described after the insertion, so the answer includes it.
    return text(describe(t));
}

Object cNSStringHandling::hReplaceStringInString(const Object& t, const Object& target, const Object& replacement) {
    const Text X = describe(target);
    const Text Y = describe(replacement);
    const Text* T = require_text(t, "stringByReplacingOccurrencesOfString:withString:");
    // An absent text gives an absent result here, where most methods in this class answer a text.
    if (!T) return {};
    return text(platform::text::replacing_occurrences(*T, X, Y));
}

Object cNSStringHandling::hRemoveNonLetters(const Object& t, const Object& class_word) {
    const Text M = describe(class_word);
    const bool alphanumeric = M == u"NA";
    // "NA" keeps letters and digits, "OL" letters alone. Any other word returns before
    // require_text, so the argument's type is not checked.
    if (!alphanumeric && M != u"OL") return text(describe(t));
    const Text* T = require_text(t, "componentsSeparatedByCharactersInSet:");
    if (!T) return text(describe(t));
    using platform::text::CharacterClass;
    return text(platform::text::keeping_only(*T, alphanumeric ? CharacterClass::Alphanumeric : CharacterClass::Letter));
}

Object cNSStringHandling::hStripString(const Object& t, const Object& side_word, std::int32_t count) {
    const Text* T = require_text(t, "length");
    if (!T || T->empty()) return text(describe(t));
    const Text M = describe(side_word);
    const std::uint64_t length = T->size();
    if (M == u"fRight") {
        // Unsigned arithmetic: a count above the length wraps beyond the end.
        const std::uint64_t end = length - widened(count);
        // For "abcde", a count of 2 gives end 3 and "abc". A count of 7 wraps to a huge end and -1
        // gives 6; both fail the test and the whole text is answered.
        if (end <= length) return text(T->substr(0, std::size_t(end)));
    } else if (M == u"fLeft") {
        const std::uint64_t start = widened(count);
        // For "abcde", a count of 2 gives "cde" and 5 gives an empty text; 6 or -1 falls through
        // to the whole text.
        if (start <= length) return text(T->substr(std::size_t(start)));
    }
    return text(*T);
}

Object cNSStringHandling::hSubsectionString(const Object& t, std::int32_t start, std::int32_t length) {
    const Text* T = require_text(t, "substringWithRange:");
    if (!T) return text(describe(t));
    const std::uint64_t a = widened(start);
    const std::uint64_t b = widened(length);
    // The first test keeps the subtraction from wrapping. Comparing a + b with the size could wrap
    // instead: start 2 with length -1 would sum to 1 and pass. For "abcde", start 2 accepts
    // lengths up to 3; a range that does not fit gives the whole text, not a shortened piece.
    if (a > T->size() || b > T->size() - a) return text(*T);
    return text(T->substr(std::size_t(a), std::size_t(b)));
}

Object cNSStringHandling::hNSDateToNSString(const Object& date) {
    // An absent date is answered as its description, while an object that is not a date raises
    // below.
    if (!date) return text(describe(date));
    const auto* d = date.as<platform::DateValue>();
    if (!d) platform::raise_unrecognized(date, "timeIntervalSinceReferenceDate");
    return text(platform::locale_dates::short_date_full_time(d->seconds_since_1970));
}

Object cNSStringHandling::hConcatString(const Object& first, const Object& second, const Object& third) {
    // Appending to nothing answers nothing, whatever the other parts are.
    const Text* P1 = require_text(first, "stringByAppendingString:");
    if (!P1) return text(describe(first));
    Text out = *P1;
    // An absent second or third part raises, unlike an absent first; the second is checked before
    // the third.
    out += operand(second, "stringByAppendingString:");
    out += operand(third, "stringByAppendingString:");
    return text(std::move(out));
}

Object cNSStringHandling::hStringContainsString(const Object& t, const Object& search) {
    const Text* T = require_text(t, "rangeOfString:options:");
    // This return comes before the search text is checked, so an absent search raises only when
    // there is a text to search.
    if (!T) return yes_no(false);
    return yes_no(platform::text::contains_case_insensitive(*T, operand(search, "rangeOfString:options:")));
}

Object cNSStringHandling::hStringBeginsWith(const Object& t, const Object& prefix) {
    const Text* T = require_text(t, "hasPrefix:");
    if (!T) return yes_no(false);
    const Text* X = require_text(prefix, "length");
    // An empty or absent prefix answers "NO".
    return yes_no(X && !X->empty() && T->starts_with(*X));
}

Object cNSStringHandling::hStringEndWith(const Object& t, const Object& suffix) {
    const Text* T = require_text(t, "length");
    const Text* X = require_text(suffix, "length");
    // The size test keeps the subtraction below from wrapping. An empty suffix passes and answers
    // "YES", the opposite of hStringBeginsWith with an empty prefix.
    if (!T || !X || T->size() < X->size()) return yes_no(false);
    // "cat.png" with ".png" compares 4 units from position 3.
    return yes_no(T->compare(T->size() - X->size(), X->size(), *X) == 0);
}

}  // namespace toolbox
