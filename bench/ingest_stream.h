#pragma once
// What the Direct stream benchmarks send to the ingest server: grid meshes written as
// segment entries, and HSR1 records (the producer side of the stream formats).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ingest_stream {

// A grid of n × n quads: (n + 1)^2 vertices and 2 n^2 faces.
inline void grid(std::uint32_t n, std::vector<float>& p, std::vector<std::uint32_t>& f) {
    p.clear();
    f.clear();
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x) p.insert(p.end(), {float(x), float(y), float((x * 7 + y * 3) % 5)});
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            f.insert(f.end(), {a, b, c, b, d, c});
        }
}

// One segment entry (HMSE) holding positions and faces.
inline std::string entry(const std::vector<float>& p, const std::vector<std::uint32_t>& f) {
    std::string e(128, '\0');
    const std::uint32_t dataOffset = 128, count = 2;
    const std::uint64_t pb = p.size() * 4, fb = f.size() * 4, fo = (pb + 63) & ~63ull, payload = fo + ((fb + 63) & ~63ull);
    std::memcpy(&e[0], "HMSE", 4);
    std::memcpy(&e[4], &dataOffset, 4);
    std::memcpy(&e[8], &payload, 8);
    std::memcpy(&e[48], &count, 4);
    const std::uint32_t k1[4] = {1, 1, 0, 0}, k2[4] = {2, 2, 0, 0};
    const std::uint64_t c1[2] = {p.size(), 0}, c2[2] = {f.size(), fo};
    std::memcpy(&e[64], k1, 16);
    std::memcpy(&e[80], c1, 16);
    std::memcpy(&e[96], k2, 16);
    std::memcpy(&e[112], c2, 16);
    std::string data(payload, '\0');
    std::memcpy(data.data(), p.data(), pb);
    std::memcpy(data.data() + fo, f.data(), fb);
    return e + data;
}

// A segment file's 64-byte header.
inline std::string segmentHeader() {
    std::string header("HMSH\r\n\x1a\n", 8);
    header.resize(64, '\0');
    const std::uint32_t v = 1, size = 64, bom = 0x01020304;
    std::memcpy(&header[8], &v, 4);
    std::memcpy(&header[12], &size, 4);
    std::memcpy(&header[24], &bom, 4);
    return header;
}

// One record without acknowledgement.
inline std::string record(std::uint16_t kind, const std::string& body, std::uint64_t sequence) {
    std::string out = "HSR1";
    auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(kind, 2);
    put(0, 2);
    put(body.size(), 4);
    put(0, 4);
    put(sequence, 8);
    return out + body;
}

}  // namespace ingest_stream
