#include "studio/shell/lights_hookup.h"
#include "studio/shell/shell_trackbars.h"

#include "studio/shell/shell_lifecycle.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/focus_cues.h"
#include "ui/states/undo_brackets.h"
#include "ui/ui_scale.h"

#include <string>

namespace studio {
namespace {

constexpr std::uintptr_t kDarkTrackbarSubclassId = 20531;
constexpr wl::Colour kAccent = 0x0D7DE8, kSecondary = 0xABABAB, kChannel = 0x3A3A3A;
constexpr std::uint32_t kEndTrack = 8;    // TB_ENDTRACK
constexpr std::uint32_t kThumbTrack = 5;  // TB_THUMBTRACK

bool isTrackbar(wl::WindowHandle w) {
    std::string name = wl::getClassName(w);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == "msctls_trackbar32";
}

}  // namespace

void darkenShellTrackbars(wl::WindowHandle main) {
    for (wl::WindowHandle w : wl::descendantWindows(main)) {
        if (!isTrackbar(w)) continue;
        wl::setWindowSubclass(w, darkTrackbarSubclass, kDarkTrackbarSubclassId, 0);
        attachFocusCues(w);
    }
}

std::optional<std::intptr_t> customDrawShellControl(wl::NmCustomDraw& draw) {
    if (draw.dwDrawStage == wl::CDDS_PREPAINT) {
        if (isTrackbar(draw.hdr.hwndFrom)) attachFocusCues(draw.hdr.hwndFrom);
        return wl::CDRF_NOTIFYITEMDRAW;
    }
    if (draw.dwDrawStage != wl::CDDS_ITEMPREPAINT) return std::nullopt;
    wl::Colour colour = kChannel;
    if (draw.dwItemSpec == wl::TBCD_THUMB)
        colour = wl::getFocus() == draw.hdr.hwndFrom && focusCuesVisible() ? kAccent : kSecondary;
    if (draw.hdc) draw.hdc->fillRect(draw.rc, colour);
    return wl::CDRF_SKIPDEFAULT;
}

void onShellTrackbarScroll(std::uintptr_t wParam, wl::WindowHandle trackbar) {
    leaveSampleLimitIdle();
    const bool end = wl::loWord(wParam) == kEndTrack;
    // A drag is one gesture while the thumb is held; a key or page step is a change of its
    // own that merges with quick repeats of the same slider.
    const bool drag = wl::loWord(wParam) == kThumbTrack;
    if (!end) beginUndoGesture(trackbar, drag, !drag);
    // The light lister takes its own rows' scrolls once it exists; every other scroll
    // changes a bound value the labels show.
    offerLightMixSlider(wParam, trackbar);
    refreshAllLabels();
    if (end || !drag) endUndoGesture(trackbar);
}

}  // namespace studio
