// The image format writers as the save dialog and the image tool call them.
#include "toolbox/image_writers.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "platform/runtime.h"
#include "platform/url.h"
#include "test_files.h"

namespace {

using platform::Object;
using image_fixtures::Fixtures;
using image_fixtures::exists;
using image_fixtures::q;
using image_fixtures::run;
using test_files::slurp;
using test_files::spit;

Object text(const std::string& s) { return Object::text(s); }
// The writers take the source as a path text but the destination as a file URL, hence the two
// helpers.
Object url(const std::string& path) { return platform::url::file_url_with_path(platform::text_from_utf8(path)); }

// What a file is, by its first bytes.
std::string kind_of(const std::string& path) {
    // Told apart from "other", so a failed comparison shows whether nothing was written or the
    // wrong thing.
    if (!exists(path)) return "missing";
    // Twelve bytes reach to the end of the longest signature below, the JPEG 2000 one.
    const std::string head = slurp(path).substr(0, 12);
    // rfind with position 0 can match only at the start, so this is a prefix test that also holds
    // for short files.
    if (head.rfind("%PDF", 0) == 0) return "pdf";
    if (head.rfind("\x89PNG", 0) == 0) return "png";
    // TIFF names its byte order first: "II" for little-endian, "MM" for big-endian.
    if (head.rfind("II*", 0) == 0 || head.rfind("MM", 0) == 0) return "tiff";
    if (head.rfind("BM", 0) == 0) return "bmp";
    if (head.rfind("GIF8", 0) == 0) return "gif";
    if (head.rfind("\xff\xd8\xff", 0) == 0) return "jpeg";
    // This signature stands behind a four-byte box length. The size is checked first because
    // compare throws when the start position lies past the end.
    if (head.size() == 12 && head.compare(4, 8, "jP  \r\n\x87\n") == 0) return "jp2";
    return "other";
}

// The words the writers accept, which are also the answers of kind_of, so a test can compare the
// two directly.
const char* const kFormats[] = {"pdf", "png", "tiff", "bmp", "gif", "jpeg", "jp2"};

// Each test gets a folder of its own and removes it afterwards, which lets tests check the exact
// list of names left in it.
class ImageWritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array; dir copies the
        // resulting name before the array goes away.
        char tmpl[] = "/tmp/image-writers-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { run("rm -rf " + q(dir)); }
    // Tests judge the outcome by what is on disk afterwards. The default quality "8" is for tests
    // where the quality does not matter.
    void write(const std::string& format, const std::string& source, const std::string& destination,
               const Object& quality = Object::text("8")) {
        toolbox::writeImageInFormat(text(format), text(source), url(destination), quality);
    }
    // -S prints "Name: value" lines, and callers add -s3 for the values alone. An absent tag
    // prints nothing, so an empty result means none of the tags is there.
    std::string exif(const std::string& path, const std::string& tags) {
        return run("exiftool -S -m " + tags + " " + q(path));
    }
    std::string dir;
    // Shared between tests, so a test that needs a changed source alters a copy in dir instead.
    const Fixtures& f = Fixtures::get();
};

// Format words match exactly: other case, a trailing blank, the short forms "jpg" and "tif", a
// null object and a number all write nothing.
TEST_F(ImageWritersTest, EveryFormatWordAndTheNearMisses) {
    for (const char* format : kFormats) {
        const std::string out = dir + "/out." + format;
        write(format, f.photo_jpg, out);
        EXPECT_EQ(kind_of(out), format);
    }
    const Object near_misses[] = {text("jpg"), text("JPEG"), text("tif"), text(""), text("png "), Object(),
                                  Object::integer(1)};
    for (const Object& word : near_misses) {
        // One path serves all the near misses, which works because none of them may create it.
        toolbox::writeImageInFormat(word, text(f.photo_jpg), url(dir + "/miss"), text("8"));
        EXPECT_FALSE(exists(dir + "/miss")) << platform::utf8_from_text(platform::describe(word));
    }
}

// A single digit 1 to 9 gives that many tenths; anything else falls back to 0.9, also "0", "10"
// and " 1". Mutable text counts as text, the number 1 does not.
TEST_F(ImageWritersTest, QualityWords) {
    const std::pair<Object, float> cases[] = {
        {text("1"), 0.1f}, {text("2"), 0.2f}, {text("3"), 0.3f}, {text("4"), 0.4f}, {text("5"), 0.5f},
        {text("6"), 0.6f}, {text("7"), 0.7f}, {text("8"), 0.8f}, {text("9"), 0.9f}, {text("0"), 0.9f},
        {text("10"), 0.9f}, {text(""), 0.9f}, {text(" 1"), 0.9f}, {Object(), 0.9f},
        // compared as text, never coerced
        {Object::integer(1), 0.9f}, {Object::floating(0.5), 0.9f},
        {Object::mutable_text(u"3"), 0.3f},
    };
    // The floats are compared exactly, so the factor must be the very value the literal gives.
    for (const auto& [word, factor] : cases)
        EXPECT_EQ(toolbox::jpegCompressionFactor(word), factor) << platform::utf8_from_text(platform::describe(word));
}

TEST_F(ImageWritersTest, QualityWordMattersToJpegAlone) {
    const std::string big = dir + "/q8.jpeg", small = dir + "/q2.jpeg", fallback = dir + "/none.jpeg";
    write("jpeg", f.photo_jpg, big, text("8"));
    write("jpeg", f.photo_jpg, small, text("2"));
    write("jpeg", f.photo_jpg, fallback, Object());
    EXPECT_LT(slurp(small).size(), slurp(big).size());
    // exiftool estimates this figure from the quantization tables, so it need not equal the
    // requested quality: factor 0.2 reads back as 21. The null word shows the fallback of 0.9 as
    // 90.
    EXPECT_EQ(exif(big, "-s3 -JPEGQualityEstimate"), "80\n");
    EXPECT_EQ(exif(small, "-s3 -JPEGQualityEstimate"), "21\n");
    EXPECT_EQ(exif(fallback, "-s3 -JPEGQualityEstimate"), "90\n");
    // Byte equality asks for more than equal pixels: a time or random value written into the file
    // would fail here as well.
    for (const char* format : {"png", "tiff", "bmp", "gif", "jp2"}) {
        const std::string a = dir + "/a." + format, b = dir + "/b." + format;
        write(format, f.photo_jpg, a, text("1"));
        write(format, f.photo_jpg, b, text("8"));
        EXPECT_EQ(slurp(a), slurp(b)) << format;
    }
}

TEST_F(ImageWritersTest, MultiPageSourceGivesImageZeroAlone) {
    for (const char* format : {"png", "tiff"}) {
        const std::string out = dir + "/one." + format;
        write(format, f.pages_tif, out);
        // libvips loads several pages as one tall image, so a height above 16 would mean that more
        // than the first page came along.
        EXPECT_EQ(run("vipsheader -f height " + q(out)), "16\n") << format;
        EXPECT_TRUE(image_fixtures::near(image_fixtures::pixel_at(out, 2, 2), image_fixtures::kRed)) << format;
    }
    // The other pages' tags stay behind too, or they would make directories of their own.
    EXPECT_EQ(run("tiffinfo " + q(dir + "/one.tiff") + " | grep -c 'TIFF Directory'"), "1\n");
    EXPECT_EQ(exif(dir + "/one.tiff", "-s3 -EXIF:Artist"), "Pages\n");
}

// PNG and TIFF keep the source's properties and its stored pixels. The other four formats carry
// none of these tags, not even an orientation, since their pixels are already turned upright.
TEST_F(ImageWritersTest, PropertiesInPngAndTiffOnly) {
    const std::string tags = "-EXIF:Artist -XMP-dc:Creator -IPTC:Keywords -ICC_Profile:ProfileDescription "
                             "-EXIF:Orientation -EXIF:XResolution";
    // The PNG row has no Keywords line: the IPTC keyword is expected only in the TIFF.
    const std::pair<const char*, std::string> cases[] = {
        {"png", "Artist: Tester\nCreator: Maker\nProfileDescription: sRGB\nOrientation: Rotate 90 CW\nXResolution: 300\n"},
        {"tiff", "Artist: Tester\nCreator: Maker\nKeywords: batch\nProfileDescription: sRGB\n"
                 "Orientation: Rotate 90 CW\nXResolution: 300\n"},
        {"bmp", ""}, {"gif", ""}, {"jpeg", ""}, {"jp2", ""},
    };
    for (const auto& [format, want] : cases) {
        const std::string out = dir + "/props." + format;
        write(format, f.photo6_jpg, out);
        // exiftool lists the tags in the order asked for.
        EXPECT_EQ(exif(out, tags), want) << format;
    }
    // The pixels of PNG and TIFF stay as stored: the orientation says how to show them.
    EXPECT_EQ(run("vipsheader -f width " + q(dir + "/props.tiff")), "32\n");
    // The number alone is ambiguous, as a TIFF may count per centimetre; the unit makes it 300 per
    // inch.
    const std::string tiff_dpi = exif(dir + "/props.tiff", "-s3 -IFD0:ResolutionUnit -IFD0:YResolution");
    EXPECT_EQ(tiff_dpi, "inches\n300\n");
}

TEST_F(ImageWritersTest, TiffWithoutThumbnailOrStaleStructure) {
    const std::string thumbed = dir + "/thumbed.jpg", out = dir + "/out.tiff";
    // "<=" makes exiftool take the tag's value from a file. The quotes keep the shell from reading
    // it as a redirection.
    run("cp " + q(f.photo_jpg) + " " + q(thumbed) + " && exiftool -q -overwrite_original '-ThumbnailImage<=" +
        f.nodpi_jpg + "' " + q(thumbed));
    // Shows that the source really has a thumbnail; otherwise its absence from the output would
    // prove nothing.
    ASSERT_NE(exif(thumbed, "-s3 -IFD1:ThumbnailLength"), "");
    write("tiff", thumbed, out);
    EXPECT_EQ(exif(out, "-s3 -IFD1:ThumbnailLength"), "");
    // The Artist is carried over, while width and compression must describe the new file and not
    // the JPEG it came from.
    EXPECT_EQ(exif(out, "-s3 -EXIF:Artist -IFD0:ImageWidth -IFD0:Compression"), "Tester\n32\nAdobe Deflate\n");
    // Warnings go to the error stream, hence 2>&1. grep -c prints 0 when nothing matches.
    EXPECT_EQ(run("tiffinfo " + q(out) + " 2>&1 | grep -ci 'error\\|warning'"), "0\n");
}

// A damaged source's EXIF entry with no value (count 0) is left out rather
// than carried into a TIFF that readers then refuse.
TEST_F(ImageWritersTest, TiffLeavesOutExifEntriesWithoutValue) {
    std::string jpeg = slurp(f.photo_jpg);
    // The length is given because the literal contains NULs. Behind these six bytes starts the
    // TIFF header, from which EXIF offsets are counted.
    const std::size_t tiff = jpeg.find(std::string("Exif\0\0", 6)) + 6;
    // The lambda below reads little-endian only, so another byte order must stop the test here.
    ASSERT_EQ(jpeg.compare(tiff, 2, "II"), 0) << "the fixture's EXIF is little-endian";
    // The casts keep a byte of 0x80 or more from turning negative. The bytes 3B 01 give 0x013B,
    // the Artist tag searched for below.
    auto u16 = [&](std::size_t at) { return std::uint8_t(jpeg[at]) | std::uint8_t(jpeg[at + 1]) << 8; };
    // The header holds the offset of the first directory at byte 4. Only its two low bytes are
    // read, enough for an offset below 65536.
    const std::size_t ifd0 = tiff + (std::uint8_t(jpeg[tiff + 4]) | std::uint8_t(jpeg[tiff + 5]) << 8);
    bool found = false;
    for (int k = 0, n = u16(ifd0); k < n; ++k) {
        // A directory is a two-byte count followed by entries of 12 bytes, so entry 1 starts 14
        // bytes in.
        const std::size_t entry = ifd0 + 2 + 12 * std::size_t(k);
        if (u16(entry) != 0x013B) continue;  // Artist
        // Bytes 4 to 7 of an entry are its value count. Zeroing them leaves the entry in place but
        // without a value.
        for (int b = 4; b < 8; ++b) jpeg[entry + b] = 0;
        found = true;
    }
    ASSERT_TRUE(found);
    spit(dir + "/damaged.jpg", jpeg);
    write("tiff", dir + "/damaged.jpg", dir + "/out.tiff");
    // Only the EXIF entry may be lost: the XMP and IPTC properties of the same source must still
    // arrive.
    EXPECT_EQ(exif(dir + "/out.tiff", "-s3 -XMP-dc:Creator -IPTC:Keywords"), "Maker\nbatch\n");
    EXPECT_EQ(run("tiffinfo " + q(dir + "/out.tiff") + " 2>&1 | grep -ci 'error\\|warning'"), "0\n");
}

TEST_F(ImageWritersTest, OrientedSourcesComeOutUpright) {
    // Stored 32×16 with red top-left; turned a quarter clockwise the red
    // quarter is the top-right of a 16×32 picture.
    for (const char* format : {"bmp", "gif", "jpeg", "jp2", "pdf"}) {
        SCOPED_TRACE(format);
        std::string out = dir + "/up." + format;
        write(format, f.photo6_jpg, out);
        if (std::string(format) == "pdf") {  // the page as a viewer shows it
            // Rendered at 16×32, the size of the upright picture, so the pixel positions below
            // hold for the page too. -singlefile names the result page.png, without a page number.
            run("pdftoppm -png -singlefile -scale-to-x 16 -scale-to-y 32 " + q(out) + " " + q(dir + "/page"));
            out = dir + "/page.png";
        }
        image_fixtures::Rgb top_right, top_left, bottom_right;
        int width = 0, height = 0;
        if (std::string(format) == "bmp") {
            const auto bmp = image_fixtures::read_bmp(out);
            ASSERT_TRUE(bmp.ok);
            width = bmp.width, height = bmp.height;
            // The points lie well inside the quarters of a 16×32 picture, whose middle is at x = 8
            // and y = 16, so blur along the edges of lossy formats does not reach them.
            top_right = bmp.at(12, 4), top_left = bmp.at(3, 4), bottom_right = bmp.at(12, 27);
        } else {
            width = std::stoi(run("vipsheader -f width " + q(out)));
            height = std::stoi(run("vipsheader -f height " + q(out)));
            top_right = image_fixtures::pixel_at(out, 12, 4);
            top_left = image_fixtures::pixel_at(out, 3, 4);
            bottom_right = image_fixtures::pixel_at(out, 12, 27);
        }
        EXPECT_EQ(width, 16);
        EXPECT_EQ(height, 32);
        EXPECT_TRUE(image_fixtures::near(top_right, image_fixtures::kRed));
        EXPECT_TRUE(image_fixtures::near(top_left, image_fixtures::kBlue));
        EXPECT_TRUE(image_fixtures::near(bottom_right, image_fixtures::kBlue));
    }
}

TEST_F(ImageWritersTest, ReplacesDestinationWholeAndSavesOverTheSource) {
    const std::string big = dir + "/big.png";
    // One megabyte, far more than the new PNG needs: writing over it without truncating would
    // leave old bytes at the end.
    spit(big, std::string(1 << 20, 'x'), 0640);
    write("png", f.photo_jpg, big);
    EXPECT_EQ(kind_of(big), "png");
    EXPECT_LT(slurp(big).size(), std::size_t(1 << 20)) << "no tail of the old file";
    EXPECT_EQ(run("vipsheader -f width " + q(big)), "32\n");
    struct stat st;
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    // The new file keeps the permissions of the one it replaces. The mask removes the file type
    // from the mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        // The name has no extension, so the format word alone must decide. With source and
        // destination the same, the source has to be read before it is replaced.
        const std::string self = dir + "/self";
        run("cp " + q(f.photo_jpg) + " " + q(self));
        write(format, self, self);
        EXPECT_EQ(kind_of(self), format);
    }
    EXPECT_TRUE(image_fixtures::leftovers(dir).empty());
}

// A 24×16 interlaced PNG, damaged in its compressed rows (found by the fuzz
// run): libvips sometimes lost this decoder's error when several threads
// started the image, and the writers then wrote blank rows.
std::string damaged_interlaced_png() {
    const char* hex =
        "89504e470d0a1a0a0000000d4948445200000018000000100802000001f44118540000000970485973000003e8000003e801b57b526b"
        "0000003d49444154388d63f8cfc0004410e23f14c104d0c49094a249e253459c467c666133812445d884c853443d370d46a68c7c6dbb"
        "2f002f7ff78b5b7534d5ac6c3d733d81a410b00000000049454e44ae426082";
    std::string out;
    // Two digits make one byte. Testing both characters ends the loop at the terminator and never
    // reads past it.
    for (const char* p = hex; p[0] && p[1]; p += 2) out += char(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

TEST_F(ImageWritersTest, BadSourcesWriteNothing) {
    // The bad sources are mostly cut from good files. Those claiming 65535×65535 stand for about
    // 4.3 billion pixels, some 12.9 GB at three bytes each, that the file does not contain.
    const std::string jpeg = slurp(f.photo_jpg), png = slurp(f.nodpi_png), tiff = slurp(f.plain_tif);
    const std::pair<const char*, std::string> sources[] = {
        {"empty", ""},
        {"garbage", std::string("\x13\x37\x00\xfe garbage \x01\x02", 16)},
        {"text", "just some text\n"},
        {"jpeg cut in its header", jpeg.substr(0, jpeg.size() / 2)},
        {"jpeg cut in its data", jpeg.substr(0, jpeg.size() - 10)},
        {"truncated png", png.substr(0, png.size() - 30)},
        {"interlaced png with damaged data", damaged_interlaced_png()},
        {"truncated tiff", tiff.substr(0, tiff.size() / 2)},
        {"png claiming 65535x65535", image_fixtures::png_claiming(png, 65535, 65535)},
        {"jpeg claiming 65535x65535", image_fixtures::jpeg_claiming(jpeg, 65535, 65535)},
        {"gif claiming 65535x65535", image_fixtures::gif_claiming_65535()},
    };
    const std::string kept = dir + "/kept";
    for (const auto& [what, data] : sources) {
        spit(dir + "/source", data);
        for (const char* format : kFormats) {
            SCOPED_TRACE(std::string(what) + " as " + format);
            write(format, dir + "/source", dir + "/new");
            EXPECT_FALSE(exists(dir + "/new"));
            // Written anew for every format, so each run starts from the same contents. A failed
            // write must leave an existing destination as it was.
            spit(kept, "old contents");
            write(format, dir + "/source", kept);
            EXPECT_EQ(slurp(kept), "old contents");
        }
    }
    // No source at all, a folder, a null path; a destination that is not a file URL.
    ::mkdir((dir + "/folder").c_str(), 0755);
    for (const char* format : kFormats) {
        write(format, dir + "/absent", dir + "/new");
        write(format, dir + "/folder", dir + "/new");
        toolbox::writeImageInFormat(text(format), Object(), url(dir + "/new"), Object());
        // The same path as plain text is refused: a destination has to be a file URL even when the
        // path could be written.
        toolbox::writeImageInFormat(text(format), text(f.photo_jpg), text(dir + "/new"), Object());
        toolbox::writeImageInFormat(text(format), text(f.photo_jpg), Object(), Object());
        toolbox::writeImageInFormat(text(format), text(f.photo_jpg),
                                    platform::url::url_with_string(u"http://example.com/x.png"), Object());
        EXPECT_FALSE(exists(dir + "/new")) << format;
    }
    // The full list of names also catches a temporary file left under any other name.
    EXPECT_EQ(test_files::names_in(dir), (std::set<std::string>{"source", "kept", "folder"}));
}

TEST_F(ImageWritersTest, SourcePathOfAnotherKindRaisesThePlatformError) {
    // A number as the source raises an error, whereas the null source in the test above is passed
    // over quietly.
    EXPECT_THROW(toolbox::writeImageInFormat(text("png"), Object::integer(3), url(dir + "/x.png"), Object()),
                 platform::Exception);
    EXPECT_FALSE(exists(dir + "/x.png"));
}

TEST_F(ImageWritersTest, UnwritableDestinationsLeaveNothing) {
    spit(dir + "/file", "a file");
    for (const char* format : kFormats) {
        // The parent of this destination is a regular file, so nothing can be created under it.
        write(format, f.photo_jpg, dir + "/file/under");
        // 300 characters exceed the 255 bytes that common file systems allow for a name.
        write(format, f.photo_jpg, dir + "/" + std::string(300, 'n') + "." + format);
    }
    EXPECT_EQ(test_files::names_in(dir), std::set<std::string>{"file"});
    EXPECT_EQ(slurp(dir + "/file"), "a file");
}

// Goes through the runtime's message sending, as a caller of the class would: alloc first, then
// the initializer on its result. What counts is the initializer's answer, which is nil when the
// file is absent or holds no image.
TEST_F(ImageWritersTest, NSImageAnswersNilForAFileWithoutAnImage) {
    auto& rt = platform::Runtime::shared();
    const Object image_class = rt.class_object(*rt.find_class("NSImage"));
    spit(dir + "/not-an-image.png", "plain text");
    const std::pair<std::string, bool> cases[] = {
        {f.photo_jpg, true}, {f.pages_tif, true}, {dir + "/not-an-image.png", false}, {dir + "/absent", false}};
    for (const auto& [path, loads] : cases) {
        const platform::Argument args[] = {{text(path)}};
        const Object image = rt.send(rt.send(image_class, "alloc"), "initWithContentsOfFile:", args);
        EXPECT_EQ(bool(image), loads) << path;
    }
}

}  // namespace
