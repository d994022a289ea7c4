#pragma once
// The Light Mix panel of the Lights tab: its controls on the studio's main window, the
// owner-drawn list of rows, the commands its buttons, clicks and menus send, the slider and
// the detail rows. The rows and values live in the model; this file is the window side.

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

class LightMixPanel {
public:
    // Loads the scene folder's rows; a lights.bin that fails leaves the rows read before it
    // and its sentence in `loadError`.
    LightMixPanel(wl::WindowHandle parent, wl::Font font, LightingSettings* settings,
                  const std::filesystem::path& sceneFolder);
    ~LightMixPanel();
    LightMixPanel(const LightMixPanel&) = delete;
    LightMixPanel& operator=(const LightMixPanel&) = delete;

    LightMixModel model;
    std::string loadError;

    // Hooks the tab installs.
    std::function<void(bool)> setOutlinesShown;
    std::function<void()> outlinesChanged;
    // Called after every refresh: the saved values and viewer lights may have changed.
    std::function<void()> changed;
    // Applying the values to the linked host: shown while available, counting what it would send.
    std::function<bool()> applyAvailable;
    std::function<std::string()> hostName;
    std::function<std::size_t()> unappliedCount;
    std::function<void()> applyToHost;
    // A note shown in brackets after a scene light's or material row's name.
    std::function<std::string(std::uint32_t)> rowNote;
    bool applyShown = false;

    bool handleCommand(int id, int code);
    bool paintRows(const wl::DrawItemStruct& item);
    bool onSliderScroll(wl::WindowHandle control, int code);
    void refresh();
    void refreshApplyButton();
    void rebuildRows();
    void layoutDetails();
    void setDetailsBounds(int x, int y, int width);
    void setVisible(bool visible);
    void selectRow(std::uint32_t id);
    void restoreLightValues(const std::vector<LightOverride>& values);
    void setViewerLights(const std::vector<ViewerLight>& lights);
    void logState() const;
    int columnAt(int x) const;
    bool ownsControl(wl::WindowHandle w) const;

    // Public for the list's subclass.
    wl::WindowHandle list = 0, columnHeader = 0, editBox = 0;
    wl::WindowHandle parent = 0;
    std::uint32_t clickedId = kNoRow;
    int headerClickX = -1000;
    // The row under the pointer (`kNoRow` when none) gives the list its tooltip.
    std::uint32_t hoverId = kNoRow;
    void hoverRow(int item);
    void beginValueEdit(std::uint32_t id);
    void endValueEdit(bool commit);

private:
    wl::WindowHandle createControl(const char* cls, const char* text, std::uint32_t style, int id);
    void place(wl::WindowHandle w, int x, int y, int width, int height, bool show);
    void buildControls();
    void chooseShowFilter();
    void addIesLight();
    int scaled(int v) const;

    wl::Font font_ = 0;
    LightingSettings* settings_ = nullptr;
    std::vector<wl::WindowHandle> controls_;
    wl::WindowHandle applyButton_ = 0;
    wl::WindowHandle intensityRow_ = 0, search_ = 0, showButton_ = 0, outlineSwitch_ = 0, onButton_ = 0,
                     colourButton_ = 0, intensityLabel_ = 0, slider_ = 0, resetButton_ = 0, enableAll_ = 0,
                     disableAll_ = 0, summary_ = 0, deleteButton_ = 0, shadowsButton_ = 0;
    std::array<wl::WindowHandle, 4> addButtons_{}, switches_{};
    std::vector<wl::WindowHandle> viewerRows_;  // the twelve viewer detail rows
    wl::WindowHandle sunRow_ = 0;
    std::array<wl::Colour, 16> customColours_{};
    SliderDrag drag_;
    int sliderPosition_ = 0;
    int x_ = 0, y_ = 0, width_ = 200;
    bool visible_ = false;
    std::uint32_t editRowId_ = kNoRow;
};

}  // namespace lightmix
