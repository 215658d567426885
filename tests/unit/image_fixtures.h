/*
 * Builds a set of sample images once per process and gives tests ways to inspect image files.
 * Fixtures::get() starts libvips, writes the samples to a temporary folder and hands out their
 * paths, so code that calls libvips directly should call it first. The claiming helpers work on
 * bytes in memory: the PNG and JPEG ones patch the size fields of a given file and leave its pixel
 * data alone, while the GIF one builds its bytes from nothing. Results are checked with pixel_at()
 * through libvips, or with read_bmp() straight from the bytes.
 */
#pragma once
// Small image fixtures made on the spot with libvips (pixels) and exiftool
// (metadata), and readers for what the writers leave behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/temporary_files.h"
#include "test_files.h"

namespace image_fixtures {

using vips::VImage;

// Returns what the command printed. The exit status is dropped, so a failed command gives empty or
// partial output. In an `a && b` command the redirection silences b alone.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// Quotes for the shell: a single quote closes the string, adds an escaped quote and reopens it, so
// it's becomes 'it'\''s'.
inline std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// 32×16 pixels: the top-left 16×8 quarter red, the rest blue, so that any
// turn or mirror shows.
inline VImage quad_image(int width = 32, int height = 16) {
    std::vector<unsigned char> px(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &px[(std::size_t(y) * width + x) * 3];
            const bool red = x < width / 2 && y < height / 2;
            p[0] = red ? 255 : 0;
            p[1] = 0;
            p[2] = red ? 0 : 255;
        }
    // libvips takes its own copy because px is freed on return; the VImage then owns the new
    // reference.
    return VImage(vips_image_new_from_memory_copy(px.data(), px.size(), width, height, 3, VIPS_FORMAT_UCHAR));
}

// Consumes the caller's reference to the blob. The bytes belong to the blob, so they are written
// out before the unref.
inline void save_blob(VipsBlob* blob, const std::string& path) {
    size_t n = 0;
    const void* data = vips_blob_get(blob, &n);
    test_files::spit(path, std::string(static_cast<const char*>(data), n));
    vips_area_unref(VIPS_AREA(blob));
}

inline std::string png_without_phys(const std::string& png) {
    std::string out = png.substr(0, 8);
    // After the 8-byte signature, a chunk is a 4-byte length, 4-byte type, n data bytes and a
    // 4-byte checksum, 12 + n in all. Each checksum covers its own chunk, so dropping one leaves
    // the others valid.
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const std::uint32_t n = std::uint32_t(std::uint8_t(png[i])) << 24 | std::uint32_t(std::uint8_t(png[i + 1])) << 16 |
                                std::uint32_t(std::uint8_t(png[i + 2])) << 8 | std::uint8_t(png[i + 3]);
        if (png.compare(i + 4, 4, "pHYs") != 0) out += png.substr(i, 12 + n);
        i += 12 + n;
    }
    return out;
}

// The CRC-32 that PNG uses, bit by bit with the lowest bit first. 0u - (c & 1u) is all ones or
// zero, which applies the polynomial without a branch.
inline std::uint32_t crc32(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG whose header claims `w`×`h` pixels, with a valid checksum.
inline std::string png_claiming(const std::string& png, std::uint32_t w, std::uint32_t h) {
    std::string out = png;
    for (int i = 0; i < 4; ++i) {
        out[16 + i] = char(w >> (24 - 8 * i));
        out[20 + i] = char(h >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and the 13 header bytes, 17 bytes from offset 12, and is
    // stored right after them at 29. It has to be computed after the new size is in place.
    const std::uint32_t crc = crc32(out.substr(12, 17));
    for (int i = 0; i < 4; ++i) out[29 + i] = char(crc >> (24 - 8 * i));
    return out;
}

// A JPEG whose frame header claims `w`×`h`.
inline std::string jpeg_claiming(const std::string& jpeg, std::uint16_t w, std::uint16_t h) {
    std::string out = jpeg;
    for (std::size_t i = 2; i + 9 < out.size();) {
        const unsigned char marker = std::uint8_t(out[i + 1]);
        const std::size_t len = std::size_t(std::uint8_t(out[i + 2])) << 8 | std::uint8_t(out[i + 3]);
        // Baseline or progressive frame header. Height comes before width, after a precision byte
        // at i + 4. Without such a header the bytes come back unchanged.
        if (marker == 0xC0 || marker == 0xC2) {
            out[i + 5] = char(h >> 8), out[i + 6] = char(h);
            out[i + 7] = char(w >> 8), out[i + 8] = char(w);
            break;
        }
        // The length counts its own two bytes but not the two marker bytes.
        i += 2 + len;
    }
    return out;
}

// A GIF of one image whose screen and image both claim 65535×65535.
inline std::string gif_claiming_65535() {
    std::string g = "GIF89a";
    g += "\xff\xff\xff\xff";          // screen 65535×65535
    // The length is passed here and below because a plain literal would end at its first zero
    // byte. The whole file is 35 bytes, however large the size it claims.
    g += std::string("\x80\x00\x00", 3);  // a 2-colour table
    g += std::string("\x00\x00\x00\xff\xff\xff", 6);
    g += std::string("\x2c\x00\x00\x00\x00\xff\xff\xff\xff\x00", 10);
    g += std::string("\x02\x02\x44\x01\x00\x3b", 6);
    return g;
}

struct Rgb {
    int r, g, b;
};

// One pixel of an image file, read through libvips.
inline Rgb pixel_at(const std::string& path, int x, int y) {
    VImage im = VImage::new_from_file(path.c_str());
    std::vector<double> v = im.getpoint(x, y);
    // One value per band: grey, with or without alpha, is repeated into all three channels. With
    // four bands the last is ignored, and CMYK is not converted.
    if (v.size() < 3) return {int(v[0]), int(v[0]), int(v[0])};
    return {int(v[0]), int(v[1]), int(v[2])};
}

// A BMP file's layout and one pixel, read by hand (no BMP reader is enabled).
struct Bmp {
    // Stays false when read_bmp() rejects the file; at() and alpha() need it true and a pixel
    // inside the image.
    bool ok = false;
    int width = 0, height = 0, depth = 0;
    std::uint32_t offset = 0, file_size = 0;
    std::string bytes;
    Rgb at(int x, int y) const {  // y counted from the top
        // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as
        // 16.
        const std::size_t row = (std::size_t(width) * depth / 8 + 3) & ~std::size_t(3);
        // Rows are stored bottom first, so y = 0 is the last one, and a pixel's bytes run blue,
        // green, red.
        const std::size_t i = offset + std::size_t(height - 1 - y) * row + std::size_t(x) * depth / 8;
        return {std::uint8_t(bytes[i + 2]), std::uint8_t(bytes[i + 1]), std::uint8_t(bytes[i])};
    }
    // For 32-bit files: four bytes a pixel need no row padding, and alpha is the fourth.
    int alpha(int x, int y) const {
        const std::size_t row = std::size_t(width) * 4;
        return std::uint8_t(bytes[offset + std::size_t(height - 1 - y) * row + std::size_t(x) * 4 + 3]);
    }
};

inline Bmp read_bmp(const std::string& path) {
    Bmp b;
    b.bytes = test_files::slurp(path);
    // The 14-byte file header and 40-byte info header must be present before the fixed offsets
    // below are read.
    if (b.bytes.size() < 54 || b.bytes.compare(0, 2, "BM") != 0) return b;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Little-endian, so the highest byte is taken first and shifted up.
        for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(b.bytes[at + i]);
        return v;
    };
    // The size the header states, which a caller can compare with bytes.size() to detect a
    // truncated file.
    b.file_size = u32(2);
    b.offset = u32(10);
    b.width = int(u32(18));
    b.height = int(u32(22));
    b.depth = std::uint8_t(b.bytes[28]) | std::uint8_t(b.bytes[29]) << 8;
    b.ok = true;
    return b;
}

// Compares each channel separately, limits included. The wide default absorbs lossy compression
// yet still tells kRed from kBlue, which differ by 255 in two channels.
inline bool near(Rgb got, Rgb want, int tolerance = 60) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};

// The fixtures, made once per test program in a folder of their own.
struct Fixtures {
    std::string dir;
    std::string photo_jpg;   // EXIF (Artist), XMP (Creator), IPTC (Keywords), sRGB profile, 300 dpi
    std::string photo6_jpg;  // the same, orientation 6
    std::string photo_png;   // the photo's pixels and properties as PNG
    std::string nodpi_jpg;   // no JFIF, no EXIF
    std::string nodpi_png;   // no pHYs
    std::string gray_jpg;    // one channel
    std::string cmyk_jpg;
    std::string rgba_png;    // with alpha
    std::string pages_tif;   // three pages: 32×16 red-and-blue, then two green; EXIF Artist
    std::string plain_tif;   // uncompressed, for truncation

    static const Fixtures& get() {
        // Initialised on the first call, even when several threads arrive together; later calls
        // return the same paths.
        static const Fixtures f = make();
        return f;
    }

private:
    static Fixtures make() {
        if (VIPS_INIT("image_fixtures")) std::abort();
        Fixtures f;
        char tmpl[] = "/tmp/image-fixtures-XXXXXX";
        f.dir = ::mkdtemp(tmpl);
        // Static because atexit takes a plain function pointer, so the lambda cannot capture.
        // Being constructed before the handler is registered, the string is still alive when the
        // handler runs.
        static std::string remove_at_exit = "rm -rf " + q(f.dir);
        std::atexit([] { (void)std::system(remove_at_exit.c_str()); });
        const VImage quad = quad_image();
        f.photo_jpg = f.dir + "/photo.jpg";
        quad.jpegsave(f.photo_jpg.c_str(), VImage::option()->set("Q", 95)->set("profile", "srgb"));
        // The # makes exiftool take the orientation as a number. This tagging comes before photo6
        // and the PNG are derived, since both inherit it.
        run("exiftool -q -overwrite_original -Artist=Tester -XMP-dc:Creator=Maker -IPTC:Keywords=batch "
            "-XResolution=300 -YResolution=300 -ResolutionUnit=inches -Orientation#=1 " + q(f.photo_jpg));
        // The pixels stay 32×16; orientation 6 asks viewers for a quarter turn clockwise, so it
        // displays as 16×32.
        f.photo6_jpg = f.dir + "/photo6.jpg";
        run("cp " + q(f.photo_jpg) + " " + q(f.photo6_jpg) + " && exiftool -q -overwrite_original -Orientation#=6 " +
            q(f.photo6_jpg));
        f.photo_png = f.dir + "/photo.png";
        VImage::new_from_file(f.photo_jpg.c_str()).pngsave(f.photo_png.c_str());
        f.nodpi_jpg = f.dir + "/nodpi.jpg";
        quad.jpegsave(f.nodpi_jpg.c_str(), VImage::option()->set("strip", true));
        f.nodpi_png = f.dir + "/nodpi.png";
        save_blob(quad.pngsave_buffer(), f.nodpi_png);
        // libvips writes a pHYs chunk when saving a PNG, so it is cut out afterwards.
        test_files::spit(f.nodpi_png, png_without_phys(test_files::slurp(f.nodpi_png)));
        f.gray_jpg = f.dir + "/gray.jpg";
        // Band 0 is red, so the top-left quarter is white and the rest black.
        quad[0].jpegsave(f.gray_jpg.c_str());
        f.cmyk_jpg = f.dir + "/cmyk.jpg";
        // Pixels taken from raw memory carry no colour space, so they are tagged sRGB before the
        // conversion to CMYK.
        quad.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .icc_transform("cmyk")
            .jpegsave(f.cmyk_jpg.c_str());
        f.rgba_png = f.dir + "/rgba.png";
        // 0 × 1 + 128 gives an even, half-transparent alpha; linear() yields floats, hence the
        // cast back to bytes.
        VImage alpha = VImage::black(32, 16).linear(1.0, 128.0).cast(VIPS_FORMAT_UCHAR);
        quad.bandjoin(alpha).pngsave(f.rgba_png.c_str());
        f.pages_tif = f.dir + "/pages.tif";
        VImage green = VImage::black(32, 16, VImage::option()->set("bands", 3)).linear({1, 1, 1}, {0, 255, 0}).cast(VIPS_FORMAT_UCHAR);
        // The copy gives an image of its own to set metadata on.
        VImage pages = quad.join(green, VIPS_DIRECTION_VERTICAL).join(green, VIPS_DIRECTION_VERTICAL).copy();
        // Tells tiffsave to split the 48-row strip into 48 / 16 = 3 pages.
        pages.set("page-height", 16);
        pages.tiffsave(f.pages_tif.c_str());
        run("exiftool -q -overwrite_original -Artist=Pages " + q(f.pages_tif));
        f.plain_tif = f.dir + "/plain.tif";
        // 64 × 64 × 3 = 12,288 bytes of pixels, so most cuts land in pixel data.
        quad_image(64, 64).tiffsave(f.plain_tif.c_str());
        return f;
    }
};

// Every name in a folder that looks like a leftover temporary file.
inline std::vector<std::string> leftovers(const std::string& dir) {
    // Holds bare names, not paths: a caller that deletes them must prepend the folder.
    std::vector<std::string> out;
    for (const std::string& name : test_files::names_in(dir))
        if (platform::temporary_files::is_temporary_name(name)) out.push_back(name);
    return out;
}

}  // namespace image_fixtures
