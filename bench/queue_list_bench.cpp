// The render panel's painting and the output dialog's description, for queue_bench:
//
//   QUEUE LIST jobs=256 scale=1|2 paint_ms=… frame_ms=16.7 ratio=… memset_ms=…
//       A full repaint of 256 job cards (thumbnails already made), each into its row of a list
//       window 15 cards high, as scrolling through the whole list paints them; ratio = paint_ms /
//       a 60 Hz frame. Target <= 0.5. memset_ms: memset of the same card areas in the same order,
//       the floor that writing every card's pixels once sets on this machine.
//   OUTPUT DESCRIPTION elements=28 refresh_us=… frame_ms=16.7 ratio=…
//       One keystroke in the output dialog: its controls read with every check and the
//       description of 28 elements written. Target <= 0.05.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench_timing.h"
#include "queue_list_bench.h"
#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "ui/queue/job_card_paint.h"
#include "ui/queue/job_thumbnail.h"
#include "ui/render/output_controls.h"
#include "ui/render/output_summaries.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median milliseconds of nine runs of `work`.
template <typename Work>
double medianOfNine(const Work& work) {
    std::vector<double> times;
    for (int k = 0; k < 9; ++k) {
        const auto start = bench_timing::Clock::now();
        work();
        times.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    return median(times);
}

}  // namespace

void runQueueListBench() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "halcyte-queue-bench";
    fs::create_directories(folder);
    std::vector<RenderQueueEntry> queue(256);
    for (std::size_t i = 0; i < queue.size(); ++i) {
        RenderQueueEntry& e = queue[i];
        e.name = "Camera " + std::to_string(i + 1);
        e.status = i % 3 == 0 ? "Saved" : "Ready";
        e.enabled = i % 7 != 0;
        e.job.elements = {2, 8};
        e.job.output = folder / ("shot-" + std::to_string(i) + ".png");
        if (!fs::exists(e.job.output)) {
            wl::Bitmap picture(640, 360);
            std::uint32_t* p = picture.pixels();
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x) p[y * picture.stride() + x] = static_cast<std::uint32_t>((x * 255 / 640) << 16 | (y * 255 / 360) << 8 | i);
            picture.markDirty();
            picture.savePng(e.job.output.string());
        }
    }
    for (int scale : {1, 2}) {
        const int width = 307 * scale, rowHeight = 60 * scale, visibleRows = 15;
        wl::Bitmap target(width, rowHeight * visibleRows);
        wl::LogFont logFont;
        logFont.height = -13 * scale;
        const wl::Font font = wl::createFont(logFont);
        render_queue::CardPaintContext context;
        context.queue = &queue;
        context.jobList = wl::WindowHandle{1};
        context.font = font;
        context.scale = static_cast<float>(scale);
        const auto paintAll = [&] {
            for (std::uint32_t i = 0; i < queue.size(); ++i) {
                wl::Dc dc(target, {0, 0}, {0, 0, width, rowHeight * visibleRows});
                wl::DrawItemStruct item;
                item.ctlId = render_queue::kJobListId;
                item.itemId = i;
                item.itemState = i == 5 ? wl::ODS_SELECTED : 0;
                item.hwndItem = context.jobList;
                item.hDC = &dc;
                const int top = static_cast<int>(i % visibleRows) * rowHeight;
                item.rcItem = {0, top, width, top + rowHeight};
                render_queue::paintQueueJobCard(item, context);
            }
        };
        paintAll();  // makes the thumbnails
        // The card areas are whole rows of the target, so each is one run of memory.
        const auto clearAll = [&] {
            for (std::uint32_t i = 0; i < queue.size(); ++i) {
                const int top = static_cast<int>(i % visibleRows) * rowHeight;
                std::memset(target.pixels() + static_cast<std::size_t>(top) * target.stride(), static_cast<int>(i & 0xFF),
                            static_cast<std::size_t>(rowHeight) * target.stride() * 4);
            }
        };
        const double paint = medianOfNine(paintAll), cleared = medianOfNine(clearAll);
        std::printf("QUEUE LIST jobs=256 scale=%d paint_ms=%s frame_ms=16.7 ratio=%s memset_ms=%s\n", scale,
                    bench_timing::two(paint).c_str(), bench_timing::three(paint / kFrameMs).c_str(),
                    bench_timing::two(cleared).c_str());
        wl::deleteFont(font);
        render_queue::forgetJobThumbnails();
    }

    render_output::RenderOutputDialogState state;
    state.outputPath = "/renders/shot.png";
    state.elementMask = ~1u & 0x1FFFFFFEu;
    state.options.namingPattern = "<name>_<element>";
    state.options.lightSelect = "auto";
    render_output::RenderOutputControls controls = render_output::fillRenderOutputControls(state);
    std::vector<double> times;
    std::size_t length = 0;
    for (int k = 0; k < 2001; ++k) {
        controls.jpegQuality = k % 2 ? "90" : "95";  // one keystroke's change
        const auto start = bench_timing::Clock::now();
        render_output::RenderOutputDialogState copy = state;
        const std::string message = render_output::readRenderOutputControls(controls, copy);
        const std::string text = message.empty() ? render_output::describeOutputFiles(copy) : message;
        times.push_back(bench_timing::ms(start, bench_timing::Clock::now()) * 1000.0);
        length += text.size();
    }
    const double refresh = median(times);
    std::printf("OUTPUT DESCRIPTION elements=28 refresh_us=%s frame_ms=16.7 ratio=%s chars=%zu\n", bench_timing::two(refresh).c_str(),
                bench_timing::three(refresh / 1000.0 / kFrameMs).c_str(), length / 2001);
    fs::remove_all(folder);
}
