#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/url.h"
#include "tests/unit/test_files.h"
#include "toolbox/folder_scan.h"

using platform::Object;
using toolbox::imageExtensions;
using toolbox::jpegTiffExtensions;

namespace {

using Names = std::vector<std::string>;

Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Drops this thread's power to read past permission bits, so that a folder
// with mode 000 is unreadable even to root.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, lowered);
    }
    ~WithoutReadOverride() { syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
};

class FolderScan : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/ib-scan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        ::chmod((root_ + "/locked").c_str(), 0755);
        [[maybe_unused]] int rc = std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // "dir/" makes a folder, "name->target" a symbolic link, anything else a file.
    void make(const Names& items) {
        for (const std::string& item : items) {
            if (const auto arrow = item.find("->"); arrow != std::string::npos) {
                ASSERT_EQ(::symlink(item.substr(arrow + 2).c_str(), (root_ + "/" + item.substr(0, arrow)).c_str()), 0) << item;
            } else if (item.back() == '/') {
                ASSERT_EQ(::mkdir((root_ + "/" + item).c_str(), 0755), 0) << item;
            } else {
                test_files::spit(root_ + "/" + item, "x");
            }
        }
    }

    // The scan's answer, checked to be an array of full Paths, as paths relative to the root.
    Names scan(int option_value, const toolbox::ExtensionFilter* filter) {
        return relative(toolbox::scan_folder(platform::url::file_url_with_path(platform::paths::from_fs(root_)),
                                             option_value, filter));
    }
    Names relative(const Object& result) {
        Names out;
        const auto* array = result.as<platform::ArrayValue>();
        EXPECT_NE(array, nullptr);
        if (!array) return out;
        for (const Object& item : array->items) {
            const platform::Text* text = item.text_value();
            EXPECT_TRUE(item.is(platform::Kind::Text));
            if (!text) continue;
            const std::string path = platform::paths::to_fs(*text);
            EXPECT_EQ(path.substr(0, root_.size() + 1), root_ + "/") << path;
            out.push_back(path.substr(root_.size() + 1));
        }
        return out;
    }

    std::string root_;
};

struct Mode {
    const char* word;
    int option_value;
    const toolbox::ExtensionFilter* filter;
};
const Mode kModes[] = {
    {"EMMDir", 6, &jpegTiffExtensions},
    {"renameDir", 4, nullptr},
    {"batchSortImages", 6, &imageExtensions},
    {"sortDir", 6, &imageExtensions},
};

TEST_F(FolderScan, EachModeListsTheFilesItsFilterPasses) {
    const Names jpeg_tiff = {"a.jpg", "b.JPG", "d.jpeg", "D.JPEG", "f.tif", "F.TIF", "t.tiff", "scan.TIFF",
                             "sub/deep/er/g.jpg", "two.dots.jpg", "link.jpg"};
    const Names other_images = {"e.png", "E.PNG", "p.pdf", "page.PDF", "g.gif", "anim.GIF", "sub/h.png"};
    const Names no_filter = {"c.Jpg", "m.Tiff", "n.Png", "o.jPEG", "x.jpe", "y.jfif", "z.heic", "w.bmp", "v.jp2",
                             "noext", "trail.jpg.", "jpg", "jpg.txt", "sub/deep/loop", "pics.jpg/k.txt"};
    Names all;
    for (const Names* group : {&jpeg_tiff, &other_images, &no_filter})
        for (const std::string& name : *group) all.push_back(name);
    make({"sub/", "sub/deep/", "sub/deep/er/", "empty/", "pics.jpg/", "also-empty/", "also-empty/inner/"});
    for (const std::string& name : all)
        if (name != "link.jpg" && name != "sub/deep/loop") make({name});
    make({"link.jpg->a.jpg", "sub/deep/loop->../.."});  // links are files to the scan, never entered

    Names images = jpeg_tiff;
    images.insert(images.end(), other_images.begin(), other_images.end());
    const Names expected[] = {jpeg_tiff, all, images, images};
    for (std::size_t k = 0; k < std::size(kModes); ++k) {
        SCOPED_TRACE(kModes[k].word);
        EXPECT_EQ(sorted(scan(kModes[k].option_value, kModes[k].filter)), sorted(expected[k]));
    }
}

TEST_F(FolderScan, HiddenEntriesAndPackageContentsPerOption) {
    make({"seen.jpg", ".hidden.jpg", ".h/", ".h/in.jpg", ".h/sub/", ".h/sub/deeper.jpg", "v/", "v/.x.jpg", "v/ok.jpg",
          "Photos.app/", "Photos.app/in.jpg", "Photos.app/Contents/", "Photos.app/Contents/icon.png", "Lib.photoslibrary/",
          "Lib.photoslibrary/z.jpg", "k.bundle/", "k.bundle/a.tif", "f.framework/", "f.framework/b.gif", "p.plugin/",
          "p.plugin/c.pdf"});
    const Names plain = {"seen.jpg", "v/ok.jpg"};
    const Names hidden = {".hidden.jpg", ".h/in.jpg", ".h/sub/deeper.jpg", "v/.x.jpg"};
    const Names packaged = {"Photos.app/in.jpg", "Photos.app/Contents/icon.png", "Lib.photoslibrary/z.jpg",
                            "k.bundle/a.tif", "f.framework/b.gif", "p.plugin/c.pdf"};
    struct Case {
        int option_value;
        bool hidden, packaged;
    } cases[] = {{6, false, false}, {4, false, true}, {2, true, false}, {0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option_value);
        Names expected = plain;
        if (c.hidden) expected.insert(expected.end(), hidden.begin(), hidden.end());
        if (c.packaged) expected.insert(expected.end(), packaged.begin(), packaged.end());
        EXPECT_EQ(sorted(scan(c.option_value, &imageExtensions)), sorted(expected));
    }
}

TEST_F(FolderScan, RootsThatCannotBeWalkedGiveAnEmptyArray) {
    make({"file.jpg"});
    const Object roots[] = {
        platform::url::file_url_with_path(platform::paths::from_fs(root_ + "/missing")),
        platform::url::file_url_with_path(platform::paths::from_fs(root_ + "/file.jpg")),
        platform::url::file_url_with_path(platform::paths::from_fs(root_ + "/file.jpg/below")),
        platform::url::url_with_string(u"http://example.com" + platform::paths::from_fs(root_)),
        Object::text(platform::paths::from_fs(root_)),
        Object(),
    };
    for (const Object& root : roots) {
        const Object result = toolbox::scan_folder(root, 6, &imageExtensions);
        ASSERT_TRUE(result.is(platform::Kind::Array)) << platform::paths::to_fs(platform::describe(root));
        EXPECT_EQ(result.as<platform::ArrayValue>()->items.size(), 0u);
    }
}

TEST_F(FolderScan, UnreadableSubfolderIsPassedOver) {
    make({"a.jpg", "locked/", "locked/in.jpg", "open/", "open/b.jpg"});
    ASSERT_EQ(::chmod((root_ + "/locked").c_str(), 0), 0);
    WithoutReadOverride lowered;
    const int probe = ::open((root_ + "/locked").c_str(), O_RDONLY | O_DIRECTORY);
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "a folder with mode 000 stays readable here";
    }
    EXPECT_EQ(sorted(scan(6, &imageExtensions)), (Names{"a.jpg", "open/b.jpg"}));
}

TEST_F(FolderScan, NamesThatAreNotUtf8ComeBackByteForByte) {
    make({"caf\xe9.jpg", "\xff\xfe.JPG", "ok\xc3\xa9.png", "bad\x80/", "bad\x80/in\xc3.tif", "x.jp\xe7", "y.\xe9jpg"});
    EXPECT_EQ(sorted(scan(6, &imageExtensions)),
              sorted({"caf\xe9.jpg", "\xff\xfe.JPG", "ok\xc3\xa9.png", "bad\x80/in\xc3.tif"}));
    EXPECT_EQ(sorted(scan(4, nullptr)),
              sorted({"caf\xe9.jpg", "\xff\xfe.JPG", "ok\xc3\xa9.png", "bad\x80/in\xc3.tif", "x.jp\xe7", "y.\xe9jpg"}));
}

}  // namespace
