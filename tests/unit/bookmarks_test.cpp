/*
 * Makes bookmarks for items in a temporary folder and checks when the data leads back to them. A
 * path or URL goes through make to bytes, and resolve turns the bytes into an item, a stale item
 * or nothing. Both directions depend on a key file below HOME, so the fixture redirects HOME
 * before any bookmark is made, and tests switch homes or rewrite the key to see existing data stop
 * resolving. The QVbookmarks methods are tested beside the plain functions; they answer absent for
 * a stale item as well.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "platform/bookmarks.h"
#include "platform/home.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/url.h"
#include "tests/unit/test_files.h"
#include "toolbox/bookmarks.h"

using platform::Object;
using platform::Text;
namespace bookmarks = platform::bookmarks;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each case has its own folder and HOME, so its own key.
class Bookmarks : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/imagebatch-bookmarks.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        work = dir;
        // The value is copied because the setenv call that follows may invalidate the string
        // getenv points to.
        if (const char* h = std::getenv("HOME")) old_home = h;
        set_home(work + "/home");
        // Only the home folder itself is made here. The folders below it that hold the key are
        // left to the first successful make.
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        auto& rt = platform::Runtime::shared();
        instance = rt.send(rt.class_object(*rt.find_class("QVbookmarks")), "new");
        qv = instance.as<toolbox::QVbookmarks>();
    }
    void TearDown() override {
        ::setenv("HOME", old_home.c_str(), 1);
        std::system(("rm -rf '" + work + "'").c_str());
    }
    void set_home(const std::string& h) {
        home = h;
        ::setenv("HOME", h.c_str(), 1);
    }
    // Computed on each call, so it follows the latest set_home and names the key of the home now
    // in use.
    std::string key_file() const { return home + "/.var/app/imagebatch/bookmark.key"; }
    static Text t(const std::string& s) { return platform::paths::from_fs(s); }
    Object url_of(const std::string& path) const { return platform::url::file_url_with_path(t(path)); }
    std::string folder(const std::string& name) const {
        const std::string p = work + "/" + name;
        // A fatal ASSERT needs a function returning void, so this helper records a failure with
        // EXPECT and still returns the path.
        EXPECT_EQ(::mkdir(p.c_str(), 0755), 0);
        return p;
    }
    // Goes through the QVbookmarks method, so a stale item comes back absent here; tests that need
    // to see the stale flag call bookmarks::resolve directly.
    Object resolve(const Bytes& data) { return qv->urlForBookmark(Object::data(data)); }
    static Text url_text(const Object& url) { return url ? platform::describe(url) : u"(absent)"; }

    std::string work, home, old_home;
    Object instance;
    // Borrowed from the object held by instance, and usable only while instance keeps that object
    // alive.
    toolbox::QVbookmarks* qv = nullptr;
};

}  // namespace

TEST_F(Bookmarks, AnItemStillInPlaceResolvesToItsUrl) {
    const std::string dir = folder("chosen folder");
    test_files::spit(dir + "/photo.jpg", "x");
    for (const std::string& path : {dir, dir + "/photo.jpg"}) {
        const Object data = qv->bookmarkForURL(url_of(path));
        ASSERT_TRUE(data.is(platform::Kind::Data)) << path;
        EXPECT_EQ(url_text(qv->urlForBookmark(data)), url_text(url_of(path)));
    }
    EXPECT_EQ(url_text(resolve(*bookmarks::make(t(dir)))), url_text(url_of(dir + "/")))
        << "a folder's URL ends with /";
}

TEST_F(Bookmarks, TheKeyIsMadeOnceOwnerOnly) {
    const std::string dir = folder("d");
    const auto first = bookmarks::make(t(dir));
    ASSERT_TRUE(first);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // The mask drops the file type bits but keeps the set-id and sticky bits, so any of those
    // would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string key = test_files::slurp(key_file());
    // Equal output means nothing that changes between calls, such as a time or a random value, may
    // go into the data.
    EXPECT_EQ(bookmarks::make(t(dir)), first) << "the same key and item make the same data";
    EXPECT_EQ(test_files::slurp(key_file()), key);
    EXPECT_EQ(test_files::names_in(home + "/.var/app/imagebatch"), std::set<std::string>{"bookmark.key"})
        << "no temporary file is left";

    // Under another key the same data is not ours.
    set_home(work + "/other-home");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    // The new home has no key yet, and resolving must fail even though the item is still in place.
    // The make on the next line then creates a second key, which is why its data differs from the
    // first.
    EXPECT_FALSE(bookmarks::resolve(*first));
    EXPECT_TRUE(bookmarks::make(t(dir)));
    EXPECT_NE(bookmarks::make(t(dir)), first);
}

TEST_F(Bookmarks, AKeyFileThatIsNotAKeyIsLeftAloneAndNothingResolves) {
    const std::string dir = folder("d");
    const auto data = bookmarks::make(t(dir));
    ASSERT_TRUE(data);
    test_files::spit(key_file(), "short", 0600);
    // Five bytes cannot serve as the 32-byte key. Making a bookmark must fail instead of writing a
    // new key over the file, since that would cut off data made under whatever belongs there.
    EXPECT_FALSE(bookmarks::make(t(dir)));
    EXPECT_FALSE(bookmarks::resolve(*data));
    EXPECT_EQ(test_files::slurp(key_file()), "short");

    set_home(work + "/a-file");  // the container cannot be made under a file
    test_files::spit(home, "");
    EXPECT_FALSE(bookmarks::make(t(dir)));
    EXPECT_FALSE(qv->bookmarkForURL(url_of(dir)));
}

TEST_F(Bookmarks, AReplacedItemIsStaleAndAMissingOneUnresolved) {
    const std::string dir = folder("same name");
    const std::string file = work + "/f.txt";
    test_files::spit(file, "one");
    const auto dir_data = bookmarks::make(t(dir));
    const auto file_data = bookmarks::make(t(file));
    ASSERT_TRUE(dir_data && file_data);

    ASSERT_EQ(::rmdir(dir.c_str()), 0);
    EXPECT_FALSE(bookmarks::resolve(*dir_data)) << "missing";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);  // may well get the old inode number back
    const auto again = bookmarks::resolve(*dir_data);
    ASSERT_TRUE(again);
    // Something exists at the path again, so there is a result, but it is flagged as a different
    // item from the one bookmarked.
    EXPECT_TRUE(again->stale);
    EXPECT_FALSE(resolve(*dir_data));

    test_files::spit(work + "/g.txt", "two");
    // Both files exist at the same moment before the rename, so their inode numbers differ and the
    // path is certain to lead to another item afterwards.
    ASSERT_EQ(::rename((work + "/g.txt").c_str(), file.c_str()), 0);
    EXPECT_FALSE(resolve(*file_data));

    // Changing the contents keeps the item.
    const auto kept = bookmarks::make(t(file));
    test_files::spit(file, "three");
    EXPECT_EQ(url_text(resolve(*kept)), url_text(url_of(file)));
}

TEST_F(Bookmarks, UrlsWithoutAnItemGiveNoBookmark) {
    const std::string dir = folder("d");
    // Three different reasons for absence: a scheme other than file, a file URL without an
    // absolute path, and a well-formed path with nothing there.
    for (const char16_t* u : {u"https://example.org/d", u"file:relative/path", u"file:///no/such/item"})
        EXPECT_FALSE(qv->bookmarkForURL(platform::url::url_with_string(u))) << platform::utf8_from_text(u);
    EXPECT_FALSE(qv->bookmarkForURL(Object()));
    EXPECT_FALSE(bookmarks::make(u"relative"));
    // System calls end a path at the first NUL, so without a refusal this text would quietly
    // bookmark the folder named before it.
    EXPECT_FALSE(bookmarks::make(t(dir) + u'\0' + u"x"));
    // A value of the wrong kind raises, while nil, as tested above, is merely absent.
    EXPECT_THROW(qv->bookmarkForURL(Object::text(t(dir))), platform::Exception) << "text is not a URL";
    EXPECT_FALSE(qv->urlForBookmark(Object()));
    EXPECT_THROW(qv->urlForBookmark(Object::text(u"bookmark")), platform::Exception);
}

// Every single-byte change, every cut, and any foreign bytes answer absent.
TEST_F(Bookmarks, AlteredOrForeignDataNeverResolves) {
    const std::string dir = folder("d");
    const auto made = bookmarks::make(t(dir));
    ASSERT_TRUE(made);
    const Bytes data = *made;
    for (std::size_t i = 0; i < data.size(); ++i) {
        Bytes changed = data;
        // Flipping one bit with exclusive or is certain to change the byte, whatever its value
        // was.
        changed[i] ^= 0x01;
        EXPECT_FALSE(resolve(changed)) << "byte " << i;
        // The cut keeps the first i bytes, running from empty data at 0 to data that lacks just
        // its last byte.
        EXPECT_FALSE(resolve(Bytes(data.begin(), data.begin() + std::ptrdiff_t(i)))) << "cut at " << i;
    }
    Bytes longer = data;
    longer.push_back(0);
    EXPECT_FALSE(resolve(longer));
    test_files::spit(work + "/not-a-bookmark", std::string(200, 'B'));
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(100, '\0');
    EXPECT_FALSE(resolve(Bytes(png.begin(), png.end())));
    EXPECT_FALSE(resolve(Bytes(200, 'B')));
    EXPECT_FALSE(resolve({}));
}

TEST_F(Bookmarks, ResolverSurvivesMutatedInput) {
    const std::string dir = folder("d");
    const auto made = bookmarks::make(t(dir));
    ASSERT_TRUE(made);
    std::mt19937 random(8110);
    for (int round = 0; round < 3000; ++round) {
        Bytes data = *made;
        for (int edits = 1 + int(random() % 6); edits > 0; --edits) {
            const std::size_t at = random() % (data.size() + 1);
            switch (random() % 4) {
                case 0: data.insert(data.begin() + std::ptrdiff_t(at), std::uint8_t(random())); break;
                case 1: if (at < data.size()) data.erase(data.begin() + std::ptrdiff_t(at)); break;
                case 2: data.resize(at); break;
                default: if (at < data.size()) data[at] = std::uint8_t(random()); break;
            }
        }
        // Edits can cancel out or do nothing, for example cutting at the full size or writing the
        // same byte again. Such data is still valid and must not be expected to fail.
        if (data == *made) continue;
        // The plain function is used because it would return a stale item as a value, so even that
        // answer counts as a failure here.
        EXPECT_FALSE(bookmarks::resolve(data)) << "round " << round;
    }
}

// A key that is not a regular file of ours, owner-only and of the right
// size is never used, never replaced, and never hangs (a FIFO would block
// an open that waits for a writer). Data made under the real key resolves
// again once that key is back.
TEST_F(Bookmarks, AnUnusableKeyAnswersAbsentAndTheRealKeyResolvesAgain) {
    const std::string dir = folder("d");
    const auto data = bookmarks::make(t(dir));
    ASSERT_TRUE(data);
    const std::string key = test_files::slurp(key_file());
    const std::string aside = work + "/key-aside";
    // A valid copy outside the container gives the link case a good target, so only the link
    // itself can be the reason for refusal.
    test_files::spit(aside, key, 0600);

    struct Case {
        const char* what;
        // Creates the unusable entry at the path it is given. Nothing may exist there beforehand,
        // because mkfifo, symlink and mkdir fail on an existing name.
        std::function<void(const std::string&)> make_key;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to the real key", [&](const std::string& p) { ASSERT_EQ(::symlink(aside.c_str(), p.c_str()), 0); }},
        {"mode 0644", [&](const std::string& p) { test_files::spit(p, key, 0644); }},
        {"mode 0666", [&](const std::string& p) { test_files::spit(p, key, 0666); }},
        {"another owner", [&](const std::string& p) {
             test_files::spit(p, key, 0600);
             ASSERT_EQ(::chown(p.c_str(), ::geteuid() + 1, ::getegid()), 0);
         }},
        {"a byte short", [&](const std::string& p) { test_files::spit(p, key.substr(1), 0600); }},
        {"a byte long", [&](const std::string& p) { test_files::spit(p, key + "x", 0600); }},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Recursive removal is needed because an entry may be a folder, and for the link case it
        // removes the link but leaves its target.
        std::system(("rm -rf '" + key_file() + "'").c_str());
        c.make_key(key_file());
        struct stat before {};
        // lstat describes the entry itself; stat would follow the link and miss its replacement by
        // a regular file.
        ASSERT_EQ(::lstat(key_file().c_str(), &before), 0);
        EXPECT_FALSE(bookmarks::resolve(*data));
        // The status separates a key problem from bad data: the bookmark is intact, so NotOurs
        // would be the wrong answer.
        EXPECT_EQ(bookmarks::status(*data), bookmarks::Status::KeyUnusable);
        EXPECT_FALSE(resolve(*data));
        EXPECT_FALSE(bookmarks::make(t(dir)));
        struct stat after {};
        ASSERT_EQ(::lstat(key_file().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file at the key's name was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }

    // A missing key is not made anew by resolving: the data waits for its key.
    std::system(("rm -rf '" + key_file() + "'").c_str());
    EXPECT_EQ(bookmarks::status(*data), bookmarks::Status::KeyUnusable);
    // Asking for the status must leave the name free. A fresh key there would not match the old
    // data and would occupy the place of the real one.
    EXPECT_FALSE(::access(key_file().c_str(), F_OK) == 0);
    test_files::spit(key_file(), key, 0600);
    EXPECT_EQ(url_text(resolve(*data)), url_text(url_of(dir + "/")));
}

TEST_F(Bookmarks, TheStatusTellsAGoneItemFromDataThatCannotBeJudged) {
    const std::string dir = folder("d");
    const std::string gone = folder("gone");
    const auto kept = bookmarks::make(t(dir));
    const auto removed = bookmarks::make(t(gone));
    ASSERT_TRUE(kept && removed);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    EXPECT_EQ(bookmarks::status(*kept), bookmarks::Status::Resolves);
    EXPECT_EQ(bookmarks::status(*removed), bookmarks::Status::Gone);
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    // The recreated folder moves the same data from Gone to Stale: the path is occupied again, but
    // not by the bookmarked item.
    EXPECT_EQ(bookmarks::status(*removed), bookmarks::Status::Stale);
    EXPECT_EQ(bookmarks::status(Bytes(200, 'B')), bookmarks::Status::NotOurs);

    // As a script sees it.
    auto& rt = platform::Runtime::shared();
    const Object cls = rt.class_object(*rt.find_class("IBBookmarks"));
    // Sends the operation by selector as a script would and describes the answer, so nil shows as
    // "(null)" and the states show as words. The argument is a local because the span only points
    // to it.
    auto status_of = [&](Object data) {
        const platform::Argument arg{std::move(data), 0};
        return platform::describe(rt.send(cls, "statusOfBookmark:", {&arg, 1}));
    };
    EXPECT_EQ(status_of(Object::data(*kept)), u"resolves");
    EXPECT_EQ(status_of(Object::data(*removed)), u"stale");
    EXPECT_EQ(status_of(Object::data(Bytes(3, 'x'))), u"not ours");
    EXPECT_EQ(status_of(Object()), u"(null)");
    // This home is never created, so no key can be found, and data that resolved a moment ago now
    // reports an unusable key.
    set_home(work + "/elsewhere");
    EXPECT_EQ(status_of(Object::data(*kept)), u"key unusable");
    EXPECT_THROW(status_of(Object::text(u"bookmark")), platform::Exception);
}
