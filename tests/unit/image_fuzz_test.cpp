// Seeded mutations of small images of every format the imaging service
// reads, through every writer: no crash, no input that takes over 10 s, no
// file written from an input that does not decode whole, and what is written
// is a whole file of the asked-for kind with no temporary left behind.
//
// The suite runs a short, fixed run. A longer one by hand, for instance
//   IMAGEBATCH_FUZZ_SECONDS=1800 IMAGEBATCH_FUZZ_INPUTS=0 IMAGEBATCH_FUZZ_SEED=7
//   IMAGEBATCH_FUZZ_KEEP=/var/tmp/fuzz-found unit_tests --gtest_filter='ImageFuzz.*'
// (inputs 0: until the time runs out; KEEP: where a failing input is saved).
// IMAGEBATCH_FUZZ_REPLAY=FILE... runs saved inputs through every writer instead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "image_fixtures.h"
#include "platform/settings.h"
#include "platform/url.h"
#include "test_files.h"
#include "toolbox/image_writers.h"

namespace {

using image_fixtures::exists;
using image_fixtures::Fixtures;
using image_fixtures::VImage;
using test_files::slurp;
using test_files::spit;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string encoded(const VImage& image, const char* suffix) {
    void* buffer = nullptr;
    size_t n = 0;
    if (vips_image_write_to_buffer(image.get_image(), suffix, &buffer, &n, nullptr) != 0) return {};
    std::string out(static_cast<const char*>(buffer), n);
    g_free(buffer);
    return out;
}

// Small seeds: every accepted format, and the variants whose decoders take
// other paths (progressive, interlaced, alpha, grey, CMYK, several pages).
std::vector<std::pair<std::string, std::string>> seeds() {
    const Fixtures& f = Fixtures::get();
    const VImage quad = image_fixtures::quad_image(24, 16);
    std::vector<std::pair<std::string, std::string>> out = {
        {"jpeg", slurp(f.photo_jpg)},    {"jpeg-cmyk", slurp(f.cmyk_jpg)},  {"jpeg-grey", slurp(f.gray_jpg)},
        {"jpeg-turned", slurp(f.photo6_jpg)}, {"png", slurp(f.nodpi_png)}, {"png-alpha", slurp(f.rgba_png)},
        {"tiff", slurp(f.plain_tif)},    {"tiff-pages", slurp(f.pages_tif)},
        {"jpeg-progressive", encoded(quad, ".jpg[interlace]")},
        {"png-interlaced", encoded(quad, ".png[interlace]")},
        {"tiff-tiled", encoded(quad, ".tif[tile,tile-width=16,tile-height=16,compression=deflate]")},
        {"gif", encoded(quad, ".gif")},
        {"webp", encoded(quad, ".webp")},
        {"webp-lossless", encoded(quad, ".webp[lossless]")},
        {"jp2", encoded(quad, ".jp2")},
    };
    for (const auto& [name, bytes] : out) EXPECT_FALSE(bytes.empty()) << name;
    return out;
}

void mutate(std::string& data, std::mt19937& rng) {
    if (data.empty()) return;
    switch (rng() % 6) {
    case 0:  // flipped bytes
        for (int k = 0, n = 1 + int(rng() % 8); k < n; ++k) data[rng() % data.size()] ^= char(1 + rng() % 255);
        break;
    case 1:  // cut short
        data.resize(rng() % data.size());
        break;
    case 2: {  // a run overwritten
        const std::size_t at = rng() % data.size(), n = std::min<std::size_t>(1 + rng() % 64, data.size() - at);
        for (std::size_t k = 0; k < n; ++k) data[at + k] = char(rng());
        break;
    }
    case 3:  // bytes spliced in
        data.insert(rng() % data.size(), std::string(1 + rng() % 32, char(rng())));
        break;
    case 4: {  // a header field pushed to an extreme: sizes, counts, offsets
        const std::size_t at = rng() % std::min<std::size_t>(data.size(), 96);
        const char extreme = (rng() & 1) ? char(0xFF) : char(0x00);
        for (std::size_t k = at; k < std::min(data.size(), at + 1 + rng() % 4); ++k) data[k] = extreme;
        break;
    }
    default: {  // a piece repeated
        const std::size_t at = rng() % data.size(), n = std::min<std::size_t>(1 + rng() % 256, data.size() - at);
        data.insert(rng() % data.size(), data.substr(at, n));
    }
    }
}

// The input as the imaging service must judge it: decodes whole through
// the same loaders (the writers refuse anything less).
bool decodes_whole(const std::string& data) {
    vips_error_clear();
    bool ok = true;
    try {
        VImage image = VImage::new_from_buffer(data, "",
                                               VImage::option()
                                                   ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                   ->set("fail_on", VIPS_FAIL_ON_ERROR));
        // Past the service's pixel limit nothing may be written.
        if (std::uint64_t(image.width()) * std::uint64_t(image.height()) > platform::settings::kMaxImagePixels)
            ok = false;
        else (void)image.avg();
    } catch (const vips::VError&) {
        ok = false;
    }
    ok = ok && vips_error_buffer()[0] == '\0';
    vips_error_clear();
    return ok;
}

// What was written is whole: read back by an independent reader.
std::string whole_file_problem(const std::string& format, const std::string& path) {
    const std::string bytes = slurp(path);
    if (format == "pdf") {
        if (bytes.rfind("%PDF-", 0) != 0 || bytes.find("%%EOF", bytes.size() > 64 ? bytes.size() - 64 : 0) == std::string::npos)
            return "not a whole PDF";
        return {};
    }
    if (format == "bmp") {
        const auto bmp = image_fixtures::read_bmp(path);
        if (!bmp.ok || bmp.file_size != bytes.size()) return "not a whole BMP";
        return {};
    }
    return decodes_whole(bytes) ? std::string() : "does not decode whole";
}

// Aborts, saying which input, when one input takes over 10 s of CPU time
// (the process's, libvips' threads too): a loaded machine does not stretch it.
class Watchdog {
public:
    explicit Watchdog(std::string keep) : keep_(std::move(keep)), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(std::uint64_t input, const std::string& data) {
        std::lock_guard lock(mutex_);
        input_ = input, data_ = data, busy_ = true, started_ = std::clock();
        wake_.notify_all();
    }
    void done() {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!busy_) {
                wake_.wait(lock);
                continue;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(500));
            if (busy_ && std::clock() - started_ > 10 * CLOCKS_PER_SEC) {
                std::fprintf(stderr, "input %llu took over 10 s of CPU time\n", static_cast<unsigned long long>(input_));
                if (!keep_.empty()) spit(keep_ + "/hang-" + std::to_string(input_), data_);
                std::abort();
            }
        }
    }
    std::string keep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false, busy_ = false;
    std::uint64_t input_ = 0;
    std::string data_;
    std::clock_t started_ = 0;
    std::thread thread_;
};

const char* const kFormats[] = {"pdf", "png", "tiff", "bmp", "gif", "jpeg", "jp2"};

// What happens to one input in one writer: empty when all is well.
std::string verdict(const std::string& dir, const std::string& data, const std::string& format, bool whole) {
    const std::string source = dir + "/source", out = dir + "/out." + format;
    spit(source, data);
    toolbox::writeImageInFormat(platform::Object::text(format), platform::Object::text(source),
                                platform::url::file_url_with_path(platform::text_from_utf8(out)),
                                platform::Object::text("5"));
    std::string problem;
    if (exists(out)) {
        if (!whole) problem = "written from an input that does not decode whole";
        else problem = whole_file_problem(format, out);
        ::unlink(out.c_str());
    }
    if (slurp(source) != data) problem += " the source was changed";
    if (!image_fixtures::leftovers(dir).empty()) {
        problem += " a temporary file was left";
        for (const std::string& name : image_fixtures::leftovers(dir)) ::unlink((dir + "/" + name).c_str());
    }
    return problem;
}

TEST(ImageFuzz, SavedInputsReplayed) {
    const char* replay = std::getenv("IMAGEBATCH_FUZZ_REPLAY");
    if (!replay || !*replay) GTEST_SKIP() << "no IMAGEBATCH_FUZZ_REPLAY";
    (void)Fixtures::get();  // libvips started as in the run that saved them
    char tmpl[] = "/tmp/image-fuzz-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    std::string list = replay;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find(' ', start), list.size());
        const std::string path = list.substr(start, end - start);
        start = end + 1;
        if (path.empty()) continue;
        const std::string data = slurp(path);
        const bool whole = decodes_whole(data);
        for (const char* format : kFormats) {
            const std::string problem = verdict(dir, data, format, whole);
            std::printf("%s as %s: decodes whole %d: %s\n", path.c_str(), format, int(whole),
                        problem.empty() ? "ok" : problem.c_str());
            EXPECT_EQ(problem, "") << path << " as " << format;
        }
    }
    image_fixtures::run("rm -rf " + image_fixtures::q(dir));
}

TEST(ImageFuzz, MutatedImagesThroughEveryWriter) {
    const std::uint64_t inputs = env_number("IMAGEBATCH_FUZZ_INPUTS", 300);
    const std::uint64_t seconds = env_number("IMAGEBATCH_FUZZ_SECONDS", 0);
    const std::uint64_t seed = env_number("IMAGEBATCH_FUZZ_SEED", 20261219);
    const char* keep_env = std::getenv("IMAGEBATCH_FUZZ_KEEP");
    const std::string keep = keep_env ? keep_env : "";
    if (!keep.empty()) image_fixtures::run("mkdir -p " + image_fixtures::q(keep));
    ASSERT_TRUE(inputs > 0 || seconds > 0);

    char tmpl[] = "/tmp/image-fuzz-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const auto pool = seeds();
    std::mt19937 rng{std::uint32_t(seed)};
    Watchdog watchdog(keep);
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t run = 0, valid = 0;
    double slowest = 0, writer_seconds = 0, reference_seconds = 0;
    std::uint64_t problems = 0;
    while ((inputs == 0 || run < inputs) &&
           (seconds == 0 || std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds))) {
        const auto& [seed_name, seed_bytes] = pool[rng() % pool.size()];
        std::string data = seed_bytes;
        for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) mutate(data, rng);
        const std::string format = kFormats[rng() % std::size(kFormats)];
        const auto r0 = std::chrono::steady_clock::now();
        const bool whole = decodes_whole(data);
        reference_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
        valid += whole;

        watchdog.start(run, data);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string problem = verdict(dir, data, format, whole);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        slowest = std::max(slowest, took);
        writer_seconds += took;
        watchdog.done();
        if (!problem.empty()) {
            ++problems;
            ADD_FAILURE() << "input " << run << " from " << seed_name << " as " << format << ": " << problem;
            if (!keep.empty()) spit(keep + "/" + seed_name + "-as-" + format + "-" + std::to_string(run), data);
        }
        ++run;
        if (HasFailure() && keep.empty()) break;
    }
    image_fixtures::run("rm -rf " + image_fixtures::q(dir));
    std::printf("image fuzz: seed %llu, %llu inputs, %llu decode whole, %llu with a problem, slowest input %.2f s, writers %.1f s, reference %.1f s, %.0f s in all\n", (unsigned long long)seed,
                (unsigned long long)run, (unsigned long long)valid, (unsigned long long)problems, slowest, writer_seconds,
                reference_seconds,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
