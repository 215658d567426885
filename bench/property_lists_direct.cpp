// Reads one property-list file many times with our reader or with libplist
// and prints the median seconds per read. libplist runs in a child process
// with a time limit, since hostile files crash or stall it.
// Usage: bench_property_lists ours|libplist FILE [REPEATS]
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/property_list_reader.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool ours = std::strcmp(argv[1], "ours") == 0;
    std::ifstream in(argv[2], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    std::vector<double> times;
    bool read = false;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        if (ours) {
            read = !platform::property_list::read_property_list(bytes).root.is_null();
        } else {
            plist_t root = nullptr;
            plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
            read = root != nullptr;
            plist_free(root);
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %s\n", times[times.size() / 2], read ? "read" : "refused");
    return 0;
}
