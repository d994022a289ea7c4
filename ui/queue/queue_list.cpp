/*
 * Gives the job list its hint while empty, its tooltip under the pointer and its check box presses
 * by handling window messages ahead of the list's own procedure. subclassQueueList allocates one
 * QueueListState per list and hands its address to queueListProc, which uses it for each message
 * and deletes it at WM_NCDESTROY. The jobs are read from renderRunState() at each message, not
 * cached, and changes go out through the panel's two callbacks.
 */
#include "ui/queue/queue_list.h"

#include "platform/wl/controls.h"
#include "ui/owner_buttons.h"
#include "ui/queue/queue_panel_texts.h"
#include "ui/queue/render_workspace.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

#include <cmath>
#include <optional>
#include <string>

namespace render_queue {
namespace {

struct QueueListState {
    QueueListPanel panel;
    // What the list's tooltip says now, and for which row.
    std::optional<std::size_t> hoverRow;
    // Compared along with the row, because the same row can show another job or new details after
    // an edit.
    std::string hoverText;
};

// The row under a list point; none outside the rows.
std::optional<std::size_t> rowAt(wl::WindowHandle list, std::intptr_t point) {
    // The low word is the row, the high word an outside flag: 0x00010003 has the flag set and
    // gives none, 0x00000003 gives row 3.
    const std::intptr_t hit = wl::sendMessage(list, wl::LB_ITEMFROMPOINT, 0, point);
    if ((hit >> 16) & 0xFFFF) return std::nullopt;
    return static_cast<std::size_t>(hit & 0xFFFF);
}

void paintEmptyQueue(wl::WindowHandle list) {
    BufferedPaint paint(list);
    wl::Dc& dc = paint.dc();
    const wl::Rect client = paint.clientRect();
    dc.fillRect(client, wl::rgb(0x27, 0x27, 0x27));
    dc.setTextColor(wl::rgb(0xAB, 0xAB, 0xAB));
    dc.setBkMode(wl::TRANSPARENT);
    if (const wl::Font font = shellUiFont()) dc.selectFont(font);
    const int inset = static_cast<int>(std::lround(14 * uiScale(list)));
    wl::Rect text{client.left + inset, client.top + inset, client.right - inset, client.bottom - inset};
    dc.drawText(kEmptyQueueText, text, wl::DT_CENTER | wl::DT_WORDBREAK | wl::DT_NOPREFIX);
}

void hover(wl::WindowHandle list, QueueListState& state, std::intptr_t point) {
    const std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    const std::optional<std::size_t> row = rowAt(list, point);
    const std::string text = row && *row < queue.size() ? queueJobTooltipText(queue[*row]) : kQueueListTooltip;
    // Mouse moves come in streams; the tooltip is touched only when the row or its text changed.
    if (row == state.hoverRow && text == state.hoverText) return;
    state.hoverRow = row;
    state.hoverText = text;
    updateTooltipText(list, text.c_str());
}

std::intptr_t queueListProc(wl::WindowHandle w, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                            std::uintptr_t id, std::uintptr_t ref) {
    QueueListState& state = *reinterpret_cast<QueueListState*>(ref);
    const RenderQueueRunState& run = renderRunState();
    switch (message) {
        case wl::WM_PAINT:
            if (wl::sendMessage(w, wl::LB_GETCOUNT, 0, 0) == 0) {
                paintEmptyQueue(w);
                return 0;
            }
            break;
        case wl::WM_KEYUP:
        case wl::WM_LBUTTONUP: {
            // The list handles the key or click first, so the selection is already the new one
            // when the job buttons follow it.
            const std::intptr_t result = wl::defSubclassProc(w, message, wParam, lParam);
            if (!run.queueRunning && !run.highQualityActive && state.panel.enableJobButtons) state.panel.enableJobButtons();
            return result;
        }
        case wl::WM_MOUSEMOVE:
            hover(w, state, lParam);
            break;
        case wl::WM_LBUTTONDOWN:
            // The check box, while nothing renders that the queue's flags could change under.
            if (wl::xParam(lParam) < kQueueCheckBoxRight && !run.queueRunning && !run.highQualityActive &&
                !run.queueJobInStudio) {
                const std::optional<std::size_t> row = rowAt(w, lParam);
                if (row && *row < run.queue.size() && state.panel.toggleJob) {
                    state.panel.toggleJob(*row);
                    // The list box does not see this press; toggleJob selects the row itself.
                    return 0;
                }
            }
            break;
        case wl::WM_NCDESTROY: {
            wl::removeWindowSubclass(w, queueListProc, id);
            // `state` is gone after this line, so the last call may use nothing but the message's
            // own arguments.
            delete &state;
            return wl::defSubclassProc(w, message, wParam, lParam);
        }
        default: break;
    }
    return wl::defSubclassProc(w, message, wParam, lParam);
}

}  // namespace

void subclassQueueList(wl::WindowHandle list, QueueListPanel panel) {
    if (!list) return;
    auto* state = new QueueListState{std::move(panel), std::nullopt, kQueueListTooltip};
    // A failed subclass gets no WM_NCDESTROY, so the state has to be freed here.
    if (!wl::setWindowSubclass(list, queueListProc, kQueueListSubclassId, reinterpret_cast<std::uintptr_t>(state))) delete state;
}

}  // namespace render_queue
