/*
 * Decodes image files into top-first RGBA float images and derives their mip chains.
 * openPlateImage picks a reader by extension: Radiance HDR and PFM are parsed here, EXR goes
 * through a converted PFM, and other extensions go to the imaging layer. The readers check the
 * side limits before allocating pixels and report failure by throwing, so a returned image is
 * complete. loadPostImage joins the steps: it maps a list index to a file, opens it, builds the
 * chain and picks a level that fits.
 */
#include "renderer/post/plate_image.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <string>

#include "app/records/post_file_lists.h"
#include "platform/imaging/imaging.h"
#include "renderer/post/plate_exr.h"

namespace {

std::string name(const std::filesystem::path& path) { return path.filename().string(); }

[[noreturn]] void notFound(const std::filesystem::path& path) {
    throw std::runtime_error("Background plate not found: " + path.string());
}

// Takes signed 64-bit values so that both int and unsigned sizes arrive without wrapping.
// readPlateWic also calls it with 0, 0 just to raise this message.
void checkSide(std::int64_t w, std::int64_t h) {
    if (w < 1 || h < 1 || w > kPlateSideCap || h > kPlateSideCap)
        throw std::runtime_error("Background plate must be 1..16384 pixels per side");
}

// Strips the newline but keeps a carriage return, which callers must allow for. A last line
// without a newline still counts; false means that no byte was left to read.
bool readLine(std::istream& in, std::string& line) {
    line.clear();
    if (!in.good()) return false;
    int c;
    bool any = false;
    while ((c = in.get()) != EOF) {
        any = true;
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return any;
}

}  // namespace

PlateImage openPlateImage(const std::filesystem::path& path) {
    std::error_code ec;
    // A failed status query yields a type that is not a regular file, so it ends in the same "not
    // found" message, as folders do.
    if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::status(path, ec))) notFound(path);
    std::string extension = path.extension().string();
    // Lower-casing makes "SKY.HDR" and "sky.hdr" take the same reader. The unsigned char cast is
    // needed because tolower is undefined for negative values.
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension == ".hdr") return readPlateHdr(path);
    if (extension == ".pfm") return readPlatePfm(path);
    if (extension == ".exr") return readPlateExr(path);
    return readPlateWic(path);
}

PlateImage readPlateHdr(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) notFound(path);
    std::string line;
    if (!readLine(in, line) || (line.rfind("#?RADIANCE", 0) != 0 && line.rfind("#?RGBE", 0) != 0))
        throw std::runtime_error("Not a Radiance HDR file: " + name(path));
    // The header ends at the first blank line, which reads as "\r" in a file with CRLF line ends.
    // A missing FORMAT line is accepted; one that names another format, such as XYZE, is refused.
    while (readLine(in, line) && !line.empty() && line != "\r") {
        if (line.size() >= 7 && line.rfind("FORMAT=", 0) == 0 && line.find("32-bit_rle_rgbe") == std::string::npos)
            throw std::runtime_error("Radiance HDR format is not 32-bit_rle_rgbe: " + name(path));
    }
    if (!readLine(in, line)) throw std::runtime_error("Radiance HDR has no resolution line");
    char a[3] = {}, b[3] = {};
    int height = 0, width = 0;
    // Each %2s writes at most two characters and a terminator, which is exactly what a and b hold.
    // Other orientations are refused because the rows are stored below without flipping or
    // mirroring.
    if (std::sscanf(line.c_str(), "%2s %d %2s %d", a, &height, b, &width) != 4 || std::strcmp(a, "-Y") != 0 ||
        std::strcmp(b, "+X") != 0)
        throw std::runtime_error("Radiance HDR orientation must be -Y h +X w");
    checkSide(width, height);
    PlateImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    // The size_t cast comes first so the product is not formed in int: 16384 x 16384 x 4 is
    // 1,073,741,824 floats, and larger images were refused above.
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::vector<std::uint8_t> scan(static_cast<std::size_t>(width) * 4);
    // Checks for the end of the file at each byte, so a short file throws instead of leaving stale
    // scanline data in the image.
    auto byte = [&]() -> std::uint8_t {
        const int c = in.get();
        if (c == EOF) throw std::runtime_error("Radiance HDR is truncated");
        return static_cast<std::uint8_t>(c);
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t head[4];
        for (auto& h : head) h = byte();
        // A coded scanline starts with 2, 2 and the width in two bytes, high byte first: width
        // 1024 gives 2, 2, 4, 0. Anything else is taken as the first pixel of a flat scanline.
        if (width >= 8 && width <= 32767 && head[0] == 2 && head[1] == 2 && head[2] * 256 + head[3] == width) {
            // Run-length coded: the four components one after the other.
            for (int c = 0; c < 4; ++c) {
                int x = 0;
                while (x < width) {
                    // A count above 128 repeats the next byte count - 128 times, so 131 means 3
                    // copies; 1 to 128 announces that many literal bytes. The checks on x + n keep
                    // both forms inside the scanline, and a zero count is refused because it would
                    // not advance x.
                    int n = byte();
                    if (n > 128) {
                        n -= 128;
                        if (x + n > width) throw std::runtime_error("Radiance HDR RLE overrun");
                        const std::uint8_t v = byte();
                        for (int i = 0; i < n; ++i) scan[static_cast<std::size_t>(x++) * 4 + c] = v;
                    } else {
                        if (n == 0 || x + n > width) throw std::runtime_error("Radiance HDR RLE overrun");
                        for (int i = 0; i < n; ++i) scan[static_cast<std::size_t>(x++) * 4 + c] = byte();
                    }
                }
            }
        } else {
            // The four bytes read as a possible marker are already the first pixel, so reading
            // goes on at byte 4.
            std::memcpy(scan.data(), head, 4);
            for (std::size_t i = 4; i < scan.size(); ++i) scan[i] = byte();
        }
        float* out = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &scan[static_cast<std::size_t>(x) * 4];
            // The shared exponent has a bias of 128, and 8 more bits scale the byte mantissa,
            // hence 136. Exponent 129 with mantissa 128 gives 128 * 2^-7 = 1.0. Exponent 0 marks a
            // black pixel.
            const float f = p[3] == 0 ? 0.0f : std::ldexp(1.0f, static_cast<int>(p[3]) - 136);
            out[4 * x + 0] = p[3] ? p[0] * f : 0.0f;
            out[4 * x + 1] = p[3] ? p[1] * f : 0.0f;
            out[4 * x + 2] = p[3] ? p[2] * f : 0.0f;
            out[4 * x + 3] = 1.0f;
        }
    }
    return image;
}

PlateImage readPlatePfm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) notFound(path);
    // With the classic locale the scale is parsed with a decimal point, whatever the program's
    // global locale is.
    in.imbue(std::locale::classic());
    std::string magic;
    long long width = 0, height = 0;
    double scale = 0;
    in >> magic >> width >> height >> scale;
    // Exactly one whitespace byte separates the header from the samples. Skipping more could
    // swallow sample bytes that happen to look like spaces.
    in.get();
    const int channels = magic == "PF" ? 3 : magic == "Pf" ? 1 : 0;
    // A negative scale marks little-endian data; its magnitude is not applied. Failed number
    // parsing leaves a zero behind, which this test also refuses.
    if (channels == 0 || width < 1 || width > kPlateSideCap || height < 1 || height > kPlateSideCap || scale >= 0)
        throw std::runtime_error("Unsupported PFM (little-endian PF / Pf only): " + name(path));
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels;
    std::vector<float> data(count);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count * 4));
    if (static_cast<std::size_t>(in.gcount()) != count * 4) throw std::runtime_error("PFM is truncated: " + name(path));
    PlateImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // Maps NaN, infinities and negative values to 0, so one bad sample cannot spread through the
    // averaging of the mip chain.
    auto clean = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
    for (long long r = 0; r < height; ++r) {
        // PFM stores the bottom row first, so the rows are flipped: with height 4, output row 0
        // comes from file row 3.
        const float* row = data.data() + static_cast<std::size_t>(height - 1 - r) * width * channels;
        float* out = image.pixels.data() + static_cast<std::size_t>(r) * width * 4;
        for (long long x = 0; x < width; ++x) {
            // A single-channel file repeats its one sample in red, green and blue.
            for (int c = 0; c < 3; ++c) out[4 * x + c] = clean(row[x * channels + (channels == 3 ? c : 0)]);
            out[4 * x + 3] = 1.0f;
        }
    }
    return image;
}

// The converted file goes through the PFM reader, so EXR plates get the same clean-up of samples
// and an alpha of 1.
PlateImage readPlateExr(const std::filesystem::path& path) { return readPlatePfm(convertExrPlate(path)); }

PlateImage readPlateWic(const std::filesystem::path& path) {
    // Builds the exception without throwing it, so the throw stays visible at each call.
    auto failed = [&](const char* step) -> std::runtime_error {
        return std::runtime_error(std::string("Background plate ") + step + " failed: " + name(path));
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) throw failed("decode");
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    imaging::DecodedImage decoded;
    try {
        decoded = imaging::decode(bytes.data(), bytes.size());
    } catch (const imaging::Error& error) {
        // A header over the layer's limits is a size problem, any other failure a decode one.
        if (error.code() == imaging::kImageTooLarge) checkSide(0, 0);
        throw failed("decode");
    }
    checkSide(decoded.width, decoded.height);
    // The sRGB decoding curve is computed once, on first use, for all 256 byte values. Byte 128,
    // for example, becomes about 0.216.
    static const std::array<float, 256> srgb = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    PlateImage image;
    image.width = decoded.width;
    image.height = decoded.height;
    const std::size_t n = static_cast<std::size_t>(decoded.width) * decoded.height;
    image.pixels.resize(n * 4);
    for (std::size_t i = 0; i < n * 4; ++i) {
        // Reduces 16-bit samples to 8 bits with rounding, since 65535 / 255 = 257: 128 becomes 0,
        // 129 becomes 1 and 65535 becomes 255. Both depths can then share the 256-entry table.
        const std::uint8_t v = decoded.sourceBits == 16 ? static_cast<std::uint8_t>((decoded.rgba16[i] + 128u) / 257u)
                                                        : decoded.rgba8[i];
        // Alpha is coverage and not sRGB-coded, so it is scaled linearly and bypasses the table.
        image.pixels[i] = (i % 4 == 3) ? static_cast<float>(v) / 255.0f : srgb[v];
    }
    return image;
}

// Level 0 is a copy of the input, and each further level is a 2 x 2 box average of the one before.
// Sides halve rounding down but stop at 1, so 5 x 3 gives 2 x 1 and then 1 x 1.
std::vector<PlateImage> buildPlateMipChain(const PlateImage& image) {
    std::vector<PlateImage> chain{image};
    while (chain.back().width > 1 || chain.back().height > 1) {
        const PlateImage& s = chain.back();
        PlateImage next;
        next.width = std::max(1u, s.width / 2);
        next.height = std::max(1u, s.height / 2);
        next.pixels.resize(static_cast<std::size_t>(next.width) * next.height * 4);
        for (std::uint32_t y = 0; y < next.height; ++y)
            for (std::uint32_t x = 0; x < next.width; ++x) {
                // Once a side has reached 1, both samples clamp to the same texel. It is counted
                // twice, so the factor 0.25 still gives a true average.
                const std::uint32_t x0 = std::min(2 * x, s.width - 1), x1 = std::min(2 * x + 1, s.width - 1);
                const std::uint32_t y0 = std::min(2 * y, s.height - 1), y1 = std::min(2 * y + 1, s.height - 1);
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](std::uint32_t px, std::uint32_t py) { return s.pixels[(static_cast<std::size_t>(py) * s.width + px) * 4 + c]; };
                    next.pixels[(static_cast<std::size_t>(y) * next.width + x) * 4 + c] =
                        (at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1)) * 0.25f;
                }
            }
        // push_back may move the chain's elements, so the reference s must not be used after this.
        chain.push_back(std::move(next));
    }
    return chain;
}

// Levels run from large to small, so the first fit is the largest: with a limit of 4096, a 10000 x
// 5000 image gives 2500 x 1250. If none fits, as with a limit of 0, the 1 x 1 level is returned.
PlateImage loadPostImage(float index, std::uint32_t longestSide) {
    std::vector<PlateImage> chain = buildPlateMipChain(openPlateImage(render_output::backplateFileForIndex(index)));
    for (PlateImage& level : chain)
        if (std::max(level.width, level.height) <= longestSide) return std::move(level);
    return std::move(chain.back());
}
