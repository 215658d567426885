/*
 * Creates, reads and lists files for the unit tests, and runs Python scripts for them. spit and
 * slurp work on raw bytes, so contents and names need not be valid text. Failures while writing
 * are reported to the test framework, whereas the readers answer a marker or an empty result that
 * the caller's own comparison then exposes.
 */
#pragma once
// Small file helpers for unit tests: byte paths in, bytes out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace test_files {

// A folder of the test's own, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/unit-test.XXXXXX";
        // mkdtemp fills in the pattern in place. On failure the path is empty, and the
        // destructor's rm then has nothing to remove.
        path = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempFolder() { [[maybe_unused]] int rc = std::system(("rm -rf '" + path + "'").c_str()); }
    // A copy would remove the same folder a second time, possibly while the other object still
    // used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path;
};

// A failed ASSERT returns from this function only; the calling test goes on with the failure
// recorded.
inline void spit(const std::string& path, const std::string& data, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
    // Set explicitly, because the umask limits the mode given to open and an existing file would
    // keep its old one.
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

inline std::string slurp(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A marker, so that a missing file differs from an empty one.
    if (fd < 0) return "<missing>";
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    ::close(fd);
    return out;
}

inline std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
    ::closedir(d);
    return out;
}

// Runs a Python script; its output, with "exit N" appended when it failed.
inline std::string python(const std::string& dir, const std::string& script) {
    const std::string file = dir + "/check.py";
    spit(file, script);
    std::string out;
    FILE* p = ::popen(("python3 " + file + " 2>&1").c_str(), "r");
    if (!p) return "cannot run python3";
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = ::pclose(p);
    if (status != 0) out += "exit " + std::to_string(status);
    return out;
}

}  // namespace test_files
