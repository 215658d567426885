// Seeded mutations of property lists, bookmark data and base64 text: no
// crash, no input that takes more than 10 s, and no file written for input
// that is not a property-list dictionary. A short run is part of the suite;
// a long one is run by hand:
//   IMAGEBATCH_FUZZ_SECONDS=600 IMAGEBATCH_FUZZ_SEED=7 unit_tests --gtest_filter='Fuzz.*'
// (IMAGEBATCH_FUZZ_INPUTS=N instead runs N inputs of each kind.) With
// IMAGEBATCH_FUZZ_KEEP=FOLDER the property lists are kept there, so that
// tools/fuzz_peer_check can ask plistlib what each one holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/bookmarks.h"
#include "platform/objects.h"
#include "platform/paths.h"
#include "platform/property_list.h"
#include "platform/property_list_reader.h"
#include "platform/runtime.h"
#include "tests/unit/test_files.h"

namespace {

using platform::Object;
using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// How long a run may take, and how many inputs it has: the short run of the
// suite unless the environment asks for more.
struct Budget {
    long inputs;
    Clock::time_point end;
    explicit Budget(long quick_inputs) {
        const long seconds = env_number("IMAGEBATCH_FUZZ_SECONDS", 0);
        inputs = env_number("IMAGEBATCH_FUZZ_INPUTS", seconds > 0 ? LONG_MAX : quick_inputs);
        end = seconds > 0 ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
    }
    bool more(long done) const { return done < inputs && (done % 64 != 0 || Clock::now() < end); }
};

// Stops the process, naming the input, when one input runs past its CPU
// time: the process's own work, which a loaded machine does not stretch.
// An instrumented build does the same work about 20 times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kInputSeconds = 60;
#else
constexpr long kInputSeconds = 10;
#endif
class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(const char* kind, long index) {
        kind_ = kind;
        index_ = index;
        started_ = std::clock();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return done_; })) {
            if (std::clock() - started_.load() > kInputSeconds * CLOCKS_PER_SEC) {
                std::fprintf(stderr, "fuzz: %s input %ld ran past %ld s of CPU time\n", kind_.load(), index_.load(),
                             kInputSeconds);
                std::abort();
            }
        }
    }
    std::atomic<const char*> kind_{""};
    std::atomic<long> index_{0};
    std::atomic<std::clock_t> started_{std::clock()};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

unsigned seed() { return unsigned(env_number("IMAGEBATCH_FUZZ_SEED", 20261219)); }

// Byte-level edits, and pieces of the formats' own syntax spliced in.
std::string mutate(std::string s, std::mt19937& random, const std::vector<std::string>& tokens) {
    auto pick = [&](std::size_t n) { return n ? std::size_t(random() % n) : 0; };
    // Mostly one edit, so that many inputs stay close to a valid file.
    for (int edits = random() % 4 == 0 ? 2 + int(random() % 7) : 1; edits > 0; --edits) {
        const std::size_t at = pick(s.size() + 1);
        switch (random() % 9) {
            case 0: if (at < s.size()) s[at] = char(random()); break;
            case 1: if (at < s.size()) s[at] = char(s[at] ^ (1 << (random() % 8))); break;
            case 2: s.insert(at, 1, char(random())); break;
            case 3: s.erase(at, 1 + pick(16)); break;
            case 4: s.resize(at); break;
            case 5: {  // a piece of the input again, elsewhere
                const std::size_t from = pick(s.size() + 1), n = std::min(s.size() - from, 1 + pick(64));
                s.insert(pick(s.size() + 1), s.substr(from, n));
                break;
            }
            case 6: s.insert(at, tokens[pick(tokens.size())]); break;
            case 7: if (at < s.size()) s[at] = "\x00\x7f\x80\xff\x0f\xa0\xd0\x5f\x6f\x13"[pick(10)]; break;
            default: {  // many copies of a token: deep or wide structures
                const std::string& t = tokens[pick(tokens.size())];
                std::string run;
                for (std::size_t k = 1 + pick(2000); k > 0; --k) run += t;
                s.insert(at, run);
                break;
            }
        }
    }
    return s;
}

// The seeds: every kind of value, in both file forms.
std::vector<std::string> property_list_seeds() {
    auto dict = std::make_shared<platform::DictionaryValue>();
    dict->set(Object::text("text"), Object::text("caf\xc3\xa9 <&> \xf0\x9f\x98\x80"));
    dict->set(Object::text("n"), Object::integer(-5));
    dict->set(Object::text("big"), Object::unsigned_integer(UINT64_MAX));
    dict->set(Object::text("real"), Object::floating(0.1));
    dict->set(Object::text("t"), Object::boolean(true));
    dict->set(Object::text("date"), Object::date(1e9));
    dict->set(Object::text("data"), Object::data({0, 1, 2, 255}));
    dict->set(Object::text("nested"),
              Object::array({Object::text("x"), Object::array({Object::integer(1), Object::array({})}), Object::integer(300)}));
    auto inner = std::make_shared<platform::DictionaryValue>();
    inner->set(Object::text("k"), Object::text("v"));
    dict->set(Object::text("dict"), Object(inner));
    const Object xml(dict);
    std::vector<std::string> seeds = {*platform::property_list::data_for_dictionary(xml)};
    dict->set(Object::text("ctl"), Object::text(std::string("a\0b\x01", 4)));  // only binary keeps it
    dict->set(Object::text("frac"), Object::date(1e9 + 0.25));
    seeds.push_back(*platform::property_list::data_for_dictionary(xml));
    seeds.push_back("<plist><dict><key>a</key><array><string>x</string><integer>0x1F</integer></array></dict></plist>");
    return seeds;
}

const std::vector<std::string> kPlistTokens = {
    "<array>", "</array>", "<dict>", "</dict>", "<key>k</key>", "<string>", "</string>", "<integer>-1</integer>",
    "<data>QUJD</data>", "<date>2024-02-29T00:00:00Z</date>", "&#0;", "&amp;", "<![CDATA[", "]]>", "<!--", "-->",
    "<true/>", "\xA1\x01", "\xD1\x01\x02", "\x14", "\x5F\x10\xFF", "\x6F\x11\xFF\xFF", "\x33", "\x00", "\xFF\xFF\xFF\xFF",
};

TEST(Fuzz, PropertyListsNeverCrashHangOrWriteWhatIsNotADictionary) {
    const auto seeds = property_list_seeds();
    test_files::TempFolder dir;
    const std::string path = dir.path + "/fuzz.plist";
    const platform::Runtime& rt = platform::Runtime::shared();
    const Object fh = rt.send(rt.class_object(*rt.find_class("cNSFileHandling")), "new");
    std::mt19937 random(seed());
    Watchdog watchdog;
    const Budget budget(4000);
    long inputs = 0, dictionaries = 0, rewritten = 0, refused_rewrite = 0;
    const char* keep = std::getenv("IMAGEBATCH_FUZZ_KEEP");
    auto kept = [&](const char* suffix, const std::string& bytes) {
        if (keep) test_files::spit(std::string(keep) + "/" + std::to_string(inputs) + suffix, bytes);
    };
    for (; budget.more(inputs); ++inputs) {
        const std::string bytes = mutate(seeds[std::size_t(random()) % seeds.size()], random, kPlistTokens);
        watchdog.start("property list", inputs);
        bool complete = true;
        const Object read = platform::property_list::dictionary_from_data(bytes, &complete);
        if (read) ++dictionaries;
        // Through the operation scripts use: a file that gives no complete
        // dictionary stays as it was, and what is written reads back whole.
        if (inputs % 4 != 0) continue;
        test_files::spit(path, bytes);
        const platform::Argument args[] = {{Object::text(path), 0}, {Object::text("fuzz"), 0}, {Object::text("value"), 0}};
        rt.send(fh, "writeToPlist:::", args);
        const std::string after = test_files::slurp(path);
        ASSERT_EQ(test_files::names_in(dir.path).size(), 1u) << "input " << inputs << ": a temporary file was left";
        if (!read || !complete) {
            ASSERT_EQ(after, bytes) << "input " << inputs << ": written although not a complete dictionary";
            kept(read ? ".incomplete" : ".refused", bytes);
            continue;
        }
        if (after == bytes) {
            ++refused_rewrite;  // a value without a file form (a lone surrogate, say)
            kept(".kept", bytes);
            continue;
        }
        ++rewritten;
        kept(".in", bytes);
        kept(".out", after);
        bool again_complete = false;
        const Object again = platform::property_list::dictionary_from_data(after, &again_complete);
        ASSERT_TRUE(again && again_complete) << "input " << inputs << ": what we wrote does not read back";
        read.as<platform::DictionaryValue>()->set(Object::text("fuzz"), Object::text("value"));
        ASSERT_EQ(platform::property_list::data_for_dictionary(again), platform::property_list::data_for_dictionary(read))
            << "input " << inputs << ": a value changed in the rewrite";
    }
    std::printf("property lists: %ld inputs (seed %u), %ld dictionaries, %ld of the checked rewritten, %ld left as they were\n",
                inputs, seed(), dictionaries, rewritten, refused_rewrite);
}

// Inputs that are wide rather than deep, where a step that is not linear
// would hang: each must be answered well within the watchdog's 10 s.
TEST(Fuzz, WideInputsAreAnsweredInLinearTime) {
    std::string attributes = "<plist><dict";
    for (int k = 0; k < 200000; ++k) attributes += " a" + std::to_string(k) + "=\"&amp;\"";
    attributes += "/></plist>";
    std::string keys = "<plist><dict>";
    for (int k = 0; k < 200000; ++k) keys += "<key>k" + std::to_string(k % 50000) + "</key><true/>";
    keys += "</dict></plist>";
    std::string references = "<plist><dict><key>k</key><string>";
    for (int k = 0; k < 200000; ++k) references += "&#x263A;&lt;";
    references += "</string></dict></plist>";
    // A binary dictionary of 200,000 pairs whose keys are 200,000 numbers.
    std::string numbers = "bplist00";
    std::vector<std::uint64_t> offsets;
    auto be = [](std::uint64_t v, int n) {
        std::string out;
        for (int k = n - 1; k >= 0; --k) out += char((v >> (8 * k)) & 0xFF);
        return out;
    };
    constexpr std::uint64_t kPairs = 200000;
    offsets.push_back(numbers.size());
    numbers += std::string("\xDF\x12") + be(kPairs, 4);
    for (std::uint64_t k = 0; k < kPairs; ++k) numbers += be(1 + k, 3);
    for (std::uint64_t k = 0; k < kPairs; ++k) numbers += be(1 + kPairs, 3);
    for (std::uint64_t k = 0; k < kPairs; ++k) {
        offsets.push_back(numbers.size());
        numbers += std::string("\x12") + be(k, 4);
    }
    offsets.push_back(numbers.size());
    numbers += "\x09";
    const std::uint64_t table = numbers.size();
    for (std::uint64_t o : offsets) numbers += be(o, 4);
    numbers += std::string(6, '\0') + char(4) + char(3) + be(offsets.size(), 8) + be(0, 8) + be(table, 8);

    Watchdog watchdog;
    const struct {
        const char* what;
        const std::string& bytes;
        std::size_t entries;  // of the root dictionary; 0 when refused
    } cases[] = {{"200,000 attributes", attributes, 0}, {"200,000 keys, 50,000 of them different", keys, 50000},
                 {"400,000 references in one text", references, 1}, {"200,000 keys that are numbers", numbers, 0}};
    long index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        watchdog.start(c.what, index++);
        const Object d = platform::property_list::dictionary_from_data(c.bytes);
        if (c.entries == 0 && &c.bytes != &attributes) {
            EXPECT_TRUE(d.is_null());
        } else {
            ASSERT_TRUE(d);
            EXPECT_EQ(d.as<platform::DictionaryValue>()->entries.size(), c.entries);
        }
    }
}

TEST(Fuzz, BookmarkDataThatIsNotAsMadeNeverResolves) {
    test_files::TempFolder dir;
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", dir.path.c_str(), 1);
    const auto made = platform::bookmarks::make(platform::paths::from_fs(dir.path));
    ASSERT_TRUE(made);
    const std::string key = test_files::slurp(dir.path + "/.var/app/imagebatch/bookmark.key");
    const std::string original(made->begin(), made->end());
    const std::vector<std::string> tokens = {std::string(8, '\0'), std::string(8, '\xff'), "/", "/etc/passwd", original.substr(0, 40)};
    std::mt19937 random(seed() + 1);
    Watchdog watchdog;
    const Budget budget(4000);
    long inputs = 0;
    for (; budget.more(inputs); ++inputs) {
        const std::string bytes = mutate(original, random, tokens);
        if (bytes == original) continue;
        watchdog.start("bookmark", inputs);
        const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        ASSERT_FALSE(platform::bookmarks::resolve(data)) << "input " << inputs;
        ASSERT_NE(platform::bookmarks::status(data), platform::bookmarks::Status::Resolves);
    }
    EXPECT_EQ(test_files::slurp(dir.path + "/.var/app/imagebatch/bookmark.key"), key);
    ::setenv("HOME", old_home.c_str(), 1);
    std::printf("bookmark data: %ld inputs (seed %u)\n", inputs, seed() + 1);
}

TEST(Fuzz, Base64TextDecodesToWhatItsEncodingDecodesTo) {
    const std::vector<std::string> seeds = {"QUJDRA==", "AAECAwQFBgcICQ==", "3q2+7w\n==", "", "////", "QQ==\r\nQkM="};
    const std::vector<std::string> tokens = {"=", "==", " ", "\n", "\r\n", "QUJD", "\xc3\xa9", "\xff", "-_", "A"};
    std::mt19937 random(seed() + 2);
    Watchdog watchdog;
    const Budget budget(20000);
    long inputs = 0, decoded = 0;
    for (; budget.more(inputs); ++inputs) {
        const std::string text = mutate(seeds[std::size_t(random()) % seeds.size()], random, tokens);
        watchdog.start("base64", inputs);
        const auto bytes = platform::base64::decode(platform::paths::from_fs(text));
        if (!bytes) continue;
        ++decoded;
        const std::string encoded = platform::base64::encode(*bytes);
        ASSERT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
        ASSERT_EQ(platform::base64::decode(platform::paths::from_fs(encoded)), bytes) << "input " << inputs << ": " << text;
    }
    std::printf("base64 texts: %ld inputs (seed %u), %ld decoded\n", inputs, seed() + 2, decoded);
}

}  // namespace
