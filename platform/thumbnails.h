#pragma once
// Thumbnails in the desktop's shared cache ($XDG_CACHE_HOME/thumbnails):
// a PNG per file, named by the MD5 of the file's URI, that carries the URI
// and the file's modification time so that a stale one is seen as such.
// File managers read the same files, so they are written the way they
// expect: complete before they get their name, private to the user.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::thumbnails {

enum class Size { normal = 128, large = 256 };

// The cache's size for a wanted size in pixels: normal up to 128, large up
// to 256; nullopt beyond.
std::optional<Size> size_for(long pixels);

// The file's URI as the cache names it (absolute, "." and ".." resolved);
// "" when the path has none.
std::string uri_of(const std::string& path);
// Where the cache keeps the thumbnail of that URI.
std::string cache_path(const std::string& uri, Size size);

// Where the cache records that this program could not make a thumbnail of
// that URI: a file whose thumbnail failed is not tried again until it changes.
std::string failure_path(const std::string& uri);

// The thumbnail's path when the cache holds one made from the file as it
// is now.
std::optional<std::string> current(const std::string& path, Size size);
// current(), else made now: nullopt when the file cannot be read as an
// image (a failure recorded for it as it is now counts as such, without
// trying again) or the cache cannot be written.
std::optional<std::string> make(const std::string& path, Size size);

// Every Maker of the process drops what has not started and waits for
// what runs, for the end of the process: no worker is inside the imaging
// library while it shuts down.
void stop_all_makers();

// make() on worker threads. Requests are made in the order they came, a
// file asked for twice is made once, and results are collected by the
// owner's thread. `ready` runs on a worker each time results wait to be
// collected that were not there before; it must only hand the news on.
class Maker {
public:
    struct Result {
        std::string path;
        Size size;
        std::optional<std::string> thumbnail;
    };

    explicit Maker(unsigned workers = 0, std::function<void()> ready = {});
    ~Maker();  // drops what has not started and waits for what runs
    Maker(const Maker&) = delete;
    Maker& operator=(const Maker&) = delete;

    void request(std::string path, Size size);
    // The results that are there, without waiting.
    std::vector<Result> take_finished();
    // Waits for at least one result; empty once nothing is left to make.
    std::vector<Result> wait_finished();
    // Requests that have not started are dropped.
    void cancel();
    // Requested and not collected yet.
    std::size_t outstanding() const;

    // As the destructor does; the Maker answers nothing more afterwards.
    void stop();

private:
    void work();

    std::function<void()> ready_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, Size>> pending_;
    std::set<std::pair<std::string, Size>> asked_;  // pending or running
    std::vector<Result> finished_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace platform::thumbnails
