#pragma once
// The keys of viewer.ini with the default texts their readers pass, and the readings of
// the keys the studio shell and its screens own.

#include <span>
#include <string>
#include <string_view>

namespace storage {

struct ViewerKeyDefault {
    std::string_view key;
    std::string_view defaultText;
};

// Every key with a fixed default, in the file's documented order (numbered keys such as
// "recentHalcyte1" and per-scene keys are left out; their default is empty).
std::span<const ViewerKeyDefault> viewerKeyDefaults();
// The default text of a key of the table; empty for any other key.
std::string_view viewerKeyDefault(std::string_view key);

// The studio's own keys as their features read them.
bool renderFrameSetting();            // "renderFrame", on unless "0"
int sampleLimitSetting();             // "sampleLimit", 0..1000000, else 4000
bool classicNavigationSetting();      // "navigation" is exactly "classic"
bool pageKeysFlySetting();            // "pageKeysFly", on only if "1"
bool guidesSetting();                 // "guides", on only if "1"
int guideKindsSetting();              // "guideKinds", 1..31, else 1
int guideColorSetting();              // "guideColor", 0..4, else 0
int guideOpacitySetting();            // "guideOpacity", 0..3, else 2
bool selectionOutlineSetting();       // "selectionOutline", on unless "0"
bool alwaysOnTopSetting();            // "alwaysOnTop", on only if "1"
std::string gpuSetting();             // "gpu", default "auto"

// The reading of a "sampleLimit" text: a finite number clamped to 0..1000000, its
// integer part; 4000 when it does not parse.
int sampleLimitFromText(std::string_view text);

}  // namespace storage
