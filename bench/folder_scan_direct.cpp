// The scan of the "sortDir" mode called directly, without panel or script,
// in three depths so that the costs can be told apart:
//   --walk   the platform walk with the filter, printing the matching bytes
//   --scan   the scan to its array of Paths, printing only the count
//   --print  the scan, then each Path printed as a script gets it (default)
// Usage: bench_folder_scan [--walk|--scan|--print] ROOT
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/directory_walk.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "toolbox/folder_scan.h"

int main(int argc, char** argv) {
    const char* mode = argc == 3 ? argv[1] : "--print";
    if (argc < 2 || argc > 3) return 2;
    const platform::Text root = platform::paths::from_fs(argv[argc - 1]);
    static char out_buffer[1 << 20];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    if (std::strcmp(mode, "--walk") == 0) {
        platform::directory_walk::walk(root, {.skip_hidden = true, .skip_package_contents = true},
                                       [](const platform::directory_walk::Entry& e) {
                                           if (e.is_directory || !toolbox::imageExtensions.passes_name(e.name)) return;
                                           std::fwrite(e.path.data(), 1, e.path.size(), stdout);
                                           std::putc('\n', stdout);
                                       });
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const platform::Object found =
        toolbox::scan_folder(platform::url::file_url_with_path(root), toolbox::kSkipsHiddenFiles + toolbox::kSkipsPackageDescendants,
                             &toolbox::imageExtensions);
    // Read as the bridge reads it: packed Paths are not unpacked.
    auto* array = dynamic_cast<platform::ArrayValue*>(found.get());
    const platform::PackedTexts* packed = array->packed();
    if (std::strcmp(mode, "--scan") == 0) {
        std::printf("%zu\n", packed ? packed->size() : array->items.size());
    } else if (packed) {
        for (std::size_t k = 0; k < packed->block_count(); ++k) {
            const std::string_view block = packed->block(k);
            for (std::size_t at = 0; at < block.size();) {
                const std::string_view bytes = platform::PackedTexts::next(block, at);
                std::fwrite(bytes.data(), 1, bytes.size(), stdout);
                std::putc('\n', stdout);
            }
        }
    } else {
        for (const platform::Object& path : array->items) {
            // As the bridge hands a Path to a script: its bytes when it has them.
            const std::string bytes =
                path.text_bytes() ? std::string(*path.text_bytes()) : platform::paths::to_fs(*path.text_value());
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::putc('\n', stdout);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
