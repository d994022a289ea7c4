#pragma once
// The two processor reconstructions of an upscaled final frame: a joint upsampling steered
// by albedo and normal images traced at both sizes (it interpolates lighting, colour divided
// by albedo, and blends only across neighbours whose normals agree), and a plain separable
// Lanczos resample for when no output-size guides exist. Both split rows over a small pool.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Four floats per pixel, row-major, rows back to back.
struct UpscaleImage {
    std::int32_t width = 0, height = 0;
    std::vector<float> pixels;
    bool valid() const;
    // Throws "Upscale: invalid " + name when not valid.
    void validate(const std::string& name) const;
};

struct UpscaleGuides {
    UpscaleImage renderAlbedo, renderNormal;  // at the traced size
    UpscaleImage outputAlbedo, outputNormal;  // at the saved size
};

struct GuidedUpscaleParams {
    float sigma = 0.6f;        // spatial Gaussian width, render-size pixels
    float normalPower = 8.0f;
    float albedoMin = 0.01f;
    bool useAlbedoRatio = true;
    bool clampToNeighbours = true;
};

// A copy of width × height RGBA pixels.
UpscaleImage makeUpscaleImage(int width, int height, const float* rgba);
// The first three channels of every pixel.
std::vector<float> upscaleImageRgb(const UpscaleImage& image);

// The output has the output albedo's size.
UpscaleImage guidedUpscale(const UpscaleImage& colour, const UpscaleImage& renderAlbedo, const UpscaleImage& renderNormal,
                           const UpscaleImage& outputAlbedo, const UpscaleImage& outputNormal,
                           const GuidedUpscaleParams& params);
UpscaleImage lanczosUpscale(const UpscaleImage& colour, int outputWidth, int outputHeight);

// Runs row(i) for every i in 0 .. rowCount − 1 on the calling thread and up to 31 workers
// (hardware threads − 1), each taking the next row from one shared counter.
void parallelRows(int rowCount, const std::function<void(int)>& row);
// The same with an explicit thread count (1: the calling thread alone).
void parallelRows(int rowCount, const std::function<void(int)>& row, int threads);
