#pragma once
// The white-balance picker: armed, the next plain left click in the viewport is recorded;
// the studio loop takes the click, samples the linear image around it and hands the sample
// back, and the temperature and tint that make the sample neutral grey become the live
// white balance as one undo step.

#include <array>

namespace post_panel {

struct WhiteBalancePickRequest {
    int x = 0, y = 0, width = 0, height = 0;
    bool pending = false;
};

struct WhiteBalanceFit {
    double temperature = 6500;
    double tint = 0;
    double residual = 0;
    bool valid = false;
};

// The temperature (2000..12000 K) and tint (-1..1) under which the linear sample is
// neutral; not valid for a zero, negative or non-finite channel.
WhiteBalanceFit fitWhiteBalance(const std::array<double, 3>& sample);

void setWhiteBalancePicking(bool on);
bool whiteBalancePicking();
// The viewport's left click while armed (a later click replaces an earlier one).
void recordWhiteBalancePickClick(int x, int y, int width, int height);
// The stored request; pending is cleared. The studio loop calls it once per pass.
WhiteBalancePickRequest takeWhiteBalancePickRequest();
// The loop's answer to a taken request: `sampled` false when no image could be sampled.
void whiteBalancePickResult(bool sampled, const std::array<float, 3>& sample);

}  // namespace post_panel
