#include "platform/wl/text_layouts.h"

#include "platform/wl/fonts.h"

#include <pango/pangocairo.h>

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>

namespace wl {
namespace {

// Enough for a long list of cards painted whole (three texts each) at two sizes.
constexpr std::size_t kKeptLayouts = 2048;
// The coverage images' bytes kept at most (a list of cards holds a few megabytes).
constexpr std::size_t kKeptCoverageBytes = 32u << 20;

struct Key {
    std::string text;
    Font font = 0;
    const PangoFontDescription* description = nullptr;  // a deleted font falls back to another
    int underlineAt = -1;
    TextLayoutShape shape;
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const {
        std::size_t h = std::hash<std::string>{}(k.text);
        for (std::size_t v : {static_cast<std::size_t>(k.font), reinterpret_cast<std::size_t>(k.description),
                              static_cast<std::size_t>(k.underlineAt + 1), static_cast<std::size_t>(k.shape.width),
                              static_cast<std::size_t>(k.shape.wrap) | static_cast<std::size_t>(k.shape.ellipsis) << 1 |
                                  static_cast<std::size_t>(k.shape.align) << 2})
            h = h * 1000003u ^ v;
        return h;
    }
};

struct Kept {
    Key key;
    PangoLayout* layout = nullptr;
    int draws = 0;
    bool rasterised = false, direct = false;
    TextCoverage coverage;
    std::size_t coverageBytes = 0;
};

void release(Kept& k) {
    g_object_unref(k.layout);
    if (k.coverage.mask) cairo_surface_destroy(k.coverage.mask);
}

struct Layouts {
    std::list<Kept> order;  // most recently used first
    std::unordered_map<Key, std::list<Kept>::iterator, KeyHash> index;
    std::size_t coverageBytes = 0;
    ~Layouts() {
        for (Kept& k : order) release(k);
    }
};
thread_local Layouts t_layouts;

// The layout's ink rasterised alone. Glyphs are laid at the same fractions of a pixel as when
// the layout is drawn at whole-pixel places, so the coverage matches a direct draw. False for
// a text too large to keep (a page of it), which is drawn directly.
bool rasterise(PangoLayout* layout, TextCoverage& c, std::size_t& bytes) {
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    if (ink.width <= 0 || ink.height <= 0) return true;
    if (static_cast<std::size_t>(ink.width + 2) * static_cast<std::size_t>(ink.height + 2) > kKeptCoverageBytes / 16)
        return false;
    // A pixel of margin: antialiased edges may reach past the rounded ink box.
    c = TextCoverage{nullptr, ink.x - 1, ink.y - 1};
    const int width = ink.width + 2, height = ink.height + 2;
    // Drawn over a clear ARGB image, where glyphs that touch blend as they do over a picture
    // (an A8 target adds them), then kept as its alpha alone.
    cairo_surface_t* drawn = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(drawn);
    cairo_translate(cr, -c.left, -c.top);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    if (cairo_surface_status(drawn) != CAIRO_STATUS_SUCCESS || cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(drawn);
        cairo_surface_destroy(mask);
        return false;
    }
    cairo_t* alpha = cairo_create(mask);
    cairo_set_operator(alpha, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(alpha, drawn, 0, 0);
    cairo_paint(alpha);
    cairo_destroy(alpha);
    cairo_surface_destroy(drawn);
    cairo_surface_flush(mask);
    c.mask = mask;
    bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(mask)) * static_cast<std::size_t>(height);
    return true;
}

void dropOldest(Layouts& kept) {
    Kept& last = kept.order.back();
    kept.coverageBytes -= last.coverageBytes;
    kept.index.erase(last.key);
    release(last);
    kept.order.pop_back();
}

PangoLayout* makeLayout(const Key& key, PangoFontDescription* description) {
    PangoLayout* layout = pango_layout_new(pangoContext());
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, key.text.c_str(), static_cast<int>(key.text.size()));
    if (key.underlineAt >= 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        u->start_index = static_cast<unsigned>(key.underlineAt);
        std::size_t len = 1;
        const unsigned char lead = static_cast<unsigned char>(key.text[static_cast<std::size_t>(key.underlineAt)]);
        if (lead >= 0xF0) len = 4;
        else if (lead >= 0xE0) len = 3;
        else if (lead >= 0xC0) len = 2;
        u->end_index = static_cast<unsigned>(static_cast<std::size_t>(key.underlineAt) + len);
        pango_attr_list_insert(attrs, u);
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    const TextLayoutShape& s = key.shape;
    if (s.width > 0 && s.wrap) {
        pango_layout_set_width(layout, s.width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else if (s.width > 0 && s.ellipsis) {
        pango_layout_set_width(layout, s.width * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    if (s.align) pango_layout_set_alignment(layout, s.align == 1 ? PANGO_ALIGN_CENTER : PANGO_ALIGN_RIGHT);
    return layout;
}

Kept& keptLayout(Font font, const std::string& text, int underlineAt, const TextLayoutShape& shape) {
    Layouts& kept = t_layouts;
    PangoFontDescription* description = fontDescription(font);
    Key key{text, font, description, underlineAt, shape};
    if (const auto found = kept.index.find(key); found != kept.index.end()) {
        kept.order.splice(kept.order.begin(), kept.order, found->second);
        return *found->second;
    }
    PangoLayout* layout = makeLayout(key, description);
    kept.order.push_front(Kept{key, layout});
    kept.index.emplace(std::move(key), kept.order.begin());
    if (kept.order.size() > kKeptLayouts) dropOldest(kept);
    return kept.order.front();
}

}  // namespace

PangoLayout* textLayout(Font font, const std::string& text, int underlineAt, const TextLayoutShape& shape) {
    return keptLayout(font, text, underlineAt, shape).layout;
}

PangoLayout* textLayoutForDrawing(Font font, const std::string& text, int underlineAt, const TextLayoutShape& shape,
                                  const TextCoverage** coverage) {
    Kept& k = keptLayout(font, text, underlineAt, shape);
    *coverage = nullptr;
    // Where an underline crosses a glyph's foot a direct draw blends twice, the coverage once,
    // a shade apart: such texts (menu and button labels) are drawn directly every time.
    if (underlineAt >= 0) return k.layout;
    if (!k.rasterised && !k.direct && ++k.draws >= 2) {
        k.rasterised = rasterise(k.layout, k.coverage, k.coverageBytes);
        k.direct = !k.rasterised;
        Layouts& kept = t_layouts;
        kept.coverageBytes += k.coverageBytes;
        while (kept.coverageBytes > kKeptCoverageBytes && kept.order.size() > 1) dropOldest(kept);
    }
    if (k.rasterised) *coverage = &k.coverage;
    return k.layout;
}

std::size_t keptTextLayoutCount() { return t_layouts.order.size(); }

}  // namespace wl
