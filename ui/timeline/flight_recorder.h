#pragma once
// Recording a camera flight in the studio: while recording, the live camera is sampled about
// every 8 ms; on stop the capture becomes a smoothed camera path and a new shot at the end of
// the camera path, which starts playing. The raw capture of the last flight stays for
// re-processing with other options. UI thread only.

#include "animation/flight_path.h"
#include "app/records/animation_timeline.h"
#include "platform/wl/wl_types.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace timeline {

inline constexpr std::uintptr_t kFlightTimerId = 4201;
inline constexpr int kFlightRecordCommand = 4200;
inline constexpr double kFlightLimitSeconds = 600.0;

struct FlightRecorderState {
    bool recording = false;
    std::chrono::steady_clock::time_point start;
    bool limitPosted = false;
    std::vector<anim::FlightSample> samples;
    std::vector<anim::FlightSample> lastFlightSamples;
    std::string lastFlightName;
    std::int32_t flightCounter = 1;
};
FlightRecorderState& flightRecorderState();

// Options from the viewer settings "flightSmoothing", "flightEvenSpeed" and "flightTrimIdle"
// and the panel timeline's fps.
anim::FlightOptions readFlightOptions();
void setFlightRecording(bool on);
// Appends one sample of the live camera; at the first sample past 10 minutes it posts the
// record command once, which stops the recording.
void recordFlightSample();
void reapplyFlightOptions();
void showFlightOptionsMenu(wl::Point screen);
CameraShot shotFromFlight(const anim::FlightPath& path, const std::string& name);
void logFlightRecord(const char* action, const anim::FlightPath& path, const std::string& name);

}  // namespace timeline
