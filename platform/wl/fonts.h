#pragma once
// Fonts of the layer. "Segoe UI" is the studio's face; the layer's own fontconfig file
// maps it to Open Sans (weights 400, 600 and 700 are Regular, Semibold and Bold), so text
// measures the same on every machine. A GDI height −h is a Pango size of h pixels.
// Text is rendered with fixed font options (grey antialiasing, no hinting).

#include "platform/wl/wl_types.h"

#include <string>

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;

namespace wl {

struct LogFont {
    int height = 0;  // negative: character (em) height in pixels
    int weight = 400;
    bool italic = false, underline = false;
    std::string face = "Segoe UI";
};

// A new font handle; the caller deletes it (deleteFont). 0 when it cannot be made.
Font createFont(const LogFont& logFont);
bool deleteFont(Font font);
bool getFontInfo(Font font, LogFont& out);
// The stock DEFAULT_GUI_FONT (never deleted).
Font defaultGuiFont();
// Number of live font handles (tests check for leaks).
int liveFontCount();

// Pango side, for the DC facade.
PangoFontDescription* fontDescription(Font font);  // owned by the layer
PangoContext* pangoContext();                      // of the calling thread
// The family Pango resolved a face to ("Open Sans" for "Segoe UI").
std::string resolvedFamily(const std::string& face);

}  // namespace wl
