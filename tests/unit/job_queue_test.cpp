// The job queue (admission by memory, cancel, the main loop kept running)
// and the conversions it runs in parallel.
#include "platform/job_queue.h"

#include <glib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "image_fixtures.h"
#include "platform/image_conversion.h"
#include "test_files.h"

namespace {

namespace jq = platform::job_queue;
namespace conv = platform::image_conversion;
using namespace std::chrono_literals;

// A job that records how many ran beside it. It stays until `together` jobs
// run at once (or a while has passed), so that a loaded machine cannot hide
// how many the queue lets run.
struct Probe : jq::Job {
    Probe(std::uint64_t need, std::atomic<int>& running, std::atomic<int>& most, int id = 0, int together = 1)
        : need(need), running(running), most(most), id(id), together(together) {}
    std::uint64_t estimated_memory() override { return need; }
    void run() override {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        for (int i = 0; i < 2000 && (running.load() < together || !release.load()); ++i)
            std::this_thread::sleep_for(1ms);
        while (!release.load()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(2ms);
        --running;
        ran = true;
    }
    std::uint64_t need;
    std::atomic<int>& running;
    std::atomic<int>& most;
    int id, together;
    bool ran = false;
    static inline std::atomic<bool> release{true};
};

TEST(JobQueue, JobsRunTogetherOnlyAsFarAsTheMemoryBudgetAllows) {
    struct Case {
        std::uint64_t need;
        int most_together;
    };
    // Budget 100 over 8 workers: 40-byte jobs two at a time, 10-byte jobs
    // eight at a time, a job larger than the budget alone.
    for (const Case c : {Case{40, 2}, Case{10, 8}, Case{500, 1}}) {
        SCOPED_TRACE(c.need);
        std::atomic<int> running{0}, most{0};
        jq::JobQueue queue({8, 100});
        for (int i = 0; i < 16; ++i) queue.add(std::make_unique<Probe>(c.need, running, most, i, c.most_together));
        queue.start();
        int ended = 0;
        while (auto job = queue.next_finished()) {
            EXPECT_TRUE(static_cast<Probe&>(*job).ran);
            ++ended;
        }
        EXPECT_EQ(ended, 16);
        EXPECT_EQ(most.load(), c.most_together);
        EXPECT_LE(queue.peak_admitted_memory(), std::max<std::uint64_t>(100, c.need));
    }
}

TEST(JobQueue, CancelDropsWhatHasNotStartedAndLetsRunningJobsFinish) {
    std::atomic<int> running{0}, most{0};
    Probe::release = false;
    jq::JobQueue queue({2, 1000});
    for (int i = 0; i < 6; ++i) queue.add(std::make_unique<Probe>(1, running, most, i));
    queue.start();
    while (running.load() < 2) std::this_thread::sleep_for(1ms);
    queue.cancel();
    queue.add(std::make_unique<Probe>(1, running, most, 99));  // counted, never run
    Probe::release = true;
    std::vector<int> ended;
    while (auto job = queue.next_finished()) ended.push_back(static_cast<Probe&>(*job).id);
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<int>{0, 1}));
    EXPECT_EQ(queue.count(), 7u);
    EXPECT_EQ(queue.next_finished(), nullptr);
}

// Jobs waiting for the disk free their cores: others start meanwhile, yet
// no more compute at once than the limit, and every job ends.
TEST(JobQueue, JobsWaitingForTheDiskLetOthersCompute) {
    struct Flusher : jq::Job {
        Flusher(std::atomic<int>& computing, std::atomic<int>& most, std::atomic<int>& waiting,
                std::atomic<bool>& disk)
            : computing(computing), most(most), waiting(waiting), disk(disk) {}
        std::uint64_t estimated_memory() override { return 1; }
        void run() override {
            const int now = ++computing;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(2ms);
            --computing;
            const jq::WaitingForDisk flushing;
            ++waiting;
            while (!disk.load()) std::this_thread::sleep_for(1ms);
            --waiting;
        }
        std::atomic<int>&computing, &most, &waiting;
        std::atomic<bool>& disk;
    };
    std::atomic<int> computing{0}, most{0}, waiting{0};
    std::atomic<bool> disk{false};
    jq::JobQueue queue({2, 1000});
    for (int i = 0; i < 8; ++i) queue.add(std::make_unique<Flusher>(computing, most, waiting, disk));
    queue.start();
    // Two limits' worth wait at once: the first two jobs did not hold their workers.
    for (int i = 0; i < 5000 && waiting.load() < 4; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waiting.load(), 4);
    disk = true;
    int ended = 0;
    while (queue.next_finished()) ++ended;
    EXPECT_EQ(ended, 8);
    EXPECT_LE(most.load(), 2) << "never more computing than the limit";
    // Outside a job it changes nothing.
    const jq::WaitingForDisk alone;
}

TEST(JobQueue, WaitingForResultsKeepsTheMainLoopRunning) {
    // The job ends only once a main-loop timer has fired: if waiting
    // blocked the loop, it would never end.
    struct WaitsForTimer : jq::Job {
        std::atomic<bool>* fired;
        bool saw_timer = false;
        std::uint64_t estimated_memory() override { return 0; }
        void run() override {
            for (int i = 0; i < 5000 && !fired->load(); ++i) std::this_thread::sleep_for(1ms);
            saw_timer = fired->load();
        }
    };
    static std::atomic<bool> fired{false};
    g_timeout_add(20, [](gpointer) -> gboolean {
        fired = true;
        return G_SOURCE_REMOVE;
    }, nullptr);
    jq::JobQueue queue;
    auto job = std::make_unique<WaitsForTimer>();
    job->fired = &fired;
    queue.add(std::move(job));
    auto done = queue.next_finished();  // starts the queue itself
    ASSERT_TRUE(done);
    EXPECT_TRUE(static_cast<WaitsForTimer&>(*done).saw_timer);
    EXPECT_EQ(queue.next_finished(), nullptr);
    // An empty queue answers at once.
    jq::JobQueue empty;
    EXPECT_EQ(empty.next_finished(), nullptr);
}

// ---- conversions, several at once ----

struct ConversionJob : jq::Job {
    ConversionJob(std::string from, std::string to, conv::Options o) : conversion(std::move(from), std::move(to), o) {}
    std::uint64_t estimated_memory() override { return conversion.estimated_memory(); }
    void run() override { ok = conversion.run(); }
    conv::Conversion conversion;
    bool ok = false;
};

struct Outcome {
    bool ok;
    std::string error;
};

std::map<std::string, Outcome> convert_all(const std::vector<std::tuple<std::string, std::string, conv::Options>>& jobs) {
    jq::JobQueue queue({4, 0});
    for (const auto& [from, to, options] : jobs) queue.add(std::make_unique<ConversionJob>(from, to, options));
    std::map<std::string, Outcome> out;
    while (auto job = queue.next_finished()) {
        auto& c = static_cast<ConversionJob&>(*job);
        out[c.conversion.destination()] = {c.ok, c.conversion.error()};
    }
    return out;
}

conv::Options as(conv::OutputFormat f, int max_size = 0, bool keep = true) {
    conv::Options o;
    o.format = f;
    o.max_size = max_size;
    o.keep_metadata = keep;
    return o;
}

// exiftool's Artist and Orientation of each file in a folder, in one run.
std::map<std::string, std::string> artists_in(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::istringstream lines(image_fixtures::run("cd " + image_fixtures::q(dir) +
                                                 " && exiftool -q -q -f -p '$FileName $Artist $Orientation#' ."));
    for (std::string name, artist, orientation; lines >> name >> artist >> orientation;)
        out[name] = artist + " " + orientation;
    return out;
}

TEST(ImageConversion, ConvertsInParallelUprightResizedAndWithOrWithoutMetadata) {
    const auto& fx = image_fixtures::Fixtures::get();
    test_files::TempFolder out;
    const std::string o = out.path + "/";
    using F = conv::OutputFormat;
    // photo6.jpg holds 32×16 pixels turned by its orientation: upright it is
    // 16×32 with the red quarter at the top right.
    struct Case {
        std::string name;
        conv::Options options;
        int width, height;
        std::string metadata;  // exiftool's Artist and Orientation
    };
    const std::vector<Case> cases = {
        {"full.png", as(F::PNG), 16, 32, "Tester 1"},
        {"half.png", as(F::PNG, 16), 8, 16, "Tester 1"},
        {"never-larger.png", as(F::PNG, 400), 16, 32, "Tester 1"},
        {"stripped.png", as(F::PNG, 0, false), 16, 32, "- -"},
        {"kept.jpeg", as(F::JPEG, 16), 8, 16, "Tester 1"},
        {"stripped.jpeg", as(F::JPEG, 16, false), 8, 16, "- -"},
        {"kept.tiff", as(F::TIFF, 16), 8, 16, "Tester 1"},
        {"plain.gif", as(F::GIF, 16), 8, 16, "- -"},
        {"plain.jp2", as(F::JP2, 16), 8, 16, "- -"},
    };
    std::vector<std::tuple<std::string, std::string, conv::Options>> jobs;
    for (const auto& c : cases) jobs.emplace_back(fx.photo6_jpg, o + c.name, c.options);
    jobs.emplace_back(fx.photo6_jpg, o + "upright.bmp", as(F::BMP));
    jobs.emplace_back(fx.photo6_jpg, o + "small.bmp", as(F::BMP, 16));
    jobs.emplace_back(fx.photo6_jpg, o + "page.pdf", as(F::PDF, 16));
    const auto results = convert_all(jobs);
    const auto artists = artists_in(out.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(results.at(o + c.name).ok) << results.at(o + c.name).error;
        const vips::VImage im = vips::VImage::new_from_file((o + c.name).c_str());
        EXPECT_EQ(im.width(), c.width);
        EXPECT_EQ(im.height(), c.height);
        if (c.options.format != F::GIF) {  // a palette blurs the colours
            EXPECT_TRUE(image_fixtures::near(image_fixtures::pixel_at(o + c.name, c.width * 3 / 4, c.height / 8),
                                             image_fixtures::kRed));
            EXPECT_TRUE(image_fixtures::near(image_fixtures::pixel_at(o + c.name, c.width / 4, c.height / 8),
                                             image_fixtures::kBlue));
        }
        if (c.options.format != F::GIF && c.options.format != F::JP2) {
            EXPECT_EQ(artists.at(c.name), c.metadata);
        }
    }
    for (const auto& [name, w, h] : {std::tuple{"upright.bmp", 16, 32}, std::tuple{"small.bmp", 8, 16}}) {
        ASSERT_TRUE(results.at(o + name).ok) << name << results.at(o + name).error;
        const auto bmp = image_fixtures::read_bmp(o + name);
        EXPECT_EQ(bmp.width, w);
        EXPECT_EQ(bmp.height, h);
        EXPECT_TRUE(image_fixtures::near(bmp.at(w * 3 / 4, h / 8), image_fixtures::kRed)) << name;
    }
    ASSERT_TRUE(results.at(o + "page.pdf").ok) << results.at(o + "page.pdf").error;
    EXPECT_EQ(test_files::slurp(o + "page.pdf").substr(0, 5), "%PDF-");
    EXPECT_TRUE(image_fixtures::leftovers(out.path).empty());
    // New files get the usual permission bits, not a temporary file's 0600.
    struct stat st;
    ASSERT_EQ(::stat((o + "full.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u);
}

TEST(ImageConversion, FailuresSayWhyAndNeverTouchAnExistingFile) {
    const auto& fx = image_fixtures::Fixtures::get();
    test_files::TempFolder out;
    const std::string o = out.path + "/";
    using F = conv::OutputFormat;
    test_files::spit(o + "taken.jpeg", "keep me");
    test_files::spit(o + "taken.bmp", "keep me too");
    test_files::spit(o + "notes.txt", "not an image");
    const std::string cut = o + "cut.jpg";
    const std::string whole = test_files::slurp(fx.photo_jpg);
    test_files::spit(cut, whole.substr(0, whole.size() * 3 / 4));
    ASSERT_EQ(::symlink("nowhere", (o + "dangling.png").c_str()), 0);
    struct Case {
        std::string from, to;
        conv::Options options;
        std::string error;
    };
    const std::vector<Case> cases = {
        {fx.photo_jpg, o + "taken.jpeg", as(F::JPEG), "File exists"},
        {fx.photo_jpg, o + "taken.bmp", as(F::BMP), "File exists"},
        {fx.photo_jpg, o + "dangling.png", as(F::PNG), "File exists"},
        {o + "missing.jpg", o + "a.png", as(F::PNG), "No such file or directory"},
        {fx.photo_jpg, o + "no/folder.png", as(F::PNG), "No such file or directory"},
        {o + "notes.txt", o + "b.png", as(F::PNG), "Not an image of a format that can be read"},
        {out.path, o + "c.png", as(F::PNG), "Is a directory"},
        {cut, o + "d.png", as(F::PNG), "The image data is damaged"},
        {cut, o + "e.png", as(F::PNG, 8), "The image data is damaged"},
    };
    std::vector<std::tuple<std::string, std::string, conv::Options>> jobs;
    for (const auto& c : cases) jobs.emplace_back(c.from, c.to, c.options);
    const auto results = convert_all(jobs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_FALSE(results.at(c.to).ok);
        EXPECT_EQ(results.at(c.to).error, c.error);
    }
    EXPECT_EQ(test_files::slurp(o + "taken.jpeg"), "keep me");
    EXPECT_EQ(test_files::slurp(o + "taken.bmp"), "keep me too");
    EXPECT_EQ(test_files::names_in(out.path),
              (std::set<std::string>{"cut.jpg", "dangling.png", "notes.txt", "taken.bmp", "taken.jpeg"}));
}

TEST(ImageConversion, AFullDiskIsReportedAndLeavesNothingBehind) {
    const auto& fx = image_fixtures::Fixtures::get();
    test_files::TempFolder out;
    const std::string full = out.path + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs mount here";
    std::vector<std::tuple<std::string, std::string, conv::Options>> jobs;
    for (auto f : {conv::OutputFormat::PNG, conv::OutputFormat::TIFF, conv::OutputFormat::BMP})
        jobs.emplace_back(fx.plain_tif, full + "/big" + std::to_string(int(f)), as(f));
    // Filling the disk first: the writes then fail at once.
    const int fd = ::open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    const auto results = convert_all(jobs);
    for (const auto& [to, outcome] : results) {
        EXPECT_FALSE(outcome.ok) << to;
        EXPECT_EQ(outcome.error, "No space left on device") << to;
    }
    EXPECT_EQ(test_files::names_in(full), (std::set<std::string>{"filler"}));
    ::umount(full.c_str());
}

}  // namespace
