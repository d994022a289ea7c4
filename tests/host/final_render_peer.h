#pragma once
// The final-render module of a test: tests/host/k4pentrax_max/final_render.py in a python3 child
// that answers the wrapper script's calls, one line each way.

#include <string>
#include <sys/types.h>

namespace max_test_host {

class FinalRenderPeer {
public:
    // Starts the child with the program and the project it renders.
    FinalRenderPeer(const std::string& halcyte, const std::string& project);
    ~FinalRenderPeer();
    FinalRenderPeer(const FinalRenderPeer&) = delete;
    FinalRenderPeer& operator=(const FinalRenderPeer&) = delete;
    // The module's answer to a call ("poll()", "render_frame @\"...\"").
    std::string call(const std::string& text);

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

}  // namespace max_test_host
