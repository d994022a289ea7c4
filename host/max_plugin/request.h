#pragma once
// The final-render request: one line of ASCII JSON with the camera, frame, size and settings of
// a frame, written to "K4Pentrax-final-<pid>.json" in the user's private runtime folder.

#include <string>

namespace k4pentrax {

struct Camera {
    bool valid = false;
    std::string error;
    float eye[3]{}, forward[3]{}, up[3]{};
    float fov = 0;  // radians
};

// The renderer's settings as the parameter block holds them.
struct RequestSettings {
    int samples = 0;
    float timeLimit = 0;
    bool denoise = false;
    int exposureMode = 0;
    float exposureEV = 0;
    bool bloom = false, glare = false;
    bool renderElements = false;
    std::string elements;
    bool saveOutput = false;
    std::string outputFolder, outputOptions;
    bool aiUpscale = false;
    int upscaleFactor = 0;
    int textureSize = 0;
};

struct Request {
    std::string session;
    int time = 0, ticksPerFrame = 1;
    int width = 0, height = 0;
    Camera camera;
    RequestSettings settings;
};

// The element list reduced to lower-case letters and commas.
std::string elementsText(const std::string& elements);
// A UTF-8 text as the inside of a JSON string.
std::string escapeJsonText(const std::string& text);
// Printable ASCII without double quote and backslash, at most 512 characters.
std::string cleanOptions(const std::string& options);
double upscaleValue(bool on, int factorIndex);
const char* textureSizeWord(int index);
// True when every vector and the field of view are finite.
bool cameraFinite(const Camera& camera);
std::string requestJson(const Request& request);

// The request path: the user's private runtime folder ($XDG_RUNTIME_DIR/halcyte, else a 0700
// folder of the user's under the temporary folder) and the process's file name. When that
// folder's name is held by another user, a fresh private folder of this process under the
// temporary folder. Empty when no private folder can be made.
std::string requestPath();
// Writes the text 0600 through a new sibling created with O_EXCL and a rename, so a file or link
// planted under the name is replaced, never followed. False when the file cannot be written.
bool writeRequest(const std::string& path, const std::string& text);

}  // namespace k4pentrax
