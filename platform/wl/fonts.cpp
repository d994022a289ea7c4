/*
 * Maps integer font handles to Pango descriptions and gives each thread a Pango context with fixed
 * rendering options. createFont builds the description once; fontDescription hands it out later
 * for use with the context from pangoContext. The handle table is shared by all threads under one
 * mutex, while the font map and context are thread-local. That mutex is not recursive, and
 * defaultGuiFont takes it on first use through createFont, so defaultGuiFont must be called before
 * locking.
 */
#include "platform/wl/fonts.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

namespace wl {
namespace {

// The layer's fontconfig file: the system's fonts plus Open Sans, with the studio's face
// "Segoe UI" bound to Open Sans so that widths never depend on the machine.
constexpr const char* kFontConfig = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>/usr/share/fonts/truetype/open-sans</dir>
  <match target="pattern">
    <test qual="any" name="family"><string>Segoe UI</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Open Sans</string></edit>
  </match>
</fontconfig>
)";

// The table owns the description. There is no destructor, so copies share the pointer and
// deleteFont is the one place that frees it.
struct FontRecord {
    LogFont logFont;
    PangoFontDescription* description = nullptr;
};

std::mutex g_fontsMutex;
std::map<Font, FontRecord>& fonts() {
    static std::map<Font, FontRecord> m;
    return m;
}
std::atomic<Font> g_nextFont{0x7000};

// Built once, on first use, and shared by the font maps of all threads.
FcConfig* layerConfig() {
    static FcConfig* config = [] {
        FcInit();
        FcConfig* c = FcConfigCreate();
        if (!FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(kFontConfig), FcTrue)) {
            FcConfigDestroy(c);
            // If the text does not parse, the process's current fontconfig setup is used, with an
            // added reference, and the binding to Open Sans is absent.
            return FcConfigReference(nullptr);
        }
        // Parsing only records the font directories; this call scans them and fills the font set.
        FcConfigBuildFonts(c);
        return c;
    }();
    return config;
}

PangoFontDescription* describe(const LogFont& f) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.face.empty() ? "Segoe UI" : f.face.c_str());
    pango_font_description_set_weight(d, static_cast<PangoWeight>(f.weight <= 0 ? 400 : f.weight));
    pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // A height of -11 gives 11 pixels. A positive height measures the whole cell and is scaled
    // down to the em, so 20 gives 14.68; 0 means the default of 13.
    double px = f.height < 0 ? -f.height : f.height > 0 ? f.height * 0.734 : 13.0;
    // An absolute size is in device units, so the context's resolution does not scale it: 11
    // pixels are stored as 11 * 1024 = 11264.
    pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
    return d;
}

// Released when its thread ends, so a context must not be passed on to a thread that may outlive
// this one.
struct ThreadPango {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    ~ThreadPango() {
        if (context) g_object_unref(context);
        if (map) g_object_unref(map);
    }
};
thread_local ThreadPango t_pango;

}  // namespace

Font createFont(const LogFont& logFont) {
    FontRecord record{logFont, describe(logFont)};
    std::lock_guard<std::mutex> lock(g_fontsMutex);
    Font handle = g_nextFont++;
    fonts()[handle] = record;
    return handle;
}

bool deleteFont(Font font) {
    if (font == defaultGuiFont()) return false;
    std::lock_guard<std::mutex> lock(g_fontsMutex);
    auto it = fonts().find(font);
    if (it == fonts().end()) return false;
    pango_font_description_free(it->second.description);
    fonts().erase(it);
    return true;
}

bool getFontInfo(Font font, LogFont& out) {
    std::lock_guard<std::mutex> lock(g_fontsMutex);
    auto it = fonts().find(font);
    if (it == fonts().end()) return false;
    out = it->second.logFont;
    return true;
}

Font defaultGuiFont() {
    // The first call adds the stock font to the table, so from then on liveFontCount includes it.
    static Font stock = createFont(LogFont{-11, 400, false, false, "Segoe UI"});
    return stock;
}

int liveFontCount() {
    std::lock_guard<std::mutex> lock(g_fontsMutex);
    return static_cast<int>(fonts().size());
}

PangoFontDescription* fontDescription(Font font) {
    Font stock = defaultGuiFont();
    std::lock_guard<std::mutex> lock(g_fontsMutex);
    auto it = fonts().find(font);
    // An unknown or deleted handle draws with the stock font. The pointer returned stays valid
    // only until deleteFont is called for its handle.
    if (it == fonts().end()) it = fonts().find(stock);
    return it == fonts().end() ? nullptr : it->second.description;
}

PangoContext* pangoContext() {
    if (!t_pango.context) {
        t_pango.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        // The configuration goes in before any font is loaded, so that no lookup is answered from
        // the system's own setup.
        if (t_pango.map && PANGO_IS_FC_FONT_MAP(t_pango.map)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(t_pango.map), layerConfig());
        t_pango.context = pango_font_map_create_context(t_pango.map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        // With metrics unhinted, advances are not rounded to whole pixels and text widths scale
        // evenly with the size.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(t_pango.context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(t_pango.context, 96.0);
    }
    return t_pango.context;
}

std::string resolvedFamily(const std::string& face) {
    PangoFontDescription* d = describe(LogFont{-13, 400, false, false, face});
    PangoFont* font = pango_font_map_load_font(pango_context_get_font_map(pangoContext()), pangoContext(), d);
    std::string out;
    if (font) {
        PangoFontDescription* real = pango_font_describe(font);
        // The family string belongs to the description, so it is copied before that is freed. An
        // empty result means that no font was loaded.
        if (const char* family = pango_font_description_get_family(real)) out = family;
        pango_font_description_free(real);
        g_object_unref(font);
    }
    pango_font_description_free(d);
    return out;
}

}  // namespace wl
