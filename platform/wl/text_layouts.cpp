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
};

struct Layouts {
    std::list<Kept> order;  // most recently used first
    std::unordered_map<Key, std::list<Kept>::iterator, KeyHash> index;
    ~Layouts() {
        for (Kept& k : order) g_object_unref(k.layout);
    }
};
thread_local Layouts t_layouts;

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

}  // namespace

PangoLayout* textLayout(Font font, const std::string& text, int underlineAt, const TextLayoutShape& shape) {
    Layouts& kept = t_layouts;
    PangoFontDescription* description = fontDescription(font);
    Key key{text, font, description, underlineAt, shape};
    if (const auto found = kept.index.find(key); found != kept.index.end()) {
        kept.order.splice(kept.order.begin(), kept.order, found->second);
        return found->second->layout;
    }
    PangoLayout* layout = makeLayout(key, description);
    kept.order.push_front(Kept{key, layout});
    kept.index.emplace(std::move(key), kept.order.begin());
    if (kept.order.size() > kKeptLayouts) {
        kept.index.erase(kept.order.back().key);
        g_object_unref(kept.order.back().layout);
        kept.order.pop_back();
    }
    return layout;
}

std::size_t keptTextLayoutCount() { return t_layouts.order.size(); }

}  // namespace wl
