/*
 * Maps case, filters characters, searches without regard to case, and splits or replaces text. The
 * case mappings copy the view into an ICU string, transform it and copy it back. Folding and
 * searching share one caseless form, whose positions need not match those of the original text, so
 * the search gives only a yes or no. Splitting and replacing bypass ICU and compare raw units. The
 * break rules and character sets are built on first use and then shared.
 */
#include "platform/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>

#include <memory>

namespace platform::text {

namespace {

icu::UnicodeString to_icu(TextView t) { return icu::UnicodeString(t.data(), int32_t(t.size())); }
Text from_icu(const icu::UnicodeString& u) { return Text(u.getBuffer(), std::size_t(u.length())); }

// Segments of non-white space and of white space, so toTitle starts a word
// only after white space (the default word rules also start one after "-").
std::unique_ptr<icu::BreakIterator> white_space_words() {
    // Compiled once, then cloned for each call, because a break iterator carries its text and
    // position. If the rules fail to compile the result is null, and capitalized() falls back to
    // plain lower case.
    static const std::unique_ptr<icu::RuleBasedBreakIterator> rules = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse_error;
        auto it = std::make_unique<icu::RuleBasedBreakIterator>(
            icu::UnicodeString(u"!!forward; [^[:White_Space:]]+; [:White_Space:]+;"), parse_error, status);
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return rules ? std::unique_ptr<icu::BreakIterator>(rules->clone()) : nullptr;
}

const icu::UnicodeSet& set_of(CharacterClass cls) {
    auto make = [](const char16_t* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set(icu::UnicodeString(pattern), status);
        set.freeze();
        return set;
    };
    static const icu::UnicodeSet alphanumeric = make(u"[[:L:][:M:][:N:]]");
    static const icu::UnicodeSet letters = make(u"[[:L:][:M:]]");
    return cls == CharacterClass::Alphanumeric ? alphanumeric : letters;
}

// The canonical caseless form: NFD(fold(NFD(t))).
icu::UnicodeString caseless(TextView t) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return to_icu(t).foldCase();
    icu::UnicodeString once = nfd->normalize(to_icu(t), status);
    once.foldCase();
    // Folding can leave text that is no longer normalized, hence the second pass. For example
    // U+00C9 becomes "E" + U+0301, then "e" + U+0301, the same as its lower-case form.
    icu::UnicodeString out = nfd->normalize(once, status);
    return U_SUCCESS(status) ? out : once;
}

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

}  // namespace

Text lowercase(TextView t) { return from_icu(to_icu(t).toLower(icu::Locale::getRoot())); }

Text uppercase(TextView t) { return from_icu(to_icu(t).toUpper(icu::Locale::getRoot())); }

Text capitalized(TextView t) {
    std::unique_ptr<icu::BreakIterator> words = white_space_words();
    icu::UnicodeString u = to_icu(t);
    if (!words) return from_icu(u.toLower(icu::Locale::getRoot()));
    return from_icu(u.toTitle(words.get(), icu::Locale::getRoot(), 0));
}

Text keeping_only(TextView t, CharacterClass cls) {
    const icu::UnicodeSet& set = set_of(cls);
    Text out;
    out.reserve(t.size());
    const std::size_t n = t.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t start = i;
        UChar32 c;
        // Moves i on by one unit, or by two for a surrogate pair. An unpaired surrogate comes back
        // as itself, is in neither set, and is dropped.
        U16_NEXT(t.data(), i, n, c);
        if (set.contains(c)) out.append(t.substr(start, i - start));
    }
    return out;
}

bool contains_case_insensitive(TextView haystack, TextView needle) {
    if (needle.empty()) return false;
    const icu::UnicodeString h = caseless(haystack);
    const icu::UnicodeString x = caseless(needle);
    if (x.isEmpty()) return false;
    // A match that ends inside a combining sequence ("e" in "e" + acute)
    // is not the same character and does not count.
    for (int32_t at = h.indexOf(x); at >= 0; at = h.indexOf(x, at + 1)) {
        // With needle "e" and haystack "e" + acute + "e", the match at 0 ends before a mark and is
        // passed over; the one at 2 ends the text and counts.
        const int32_t end = at + x.length();
        if (end >= h.length() || !is_mark(h.char32At(end))) return true;
    }
    return false;
}

Text case_folded(TextView t) { return from_icu(caseless(t)); }

std::vector<Text> components_separated_by(TextView t, TextView separator) {
    std::vector<Text> pieces;
    // An empty separator would be found at `from` each time and never move it on, so the loop
    // would not end.
    if (separator.empty()) {
        pieces.emplace_back(t);
        return pieces;
    }
    std::size_t from = 0;
    for (std::size_t at; (at = t.find(separator, from)) != TextView::npos; from = at + separator.size())
        pieces.emplace_back(t.substr(from, at - from));
    pieces.emplace_back(t.substr(from));
    return pieces;
}

Text replacing_occurrences(TextView t, TextView target, TextView replacement) {
    if (target.empty()) return Text(t);
    Text out;
    std::size_t from = 0;
    // The search resumes after the target in `t`, so inserted text is never searched: "aaa" with
    // "aa" replaced by "b" gives "ba".
    for (std::size_t at; (at = t.find(target, from)) != TextView::npos; from = at + target.size()) {
        out.append(t.substr(from, at - from));
        out.append(replacement);
    }
    out.append(t.substr(from));
    return out;
}

}  // namespace platform::text
