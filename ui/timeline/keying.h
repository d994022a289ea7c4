#pragma once
// Keying the timeline from the studio's own controls: every numeric row that edits an
// animatable value carries its channel and a key marker; clicking the marker sets or removes a
// key at the current frame, its arrows jump to the neighbouring keys, and editing an animated
// value re-keys it. The exposure time row keys the shutter list. UI thread only.

#include "platform/wl/wl_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace timeline {

inline constexpr int kExposureTimeChannel = 1000;

// The editor's time (or the start frame) snapped to a whole frame.
double currentKeyTime();
// 0 the channel has no keys, 1 none at the current key time, 2 one there.
int channelKeyState(int channel);
void keyButtonClicked(wl::WindowHandle row, int channel, int direction);
void keyableValueChanged(wl::WindowHandle row, int channel);
void exposureTimeKeyCommand(int direction);
void setChannelKeyFromCurrent(std::size_t channel, double time);
void setExposureTimeKey(double time);
// The editor's "key" command of a track row: 0 Scene, 1 Sun, 2 Cameras.
void keyTrackRow(std::uint8_t row, double time);
void refreshAfterKeyEdit();
// Marks the keyable numeric rows among the shell window's children and installs the row hooks.
void installKeyableRowHooks();
const std::vector<wl::WindowHandle>& keyableRows();

}  // namespace timeline
