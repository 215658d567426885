#pragma once
// One image converted into a new file: another format, optionally made
// smaller, always upright. The destination is never written over: a name
// that is taken when the new file is put in place fails with "File exists".
// Safe to run on any thread, several at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::image_conversion {

enum class OutputFormat { PDF, PNG, TIFF, BMP, GIF, JPEG, JP2 };

// "pdf", "png", "tiff", "bmp", "gif", "jpeg", "jp2", compared exactly.
std::optional<OutputFormat> format_named(std::string_view word);

struct Options {
    OutputFormat format = OutputFormat::JPEG;
    float compression_factor = 0.9f;  // JPEG only, 0..1
    int max_size = 0;                 // 0 keeps the size; else the longer side at most this, never enlarged
    bool keep_metadata = true;        // where the format carries it
};

class Conversion {
public:
    Conversion(std::string source, std::string destination, Options options);
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Opens the source and reads its header: the bytes the conversion will
    // hold while it runs. A source that cannot be read costs nothing.
    std::uint64_t estimated_memory();
    // Converts; true when the destination now holds the new file. Otherwise
    // error() says why, in the system's words where the system gave a reason.
    bool run();

    const std::string& source() const { return source_; }
    const std::string& destination() const { return destination_; }
    const std::string& error() const { return error_; }

private:
    bool open_source();

    std::string source_, destination_;
    Options options_;
    int source_fd_ = -1;
    bool opened_ = false;
    std::string error_;
    int width_ = 0, height_ = 0, orientation_ = 1;
    bool is_jpeg_ = false;
    std::uint64_t file_size_ = 0;
};

}  // namespace platform::image_conversion
