#pragma once
// What an image file says about itself, read from its metadata alone: no
// pixel is decoded, so a camera's worth of files is read in moments.
#include <optional>
#include <string>
#include <vector>

namespace platform::image_properties {

struct CaptureDate {
    std::string wall_clock;                // "YYYY-MM-DD HH:MM:SS", as the tag holds it
    std::optional<std::string> sub_seconds;  // digits only
    std::optional<std::string> offset;       // "+HH:MM" or "-HH:MM"
    std::string source;                      // the metadata key it came from
};

struct Properties {
    std::optional<CaptureDate> capture_date;
    std::optional<std::string> make, model;
    std::optional<long> width, height;
    std::optional<int> orientation;  // 1..8
};

// Sets the metadata library up once; call it on the main thread before
// other threads use the library.
void initialize();

// What a read fills in: everything, or the capture date alone (a sort
// wants nothing else, and each tag looked up costs).
enum class Wanted { All, CaptureDate };

// Absent when the file cannot be opened or holds no image the metadata
// library knows. A damaged or missing date leaves capture_date empty:
// nothing is guessed.
std::optional<Properties> read(const std::string& fs_path, Wanted wanted = Wanted::All);
// read() of each path, the files read on every core; answers in the
// paths' order.
std::vector<std::optional<Properties>> read_many(const std::vector<std::string>& fs_paths,
                                                 Wanted wanted = Wanted::All);

// The parts of a date text that the tags hold, checked field by field; absent
// for anything that is not a real date-time.
std::optional<CaptureDate> parse_exif_date(std::string_view text);  // "YYYY:MM:DD HH:MM:SS"
std::optional<CaptureDate> parse_xmp_date(std::string_view text);   // ISO 8601, minutes at least

}  // namespace platform::image_properties
