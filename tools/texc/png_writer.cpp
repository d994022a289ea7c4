/*
 * Builds the whole PNG in memory, then writes it to a temporary path and commits that once the
 * stream has closed without error. Rows are gathered into one string, wrapped in a zlib stream and
 * framed as chunks.
 */
#include "tools/texc/png_writer.h"

#include "platform/os/crc32.h"
#include "storage/pending_output.h"

#include <algorithm>
#include <fstream>

namespace texc {
namespace {

void putBigEndian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers the type and the data.
void writePngChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putBigEndian(out, crc32_ieee::update(0, typed.data(), typed.size()));
}

}  // namespace

// The buffer must hold width * height * 3 bytes, with no row padding.
std::string rgbPngBytes(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb) {
    std::string image;
    image.reserve((std::size_t(width) * 3 + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Filter type 0: the row's bytes follow unchanged.
        image += '\0';
        image.append(reinterpret_cast<const char*>(rgb.data()) + std::size_t(y) * width * 3, std::size_t(width) * 3);
    }
    std::string zlib = "\x78\x01";
    std::size_t at = 0;
    // A stored block carries at most 65535 bytes: 200 x 200 pixels give 601 * 200 = 120200 bytes,
    // hence blocks of 65535 and 54665. An empty image still gets its one final block.
    do {
        const std::size_t n = std::min<std::size_t>(image.size() - at, 65535);
        const bool last = at + n == image.size();
        zlib += static_cast<char>(last ? 1 : 0);
        zlib += static_cast<char>(n & 0xFF);
        zlib += static_cast<char>(n >> 8);
        zlib += static_cast<char>(~n & 0xFF);
        zlib += static_cast<char>((~n >> 8) & 0xFF);
        zlib.append(image, at, n);
        at += n;
    } while (at < image.size());
    // Adler-32 of the uncompressed bytes, which ends the zlib stream.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : image) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(zlib, (b << 16) | a);

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    putBigEndian(ihdr, width);
    putBigEndian(ihdr, height);
    // The explicit length keeps the zero bytes, where a plain C string would stop.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    writePngChunk(out, "IHDR", ihdr);
    writePngChunk(out, "IDAT", zlib);
    writePngChunk(out, "IEND", "");
    return out;
}

bool writeRgbPng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint8_t>& rgb) {
    try {
        PendingOutput out(path, true);
        {
            std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
            const std::string bytes = rgbPngBytes(width, height, rgb);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes, so a late write error shows up in the test below, before the
            // commit.
            file.close();
            if (!file) return false;
        }
        out.commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace texc
