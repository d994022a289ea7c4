/*
 * Puts a denoised still image on screen and judges it against the noisy picture it replaces. A
 * capture copies the renderer's linear image and guides into vectors held by the port; the result
 * comes back through applyIdleDenoised, which renders it, measures both sets of display bytes and
 * either restores the noisy one or arms a fade. presentIdleBlend then steps that fade from the
 * stored byte images. The idle epoch ties a result to the still frame it was captured from, so a
 * late result is refused.
 */
#include "denoise/idle_renderer_port.h"

#include <algorithm>
#include <cmath>

#include "renderer/renderer.h"

namespace {

// Luminance of one display pixel (blue, green, red bytes).
double lum(const std::uint8_t* p) { return 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]; }

// Skips the alpha byte and ignores a trailing partial pixel, since i + 3 must still be inside the
// vector.
double lumSum(const std::vector<std::uint8_t>& bytes) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) sum += lum(bytes.data() + i);
    return sum;
}

}  // namespace

double idleChangeMetric(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width, int height) {
    // Negative sizes become 0 before the multiplication; converted to size_t directly they would
    // wrap to a huge count.
    const std::size_t bytes = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4;
    if (a.size() != bytes || b.size() != bytes || width < 16 || height < 16) return 0;
    std::vector<double> tiles;
    // Only whole tiles count: at width 40 the tiles start at 0 and 16, and columns 32 to 39 are
    // ignored.
    for (int ty = 0; ty + 16 <= height; ty += 16)
        for (int tx = 0; tx + 16 <= width; tx += 16) {
            double sum = 0;
            for (int y = ty; y < ty + 16; ++y)
                for (int x = tx; x < tx + 16; ++x) {
                    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
                    // The differences keep their sign so that noise cancels within the tile; the
                    // absolute value is taken only of the mean.
                    sum += lum(b.data() + i) - lum(a.data() + i);
                }
            tiles.push_back(std::abs(sum / 256.0));
        }
    std::sort(tiles.begin(), tiles.end());
    const std::size_t n = tiles.size();
    // With 200 tiles this is index 198, so one larger value is passed over; with 50 tiles it is
    // index 49, the largest. The size check above guarantees at least one tile.
    return tiles[std::min(n * 99 / 100, n - 1)];
}

std::vector<std::uint8_t> idleBlendBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                         float weight) {
    // A weight of 0.5 gives e = 128, and bytes 10 and 20 then mix to (1280 + 2560 + 128) >> 8 =
    // 15.
    const auto e = static_cast<std::uint32_t>(std::clamp(weight, 0.0f, 1.0f) * 256.0f + 0.5f);
    std::vector<std::uint8_t> out(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((a[i] * (256 - e) + b[i] * e + 128) >> 8);
    return out;
}

double idleDetailMetric(const std::vector<std::uint8_t>& a, int width, int height) {
    const std::size_t bytes = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4;
    // Six pixels halve to three, which leaves one interior point, so the final division never has
    // a zero divisor.
    if (a.size() != bytes || width < 6 || height < 6) return 0;
    const int w = width / 2, h = height / 2;
    std::vector<double> half(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    sum += lum(a.data() + (static_cast<std::size_t>(2 * y + dy) * width + 2 * x + dx) * 4);
            half[static_cast<std::size_t>(y) * w + x] = sum / 4;
        }
    double total = 0;
    auto at = [&](int x, int y) { return half[static_cast<std::size_t>(y) * w + x]; };
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // Flat areas and even ramps give 0; a lone point 10 brighter than its four neighbours
            // gives 40 and adds 1600.
            const double l = 4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
            total += l * l;
        }
    return total / (static_cast<double>(h - 2) * (w - 2));
}

IdleRendererPort::IdleRendererPort(Renderer& renderer) : renderer_(renderer) { renderer_.enableOidnAux(true); }

std::int32_t IdleRendererPort::width() const { return renderer_.width(); }
std::int32_t IdleRendererPort::height() const { return renderer_.height(); }
std::uint32_t IdleRendererPort::sampleCount() const { return renderer_.frameState().accumulation.sampleCount; }
bool IdleRendererPort::idleActive() const { return renderer_.frameState().accumulation.idle; }
std::uint64_t IdleRendererPort::idleEpoch() const { return renderer_.frameState().accumulation.idleEpoch; }
std::string IdleRendererPort::idleRestartReason() const { return renderer_.frameState().accumulation.lastRestartReason; }
bool IdleRendererPort::textureRestart() const { return renderer_.frameState().accumulation.lastRestartWasTextures; }
bool IdleRendererPort::idleImageShown() const { return renderer_.idleImageShown(); }

void IdleRendererPort::setIdleArmed(bool armed) { renderer_.setIdleDue(armed); }

idle_denoise::Capture IdleRendererPort::takePendingCapture() {
    if (!captureRequested_) return {};
    // Cleared before the attempt, so a request made while no idle image exists is used up by an
    // empty capture.
    captureRequested_ = false;
    return captureIdleImages();
}

idle_denoise::Capture IdleRendererPort::captureIdleImages() {
    if (!idleActive() || sampleCount() == 0) return {};
    colour_ = renderer_.readLinearPixels();
    const std::vector<float> guides = renderer_.readOidnAux();
    // The guide read holds two four-channel planes back to back: albedo first, then the normals.
    const std::size_t plane = static_cast<std::size_t>(width()) * height() * 4;
    albedo_.assign(guides.begin(), guides.begin() + static_cast<std::ptrdiff_t>(plane));
    normal_.assign(guides.begin() + static_cast<std::ptrdiff_t>(plane), guides.end());
    // These pointers refer to the port's own vectors and hold only until the next capture refills
    // them.
    return {colour_.data(), albedo_.data(), normal_.data(), width(), height(), sampleCount(), idleEpoch()};
}

bool IdleRendererPort::applyIdleDenoised(const std::vector<float>& pixels, std::uint64_t epoch,
                                         const LightingSettings& lighting, float energyFloor, float detailFloor,
                                         bool continueFade) {
    // Cleared before the early return, so a refused result does not leave the previous measures
    // behind.
    metrics_ = {};
    const std::size_t count = static_cast<std::size_t>(width()) * height();
    // The result has three floats per pixel, unlike the four-channel guide planes.
    if (!idleActive() || epoch != idleEpoch() || pixels.size() != count * 3) return false;
    const bool wasShown = renderer_.idleImageShown();
    // 1. The noisy display: what is on screen, a fade in progress included, so the next fade
    // starts exactly from what the user sees.
    if (continueFade && renderer_.idleBlendActive() && noisy_.size() == count * 4 && denoised_.size() == noisy_.size()) {
        // The display image already holds the denoised picture during a fade, so the visible mix
        // is rebuilt: bytes 100 and 200 at weight 0.25 give 125.
        noisy_ = idleBlendBytes(noisy_, denoised_, blendWeight_);
        // The baseline is now partly denoised, so both floors are set where the measures cannot
        // fall below them.
        energyFloor = -1e9f;
        detailFloor = 0;
    } else {
        noisy_ = renderer_.readImagePixels();
    }
    // 2. The denoised display, through the renderer's display passes.
    renderer_.setIdleImage(pixels);
    renderer_.setIdleImageShown(true);
    const LightingSettings used = renderer_.renderIdleDisplay(lighting);
    denoised_ = renderer_.readImagePixels();
    // 3. Measures.
    const double noisySum = lumSum(noisy_);
    if (noisySum > 0 && noisy_.size() == denoised_.size())
        metrics_.energy = static_cast<float>(lumSum(denoised_) / noisySum - 1);
    metrics_.detailShown = idleDetailMetric(noisy_, width(), height());
    const double d = idleDetailMetric(denoised_, width(), height());
    // The added 50 steadies the ratio for pictures with little detail: 0 against 10 gives 50 / 60,
    // about 0.83, instead of 0.
    metrics_.detailRatio = metrics_.detailShown >= 0 && d >= 0 ? static_cast<float>((d + 50) / (metrics_.detailShown + 50)) : 1;
    metrics_.change = static_cast<float>(idleChangeMetric(noisy_, denoised_, width(), height()));
    // 4. A result below the floors is taken back: the noisy display is put back as it was.
    if (energyFloor > metrics_.energy || detailFloor > metrics_.detailRatio) {
        // Rendering has overwritten the display image, so the saved bytes go back; the shown flag
        // returns to its earlier value because a previous result may have been showing.
        renderer_.writeDisplayBytes(noisy_);
        renderer_.setIdleImageShown(wasShown);
        return false;
    }
    renderer_.setIdleLastPresented(used);
    renderer_.setIdleBlendActive(true);
    blendWeight_ = 0;
    return true;
}

bool IdleRendererPort::presentIdleBlend(float t) {
    if (!renderer_.idleBlendActive() || !idleActive()) return false;
    // Images of different sizes cannot be mixed pixel for pixel, so the fade ends at once.
    if (t >= 1 || noisy_.size() != denoised_.size()) {
        // The display image holds the denoised picture: present it and end the fade.
        renderer_.presentIdleDisplay();
        renderer_.setIdleBlendActive(false);
        blendWeight_ = 1;
        return true;
    }
    // Stored before mixing, because a later applyIdleDenoised needs this weight to rebuild what is
    // on screen.
    blendWeight_ = std::clamp(t, 0.0f, 1.0f);
    renderer_.presentDisplayBytes(idleBlendBytes(noisy_, denoised_, blendWeight_), "Idle denoise present");
    return true;
}
