#pragma once
// The host view commands of the shell's chain: 4910 makes the "[Home]" card current (which
// resumes following the host view), 4911 logs the follow state line.

namespace cameras {

// 1 for 4910 (also without a home card), 2 for 4911, else 0.
int hostViewCommand(int id);

}  // namespace cameras
