// The property-list reader against hostile and unusual files, with Python's
// plistlib as the peer that says what each file holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/nesting.h"
#include "platform/objects.h"
#include "platform/property_list.h"
#include "platform/property_list_reader.h"
#include "platform/runtime.h"
#include "tests/unit/test_files.h"

namespace {

using platform::Object;
using test_files::python;
using test_files::slurp;
using test_files::spit;

// Reaches the reader and writer through runtime messages to one cNSFileHandling instance, as a
// script would. rt has to be declared before fh, because members are initialised in that order and
// fh's initialiser sends through rt.
struct Runtime {
    const platform::Runtime& rt = platform::Runtime::shared();
    Object fh = rt.send(rt.class_object(*rt.find_class("cNSFileHandling")), "new");
    // The vector is taken by value, so its objects can be moved into the argument list without
    // touching the caller's own.
    Object send(const char* selector, std::vector<Object> objects) const {
        std::vector<platform::Argument> args;
        for (Object& o : objects) args.push_back({std::move(o), 0});
        return rt.send(fh, selector, args);
    }
    // The key is a std::string with its own length, so a key such as "a\0z" arrives whole. A plain
    // C string would end at the NUL and ask for "a".
    Object read(const std::string& path, const std::string& key) const {
        return send("readPlist::", {Object::text(path), Object::text(key)});
    }
    void write(const std::string& path, const std::string& key, Object value) const {
        send("writeToPlist:::", {Object::text(path), Object::text(key), std::move(value)});
    }
};

// Gives the low n bytes of v, most significant first: big_endian(258, 3) is 00 01 02. Higher bytes
// are dropped without notice, and n may be at most 8, since a shift of 64 or more is undefined.
std::string big_endian(std::uint64_t v, int n) {
    std::string out;
    for (int k = n - 1; k >= 0; --k) out += char((v >> (8 * k)) & 0xFF);
    return out;
}

// A binary property list from encoded objects: offsets and trailer added.
std::string binary(const std::vector<std::string>& objects, std::uint64_t top = 0, int ref_size = 1, int offset_size = 4) {
    // The header takes eight bytes, so the first object has offset 8. ref_size is merely recorded
    // in the trailer: the caller must already have encoded its references in that width.
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& o : objects) {
        // The offset is noted before the object is appended, so it points at the object's marker
        // byte.
        offsets.push_back(out.size());
        out += o;
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t off : offsets) out += big_endian(off, offset_size);
    // The trailer is always 32 bytes: six zeros, the two size bytes, then the object count, the
    // top object and the table's offset in eight bytes each. hostile_files counts back from the
    // end of the file on this basis.
    out += std::string(6, '\0') + char(offset_size) + char(ref_size);
    out += big_endian(objects.size(), 8) + big_endian(top, 8) + big_endian(table, 8);
    return out;
}

// The length shares the marker byte, so "abc\0def" starts with 0x57. Keep texts to 14 characters:
// a low half of 15 means that a separate length follows, and longer sizes would spill into the
// type bits.
std::string ascii(const std::string& s) { return char(0x50 | s.size()) + s; }
// The length counts UTF-16 units, not bytes: x, a lone surrogate and y give 0x63 and then six
// bytes. The limit of 14 holds here too.
std::string utf16(const std::u16string& s) {
    std::string out(1, char(0x60 | s.size()));
    for (char16_t c : s) out += big_endian(c, 2);
    return out;
}
// A dictionary of n pairs whose keys are objects 1..n and values n+1..2n.
std::string dict_of(int n) {
    // All key references come before all value references, one byte each: dict_of(2) is D2 01 02
    // 03 04. The caller has to list its objects in that order after the dictionary, and n may be
    // at most 14.
    std::string out(1, char(0xD0 | n));
    for (int k = 1; k <= 2 * n; ++k) out += char(k);
    return out;
}

TEST(PropertyListReader, KeepsNulsSixteenByteIntegersAndLoneSurrogatesWhenRewriting) {
    test_files::TempFolder dir;
    const std::string path = dir.path + "/values.plist";
    // {"s": "abc\0def", "a\0z": "v", "i": -1 in sixteen bytes, "u": 2^64-1 in sixteen bytes}
    spit(path, binary({dict_of(4), ascii("s"), utf16(std::u16string(u"a\0z", 3)), ascii("i"), ascii("u"), ascii(std::string("abc\0def", 7)),
                       ascii("v"), char(0x14) + std::string(16, '\xff'), char(0x14) + std::string(8, '\0') + std::string(8, '\xff')}));
    const Runtime r;
    // This text is a value in the file, not a key, so looking it up must find nothing.
    EXPECT_TRUE(r.read(path, std::string("abc\0def", 7)).is_null());
    EXPECT_TRUE(r.read(path, "s").equals(Object::text(std::string("abc\0def", 7))));
    EXPECT_TRUE(r.read(path, std::string("a\0z", 3)).equals(Object::text("v")));
    // A comparison that stopped at the NUL would take "a" for the key "a\0z" and return "v".
    EXPECT_TRUE(r.read(path, "a").is_null());
    EXPECT_TRUE(r.read(path, "i").equals(Object::integer(-1)));
    // The upper eight of the sixteen bytes are zero and the lower eight are all ones, which is
    // 2^64 - 1. That is too large for a signed 64-bit integer, so the object must be an unsigned
    // one.
    EXPECT_TRUE(r.read(path, "u").equals(Object::unsigned_integer(UINT64_MAX)));

    // The closing brace is left off so that the second check can append the added pair to the same
    // text.
    const char* expected = "{'s': 'abc\\0def', 'a\\0z': 'v', 'i': -1, 'u': 2**64 - 1";
    ASSERT_EQ(python(dir.path, std::string("import plistlib\ngot = plistlib.load(open('") + path + "', 'rb'))\n" +
                                   "assert got == " + expected + "}, got\n"),
              "");
    r.write(path, "added", Object::text("new"));
    // Python dictionaries compare equal whatever their order, so the lists of keys are compared as
    // well. The script prints nothing when both match.
    EXPECT_EQ(python(dir.path, std::string("import plistlib\ngot = plistlib.load(open('") + path + "', 'rb'))\n" +
                                   "want = " + expected + ", 'added': 'new'}\n"
                                   "assert got == want and list(got) == list(want), got\n"),
              "");

    // A lone surrogate is read as it is, and no file form would keep it.
    const std::string lone = dir.path + "/lone.plist";
    spit(lone, binary({dict_of(1), ascii("k"), utf16(u"x\xD800y")}));
    const std::string before = slurp(lone);
    EXPECT_TRUE(r.read(lone, "k").equals(Object::text(std::u16string(u"x\xD800y"))));
    // The key being written is harmless in itself. The write still has to be given up, because the
    // rest of the file, lone surrogate included, would have to be encoded again.
    r.write(lone, "other", Object::text("value"));
    EXPECT_EQ(slurp(lone), before);
}

// Wraps the integer 1 in the given number of arrays: nested(0) is 1 and nested(2) is [[1]].
Object nested(int levels) {
    Object o = Object::integer(1);
    for (int k = 0; k < levels; ++k) o = Object::array({o});
    return o;
}

// The limit counts the levels of the value, not the root dictionary around it: kMaxNesting arrays
// below the root still round-trip. Both directions are tried one level further, first with a value
// for our writer, then with a file written by plistlib.
TEST(PropertyListReader, ValuesNestedToTheLimitRoundTripAndOneLevelMoreIsRefused) {
    test_files::TempFolder dir;
    const Runtime r;
    const std::string empty = "<plist><dict><key>keep</key><true/></dict></plist>";
    // Python's own count of the levels a file's value has.
    const std::string depth_of =
        "import plistlib, sys\n"
        "sys.setrecursionlimit(20000)\n"
        "def depth(v):\n"
        "    n = 0\n"
        "    while isinstance(v, list): v, n = v[0], n + 1\n"
        "    return n\n";
    for (const char* form : {"xml", "binary"}) {
        SCOPED_TRACE(form);
        const bool as_binary = std::string(form) == "binary";
        // A control character in a text makes the file binary.
        const Object deep = nested(platform::kMaxNesting);
        const std::string path = dir.path + "/" + form + ".plist";
        spit(path, empty);
        // Both rounds start from the same XML text. The control character stays in the file under
        // its own key, so the later rewrite with the deep value has to come out binary as well.
        if (as_binary) r.write(path, "ctl", Object::text("\x01"));
        r.write(path, "deep", deep);
        EXPECT_EQ(slurp(path).starts_with("bplist00"), as_binary);
        EXPECT_TRUE(r.read(path, "deep").equals(deep));
        // The script measures depth with a loop, but plistlib itself recurses while reading and
        // writing, hence the raised recursion limit in depth_of. print ends its line, which
        // accounts for the newline in the expected text.
        EXPECT_EQ(python(dir.path, depth_of + "print(depth(plistlib.load(open('" + path + "', 'rb'))['deep']))\n"),
                  std::to_string(platform::kMaxNesting) + "\n");

        // One more level writes nothing, and such a file reads as absent.
        const std::string before = slurp(path);
        r.write(path, "deeper", nested(platform::kMaxNesting + 1));
        EXPECT_EQ(slurp(path), before);
        // Python replaces the file at the same path with one that is a level too deep, in the form
        // this round is testing.
        ASSERT_EQ(python(dir.path, depth_of + "v = 1\nfor _ in range(" + std::to_string(platform::kMaxNesting + 1) +
                                       "): v = [v]\nplistlib.dump({'keep': True, 'deep': v}, open('" + path +
                                       "', 'wb'), fmt=plistlib." + (as_binary ? "FMT_BINARY" : "FMT_XML") + ")\n"),
                  "");
        const std::string too_deep = slurp(path);
        // "keep" is a shallow value, yet it reads as absent too: a file is refused as a whole, not
        // value by value.
        EXPECT_TRUE(r.read(path, "keep").is_null());
        r.write(path, "keep", Object::boolean(false));
        EXPECT_EQ(slurp(path), too_deep);
    }
    // The three names are the two property lists and the script that python runs from this folder.
    EXPECT_EQ(test_files::names_in(dir.path).size(), 3u) << "a temporary file was left";
}

// Each file is refused by our reader; `peer` is what plistlib makes of it.
struct Hostile {
    const char* what;
    std::string bytes;
    const char* peer;  // "refuses", "reads" (a value we cannot hold) or "recursion"
};

// Builds the files as bytes, since a proper writer would not produce most of them. "reads" marks
// those that plistlib accepts although our reader must refuse them for their depth or unfolded
// size.
std::vector<Hostile> hostile_files() {
    std::string xml_deep = "<plist><dict><key>k</key>";
    for (int k = 0; k < 200000; ++k) xml_deep += "<array>";
    for (int k = 0; k < 200000; ++k) xml_deep += "</array>";
    xml_deep += "</dict></plist>";

    // A dictionary whose value is an array holding an array, and so on.
    std::vector<std::string> chain = {std::string("\xD1") + big_endian(1, 3) + big_endian(2, 3), ascii("k")};
    // Each array refers to the object that will be added after it. The first becomes object 2 and
    // names object 3; the last is object 100001 and names 100002, the closing text. Numbers above
    // 65535 are why this file uses three-byte references.
    for (int k = 0; k < 100000; ++k) {
        std::string array = "\xA1";
        array += big_endian(chain.size() + 1, 3);
        chain.push_back(array);
    }
    chain.push_back(ascii("end"));

    // Each array holds the one before it twice: 2^60 values from 63 objects.
    std::vector<std::string> bomb = {"", ascii("k"), "\xA0"};
    // The first pass adds object 3, which names the empty array, object 2, twice. Each pass
    // doubles the count, so object 62 unfolds to 2^60 empty arrays, and a reader that expands
    // shared references one by one would never finish.
    for (int k = 0; k < 60; ++k) {
        const char previous = char(bomb.size() - 1);
        bomb.push_back(std::string("\xA2") + previous + previous);
    }
    // The dictionary was a placeholder until now, because it has to name the last array, whose
    // number is known once the loop is done.
    bomb[0] = std::string("\xD1\x01") + char(bomb.size() - 1);

    std::string huge_count = binary({dict_of(0)});
    // The object count is the first of the trailer's last three numbers, 24 bytes from the end.
    // Multiplied by the four-byte offset size, 2^62 gives 2^64, which wraps to 0 in 64 bits, so a
    // bounds check based on that product would let it pass.
    huge_count.replace(huge_count.size() - 24, 8, big_endian(std::uint64_t(1) << 62, 8));
    std::string offset_out = binary({dict_of(0)});
    // With a single object the offset table is one four-byte entry, directly before the 32-byte
    // trailer.
    offset_out.replace(offset_out.size() - 32 - 4, 4, big_endian(0xFFFFFFF0, 4));

    // Several entries rely on the object numbering. In the array that holds itself, object 2 is A1
    // 02, so its single item is object 2 again. The reference beyond the objects names number 9
    // where just 0 and 1 exist. The overlong string claims 2^64 - 1 characters, a length that
    // wraps when added to a position.
    return {
        {"a raw NUL inside an XML string", std::string("<plist><dict><key>k</key><string>a\0b</string></dict></plist>", 61), "refuses"},
        {"a NUL character reference", "<plist><dict><key>k</key><string>a&#0;b</string></dict></plist>", "refuses"},
        {"an entity declared in the document", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict/></plist>", "refuses"},
        {"bytes that are not UTF-8", "<plist><dict><key>k</key><string>\xff</string></dict></plist>", "refuses"},
        {"a key without a value", "<plist><dict><key>k</key></dict></plist>", "refuses"},
        {"junk after the document", "<plist><dict/></plist><x/>", "refuses"},
        {"200,000 nested XML arrays", xml_deep, "reads"},
        {"100,000 nested binary arrays", binary(chain, 0, 3), "recursion"},
        {"an array that holds itself", binary({std::string("\xD1\x01\x02"), ascii("k"), std::string("\xA1\x02")}), "reads"},
        {"shared references that unfold to 2^60 values", binary(bomb), "reads"},
        {"an object count beyond the file", huge_count, "refuses"},
        {"an offset beyond the file", offset_out, "refuses"},
        {"a reference beyond the objects", binary({std::string("\xD1\x01\x09"), ascii("k")}), "refuses"},
        {"the top object beyond the objects", binary({dict_of(0)}, 7), "refuses"},
        {"a string longer than the file", binary({std::string("\xD1\x01\x02"), ascii("k"), std::string("\x5F\x13") + big_endian(~0ull, 8)}), "refuses"},
        {"references of size zero", binary({dict_of(0)}, 0, 0), "refuses"},
        {"a byte beyond ASCII in an ASCII string", binary({dict_of(1), ascii("k"), ascii("\x80")}), "refuses"},
        {"a date that is not a number", binary({dict_of(1), ascii("k"), std::string("\x33\x7f\xf8") + std::string(6, '\0')}), "refuses"},
        {"an array for a key", binary({std::string("\xD1\x01\x02"), std::string("\xA0"), ascii("v")}), "refuses"},
        {"a truncated trailer", std::string("bplist00\xD0", 9), "refuses"},
    };
}

TEST(PropertyListReader, HostileFilesAreRefusedWithoutCrashOrWrite) {
    test_files::TempFolder dir;
    const Runtime r;
    // The expectations for plistlib are collected into one script that runs after the loop, so
    // Python starts once and reports all the mismatches together.
    std::string check = "import plistlib, sys\nbad = []\n";
    int n = 0;
    for (const Hostile& h : hostile_files()) {
        SCOPED_TRACE(h.what);
        const std::string path = dir.path + "/h" + std::to_string(n++) + ".plist";
        spit(path, h.bytes);
        // The bytes go to the reader directly and then through the file operation, so a refusal is
        // seen at both levels.
        EXPECT_TRUE(platform::property_list::read_property_list(h.bytes).root.is_null());
        EXPECT_TRUE(r.read(path, "k").is_null());
        r.write(path, "k", Object::text("x"));
        // A write to a file that can't be read must not replace it with a fresh dictionary holding
        // the new key alone.
        EXPECT_EQ(slurp(path), h.bytes);
        // RecursionError is itself an Exception, so it has to be caught first or it would count as
        // a refusal. h.what is pasted between single quotes, so a description must not contain
        // one.
        check += "try:\n    plistlib.load(open('" + path + "', 'rb'))\n    got = 'reads'\n"
                 "except RecursionError:\n    got = 'recursion'\nexcept Exception:\n    got = 'refuses'\n"
                 "if got != '" + h.peer + "': bad.append(('" + h.what + "', got))\n";
    }
    check += "print(bad if bad else '', end='')\n";
    EXPECT_EQ(python(dir.path, check), "");
    // The extra name is the script that python runs from this folder.
    EXPECT_EQ(test_files::names_in(dir.path).size(), std::size_t(n) + 1) << "a temporary file was left";
}

// Scalar forms of the XML file: we read what plistlib reads, write it back
// under another name, and plistlib finds the same value there; what it
// refuses we refuse too.
TEST(PropertyListReader, XmlValuesReadAsPlistlibReadsThem) {
    // Accepted and refused forms are mixed on purpose without a mark: plistlib decides which is
    // which when the test runs. A new form needs nothing but its element text here.
    const std::vector<std::string> values = {
        "<integer>0x1F</integer>", "<integer> 42\n</integer>", "<integer>1_000</integer>", "<integer>-0</integer>",
        "<integer>+7</integer>", "<integer>007</integer>", "<integer>18446744073709551615</integer>",
        "<integer>-9223372036854775808</integer>", "<integer>abc</integer>", "<integer></integer>", "<integer>1__0</integer>",
        "<real>1e308</real>", "<real> -2.5 </real>", "<real>inf</real>", "<real>1e999</real>", "<real>.5</real>", "<real>0x10</real>", "<real>0_1</real>",
        "<real>1__0</real>", "<integer>0x F</integer>", "<integer>0x1F </integer>",
        "<data>AAEC\n /w==</data>", "<data>QUJD</data>", "<data>QQ==junk</data>", "<data>QQ</data>", "<data>Q</data>", "<data></data>",
        "<date>2024-02-29T23:59:59Z</date>", "<date>2024-02-29Z</date>", "<date>2023-02-29T00:00:00Z</date>",
        "<date>2024-02Z</date>", "<date>2024-01-01T00:00:00</date>", "<date>0001-01-01T00:00:00Z</date>",
        "<date>0000-01-01T00:00:00Z</date>", "<date>2024-01-01T24:00:00Z</date>", "<date>2024-01-01T00:00:00Zx</date>",
        "<string>a\r\nb\rc&#13;d</string>", "<string>x<![CDATA[<&>]]>y</string>", "<string>a<!-- c -->b</string>",
        "<string>&lt;&#x263A;&amp;&quot;&apos;</string>", "<string>a<x/>b</string>", "<string>&bogus;</string>",
        "<true/>", "<false>ignored</false>", "<string/>",
    };
    test_files::TempFolder dir;
    const Runtime r;
    std::string check = "import plistlib\nbad = []\n";
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::string original = dir.path + "/v" + std::to_string(k) + ".plist";
        const std::string copy = dir.path + "/c" + std::to_string(k) + ".plist";
        spit(original, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>v</key>" + values[k] +
                           "</dict></plist>\n");
        const Object v = r.read(original, "v");
        // For a refused value no copy is made. The script takes the missing file as "refused",
        // which must then agree with plistlib failing on the original.
        if (v) {
            // The value goes into a new file, so plistlib sees what our writer made of it and not
            // the original spelling.
            spit(copy, "<plist><dict/></plist>");
            r.write(copy, "v", v);
        }
        // Types are compared as well as values, because Python holds 1, 1.0 and True to be equal.
        // For the copy, nothing but a missing file is caught: one that plistlib can't load stops
        // the script with an error.
        check += "try:\n    want = plistlib.load(open('" + original + "', 'rb'))['v']\nexcept Exception:\n    want = 'refused'\n"
                 "try:\n    got = plistlib.load(open('" + copy + "', 'rb'))['v']\nexcept FileNotFoundError:\n    got = 'refused'\n"
                 "if type(got) != type(want) or got != want: bad.append((" + std::to_string(k) + ", want, got))\n";
    }
    check += "for b in bad: print(b)\n";
    EXPECT_EQ(python(dir.path, check), "");
}

}  // namespace

namespace {

// Small dictionaries and large ones (searched another way) alike.
TEST(PropertyListReader, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValue) {
    test_files::TempFolder dir;
    std::string xml = "<plist><dict>";
    for (int k = 0; k < 40; ++k) xml += "<key>k" + std::to_string(k) + "</key><integer>" + std::to_string(k) + "</integer>";
    // The repeats hit a middle, the first and the last key. The order must stay k0 to k39, with k0
    // now true, k3 "last" and k39 -1.
    xml += "<key>k3</key><string>last</string><key>k0</key><true/><key>k39</key><integer>-1</integer></dict></plist>";
    // In the binary file the keys refer to objects 1, 2 and 1 again, and the values to 3, 4 and 5.
    // So "a" appears twice through the same key object, and the result is a: "3", b: "2".
    const std::vector<std::string> files = {
        xml,
        "<plist><dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer><key>a</key><integer>3</integer></dict></plist>",
        binary({std::string("\xD3\x01\x02\x01\x03\x04\x05"), ascii("a"), ascii("b"), ascii("1"), ascii("2"), ascii("3")}),
    };
    std::string check = "import plistlib\n";
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string original = dir.path + "/o" + std::to_string(k) + ".plist";
        const std::string ours = dir.path + "/w" + std::to_string(k) + ".plist";
        spit(original, files[k]);
        const Object d = platform::property_list::dictionary_from_data(files[k]);
        ASSERT_TRUE(d) << k;
        // The result is dereferenced at once, which requires that the dictionary can be encoded;
        // these files hold nothing but texts, integers and a boolean.
        spit(ours, *platform::property_list::data_for_dictionary(d));
        // Comparing the lists of items checks the order of the keys along with their values.
        check += "a, b = plistlib.load(open('" + original + "', 'rb')), plistlib.load(open('" + ours + "', 'rb'))\n"
                 "assert list(a.items()) == list(b.items()), (a, b)\n";
    }
    EXPECT_EQ(python(dir.path, check), "");
}

}  // namespace
