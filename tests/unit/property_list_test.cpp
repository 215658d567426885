// Property lists as another reader and writer sees them: Python's plistlib
// writes the fixtures and checks what we write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/objects.h"
#include "platform/paths.h"
#include "platform/property_list.h"
#include "platform/runtime.h"
#include "tests/unit/test_files.h"

namespace {

using platform::Object;
using test_files::python;
using test_files::slurp;
using test_files::spit;

// mkdtemp creates the folder and overwrites the six X characters in place, so afterwards the
// pattern is the folder's actual path. That is why it is handed the string's own writable buffer.
std::string make_temp() {
    std::string pattern = "/tmp/ib-plist-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// Every kind of value, the extremes that libplist's own getters and writer
// get wrong among them.
constexpr const char* kFixture = R"(
import datetime, plistlib, sys
D = datetime.datetime
expected = {
    "text": "café \u2603 😀", "empty": "", "tabs": "a\tb\nc",
    "neg": -5, "min": -2**63, "max63": 2**63 - 1, "big": 2**64 - 1, "zero": 0,
    "real": 1.5, "negreal": -2.25e-300, "t": True, "f": False,
    "old": D(1900, 1, 1), "y1969": D(1969, 12, 31, 23, 59, 59), "future": D(2100, 6, 1, 12, 30, 5),
    "data": b"\x00\xff\x10", "nodata": b"",
    "nested": {"arr": [1, "two", {"x": [b"y", D(2038, 1, 19, 3, 14, 8)]}], "emptyarr": [], "emptydict": {}},
}
)";

// Sends the property-list selectors to a cNSFileHandling instance made once per object. fh is
// initialised through rt, so rt must stay the first member.
struct Runtime {
    const platform::Runtime& rt = platform::Runtime::shared();
    Object fh = rt.send(rt.class_object(*rt.find_class("cNSFileHandling")), "new");
    Object send(const char* selector, std::vector<Object> objects) const {
        std::vector<platform::Argument> args;
        for (Object& o : objects) args.push_back({std::move(o), 0});
        return rt.send(fh, selector, args);
    }
    // Keys are C strings here, so a key ends at its first NUL; the tests below use plain names.
    Object read(const std::string& path, const char* key) const { return send("readPlist::", {Object::text(path), Object::text(key)}); }
    void write(const std::string& path, const char* key, Object value) const {
        send("writeToPlist:::", {Object::text(path), Object::text(key), std::move(value)});
    }
};

// Runs once for each file form. plistlib writes the fixture, single values are read here, and
// after two writes plistlib must find the untouched values unchanged.
TEST(PropertyList, ReadsAndUpdatesWhatPlistlibWritesKeepingEveryOtherValue) {
    const std::string dir = make_temp();
    const Runtime r;
    for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
        SCOPED_TRACE(format);
        const std::string path = dir + "/p-" + format + ".plist";
        // XML dates stop at whole seconds, so the quarter second can be expected back from the
        // binary form alone.
        const std::string binary_only = std::string(format) == "FMT_BINARY" ? "expected['frac'] = D(2000, 1, 1, 0, 0, 0, 250000)\n" : "";
        // The script finds its output folder by replacing its own file name, check.py, in its
        // path. The name built here has to match the one in path.
        ASSERT_EQ(python(dir, std::string(kFixture) + binary_only + "plistlib.dump(expected, open(sys.argv[0].replace('check.py', '" +
                                  "p-" + format + ".plist'), 'wb'), fmt=plistlib." + format + ")\n"),
                  "");

        // The values whose sign, range or fraction libplist loses.
        EXPECT_TRUE(r.read(path, "neg").equals(Object::integer(-5)));
        EXPECT_TRUE(r.read(path, "min").equals(Object::integer(INT64_MIN)));
        EXPECT_TRUE(r.read(path, "big").equals(Object::unsigned_integer(UINT64_MAX)));
        // Dates are seconds from the start of 1970. 1900 began 25567 days earlier, and 25567 times
        // 86400 is 2208988800.
        EXPECT_TRUE(r.read(path, "old").equals(Object::date(-2208988800.0)));
        EXPECT_TRUE(r.read(path, "future").equals(Object::date(4115536205.0)));
        EXPECT_TRUE(r.read(path, "missing").is_null());

        // plistlib wrote the keys sorted: a replaced key keeps its place, a new one comes last.
        r.write(path, "added", Object::text("new"));
        r.write(path, "text", Object::text("replaced"));
        // The expected order is taken before "added" joins the dictionary; sorting afterwards
        // would move that key to the front. "text" is replaced in place, so its position in the
        // sorted list stays as it was.
        EXPECT_EQ(python(dir, std::string(kFixture) + binary_only +
                                  "order = sorted(expected) + ['added']\n"
                                  "expected['added'] = 'new'\nexpected['text'] = 'replaced'\n"
                                  "got = plistlib.load(open('" + path + "', 'rb'))\n"
                                  "assert got == expected, (got, expected)\n"
                                  "assert list(got) == order, list(got)\n"),
                  "");
    }
}

// Each value is checked three ways: the form of the file, the object read back here, and what
// plistlib loads. The xml flag says whether the file must still be XML after the write.
TEST(PropertyList, WhatWeWriteReadsBackEqualInPlistlibAndHere) {
    struct Case {
        const char* key;
        Object value;
        const char* python_value;
        bool xml;
    };
    // python_value is Python source, so its escapes are doubled for C++. The carriage returns need
    // care in XML, since a parser turns a raw one into a newline. The control text is split into
    // pieces because C++ would read \x01b as one escape, 0x1b.
    const std::vector<Case> cases = {
        {"text", Object::text("<a & b> \"q\" 'x' é"), "\"<a & b> \\\"q\\\" 'x' é\"", true},
        {"cr", Object::text("line\r\nend\r"), "'line\\r\\nend\\r'", true},
        {"neg", Object::integer(-1), "-1", true},
        {"big", Object::unsigned_integer(UINT64_MAX), "2**64 - 1", true},
        {"min", Object::integer(INT64_MIN), "-2**63", true},
        {"real", Object::floating(0.1), "0.1", true},
        {"inf", Object::floating(INFINITY), "float('inf')", true},
        {"bool", Object::boolean(true), "True", true},
        {"old", Object::date(-2208988800.0), "D(1900, 1, 1)", true},
        {"future", Object::date(4102444800.0), "D(2100, 1, 1)", true},
        {"data", Object::data({0, 1, 2, 255, 254}), "b'\\x00\\x01\\x02\\xff\\xfe'", true},
        {"nested", Object::array({Object::text("x"), Object::array({}), Object::integer(3)}), "['x', [], 3]", true},
        // XML cannot carry these to another reader: the file becomes binary.
        {"control", Object::text("a\x01" "b\x1f" "c"), "'a\\x01b\\x1fc'", false},
        {"fraction", Object::date(946684799.25), "D(1999, 12, 31, 23, 59, 59, 250000)", false},
    };
    const std::string dir = make_temp();
    const Runtime r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string path = dir + "/" + c.key + ".plist";
        // Each case starts from an XML file with one other key, so the checks also show that
        // "keep" survives, even when the file changes to binary.
        ASSERT_EQ(python(dir, "import plistlib\nplistlib.dump({'keep': 'k'}, open('" + path + "', 'wb'))\n"), "");
        r.write(path, c.key, c.value);
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_EQ(slurp(path).rfind("<?xml", 0) == 0, c.xml);
        EXPECT_TRUE(r.read(path, c.key).equals(c.value)) << platform::utf8_from_text(platform::describe(r.read(path, c.key)));
        EXPECT_EQ(python(dir, std::string("import datetime, plistlib\nD = datetime.datetime\n"
                                          "got = plistlib.load(open('") + path + "', 'rb'))\n"
                                          "want = {'keep': 'k', '" + c.key + "': " + c.python_value + "}\n"
                                          "assert got == want, (got, want)\n"),
                  "");
    }
}

TEST(PropertyList, ValuesWithoutAFileFormWriteNothing) {
    // Builds the dictionary by hand with the integer 1 as its key; property lists allow text keys
    // alone, so the writer has to refuse it.
    auto dictionary_with_number_key = [] {
        auto d = std::make_shared<platform::DictionaryValue>();
        d->set(Object::integer(1), Object::text("one"));
        return Object(d);
    };
    // The array begins with a valid text and has the class object second, so the refusal must come
    // from looking at each item. The byte 0xFF passes through from_fs into text that has no UTF-8
    // form.
    const std::vector<std::pair<const char*, Object>> cases = {
        {"a dictionary with a number for a key", dictionary_with_number_key()},
        {"an array holding an object of another kind",
         Object::array({Object::text("ok"), platform::Runtime::shared().class_object(*platform::Runtime::shared().find_class("cToolBox"))})},
        {"text holding bytes that are not UTF-8", Object::text(platform::paths::from_fs("\xff"))},
        {"a date that is not a number", Object::date(NAN)},
    };
    const std::string dir = make_temp();
    const std::string path = dir + "/p.plist";
    const std::string original = "<plist version=\"1.0\"><dict><key>keep</key><integer>1</integer></dict></plist>";
    const Runtime r;
    for (const auto& [what, value] : cases) {
        // The file is restored for each case, so a write that wrongly succeeds can't affect the
        // next one.
        spit(path, original);
        r.write(path, "k", value);
        EXPECT_EQ(slurp(path), original) << what;
        // Python is not run in this test, so the property list itself is the one name expected.
        EXPECT_EQ(test_files::names_in(dir).size(), 1u) << what << ": a temporary file was left";
    }
}

// A plistlib UID exists in the binary form and has no matching object here. Its neighbours can
// still be read, but writing the file back would lose the UID, so even a change to "name" must
// leave the bytes as they were.
TEST(PropertyList, AValueWithoutAnObjectFormKeepsTheFileFromBeingWrittenBack) {
    const std::string dir = make_temp();
    const std::string path = dir + "/archive.plist";
    ASSERT_EQ(python(dir, "import plistlib\nplistlib.dump({'$top': plistlib.UID(3), 'name': 'n'}, open('" + path +
                              "', 'wb'), fmt=plistlib.FMT_BINARY)\n"),
              "");
    const std::string before = slurp(path);
    const Runtime r;
    EXPECT_TRUE(r.read(path, "name").equals(Object::text("n")));
    r.write(path, "name", Object::text("other"));
    EXPECT_EQ(slurp(path), before);
}

TEST(PropertyList, OnlyADictionaryRootIsRead) {
    // The array and the string are valid property lists with the wrong kind of root; the others
    // can't be parsed at all, the last being a binary header with nothing after it.
    for (const char* bytes : {"", "not a plist", "<plist><array/></plist>", "<plist><string>x</string></plist>", "bplist00"}) {
        EXPECT_TRUE(platform::property_list::dictionary_from_data(bytes).is_null()) << bytes;
    }
    // An empty dictionary is a result, not a refusal, so callers can tell the two apart by testing
    // for null.
    EXPECT_FALSE(platform::property_list::dictionary_from_data("<plist><dict/></plist>").is_null());
    // Nesting beyond any real file is refused rather than risk the stack.
    std::string deep = "<plist><dict><key>k</key>";
    for (int k = 0; k < 5000; ++k) deep += "<array>";
    for (int k = 0; k < 5000; ++k) deep += "</array>";
    deep += "</dict></plist>";
    EXPECT_TRUE(platform::property_list::dictionary_from_data(deep).is_null());
}

}  // namespace
