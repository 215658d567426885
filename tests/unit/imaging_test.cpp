// The imaging services: image sources and their properties, the loaders we
// accept, the pixel limit, the output file, the BMP writer and PDF pages.
#include "platform/imaging.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "platform/bmp_writer.h"
#include "platform/pdf.h"
#include "platform/settings.h"
#include "test_files.h"

namespace {

using namespace platform;
using image_fixtures::Fixtures;
using test_files::slurp;
using test_files::spit;

imaging::Bytes bytes_of(const std::string& s) { return imaging::Bytes(s.begin(), s.end()); }
std::unique_ptr<imaging::ImageSource> source_of(const std::string& path) {
    return imaging::ImageSource::create(bytes_of(slurp(path)));
}

class ImagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/imaging-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        imaging::testing::set_before_commit_hook(nullptr);
        image_fixtures::run("rm -rf " + image_fixtures::q(dir));
    }
    std::string dir;
    const Fixtures& f = Fixtures::get();
};

TEST_F(ImagingTest, PropertiesOfImageZero) {
    struct Case {
        std::string path;
        int width, height, orientation;
        std::optional<double> dpi;
        bool icc, exif, xmp, iptc;
    };
    const Case cases[] = {
        {f.photo_jpg, 32, 16, 1, 300.0, true, true, true, true},
        {f.photo6_jpg, 32, 16, 6, 300.0, true, true, true, true},
        {f.photo_png, 32, 16, 1, 300.0, true, true, true, false},
        // The decoder invents a resolution for these; it must not show.
        {f.nodpi_jpg, 32, 16, 1, std::nullopt, false, false, false, false},
        {f.nodpi_png, 32, 16, 1, std::nullopt, false, false, false, false},
        {f.pages_tif, 32, 16, 1, 25.4, false, false, false, false},  // TIFF tags are no EXIF block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto source = source_of(c.path);
        ASSERT_TRUE(source);
        const auto& p = source->properties();
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.orientation, c.orientation);
        EXPECT_EQ(p.x_dpi.has_value(), c.dpi.has_value());
        if (c.dpi && p.x_dpi) {
            EXPECT_NEAR(*p.x_dpi, *c.dpi, 1e-6);
        }
        EXPECT_EQ(!p.icc.empty(), c.icc);
        EXPECT_EQ(!p.exif.empty(), c.exif);
        EXPECT_EQ(!p.xmp.empty(), c.xmp);
        EXPECT_EQ(!p.iptc.empty(), c.iptc);
    }
}

TEST_F(ImagingTest, RefusesWhatIsNoAcceptedImage) {
    const std::string jpeg = slurp(f.photo_jpg), png = slurp(f.nodpi_png);
    // Formats the decoder could read with loaders we keep blocked, and damage
    // that only shows in the header.
    spit(dir + "/x.bmp", "");
    ASSERT_TRUE(bmp_writer::write_bmp(*source_of(f.photo_jpg), text_from_utf8(dir + "/x.bmp")));
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "hello, world\n"},
        {"netpbm", "P3\n1 1\n255\n255 0 0\n"},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"},
        {"bmp", slurp(dir + "/x.bmp")},
        {"pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"},
        {"png signature only", png.substr(0, 8)},
        {"jpeg markers only", jpeg.substr(0, 20)},
        {"png claiming 65535x65535", image_fixtures::png_claiming(png, 65535, 65535)},
        {"png one pixel over the limit", image_fixtures::png_claiming(png, 16384, 16385)},
        {"jpeg claiming 65535x65535", image_fixtures::jpeg_claiming(jpeg, 65535, 65535)},
        {"gif claiming 65535x65535", image_fixtures::gif_claiming_65535()},
    };
    for (const auto& [what, data] : cases) EXPECT_FALSE(imaging::ImageSource::create(bytes_of(data))) << what;
    static_assert(std::uint64_t(16384) * 16384 == settings::kMaxImagePixels);
    EXPECT_TRUE(imaging::ImageSource::create(bytes_of(image_fixtures::png_claiming(png, 16384, 16384))))
        << "exactly the limit is still accepted (its header, at least)";
}

TEST_F(ImagingTest, CheckDecodeFindsTruncatedData) {
    const std::string jpeg = slurp(f.photo_jpg);
    EXPECT_TRUE(source_of(f.photo_jpg)->check_decode());
    // Cut inside the entropy-coded data: the header is still whole.
    auto cut = imaging::ImageSource::create(bytes_of(jpeg.substr(0, jpeg.size() - 10)));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->check_decode());
}

TEST_F(ImagingTest, JpegQualityFromFactor) {
    const std::pair<float, int> cases[] = {{0.1f, 11}, {0.5f, 51}, {0.8f, 80}, {0.9f, 90}, {0.0f, 1}, {1.0f, 100}, {2.0f, 100}};
    for (auto [factor, q] : cases) EXPECT_EQ(imaging::jpeg_quality(factor), q) << factor;
}

TEST_F(ImagingTest, OutputFileModesAndFailures) {
    const mode_t old_umask = ::umask(022);
    const std::string fresh = dir + "/fresh.bin", old = dir + "/old.bin";
    {
        imaging::OutputFile out(text_from_utf8(fresh));
        ASSERT_TRUE(out.is_open());
        ASSERT_TRUE(out.write_all("abc", 3));
        EXPECT_FALSE(image_fixtures::exists(fresh)) << "nothing is visible before the commit";
        ASSERT_TRUE(out.commit());
    }
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(slurp(fresh), "abc");

    spit(old, "previous contents, longer than the new ones", 0600);
    {
        imaging::OutputFile out(text_from_utf8(old));
        ASSERT_TRUE(out.write_all("new", 3));
        ASSERT_TRUE(out.commit());
    }
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a replaced file keeps its bits";
    EXPECT_EQ(slurp(old), "new");
    ::umask(old_umask);

    // Abandoned, refused at the last step, or impossible: the target is as it was.
    {
        imaging::OutputFile out(text_from_utf8(old));
        ASSERT_TRUE(out.write_all("abandoned", 9));
    }
    imaging::testing::set_before_commit_hook([] { return false; });
    {
        imaging::OutputFile out(text_from_utf8(old));
        ASSERT_TRUE(out.write_all("refused", 7));
        EXPECT_FALSE(out.commit());
    }
    imaging::testing::set_before_commit_hook(nullptr);
    EXPECT_EQ(slurp(old), "new");
    ::mkdir((dir + "/folder").c_str(), 0755);
    for (const std::string& target : {old + "/under-a-file", dir + "/missing/x", dir + "/" + std::string(300, 'n'),
                                      dir + "/folder", dir + "/"}) {
        imaging::OutputFile out(text_from_utf8(target));
        EXPECT_FALSE(out.is_open() && out.write_all("x", 1) && out.commit()) << target;
    }
    EXPECT_TRUE(image_fixtures::leftovers(dir).empty());
    EXPECT_EQ(test_files::names_in(dir), (std::set<std::string>{"fresh.bin", "old.bin", "folder"}));
}

TEST_F(ImagingTest, OutputFileOnTmpfs) {
    char tmpl[] = "/dev/shm/imaging-test-XXXXXX";
    const std::string shm = ::mkdtemp(tmpl);
    {
        imaging::OutputFile out(text_from_utf8(shm + "/a.bin"));
        ASSERT_TRUE(out.write_all("tmpfs", 5));
        EXPECT_TRUE(out.commit());
    }
    EXPECT_EQ(slurp(shm + "/a.bin"), "tmpfs");
    EXPECT_EQ(test_files::names_in(shm), std::set<std::string>{"a.bin"});
    image_fixtures::run("rm -rf " + image_fixtures::q(shm));
}

TEST_F(ImagingTest, BmpLayoutRowsAndAlpha) {
    struct Case {
        std::string source;
        int depth;
    };
    for (const Case& c : {Case{f.nodpi_png, 24}, Case{f.rgba_png, 32}, Case{f.gray_jpg, 24}}) {
        SCOPED_TRACE(c.source);
        const std::string out = dir + "/out.bmp";
        ASSERT_TRUE(bmp_writer::write_bmp(*source_of(c.source), text_from_utf8(out)));
        const auto bmp = image_fixtures::read_bmp(out);
        ASSERT_TRUE(bmp.ok);
        EXPECT_EQ(bmp.width, 32);
        EXPECT_EQ(bmp.height, 16) << "positive: stored bottom-up";
        EXPECT_EQ(bmp.depth, c.depth);
        EXPECT_EQ(bmp.file_size, bmp.bytes.size());
        const std::size_t row = (32u * c.depth / 8 + 3) & ~3u;
        EXPECT_EQ(bmp.bytes.size(), bmp.offset + row * 16);
        if (c.source == f.gray_jpg) {
            EXPECT_GT(bmp.at(2, 2).r, 40);  // red seen in grey
            EXPECT_EQ(bmp.at(2, 2).r, bmp.at(2, 2).b);
        } else {
            EXPECT_TRUE(image_fixtures::near(bmp.at(2, 2), image_fixtures::kRed));
            EXPECT_TRUE(image_fixtures::near(bmp.at(29, 2), image_fixtures::kBlue));
            EXPECT_TRUE(image_fixtures::near(bmp.at(2, 13), image_fixtures::kBlue));
        }
        if (c.depth == 32) {
            EXPECT_EQ(bmp.alpha(2, 2), 128);
        }
    }
}

TEST_F(ImagingTest, PdfPageSizeFromResolutionAndOrientation) {
    struct Case {
        std::string source;
        std::string page_size;
        std::string encoding;  // as pdfimages -list names it
    };
    const Case cases[] = {
        {f.photo_jpg, "7.68 x 3.84 pts", "jpeg"},   // 32×16 at 300 dpi
        {f.photo6_jpg, "3.84 x 7.68 pts", "jpeg"},  // turned upright
        {f.nodpi_jpg, "32 x 16 pts", "jpeg"},
        {f.nodpi_png, "32 x 16 pts", "image"},
        {f.gray_jpg, "", "jpeg"},
        {f.cmyk_jpg, "", "image"},  // passed through, its colours would come out inverted
        {f.rgba_png, "90.7087 x 45.3543 pts", "image"},  // 25.4 dpi recorded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string out = dir + "/page.pdf";
        ASSERT_TRUE(pdf::write_page(*source_of(c.source), text_from_utf8(out)));
        const std::string info = image_fixtures::run("pdfinfo " + image_fixtures::q(out) + " | tr -s ' '");
        EXPECT_NE(info.find("Pages: 1\n"), std::string::npos) << info;
        if (!c.page_size.empty()) {
            EXPECT_NE(info.find("Page size: " + c.page_size + "\n"), std::string::npos) << info;
        }
        const std::string list = image_fixtures::run("pdfimages -list " + image_fixtures::q(out));
        EXPECT_NE(list.find(" " + c.encoding + " "), std::string::npos) << list;
    }
}

TEST_F(ImagingTest, PdfEmbedsJpegUnchangedAndRefusesTruncatedOne) {
    const std::string out = dir + "/page.pdf";
    ASSERT_TRUE(pdf::write_page(*source_of(f.photo6_jpg), text_from_utf8(out)));
    image_fixtures::run("pdfimages -j " + image_fixtures::q(out) + " " + image_fixtures::q(dir + "/img"));
    EXPECT_EQ(slurp(dir + "/img-000.jpg"), slurp(f.photo6_jpg));

    const std::string jpeg = slurp(f.photo_jpg);
    auto cut = imaging::ImageSource::create(bytes_of(jpeg.substr(0, jpeg.size() - 10)));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(pdf::write_page(*cut, text_from_utf8(dir + "/cut.pdf")));
    EXPECT_FALSE(image_fixtures::exists(dir + "/cut.pdf"));
    EXPECT_TRUE(image_fixtures::leftovers(dir).empty());
}

}  // namespace

namespace {

// A tiny progressive JPEG whose frame header claims 16384×16384: a few
// hundred bytes that would make a decoder hold every coefficient.
std::string progressive_bomb() {
    VipsBlob* blob = image_fixtures::quad_image(16, 16).jpegsave_buffer(
        vips::VImage::option()->set("interlace", true)->set("strip", true)->set("Q", 50));
    size_t n = 0;
    const auto* data = static_cast<const char*>(vips_blob_get(blob, &n));
    std::string jpeg(data, n);
    vips_area_unref(VIPS_AREA(blob));
    return image_fixtures::jpeg_claiming(jpeg, 16384, 16384);
}

TEST_F(ImagingTest, MemoryHeldByTheDecoderFromTheHeader) {
    auto encoded = [](const vips::VImage& image, const char* suffix) {
        void* buffer = nullptr;
        size_t n = 0;
        if (vips_image_write_to_buffer(image.get_image(), suffix, &buffer, &n, nullptr) != 0) return std::string();
        std::string out(static_cast<const char*>(buffer), n);
        g_free(buffer);
        return out;
    };
    const vips::VImage quad = image_fixtures::quad_image(64, 32);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t decoder_bytes;
    };
    const Case cases[] = {
        {"baseline JPEG streams", encoded(quad, ".jpg"), 0},
        // 4:2:0: a 64×32 luma plane and two 32×16 chroma planes, 2 bytes a coefficient
        {"progressive JPEG keeps its coefficients", encoded(quad, ".jpg[interlace]"), (64 * 32 + 2 * 32 * 16) * 2},
        {"PNG streams", encoded(quad, ".png"), 0},
        {"interlaced PNG is held whole", encoded(quad, ".png[interlace]"), 64 * 32 * 3},
        {"GIF frames are held twice as RGBA", encoded(quad, ".gif"), 64 * 32 * 8},
        {"TIFF strips stream", encoded(quad, ".tif"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = imaging::ImageSource::create(bytes_of(c.bytes));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->properties().decoder_bytes, c.decoder_bytes);
    }
}

// The bomb is refused from its header alone by every writer, and a large
// but honest image only by the writers that hold it whole.
TEST_F(ImagingTest, MemoryBudgetRefusesBeforeDecoding) {
    auto bomb = imaging::ImageSource::create(bytes_of(progressive_bomb()));
    ASSERT_TRUE(bomb);
    EXPECT_GT(bomb->properties().decoder_bytes, imaging::kMemoryBudget);
    EXPECT_FALSE(imaging::fits_memory_budget(bomb->properties(), 0));
    imaging::BitmapRepresentation bitmap(std::move(bomb));
    for (auto type : {imaging::BitmapFileType::BMP, imaging::BitmapFileType::GIF, imaging::BitmapFileType::JPEG,
                      imaging::BitmapFileType::JPEG2000}) {
        EXPECT_FALSE(bitmap.write_encoding(type, std::nullopt, text_from_utf8(dir + "/out")));
    }
    EXPECT_FALSE(pdf::write_page(bitmap.source(), text_from_utf8(dir + "/out")));
    EXPECT_FALSE(imaging::write_with_properties(bitmap.source(), imaging::DestinationType::TIFF,
                                                text_from_utf8(dir + "/out")));
    EXPECT_FALSE(image_fixtures::exists(dir + "/out"));

    struct Case {
        int width, height;
        double writer_bytes_per_pixel;
        bool fits;
    };
    const Case cases[] = {
        {6000, 4000, imaging::kGifBytesPerPixel, true},  // a 24-megapixel photo as GIF
        {8000, 6000, imaging::kGifBytesPerPixel, false},
        {6000, 4000, imaging::kSurfaceBytesPerPixel, true},
        {16384, 16384, 0, true},  // streamed: the pixel limit alone decides
        {16384, 16384, imaging::kSurfaceBytesPerPixel, false},
    };
    for (const Case& c : cases) {
        imaging::ImageProperties p;
        p.width = c.width, p.height = c.height;
        EXPECT_EQ(imaging::fits_memory_budget(p, c.writer_bytes_per_pixel), c.fits) << c.width << "x" << c.height;
    }
}

}  // namespace
