/*
 * Writes an image as a BMP while it is being decoded, holding one output row in memory.
 * read_pixels() drives two callbacks that share the row size, pixel offset and height: the first
 * writes the header and sizes the file, and the second converts rows and writes them at computed
 * places. The first must therefore run before any strip arrives. The output is committed only when
 * every step has succeeded.
 */
#include "platform/bmp_writer.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::bmp_writer {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    // Byte by byte, so the result is little-endian whatever the machine's own order.
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Writes at an explicit offset and leaves the descriptor's position alone. A short write moves
// data, size and offset on together.
bool pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        at += n;
    }
    return true;
}

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;   // BITMAPINFOHEADER, for 24-bit
constexpr std::size_t kV4Header = 108;    // BITMAPV4HEADER: channel masks for 32-bit with alpha

}  // namespace

bool write_bmp(const imaging::ImageSource& source, TextView destination, imaging::OutputFile::Place place) {
    imaging::OutputFile out(destination, place);
    if (!out.is_open()) return false;
    std::uint64_t row_bytes = 0;
    std::size_t offset = 0;
    int height = 0;
    std::vector<std::uint8_t> row;

    auto begin = [&](const imaging::PixelLayout& layout) {
        const bool alpha = layout.bands == 4;
        const int depth = alpha ? 32 : 24;
        // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes and are
        // stored as 16.
        row_bytes = (std::uint64_t(layout.width) * depth / 8 + 3) & ~std::uint64_t(3);
        const std::uint64_t image_bytes = row_bytes * std::uint64_t(layout.height);
        offset = kFileHeader + (alpha ? kV4Header : kInfoHeader);
        if (offset + image_bytes > 0xFFFFFFFFu) return false;  // sizes are 32-bit fields
        height = layout.height;
        // The padding bytes are zeroed once here; the strip callback overwrites only the pixel
        // bytes in front of them.
        row.assign(std::size_t(row_bytes), 0);

        std::vector<std::uint8_t> header(offset, 0);
        std::uint8_t* h = header.data();
        h[0] = 'B';
        h[1] = 'M';
        put32(h + 2, std::uint32_t(offset + image_bytes));
        put32(h + 10, std::uint32_t(offset));
        std::uint8_t* info = h + kFileHeader;
        // This size is how a reader tells which header follows: 40 or 108.
        put32(info + 0, std::uint32_t(offset - kFileHeader));
        put32(info + 4, std::uint32_t(layout.width));
        put32(info + 8, std::uint32_t(layout.height));  // positive: bottom-up
        put16(info + 12, 1);
        put16(info + 14, std::uint16_t(depth));
        put32(info + 16, alpha ? 3 : 0);  // BI_BITFIELDS with masks, or BI_RGB
        put32(info + 20, std::uint32_t(image_bytes));
        // The field is in pixels per metre: 72 / 0.0254 is about 2835.
        put32(info + 24, 2835);  // 72 dpi
        put32(info + 28, 2835);
        if (alpha) {
            put32(info + 40, 0x00FF0000);  // red
            put32(info + 44, 0x0000FF00);  // green
            put32(info + 48, 0x000000FF);  // blue
            put32(info + 52, 0xFF000000);  // alpha
            std::memcpy(info + 56, "BGRs", 4);  // LCS_sRGB, stored little-endian
        }
        // Reserve the whole file so that rows can land in any order.
        return out.write_all(header.data(), header.size()) && ::ftruncate(out.fd(), off_t(offset + image_bytes)) == 0;
    };

    // Rows arrive top to bottom; each goes straight to its bottom-up place.
    auto strip = [&](const imaging::PixelStrip& s) {
        for (int r = 0; r < s.rows; ++r) {
            // The stride may be larger than the pixels of a row, so input rows are found by stride
            // and not by width.
            const std::uint8_t* in = s.data + std::size_t(r) * s.stride;
            std::uint8_t* o = row.data();
            for (int x = 0; x < s.width; ++x, in += s.bands) {
                *o++ = in[2];
                *o++ = in[1];
                *o++ = in[0];
                if (s.bands == 4) *o++ = in[3];
            }
            const int y = s.top + r;
            // With 10 rows of 16 bytes and an offset of 54, row 0 goes to 54 + 9 * 16 = 198 and
            // row 9 to 54.
            const off_t at = off_t(offset + std::uint64_t(height - 1 - y) * row_bytes);
            if (!pwrite_all(out.fd(), row.data(), row.size(), at)) return false;
        }
        return true;
    };

    // The commit is reached only if reading and both callbacks reported success.
    return imaging::read_pixels(source, true, begin, strip) && out.commit();
}

}  // namespace platform::bmp_writer
