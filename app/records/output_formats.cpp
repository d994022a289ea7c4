/*
 * Picks an image format from a file name's extension, and settles a requested bit depth to one
 * that format writes.
 */
#include "app/records/output_formats.h"

#include <string>

ImageFormat imageFormatFromExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Folds only A to Z, independent of locale: ".JPG" becomes ".jpg".
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
    if (ext == ".exr") return ImageFormat::Exr;
    if (ext == ".hdr") return ImageFormat::Hdr;
    if (ext == ".pfm") return ImageFormat::Pfm;
    if (ext == ".bmp") return ImageFormat::Bmp;
    if (ext == ".tga") return ImageFormat::Tga;
    return ImageFormat::Unknown;
}

std::uint32_t effectiveBitDepth(ImageFormat format, std::uint32_t requested) {
    switch (format) {
        // 0 and 8 give 8, while 16 and 32 give 16.
        case ImageFormat::Png: return requested < 16 ? 8 : 16;
        // Only an exact 8 or 32 is honoured; 0 or 24 gives 16.
        case ImageFormat::Tiff: return requested == 8 ? 8 : requested == 32 ? 32 : 16;
        case ImageFormat::Exr: return requested == 32 ? 32 : 16;
        case ImageFormat::Hdr:
        case ImageFormat::Pfm: return 32;
        // Covers Jpeg, Bmp, Tga and Unknown.
        default: return 8;
    }
}
