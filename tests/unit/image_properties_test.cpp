// Image properties read from metadata: the date texts checked field by
// field, a corpus written by exiftool and read back by both, and files that
// are damaged on purpose.
#include "platform/image_properties.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "image_fixtures.h"
#include "test_files.h"

namespace {

namespace props = platform::image_properties;
using image_fixtures::q;
using image_fixtures::run;

// One row of either date test. A row may stop after two values: the last two default to null,
// which the XMP test reads as "must be absent" and the EXIF test does not look at.
struct DateCase {
    const char* text;
    const char* wall_clock;  // nullptr: no date
    const char* sub_seconds = nullptr;
    const char* offset = nullptr;
};

// The date must exist in the calendar, so 2024-02-29 passes in a leap year while 2023-02-29 and
// 2024-04-31 fail. The last two rows put a letter and a sign where a digit belongs, which a
// lenient number parser would let through.
TEST(ImagePropertiesDates, ExifTextsAreCheckedFieldByField) {
    const DateCase cases[] = {
        {"2024:07:04 15:30:45", "2024-07-04 15:30:45"},
        {"2024:07:04 15:30:45 ", "2024-07-04 15:30:45"},  // padded, as some cameras write it
        {"2024:02:29 23:59:59", "2024-02-29 23:59:59"},
        {"0000:00:00 00:00:00", nullptr},
        {"    :  :     :  :  ", nullptr},
        {"", nullptr},
        {"2023:02:29 12:00:00", nullptr},
        {"2024:13:01 00:00:00", nullptr},
        {"2024:04:31 00:00:00", nullptr},
        {"2024:07:04 24:00:00", nullptr},
        {"2024:07:04 12:60:00", nullptr},
        {"2024:07:04 12:00:60", nullptr},
        {"2024-07-04 15:30:45", nullptr},
        {"2024:07:04", nullptr},
        {"2024:07:04 15:30", nullptr},
        {"2024:07:04 15:30:45.12", nullptr},
        {"20a4:07:04 15:30:45", nullptr},
        {"+024:07:04 15:30:45", nullptr},
    };
    for (const auto& c : cases) {
        const auto date = props::parse_exif_date(c.text);
        // The failure message dereferences the date, but it is evaluated only when the expectation
        // fails, and then there is a date to print.
        if (!c.wall_clock) {
            EXPECT_FALSE(date) << "'" << c.text << "' gave " << date->wall_clock;
            continue;
        }
        // ASSERT rather than EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(date) << c.text;
        EXPECT_EQ(date->wall_clock, c.wall_clock);
    }
}

// Seconds may be left out and then read as 00, a "Z" comes back as "+00:00", and the fraction is
// kept as its digits without the point. A bad offset or a point without digits refuses the whole
// text here, unlike the separate EXIF offset tags, where the date survives.
TEST(ImagePropertiesDates, XmpTextsNeedATimeAndKeepFractionAndOffset) {
    const DateCase cases[] = {
        {"2024-07-04T15:30:45", "2024-07-04 15:30:45"},
        {"2024-07-04T15:30", "2024-07-04 15:30:00"},
        {"2024-07-04T15:30:45.25+02:00", "2024-07-04 15:30:45", "25", "+02:00"},
        {"2024-07-04T15:30:45-11:30", "2024-07-04 15:30:45", nullptr, "-11:30"},
        {"2024-07-04T15:30Z", "2024-07-04 15:30:00", nullptr, "+00:00"},
        {"2024-07-04", nullptr},
        {"2024-07", nullptr},
        {"2024", nullptr},
        {"2024-13-01T00:00:00", nullptr},
        {"2024-02-30T10:00:00", nullptr},
        {"2024-07-04T15:30:45+25:00", nullptr},
        {"2024-07-04T15:30:45.+02:00", nullptr},
        {"2024-07-04T15:30:45 junk", nullptr},
        {"0000-00-00T00:00:00", nullptr},
    };
    for (const auto& c : cases) {
        const auto date = props::parse_xmp_date(c.text);
        if (!c.wall_clock) {
            EXPECT_FALSE(date) << "'" << c.text << "' gave " << date->wall_clock;
            continue;
        }
        ASSERT_TRUE(date) << c.text;
        EXPECT_EQ(date->wall_clock, c.wall_clock) << c.text;
        // Both sides turn "absent" into "-", so one comparison covers presence and value, and no
        // string is ever built from a null pointer.
        EXPECT_EQ(date->sub_seconds.value_or("-"), c.sub_seconds ? c.sub_seconds : "-") << c.text;
        EXPECT_EQ(date->offset.value_or("-"), c.offset ? c.offset : "-") << c.text;
    }
}

// ---- the corpus: every date tag alone and together, written by exiftool ----

struct CorpusCase {
    // Becomes the file name before the extension and the key by which a test finds its case again,
    // so it must be unique.
    const char* name;
    const char* source;             // the tag the date must come from; "" for none
    std::vector<std::string> tags;  // exiftool arguments; "TAG#=" skips exiftool's own date check
};

// Built once and never changed, so pointers to its elements stay valid for the tests. The later
// cases break the tags of higher rank to force a fall to the next: in "date_only_then_xmp_create"
// the photoshop date has no time, so the 2014 CreateDate must win.
const std::vector<CorpusCase>& corpus_cases() {
    static const std::vector<CorpusCase> cases = {
        {"original", "Exif.Photo.DateTimeOriginal", {"-ExifIFD:DateTimeOriginal=2024:07:04 15:30:45"}},
        {"original_sub_offset", "Exif.Photo.DateTimeOriginal",
         {"-ExifIFD:DateTimeOriginal=2024:07:04 15:30:45", "-ExifIFD:SubSecTimeOriginal=123",
          "-ExifIFD:OffsetTimeOriginal=+02:00"}},
        {"digitized", "Exif.Photo.DateTimeDigitized",
         {"-ExifIFD:CreateDate=2023:01:02 03:04:05", "-ExifIFD:SubSecTimeDigitized=7",
          "-ExifIFD:OffsetTimeDigitized=-05:00"}},
        {"xmp_exif", "Xmp.exif.DateTimeOriginal", {"-XMP-exif:DateTimeOriginal#=2022:03:04 05:06:07.89+05:30"}},
        {"xmp_photoshop", "Xmp.photoshop.DateCreated", {"-XMP-photoshop:DateCreated#=2021:05:06 07:08:09"}},
        {"xmp_create", "Xmp.xmp.CreateDate", {"-XMP-xmp:CreateDate#=2020:11:12 13:14Z"}},
        {"modify", "Exif.Image.DateTime",
         {"-IFD0:ModifyDate=2019:08:09 10:11:12", "-ExifIFD:SubSecTime=5", "-ExifIFD:OffsetTime=+01:00"}},
        {"zero_original_then_digitized", "Exif.Photo.DateTimeDigitized",
         {"-ExifIFD:DateTimeOriginal#=0000:00:00 00:00:00", "-ExifIFD:CreateDate=2018:06:07 08:09:10"}},
        {"blank_exif_then_xmp", "Xmp.exif.DateTimeOriginal",
         {"-ExifIFD:DateTimeOriginal#=    :  :     :  :  ", "-ExifIFD:CreateDate#=    :  :     :  :  ",
          "-XMP-exif:DateTimeOriginal#=2017:01:02 03:04:05", "-IFD0:ModifyDate=2016:01:01 00:00:00"}},
        {"out_of_range_then_modify", "Exif.Image.DateTime",
         {"-ExifIFD:DateTimeOriginal#=2024:13:01 00:00:00", "-XMP-exif:DateTimeOriginal#=2024:02:30 10:00:00",
          "-XMP-photoshop:DateCreated#=2023:02:29 10:00:00", "-IFD0:ModifyDate=2015:05:05 05:05:05"}},
        {"date_only_then_xmp_create", "Xmp.xmp.CreateDate",
         {"-XMP-photoshop:DateCreated#=2020:05:06", "-XMP-xmp:CreateDate#=2014:04:04 04:04:04-08:00"}},
        {"every_tag", "Exif.Photo.DateTimeOriginal",
         {"-ExifIFD:DateTimeOriginal=2024:02:29 23:59:59", "-ExifIFD:SubSecTimeOriginal=042",
          "-ExifIFD:CreateDate=2023:01:01 00:00:00", "-XMP-exif:DateTimeOriginal#=2022:01:01 00:00:00",
          "-XMP-photoshop:DateCreated#=2021:01:01 00:00:00", "-XMP-xmp:CreateDate#=2020:01:01 00:00:00",
          "-IFD0:ModifyDate=2019:01:01 00:00:00"}},
        {"every_tag_broken", "",
         {"-ExifIFD:DateTimeOriginal#=0000:00:00 00:00:00", "-ExifIFD:CreateDate#=    :  :     :  :  ",
          "-XMP-exif:DateTimeOriginal#=2024:13:01 00:00:00", "-XMP-photoshop:DateCreated#=2024:07:04 25:00",
          "-XMP-xmp:CreateDate#=2024:07", "-IFD0:ModifyDate#=2019:01:01 24:00:00"}},
        {"bad_sub_and_offset", "Exif.Photo.DateTimeOriginal",
         {"-ExifIFD:DateTimeOriginal=2013:03:03 03:03:03", "-ExifIFD:SubSecTimeOriginal#=12a",
          "-ExifIFD:OffsetTimeOriginal#=+25:00"}},
        {"camera_only", "", {"-IFD0:Make=  NIKON CORPORATION  ", "-IFD0:Model=D850", "-IFD0:Orientation#=6"}},
    };
    return cases;
}

// What exiftool reports, in its own notation ("YYYY:MM:DD HH:MM:SS" for every
// family), by tag name; "-" when the tag is absent.
using Report = std::map<std::string, std::string>;

// The order fixes the columns of exiftool's output: the format string and the parsing in
// exiftool_reports both walk this array. A tag that expected_date looks up must be listed here, or
// its at() throws.
const char* const kReported[] = {
    "ExifIFD:DateTimeOriginal", "ExifIFD:SubSecTimeOriginal", "ExifIFD:OffsetTimeOriginal", "ExifIFD:CreateDate",
    "ExifIFD:SubSecTimeDigitized", "ExifIFD:OffsetTimeDigitized", "XMP-exif:DateTimeOriginal",
    "XMP-photoshop:DateCreated", "XMP-xmp:CreateDate", "IFD0:ModifyDate", "ExifIFD:SubSecTime", "ExifIFD:OffsetTime",
    "IFD0:Make", "IFD0:Model", "IFD0:Orientation",
};

// Drops spaces and NULs at the end but only spaces at the front; a blank text becomes empty.
// Emptiness is tested first in both loops because back() and front() need a character.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// Takes numbers already matched as digits, so none is negative and month and day stay at 99 or
// below, within what the chrono types can hold. ok() knows the month lengths and leap years; year
// 0 and second 60 are refused by hand.
bool real_date(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    return y >= 1 && year_month_day{year{y}, month{unsigned(mo)}, day{unsigned(d)}}.ok() && h < 24 && mi < 60 && s < 60;
}

// The precedence applied to exiftool's report: the first tag whose text is a
// real date-time, with its own sub-seconds and offset.
std::optional<props::CaptureDate> expected_date(const Report& r) {
    // Links the name exiftool reports to the key that the reader gives as its source. The
    // sub-second and offset tags are null for XMP, whose own text carries both.
    struct Tag {
        const char *name, *key, *sub, *offset;
        bool xmp;
    };
    // The array order is the precedence itself: the loop below returns at the first usable entry.
    // ModifyDate comes last, after the XMP dates, although it is an EXIF tag.
    static const Tag order[] = {
        {"ExifIFD:DateTimeOriginal", "Exif.Photo.DateTimeOriginal", "ExifIFD:SubSecTimeOriginal",
         "ExifIFD:OffsetTimeOriginal", false},
        {"ExifIFD:CreateDate", "Exif.Photo.DateTimeDigitized", "ExifIFD:SubSecTimeDigitized",
         "ExifIFD:OffsetTimeDigitized", false},
        {"XMP-exif:DateTimeOriginal", "Xmp.exif.DateTimeOriginal", nullptr, nullptr, true},
        {"XMP-photoshop:DateCreated", "Xmp.photoshop.DateCreated", nullptr, nullptr, true},
        {"XMP-xmp:CreateDate", "Xmp.xmp.CreateDate", nullptr, nullptr, true},
        {"IFD0:ModifyDate", "Exif.Image.DateTime", "ExifIFD:SubSecTime", "ExifIFD:OffsetTime", false},
    };
    // Groups 1 to 6 mean the same in both date patterns, so the code below can share them; groups
    // 7 and 8 exist only in the XMP one and are read only for XMP tags.
    static const std::regex exif_form(R"(^(\d{4}):(\d\d):(\d\d) (\d\d):(\d\d):(\d\d)$)");
    // "2022:03:04 05:06:07.89+05:30" gives "89" in group 7 and "+05:30" in group 8. "2020:11:12
    // 13:14Z" leaves groups 6 and 7 unmatched and puts "Z" in group 8.
    static const std::regex xmp_form(R"(^(\d{4}):(\d\d):(\d\d) (\d\d):(\d\d)(?::(\d\d))?(?:\.(\d+))?(Z|[+-]\d\d:\d\d)?$)");
    // Hours 00 to 23 and minutes 00 to 59, so "+25:00" does not match.
    static const std::regex offset_form(R"(^[+-]([01]\d|2[0-3]):[0-5]\d$)");
    static const std::regex digits(R"(^\d+$)");
    for (const Tag& tag : order) {
        // Kept in a named variable because the match results below point into it.
        const std::string text = trim(r.at(tag.name));
        if (text == "-") continue;
        std::smatch m;
        if (!std::regex_match(text, m, tag.xmp ? xmp_form : exif_form)) continue;
        // An unmatched group is an empty string, on which stoi would throw.
        const int sec = m[6].matched ? std::stoi(m[6]) : 0;
        // "2024:13:01 00:00:00" fits the pattern and is turned down only here; the search then
        // goes on to the next tag.
        if (!real_date(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), sec))
            continue;
        props::CaptureDate d;
        // Rebuilt from the matched digits, with dashes for the colons of the date and "00" for
        // missing seconds, which is the form the reader returns.
        d.wall_clock = m[1].str() + "-" + m[2].str() + "-" + m[3].str() + " " + m[4].str() + ":" + m[5].str() + ":" +
                       (m[6].matched ? m[6].str() : "00");
        d.source = tag.key;
        // In XMP the fraction and offset are part of the date text, and "Z" is written out as
        // "+00:00" to match the reader.
        if (tag.xmp) {
            if (m[7].matched) d.sub_seconds = m[7].str();
            if (m[8].matched) d.offset = m[8].str() == "Z" ? "+00:00" : m[8].str();
        } else {
            // A bad companion tag costs only itself: with "12a" and "+25:00" the date is still
            // returned, without sub-seconds or offset. The "-" of an absent tag fails both
            // patterns too. Digits stay text, so "042" keeps its leading zero.
            const std::string sub = trim(r.at(tag.sub)), off = trim(r.at(tag.offset));
            if (std::regex_match(sub, digits)) d.sub_seconds = sub;
            if (std::regex_match(off, offset_form)) d.offset = off;
        }
        return d;
    }
    return std::nullopt;
}

// Asks for all files in one exiftool run and parses one tab-separated line per file. The result is
// keyed by file name without folder, the same form as the names passed in.
std::map<std::string, Report> exiftool_reports(const std::string& dir, const std::vector<std::string>& files) {
    std::string format = "$FileName";
    for (const char* tag : kReported) format += std::string("\t${") + tag + "}";
    // -n gives raw values, such as 6 for an orientation instead of words. -f prints "-" for an
    // absent tag, which keeps the columns in place. The cd lets the files be named without their
    // folder.
    std::string command = "cd " + q(dir) + " && exiftool -n -f -q -q -p " + q(format);
    for (const auto& f : files) command += " " + q(f);
    std::map<std::string, Report> out;
    std::istringstream lines(run(command));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Cuts at each tab and keeps empty fields, since dropping one would shift the later
        // columns. The text after the last tab is added behind the loop.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        // A file name and 15 tags make 16 fields. Any other line is dropped, so its file is
        // missing from the result and the test that looks it up fails there.
        if (fields.size() != std::size(kReported) + 1) continue;
        Report& r = out[fields[0]];
        for (std::size_t i = 0; i < std::size(kReported); ++i) r[kReported[i]] = fields[i + 1];
    }
    return out;
}

// The corpus is made once for the whole suite and shared through static members, since encoding
// and running exiftool per test would be slow. Tests must leave its files unchanged; the damage
// test works on copies in a subfolder.
class ImagePropertiesCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // VIPS_INIT returns non-zero on failure, and without libvips there would be no corpus to
        // test.
        if (VIPS_INIT("image_properties_test")) std::abort();
        folder_ = new test_files::TempFolder();
        const std::string& dir = folder_->path;
        // The size is repeated as 16 and 8 in the camera test. [strip] keeps metadata out of the
        // base files, so the tags found later come from the case.
        const auto base = image_fixtures::quad_image(16, 8);
        base.write_to_file((dir + "/base.jpg[strip]").c_str());
        base.write_to_file((dir + "/base.tif[strip]").c_str());
        base.write_to_file((dir + "/base.png[strip]").c_str());
        base.write_to_file((dir + "/base.webp[strip]").c_str());
        base.write_to_file((dir + "/base.jp2[strip]").c_str());
        // One exiftool run writes the whole corpus.
        std::ofstream args(dir + "/write.args");
        for (const char* ext : {"jpg", "tif", "png", "webp", "jp2"}) {
            const std::string base_bytes = test_files::slurp(dir + "/base." + ext);
            for (const auto& c : corpus_cases()) {
                const std::string name = std::string(c.name) + "." + ext;
                test_files::spit(dir + "/" + name, base_bytes);
                // These options are repeated for each file because -execute ends one command and
                // the next starts without them. -overwrite_original stops exiftool from leaving a
                // backup beside each file.
                args << "-q\n-q\n-m\n-overwrite_original\n";
                // An argument file holds one argument per line, so blanks inside a date text need
                // no quoting.
                for (const auto& tag : c.tags) args << tag << "\n";
                args << dir << "/" << name << "\n-execute\n";
                files_.push_back(name);
            }
        }
        // Flushes the list before exiftool reads it; the stream itself lives until the end of the
        // function.
        args.close();
        run("exiftool -@ " + q(dir + "/write.args"));
        // HEIC and AVIF: the encoder carries the JPEG's metadata into its own
        // boxes. Enlarged, since libheif stores an image under 64 pixels as a
        // grid described in an 'idat' box, which exiv2 0.27 cannot follow.
        for (const auto& c : corpus_cases()) {
            // 16×8 becomes 256×128. The JPEG must already carry its tags, so this loop has to
            // follow the exiftool run.
            const VImage jpeg = VImage::new_from_file((dir + "/" + c.name + ".jpg").c_str()).resize(16);
            for (const char* ext : {"heic", "avif"}) {
                const std::string name = std::string(c.name) + "." + ext;
                try {
                    jpeg.heifsave((dir + "/" + name).c_str(),
                                  VImage::option()->set("compression", std::string(ext) == "avif"
                                                                           ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1
                                                                           : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
                    // Added only after the save succeeded, so files_ never names a file that an
                    // absent encoder failed to make.
                    files_.push_back(name);
                } catch (const vips::VError&) {
                    // An encoder Debian lacks leaves that format out.
                }
            }
        }
        // Must come last, when the files of every format exist.
        reports_ = exiftool_reports(dir, files_);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    using VImage = vips::VImage;
    static inline test_files::TempFolder* folder_ = nullptr;
    static inline std::vector<std::string> files_;
    static inline std::map<std::string, Report> reports_;
};

// Two independent readings of the same file are compared: the reader's own answer, and the
// precedence of expected_date applied to what exiftool reports.
TEST_F(ImagePropertiesCorpus, DatesAgreeWithExiftoolForEveryTagAndFormat) {
    // Finds the case by the file name up to its last dot: "original.jpg" leads to "original".
    std::map<std::string, const CorpusCase*> case_of;
    for (const auto& c : corpus_cases()) case_of[c.name] = &c;
    for (const auto& name : files_) {
        SCOPED_TRACE(name);
        const auto it = reports_.find(name);
        ASSERT_NE(it, reports_.end()) << "exiftool did not report it";
        const auto got = props::read(folder_->path + "/" + name);
        ASSERT_TRUE(got) << "not read as an image";
        // The date-only read finds the same date by the same precedence.
        const auto date_only = props::read(folder_->path + "/" + name, props::Wanted::CaptureDate);
        ASSERT_TRUE(date_only);
        // Joining clock and source, or "-" for no date, checks presence and both values in one
        // comparison.
        EXPECT_EQ(date_only->capture_date ? date_only->capture_date->wall_clock + " " + date_only->capture_date->source : "-",
                  got->capture_date ? got->capture_date->wall_clock + " " + got->capture_date->source : "-");
        const auto want = expected_date(it->second);
        // exiftool wrote what the case meant, so the precedence is really tried.
        EXPECT_EQ(want ? want->source : "", case_of.at(name.substr(0, name.rfind('.')))->source);
        // Presence must agree before the fields are compared, as the lines below dereference both
        // dates.
        ASSERT_EQ(bool(got->capture_date), bool(want))
            << (got->capture_date ? "read " + got->capture_date->wall_clock : "no date read") << ", exiftool "
            << (want ? want->wall_clock + " from " + want->source : "none");
        if (!want) continue;
        EXPECT_EQ(got->capture_date->wall_clock, want->wall_clock);
        EXPECT_EQ(got->capture_date->source, want->source);
        EXPECT_EQ(got->capture_date->sub_seconds.value_or("-"), want->sub_seconds.value_or("-"));
        EXPECT_EQ(got->capture_date->offset.value_or("-"), want->offset.value_or("-"));
    }
}

// HEIC and AVIF are left out: their pictures were enlarged, so the 16×8 expected here would not
// hold for them.
TEST_F(ImagePropertiesCorpus, CameraSizeAndOrientationAgreeWithExiftool) {
    for (const char* ext : {"jpg", "tif", "png", "webp", "jp2"}) {
        const std::string name = std::string("camera_only.") + ext;
        SCOPED_TRACE(name);
        const auto got = props::read(folder_->path + "/" + name);
        ASSERT_TRUE(got);
        const Report& r = reports_.at(name);
        // The make was stored with blanks on both sides. Only exiftool's text is trimmed here, so
        // the reader has to return it trimmed by itself.
        EXPECT_EQ(got->make.value_or("-"), trim(r.at("IFD0:Make")));
        EXPECT_EQ(got->model.value_or("-"), trim(r.at("IFD0:Model")));
        EXPECT_EQ(got->orientation.value_or(0), std::stoi(r.at("IFD0:Orientation")));
        EXPECT_EQ(got->width.value_or(0), 16);
        EXPECT_EQ(got->height.value_or(0), 8);
        EXPECT_FALSE(got->capture_date);
    }
    // An absent tag must give no value, not an empty text.
    EXPECT_EQ(props::read(folder_->path + "/original.jpg")->make, std::nullopt);
}

TEST_F(ImagePropertiesCorpus, DamagedFilesAnswerWithoutCrashing) {
    const std::string dir = folder_->path + "/damaged";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // A fixed seed, so a failure comes back with the same damaged bytes on the next run.
    std::mt19937 random(11);
    int read_as_images = 0;
    for (const char* name : {"every_tag.jpg", "every_tag.tif", "every_tag.png", "every_tag.webp", "every_tag.jp2",
                             "every_tag.heic"}) {
        const std::string bytes = test_files::slurp(folder_->path + "/" + name);
        // An absent file reads as this text; the HEIC one does not exist where its encoder is
        // lacking.
        if (bytes == "<missing>") continue;
        for (int k = 0; k < 40; ++k) {
            std::string broken = bytes;
            // The first eight copies are cut to k eighths: k = 0 is an empty file, k = 4 half of
            // it.
            if (k < 8) {
                broken.resize(bytes.size() * std::size_t(k) / 8);  // cut off
            } else {
                // The others get 1 to 5 bytes overwritten at random places: one for k = 10, five
                // for k = 9.
                for (int flips = 0; flips < 1 + k % 5; ++flips)
                    broken[std::size_t(random()) % broken.size()] = char(random());
            }
            const std::string path = dir + "/" + std::to_string(k) + "-" + name;
            test_files::spit(path, broken);
            // Either answer is accepted for a damaged file; the point is that the call returns.
            if (const auto got = props::read(path)) {
                ++read_as_images;
                // A date survives damage whole or not at all.
                if (got->capture_date) {
                    // "YYYY-MM-DD HH:MM:SS" has 19 characters, so a shorter or longer text is a
                    // date only partly read.
                    EXPECT_EQ(got->capture_date->wall_clock.size(), 19u) << path;
                }
            }
        }
    }
    // Without this the loop would also pass if every damaged file were refused, and the date check
    // inside would never run.
    EXPECT_GT(read_as_images, 0);

    // What is no image file at all.
    test_files::spit(dir + "/notes.txt", "2024:07:04 15:30:45\n");
    test_files::spit(dir + "/empty.jpg", "");
    // Nothing writes to this pipe, so a reader that opened it the ordinary blocking way would hang
    // the test.
    const std::string fifo = dir + "/pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The last entry is the empty path, and dir itself stands for a folder.
    for (const std::string& path : std::vector<std::string>{dir + "/notes.txt", dir + "/empty.jpg", fifo, dir, dir + "/missing.jpg",
                                   std::string()})
        EXPECT_FALSE(props::read(path)) << path;
}

}  // namespace
