#include "package/export/thumbnail_downscale.h"

#include "platform/imaging/imaging.h"
#include "platform/os/file_replace.h"

#include <algorithm>
#include <string_view>

namespace {

// The share of each source index in [begin, end) for one target cell along one axis.
struct Span {
    std::uint32_t first = 0;
    std::vector<double> weights;
};

std::vector<Span> spans(std::uint32_t source, std::uint32_t target) {
    std::vector<Span> result(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t t = 0; t < target; ++t) {
        const double begin = t * scale, end = (t + 1) * scale;
        Span& span = result[t];
        span.first = static_cast<std::uint32_t>(begin);
        for (std::uint32_t s = span.first; s < source && s < end; ++s)
            span.weights.push_back(std::min<double>(s + 1, end) - std::max<double>(s, begin));
    }
    return result;
}

}  // namespace

std::vector<std::uint8_t> areaAverageRgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t targetWidth, std::uint32_t targetHeight) {
    std::vector<std::uint8_t> out(std::size_t(targetWidth) * targetHeight * 4);
    const std::vector<Span> columns = spans(width, targetWidth), rows = spans(height, targetHeight);
    for (std::uint32_t y = 0; y < targetHeight; ++y) {
        for (std::uint32_t x = 0; x < targetWidth; ++x) {
            double sum[4] = {0, 0, 0, 0}, area = 0;
            for (std::size_t j = 0; j < rows[y].weights.size(); ++j) {
                const std::size_t row = std::size_t(rows[y].first + j) * width;
                for (std::size_t i = 0; i < columns[x].weights.size(); ++i) {
                    const double w = rows[y].weights[j] * columns[x].weights[i];
                    const std::uint8_t* p = &rgba[(row + columns[x].first + i) * 4];
                    for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
                    area += w;
                }
            }
            std::uint8_t* q = &out[(std::size_t(y) * targetWidth + x) * 4];
            for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>(std::clamp(sum[c] / area + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

bool downscaleToPng(const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t width,
                    std::uint32_t height) {
    if (width == 0 || height == 0) return false;
    try {
        const std::string bytes = os_files::readFileBytes(source);
        const imaging::DecodedImage image =
            imaging::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (image.rgba8.size() != std::size_t(image.width) * image.height * 4) return false;
        std::vector<std::uint8_t> pixels = areaAverageRgba(image.rgba8, image.width, image.height, width, height);
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
        imaging::EncodeInput input;
        input.width = width;
        input.height = height;
        input.layout = imaging::PixelLayout::Bgra8;
        input.stride = std::size_t(width) * 4;
        input.pixels = pixels.data();
        const std::vector<std::uint8_t> png = imaging::encodePng(input);
        os_files::replaceFileContents(target, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
