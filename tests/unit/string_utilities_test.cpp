// The string operations where scripts cannot easily look: Unicode case and
// class rules, UTF-16 counting, the case-insensitive search, number coercion
// and localized dates. What scripts see is in tests/scripts/string_utilities.lua.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "platform/locale_dates.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "toolbox/string_handling.h"

using platform::Object;
using platform::Text;
using toolbox::cNSStringHandling;

namespace {

std::string u8(const Text& t) { return platform::utf8_from_text(t); }

class StringUtilities : public ::testing::Test {
protected:
    // The object is created by sending "new" through the runtime. sh is a plain pointer into what
    // instance holds, so instance has to stay a member for as long as sh is used. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        auto& rt = platform::Runtime::shared();
        instance = rt.send(rt.class_object(*rt.find_class("cNSStringHandling")), "new");
        sh = instance.as<cNSStringHandling>();
        ASSERT_NE(sh, nullptr);
    }
    // Gives a marker text for an object that holds no text, so a wrong result kind shows up as a
    // failed comparison and not as a null dereference.
    static Text text_of(const Object& o) {
        const Text* t = o.text_value();
        return t ? *t : u"<not text>";
    }
    Object instance;
    cNSStringHandling* sh = nullptr;
};

Object T(const char16_t* s) { return Object::text(s); }

}  // namespace

TEST_F(StringUtilities, CaseMappingsAreUnicodeAndLocaleIndependent) {
    // The word picks the mapping: "1" is lower case, "2" upper case and "3" a capital at the start
    // of each word.
    struct Case { Text in; const char16_t* word; Text out; };
    const Case cases[] = {
        {u"straße", u"2", u"STRASSE"},                     // longer than the input
        {u"ﬁle", u"2", u"FILE"},
        {u"ΟΔΟΣ", u"1", u"οδος"},                          // final sigma
        {u"İ", u"1", u"i\u0307"},                           // root locale, not Turkish
        {u"\U0001D400", u"1", u"\U0001D400"},               // a mathematical letter has no case
        {u"\U00010400", u"1", u"\U00010428"},               // Deseret: case outside the BMP
        {u"hello wORLD", u"3", u"Hello World"},
        {u"one\ttwo\nthree\r\nfour", u"3", u"One\tTwo\nThree\r\nFour"},
        {u"3rd-place o'neil", u"3", u"3rd-place O'neil"},  // words start after white space only
        {u"(hello) «world»", u"3", u"(Hello) «World»"},   // the first letter of the word
        {u"ǆemal", u"3", u"ǅemal"},                         // title case, not upper case
        {u"  ", u"3", u"  "},
        {u"", u"2", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u8(text_of(sh->hChangeCaseFiles(Object::text(c.in), T(c.word)))), u8(c.out)) << u8(c.in);
}

// "NA" keeps letters and numbers, "OL" letters only; both drop spaces and punctuation. So
// "IMG_0042 (copy).jpg" gives "IMG0042copyjpg" and "IMGcopyjpg".
TEST_F(StringUtilities, CharacterClassesKeepWholeCodePoints) {
    struct Case { Text in; Text na; Text ol; };
    const Case cases[] = {
        {u"IMG_0042 (copy).jpg", u"IMG0042copyjpg", u"IMGcopyjpg"},
        {u"café e\u0301 ß", u"cafée\u0301ß", u"cafée\u0301ß"},             // accents and combining marks stay
        {u"\U0001D400x\U0001D7CE", u"\U0001D400x\U0001D7CE", u"\U0001D400x"},  // math letter and digit, whole
        {u"\U00020000-\U0002A700", u"\U00020000\U0002A700", u"\U00020000\U0002A700"},  // CJK extensions
        {u"a\U0001F600b", u"ab", u"ab"},                                  // an emoji goes whole
        {u"½Ⅻ²٣", u"½Ⅻ²٣", u""},                                        // numbers of every kind
        {u"a\xD800" u"b\xDC80", u"ab", u"ab"},                                // lone surrogates are not letters
        {u"日本語\u00a0テスト", u"日本語テスト", u"日本語テスト"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u8(text_of(sh->hRemoveNonLetters(Object::text(c.in), T(u"NA")))), u8(c.na)) << u8(c.in);
        EXPECT_EQ(u8(text_of(sh->hRemoveNonLetters(Object::text(c.in), T(u"OL")))), u8(c.ol)) << u8(c.in);
    }
}

TEST_F(StringUtilities, PositionsAndCountsAreUtf16Units) {
    // Unit 0 is "a", units 1 and 2 are the two surrogates of the emoji, and unit 3 is "b". Start 1
    // with length 2 therefore takes exactly the emoji.
    const Object face = T(u"a\U0001F600b");  // 4 units
    EXPECT_EQ(text_of(sh->hSubsectionString(face, 1, 2)), u"\U0001F600");
    EXPECT_EQ(text_of(sh->hSubsectionString(face, 3, 1)), u"b");
    // "fRight" strips from the end and "fLeft" from the start. Three units off the right leave
    // "a"; stripping all four is still in range and leaves an empty text.
    EXPECT_EQ(text_of(sh->hStripString(face, T(u"fRight"), 3)), u"a");
    EXPECT_EQ(text_of(sh->hStripString(face, T(u"fLeft"), 4)), u"");
    EXPECT_EQ(text_of(sh->hStripString(T(u"e\u0301x"), T(u"fLeft"), 1)), u"\u0301x");  // a mark is its own unit
    // The insertion changes m itself. The emoji is 2 units, so index 2 is its end and still valid;
    // m then has 3 units, and the next call starts from that longer text.
    const Object m = Object::mutable_text(u"\U0001F600");
    EXPECT_EQ(text_of(sh->hInsertStringInString(m, T(u"|"), 2)), u"\U0001F600|");
    EXPECT_EQ(text_of(sh->hInsertStringInString(m, T(u"|"), 4)), u"\U0001F600|");  // beyond the 3 units: unchanged
    EXPECT_EQ(text_of(sh->hStringEndWith(T(u"x\U0001F600"), T(u"\U0001F600"))), u"YES");
}

TEST_F(StringUtilities, IntArgumentsAreWidenedWithTheirSign) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const Object p = T(u"photo.jpg");
    // "photo.jpg" has 9 units, so 10 is the first count past its end. For these values each
    // operation has to hand back its text unchanged. The negative ones would go wrong if they lost
    // their sign on the way to a wider type.
    for (const std::int32_t n : {-1, -9, kMin, kMax, 10}) {
        EXPECT_EQ(text_of(sh->hStripString(p, T(u"fRight"), n)), u"photo.jpg") << n;
        EXPECT_EQ(text_of(sh->hStripString(p, T(u"fLeft"), n)), u"photo.jpg") << n;
        EXPECT_EQ(text_of(sh->hSubsectionString(p, n, 1)), u"photo.jpg") << n;
        EXPECT_EQ(text_of(sh->hSubsectionString(p, 1, n)), u"photo.jpg") << n;
        // Made anew on each pass because a successful insertion alters the object, which would
        // carry one pass's result into the next.
        const Object m = Object::mutable_text(u"abc");
        EXPECT_EQ(text_of(sh->hInsertStringInString(m, T(u"X"), n)), u"abc") << n;
    }
    // A start and length that wrap around together stay out of range.
    EXPECT_EQ(text_of(sh->hSubsectionString(p, kMax, kMax)), u"photo.jpg");
    // Start 9 is the end of the text, and 9 + -9 is 0, so a check of the sum alone would accept
    // this range.
    EXPECT_EQ(text_of(sh->hSubsectionString(p, 9, -9)), u"photo.jpg");
}

TEST(Text, CaseInsensitiveSearchFoldsFullyAndMatchesWholeCharacters) {
    struct Case { Text haystack; Text needle; bool found; };
    const Case cases[] = {
        {u"Holiday.JPG", u"jpg", true},
        {u"STRASSE", u"straße", true},          // full folding: ß is ss
        {u"Straße", u"SS", true},
        {u"café", u"CAFE\u0301", true},         // precomposed and decomposed are one character
        {u"cafe\u0301", u"CAFÉ", true},
        {u"cafe\u0301", u"cafe", false},        // the e there carries an accent
        {u"café", u"cafe", false},
        {u"ΣΊΣΥΦΟΣ", u"σίσυφος", true},
        {u"\U00010400x", u"\U00010428X", true}, // case outside the BMP
        {u"abc", u"", false},
        {u"", u"a", false},
        {u"ab", u"abc", false},
    };
    // An empty needle counts as not found, even though plain substring searches usually find it at
    // position 0.
    for (const auto& c : cases)
        EXPECT_EQ(platform::text::contains_case_insensitive(c.haystack, c.needle), c.found)
            << u8(c.haystack) << " / " << u8(c.needle);
}

TEST(Text, SplitAndReplaceCompareUnitForUnit) {
    using V = std::vector<Text>;
    // Two separators in a row give an empty piece between them, so "a,b,,c" has four pieces.
    EXPECT_EQ(platform::text::components_separated_by(u"a,b,,c", u","), (V{u"a", u"b", u"", u"c"}));
    // An empty text still gives one piece, the empty one, so the result is not an empty list.
    EXPECT_EQ(platform::text::components_separated_by(u"", u","), (V{u""}));
    EXPECT_EQ(platform::text::components_separated_by(u"abc", u""), (V{u"abc"}));  // empty separator: one piece
    // A separator at the end leaves an empty last piece.
    EXPECT_EQ(platform::text::components_separated_by(u"x--y--", u"--"), (V{u"x", u"y", u""}));
    // The é here is one precomposed unit, so the separator "e" does not match inside it.
    EXPECT_EQ(platform::text::components_separated_by(u"café", u"e"), (V{u"café"}));
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // remaining "a" has no partner, giving "ba".
    EXPECT_EQ(platform::text::replacing_occurrences(u"aaa", u"aa", u"b"), u"ba");
    EXPECT_EQ(platform::text::replacing_occurrences(u"abc", u"", u"x"), u"abc");
    EXPECT_EQ(platform::text::replacing_occurrences(u"a.b.", u".", u""), u"ab");
}

TEST_F(StringUtilities, NumbersCoerceToTheirShortestDecimalText) {
    // Floats print the fewest digits that read back as the same double, and integral ones lose the
    // fraction. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it has already been
    // rounded to ...992 before it is converted.
    struct Case { Object number; Text text; };
    const Case cases[] = {
        {Object::integer(42), u"42"},
        {Object::integer(-7), u"-7"},
        {Object::integer(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808"},
        {Object::unsigned_integer(std::numeric_limits<std::uint64_t>::max()), u"18446744073709551615"},
        {Object::floating(2.0), u"2"},
        {Object::floating(-3.0), u"-3"},
        {Object::floating(2.5), u"2.5"},
        {Object::floating(0.1 + 0.2), u"0.30000000000000004"},
        {Object::floating(1.0 / 3.0), u"0.3333333333333333"},
        {Object::floating(9007199254740993.0), u"9007199254740992"},
        {Object::boolean(true), u"1"},
        {Object::boolean(false), u"0"},
    };
    for (const auto& c : cases) {
        // The word "0" selects no case mapping, so the answer is the bare coerced text of the
        // number.
        EXPECT_EQ(u8(text_of(sh->hChangeCaseFiles(c.number, T(u"0")))), u8(c.text));
        std::string bracketed = "<";  // appended: GCC 12 at -O3 misreads "<" + s + ">" as overlapping copies
        bracketed += u8(c.text);
        bracketed += ">";
        // The same number as a replacement argument, to show that both argument positions coerce
        // alike: 42 turns "<x>" into "<42>".
        EXPECT_EQ(u8(text_of(sh->hReplaceStringInString(T(u"<x>"), T(u"x"), c.number))), bracketed);
    }
    // A float that is integral selects the same row as the integer.
    EXPECT_EQ(text_of(sh->hChangeCaseFiles(T(u"ab"), Object::floating(2.0))), u"AB");
    // 2.5 coerces to "2.5", which names no mapping, so the text comes back unchanged.
    EXPECT_EQ(text_of(sh->hChangeCaseFiles(T(u"ab"), Object::floating(2.5))), u"ab");
}

TEST_F(StringUtilities, ArgumentsOfTheWrongKindRaiseTheirPlatformError) {
    const Object number = Object::integer(5);
    const Object date = Object::date(0);
    // True only for a platform exception with the invalid-argument name. Another name or no
    // exception gives false, while an exception of a different type passes through and fails the
    // test.
    auto raises = [](auto&& call) {
        try {
            call();
        } catch (const platform::Exception& e) {
            return e.name() == platform::kInvalidArgumentException;
        }
        return false;
    };
    // Only the replacement accepts a number, as the coercion test shows; the text that is searched
    // has to be a real text.
    EXPECT_TRUE(raises([&] { sh->hReplaceStringInString(number, T(u"5"), T(u"6")); }));
    // The word matters here: "NA" selects a filter that needs text, while the lower-case "na" at
    // the end of this test selects none and lets the number through.
    EXPECT_TRUE(raises([&] { sh->hRemoveNonLetters(number, T(u"NA")); }));
    EXPECT_TRUE(raises([&] { sh->hStripString(date, T(u"fLeft"), 1); }));
    EXPECT_TRUE(raises([&] { sh->hSubsectionString(number, 0, 1); }));  // not the range error it catches
    EXPECT_TRUE(raises([&] { sh->hNSDateToNSString(T(u"2024-07-04")); }));
    EXPECT_TRUE(raises([&] { sh->hConcatString(number, T(u"a"), T(u"b")); }));
    EXPECT_TRUE(raises([&] { sh->hConcatString(T(u"a"), number, T(u"b")); }));
    EXPECT_TRUE(raises([&] { sh->hStringContainsString(T(u"a"), number); }));
    EXPECT_TRUE(raises([&] { sh->hStringBeginsWith(date, T(u"a")); }));
    EXPECT_TRUE(raises([&] { sh->hStringEndWith(T(u"a"), number); }));
    // Where no platform step takes the object as text, it is only coerced.
    EXPECT_EQ(text_of(sh->hRemoveNonLetters(number, T(u"na"))), u"5");
}

// ---- localized dates ----

namespace {

// Sets variables for one scope and puts the old values back.
class Environment {
public:
    // A null value removes the variable, which is different from setting it to an empty string.
    void set(const char* name, const char* value) {
        // Only the first change of a name records the old value. A test that sets LC_ALL several
        // times in one scope thus gets back the value from before the scope, not one of its own.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Variables that did not exist before are removed again instead of being left behind empty.
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // nullopt records that the variable was unset when it was first changed.
    std::map<std::string, std::optional<std::string>> saved_;
};

constexpr double kJuly4 = 1720107045;  // 2024-07-04 15:30:45 UTC

// LC_ALL and LC_TIME take precedence over LANG, so both are cleared or the caller's environment
// would decide the language. The text is built before env goes out of scope and restores the
// variables.
std::string date_text(const char* lang, const char* tz) {
    Environment env;
    env.set("LC_ALL", nullptr);
    env.set("LC_TIME", nullptr);
    env.set("LANG", lang);
    env.set("TZ", tz);
    return u8(platform::locale_dates::short_date_full_time(kJuly4));
}

}  // namespace

TEST(LocaleDates, FollowTheUsersLocaleAndTimeZone) {
    const std::string us = date_text("en_US.UTF-8", "UTC");
    const std::string de = date_text("de_DE.UTF-8", "UTC");
    EXPECT_EQ(us, "7/4/24, 3:30:45\u202fPM Coordinated Universal Time");
    EXPECT_EQ(de, "04.07.24, 15:30:45 Koordinierte Weltzeit");
    // The zone is read on every call, so a changed TZ counts at once.
    const std::string tokyo = date_text("en_US.UTF-8", "Asia/Tokyo");
    EXPECT_NE(tokyo, us);
    // Tokyo is nine hours ahead of UTC, so 15:30:45 on July 4 becomes 00:30:45 on July 5, written
    // 12:30:45 on the 12-hour clock. Only this part is compared, not the name of the zone.
    EXPECT_NE(tokyo.find("7/5/24, 12:30:45"), std::string::npos) << tokyo;
    EXPECT_NE(date_text("de_DE.UTF-8", "America/New_York"), de);
    // Repeating the first call after other locales and zones shows that no earlier setting sticks.
    EXPECT_EQ(date_text("en_US.UTF-8", "UTC"), us) << "and back again";
}

TEST(LocaleDates, LocaleComesFromLcAllThenLcTimeThenLang) {
    // Both reference texts are made before env is set up. date_text restores what it changed, so
    // the steps below start from the caller's environment.
    const std::string de = date_text("de_DE.UTF-8", "UTC");
    const std::string us = date_text("en_US.UTF-8", "UTC");
    Environment env;
    env.set("TZ", "UTC");
    env.set("LANG", "en_US.UTF-8");
    env.set("LC_ALL", nullptr);
    // LC_TIME now disagrees with LANG, and the German text shows that LC_TIME wins.
    env.set("LC_TIME", "de_DE.UTF-8");
    EXPECT_EQ(u8(platform::locale_dates::short_date_full_time(kJuly4)), de);
    // With all three set, LC_ALL overrides the German LC_TIME.
    env.set("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(u8(platform::locale_dates::short_date_full_time(kJuly4)), us);
    env.set("LC_ALL", "");  // an empty value does not count
    EXPECT_EQ(u8(platform::locale_dates::short_date_full_time(kJuly4)), de);
    // For the "C" locale the exact wording is left open; the test asks only for some text.
    env.set("LC_ALL", "C");
    EXPECT_FALSE(platform::locale_dates::short_date_full_time(kJuly4).empty());
}

TEST_F(StringUtilities, DateTextIsTheLocalizedTextOfTheDate) {
    Environment env;
    env.set("LC_ALL", "de_DE.UTF-8");
    env.set("TZ", "UTC");
    EXPECT_EQ(u8(text_of(sh->hNSDateToNSString(Object::date(kJuly4)))), "04.07.24, 15:30:45 Koordinierte Weltzeit");
    // An empty object is answered with the text "(null)", whereas an object of the wrong kind,
    // such as a text, raises an exception.
    EXPECT_EQ(text_of(sh->hNSDateToNSString(Object())), u"(null)");
}
