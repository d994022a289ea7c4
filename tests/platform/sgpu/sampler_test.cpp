// Inline texture sampling against a numpy reference: every filter combination, the
// anisotropic footprint, minimum and maximum reductions, the five address modes with
// the border colour, LOD bias and clamps, on float, RGBA8 and BGRA8 textures, on a view
// that starts at a later slice and mip, and on views with a minimum LOD clamp (within the
// view, on the later view, and past the last mip); loads under the clamp.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "sgpu_fixture.h"
#include "support/peer_tools.h"

using namespace sgpu_test;

namespace {

// The sampler semantics, written plainly over numpy arrays in double precision.
const char* kNumpySampler = R"(
import sys, json, math, numpy as np
d = sys.argv[1]
meta = json.load(open(d + '/cases.json'))
W, H, M, S = meta['width'], meta['height'], meta['mips'], meta['slices']
flat = np.fromfile(d + '/texels.f32', dtype=np.float32).astype(np.float64)
levels, o = [], 0
for s in range(S):
    row = []
    for m in range(M):
        w, h = max(1, W >> m), max(1, H >> m)
        row.append(flat[o:o + w * h * 4].reshape(h, w, 4))
        o += w * h * 4
    levels.append(row)
queries = np.fromfile(d + '/queries.f32', dtype=np.float32).reshape(-1, 8).astype(np.float64)

def address(i, n, mode):
    if 0 <= i < n: return i
    if mode == 1: return i % n
    if mode == 2:
        p = i % (2 * n)
        return p if p < n else 2 * n - 1 - p
    if mode == 3: return min(max(i, 0), n - 1)
    if mode == 4: return -1
    j = -1 - i if i < 0 else i
    return min(j, n - 1)

def fold(c, a, b):
    return np.minimum(a, b) if c['reduction'] == 2 else np.maximum(a, b)

def level(c, view, m, u, v, linear):
    img = view[m]
    h, w = img.shape[:2]
    def texel(x, y):
        return np.array(c['border'], dtype=np.float64) if x < 0 or y < 0 else img[y, x]
    au, av = c['addressU'], c['addressV']
    if not linear:
        return texel(address(math.floor(u * w), w, au), address(math.floor(v * h), h, av))
    fx, fy = u * w - 0.5, v * h - 0.5
    x0, y0 = math.floor(fx), math.floor(fy)
    ax, ay = fx - x0, fy - y0
    xs, ys = [address(x0, w, au), address(x0 + 1, w, au)], [address(y0, h, av), address(y0 + 1, h, av)]
    taps = [(texel(xs[0], ys[0]), (1 - ax) * (1 - ay)), (texel(xs[1], ys[0]), ax * (1 - ay)),
            (texel(xs[0], ys[1]), (1 - ax) * ay), (texel(xs[1], ys[1]), ax * ay)]
    if c['reduction'] < 2:
        return sum(t * wt for t, wt in taps)
    out = None
    for t, wt in taps:
        if wt > 0: out = t if out is None else fold(c, out, t)
    return out

def filter_at(c, view, u, v, lod):
    linear = c['minLinear'] if lod > 0 else c['magLinear']
    mips = len(view)
    if mips == 1 or lod <= 0: return level(c, view, 0, u, v, linear)
    l = min(lod, mips - 1)
    if c['mipLinear']:
        m0 = math.floor(l)
        f = l - m0
    else:
        m0, f = min(math.floor(l + 0.5), mips - 1), 0.0
    a = level(c, view, m0, u, v, linear)
    if f <= 0 or m0 + 1 >= mips: return a
    b = level(c, view, m0 + 1, u, v, linear)
    return fold(c, a, b) if c['reduction'] >= 2 else a * (1 - f) + b * f

def sampler_lod(c, lod):
    return min(max(lod + c['bias'], c['minLod']), c['maxLod'])

def sample_grad(c, view, q):
    h0, w0 = view[0].shape[:2]
    lx, ly = math.hypot(q[4] * w0, q[5] * h0), math.hypot(q[6] * w0, q[7] * h0)
    major, minor = max(lx, ly), min(lx, ly)
    n = 1
    if c['anisotropic'] and c['maxAnisotropy'] > 1 and major > 0:
        ratio = major / minor if minor > 0 else c['maxAnisotropy']
        n = c['maxAnisotropy'] if ratio >= c['maxAnisotropy'] else math.ceil(ratio)
    lod = view_lod(c, view, sampler_lod(c, math.log2(major / n) if major > 0 else -math.inf))
    if lod is None: return np.zeros(4)
    du, dv = (q[4], q[5]) if lx >= ly else (q[6], q[7])
    probes = [filter_at(c, view, q[0] + du * ((i + 0.5) / n - 0.5), q[1] + dv * ((i + 0.5) / n - 0.5), lod)
              for i in range(n)]
    if c['reduction'] >= 2:
        out = probes[0]
        for p in probes[1:]: out = fold(c, out, p)
        return out
    return sum(probes) / n

# The view's minimum LOD clamp (relative to its first mip) after the sampler's; past the
# view's last mip nothing is read.
def view_lod(c, view, lod):
    clamp = c['clamp']
    if clamp >= len(view): return None
    return max(lod, clamp)

out = np.zeros((len(meta['cases']), 2, len(queries), 4))
for k, c in enumerate(meta['cases']):
    view = levels[c['slice']][c['firstMip']:]
    for i, q in enumerate(queries):
        lod = view_lod(c, view, sampler_lod(c, q[2]))
        out[k, 0, i] = 0 if lod is None else filter_at(c, view, q[0], q[1], lod)
        out[k, 1, i] = sample_grad(c, view, q)
out.astype(np.float32).tofile(d + '/reference.f32')
)";

// The views of each texture: slice 0 with every mip; slice 1 from mip 1; the two with minimum
// LOD clamps of 1.5 and 2.25 (in the texture's mips: 1.25 on the later view); and a clamp of
// 4.25, past the last of the four mips.
enum View : std::uint32_t { kFull, kLater, kClampedFull, kClampedLater, kClampedPast, kViews };
// Read twice for each case: once to create the device's view and once to tell the numpy reference
// which slice and mips to index. Keeping both uses on one table is what makes the two sides look
// at the same texels.
struct ViewShape {
    std::uint32_t slice, firstMip;
    float clamp; // ResourceMinLODClamp
};
// Indexed by View, so the rows must stay in the enum's order. A missing row would compile and be
// filled with zeros, which turns that view into a second kFull.
constexpr ViewShape kViewShapes[kViews] = {{0, 0, 0.0f}, {1, 1, 0.0f}, {0, 0, 1.5f}, {1, 1, 2.25f}, {0, 0, 4.25f}};

// One row of the comparison. The rows are positional initializers, so reordering the fields
// changes their meaning, and a row that sets a late field such as view has to spell out the ones
// before it; that is why many rows carry "1, 0, 0, 1000, {}".
struct Case {
    const char* name;
    // Raw filter bits, which the test takes apart for the reference: 0x01 is linear between mips,
    // 0x04 linear mag, 0x10 linear min, 0x40 anisotropic, and the bits from 0x80 up hold the
    // reduction.
    std::uint32_t filter;
    TextureAddressMode u, v;
    std::uint32_t maxAnisotropy = 1;
    float bias = 0.0f, minLod = 0.0f, maxLod = 1000.0f;
    std::array<float, 4> border{0.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t view = kFull;
};

// The numeric values of these modes are sent to the reference, whose address() takes 1 as wrap, 2
// as mirror, 3 as clamp, 4 as border and anything else as mirror once.
constexpr TextureAddressMode kWrap = TextureAddressMode::Wrap, kMirror = TextureAddressMode::Mirror,
                             kClamp = TextureAddressMode::Clamp, kBorder = TextureAddressMode::Border,
                             kOnce = TextureAddressMode::MirrorOnce;

// A row's index is also its sampler slot, its place in cases.json and its position in the results,
// so rows may be added or moved freely as long as these loops keep walking the table in order. In
// "view clamp over the sampler's" the sampler holds the level within 0.25 to 1.0 and the view then
// lifts it to 1.5, so the result is an even blend of mips 1 and 2 whatever level is asked for.
const Case kCases[] = {
    {"point", 0x00, kWrap, kWrap},
    {"mip linear", 0x01, kWrap, kWrap},
    {"mag linear", 0x04, kWrap, kWrap},
    {"mag and mip linear", 0x05, kClamp, kClamp},
    {"min linear", 0x10, kWrap, kWrap},
    {"min and mip linear", 0x11, kMirror, kMirror},
    {"bilinear", 0x14, kWrap, kWrap},
    {"trilinear", 0x15, kWrap, kWrap},
    {"trilinear on the later view", 0x15, kWrap, kClamp, 1, 0, 0, 1000, {}, kLater},
    {"anisotropic 16", 0x55, kWrap, kWrap, 16},
    {"anisotropic 4", 0x55, kClamp, kMirror, 4},
    {"anisotropic with point mips", 0x54, kWrap, kWrap, 8, 0, 0, 1000, {}, kLater},
    {"minimum", 0x115, kWrap, kWrap},
    {"maximum", 0x195, kClamp, kClamp},
    {"maximum anisotropic", 0x1D5, kWrap, kWrap, 4},
    {"minimum point", 0x100, kWrap, kWrap},
    {"wrap point", 0x00, kWrap, kWrap},
    {"mirror point", 0x00, kMirror, kMirror},
    {"mirror trilinear", 0x15, kMirror, kMirror},
    {"clamp point", 0x00, kClamp, kClamp},
    {"clamp trilinear", 0x15, kClamp, kClamp},
    {"border point", 0x00, kBorder, kBorder, 1, 0, 0, 1000, {0.25f, 0.5f, 0.75f, 1.0f}},
    {"border trilinear", 0x15, kBorder, kBorder, 1, 0, 0, 1000, {0.25f, 0.5f, 0.75f, 1.0f}},
    {"mirror once point", 0x00, kOnce, kOnce},
    {"mirror once trilinear", 0x15, kOnce, kOnce},
    {"mirror once and border", 0x15, kOnce, kBorder, 1, 0, 0, 1000, {1.0f, 0.0f, 0.0f, 0.5f}},
    {"lod bias", 0x15, kWrap, kWrap, 1, 1.25f},
    {"negative bias", 0x11, kMirror, kWrap, 1, -0.8f},
    {"lod clamps", 0x15, kWrap, kWrap, 1, 0, 0.75f, 2.25f},
    {"view clamp trilinear", 0x15, kWrap, kWrap, 1, 0, 0, 1000, {}, kClampedFull},
    {"view clamp over the sampler's", 0x15, kClamp, kWrap, 1, -0.5f, 0.25f, 1.0f, {}, kClampedFull},
    {"view clamp with point mips", 0x14, kMirror, kMirror, 1, 0, 0, 1000, {}, kClampedFull},
    {"view clamp, mag filter below it", 0x11, kWrap, kWrap, 1, 0, 0, 1000, {}, kClampedFull},
    {"view clamp on the later view", 0x15, kWrap, kClamp, 1, 0, 0, 1000, {}, kClampedLater},
    {"view clamp anisotropic", 0x55, kWrap, kWrap, 8, 0, 0, 1000, {}, kClampedLater},
    {"view clamp past the last mip", 0x15, kWrap, kWrap, 1, 0, 0, 1000, {}, kClampedPast},
};

using SamplerTest = SamplingTest;

} // namespace

// Runs in three stages: upload the texels and create the views, sample every case on each format
// by level and by gradient, then hand the same texels, queries and cases to numpy through files
// and compare. The reference knows nothing of formats, so one expected value serves all three.
TEST_F(SamplerTest, EveryFilterAndAddressModeMatchesTheNumpyReference) {
    // 8x4 texels, 4 mips, 2 slices of random bytes: the same values as floats, RGBA8 and BGRA8.
    const std::uint32_t W = 8, H = 4, M = 4, S = 2;
    // The same engine later draws the queries, so an extra draw while filling the texels changes
    // every query too.
    std::mt19937 rng(21);
    std::vector<std::vector<std::uint8_t>> bytes; // per subresource, RGBA order
    // Slice outside, mip inside: the index s * M + m is the subresource number used for the
    // uploads, and also the order in which the reference cuts up its flat texel file. Slice 1, mip
    // 2 is entry 6.
    for (std::uint32_t s = 0; s < S; ++s)
        for (std::uint32_t m = 0; m < M; ++m) {
            // The floor of 1 matters for the last mip: 4 >> 3 is 0, yet the mip is 1x1 and needs
            // its 4 bytes.
            std::vector<std::uint8_t> b(std::max(1u, W >> m) * std::max(1u, H >> m) * 4);
            for (auto& v : b) v = static_cast<std::uint8_t>(rng());
            bytes.push_back(b);
        }
    // The order is relied on below: index 0 takes the float upload, index 2 the red and blue swap,
    // and formatNames labels failures by the same index.
    const Format formats[] = {Format::R32G32B32A32_FLOAT, Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM};
    std::vector<Ref<Resource>> textures;
    for (std::size_t f = 0; f < 3; ++f) {
        Ref<Resource> t = texture(ResourceDesc::texture2D(formats[f], W, H, S, M));
        for (std::uint32_t sub = 0; sub < S * M; ++sub) {
            const auto& b = bytes[sub];
            std::uint32_t w = std::max(1u, W >> (sub % M));
            if (f == 0) {
                // Each byte becomes a 4-byte float, hence four times the size and a row pitch of
                // 16 bytes per texel instead of 4.
                std::vector<std::uint8_t> rows(b.size() * 4);
                for (std::size_t i = 0; i < b.size(); ++i) {
                    // The value an 8-bit UNORM channel stands for, so 51 becomes 0.2. The texel
                    // file for numpy uses the same division, which lets the three formats share
                    // one reference.
                    float v = b[i] / 255.0f;
                    std::memcpy(&rows[i * 4], &v, 4);
                }
                fill(t.get(), sub, rows, w * 16);
            } else {
                // Works on a copy, because bytes must stay in RGBA order for the other formats and
                // for the reference. Swapping channels 0 and 2 puts blue first in memory, so a
                // sample still comes back as RGBA.
                std::vector<std::uint8_t> rows = b;
                if (f == 2)
                    for (std::size_t i = 0; i < rows.size(); i += 4) std::swap(rows[i], rows[i + 2]);
                fill(t.get(), sub, rows, w * 4);
            }
        }
        ResourceBarrier toRead = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &toRead);
        for (std::uint32_t k = 0; k < kViews; ++k) {
            ShaderResourceViewDesc view;
            view.viewDimension = SrvDimension::Texture2DArray;
            view.firstArraySlice = kViewShapes[k].slice;
            view.mostDetailedMip = kViewShapes[k].firstMip;
            view.resourceMinLodClamp = kViewShapes[k].clamp;
            // Each format owns a run of kViews slots: kLater of the BGRA8 texture is 5 * 2 + 1 =
            // 11. The jobs below compute the slot by the same formula.
            device->createShaderResourceView(t.get(), &view, cpu(views.get(), static_cast<std::uint32_t>(kViews * f + k)));
        }
        // Holds a reference past the loop, since the views are sampled long after t goes out of
        // scope.
        textures.push_back(t);
    }
    submit();

    // Coordinates reach more than two textures beyond either edge, so repeating modes go through
    // several periods and mirror once gets past its single reflection. Levels run from above the
    // top mip to beyond mip 3, the last.
    std::uniform_real_distribution<float> coordinate(-2.5f, 3.5f), lod(-1.5f, 4.5f), unit(0.0f, 1.0f);
    std::vector<Query> queries;
    // major lies between 2^-3 = 0.125 and 2^4 = 16 texels, and ratio between 1 and 20, which goes
    // beyond the largest maxAnisotropy in the table, 16, so the cap on probes can be reached too.
    for (int i = 0; i < 48; ++i) {
        // A footprint of random size, stretch and direction, in texels of the 8x4 mip.
        float major = std::exp2(unit(rng) * 7.0f - 3.0f), ratio = 1.0f + unit(rng) * 19.0f;
        float a = unit(rng) * 6.2831853f;
        float mx = major * std::cos(a), my = major * std::sin(a);
        // The short axis is the long one turned a quarter circle and divided by ratio. With major
        // 8, ratio 4 and a = 0 the axes are (8, 0) and (0, 2); under a limit of 16 the reference
        // takes 4 probes at level log2(8 / 4) = 1.
        float nx = -my / ratio, ny = mx / ratio;
        // Puts the long axis in the second derivative for odd queries, so both outcomes of the
        // choice of major axis are tried.
        if (i % 2) std::swap(mx, nx), std::swap(my, ny);
        // Derivatives are in normalized coordinates, hence the division by the top mip's size. A
        // view that starts at mip 1 is 4x2, so there the same query covers half as many texels and
        // lands one level lower.
        queries.push_back({coordinate(rng), coordinate(rng), lod(rng), 0.0f, mx / W, my / H, nx / W, ny / H});
    }
    nlohmann::json cases = nlohmann::json::array();
    std::vector<Job> jobs;
    for (std::size_t k = 0; k < std::size(kCases); ++k) {
        const Case& c = kCases[k];
        SamplerDesc sd;
        sd.filter = static_cast<Filter>(c.filter);
        sd.addressU = c.u;
        sd.addressV = c.v;
        sd.maxAnisotropy = c.maxAnisotropy;
        sd.mipLodBias = c.bias;
        sd.minLod = c.minLod;
        sd.maxLod = c.maxLod;
        std::memcpy(sd.borderColor, c.border.data(), 16);
        device->createSampler(&sd, cpu(samplers.get(), static_cast<std::uint32_t>(k)));
        // 0x15 gives 0 and 0x115 gives 2, the minimum; 0x1D5 gives 3, the maximum. The reference
        // averages below 2 and folds the taps from 2 up.
        std::uint32_t reduction = c.filter >> 7;
        // The clamp is rebased from the texture's mips to the view's: 2.25 on the view from mip 1
        // becomes 1.25. An unclamped view from mip 1 would give -1 and is raised to 0.
        cases.push_back({{"addressU", static_cast<int>(c.u)}, {"addressV", static_cast<int>(c.v)},
                         {"minLinear", (c.filter & 0x10) != 0}, {"magLinear", (c.filter & 0x04) != 0},
                         {"mipLinear", (c.filter & 0x01) != 0}, {"anisotropic", (c.filter & 0x40) != 0},
                         {"maxAnisotropy", c.maxAnisotropy}, {"reduction", reduction}, {"bias", c.bias},
                         {"minLod", c.minLod}, {"maxLod", c.maxLod}, {"border", c.border},
                         {"slice", kViewShapes[c.view].slice}, {"firstMip", kViewShapes[c.view].firstMip},
                         {"clamp", std::max(0.0f, kViewShapes[c.view].clamp - float(kViewShapes[c.view].firstMip))}});
        // Job order is case, format, mode, so a job's index is (k * 3 + f) * 2 + mode. The
        // comparison counts j through the same nesting; change one and the other must follow.
        for (std::uint32_t f = 0; f < 3; ++f)
            for (std::uint32_t mode = 0; mode < 2; ++mode)
                jobs.push_back({kViews * f + c.view, static_cast<std::uint32_t>(k), mode});
    }
    auto got = run(jobs, queries);

    std::filesystem::path dir = test_support::freshFolder("sgpu-sampler-reference");
    {
        // The enclosing block closes this stream, and so flushes it, before python opens the file;
        // the two temporaries below close at the end of their own statements.
        std::ofstream texels(dir / "texels.f32", std::ios::binary);
        // Written without padding, 32 + 8 + 2 + 1 = 43 texels per slice, as the reference steps
        // through them.
        for (const auto& b : bytes)
            for (std::uint8_t v : b) {
                float f = v / 255.0f;
                texels.write(reinterpret_cast<const char*>(&f), 4);
            }
        // The raw structs are read back as rows of eight floats, so Query must remain eight packed
        // floats in this order.
        std::ofstream(dir / "queries.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(queries.data()), static_cast<std::streamsize>(queries.size() * sizeof(Query)));
        std::ofstream(dir / "cases.json") << nlohmann::json{{"width", W}, {"height", H}, {"mips", M}, {"slices", S}, {"cases", cases}};
    }
    peers::python(kNumpySampler, {dir.string()});
    std::ifstream in(dir / "reference.f32", std::ios::binary);
    std::vector<std::array<float, 4>> reference(std::size(kCases) * 2 * queries.size());
    in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * 16));
    // A missing file or one too short for the whole array sets the stream's fail state, which
    // stops the test before it compares against zeros.
    ASSERT_TRUE(in) << "no reference from numpy";

    const char* formatNames[] = {"RGBA32F", "RGBA8", "BGRA8"};
    int failures = 0;
    std::size_t j = 0;
    for (std::size_t k = 0; k < std::size(kCases); ++k)
        for (int f = 0; f < 3; ++f)
            for (int mode = 0; mode < 2; ++mode, ++j)
                for (std::size_t i = 0; i < queries.size(); ++i) {
                    const auto& ours = got[j * queries.size() + i];
                    // The reference has two rows per case and none per format: case 3 by gradient
                    // is row 7 for all three textures.
                    const auto& want = reference[(k * 2 + mode) * queries.size() + i];
                    bool same = true;
                    // The tolerance allows for single precision against the reference's doubles
                    // and is about a twentieth of one 8-bit step. A NaN from the device fails the
                    // comparison and so counts as a difference.
                    for (int ch = 0; ch < 4; ++ch) same = same && std::fabs(ours[ch] - want[ch]) <= 2e-4f;
                    // The count goes on past the eight reported samples, so the final check shows
                    // the full total.
                    if (!same && ++failures <= 8)
                        ADD_FAILURE() << kCases[k].name << " on " << formatNames[f] << (mode ? " sampleGrad" : " sampleLevel")
                                      << " query " << i << ": got (" << ours[0] << ", " << ours[1] << ", " << ours[2] << ", "
                                      << ours[3] << ") want (" << want[0] << ", " << want[1] << ", " << want[2] << ", "
                                      << want[3] << ")";
                }
    EXPECT_EQ(failures, 0);
}

// Loads of a clamped view read zero below the clamp's mip (its floor) and the texel from there
// on; a clamp that is negative or not a number is refused and leaves a null view.
TEST_F(SamplerTest, LoadsKeepToTheViewsMinimumLodClamp) {
    const std::uint32_t W = 8, H = 8, M = 4;
    Ref<Resource> t = texture(ResourceDesc::texture2D(Format::R32_FLOAT, W, H, 1, M));
    for (std::uint32_t m = 0; m < M; ++m) {
        const std::uint32_t w = std::max(1u, W >> m), h = std::max(1u, H >> m);
        // Each mip is filled with its own constant, 10 to 13, so a load tells which mip it read,
        // and none can be mistaken for the zero of a clamped load.
        std::vector<float> values(w * h, 10.0f + float(m));
        std::vector<std::uint8_t> rows(values.size() * 4);
        std::memcpy(rows.data(), values.data(), rows.size());
        fill(t.get(), m, rows, w * 4);
    }
    ResourceBarrier toRead = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    list->resourceBarrier(1, &toRead);
    submit();
    struct Case {
        std::uint32_t firstMip;
        float clamp;
        // The floor of the clamp less firstMip, at least 0: a clamp of 2.5 on the view from mip 1
        // gives 2 - 1 = 1, and 0.5 on that view gives 0.
        float firstReadable; // relative to the view; M: none
    };
    const Case cases[] = {{0, 0.0f, 0}, {0, 1.0f, 1}, {0, 1.75f, 1}, {0, 2.0f, 2}, {1, 2.5f, 1}, {1, 0.5f, 0}, {0, 3.5f, 3}};
    SamplerDesc sd;
    device->createSampler(&sd, cpu(samplers.get(), 0));
    std::vector<Job> jobs;
    for (std::uint32_t k = 0; k < std::size(cases); ++k) {
        ShaderResourceViewDesc view;
        view.viewDimension = SrvDimension::Texture2D;
        view.mostDetailedMip = cases[k].firstMip;
        view.resourceMinLodClamp = cases[k].clamp;
        device->createShaderResourceView(t.get(), &view, cpu(views.get(), k));
        jobs.push_back({k, 0, 2});
    }
    std::vector<Query> queries;
    // For these loads the level field carries the mip to read, counted from the view's first. Four
    // are asked of every view, so those from mip 1 are also read one past their end.
    for (std::uint32_t m = 0; m < M; ++m) queries.push_back({0, 0, float(m), 0, 0, 0, 0, 0});
    const auto got = run(jobs, queries);
    for (std::uint32_t k = 0; k < std::size(cases); ++k)
        for (std::uint32_t m = 0; m < M; ++m) {
            const std::uint32_t mip = cases[k].firstMip + m;
            // For the view from mip 1 with clamp 2.5 the four loads want 0, 12, 13 and 0: below
            // the clamp, mips 2 and 3, then past the texture's last mip.
            const float want = mip >= M ? 0.0f : float(m) >= cases[k].firstReadable ? 10.0f + float(mip) : 0.0f;
            EXPECT_EQ(got[k * M + m][0], want) << "view from mip " << cases[k].firstMip << " clamp " << cases[k].clamp
                                               << ", mip " << m;
        }

    // Reuses slot 0, which is free once the loads above have run. It still holds the first case's
    // valid view at the start, so finding a null view there shows that a refused clamp replaces
    // the old view.
    for (float bad : {-0.5f, std::nanf(""), INFINITY}) {
        ShaderResourceViewDesc view;
        view.viewDimension = SrvDimension::Texture2D;
        view.resourceMinLodClamp = bad;
        device->createShaderResourceView(t.get(), &view, cpu(views.get(), 0));
        EXPECT_EQ(views->views()[0].kind, static_cast<std::uint32_t>(SGPU_VIEW_NULL)) << bad;
        EXPECT_NE(lastFailure().find("is not a finite number at least 0"), std::string::npos) << lastFailure();
    }
}
