#pragma once
// The one-time hint that offers the host camera's exposure: shown 6 s after a scene opened
// with the start exposure rule while the host sent an exposure the project does not use.

#include <string>

namespace navigation {

// The card's texts for a host exposure of `hostEv` (EV).
std::string exposureHintTitle();
std::string exposureHintText(float hostEv);
// The viewport's hint timer fired: shows the card once per opened scene and once per user
// (viewer.ini "hostExposureHint"), unless a render holds the view.
void showHostExposureHint();

}  // namespace navigation
