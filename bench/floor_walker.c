// The least a deep scan can do: openat + getdents64 with a 32 KiB buffer,
// d_type, an explicit stack of folder paths, hidden entries and packages
// pruned, the image-extension filter, matches to a buffered stdout.
// Usage: floor_walker ROOT
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Compared with exact case: IMG.jpg and IMG.JPG match, IMG.Jpg does not.
static const char* const kExtensions[] = {"jpg", "jpeg", "tif", "tiff", "pdf", "png", "gif",
                                          "JPG", "JPEG", "TIF", "TIFF", "PDF", "PNG", "GIF"};
static const char* const kPackages[] = {".app", ".bundle", ".framework", ".plugin", ".photoslibrary"};

// n is the length of s. It is tested first so that s + n - k cannot point before the name: "a.b"
// against ".app" has 3 < 4 and fails at once.
static int ends_with(const char* s, size_t n, const char* suffix) {
    const size_t k = strlen(suffix);
    return n >= k && memcmp(s + n - k, suffix, k) == 0;
}

// Only what follows the last dot counts: a.tar.png matches by png, while a name with no dot, or
// with nothing after it, does not.
static int passes(const char* name, size_t n) {
    const char* dot = memrchr(name, '.', n);
    if (!dot) return 0;
    for (size_t i = 0; i < sizeof kExtensions / sizeof *kExtensions; ++i)
        if (strcmp(dot + 1, kExtensions[i]) == 0) return 1;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    static char out_buffer[1 << 20];
    setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    size_t cap = 1024, count = 0;
    char** stack = malloc(cap * sizeof *stack);
    stack[count++] = strdup(argv[1]);
    // Aligned because the records are read in place as dirent64 structures.
    static char buffer[32 * 1024] __attribute__((aligned(8)));
    char* path = NULL;
    size_t path_cap = 0;
    while (count) {
        char* folder = stack[--count];
        const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const size_t folder_len = strlen(folder);
        // Each call fills the buffer with whole records; 0 is the end of the folder. A folder that
        // did not open skips the loop, and the walk goes on with the next one.
        for (long n; fd >= 0 && (n = getdents64(fd, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < n;) {
                const struct dirent64* d = (const struct dirent64*)(buffer + at);
                // Steps on before the tests, so that each continue below resumes at the next
                // record.
                at += d->d_reclen;
                const char* name = d->d_name;
                // Besides hidden entries this drops "." and "..", which would otherwise send the
                // walk round in circles.
                if (name[0] == '.') continue;
                const size_t len = strlen(name);
                // The 2 extra bytes are for the slash and the closing zero. A folder of 10 bytes
                // and a name of 8 need 20, and 40 are reserved, so longer names rarely cause
                // another realloc.
                if (folder_len + len + 2 > path_cap) {
                    path_cap = (folder_len + len + 2) * 2;
                    path = realloc(path, path_cap);
                }
                memcpy(path, folder, folder_len);
                path[folder_len] = '/';
                memcpy(path + folder_len + 1, name, len + 1);
                int is_dir = d->d_type == DT_DIR;
                // Some file systems give no type in the record. Links are not followed here, so a
                // link to a folder is not entered, just as with DT_LNK.
                if (d->d_type == DT_UNKNOWN) {
                    struct stat st;
                    is_dir = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (is_dir) {
                    int package = 0;
                    for (size_t i = 0; i < sizeof kPackages / sizeof *kPackages; ++i) package |= ends_with(name, len, kPackages[i]);
                    if (package) continue;
                    if (count == cap) stack = realloc(stack, (cap *= 2) * sizeof *stack);
                    // Copied, because the next entry overwrites path. The stack owns the copy
                    // until it is popped, walked and freed.
                    stack[count++] = strdup(path);
                } else if (passes(name, len)) {
                    fwrite(path, 1, folder_len + 1 + len, stdout);
                    putchar('\n');
                }
            }
        }
        if (fd >= 0) close(fd);
        free(folder);
    }
    free(path);
    free(stack);
    return fflush(stdout) == 0 ? 0 : 1;
}
