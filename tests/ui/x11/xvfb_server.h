#pragma once
// One Xvfb server for one test, started with -displayfd so that it picks a free display.

#include <cstdint>
#include <string>
#include <vector>

class XvfbServer {
public:
    // `screen`: Xvfb's "WIDTHxHEIGHTxDEPTH" of screen 0.
    explicit XvfbServer(const std::string& screen = "1600x1000x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    int pid() const { return pid_; }
    // 0x00RRGGBB of a root pixel, read with a connection of its own (a real screenshot).
    std::uint32_t rootPixel(int x, int y);
    // The 0x00RRGGBB pixels of a box of the root window, in rows (empty when it cannot be read):
    // one request to the server, where a screenshot through `import` encodes the whole screen.
    std::vector<std::uint32_t> rootPixels(int left, int top, int width, int height);
    // Runs a program with DISPLAY set; its exit code.
    int run(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr);

private:
    int pid_ = -1;
    std::string display_;
    void* connection_ = nullptr;  // the X connection that takes screenshots
};
