#pragma once
// The timeline editor: a child window at the bottom of the studio that shows, plays and
// edits the project's animation timeline in place. A transport bar (36 units) is always
// shown; expanded, a body with the editor and playback settings, a ruler, three track rows
// and a footer. All geometry is in design units; the window paints through a world
// transform of the UI scale and divides pointer positions by it. The playback clock is the
// window layer's clock (milliseconds), so tests move time by hand. UI thread only.

#include "app/records/animation_timeline.h"
#include "platform/wl/dc.h"
#include "platform/wl/wl_types.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace timeline {

struct ShotSlot {
    std::size_t index = 0;
    bool valid = false;
    friend bool operator==(const ShotSlot&, const ShotSlot&) = default;
};

struct KeySelection {
    std::uint8_t row = 0;
    double time = 0.0;
    bool valid = false;
};

struct RowSelection {
    std::uint8_t row = 0;
    bool valid = false;
};

struct TimeRange {
    double start = 0.0;
    double end = 0.0;
};

struct MoveHit {
    std::size_t index = 0;
    bool handle = false;  // the end handle rather than the body
};

struct KeyHit {
    std::uint8_t row = 0;
    double time = 0.0;
};

class TimelineEditor {
public:
    // What the editor tells its owner; each may be empty.
    std::function<void(double)> onTimeChanged;
    std::function<void(std::uint8_t, double)> onKeyRow;
    std::function<void()> onEdited;
    std::function<void()> onRenderRequest;
    std::function<void(bool)> onPlaybackChanged;
    std::function<void(bool)> onExpandedChanged;
    std::function<void(std::size_t)> onAddCurrentView;
    std::function<void()> onAddAllCameras;
    std::function<void()> onRecord;
    std::function<void(wl::Point)> onRecordMenu;
    std::function<void(std::size_t)> onSendFlight;
    std::function<std::string()> sendFlightLabel;

    // Creates the window (800 × 36, collapsed, hidden until placed) and its fields over a
    // timeline it does not own; throws "Cannot register timeline control", "Cannot create
    // timeline control" or "Cannot create timeline field".
    TimelineEditor(wl::WindowHandle parent, wl::Font fieldFont, AnimationTimeline* timeline);
    ~TimelineEditor();
    TimelineEditor(const TimelineEditor&) = delete;
    TimelineEditor& operator=(const TimelineEditor&) = delete;

    void place(int x, int y, int width, int height);
    void setVisible(bool visible);
    void setExpanded(bool expanded);
    void setTime(double time, bool notify);
    void goToFrame(std::int64_t frame, bool notify);
    void startPlayback();
    void stopPlayback();
    void setRowMasks(const std::array<bool, 5>& ownKeysOverHost, const std::array<bool, 5>& hostDriven);
    void setRecording(bool recording);
    void timelineReloaded();
    ShotSlot dropIndexAt(wl::Point screen) const;
    ShotSlot dropIndexAtDesign(wl::Point design) const;
    void setDropIndicator(ShotSlot slot);
    void insertShot(std::size_t position, CameraShot shot);
    wl::Rect moveSegmentRect(std::size_t shot) const;

    // Geometry and text.
    void layout();
    void resize(int width, int height);  // client size in design units
    TimeRange viewRange() const;
    int timeToX(double t) const;
    double xToTime(double x) const;
    double snapTime(double t) const;
    std::string formatTime(double t) const;
    wl::Rect cardRect(std::size_t shot) const;
    std::optional<std::size_t> cardAt(int x, int y) const;
    std::optional<MoveHit> moveAt(int x, int y) const;
    std::optional<KeyHit> keyAt(int x, int y) const;
    std::size_t insertIndexAtX(int x) const;
    int trackRight() const;  // R
    int trackWidth() const;  // W
    double startTime() const;
    double endTime() const;
    std::int64_t currentFrame() const;

    // Selections and edits.
    void selectShot(std::size_t index);
    void selectMove(std::size_t index);
    void deleteSelection();
    void shotsChanged(bool evenOut);
    void notifyEdited();
    void keyRowAtPlayhead(std::uint8_t row);
    // The one way a move length is set by hand; turns automatic even speed off.
    void setMoveDuration(std::size_t shot, double seconds);
    // The inline field over a move ("2.5", or frames as "75f").
    void openDurationEdit(std::size_t shot);
    void commitDurationEdit();
    void cancelDurationEdit();

    // Transport and settings (timeline_transport.cpp).
    bool buttonEnabled(int button) const;
    bool buttonActive(int button) const;
    void pressButton(int button);
    void playbackTick();
    void setPlaybackSpeed(double speed);
    void commitField(int field);
    void refreshFields();
    // Sets a field's text as if typed (tests and the studio's commands).
    void setFieldText(int field, const std::string& text);
    std::string fieldText(int field) const;

    // Painting (timeline_paint.cpp): the whole control into a DC already scaled to design units.
    void paint(wl::Dc& dc);
    // The footer's summary line of key times, cameras, the path and the host animation.
    std::string footerText() const;

    // Input (timeline_input.cpp), positions in design units.
    void leftPress(wl::Point p, bool doubleClick);
    void pointerMoved(wl::Point p);
    void leftRelease();
    void captureLost();
    void rightRelease(wl::Point p, wl::Point screen);
    void wheel(int delta);
    bool keyDown(std::uintptr_t key);
    wl::Point toDesign(wl::Point client) const;
    void repaint();

    // Context menus (timeline_menus.cpp) at the screen point of the last right click.
    void showKeyMenu();
    void showMoveMenu(std::size_t shot);
    void showCameraMenu(ShotSlot card, std::size_t insertPosition);
    void applyKeyModes(std::uint16_t interpolation, std::uint16_t easeIn, std::uint16_t easeOut);

    wl::WindowHandle window = 0;
    wl::Font fieldFont = 0;
    wl::Font smallFont = 0, titleFont = 0, normalFont = 0;
    float uiScale = 1.0f;
    AnimationTimeline* timeline = nullptr;
    std::array<wl::Rect, 17> buttons{};
    std::array<wl::WindowHandle, 5> fields{};
    std::array<wl::Rect, 5> fieldFrames{};
    wl::WindowHandle durationField = 0;  // id 150
    std::size_t durationShot = 0;
    bool durationOpen = false, durationCancelled = false;
    wl::Point menuPoint{};  // screen point of the last right click
    wl::Rect timeBox{314, 4, 418, 32};
    wl::Rect strip{};
    int width = 800, height = 36;
    bool expanded = false;
    double currentTime = 0.0;
    bool playing = false;
    double playStartTime = 0.0;
    std::int64_t playStartCounter = 0;
    std::int64_t counterFrequency = 1000;
    KeySelection keySelection;
    RowSelection selectedRow;
    ShotSlot shotSelection, dropIndicator, moveSelection;
    int dragMode = 0;
    double keyDragTarget = 0.0;
    double moveDragDuration = 0.0;
    int pressX = 0;
    bool cardMoved = false;
    int hoverButton = -1;
    std::array<bool, 5> ownKeysOverHost{}, hostDriven{};
    bool recording = false;

    // The picture of everything but the time display and the playheads, kept while nothing
    // it shows changes, so playback repaints only what moves.
    struct PaintCache {
        std::unique_ptr<wl::Bitmap> image;
        std::vector<double> state;
        AnimationTimeline timeline;  // without the host's tracks, which are not drawn
    };
    PaintCache paintCache;

private:
    void paintStill(wl::Dc& dc);
    void paintMoving(wl::Dc& dc);
    std::vector<double> paintState(const wl::XForm& m) const;
    void paintTransportBar(wl::Dc& dc);
    void paintTransportTime(wl::Dc& dc);
    void paintBody(wl::Dc& dc);
    void paintRows(wl::Dc& dc);
    void paintCameraPath(wl::Dc& dc);
    void paintPlayhead(wl::Dc& dc);
};

// Tests pick a context menu's item here instead of showing the menu: given the menu,
// the id to run (0 dismisses).
std::function<std::uint32_t(wl::MenuHandle)>& timelineMenuChooser();

// Two timer ticks per frame, at least 5 ms apart.
std::uint32_t playbackTimerPeriod(double fps);

// The window layer's clock as the editor's performance counter (milliseconds).
std::int64_t performanceCounter();

// Rounding used across the editor: half away from zero, and to nearest with ties to even.
inline std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }
std::int64_t roundEven(double v);

}  // namespace timeline
