/*
 * Describes a panorama in an XMP packet and inserts it into a finished JPEG or PNG without
 * re-encoding the image. addPanoramaMetadata reads the file, has panoramaXmpPacket build the text
 * from the lighting settings, lets embedXmpPacket place it by the file's leading bytes, and
 * replaces the file through a pending output. Bytes change only in the last step of an embedder,
 * so a refusal leaves them as they were. A file that already has a packet among the segments or
 * chunks searched is refused.
 */
#include "output/panorama_metadata.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "app/records/render_choices.h"
#include "image/float_image.h"
#include "platform/os/ascii_text.h"
#include "storage/pending_output.h"

namespace render_output {

namespace {

// The XMP standard's APP1 signature (its namespace and a zero byte) and PNG keyword.
constexpr char kJpegSignature[] = "http://ns.adobe.com/xap/1.0/";  // + its terminating zero: 29 bytes
constexpr std::size_t kJpegSignatureBytes = 29;
constexpr char kPngKeyword[] = "XML:com.adobe.xmp";  // + its terminating zero: 18 bytes
constexpr std::size_t kPngKeywordBytes = 18;

// Indexed directly by the projection and stereo modes, so the order is fixed and a new mode needs
// an entry here.
const char* const kProjectionNames[6] = {"perspective",      "equirectangular",  "cube-6x1-vray",
                                         "cube-6x1-pano2vr", "cube-6x1-krpano", "vr180-equirectangular"};
const char* const kLayoutNames[3] = {"mono", "left-right", "top-bottom"};

// No bounds check in either reader: the caller must have made sure that the last byte read exists.
// The 64-bit results let offsets be added to a length of up to 0xFFFFFFFF without wrapping.
std::uint64_t be16(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return static_cast<std::uint64_t>(b[at]) << 8 | b[at + 1];
}
std::uint64_t be32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return static_cast<std::uint64_t>(b[at]) << 24 | static_cast<std::uint64_t>(b[at + 1]) << 16 |
           static_cast<std::uint64_t>(b[at + 2]) << 8 | b[at + 3];
}
void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The CRC-32 that PNG prescribes for its chunks. The table is built once, on the first call.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The value goes in unescaped, so it must hold no quote, ampersand or angle bracket; callers pass
// fixed words and numbers.
void property(std::string& out, const char* name, const std::string& value) {
    out += "\n   ";
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

bool embedJpeg(std::vector<std::uint8_t>& bytes, const std::string& packet) {
    const std::uint64_t size = bytes.size();
    // A JPEG segment length has 16 bits and counts its own 2 bytes, the 29 of the signature and
    // the packet, so 65504 bytes of packet is the most that fits.
    if (packet.size() + 31 > 65535) return false;
    // After an APP0 segment that lies wholly inside the file, else right after the SOI marker.
    std::uint64_t insertAt = 2;
    // JFIF wants its APP0 segment directly after the SOI marker, so the packet goes behind it. The
    // length counts from offset 4: a length of 16 puts the insertion at 20.
    if (size > 6 && bytes[2] == 0xFF && bytes[3] == 0xE0) {
        const std::uint64_t end = 4 + be16(bytes, 4);
        if (end > size) return false;
        insertAt = end;
    }
    // An XMP segment among the application segments means the file has its packet already.
    std::uint64_t at = 2;
    // Walks the APP0 to APP15 segments and stops at the first other marker. The length tests come
    // before memcmp so that the comparison stays inside both the segment and the file.
    while (at + 4 <= size && bytes[at] == 0xFF && bytes[at + 1] >= 0xE0 && bytes[at + 1] <= 0xEF) {
        const std::uint64_t length = be16(bytes, at + 2);
        if (bytes[at + 1] == 0xE1 && at + 2 + length <= size && length >= 2 + kJpegSignatureBytes &&
            std::memcmp(bytes.data() + at + 4, kJpegSignature, kJpegSignatureBytes) == 0)
            return false;
        at += 2 + length;
        if (at + 5 > size) break;
    }
    std::vector<std::uint8_t> segment = {0xFF, 0xE1};
    const std::size_t length = packet.size() + 31;
    segment.push_back(static_cast<std::uint8_t>(length >> 8));
    segment.push_back(static_cast<std::uint8_t>(length & 0xFF));
    segment.insert(segment.end(), kJpegSignature, kJpegSignature + kJpegSignatureBytes);
    segment.insert(segment.end(), packet.begin(), packet.end());
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(insertAt), segment.begin(), segment.end());
    return true;
}

bool embedPng(std::vector<std::uint8_t>& bytes, const std::string& packet) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const std::uint64_t size = bytes.size();
    // Signature and IHDR chunk take 8 + 25 = 33 bytes, so 34 is the least that has anything behind
    // the insertion point.
    if (size < 34 || std::memcmp(bytes.data(), kSignature, 8) != 0 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return false;
    // The chunk goes at offset 33, right after an IHDR of its standard 13 bytes.
    if (be32(bytes, 8) != 13) return false;
    // An XMP iTXt chunk means the file has its packet already; lengths are checked against
    // the file's size before anything is read through them.
    std::uint64_t at = 8;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence length + 12 per
    // step: the first goes from 8 over the 13 bytes of IHDR to 33.
    while (at + 8 <= size) {
        const std::uint64_t length = be32(bytes, at);
        if (at + length + 12 > size) break;
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "iTXt", 4) == 0 && length >= kPngKeywordBytes &&
            std::memcmp(bytes.data() + at + 8, kPngKeyword, kPngKeywordBytes) == 0)
            return false;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (at + length + 24 > size) break;
        at += length + 12;
    }
    std::vector<std::uint8_t> data(kPngKeyword, kPngKeyword + kPngKeywordBytes);
    data.insert(data.end(), {0, 0, 0, 0});  // compression flag and method, empty language and translated keyword
    data.insert(data.end(), packet.begin(), packet.end());
    std::vector<std::uint8_t> chunk;
    // The length field counts the data alone, while the CRC covers type and data; typeAt marks
    // where the CRC's range begins.
    putBe32(chunk, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = chunk.size();
    chunk.insert(chunk.end(), {'i', 'T', 'X', 't'});
    chunk.insert(chunk.end(), data.begin(), data.end());
    putBe32(chunk, crc32(chunk.data() + typeAt, chunk.size() - typeAt));
    bytes.insert(bytes.begin() + 33, chunk.begin(), chunk.end());
    return true;
}

}  // namespace

// Returns an empty string for an ordinary perspective image or a zero size, which embedXmpPacket
// then refuses.
std::string panoramaXmpPacket(const LightingSettings& lighting, std::uint32_t width, std::uint32_t height) {
    const std::int32_t mode = projectionMode(lighting);
    if (mode == 0 || width == 0 || height == 0) return {};
    const std::int32_t layout = panoramaStereoMode(lighting);
    // Size of one eye's picture: 8192 pixels side by side give 4096 for each eye, and the height
    // halves for top-bottom.
    const std::uint32_t w = layout == 1 ? width / 2 : width;
    const std::uint32_t h = layout == 2 ? height / 2 : height;

    std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Halcyte\">\n";
    out += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    out += "  <rdf:Description rdf:about=\"\"\n";
    out += "   xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"\n";
    out += std::string("   xmlns:Halcyte=\"") + kHalcyteXmpNamespace + "\"";
    // The GPano properties are written only for a single equirectangular picture; cube strips and
    // stereo layouts get just the properties further down. Mode 5 covers half the horizon, so it
    // is declared as a centred crop: with w = 4096 the full width is 8192 and the left edge 2048,
    // leaving another 2048 on the right.
    if ((mode == 1 || mode == 5) && layout == 0) {
        property(out, "GPano:ProjectionType", "equirectangular");
        property(out, "GPano:UsePanoramaViewer", "True");
        property(out, "GPano:FullPanoWidthPixels", std::to_string(mode == 5 ? 2 * w : w));
        property(out, "GPano:FullPanoHeightPixels", std::to_string(h));
        property(out, "GPano:CroppedAreaImageWidthPixels", std::to_string(w));
        property(out, "GPano:CroppedAreaImageHeightPixels", std::to_string(h));
        property(out, "GPano:CroppedAreaLeftPixels", std::to_string(mode == 5 ? w / 2 : 0));
        property(out, "GPano:CroppedAreaTopPixels", "0");
        property(out, "GPano:InitialViewHeadingDegrees", "0");
        property(out, "GPano:PoseHeadingDegrees", "0");
    }
    char eye[64];
    // Mono images state a distance of 0 whatever the setting holds.
    std::snprintf(eye, sizeof eye, "%f", layout != 0 ? static_cast<double>(lighting[lighting::word::stereoEyeDistance]) : 0.0);
    property(out, "Halcyte:Projection", kProjectionNames[mode]);
    property(out, "Halcyte:StereoLayout", kLayoutNames[layout]);
    property(out, "Halcyte:EyeOrder", "left-first");
    property(out, "Halcyte:EyeDistance", eye);
    out += "/>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

bool embedXmpPacket(std::vector<std::uint8_t>& bytes, const std::string& packet) {
    // The size test lets the leading bytes be read. One byte is enough to pick PNG because
    // embedPng checks the whole signature.
    if (packet.empty() || bytes.size() <= 4) return false;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) return embedJpeg(bytes, packet);
    if (bytes[0] == 0x89) return embedPng(bytes, packet);
    return false;
}

bool addPanoramaMetadata(const std::filesystem::path& path, const LightingSettings& lighting, std::uint32_t width,
                         std::uint32_t height, const std::filesystem::path& typePath) {
    if (projectionMode(lighting) == 0) return false;
    // typePath supplies the extension when the file at path bears another name; path is still the
    // one read and replaced.
    const std::string extension = ascii_text::toLower((typePath.empty() ? path : typePath).extension().string());
    if (extension != ".jpg" && extension != ".jpeg" && extension != ".png") return false;
    try {
        std::vector<std::uint8_t> bytes = readFileBytes(path);
        // A refusal returns before a pending output exists, so the file is not rewritten. Any
        // exception also ends as false: the caller learns that no packet was added, but not why.
        if (!embedXmpPacket(bytes, panoramaXmpPacket(lighting, width, height))) return false;
        // The committed file is replaced whole: a reader sees the old file or the new one.
        PendingOutput out(path, true);
        writeFileBytes(out.temporaryPath(), bytes);
        out.commit();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace render_output
