/*
 * Carries a source image's metadata into a newly encoded TIFF by joining two TIFF directories
 * within one file. metadata_prefix() turns the source's metadata into a small TIFF without pixels,
 * and pixels_offset() gives an aligned place behind it for the encoder's own complete TIFF.
 * merge_directories() must run after both are in the file, the prefix at its start and the
 * encoder's output at `offset`. It appends one directory that refers to the data of both and
 * points the file's header at it. Both parts must have the same byte order, since entry values are
 * carried over as raw bytes.
 */
#include "platform/tiff_metadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>

#include <bit>
#include <cctype>
#include <cerrno>
#include <map>
#include <string_view>

namespace platform::tiff_metadata {

namespace {

// The log level is global to exiv2; the static makes the call happen once, even with several
// threads.
void mute_exiv2() {
    static const bool muted = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    (void)muted;
}

// Tags that describe how the written file stores its pixels: the new file
// has its own, and the source's would contradict them.
bool describes_storage(const Exiv2::Exifdatum& datum) {
    // merge_directories() lets metadata entries replace the encoder's, so a storage tag that
    // passed this list, such as ImageWidth, would override the real one in the output.
    static constexpr std::string_view structural[] = {
        "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "Compression",
        "PhotometricInterpretation", "FillOrder", "StripOffsets", "SamplesPerPixel", "RowsPerStrip",
        "StripByteCounts", "PlanarConfiguration", "Predictor", "TileWidth", "TileLength", "TileOffsets",
        "TileByteCounts", "SubIFDs", "ExtraSamples", "SampleFormat", "JPEGInterchangeFormat",
        "JPEGInterchangeFormatLength", "JPEGTables", "YCbCrSubSampling", "YCbCrPositioning", "InterColorProfile",
        "XResolution", "YResolution", "ResolutionUnit", "Orientation",
        // carried by the IPTC and XMP passes, which would otherwise meet a stale copy
        "IPTCNAA", "XMLPacket", "ImageResources",
    };
    if (datum.groupName() != "Image") return false;
    const std::string name = datum.tagName();
    for (std::string_view s : structural)
        if (name == s) return true;
    return false;
}

// The thumbnail (IFD1), and the further pages of a multi-page source (which
// would otherwise become directories of their own in the one-image output).
bool is_other_image(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group == "Thumbnail" || group.rfind("SubThumb", 0) == 0 || group.rfind("SubImage", 0) == 0) return true;
    // The first directory's group is plain "Image", five characters long, and must stay; "Image2"
    // has a digit at index 5 and is left out. The length test keeps that index in range.
    return group.size() > 5 && group.rfind("Image", 0) == 0 && std::isdigit(static_cast<unsigned char>(group[5]));
}

// A damaged source can hold entries of no TIFF type or with no value, which
// readers of the written file would stumble over.
bool has_tiff_type(const Exiv2::Exifdatum& datum) {
    // 1 to 13 are the types type_size() knows; exiv2 also has type ids of its own beyond TIFF's.
    const int type = int(datum.typeId());
    return type >= 1 && type <= 13 && datum.count() > 0;
}

constexpr bool kHostLittle = std::endian::native == std::endian::little;

struct Order {
    bool little;
    std::uint16_t u16(const std::uint8_t* p) const {
        return little ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
    }
    // Each byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by 24
    // would not fit.
    std::uint32_t u32(const std::uint8_t* p) const {
        return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                            std::uint32_t(p[3]) << 24
                      : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    void put16(std::uint8_t* p, std::uint16_t v) const {
        if (little) p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
        else p[0] = std::uint8_t(v >> 8), p[1] = std::uint8_t(v);
    }
    void put32(std::uint8_t* p, std::uint32_t v) const {
        // i counts bytes from the least significant: 0x01020304 in big-endian order puts 0x04 at
        // p[3] first and 0x01 at p[0] last.
        for (int i = 0; i < 4; ++i) p[little ? i : 3 - i] = std::uint8_t(v >> (8 * i));
    }
};

// Classic TIFF header: byte order, 42, first directory's offset.
std::optional<Order> header_order(const std::uint8_t* h) {
    // The first letter picks the order provisionally; the test below then requires both letters to
    // agree and 42 to read correctly in that order, which also turns BigTIFF (43) away.
    Order o{h[0] == 'I'};
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) || o.u16(h + 2) != 42) return std::nullopt;
    return o;
}

// `value` keeps the file's own byte order. It holds the data itself when that takes at most 4
// bytes, otherwise the offset where the data lies.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint8_t value[4];
};

// Bytes per element, 0 for an unknown type. The 64-bit result lets callers multiply by any 32-bit
// count without overflow.
std::uint64_t type_size(std::uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// Continues after short reads and interrupts; reaching the end of the file early is a failure. The
// descriptor's own position is neither used nor moved.
bool pread_all(int fd, void* data, std::size_t size, std::uint64_t at) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= std::size_t(n), at += std::uint64_t(n);
    }
    return true;
}

bool pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t at) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= std::size_t(n), at += std::uint64_t(n);
    }
    return true;
}

// The entries of a directory whose bytes are at hand.
bool parse_directory(const std::uint8_t* data, std::size_t size, std::uint64_t at, const Order& o,
                     std::vector<Entry>& out) {
    if (at + 2 > size) return false;
    const std::uint16_t n = o.u16(data + at);
    // Three entries need 2 + 36 = 38 bytes. The link to the next directory, which follows the
    // entries, is neither required nor read.
    if (at + 2 + 12ull * n > size) return false;
    for (std::uint16_t k = 0; k < n; ++k) {
        const std::uint8_t* e = data + at + 2 + 12ull * k;
        Entry entry{o.u16(e), o.u16(e + 2), o.u32(e + 4), {e[8], e[9], e[10], e[11]}};
        out.push_back(entry);
    }
    return true;
}

}  // namespace

std::optional<Bytes> metadata_prefix(const Bytes& source) {
    mute_exiv2();
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    try {
        auto in = Exiv2::ImageFactory::open(source.data(), long(source.size()));
        in->readMetadata();
        for (const auto& datum : in->exifData())
            if (!is_other_image(datum) && !describes_storage(datum) && has_tiff_type(datum)) exif.add(datum);
        iptc = in->iptcData();
        xmp = in->xmpData();
    } catch (...) {
        return std::nullopt;
    }
    // Tested after the filtering, so a source with nothing but storage tags also yields no prefix.
    if (exif.empty() && iptc.empty() && xmp.empty()) return std::nullopt;
    try {
        // A TIFF of metadata alone: exiv2 lays out the EXIF, GPS and maker
        // note directories and turns IPTC and XMP into their tags.
        Exiv2::MemIo io;
        // With no existing TIFF passed in, the whole structure is built anew. Host byte order is
        // chosen because merge_directories() refuses parts whose orders differ.
        Exiv2::TiffParser::encode(io, nullptr, 0, kHostLittle ? Exiv2::littleEndian : Exiv2::bigEndian, exif, iptc,
                                  xmp);
        Bytes out(io.size());
        io.seek(0, Exiv2::BasicIo::beg);
        if (out.size() < 8 || io.read(out.data(), long(out.size())) != long(out.size())) return std::nullopt;
        const auto order = header_order(out.data());
        if (!order || order->little != kHostLittle) return std::nullopt;
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

// Rounds up to a multiple of 16: 100 gives 112, while 96 stays 96.
std::uint64_t pixels_offset(std::size_t prefix_size) { return (std::uint64_t(prefix_size) + 15) & ~std::uint64_t(15); }

// Existing bytes stay untouched until the last write: new arrays and the new directory go behind
// the file's current end. A failure before that write leaves the header pointing at the prefix's
// own directory.
bool merge_directories(int fd, const Bytes& prefix, std::uint64_t offset) {
    if (prefix.size() < 8 || offset > 0xFFFFFFFFu) return false;
    const auto prefix_order = header_order(prefix.data());
    if (!prefix_order) return false;
    const Order o = *prefix_order;
    std::vector<Entry> metadata;
    // The prefix sits at the start of the file, so the offsets in its entries already hold and are
    // merged below without relocation.
    if (!parse_directory(prefix.data(), prefix.size(), o.u32(prefix.data() + 4), o, metadata)) return false;

    // The encoder's first directory, relocated: every offset it holds counts
    // from its own header, which now sits at `offset`.
    std::uint8_t header[8];
    if (!pread_all(fd, header, sizeof header, offset)) return false;
    const auto pixel_order = header_order(header);
    if (!pixel_order || pixel_order->little != o.little) return false;
    const std::uint64_t at = offset + o.u32(header + 4);
    std::uint8_t count_bytes[2];
    if (!pread_all(fd, count_bytes, 2, at)) return false;
    const std::uint16_t n = o.u16(count_bytes);
    std::vector<std::uint8_t> directory(2 + 12ull * n);
    if (!pread_all(fd, directory.data(), directory.size(), at)) return false;
    std::vector<Entry> pixels;
    if (!parse_directory(directory.data(), directory.size(), 0, o, pixels)) return false;

    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    // New data starts at a multiple of 4, as in 1001 to 1004, and `end` moves on with each array
    // appended.
    std::uint64_t end = (std::uint64_t(st.st_size) + 3) & ~std::uint64_t(3);
    // Classic TIFF offsets have 32 bits; the sum is made in 64 so that an overflow is noticed and
    // not wrapped.
    auto relocate = [&](std::uint32_t v, std::uint32_t& out) {
        if (std::uint64_t(v) + offset > 0xFFFFFFFFu) return false;
        out = std::uint32_t(v + offset);
        return true;
    };
    // Ordered by tag because TIFF wants a directory's entries ascending; the key also leaves one
    // entry per tag.
    std::map<std::uint16_t, Entry> merged;
    for (Entry e : pixels) {
        const std::uint64_t size = type_size(e.type) * e.count;
        // Without the type's size there is no telling whether the four bytes are data or an offset
        // to relocate.
        if (size == 0 && e.count != 0) return false;
        // Directories of its own would need relocating inside: not written by the encoder we use.
        if (e.type == 13 || e.tag == 330 || e.tag == 34665 || e.tag == 34853 || e.tag == 40965 || e.tag == 513)
            return false;
        if (e.tag == 273 || e.tag == 324) {  // strip or tile offsets: values, not just a place
            if ((e.type != 3 && e.type != 4) || e.count == 0) return false;
            const std::uint64_t width = type_size(e.type);
            std::vector<std::uint8_t> values(static_cast<std::size_t>(size));
            if (size <= 4) std::copy(e.value, e.value + size, values.begin());
            else if (!pread_all(fd, values.data(), values.size(), offset + o.u32(e.value))) return false;
            std::vector<std::uint8_t> relocated(std::size_t(4ull * e.count));
            for (std::uint32_t k = 0; k < e.count; ++k) {
                const std::uint32_t v = width == 2 ? o.u16(&values[2 * k]) : o.u32(&values[4 * k]);
                std::uint32_t r;
                if (!relocate(v, r)) return false;
                o.put32(&relocated[4 * k], r);
            }
            // A moved offset may no longer fit 16 bits: 60000 with the pixels at 8192 becomes
            // 68192. So all are stored as 32-bit values.
            e.type = 4;
            // Widening can push an array out of the entry: two 16-bit offsets fit in its four
            // bytes, but as 32-bit values they take eight and go to the end of the file.
            if (e.count == 1) {
                std::copy(relocated.begin(), relocated.end(), e.value);
            } else {
                if (end + relocated.size() > 0xFFFFFFFFu || !pwrite_all(fd, relocated.data(), relocated.size(), end))
                    return false;
                o.put32(e.value, std::uint32_t(end));
                end = (end + relocated.size() + 3) & ~std::uint64_t(3);
            }
        } else if (size > 4) {
            // Only the pointer changes here; the data stays where the encoder wrote it. Values of
            // up to 4 bytes need no change at all.
            std::uint32_t r;
            if (!relocate(o.u32(e.value), r)) return false;
            o.put32(e.value, r);
        }
        merged[e.tag] = e;
    }
    // The source's tags win where both have one; the pixel tags are not among them.
    for (const Entry& e : metadata)
        if (type_size(e.type) != 0 && e.count != 0) merged[e.tag] = e;

    // A 2-byte count, 12 bytes an entry and a 4-byte link, left zero to say that no directory
    // follows: 20 entries take 246 bytes.
    std::vector<std::uint8_t> out(2 + 12 * merged.size() + 4, 0);
    o.put16(out.data(), std::uint16_t(merged.size()));
    std::size_t k = 0;
    for (const auto& [tag, e] : merged) {
        std::uint8_t* p = out.data() + 2 + 12 * k++;
        o.put16(p, e.tag);
        o.put16(p + 2, e.type);
        o.put32(p + 4, e.count);
        std::copy(e.value, e.value + 4, p + 8);
    }
    // The count field has 16 bits, so a larger directory is refused before its shortened count can
    // reach the file.
    if (merged.size() > 0xFFFF || end + out.size() > 0xFFFFFFFFu || !pwrite_all(fd, out.data(), out.size(), end))
        return false;
    std::uint8_t first[4];
    o.put32(first, std::uint32_t(end));
    // Bytes 4 to 7 of the header name the first directory. They are changed last, when everything
    // the new directory refers to is already written.
    return pwrite_all(fd, first, 4, 4);
}

}  // namespace platform::tiff_metadata
