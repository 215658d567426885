// The staging copies never write over an item, also one that appears at the
// destination after they looked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "tests/unit/test_files.h"

namespace {

using platform::Object;
using test_files::names_in;
using test_files::slurp;
using test_files::spit;

// mkdtemp writes the generated name over the X characters of its argument, so the pattern has to
// be a writable buffer, and after the call that same string holds the real folder path.
std::string make_temp() {
    std::string pattern = "/tmp/ib-stage-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// Looks the class up by name and sends the selector through the runtime, so the copies are reached
// by dispatch and not by a direct C++ call.
Object store(const char* selector, const std::string& a, const std::string& b) {
    const auto& rt = platform::Runtime::shared();
    const platform::Argument args[2] = {{Object::text(a), 0}, {Object::text(b), 0}};
    return rt.send(rt.class_object(*rt.find_class("cToolBox")), selector, args);
}

// Empties the hook at scope end, also when an ASSERT leaves the test early. The lambdas set below
// capture locals by reference, so a hook left set would refer to dead variables in the next copy.
struct HookGuard {
    ~HookGuard() { platform::file_manager::testing::set_before_placing_hook({}); }
};

TEST(StagingCopies, AWriterThatGetsThereFirstIsNeverOverwritten) {
    struct Case {
        const char* what;
        const char* selector;
        bool folder;        // the source is a folder
        // True where the selector takes a bare file name, resolved in the folder of the source;
        // otherwise the second argument is the full destination.
        bool second_arg_is_name;
    };
    for (const Case& c : {Case{"beside the source", "hStoreFiles::", false, true},
                          Case{"to a full Path", "hStoreFiles2::", false, false},
                          Case{"a folder to a full Path", "hStoreFiles2::", true, false}}) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_temp();
        const std::string source = dir + "/source", target = dir + "/target";
        if (c.folder) {
            ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
            spit(source + "/inner", "copy");
        } else {
            spit(source, "copy");
        }
        HookGuard guard;
        int runs = 0;
        // Plays the other writer: the target appears after the existence test.
        platform::file_manager::testing::set_before_placing_hook([&] {
            ++runs;
            spit(target, "theirs");
        });
        const Object word = store(c.selector, source, c.second_arg_is_name ? "target" : target);
        // Exactly one run proves that the copy got as far as the placing step. Without this check,
        // a copy that failed earlier would also answer "Failed" and leave the other writer's text
        // in place.
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(word.equals(Object::text("Failed")));
        EXPECT_EQ(slurp(target), "theirs");
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"source", "target"})) << "a temporary copy was left";
    }
}

TEST(StagingCopies, NoReaderSeesAPartialCopyAtTheDestination) {
    const std::string dir = make_temp();
    const std::string source = dir + "/big", target = dir + "/copy";
    spit(source, std::string(1 << 20, 'x'));
    HookGuard guard;
    // Starts as true so that a hook that never runs fails the EXPECT_FALSE below instead of
    // passing unnoticed.
    bool seen = true;
    platform::file_manager::testing::set_before_placing_hook([&] { seen = platform::file_manager::file_exists(platform::paths::from_fs(target)); });
    EXPECT_TRUE(store("hStoreFiles2::", source, target).equals(Object::text("successfull")));
    EXPECT_FALSE(seen) << "the destination existed before the copy was complete";
    EXPECT_EQ(slurp(target), slurp(source));
}

}  // namespace
