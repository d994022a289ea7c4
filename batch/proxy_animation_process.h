#pragma once
// The link to one proxy animation helper: the install's Python running proxy_frames.py for a
// prepared scene folder, started from an argument array with pipes, greeted with the list of
// proxies it can animate, asked for times by JSON lines and stopped with a quit line (killed
// when it does not end in time). The helper dies with this process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/types.h>

class Renderer;

namespace batch {

// False only when HALCYTE_PROXY_ANIM begins with "0".
bool proxyAnimationEnabled();

// <base>/runtime/python/python3 and <base>/app/kel4096/proxy_frames.py, where <base> is the
// parent of the program's folder; true when both exist.
bool findProxyScript(const std::filesystem::path& program, std::filesystem::path& interpreter,
                     std::filesystem::path& script);

class ProxyAnimationProcess {
public:
    // Bytes held from the helper without a line feed beyond which it counts as broken.
    static constexpr std::size_t kMaxPendingBytes = 16u << 20;

    explicit ProxyAnimationProcess(std::filesystem::path program,
                                   std::chrono::milliseconds quitGrace = std::chrono::milliseconds(2000));
    ~ProxyAnimationProcess();
    ProxyAnimationProcess(const ProxyAnimationProcess&) = delete;
    ProxyAnimationProcess& operator=(const ProxyAnimationProcess&) = delete;

    // Starts a helper for the folder and reads its greeting; `status` gets one line of outcome.
    bool start(const std::filesystem::path& sceneFolder, int timeoutMs, std::string* status);
    // The next line that begins with "{" within the time-out.
    bool readJsonLine(std::string& line, int timeoutMs);
    // Writes {"time": t, "id": n}; answers n, or 0 when nothing was sent.
    std::uint64_t requestFrame(double time);
    // The answer object carrying the request's id; earlier answers are dropped.
    std::optional<nlohmann::json> evaluateAt(double time, int timeoutMs);
    // Sends the quit line, waits for the helper (SIGKILL after the grace) and closes the pipes.
    void quit();

    bool running() const { return pid_ > 0; }
    bool attempted() const { return attempted_; }
    const std::filesystem::path& sceneFolder() const { return sceneFolder_; }
    std::uint32_t verifiedProxies() const { return verified_; }
    const std::vector<std::string>& staticNotes() const { return notes_; }
    std::uint64_t lastRequestId() const { return lastId_; }

private:
    void closePipes();

    std::filesystem::path program_;
    std::chrono::milliseconds quitGrace_;
    std::filesystem::path sceneFolder_;
    bool attempted_ = false;
    pid_t pid_ = -1;
    int requestFd_ = -1, answerFd_ = -1;
    std::string received_;
    std::string skipped_;  // the start of the lines skipped since the start
    std::uint64_t lastId_ = 0;
    std::int32_t pending_ = 0;
    std::uint32_t verified_ = 0;
    std::vector<std::string> notes_;
};

// Starts the helper for the folder and logs the outcome and the proxies it could not verify.
void startProxyHelper(ProxyAnimationProcess& helper, const std::filesystem::path& sceneFolder, int timeoutMs);

// The final frame's step for a frame with a time: one helper per process for the frame's scene
// folder, asked for the time; the answered proxy meshes are swapped into the renderer.
void applyBatchProxyAnimation(Renderer& renderer, const std::filesystem::path& sceneFolder, double time);
// One answer of the helper for a time: its proxy meshes swapped into the renderer, logged.
void applyProxyAnswer(Renderer& renderer, const nlohmann::json& answer, double time);

}  // namespace batch
