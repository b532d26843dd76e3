/*
 * Encodes a QImage as PNG bytes in memory: encodePng converts the picture, owns the resources and
 * reports failure, while writeRows makes the libpng calls that may jump out on an error.
 */
#include "tools/content/pngwriter.h"
#include "core/fail.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace TobrinContent {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void flushNothing(png_structp) { }

// Runs between setjmp and a possible longjmp: nothing here owns resources.
bool writeRows(png_structp png, png_infop info, const QImage &rgba, QByteArray *out)
{
    // libpng's default error handler jumps back to this point, and the false return lets encodePng
    // free both structs.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(rgba.width()), png_uint_32(rgba.height()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < rgba.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(rgba.constScanLine(y)));
    png_write_end(png, info);
    return true;
}

} // namespace

QByteArray encodePng(const QImage &image)
{
    // RGBA8888 holds straight alpha in R, G, B, A byte order, as a PNG row does, so scan lines go
    // to libpng unchanged.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    QByteArray out;
    const bool written = info && !rgba.isNull() && writeRows(png, info, rgba, &out);
    // Runs after success and failure alike, before fail can leave the function.
    png_destroy_write_struct(&png, &info);
    if (!written)
        TobrinCore::fail("PNG encoding failed");
    return out;
}

} // namespace TobrinContent
