/*
 * Tests batch renaming in two parts: the planner on listings built in memory, and the lister on a
 * real folder tree under /tmp. For the planner, a pattern is compiled from tokens and applied to a
 * listing with a start number, and the names and statuses are flattened into one string that is
 * compared with a literal. The lister test nests folders far past a lowered descriptor limit,
 * makes its one call under that limit, and compares the result with what stat reported beforehand.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/rename_batch.h"
#include "tests/unit/test_files.h"

namespace rb = platform::rename_batch;

namespace {

// One folder's files, in this order, and the other names it holds.
rb::Listing listing_of(const std::vector<std::string>& files, const std::vector<std::string>& others = {}) {
    rb::Listing l;
    l.folders = {"/d"};
    // Every file refers to folder 0, the only one listed; the last field is a different number for
    // each file, 1 for the first.
    for (std::size_t k = 0; k < files.size(); ++k) l.files.push_back({0, files[k], 1, k + 1});
    for (const std::string& o : others) l.others.emplace_back(0, o);
    return l;
}

const char* word(rb::Status s) {
    // Indexed by the number behind rb::Status, so the words must stay in the enum's order, and a
    // new status needs its word at the matching position.
    static const char* const words[] = {"ready", "unchanged", "taken", "duplicate", "refused"};
    return words[int(s)];
}

// "new:status" per row, then "chained" when it is.
std::string planned(const rb::Listing& l, std::string_view tokens, std::int64_t start, std::string_view ext_case = "keep") {
    const auto pattern = rb::compile(tokens, ext_case);
    if (!pattern) return "not compiled";
    const rb::Plan plan = rb::plan(l, *pattern, start);
    std::string out;
    // Each row ends in a space, so the chained mark is always the last word: two rows with one
    // name give "x.jpg:ready x.jpg:duplicate -".
    for (const rb::PlannedName& row : plan.rows) out += row.name + ":" + word(row.status) + " ";
    return out + (plan.chained ? "chained" : "-");
}

}  // namespace

TEST(RenameBatchPlan, NamesAndClashes) {
    // Used twice in a pattern this makes 400 bytes, more than the 255 that common file systems
    // allow in one name.
    const std::string long_name(200, 'x');
    struct Case {
        const char* what;
        rb::Listing listing;
        const char* tokens;
        std::int64_t start;
        const char* ext_case;
        std::string expected;
    } cases[] = {
        {"a counter, padded and not", listing_of({"a.jpg", "b.JPG"}), "img-{n:3}-{n}.{ext}", 9, "keep",
         "img-009-9.jpg:ready img-010-10.JPG:ready -"},
        {"no extension loses the dot before it; a leading dot is the name's", listing_of({"README", ".profile", "a.b.c"}),
         "{name}.{ext}", 1, "upper", "README:unchanged .profile:unchanged a.b.C:ready -"},
        {"renumbering files that carry the target names", listing_of({"aaa.jpg", "image-001.jpg", "image-002.jpg"}),
         "image-{n:3}.{ext}", 1, "keep", "image-001.jpg:ready image-002.jpg:ready image-003.jpg:ready chained"},
        {"two files, one name", listing_of({"a.jpg", "b.jpg"}), "x.{ext}", 1, "keep", "x.jpg:ready x.jpg:duplicate -"},
        // 2.jpg cannot take 1.jpg, which a folder holds; so a.jpg cannot take 2.jpg.
        {"a name held by something else, and what that makes stay", listing_of({"2.jpg", "a.jpg", "b.jpg"}, {"1.jpg"}),
         "{n}.{ext}", 1, "keep", "1.jpg:taken 2.jpg:taken 3.jpg:ready -"},
        {"names no file can have", listing_of({"noext", long_name + ".jpg"}), "{ext}{name}{name}", 1, "keep",
         "noextnoext:ready jpg" + long_name + long_name + ":refused -"},
        {"dates and cameras are not for the batch", listing_of({"a.jpg"}), "{date:%Y}-{n}", 1, "keep", "not compiled"},
        {"nor unknown tokens or open braces", listing_of({"a.jpg"}), "{x}-{n}", 1, "keep", "not compiled"},
        {"", listing_of({"a.jpg"}), "a}{n}", 1, "keep", "not compiled"},
        {"", listing_of({"a.jpg"}), "{n", 1, "keep", "not compiled"},
    };
    for (const Case& c : cases) EXPECT_EQ(planned(c.listing, c.tokens, c.start, c.ext_case), c.expected) << c.what;
}

TEST(RenameBatchPlan, RefusalsSayWhy) {
    const auto pattern = rb::compile("{ext}", "keep");
    ASSERT_TRUE(pattern);
    const rb::Plan plan = rb::plan(listing_of({"noext"}), *pattern, 1);
    EXPECT_STREQ(plan.rows[0].why, "the new name is empty");
}

// Deeper than the descriptors a process may hold: the listing still finds
// the bottom, with each file's own identity.
TEST(RenameBatchListing, TreeDeeperThanTheDescriptorLimit) {
    // mkdtemp replaces the X's in place, so the template has to be a writable string, and root
    // then holds the real path.
    std::string root = "/tmp/ib-rename-list-XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    std::string path = root;
    // 80 levels against a limit of 24 descriptors: a walk that kept one folder open per level
    // would run out long before the bottom.
    for (int k = 0; k < 80; ++k) {
        path += "/d";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    test_files::spit(path + "/bottom.jpg", "x");
    struct stat st {};
    ASSERT_EQ(::stat((path + "/bottom.jpg").c_str(), &st), 0);

    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again.
    rlimit low = saved;
    low.rlim_cur = 24;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The limit is restored right after this call and before any assertion, because a failing
    // ASSERT returns from the test and would leave later tests with 24 descriptors.
    const rb::Listing listing = rb::list_below(platform::paths::from_fs(root));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.path_of(listing.files[0]), path + "/bottom.jpg");
    EXPECT_EQ(listing.files[0].inode, std::uint64_t(st.st_ino));
    EXPECT_EQ(listing.files[0].device, std::uint64_t(st.st_dev));
    // The root and the first 79 nested folders hold one subfolder each, 80 in all; the deepest
    // folder holds only the file.
    EXPECT_EQ(listing.others.size(), 80u);  // each folder's subfolder
    [[maybe_unused]] int rc = std::system(("rm -rf '" + root + "'").c_str());
}
