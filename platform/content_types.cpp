/*
 * Names the type of a file or MIME type as a uniform type identifier. For a file, GIO supplies the
 * content type, which is brought to a MIME type and then looked up in a fixed table. A type
 * without a row gets an identifier spelt from its own bytes in base 32, so the lookup has an
 * answer for every input. Only the file query can come back empty, when the path is empty, nothing
 * is there or GIO gives no type.
 */
#include "platform/content_types.h"

#include <gio/gio.h>

#include <string>

#include "platform/file_manager.h"
#include "platform/paths.h"

namespace platform::content_types {

namespace {

// Both views point at string literals, which last for the whole run, so the table needs no copies
// and can be constexpr.
struct Row {
    std::string_view mime;
    std::string_view identifier;
};

// MIME types (with the aliases the database does not fold) and their
// uniform type identifiers.
constexpr Row kTable[] = {
    {"inode/directory", "public.folder"},
    {"inode/mount-point", "public.volume"},
    {"application/octet-stream", "public.data"},
    // images
    {"image/png", "public.png"},
    {"image/jpeg", "public.jpeg"},
    {"image/jpg", "public.jpeg"},
    {"image/pjpeg", "public.jpeg"},
    {"image/tiff", "public.tiff"},
    {"image/gif", "com.compuserve.gif"},
    {"image/bmp", "com.microsoft.bmp"},
    {"image/x-bmp", "com.microsoft.bmp"},
    {"image/x-ms-bmp", "com.microsoft.bmp"},
    {"image/jp2", "public.jpeg-2000"},
    {"image/jpx", "public.jpeg-2000"},
    {"image/jpm", "public.jpeg-2000"},
    {"image/x-jp2-codestream", "public.jpeg-2000"},
    {"image/heif", "public.heic"},
    {"image/heic", "public.heic"},
    {"image/heif-sequence", "public.heics"},
    {"image/heic-sequence", "public.heics"},
    {"image/avif", "public.avif"},
    {"image/webp", "org.webmproject.webp"},
    {"image/svg+xml", "public.svg-image"},
    {"image/vnd.microsoft.icon", "com.microsoft.ico"},
    {"image/x-icon", "com.microsoft.ico"},
    {"image/x-icns", "com.apple.icns"},
    {"image/vnd.adobe.photoshop", "com.adobe.photoshop-image"},
    {"image/x-tga", "com.truevision.tga-image"},
    {"image/x-exr", "com.ilm.openexr-image"},
    {"image/x-adobe-dng", "com.adobe.raw-image"},
    {"image/x-canon-cr2", "com.canon.cr2-raw-image"},
    {"image/x-canon-crw", "com.canon.crw-raw-image"},
    {"image/x-nikon-nef", "com.nikon.raw-image"},
    {"image/x-sony-arw", "com.sony.arw-raw-image"},
    {"image/x-olympus-orf", "com.olympus.raw-image"},
    {"image/x-fuji-raf", "com.fuji.raw-image"},
    {"image/x-panasonic-rw2", "com.panasonic.rw2-raw-image"},
    {"application/pdf", "com.adobe.pdf"},
    {"application/postscript", "com.adobe.postscript"},
    {"image/x-eps", "com.adobe.encapsulated-postscript"},
    // text
    {"text/plain", "public.plain-text"},
    {"text/html", "public.html"},
    {"application/xhtml+xml", "public.xhtml"},
    {"application/xml", "public.xml"},
    {"text/xml", "public.xml"},
    {"application/json", "public.json"},
    {"text/csv", "public.comma-separated-values-text"},
    {"text/tab-separated-values", "public.tab-separated-values-text"},
    {"application/rtf", "public.rtf"},
    {"text/rtf", "public.rtf"},
    {"text/markdown", "net.daringfireball.markdown"},
    {"text/css", "public.css"},
    {"application/javascript", "com.netscape.javascript-source"},
    {"text/javascript", "com.netscape.javascript-source"},
    {"application/x-shellscript", "public.shell-script"},
    {"text/x-python", "public.python-script"},
    {"text/x-python3", "public.python-script"},
    {"text/x-c", "public.c-source"},
    {"text/x-csrc", "public.c-source"},
    {"text/x-chdr", "public.c-header"},
    {"text/x-c++src", "public.c-plus-plus-source"},
    {"text/x-lua", "public.lua-script"},
    {"text/calendar", "public.calendar-event"},
    {"text/vcard", "public.vcard"},
    {"application/x-apple-plist", "com.apple.property-list"},
    {"application/x-plist", "com.apple.property-list"},
    // archives
    {"application/zip", "public.zip-archive"},
    {"application/gzip", "org.gnu.gnu-zip-archive"},
    {"application/x-tar", "public.tar-archive"},
    {"application/x-bzip2", "public.bzip2-archive"},
    {"application/x-xz", "org.tukaani.xz-archive"},
    {"application/x-7z-compressed", "org.7-zip.7-zip-archive"},
    {"application/vnd.rar", "com.rarlab.rar-archive"},
    {"application/x-iso9660-image", "public.iso-image"},
    // audio and video
    {"audio/mpeg", "public.mp3"},
    {"audio/aac", "public.aac-audio"},
    {"audio/mp4", "public.mpeg-4-audio"},
    {"audio/x-wav", "com.microsoft.waveform-audio"},
    {"audio/vnd.wave", "com.microsoft.waveform-audio"},
    {"audio/x-aiff", "public.aiff-audio"},
    {"audio/flac", "org.xiph.flac"},
    {"audio/ogg", "org.xiph.ogg-audio"},
    {"video/mp4", "public.mpeg-4"},
    {"video/mpeg", "public.mpeg"},
    {"video/quicktime", "com.apple.quicktime-movie"},
    {"video/x-msvideo", "public.avi"},
    {"video/x-matroska", "org.matroska.mkv"},
    {"video/webm", "org.webmproject.webm"},
    // fonts and documents
    {"font/ttf", "public.truetype-ttf-font"},
    {"font/otf", "public.opentype-font"},
    {"application/msword", "com.microsoft.word.doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "org.openxmlformats.wordprocessingml.document"},
    {"application/vnd.ms-excel", "com.microsoft.excel.xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "org.openxmlformats.spreadsheetml.sheet"},
    {"application/vnd.oasis.opendocument.text", "org.oasis-open.opendocument.text"},
    {"application/epub+zip", "org.idpf.epub-container"},
};

// Lower-case base 32 without padding: letters and digits only, as an
// identifier's components may hold, and one text for each MIME type.
std::string base32(std::string_view bytes) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string out;
    // Holds the bits not yet written in its lowest places. Older bits are pushed out at the top by
    // later shifts, which does no harm: at most 4 + 8 = 12 bits are ever waiting.
    std::uint32_t buffer = 0;
    int bits = 0;
    // The bytes are read as unsigned because a negative char would be sign-extended and its set
    // bits would overwrite those still waiting.
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            // Takes the oldest five waiting bits, and the mask drops what was written before. For
            // "a", 01100001, the first five are 01100, or 12, which gives "m" and leaves 001.
            out += kAlphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // One to four bits may remain, and they are filled up with zeros on the right. The 001 left
    // from "a" becomes 00100, or 4, so "a" is spelt "me". No letter is added when the bits came
    // out even, nor for empty input.
    if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
    return out;
}

}  // namespace

// Matches the whole text exactly, case included, so "image/PNG" or a type with parameters misses
// the "image/png" row. The scan stops at the first match, so if a type were listed twice the
// earlier row would count.
Text type_identifier_for_mime_type(std::string_view mime_type) {
    for (const Row& row : kTable)
        if (row.mime == mime_type) return text_from_utf8(row.identifier);
    // Spelling out the whole type keeps different types apart: "a/b" becomes "dyn.amexwe". An
    // empty type gives just "dyn.a".
    return text_from_utf8("dyn.a" + base32(mime_type));
}

std::optional<Text> type_identifier_of_file(TextView path) {
    if (path.empty() || !file_manager::file_exists(path)) return std::nullopt;
    // This only builds a handle and touches no disk, so it cannot fail. The converted path need
    // only last for the call.
    GFile* file = g_file_new_for_path(paths::to_fs(path).c_str());
    // Asks for the content type alone. Without the no-follow flag a link is resolved to its
    // target. No GError is requested, since a null result already tells of failure.
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    // The info does not depend on the handle, so letting go here covers the early return below as
    // well.
    g_object_unref(file);
    if (!info) return std::nullopt;
    std::optional<Text> out;
    // The string belongs to info and has to be used before info is released. It may be missing,
    // and then the result stays empty.
    if (const char* type = g_file_info_get_content_type(info)) {
        // On this platform content types are MIME types already; the call
        // only matters where they are not.
        gchar* mime = g_content_type_get_mime_type(type);
        // If GIO knows no MIME type for the content type, the content type itself is looked up.
        // The result is a Text of its own, so mime can be freed right after; g_free accepts null.
        out = type_identifier_for_mime_type(mime ? mime : type);
        g_free(mime);
    }
    g_object_unref(info);
    return out;
}

}  // namespace platform::content_types
