// imagebatch-sips -s format pdf IN --out OUT: makes a one-page PDF at OUT from
// the image in IN. Exits 0 only when OUT was written; 2 for any other argument
// shape, 1 when IN cannot be read, holds no image or OUT was not written.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/objects.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "toolbox/image_writers.h"

namespace {

constexpr const char* kUsage = "usage: imagebatch-sips -s format pdf INPUT --out OUTPUT\n";

bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool shape = argc == 7 && std::strcmp(argv[1], "-s") == 0 && std::strcmp(argv[2], "format") == 0 &&
                       std::strcmp(argv[3], "pdf") == 0 && std::strcmp(argv[5], "--out") == 0 && *argv[4] &&
                       *argv[6];
    if (!shape) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string input = argv[4], output = argv[6];

    struct stat in_state;
    if (::stat(input.c_str(), &in_state) != 0 || !S_ISREG(in_state.st_mode)) {
        std::fprintf(stderr, "imagebatch-sips: %s: not a readable file\n", input.c_str());
        return 1;
    }
    // The writer reports nothing: whether OUT was written shows in OUT itself.
    struct stat before;
    const bool existed = ::stat(output.c_str(), &before) == 0;

    toolbox::writePDFPage(platform::Object::text(platform::paths::from_fs(input)),
                          platform::url::file_url_with_path(platform::paths::from_fs(output)));

    struct stat after;
    if (::stat(output.c_str(), &after) != 0 || !S_ISREG(after.st_mode) || after.st_size == 0 ||
        (existed && same_state(before, after))) {
        std::fprintf(stderr, "imagebatch-sips: %s: no PDF was written (no image in %s?)\n", output.c_str(),
                     input.c_str());
        return 1;
    }
    return 0;
}
