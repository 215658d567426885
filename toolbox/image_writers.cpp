/*
 * Re-encodes one source image file into the format that a format word names and writes it to a
 * file URL. writeImageInFormat picks the writer. Each writer reads the source, resolves the
 * destination, then builds an image from the bytes, and writes only when all three steps gave a
 * value; otherwise it returns silently. PNG and TIFF go through an image source, PDF through a
 * page made from one, and the other formats share write_bitmap. No state is kept between calls.
 */
#include "toolbox/image_writers.h"

#include <optional>

#include "platform/imaging.h"
#include "platform/pdf.h"
#include "platform/url.h"

namespace toolbox {

using platform::Object;
namespace imaging = platform::imaging;

namespace {

// Format and quality words are compared as they are: only text can match.
bool is_word(const Object& word, platform::TextView expected) {
    // A null object is tested before text_value() is called, so an absent word simply matches
    // nothing and the caller's fallback applies.
    const platform::Text* text = word ? word.text_value() : nullptr;
    return text && *text == expected;
}

// Gives nothing for a null object, an object that is not a URL, a URL that is not a file URL, and
// an empty path. Callers stop on all four alike.
std::optional<platform::Text> destination_path(const Object& destination_url) {
    const auto* url = destination_url ? destination_url.as<platform::URLValue>() : nullptr;
    if (!url || !url->is_file_url()) return std::nullopt;
    platform::Text path = url->path();
    if (path.empty()) return std::nullopt;
    return path;
}

// The whole source file, read before anything is written (so a destination
// that is the source itself can be replaced).
std::optional<imaging::Bytes> source_bytes(const Object& source_path, std::string_view selector) {
    const platform::Text* path = platform::require_text(source_path, selector);
    if (!path) return std::nullopt;
    return imaging::read_whole_file(*path);
}

}  // namespace

void writeImageInFormat(const Object& format_word, const Object& source_path, const Object& destination_url,
                        const Object& quality_word) {
    // The comparison is exact, so "JPEG" or "jpg" reaches no branch. Only the "jpeg" branch looks
    // at quality_word.
    if (is_word(format_word, u"pdf")) writePDFPage(source_path, destination_url);
    else if (is_word(format_word, u"png")) writeWithSourceProperties(source_path, destination_url, u"public.png");
    else if (is_word(format_word, u"tiff")) writeWithSourceProperties(source_path, destination_url, u"public.tiff");
    else if (is_word(format_word, u"bmp")) writeBitmapEncoding(source_path, destination_url, 1);
    else if (is_word(format_word, u"gif")) writeBitmapEncoding(source_path, destination_url, 2);
    else if (is_word(format_word, u"jpeg")) writeJPEG(source_path, destination_url, quality_word);
    else if (is_word(format_word, u"jp2")) writeBitmapEncoding(source_path, destination_url, 5);
}

void writePDFPage(const Object& source_path, const Object& destination_url) {
    auto bytes = source_bytes(source_path, "initWithContentsOfFile:");
    const auto destination = destination_path(destination_url);
    if (!bytes || !destination) return;
    // No image, no page: the destination stays as it was.
    auto source = imaging::ImageSource::create(std::move(*bytes));
    if (!source) return;
    platform::pdf::write_page(*source, *destination);
}

void writeWithSourceProperties(const Object& source_path, const Object& destination_url,
                               platform::TextView type_identifier) {
    imaging::DestinationType type;
    // The identifier is settled before the file is read, and the final return keeps type from
    // being used unset.
    if (type_identifier == u"public.png") type = imaging::DestinationType::PNG;
    else if (type_identifier == u"public.tiff") type = imaging::DestinationType::TIFF;
    else return;
    auto bytes = source_bytes(source_path, "dataWithContentsOfFile:");
    const auto destination = destination_path(destination_url);
    if (!bytes || !destination) return;
    // The bytes are given up here: the optional still tests true afterwards, but its content must
    // not be relied on.
    auto source = imaging::ImageSource::create(std::move(*bytes));
    if (!source) return;
    imaging::write_with_properties(*source, type, *destination);
}

namespace {

// An empty factor means that no compression factor is handed to the encoder; writeJPEG is the
// caller that supplies one.
void write_bitmap(const Object& source_path, const Object& destination_url, imaging::BitmapFileType type,
                  std::optional<float> factor) {
    auto bytes = source_bytes(source_path, "dataWithContentsOfFile:");
    const auto destination = destination_path(destination_url);
    if (!bytes || !destination) return;
    auto representation = imaging::BitmapRepresentation::create(std::move(*bytes));
    if (!representation) return;
    representation->write_encoding(type, factor, *destination);
}

}  // namespace

void writeBitmapEncoding(const Object& source_path, const Object& destination_url, int bitmap_file_type) {
    // The number is cast without a range check, so callers must pass a listed file type. Passing 3
    // encodes JPEG with no factor, unlike writeJPEG.
    write_bitmap(source_path, destination_url, imaging::BitmapFileType(bitmap_file_type), std::nullopt);
}

void writeJPEG(const Object& source_path, const Object& destination_url, const Object& quality_word) {
    write_bitmap(source_path, destination_url, imaging::BitmapFileType::JPEG, jpegCompressionFactor(quality_word));
}

float jpegCompressionFactor(const Object& quality_word) {
    static constexpr std::pair<const char16_t*, float> table[] = {
        {u"1", 0.1f}, {u"2", 0.2f}, {u"3", 0.3f}, {u"4", 0.4f},
        {u"5", 0.5f}, {u"6", 0.6f}, {u"7", 0.7f}, {u"8", 0.8f},
    };
    // "3" gives 0.3. "9" is not in the table and gets 0.9 from the fallback, as do "10", "0.3" and
    // a null word.
    for (const auto& [word, factor] : table)
        if (is_word(quality_word, word)) return factor;
    return 0.9f;
}

}  // namespace toolbox
