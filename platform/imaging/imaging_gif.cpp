/*
 * Decodes the first image of an in-memory GIF into 8-bit RGBA through giflib. A read callback
 * walks a cursor over the caller's buffer, giflib parses the whole stream at once, and the first
 * frame's palette indices then become colours on a canvas of the logical screen's size. The
 * decoder is compiled only when HALCYTE_HAS_GIF is set.
 */
#include "platform/imaging/imaging.h"
#include "platform/imaging/imaging_formats.h"

#if HALCYTE_HAS_GIF
#include <gif_lib.h>

#include <cstring>
#include <memory>

namespace imaging::detail {
namespace {

struct Source {
    const std::uint8_t* data;
    std::size_t size, at = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int wanted) {
    Source& s = *static_cast<Source*>(gif->UserData);
    // Near the end of the data the count falls short of `wanted`, which giflib takes as a read
    // error. `at` never passes `size`, so the subtraction cannot wrap.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), s.size - s.at);
    std::memcpy(out, s.data + s.at, n);
    s.at += n;
    return static_cast<int>(n);
}

struct Closer {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

}  // namespace

// The first frame on the logical screen: pixels outside the frame are transparent black, the
// frame's transparent colour keeps its colour with alpha 0.
DecodedImage decodeGif(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    Source source{data, size};
    int error = 0;
    std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, readBytes, &error));
    if (!gif) throw Error(kBadHeader, "damaged GIF header");
    checkSize(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight), limits);
    if (DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 1) throw Error(kBadImage, "damaged GIF data");
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* colours = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!colours) throw Error(kBadImage, "GIF without colours");
    GraphicsControlBlock control{};
    // Without a graphics control block the call below leaves `control` as it is, and the zero from
    // `{}` would make palette index 0 transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif.get(), 0, &control);
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(gif->SWidth);
    image.height = static_cast<std::uint32_t>(gif->SHeight);
    image.sourceChannels = 4;
    image.rgba8.assign(std::size_t{image.width} * image.height * 4, 0);
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            const int sx = d.Left + x, sy = d.Top + y;
            // On a screen 10 wide, a frame with Left 8 and Width 4 fills columns 8 and 9; its
            // other two columns are skipped.
            if (sx < 0 || sy < 0 || sx >= gif->SWidth || sy >= gif->SHeight) continue;
            const int index = frame.RasterBits[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width) + static_cast<std::size_t>(x)];
            // An index past the end of the palette leaves its pixel transparent black.
            if (index >= colours->ColorCount) continue;
            std::uint8_t* p = &image.rgba8[(static_cast<std::size_t>(sy) * image.width + static_cast<std::size_t>(sx)) * 4];
            p[0] = colours->Colors[index].Red;
            p[1] = colours->Colors[index].Green;
            p[2] = colours->Colors[index].Blue;
            p[3] = index == control.TransparentColor ? 0 : 255;
        }
    }
    return image;
}

}  // namespace imaging::detail
#endif
