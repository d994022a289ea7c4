#pragma once
// Little-endian writing and bounds-checked reading of the device's own serialised forms
// (root signatures, pipeline libraries). A reader that runs past its end stops, reads
// zeros and clears `ok`; callers check `ok` once at the end.

#include <cstdint>
#include <cstring>
#include <vector>

namespace sgpu {

struct ByteWriter {
    std::vector<std::uint8_t> out;
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void f32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    // A u32 length, then the bytes.
    void bytes(const void* p, std::size_t n) {
        u32(static_cast<std::uint32_t>(n));
        auto b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
};

struct ByteReader {
    const std::uint8_t* p;
    std::size_t left;
    bool ok = true;
    std::uint32_t u32() {
        if (left < 4) {
            ok = false;
            return 0;
        }
        std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        p += 4;
        left -= 4;
        return v;
    }
    float f32() {
        std::uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // A u32 length, then that many bytes.
    std::vector<std::uint8_t> bytes() {
        std::uint32_t n = u32();
        if (!ok || n > left) {
            ok = false;
            return {};
        }
        std::vector<std::uint8_t> v(p, p + n);
        p += n;
        left -= n;
        return v;
    }
};

}  // namespace sgpu
