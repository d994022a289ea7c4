#pragma once
// Switches of live material work, each read once per process, and the emitter test of
// rows that live additions may enter into the emitter tables.

#include <cstdint>
#include <span>

// Off only when the variable holds at most 7 characters and begins with "0".
bool switchOffByZero(const char* value);

bool liveAddEmittersEnabled();   // HALCYTE_LIVE_ADD_EMITTERS
bool liveAddMapsEnabled();       // HALCYTE_LIVE_ADD_MAPS
bool liveAddTexturesEnabled();   // HALCYTE_LIVE_ADD_TEXTURES
bool liveLobeMapsEnabled();      // HALCYTE_LIVE_LOBE_MAPS

// The row's flag word (word 7) when the row is a plain emitter: bit 0 set, none of bits 4,
// 5 (allowed with emission maps), 6 and 8-31, emission words 4-6 finite and not negative;
// else 0. `emittersOn` and `emissionMapsOn` are the switches.
std::uint32_t liveEmitterFlags(std::span<const std::uint32_t, 28> row, bool allowEmissionMaps, bool emittersOn,
                               bool emissionMapsOn);
