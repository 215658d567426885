#pragma once
// The fixed settings of the application, in one place.
#include <cstdint>

namespace platform::settings {

// The image tool that converts the staged PNG into a PDF: installed beside
// the host, and its input and output in the staging folder.
inline constexpr const char* kImageToolName = "imagebatch-sips";
inline constexpr const char16_t* kConversionInputName = u"conversion.png";
inline constexpr const char16_t* kConversionOutputName = u"conversion.pdf";

// Sources whose header promises more pixels than this are refused before
// they are decoded.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t(1) << 28;

// The bookmark key, in the application's container.
inline constexpr const char16_t* kBookmarkKeyFile = u"bookmark.key";

}  // namespace platform::settings
