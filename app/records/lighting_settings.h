#pragma once
// The lighting block: how a view is lit, exposed, graded and projected, as a
// fixed block of 263 four-byte words. The studio keeps one live block; copies
// travel in undo snapshots, scene states, per-camera looks, render jobs and
// project files. Every word is a float, except word 95, which packs two half
// floats. The block owns nothing and never clamps its values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/records/lighting_words.h"

namespace lighting {

inline constexpr int kWordCount = 263;

// Word indices, named after the words' keys: settings[lighting::word::sunAzimuth].
namespace word {
enum Index : int {
#define HALCYTE_LIGHTING_WORD_ENUM(index, name, label, kind, rounded, def, lo, hi) name = index,
    HALCYTE_LIGHTING_WORDS(HALCYTE_LIGHTING_WORD_ENUM)
#undef HALCYTE_LIGHTING_WORD_ENUM
};
}  // namespace word

enum class WordKind : std::uint8_t {
    Number,     // a continuous value
    Switch,     // 0 or 1; 0.5 or more counts as on
    Choice,     // an enumeration held as a whole number
    Count,      // a whole-number count
    BitSet,     // a whole number whose bits are separate switches
    FileIndex,  // 1-based index into a process-wide file list; 0 = no file
    Packed,     // word 94: cloud shadow bits and step
    HalfPair,   // word 95: two half floats
};

struct WordInfo {
    int index;
    std::string_view key;
    std::string_view label;  // empty when the word has no label of its own
    WordKind kind;
    bool rounded;            // the project reader rounds it to a whole number
    float defaultValue;
    double minimum;          // closed range the project reader accepts
    double maximum;
    bool hasRange() const { return kind != WordKind::FileIndex; }
};

inline constexpr std::array<WordInfo, kWordCount> kWords = {{
#define HALCYTE_LIGHTING_WORD_INFO(index, name, label, kind, rounded, def, lo, hi) \
    WordInfo{index, #name, label, WordKind::kind, rounded, def, lo, hi},
    HALCYTE_LIGHTING_WORDS(HALCYTE_LIGHTING_WORD_INFO)
#undef HALCYTE_LIGHTING_WORD_INFO
}};

// The label undo and history texts show for a word ("Setting" when it has none
// or the index is out of range).
std::string_view wordLabel(int index);

// The index of the word with this key, or -1.
int wordIndex(std::string_view key);

// True when the value is finite and within the word's range widened by the
// tolerance on both ends (project files read with 1e-4). A word without a
// range accepts any finite value.
bool withinRange(int index, double value, double tolerance = 0.0);

}  // namespace lighting

struct LightingSettings {
    std::array<float, lighting::kWordCount> words;

    // Every word takes its default from the table.
    LightingSettings();

    float& operator[](int index) { return words[static_cast<std::size_t>(index)]; }
    float operator[](int index) const { return words[static_cast<std::size_t>(index)]; }

    // Word by word, bit for bit (a packed word or a NaN compares by its bits).
    friend bool operator==(const LightingSettings& a, const LightingSettings& b);

    // Fog is on with a distance above 0; aerial perspective is on with a visibility above 0.
    bool fogActive() const { return words[lighting::word::fogEnabled] >= 0.5f && words[lighting::word::fogDistance] > 0; }
    bool aerialPerspectiveActive() const {
        return words[lighting::word::aerialEnabled] >= 0.5f && words[lighting::word::aerialVisibility] > 0;
    }
};

static_assert(sizeof(LightingSettings) == 4 * lighting::kWordCount);

namespace lighting {

// --- Field sets --------------------------------------------------------------

// Environment field set (71 words): environment, sun, sky, background and plate,
// clouds, finite dome, fog and aerial perspective, daylight balance, environment
// flip and sun disc.
extern const std::array<int, 71> kEnvironmentWords;
// Look field set (146 words): the post words followed by the physical camera words 59-62.
extern const std::array<int, 146> kLookWords;
// Post-processing words (142): the look field set without the physical camera words.
extern const std::array<int, 142> kPostWords;

// Copies exactly the listed words from `from` to `to`; the others stay.
void copyWords(const LightingSettings& from, LightingSettings& to, std::span<const int> words);
// True when the listed words are equal bit for bit.
bool equalWords(const LightingSettings& a, const LightingSettings& b, std::span<const int> words);

void copyEnvironment(const LightingSettings& from, LightingSettings& to);
void copyLook(const LightingSettings& from, LightingSettings& to);
void copyPost(const LightingSettings& from, LightingSettings& to);

// --- Packed words --------------------------------------------------------------

// IEEE-754 binary16 from a float, round to nearest even; overflow gives infinity,
// values below the smallest subnormal give a signed zero; NaN stays NaN.
std::uint16_t halfFromFloat(float value);
float floatFromHalf(std::uint16_t half);

struct DomeCentre {
    float x = 0;
    float y = 0;
};
// Word 95: x in bits 0-15, y in bits 16-31.
float packDomeCentre(float x, float y);
DomeCentre unpackDomeCentre(float word);
void setDomeCentre(LightingSettings& settings, float x, float y);
DomeCentre domeCentre(const LightingSettings& settings);

// Word 94, read as a whole number 0 to 83 (rounded, and limited to that range).
struct CloudShadows {
    bool shadowSun = true;  // bit 0: clouds shadow the sun
    bool coverSun = false;  // bit 1: clouds may cover the sun
    int step = 0;           // value / 4, 0 to 20
    float factor() const { return 1.0f - static_cast<float>(step) / 20.0f; }
};
CloudShadows decodeCloudShadows(float word);
float packCloudShadows(const CloudShadows& shadows);

// Word 75.
inline constexpr int kBackplateFlipHorizontal = 1;
inline constexpr int kBackplateFlipVertical = 2;

// --- Derived values ------------------------------------------------------------

// Exposure in stops from the physical camera words (ISO 60, shutter 61 as
// 1/seconds, f-number 62; 100, 125 and 8 stand in for values not above 0),
// limited to -16..16. ISO 100, 1/125 s and f/8 give -3.8131.
float physicalExposure(const LightingSettings& settings);

// Consumers treat a switch word of 0.5 or more as on.
inline bool isOn(float word) { return word >= 0.5f; }

}  // namespace lighting
