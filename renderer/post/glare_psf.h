#pragma once
// The lens-diffraction glare's point-spread function: the aperture of a regular polygon
// (optionally obstructed by dust, scratches, eyelashes or a user image), the normalised
// power spectrum of its Fourier transform, its mip pyramid and the wavelength table of
// the kernels' dispersion, packed into the glare PSF block of the post data buffer; and
// the plan of the image-space convolution.

#include <complex>
#include <cstdint>
#include <vector>

struct GlarePsfRequest {
    std::int32_t blades = 6;
    float roundness = 0;
    std::int32_t obstacleKind = 0;  // 0 clean, 1 dusty, 2 scratched, 3 eyelashes, 4 image
    const float* obstacleImage = nullptr;  // RGBA floats, rows top first; kind 4 only
    std::uint32_t obstacleWidth = 0, obstacleHeight = 0;
};

inline constexpr std::uint32_t kApertureSize = 1024;

struct GlareFftPlan {
    std::uint32_t scale = 1;
    std::uint32_t gridWidth = 1, gridHeight = 1;
    std::uint32_t transformWidth = 1, transformHeight = 1;
    std::uint32_t transformWidthLog2 = 0, transformHeightLog2 = 0;
    float radius = 0;
};

// 1024 x 1024 transmissions in [0, 1], rows top first.
std::vector<float> rasterizeAperture(const GlarePsfRequest& request);
// The centred power spectrum normalised to sum 1; "The glare aperture is fully blocked".
std::vector<float> aperturePowerSpectrum(const std::vector<float>& aperture);
// Levels 1024, 512, 256, 128, 64 and 32 (each the 2 x 2 means of the one before).
std::vector<std::vector<float>> buildPsfPyramid(const std::vector<float>& psf);

struct WavelengthRow {
    float wavelength = 0;  // nanometres
    float scale = 0;       // 550 / wavelength
    float rgb[3] = {0, 0, 0};
    float luminance = 0;
};
const std::vector<WavelengthRow>& wavelengthTable();

std::vector<float> packGlarePsfBlock(const std::vector<std::vector<float>>& levels);
std::vector<float> buildGlarePsf(const GlarePsfRequest& request);

// Radix-2 transforms without scaling (sigma -1 forward, +1 inverse).
void fftInPlace(std::complex<float>* data, std::uint32_t length, std::uint32_t stride, bool inverse);
void fft2(std::vector<std::complex<float>>& grid, std::uint32_t rowLength, std::uint32_t rows, bool inverse);

GlareFftPlan computeGlareFftPlan(std::uint32_t width, std::uint32_t height, bool quality);
