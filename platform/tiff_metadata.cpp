#include "platform/tiff_metadata.h"

#include <exiv2/exiv2.hpp>

#include <cctype>
#include <memory>
#include <string_view>

namespace platform::tiff_metadata {

namespace {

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
    return group.size() > 5 && group.rfind("Image", 0) == 0 && std::isdigit(static_cast<unsigned char>(group[5]));
}

}  // namespace

Outcome add_source_metadata(const std::vector<std::uint8_t>& source, const std::string& tiff_path) {
    mute_exiv2();
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    try {
        auto in = Exiv2::ImageFactory::open(source.data(), long(source.size()));
        in->readMetadata();
        for (const auto& datum : in->exifData())
            if (!is_other_image(datum) && !describes_storage(datum)) exif.add(datum);
        iptc = in->iptcData();
        xmp = in->xmpData();
    } catch (...) {
        return Outcome::NothingToAdd;
    }
    if (exif.empty() && iptc.empty() && xmp.empty()) return Outcome::NothingToAdd;
    std::unique_ptr<Exiv2::Image> out;
    try {
        out = Exiv2::ImageFactory::open(tiff_path);
        out->readMetadata();
    } catch (...) {
        return Outcome::NothingToAdd;
    }
    try {
        // The written file's own tags (orientation, resolution, profile) stay.
        Exiv2::ExifData merged = out->exifData();
        for (const auto& datum : exif) {
            auto at = merged.findKey(Exiv2::ExifKey(datum.key()));
            if (at != merged.end()) merged.erase(at);
            merged.add(datum);
        }
        out->setExifData(merged);
        if (!iptc.empty()) out->setIptcData(iptc);
        if (!xmp.empty()) out->setXmpData(xmp);
        out->writeMetadata();
        return Outcome::Added;
    } catch (...) {
        return Outcome::Failed;
    }
}

}  // namespace platform::tiff_metadata
