// Codec benchmark: prints one `TAG key=value` line per figure.
//   INFLATE speed_ratio=<ours over zlib>
//   DEFLATE speed_ratio=<ours over zlib level 6> size_ratio=<our bytes over zlib's>
//   EXRWRITE speed_ratio=<ours over the OpenEXR library>
//   BC psnr_db=<ours> squish_psnr_db=<libsquish> mpix_s=<our throughput>
#include "codec_bench_images.h"

#include "app/process/bc_vector_path.h"
#include "app/process/log_stream.h"
#include "image/bc_codec.h"
#include "image/bc_decode.h"
#include "image/exr.h"
#include "image/half_float.h"
#include "image/zlib_codec.h"

#include <zlib.h>

#ifdef HALCYTE_BENCH_OPENEXR
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#endif

#ifdef HALCYTE_BENCH_SQUISH
#include <squish.h>
#endif

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Best of several runs, in seconds.
double timeBest(int runs, const std::function<void()>& work) {
    // The start value of 1e30 seconds is larger than a real run, so the first run replaces it;
    // with `runs` at 0 it would be returned unchanged. The minimum is kept rather than the mean
    // because other load on the machine can only add time to a run.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Chunks as the image writers produce them: EXR ZIP chunks (16 rows of half RGBA,
// reordered and predicted) and TIFF 8-bit strips.
std::vector<std::vector<std::uint8_t>> codecChunks() {
    // The sizes give 16 EXR chunks of 2048 * 16 * 4 * 2 = 262144 bytes and 8 strips of 2048 * 32 *
    // 3 = 196608 bytes. The height must stay a multiple of 32, or the row loops below would read
    // past the end of `px`.
    const std::uint32_t w = 2048, h = 256;
    std::vector<float> px = codec_bench::renderedImage(w, h, 3);
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::uint32_t y0 = 0; y0 < h; y0 += 16) {
        std::vector<std::uint8_t> raw;
        // Within a row the channels are stored one after the other as A, B, G, R, the alphabetical
        // order that EXR uses, so the channel index counts down from 3.
        for (std::uint32_t y = y0; y < y0 + 16; ++y)
            for (int c = 3; c >= 0; --c)
                for (std::uint32_t x = 0; x < w; ++x) {
                    std::uint16_t half = floatToHalf(px[(static_cast<std::size_t>(y) * w + x) * 4 + c]);
                    // Low byte first, as EXR stores its samples.
                    raw.push_back(static_cast<std::uint8_t>(half));
                    raw.push_back(static_cast<std::uint8_t>(half >> 8));
                }
        std::vector<std::uint8_t> t(raw.size());
        std::size_t halfN = (raw.size() + 1) / 2;
        // Even positions go to the first half and odd ones to the second, which gathers the low
        // bytes of the halves apart from the high bytes. With 8 bytes `halfN` is 4, so byte 4
        // moves to 2 and byte 5 to 4 + 2 = 6.
        for (std::size_t k = 0; k < raw.size(); ++k) t[(k & 1) ? halfN + k / 2 : k / 2] = raw[k];
        // Goes from the end to the start so that `t[i - 1]` still holds its original value when it
        // is subtracted; going forward would subtract a difference instead. The sum wraps modulo
        // 256, equal neighbours become 128, and `t[0]` stays as it is.
        for (std::size_t i = t.size() - 1; i > 0; --i) t[i] = static_cast<std::uint8_t>(t[i] - t[i - 1] + 128);
        chunks.push_back(std::move(t));
    }
    for (std::uint32_t y0 = 0; y0 < h; y0 += 32) {
        std::vector<std::uint8_t> strip;
        for (std::uint32_t y = y0; y < y0 + 32; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    float v = px[(static_cast<std::size_t>(y) * w + x) * 4 + c];
                    // v / (1 + v) brings the unbounded linear value below 1, and the 0.5 rounds to
                    // nearest: v = 1 gives 127.5 + 0.5 = 128. Values are never negative here
                    // because renderedImage clamps them at 0.
                    strip.push_back(static_cast<std::uint8_t>(std::min(255.0f, v / (1.0f + v) * 255.0f + 0.5f)));
                }
        chunks.push_back(std::move(strip));
    }
    return chunks;
}

std::vector<std::uint8_t> zlibLevel6(const std::vector<std::uint8_t>& in) {
    // `len` goes in as the capacity and comes back as the compressed size. compressBound gives the
    // worst case, so incompressible input fits too, and the resize below drops the unused tail.
    uLongf len = compressBound(static_cast<uLong>(in.size()));
    std::vector<std::uint8_t> out(len);
    compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), 6);
    out.resize(len);
    return out;
}

// Compresses each chunk once untimed to get the sizes, then times both sides over the whole set.
// The zlib streams in `theirs` are kept for the INFLATE part, so both decoders read identical
// input whatever our compressor produced.
void benchDeflate() {
    auto chunks = codecChunks();
    std::size_t rawBytes = 0, ourBytes = 0, zlibBytes = 0;
    std::vector<std::vector<std::uint8_t>> ours, theirs;
    for (auto& c : chunks) {
        rawBytes += c.size();
        ours.push_back(zlibCompress(c.data(), c.size()));
        theirs.push_back(zlibLevel6(c));
        ourBytes += ours.back().size();
        zlibBytes += theirs.back().size();
    }
    // One run covers all chunks, which lets `rawBytes` over the time stand for the throughput of
    // the whole set.
    double tOurs = timeBest(5, [&] { for (auto& c : chunks) zlibCompress(c.data(), c.size()); });
    double tZlib = timeBest(5, [&] { for (auto& c : chunks) zlibLevel6(c); });
    // The speed ratio is zlib's time over ours, so above 1 means we are faster: 0.2 s against 0.1
    // s gives 2. The size ratio is our bytes over zlib's, so there below 1 is better.
    log_stream::Line("DEFLATE")
        .field("speed_ratio", tZlib / tOurs)
        .field("size_ratio", static_cast<double>(ourBytes) / zlibBytes)
        .field("mb_s", rawBytes / tOurs / 1e6)
        .field("zlib_mb_s", rawBytes / tZlib / 1e6)
        .write();

    // Takes over each decoded buffer by swap, which costs no copy. The buffer it held before is
    // freed inside the timed loop, equally for both decoders.
    std::vector<std::uint8_t> sink;
    double tInflate = timeBest(9, [&] {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            auto out = zlibDecompress(theirs[i].data(), theirs[i].size(), chunks[i].size());
            sink.swap(out);
        }
    });
    double tZlibInflate = timeBest(9, [&] {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            std::vector<std::uint8_t> out(chunks[i].size());
            // uncompress overwrites `len` with the decoded size, so it must be set to the capacity
            // again for each chunk.
            uLongf len = static_cast<uLongf>(out.size());
            uncompress(out.data(), &len, theirs[i].data(), static_cast<uLong>(theirs[i].size()));
            sink.swap(out);
        }
    });
    log_stream::Line("INFLATE")
        .field("speed_ratio", tZlibInflate / tInflate)
        .field("mb_s", rawBytes / tInflate / 1e6)
        .field("zlib_mb_s", rawBytes / tZlibInflate / 1e6)
        .write();
}

// A 4K RGBA half image with ZIP, ours beside the OpenEXR library (single-threaded,
// converting the same float samples itself).
void benchExrWrite() {
    const std::uint32_t w = 3840, h = 2160;
    std::vector<float> px = codec_bench::renderedImage(w, h, 7);
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    // The process id in the name keeps two benchmarks running at once from overwriting each
    // other's file.
    std::filesystem::path ours = dir / ("codec_bench_ours_" + std::to_string(getpid()) + ".exr");
    std::vector<ExrChannel> channels;
    const char* names[] = {"R", "G", "B", "A"};
    // Each channel starts at its own float inside the interleaved `px`, so G begins at float 1.
    // `px` has to stay alive and unresized while `channels` is in use.
    for (int c = 0; c < 4; ++c) channels.push_back({names[c], px.data() + c, 4, false});
    double tOurs = timeBest(3, [&] { writeExr(ours, w, h, channels, true, kExrCompressionZip, {}); });
    // The size must be read before the file is removed; it belongs to the last of the three runs.
    std::uintmax_t ourSize = std::filesystem::file_size(ours);
    std::filesystem::remove(ours);
#ifdef HALCYTE_BENCH_OPENEXR
    std::filesystem::path theirs = dir / ("codec_bench_lib_" + std::to_string(getpid()) + ".exr");
    double tLib = timeBest(3, [&] {
        Imf::Header header(static_cast<int>(w), static_cast<int>(h));
        header.compression() = Imf::ZIP_COMPRESSION;
        // The library takes halves; the conversion from floats counts, as it does for ours.
        std::vector<Imath::half> halves(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) halves[i] = Imath::half(px[i]);
        Imf::FrameBuffer fb;
        // Slice strides are in bytes: a half takes 2, so the step is 8 bytes per pixel and 8 *
        // 3840 = 30720 per row, with the base pointer moved by `c` halves.
        for (int c = 0; c < 4; ++c) {
            header.channels().insert(names[c], Imf::Channel(Imf::HALF));
            fb.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() + c),
                                           sizeof(Imath::half) * 4, sizeof(Imath::half) * 4 * w));
        }
        // The file is closed when `file` goes out of scope at the end of the lambda, so finishing
        // it counts in the library's time.
        Imf::OutputFile file(theirs.c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(static_cast<int>(h));
    });
    std::uintmax_t libSize = std::filesystem::file_size(theirs);
    std::filesystem::remove(theirs);
    log_stream::Line("EXRWRITE")
        .field("speed_ratio", tLib / tOurs)
        .field("size_ratio", static_cast<double>(ourSize) / static_cast<double>(libSize))
        .field("ms", tOurs * 1000)
        .field("lib_ms", tLib * 1000)
        .write();
#else
    // Without the library there is nothing to divide by, so the line carries our time and size but
    // no ratio.
    log_stream::Line("EXRWRITE").field("ms", tOurs * 1000).field("size", ourSize).field("lib", "unavailable").write();
#endif
}

// PSNR over the RGB of BC1 blocks, decoded with the same palette rule.
double bc1Psnr(const std::vector<std::uint32_t>& texels, std::uint32_t w, std::uint32_t h, const std::uint8_t* blocks) {
    // Width and height must be multiples of 4. Otherwise the block loops would skip the last
    // columns or rows while the mean below still divided by them.
    double squared = 0.0;
    for (std::uint32_t by = 0; by < h / 4; ++by)
        for (std::uint32_t bx = 0; bx < w / 4; ++bx) {
            std::uint32_t decoded[16];
            // Blocks lie in row order, 8 bytes each. At width 2048 a row has 512 blocks, so block
            // (1, 1) starts at (512 + 1) * 8 = 4104.
            bc_codec::decodeBc1Block(blocks + (static_cast<std::size_t>(by) * (w / 4) + bx) * 8, decoded);
            for (int i = 0; i < 16; ++i) {
                // `i` walks the block row by row: i = 6 is row 1, column 2.
                std::uint32_t a = texels[static_cast<std::size_t>(4 * by + i / 4) * w + 4 * bx + i % 4], b = decoded[i];
                for (int c = 0; c < 3; ++c) {
                    double d = static_cast<double>((a >> (8 * c)) & 255) - static_cast<double>((b >> (8 * c)) & 255);
                    squared += d * d;
                }
            }
        }
    double mse = squared / (static_cast<double>(w) * h * 3);
    // A mean squared error of 1 gives about 48.1 dB. A perfect match divides by zero in floating
    // point and yields infinity.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// BC1 of a 2048 × 2048 texture: our error and throughput (vector path) beside
// libsquish at its default quality.
void benchBc() {
    const std::uint32_t w = 2048, h = 2048;
    std::vector<std::uint32_t> texels = codec_bench::textureTexels(w, h, 11);
    // Each 4 × 4 block takes 8 bytes, so 512 * 512 blocks need 2097152 bytes, half a byte per
    // texel.
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(w / 4) * (h / 4) * 8);
    double t = timeBest(3, [&] { bc_codec::encodeBlocks(1, texels.data(), w, h, ours.data()); });
    log_stream::Line line("BC");
    line.field("psnr_db", bc1Psnr(texels, w, h, ours.data()));
#ifdef HALCYTE_BENCH_SQUISH
    std::vector<std::uint8_t> theirs(ours.size());
    // squish reads bytes in R, G, B, A order. Red is in the low bits of a texel, so on a
    // little-endian machine a plain copy gives that order.
    std::vector<std::uint8_t> rgba(texels.size() * 4);
    std::memcpy(rgba.data(), texels.data(), rgba.size());
    double tSquish = timeBest(1, [&] {
        squish::CompressImage(rgba.data(), static_cast<int>(w), static_cast<int>(h), theirs.data(), squish::kDxt1);
    });
    line.field("squish_psnr_db", bc1Psnr(texels, w, h, theirs.data()));
    line.field("squish_mpix_s", w * h / tSquish / 1e6);
    // Reuses `theirs`, so the PSNR of the default fit has to be taken before this call. This
    // second fit is measured for quality alone, not for time.
    squish::CompressImage(rgba.data(), static_cast<int>(w), static_cast<int>(h), theirs.data(),
                          squish::kDxt1 | squish::kColourRangeFit);
    line.field("squish_range_psnr_db", bc1Psnr(texels, w, h, theirs.data()));
#else
    line.field("squish_psnr_db", "unavailable");
#endif
    // `t` is the best of three encodes of the full picture, about 4.19 million texels; 0.1 s would
    // give about 41.9.
    line.field("mpix_s", w * h / t / 1e6).field("vector", bcVectorPath());
    line.write();
}

}  // namespace

// The three parts share no state and can be reordered or run singly. The exit code does not depend
// on the figures.
int main() {
    benchBc();
    benchDeflate();
    benchExrWrite();
    return 0;
}
