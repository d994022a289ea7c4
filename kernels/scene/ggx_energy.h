#pragma once
// The GGX energy table the trace kernels read for multiple scattering: "ggx-energy.bin" in
// the kernel folder, generated at build time by ggx_energy_generator.cpp. The scene build
// reads and checks it when a material row asks for it (word 24, bit 5) and binds it as a
// one-layer R16G16B16A16_FLOAT texture array at heap slot 15; scenes that do not ask bind
// a 1 x 1 table of (0, 1, 0, 1).
//
// File, little-endian: "GGE1", side 64, channels 4, CRC-32 of the payload (reflected
// polynomial 0xEDB88320, zlib's), then 64 x 64 texels of four half floats, row by row.
// Texel (column i, row j):
//   mu    = (i + 0.5) / 64   the cosine of the viewing angle to the normal
//   alpha = (j + 0.5) / 64   the GGX roughness parameter (alpha = roughness squared)
//   x = E(mu, alpha)         directional albedo of a GGX conductor with a Fresnel factor of 1
//                            and height-correlated Smith masking: the fraction of the light
//                            arriving from mu that single scattering returns, 0..1
//   y = E_avg(alpha)         its cosine-weighted average 2 * integral of E(mu) mu dmu over
//                            0..1 (the 64 columns' midpoint sum), in (0, 1]
//   z = 0, w = 1             (bits 0x0000 and 0x3C00)
// A kernel compensates the energy single scattering loses with the usual multiple-
// scattering lobe: f_ms = (1 - E(mu_o)) (1 - E(mu_i)) / (pi (1 - E_avg)), scaled by the
// Fresnel average.

#include <cstdint>

namespace ggx_energy {

inline constexpr std::uint32_t kMagic = 0x31454747u;  // "GGE1"
inline constexpr std::uint32_t kSide = 64;
inline constexpr std::uint32_t kChannels = 4;
inline constexpr std::uint32_t kSlot = 15;  // absolute heap slot of the table's view

inline float muOf(std::uint32_t column) { return (static_cast<float>(column) + 0.5f) / static_cast<float>(kSide); }
inline float alphaOf(std::uint32_t row) { return (static_cast<float>(row) + 0.5f) / static_cast<float>(kSide); }

}  // namespace ggx_energy
