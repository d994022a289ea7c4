#pragma once
// Texel decoding for kernels and the device alike: every uncompressed format a
// view may have, sRGB through a 256-entry table, and BC1 to BC5 blocks decoded a
// block at a time (the palette is built once and reused by the texels of a
// footprint that fall in the same block); and the encoding of the float and
// normalised formats. Header only, plain C++.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__F16C__)
#include <immintrin.h>
#endif

namespace sgpu_kernel {

// Format numbers (the established DXGI values) of the formats decoded here.
namespace format {
enum : std::uint32_t {
    R32G32B32A32_TYPELESS = 1, R32G32B32A32_FLOAT = 2, R32G32B32A32_UINT = 3, R32G32B32A32_SINT = 4,
    R32G32B32_TYPELESS = 5, R32G32B32_FLOAT = 6, R32G32B32_UINT = 7, R32G32B32_SINT = 8,
    R16G16B16A16_TYPELESS = 9, R16G16B16A16_FLOAT = 10, R16G16B16A16_UNORM = 11, R16G16B16A16_UINT = 12,
    R16G16B16A16_SNORM = 13, R16G16B16A16_SINT = 14,
    R32G32_TYPELESS = 15, R32G32_FLOAT = 16, R32G32_UINT = 17, R32G32_SINT = 18,
    R10G10B10A2_TYPELESS = 23, R10G10B10A2_UNORM = 24, R10G10B10A2_UINT = 25, R11G11B10_FLOAT = 26,
    R8G8B8A8_TYPELESS = 27, R8G8B8A8_UNORM = 28, R8G8B8A8_UNORM_SRGB = 29, R8G8B8A8_UINT = 30,
    R8G8B8A8_SNORM = 31, R8G8B8A8_SINT = 32,
    R16G16_TYPELESS = 33, R16G16_FLOAT = 34, R16G16_UNORM = 35, R16G16_UINT = 36, R16G16_SNORM = 37, R16G16_SINT = 38,
    R32_TYPELESS = 39, D32_FLOAT = 40, R32_FLOAT = 41, R32_UINT = 42, R32_SINT = 43,
    R8G8_TYPELESS = 48, R8G8_UNORM = 49, R8G8_UINT = 50, R8G8_SNORM = 51, R8G8_SINT = 52,
    R16_TYPELESS = 53, R16_FLOAT = 54, D16_UNORM = 55, R16_UNORM = 56, R16_UINT = 57, R16_SNORM = 58, R16_SINT = 59,
    R8_TYPELESS = 60, R8_UNORM = 61, R8_UINT = 62, R8_SNORM = 63, R8_SINT = 64, A8_UNORM = 65,
    R9G9B9E5_SHAREDEXP = 67,
    BC1_TYPELESS = 70, BC1_UNORM = 71, BC1_UNORM_SRGB = 72,
    BC2_TYPELESS = 73, BC2_UNORM = 74, BC2_UNORM_SRGB = 75,
    BC3_TYPELESS = 76, BC3_UNORM = 77, BC3_UNORM_SRGB = 78,
    BC4_TYPELESS = 79, BC4_UNORM = 80, BC4_SNORM = 81,
    BC5_TYPELESS = 82, BC5_UNORM = 83, BC5_SNORM = 84,
    B8G8R8A8_UNORM = 87, B8G8R8X8_UNORM = 88, B8G8R8A8_TYPELESS = 90, B8G8R8A8_UNORM_SRGB = 91,
    BC6H_TYPELESS = 94, BC6H_UF16 = 95, BC6H_SF16 = 96,
    BC7_TYPELESS = 97, BC7_UNORM = 98, BC7_UNORM_SRGB = 99,
};
} // namespace format

// sRGB-encoded 8-bit values to linear (the exact curve, rounded to float).
inline constexpr float kSrgbToLinear[256] = {
    0.0f, 0.000303526991f, 0.000607053982f, 0.000910580973f, 0.00121410796f, 0.00151763496f, 0.00182116195f, 0.00212468882f,
    0.00242821593f, 0.0027317428f, 0.00303526991f, 0.00334653584f, 0.00367650739f, 0.00402471703f, 0.00439144205f, 0.00477695325f,
    0.00518151652f, 0.00560539169f, 0.00604883302f, 0.00651209056f, 0.00699541019f, 0.00749903219f, 0.00802319311f, 0.00856812578f,
    0.00913405884f, 0.00972121768f, 0.010329823f, 0.0109600937f, 0.0116122449f, 0.012286488f, 0.0129830325f, 0.0137020834f,
    0.0144438436f, 0.0152085144f, 0.0159962941f, 0.0168073755f, 0.0176419541f, 0.01850022f, 0.0193823613f, 0.0202885624f,
    0.0212190095f, 0.0221738853f, 0.0231533665f, 0.0241576321f, 0.0251868591f, 0.0262412224f, 0.0273208916f, 0.02842604f,
    0.0295568351f, 0.0307134446f, 0.0318960324f, 0.0331047662f, 0.0343398079f, 0.0356013142f, 0.0368894488f, 0.0382043719f,
    0.0395462364f, 0.0409151986f, 0.0423114114f, 0.043735031f, 0.045186203f, 0.0466650873f, 0.0481718257f, 0.0497065671f,
    0.0512694567f, 0.0528606474f, 0.054480277f, 0.0561284907f, 0.0578054301f, 0.0595112368f, 0.0612460524f, 0.0630100146f,
    0.064803265f, 0.0666259378f, 0.0684781671f, 0.0703600943f, 0.0722718537f, 0.0742135718f, 0.0761853829f, 0.078187421f,
    0.0802198201f, 0.0822827071f, 0.0843762085f, 0.0865004584f, 0.0886555836f, 0.0908417106f, 0.0930589661f, 0.0953074694f,
    0.097587347f, 0.0998987257f, 0.102241732f, 0.104616486f, 0.107023105f, 0.10946171f, 0.111932427f, 0.114435375f,
    0.116970666f, 0.119538426f, 0.122138776f, 0.124771819f, 0.127437681f, 0.130136475f, 0.13286832f, 0.135633335f,
    0.138431609f, 0.141263291f, 0.144128472f, 0.147027269f, 0.149959788f, 0.152926147f, 0.155926466f, 0.158960834f,
    0.162029371f, 0.165132195f, 0.168269396f, 0.171441108f, 0.174647406f, 0.177888423f, 0.18116425f, 0.18447499f,
    0.187820777f, 0.191201687f, 0.194617838f, 0.198069319f, 0.20155625f, 0.205078736f, 0.208636865f, 0.212230757f,
    0.215860501f, 0.219526201f, 0.223227963f, 0.226965874f, 0.230740055f, 0.23455058f, 0.238397568f, 0.242281124f,
    0.246201321f, 0.25015828f, 0.254152089f, 0.258182853f, 0.262250662f, 0.266355604f, 0.270497799f, 0.274677306f,
    0.278894275f, 0.283148736f, 0.287440836f, 0.291770637f, 0.296138257f, 0.300543785f, 0.304987311f, 0.309468925f,
    0.313988715f, 0.318546772f, 0.323143214f, 0.327778101f, 0.332451522f, 0.337163627f, 0.341914415f, 0.346704066f,
    0.351532608f, 0.356400132f, 0.361306787f, 0.366252601f, 0.371237695f, 0.376262128f, 0.38132602f, 0.386429429f,
    0.391572475f, 0.396755219f, 0.401977777f, 0.407240212f, 0.412542611f, 0.417885065f, 0.423267663f, 0.428690493f,
    0.434153646f, 0.439657182f, 0.445201188f, 0.450785786f, 0.456411034f, 0.462076992f, 0.467783809f, 0.473531485f,
    0.479320168f, 0.48514995f, 0.491020858f, 0.496932983f, 0.502886474f, 0.50888133f, 0.514917672f, 0.520995557f,
    0.527115107f, 0.533276379f, 0.539479494f, 0.545724452f, 0.55201143f, 0.558340371f, 0.564711511f, 0.571124852f,
    0.577580452f, 0.584078431f, 0.590618849f, 0.597201765f, 0.603827357f, 0.610495567f, 0.617206573f, 0.623960376f,
    0.630757153f, 0.637596846f, 0.644479692f, 0.651405632f, 0.658374846f, 0.665387273f, 0.672443151f, 0.679542482f,
    0.686685324f, 0.693871737f, 0.701101899f, 0.708375752f, 0.715693474f, 0.723055124f, 0.730460763f, 0.73791039f,
    0.745404184f, 0.752942204f, 0.760524511f, 0.768151164f, 0.775822222f, 0.783537805f, 0.791297913f, 0.799102724f,
    0.806952238f, 0.814846575f, 0.822785735f, 0.830769897f, 0.838799f, 0.846873224f, 0.854992628f, 0.863157213f,
    0.871367097f, 0.8796224f, 0.887923121f, 0.896269381f, 0.904661179f, 0.913098633f, 0.921581864f, 0.930110872f,
    0.938685715f, 0.947306514f, 0.955973327f, 0.964686275f, 0.973445296f, 0.982250571f, 0.991102099f, 1.0f,
};

inline bool isSrgbFormat(std::uint32_t f) {
    return f == format::R8G8B8A8_UNORM_SRGB || f == format::B8G8R8A8_UNORM_SRGB || f == format::BC1_UNORM_SRGB ||
           f == format::BC2_UNORM_SRGB || f == format::BC3_UNORM_SRGB || f == format::BC7_UNORM_SRGB;
}

// BC1 to BC5 (the block formats decoded here).
inline bool isBc1To5Format(std::uint32_t f) { return f >= format::BC1_TYPELESS && f <= format::BC5_SNORM; }

inline float halfToFloat(std::uint16_t h) {
    std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16, exp = (h >> 10) & 0x1Fu, mant = h & 0x3FFu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal half: normalise.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (mant & 0x3FFu) << 13;
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | mant << 13;
    } else {
        bits = sign | (exp + 112) << 23 | mant << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

namespace detail {

template <typename T>
inline T readAt(const std::uint8_t* p, int i) {
    T v;
    std::memcpy(&v, p + i * static_cast<int>(sizeof(T)), sizeof(T));
    return v;
}
inline float unorm8(std::uint32_t v) { return static_cast<float>(v) * (1.0f / 255.0f); }
inline float snorm8(std::uint8_t v) {
    float f = static_cast<float>(static_cast<std::int8_t>(v)) * (1.0f / 127.0f);
    return f < -1.0f ? -1.0f : f;
}
inline float unorm16(std::uint16_t v) { return static_cast<float>(v) * (1.0f / 65535.0f); }
inline float snorm16(std::uint16_t v) {
    float f = static_cast<float>(static_cast<std::int16_t>(v)) * (1.0f / 32767.0f);
    return f < -1.0f ? -1.0f : f;
}

// n channels of type T, each converted.
template <typename T, typename Conv>
inline void channels(const std::uint8_t* p, int n, float c[4], Conv conv) {
    for (int i = 0; i < n; ++i) c[i] = conv(readAt<T>(p, i));
}

inline float smallFloat(std::uint32_t bits, int mantBits) {
    std::uint32_t exp = bits >> mantBits, mant = bits & ((1u << mantBits) - 1);
    float scale = static_cast<float>(1u << mantBits);
    if (exp == 0) return static_cast<float>(mant) / scale * (1.0f / 16384.0f);
    if (exp == 31) {
        std::uint32_t b = mant ? 0x7FC00000u : 0x7F800000u;
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    float v = 1.0f + static_cast<float>(mant) / scale;
    int e = static_cast<int>(exp) - 15;
    for (; e > 0; --e) v *= 2.0f;
    for (; e < 0; ++e) v *= 0.5f;
    return v;
}

} // namespace detail

// One uncompressed texel to RGBA: missing colour channels read 0, a missing alpha 1.
// Integer formats give their values as floats; sRGB formats are converted to linear.
inline void decodeTexel(std::uint32_t f, const std::uint8_t* p, float c[4]) {
    using namespace detail;
    auto f32 = [](float v) { return v; };
    auto u32 = [](std::uint32_t v) { return static_cast<float>(v); };
    auto s32 = [](std::uint32_t v) { return static_cast<float>(static_cast<std::int32_t>(v)); };
    auto u16 = [](std::uint16_t v) { return static_cast<float>(v); };
    auto s16 = [](std::uint16_t v) { return static_cast<float>(static_cast<std::int16_t>(v)); };
    auto u8 = [](std::uint8_t v) { return static_cast<float>(v); };
    auto s8 = [](std::uint8_t v) { return static_cast<float>(static_cast<std::int8_t>(v)); };
    auto n8 = [](std::uint8_t v) { return unorm8(v); };
    c[0] = c[1] = c[2] = 0.0f;
    c[3] = 1.0f;
    switch (f) {
    case format::R32G32B32A32_TYPELESS: case format::R32G32B32A32_FLOAT: channels<float>(p, 4, c, f32); break;
    case format::R32G32B32A32_UINT: channels<std::uint32_t>(p, 4, c, u32); break;
    case format::R32G32B32A32_SINT: channels<std::uint32_t>(p, 4, c, s32); break;
    case format::R32G32B32_TYPELESS: case format::R32G32B32_FLOAT: channels<float>(p, 3, c, f32); break;
    case format::R32G32B32_UINT: channels<std::uint32_t>(p, 3, c, u32); break;
    case format::R32G32B32_SINT: channels<std::uint32_t>(p, 3, c, s32); break;
    case format::R16G16B16A16_FLOAT: channels<std::uint16_t>(p, 4, c, halfToFloat); break;
    case format::R16G16B16A16_TYPELESS: case format::R16G16B16A16_UNORM: channels<std::uint16_t>(p, 4, c, unorm16); break;
    case format::R16G16B16A16_UINT: channels<std::uint16_t>(p, 4, c, u16); break;
    case format::R16G16B16A16_SNORM: channels<std::uint16_t>(p, 4, c, snorm16); break;
    case format::R16G16B16A16_SINT: channels<std::uint16_t>(p, 4, c, s16); break;
    case format::R32G32_TYPELESS: case format::R32G32_FLOAT: channels<float>(p, 2, c, f32); break;
    case format::R32G32_UINT: channels<std::uint32_t>(p, 2, c, u32); break;
    case format::R32G32_SINT: channels<std::uint32_t>(p, 2, c, s32); break;
    case format::R10G10B10A2_TYPELESS: case format::R10G10B10A2_UNORM: case format::R10G10B10A2_UINT: {
        std::uint32_t v = readAt<std::uint32_t>(p, 0);
        std::uint32_t q[4] = {v & 1023u, (v >> 10) & 1023u, (v >> 20) & 1023u, v >> 30};
        bool integer = f == format::R10G10B10A2_UINT;
        for (int i = 0; i < 4; ++i)
            c[i] = integer ? static_cast<float>(q[i]) : static_cast<float>(q[i]) / (i == 3 ? 3.0f : 1023.0f);
        break;
    }
    case format::R11G11B10_FLOAT: {
        std::uint32_t v = readAt<std::uint32_t>(p, 0);
        c[0] = smallFloat(v & 0x7FFu, 6);
        c[1] = smallFloat((v >> 11) & 0x7FFu, 6);
        c[2] = smallFloat(v >> 22, 5);
        break;
    }
    case format::R9G9B9E5_SHAREDEXP: {
        std::uint32_t v = readAt<std::uint32_t>(p, 0);
        int e = static_cast<int>(v >> 27) - 15 - 9;
        float scale = 1.0f;
        for (; e > 0; --e) scale *= 2.0f;
        for (; e < 0; ++e) scale *= 0.5f;
        c[0] = static_cast<float>(v & 511u) * scale;
        c[1] = static_cast<float>((v >> 9) & 511u) * scale;
        c[2] = static_cast<float>((v >> 18) & 511u) * scale;
        break;
    }
    case format::R8G8B8A8_TYPELESS: case format::R8G8B8A8_UNORM: channels<std::uint8_t>(p, 4, c, n8); break;
    case format::R8G8B8A8_UNORM_SRGB:
        for (int i = 0; i < 3; ++i) c[i] = kSrgbToLinear[p[i]];
        c[3] = unorm8(p[3]);
        break;
    case format::R8G8B8A8_UINT: channels<std::uint8_t>(p, 4, c, u8); break;
    case format::R8G8B8A8_SNORM: channels<std::uint8_t>(p, 4, c, snorm8); break;
    case format::R8G8B8A8_SINT: channels<std::uint8_t>(p, 4, c, s8); break;
    case format::B8G8R8A8_TYPELESS: case format::B8G8R8A8_UNORM: case format::B8G8R8X8_UNORM:
        c[0] = unorm8(p[2]);
        c[1] = unorm8(p[1]);
        c[2] = unorm8(p[0]);
        c[3] = f == format::B8G8R8X8_UNORM ? 1.0f : unorm8(p[3]);
        break;
    case format::B8G8R8A8_UNORM_SRGB:
        c[0] = kSrgbToLinear[p[2]];
        c[1] = kSrgbToLinear[p[1]];
        c[2] = kSrgbToLinear[p[0]];
        c[3] = unorm8(p[3]);
        break;
    case format::R16G16_FLOAT: channels<std::uint16_t>(p, 2, c, halfToFloat); break;
    case format::R16G16_TYPELESS: case format::R16G16_UNORM: channels<std::uint16_t>(p, 2, c, unorm16); break;
    case format::R16G16_UINT: channels<std::uint16_t>(p, 2, c, u16); break;
    case format::R16G16_SNORM: channels<std::uint16_t>(p, 2, c, snorm16); break;
    case format::R16G16_SINT: channels<std::uint16_t>(p, 2, c, s16); break;
    case format::R32_TYPELESS: case format::D32_FLOAT: case format::R32_FLOAT: channels<float>(p, 1, c, f32); break;
    case format::R32_UINT: channels<std::uint32_t>(p, 1, c, u32); break;
    case format::R32_SINT: channels<std::uint32_t>(p, 1, c, s32); break;
    case format::R8G8_TYPELESS: case format::R8G8_UNORM: channels<std::uint8_t>(p, 2, c, n8); break;
    case format::R8G8_UINT: channels<std::uint8_t>(p, 2, c, u8); break;
    case format::R8G8_SNORM: channels<std::uint8_t>(p, 2, c, snorm8); break;
    case format::R8G8_SINT: channels<std::uint8_t>(p, 2, c, s8); break;
    case format::R16_FLOAT: channels<std::uint16_t>(p, 1, c, halfToFloat); break;
    case format::R16_TYPELESS: case format::D16_UNORM: case format::R16_UNORM: channels<std::uint16_t>(p, 1, c, unorm16); break;
    case format::R16_UINT: channels<std::uint16_t>(p, 1, c, u16); break;
    case format::R16_SNORM: channels<std::uint16_t>(p, 1, c, snorm16); break;
    case format::R16_SINT: channels<std::uint16_t>(p, 1, c, s16); break;
    case format::R8_TYPELESS: case format::R8_UNORM: channels<std::uint8_t>(p, 1, c, n8); break;
    case format::R8_UINT: channels<std::uint8_t>(p, 1, c, u8); break;
    case format::R8_SNORM: channels<std::uint8_t>(p, 1, c, snorm8); break;
    case format::R8_SINT: channels<std::uint8_t>(p, 1, c, s8); break;
    case format::A8_UNORM: c[3] = unorm8(p[0]); break;
    default: break;
    }
}

// A float to half precision, rounded to nearest even; NaN stays NaN (quiet), values past the
// largest half become infinity.
inline std::uint16_t floatToHalf(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    const std::uint32_t absx = x & 0x7FFFFFFFu;
    if (absx >= 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7C00u | (absx > 0x7F800000u ? 0x200u : 0u));
    if (absx >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // overflow
    if (absx < 0x38800000u) {
        // Subnormal or zero half (units of 2^-24), round to nearest even; up to 2^-25 is zero.
        if (absx < 0x33000000u) return static_cast<std::uint16_t>(sign);
        const std::uint32_t mant = (absx & 0x7FFFFF) | 0x800000;
        const int shift = 126 - static_cast<int>(absx >> 23);
        std::uint32_t v = mant >> shift;
        const std::uint32_t rem = mant & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rem > halfway || (rem == halfway && (v & 1))) ++v;
        return static_cast<std::uint16_t>(sign | v);
    }
    std::uint32_t v = ((absx >> 13) - (112u << 10));
    const std::uint32_t rem = absx & 0x1FFF;
    if (rem > 0x1000 || (rem == 0x1000 && (v & 1))) ++v;
    return static_cast<std::uint16_t>(sign | v);
}

// Four halves at p to floats: halfToFloat's floats, through the processor's own conversion
// where the module is built for one (which makes a signalling NaN quiet; the encoders here
// never write one).
inline void halvesToFloats(const std::uint8_t* p, float c[4]) {
#if defined(__F16C__)
    _mm_storeu_ps(c, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
#else
    std::uint16_t h[4];
    std::memcpy(h, p, 8);
    for (int i = 0; i < 4; ++i) c[i] = halfToFloat(h[i]);
#endif
}

// n floats (1 to 4) to halves at p: floatToHalf's halves, through the processor's own
// conversion where the module is built for one (it rounds alike; NaN is made floatToHalf's
// quiet NaN).
inline void floatsToHalves(const float* c, int n, std::uint8_t* p) {
#if defined(__F16C__)
    // Element by element: the caller's floats were just written one by one.
    const __m128 v = _mm_setr_ps(c[0], n > 1 ? c[1] : 0.0f, n > 2 ? c[2] : 0.0f, n > 3 ? c[3] : 0.0f);
    std::uint16_t h[4];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(h), _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    if (_mm_movemask_ps(_mm_cmpunord_ps(v, v)))
        for (int i = 0; i < n; ++i) h[i] = floatToHalf(c[i]);
    std::memcpy(p, h, static_cast<std::size_t>(n) * sizeof(std::uint16_t));
#else
    for (int i = 0; i < n; ++i) {
        const std::uint16_t h = floatToHalf(c[i]);
        std::memcpy(p + 2 * i, &h, 2);
    }
#endif
}

namespace detail {

template <typename T>
inline void writeAt(std::uint8_t* p, int i, T v) {
    std::memcpy(p + i * static_cast<int>(sizeof(T)), &v, sizeof(T));
}
inline float clamp01(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v)); }
inline float clampSigned(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(-1.0f, v)); }
// std::lround of a value from 0 up, without a library call: halves away from zero.
inline std::uint32_t roundNonNegative(float x) {
    const auto whole = static_cast<std::uint32_t>(x);
    return x - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole;
}
inline std::uint32_t unorm(float v, float scale) { return roundNonNegative(clamp01(v) * scale); }

} // namespace detail

// One texel from RGBA in a float, half, UNORM or SNORM format (sRGB formats store the values
// as they are); false for the formats it leaves to the caller (integer and block formats).
inline bool encodeTexel(std::uint32_t f, const float c[4], std::uint8_t* p) {
    using namespace detail;
    switch (f) {
    case format::R32G32B32A32_FLOAT:
        for (int i = 0; i < 4; ++i) writeAt(p, i, c[i]);
        return true;
    case format::R32G32B32_FLOAT:
        for (int i = 0; i < 3; ++i) writeAt(p, i, c[i]);
        return true;
    case format::R32G32_FLOAT:
        for (int i = 0; i < 2; ++i) writeAt(p, i, c[i]);
        return true;
    case format::R32_FLOAT: case format::D32_FLOAT: case format::R32_TYPELESS:
        writeAt(p, 0, c[0]);
        return true;
    case format::R16G16B16A16_FLOAT:
        floatsToHalves(c, 4, p);
        return true;
    case format::R16G16_FLOAT:
        floatsToHalves(c, 2, p);
        return true;
    case format::R16_FLOAT:
        floatsToHalves(c, 1, p);
        return true;
    case format::R16G16B16A16_UNORM:
        for (int i = 0; i < 4; ++i) writeAt(p, i, static_cast<std::uint16_t>(unorm(c[i], 65535.0f)));
        return true;
    case format::R16G16_UNORM:
        for (int i = 0; i < 2; ++i) writeAt(p, i, static_cast<std::uint16_t>(unorm(c[i], 65535.0f)));
        return true;
    case format::R16_UNORM:
        writeAt(p, 0, static_cast<std::uint16_t>(unorm(c[0], 65535.0f)));
        return true;
    case format::R8G8B8A8_UNORM: case format::R8G8B8A8_UNORM_SRGB: case format::R8G8B8A8_TYPELESS:
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(unorm(c[i], 255.0f));
        return true;
    case format::B8G8R8A8_UNORM: case format::B8G8R8A8_UNORM_SRGB: case format::B8G8R8X8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[2], 255.0f));
        p[1] = static_cast<std::uint8_t>(unorm(c[1], 255.0f));
        p[2] = static_cast<std::uint8_t>(unorm(c[0], 255.0f));
        p[3] = static_cast<std::uint8_t>(unorm(c[3], 255.0f));
        return true;
    case format::R8G8B8A8_SNORM:
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(clampSigned(c[i]) * 127.0f)));
        return true;
    case format::R8G8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[0], 255.0f));
        p[1] = static_cast<std::uint8_t>(unorm(c[1], 255.0f));
        return true;
    case format::R8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[0], 255.0f));
        return true;
    case format::A8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[3], 255.0f));
        return true;
    case format::R10G10B10A2_UNORM:
        writeAt(p, 0, unorm(c[0], 1023.0f) | unorm(c[1], 1023.0f) << 10 | unorm(c[2], 1023.0f) << 20 | unorm(c[3], 3.0f) << 30);
        return true;
    default:
        return false;
    }
}

// A BC1..BC5 block decoded for texel lookups: the colour palette (BC1..BC3, RGBA,
// sRGB already linear), the channel palettes (BC3 alpha, BC4 red, BC5 red and
// green) and the index bits. `texel` decodes the block again only when asked for
// a texel of another block.
struct BcBlockDecoder {
    std::uint32_t format = 0;
    const std::uint8_t* block = nullptr;
    float colour[4][4];
    float channel[2][8];
    std::uint32_t colourBits = 0;
    std::uint64_t channelBits[2] = {0, 0};

    explicit BcBlockDecoder(std::uint32_t f) : format(f) {}

    void texel(const std::uint8_t* b, std::uint32_t px, std::uint32_t py, float c[4]) {
        if (b != block) load(b);
        std::uint32_t i = py * 4 + px;
        switch (format) {
        case format::BC1_TYPELESS: case format::BC1_UNORM: case format::BC1_UNORM_SRGB:
        case format::BC3_TYPELESS: case format::BC3_UNORM: case format::BC3_UNORM_SRGB: {
            const float* k = colour[(colourBits >> (2 * i)) & 3u];
            c[0] = k[0];
            c[1] = k[1];
            c[2] = k[2];
            bool bc3 = format >= format::BC3_TYPELESS;
            c[3] = bc3 ? channel[0][(channelBits[0] >> (3 * i)) & 7u] : k[3];
            break;
        }
        case format::BC2_TYPELESS: case format::BC2_UNORM: case format::BC2_UNORM_SRGB: {
            const float* k = colour[(colourBits >> (2 * i)) & 3u];
            c[0] = k[0];
            c[1] = k[1];
            c[2] = k[2];
            c[3] = static_cast<float>((b[i / 2] >> (4 * (i & 1))) & 15u) * (1.0f / 15.0f);
            break;
        }
        case format::BC4_TYPELESS: case format::BC4_UNORM: case format::BC4_SNORM:
            c[0] = channel[0][(channelBits[0] >> (3 * i)) & 7u];
            c[1] = c[2] = 0.0f;
            c[3] = 1.0f;
            break;
        default: // BC5
            c[0] = channel[0][(channelBits[0] >> (3 * i)) & 7u];
            c[1] = channel[1][(channelBits[1] >> (3 * i)) & 7u];
            c[2] = 0.0f;
            c[3] = 1.0f;
            break;
        }
    }

private:
    // Colour part of BC1..BC3: endpoints widened to 8 bits by bit replication, the
    // two others interpolated in 8 bits (rounded); BC2 and BC3 always use four colours.
    void loadColour(const std::uint8_t* b, bool alwaysFour, bool srgb) {
        std::uint32_t c0 = b[0] | static_cast<std::uint32_t>(b[1]) << 8, c1 = b[2] | static_cast<std::uint32_t>(b[3]) << 8;
        colourBits = b[4] | static_cast<std::uint32_t>(b[5]) << 8 | static_cast<std::uint32_t>(b[6]) << 16 |
                     static_cast<std::uint32_t>(b[7]) << 24;
        auto widen = [](std::uint32_t v, std::uint32_t e[3]) {
            std::uint32_t r = (v >> 11) & 31u, g = (v >> 5) & 63u, bl = v & 31u;
            e[0] = r << 3 | r >> 2;
            e[1] = g << 2 | g >> 4;
            e[2] = bl << 3 | bl >> 2;
        };
        std::uint32_t a[3], d[3], q[4][3];
        widen(c0, a);
        widen(c1, d);
        bool four = alwaysFour || c0 > c1;
        for (int k = 0; k < 3; ++k) {
            q[0][k] = a[k];
            q[1][k] = d[k];
            q[2][k] = four ? (2 * a[k] + d[k] + 1) / 3 : (a[k] + d[k] + 1) / 2;
            q[3][k] = four ? (a[k] + 2 * d[k] + 1) / 3 : 0;
        }
        for (int n = 0; n < 4; ++n) {
            for (int k = 0; k < 3; ++k) colour[n][k] = srgb ? kSrgbToLinear[q[n][k]] : detail::unorm8(q[n][k]);
            colour[n][3] = 1.0f;
        }
        if (!four) colour[3][3] = 0.0f; // three-colour blocks: index 3 is transparent black
    }

    // BC4-style channel block (also the alpha of BC3), interpolated in float.
    void loadChannel(const std::uint8_t* b, int slot, bool snorm) {
        std::uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(b[2 + i]) << (8 * i);
        channelBits[slot] = bits;
        float e0, e1;
        bool eight;
        if (snorm) {
            e0 = detail::snorm8(b[0]);
            e1 = detail::snorm8(b[1]);
            eight = static_cast<std::int8_t>(b[0]) > static_cast<std::int8_t>(b[1]);
        } else {
            e0 = detail::unorm8(b[0]);
            e1 = detail::unorm8(b[1]);
            eight = b[0] > b[1];
        }
        float* p = channel[slot];
        p[0] = e0;
        p[1] = e1;
        if (eight) {
            for (int s = 2; s < 8; ++s) p[s] = (static_cast<float>(8 - s) * e0 + static_cast<float>(s - 1) * e1) / 7.0f;
        } else {
            for (int s = 2; s < 6; ++s) p[s] = (static_cast<float>(6 - s) * e0 + static_cast<float>(s - 1) * e1) / 5.0f;
            p[6] = snorm ? -1.0f : 0.0f;
            p[7] = 1.0f;
        }
    }

    void load(const std::uint8_t* b) {
        block = b;
        switch (format) {
        case format::BC1_TYPELESS: case format::BC1_UNORM: case format::BC1_UNORM_SRGB:
            loadColour(b, false, format == format::BC1_UNORM_SRGB);
            break;
        case format::BC2_TYPELESS: case format::BC2_UNORM: case format::BC2_UNORM_SRGB:
            loadColour(b + 8, true, format == format::BC2_UNORM_SRGB);
            break;
        case format::BC3_TYPELESS: case format::BC3_UNORM: case format::BC3_UNORM_SRGB:
            loadColour(b + 8, true, format == format::BC3_UNORM_SRGB);
            loadChannel(b, 0, false);
            break;
        case format::BC4_TYPELESS: case format::BC4_UNORM: case format::BC4_SNORM:
            loadChannel(b, 0, format == format::BC4_SNORM);
            break;
        default:
            loadChannel(b, 0, format == format::BC5_SNORM);
            loadChannel(b + 8, 1, format == format::BC5_SNORM);
            break;
        }
    }
};

} // namespace sgpu_kernel
