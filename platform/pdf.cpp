#include "platform/pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstring>

namespace platform::pdf {

namespace {

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<imaging::OutputFile*>(closure)->write_all(data, length) ? CAIRO_STATUS_SUCCESS
                                                                                : CAIRO_STATUS_WRITE_ERROR;
}

// Maps stored pixel coordinates to upright ones, as EXIF orientations say.
cairo_matrix_t orientation_matrix(int orientation, double w, double h) {
    cairo_matrix_t m;
    switch (orientation) {
    case 2: cairo_matrix_init(&m, -1, 0, 0, 1, w, 0); break;
    case 3: cairo_matrix_init(&m, -1, 0, 0, -1, w, h); break;
    case 4: cairo_matrix_init(&m, 1, 0, 0, -1, 0, h); break;
    case 5: cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0); break;
    case 6: cairo_matrix_init(&m, 0, 1, -1, 0, h, 0); break;
    case 7: cairo_matrix_init(&m, 0, -1, -1, 0, h, w); break;
    case 8: cairo_matrix_init(&m, 0, -1, 1, 0, 0, w); break;
    default: cairo_matrix_init_identity(&m); break;
    }
    return m;
}

struct Surface {
    cairo_surface_t* s = nullptr;
    ~Surface() {
        if (s) cairo_surface_destroy(s);
    }
};

// The image as cairo pixels (premultiplied ARGB in native words).
bool fill_pixels(const imaging::ImageSource& source, Surface& image) {
    unsigned char* base = nullptr;
    int stride = 0;
    auto begin = [&](const imaging::PixelLayout& layout) {
        const cairo_format_t format = layout.bands == 4 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
        image.s = cairo_image_surface_create(format, layout.width, layout.height);
        if (cairo_surface_status(image.s) != CAIRO_STATUS_SUCCESS) return false;
        cairo_surface_flush(image.s);
        base = cairo_image_surface_get_data(image.s);
        stride = cairo_image_surface_get_stride(image.s);
        return base != nullptr;
    };
    auto strip = [&](const imaging::PixelStrip& s) {
        for (int r = 0; r < s.rows; ++r) {
            const std::uint8_t* in = s.data + std::size_t(r) * s.stride;
            auto* out = reinterpret_cast<std::uint32_t*>(base + std::size_t(s.top + r) * std::size_t(stride));
            for (int x = 0; x < s.width; ++x, in += s.bands) {
                std::uint32_t a = s.bands == 4 ? in[3] : 255;
                auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                out[x] = a << 24 | pm(in[0]) << 16 | pm(in[1]) << 8 | pm(in[2]);
            }
        }
        return true;
    };
    if (!imaging::read_pixels(source, false, begin, strip)) return false;
    cairo_surface_mark_dirty(image.s);
    return true;
}

}  // namespace

bool write_page(const imaging::ImageSource& source, TextView destination, imaging::OutputFile::Place place) {
    const imaging::ImageProperties& p = source.properties();
    const bool pass_through = p.format == imaging::Format::JPEG && (p.bands == 1 || p.bands == 3);

    // Passed through, the JPEG's own data is the page's image: cairo takes
    // its size from the data and needs no pixels, so a 1×1 surface carries
    // it and the drawing scales it up. Otherwise cairo holds the surface and
    // a copy of it while it writes.
    if (!imaging::fits_memory_budget(p, pass_through ? 0 : imaging::kSurfaceBytesPerPixel)) return false;
    Surface image;
    if (pass_through) {
        // Cairo embeds JPEG data without looking at it: read all of it once first.
        if (!source.check_jpeg_data()) return false;
        image.s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        if (cairo_surface_status(image.s) != CAIRO_STATUS_SUCCESS) return false;
        const imaging::Bytes& bytes = source.bytes();
        if (cairo_surface_set_mime_data(image.s, CAIRO_MIME_TYPE_JPEG, bytes.data(), bytes.size(), nullptr, nullptr) !=
            CAIRO_STATUS_SUCCESS)
            return false;
    } else if (!fill_pixels(source, image)) {
        return false;
    }

    const double x_dpi = p.x_dpi.value_or(72.0), y_dpi = p.y_dpi.value_or(72.0);
    const double w = p.width, h = p.height;
    const bool turned = p.orientation >= 5;
    // The page holds the upright image, so a quarter turn swaps its sides.
    const double page_w = (turned ? h * 72.0 / y_dpi : w * 72.0 / x_dpi);
    const double page_h = (turned ? w * 72.0 / x_dpi : h * 72.0 / y_dpi);

    imaging::OutputFile out(destination, place);
    if (!out.is_open()) return false;
    Surface page;
    page.s = cairo_pdf_surface_create_for_stream(write_to_file, &out, page_w, page_h);
    if (cairo_surface_status(page.s) != CAIRO_STATUS_SUCCESS) return false;
    cairo_t* cr = cairo_create(page.s);
    cairo_scale(cr, page_w / (turned ? h : w), page_h / (turned ? w : h));
    const cairo_matrix_t m = orientation_matrix(p.orientation, w, h);
    cairo_transform(cr, &m);
    if (pass_through) cairo_scale(cr, w, h);
    cairo_set_source_surface(cr, image.s, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(page.s);
    const bool finished = cairo_surface_status(page.s) == CAIRO_STATUS_SUCCESS;
    return drawn && finished && out.commit();
}

}  // namespace platform::pdf
