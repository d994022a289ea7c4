// Comparing samples against a numpy reference: each of the eight comparison functions under
// point, bilinear, trilinear, mip-point and anisotropic filters, the address modes with a
// border colour, LOD bias and clamps and a view's minimum LOD clamp, on float, 16-bit UNORM
// and RGBA8 textures, with references inside, at and outside the texels' range and NaN.
// Then the shadows a shadow map gives through the comparison sampler, and the sampler
// checks of the comparison function.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "sgpu_fixture.h"
#include "support/peer_tools.h"

using namespace sgpu_test;

namespace {

// D3D's comparison filter written plainly: each texel of the footprint compared with the
// reference (reference OP texel, red channel, the reference clamped to 0..1 on UNORM
// formats), the 0/1 results then filtered as colours are.
const char* kNumpyCompare = R"(
import sys, json, math, numpy as np
d = sys.argv[1]
meta = json.load(open(d + '/cases.json'))
W, H, M = meta['width'], meta['height'], meta['mips']
queries = np.fromfile(d + '/queries.f32', dtype=np.float32).reshape(-1, 8).astype(np.float64)
references = np.fromfile(d + '/references.f32', dtype=np.float32).astype(np.float64)
flat = np.fromfile(d + '/texels.f32', dtype=np.float32).astype(np.float64)
formats, o = [], 0
for f in meta['formats']:
    mips = []
    for m in range(M):
        w, h = max(1, W >> m), max(1, H >> m)
        mips.append(flat[o:o + w * h].reshape(h, w))
        o += w * h
    formats.append(mips)
OPS = {1: lambda r, t: False, 2: lambda r, t: r < t, 3: lambda r, t: r == t, 4: lambda r, t: r <= t,
       5: lambda r, t: r > t, 6: lambda r, t: r != t, 7: lambda r, t: r >= t, 8: lambda r, t: True}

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

def level(c, view, m, u, v, linear, ref):
    img = view[m]
    h, w = img.shape
    op = OPS[c['func']]
    def test(x, y):
        t = c['border'] if x < 0 or y < 0 else img[y, x]
        return 1.0 if op(ref, t) else 0.0
    au, av = c['addressU'], c['addressV']
    if not linear:
        return test(address(math.floor(u * w), w, au), address(math.floor(v * h), h, av))
    fx, fy = u * w - 0.5, v * h - 0.5
    x0, y0 = math.floor(fx), math.floor(fy)
    ax, ay = fx - x0, fy - y0
    xs, ys = [address(x0, w, au), address(x0 + 1, w, au)], [address(y0, h, av), address(y0 + 1, h, av)]
    return (test(xs[0], ys[0]) * (1 - ax) * (1 - ay) + test(xs[1], ys[0]) * ax * (1 - ay) +
            test(xs[0], ys[1]) * (1 - ax) * ay + test(xs[1], ys[1]) * ax * ay)

def compare_at(c, view, u, v, lod, ref):
    linear = c['minLinear'] if lod > 0 else c['magLinear']
    mips = len(view)
    if mips == 1 or lod <= 0: return level(c, view, 0, u, v, linear, ref)
    l = min(lod, mips - 1)
    if c['mipLinear']:
        m0 = math.floor(l)
        f = l - m0
    else:
        m0, f = min(math.floor(l + 0.5), mips - 1), 0.0
    a = level(c, view, m0, u, v, linear, ref)
    if f <= 0 or m0 + 1 >= mips: return a
    return a * (1 - f) + level(c, view, m0 + 1, u, v, linear, ref) * f

def lod_of(c, view, lod):
    lod = min(max(lod + c['bias'], c['minLod']), c['maxLod'])
    if c['clamp'] >= len(view): return None
    return max(lod, c['clamp'])

def grad(c, view, q, ref):
    h0, w0 = view[0].shape
    lx, ly = math.hypot(q[4] * w0, q[5] * h0), math.hypot(q[6] * w0, q[7] * h0)
    major, minor = max(lx, ly), min(lx, ly)
    n = 1
    if c['anisotropic'] and c['maxAnisotropy'] > 1 and major > 0:
        ratio = major / minor if minor > 0 else c['maxAnisotropy']
        n = c['maxAnisotropy'] if ratio >= c['maxAnisotropy'] else math.ceil(ratio)
    lod = lod_of(c, view, math.log2(major / n) if major > 0 else -math.inf)
    if lod is None: return 0.0
    du, dv = (q[4], q[5]) if lx >= ly else (q[6], q[7])
    return sum(compare_at(c, view, q[0] + du * ((i + 0.5) / n - 0.5), q[1] + dv * ((i + 0.5) / n - 0.5), lod, ref)
               for i in range(n)) / n

cases = meta['cases']
out = np.zeros((len(cases), len(formats), len(references), 2, len(queries)))
for k, c in enumerate(cases):
    for f, unorm in enumerate(meta['unorm']):
        view = formats[f][c['firstMip']:]
        for r, ref in enumerate(references):
            if unorm and not math.isnan(ref): ref = min(max(ref, 0.0), 1.0)
            for i, q in enumerate(queries):
                lod = lod_of(c, view, q[2])
                out[k, f, r, 0, i] = 0.0 if lod is None else compare_at(c, view, q[0], q[1], lod, ref)
                out[k, f, r, 1, i] = grad(c, view, q, ref)
out.astype(np.float32).tofile(d + '/reference.f32')
)";

// The cases send these enumerators to the Python script as integers, where address() takes 1 as
// repeat, 2 as mirror, 3 as clamp to the edge and 4 as border (index -1), and treats anything else
// as mirror-once.
constexpr TextureAddressMode kWrap = TextureAddressMode::Wrap, kMirror = TextureAddressMode::Mirror,
                             kClamp = TextureAddressMode::Clamp, kBorder = TextureAddressMode::Border,
                             kOnce = TextureAddressMode::MirrorOnce;

// Views: every mip; from mip 1; every mip with a minimum LOD clamp of 1.5.
enum View : std::uint32_t { kFull, kLater, kClamped, kViews };

// One sampler together with the view it samples through. The test turns each entry into a
// SamplerDesc for the device and a JSON object for the script, so a new field has to reach both or
// the two sides filter differently.
struct Case {
    const char* name;
    ComparisonFunc func;
    // Raw filter bits, which the test splits for the script: 0x01 linear between mips, 0x04 linear
    // magnification, 0x10 linear minification, 0x40 anisotropic. So 0x94 is bilinear with nearest
    // mips, and 0x91 magnifies with point sampling but minifies linearly.
    std::uint32_t filter;
    TextureAddressMode u = kWrap, v = kWrap;
    // At 1 the reference takes a single tap even for an anisotropic filter, so the anisotropic
    // rows have to set it.
    std::uint32_t maxAnisotropy = 1;
    // The bias is added first and the sum is then clamped to minLod..maxLod; with 0.75, 0.5 and
    // 2.25 a requested LOD of 2 becomes 2.75 and ends at 2.25.
    float bias = 0.0f, minLod = 0.0f, maxLod = 1000.0f;
    float border = 0.0f; // red of the border colour
    // Selects the descriptor within a format's group of kViews, and tells the script which mip to
    // start from and which minimum LOD to apply.
    std::uint32_t view = kFull;
};

// A row's position is its sampler slot, its place in the job list and its first index in the
// reference array. Fields are given by position, so a row that sets a late field such as border
// must spell out the ones before it.
const Case kCases[] = {
    {"never, point", ComparisonFunc::Never, 0x80},
    {"less, point", ComparisonFunc::Less, 0x80},
    {"equal, point", ComparisonFunc::Equal, 0x80, kClamp, kClamp},
    {"less-equal, bilinear", ComparisonFunc::LessEqual, 0x94},
    {"greater, bilinear", ComparisonFunc::Greater, 0x94, kMirror, kMirror},
    {"not-equal, bilinear", ComparisonFunc::NotEqual, 0x94, kClamp, kWrap},
    {"greater-equal, trilinear", ComparisonFunc::GreaterEqual, 0x95},
    {"always, trilinear", ComparisonFunc::Always, 0x95},
    {"less-equal, trilinear", ComparisonFunc::LessEqual, 0x95, kOnce, kClamp},
    {"less, mip point", ComparisonFunc::Less, 0x94, kWrap, kWrap, 1, 0.3f},
    {"greater, mag point min linear", ComparisonFunc::Greater, 0x91},
    {"less-equal, anisotropic", ComparisonFunc::LessEqual, 0xD5, kWrap, kWrap, 8},
    {"greater, anisotropic on the later view", ComparisonFunc::Greater, 0xD5, kClamp, kMirror, 4, 0, 0, 1000, 0, kLater},
    {"less-equal, border 0.5", ComparisonFunc::LessEqual, 0x95, kBorder, kBorder, 1, 0, 0, 1000, 0.5f},
    {"greater-equal, border 1", ComparisonFunc::GreaterEqual, 0x94, kBorder, kClamp, 1, 0, 0, 1000, 1.0f},
    {"less, bias and clamps", ComparisonFunc::Less, 0x95, kWrap, kWrap, 1, 0.75f, 0.5f, 2.25f},
    {"less-equal, view clamp", ComparisonFunc::LessEqual, 0x95, kWrap, kWrap, 1, 0, 0, 1000, 0, kClamped},
};

using CompareTest = SamplingTest;
using ComparisonSamplerTest = DeviceTest;

} // namespace

// Samples every case on every format and reference twice, once with an explicit LOD (mode 4) and
// once with gradients (mode 5), then has Python compute the same results from the decoded texels
// and compares them one by one. Texels, queries and cases are handed over as files, so their
// layouts must match what the script reads.
TEST_F(CompareTest, EveryComparisonFunctionAndFilterMatchesTheNumpyReference) {
    // 8x8 texels, 4 mips, of values from a small set (so equal comparisons meet equal values),
    // as 32-bit floats (with values outside 0..1), 16-bit UNORM and the red of RGBA8.
    const std::uint32_t W = 8, H = 8, M = 4;
    // The order is shared with the branches on f below, the "unorm" flags in the JSON and
    // formatNames; reordering one means reordering all.
    const Format formats[] = {Format::R32_FLOAT, Format::R16_UNORM, Format::R8G8B8A8_UNORM};
    // One fixed-seed generator feeds both texels and queries, so an extra draw while filling the
    // texels also changes every later query.
    std::mt19937 rng(33);
    std::vector<float> decoded; // per format, per mip, row by row: the red values the texels decode to
    std::vector<Ref<Resource>> textures;
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        // One slice with four mips, 8x8 down to 1x1, so the subresource index passed to fill is
        // simply the mip.
        Ref<Resource> t = texture(ResourceDesc::texture2D(formats[f], W, H, 1, M));
        for (std::uint32_t m = 0; m < M; ++m) {
            const std::uint32_t w = std::max(1u, W >> m), h = std::max(1u, H >> m);
            std::vector<std::uint8_t> rows;
            for (std::uint32_t i = 0; i < w * h; ++i) {
                const std::uint32_t step = rng() % 6;
                if (f == 0) {
                    // All six values are exact in binary and five of them are also references, so
                    // the equal and not-equal functions meet true ties here. The values below 0
                    // and above 1 exist only in this format.
                    const float values[6] = {-0.25f, 0.0f, 0.25f, 0.5f, 1.0f, 1.5f};
                    const float v = values[step];
                    decoded.push_back(v);
                    rows.insert(rows.end(), reinterpret_cast<const std::uint8_t*>(&v), reinterpret_cast<const std::uint8_t*>(&v) + 4);
                } else if (f == 1) {
                    // Five steps of 13107 make 65535, so the largest step decodes to 1.
                    const std::uint16_t v = static_cast<std::uint16_t>(step * 13107); // 0, 0.2 ... 1
                    // Comparisons turn on the last bit near a tie, such as step 3 against the
                    // reference 0.6, so the decoded value is worked out in single precision and
                    // written to the file as it is.
                    decoded.push_back(static_cast<float>(v) * (1.0f / 65535.0f));
                    // Low byte first, as a little-endian 16-bit texel.
                    rows.push_back(static_cast<std::uint8_t>(v));
                    rows.push_back(static_cast<std::uint8_t>(v >> 8));
                } else {
                    // Five steps of 51 make 255, giving the same fifths as the 16-bit format.
                    const std::uint8_t v = static_cast<std::uint8_t>(step * 51);
                    decoded.push_back(static_cast<float>(v) * (1.0f / 255.0f));
                    // Green and blue are random and missing from decoded, so a comparison that
                    // read either of them instead of red would disagree with the reference.
                    rows.insert(rows.end(), {v, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 255});
                }
            }
            // The last argument is the row pitch in bytes: mip 1 of the 16-bit texture holds 4x4
            // texels in 32 bytes, which gives 8 per row.
            fill(t.get(), m, rows, static_cast<std::uint32_t>(rows.size() / h));
        }
        // Recorded after all mips are filled, because the copies need the texture in the
        // copy-destination state and the sampling kernel needs it readable.
        ResourceBarrier toRead = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &toRead);
        for (std::uint32_t k = 0; k < kViews; ++k) {
            ShaderResourceViewDesc view;
            view.viewDimension = SrvDimension::Texture2D;
            // The script mirrors this by dropping the first mip, so the 4x4 level becomes level 0
            // of the view and LODs and texel sizes count from there.
            view.mostDetailedMip = k == kLater ? 1 : 0;
            view.resourceMinLodClamp = k == kClamped ? 1.5f : 0.0f;
            // Slots are grouped by format: the clamped view of RGBA8 is 3 * 2 + 2 = 8. The jobs
            // below use the same formula.
            device->createShaderResourceView(t.get(), &view, cpu(views.get(), static_cast<std::uint32_t>(kViews * f + k)));
        }
        // Keeps a reference past the loop body, since the views are sampled only when the jobs
        // run.
        textures.push_back(t);
    }
    submit();

    // Coordinates reach more than one whole texture beyond either edge, where wrap, mirror, clamp
    // and mirror-once give different texels. LODs start below 0, where the magnification filter
    // applies, and go past the last mip, 3.
    std::uniform_real_distribution<float> coordinate(-1.5f, 2.5f), lod(-1.0f, 4.0f), unit(0.0f, 1.0f);
    std::vector<Query> queries;
    for (int i = 0; i < 40; ++i) {
        // The longer gradient covers 0.25 to 16 texels, and the ratio runs from 1 to 13, beyond
        // the limits of 8 and 4 in the anisotropic cases. A ratio of 2.5 takes 3 taps; a ratio of
        // 10 is held at the limit.
        float major = std::exp2(unit(rng) * 6.0f - 2.0f), ratio = 1.0f + unit(rng) * 12.0f;
        float a = unit(rng) * 6.2831853f;
        float mx = major * std::cos(a), my = major * std::sin(a);
        // The shorter gradient is the longer one turned by a quarter and divided by the ratio.
        float nx = -my / ratio, ny = mx / ratio;
        // On odd queries the y gradient becomes the longer one, so both choices of the axis along
        // which the taps are spread get tested.
        if (i % 2) std::swap(mx, nx), std::swap(my, ny);
        // Gradients are built in texels of mip 0 and divided by the size to become texture
        // coordinates. The script reads each query as eight floats: u and v, the LOD, one it does
        // not use, then the x and y gradients. The braces evaluate the random draws from left to
        // right.
        queries.push_back({coordinate(rng), coordinate(rng), lod(rng), 0.0f, mx / W, my / H, nx / W, ny / H});
    }
    // On the UNORM formats the script clamps references to 0..1, so -0.5 acts as 0 and 1.5 as 1.
    // NaN is left unclamped; it passes only for not-equal and always.
    const std::vector<float> references = {-0.5f, 0.0f, 0.25f, 0.5f, 0.6f, 1.0f, 1.5f, std::nanf("")};

    nlohmann::json cases = nlohmann::json::array();
    std::vector<Job> jobs;
    for (std::size_t k = 0; k < std::size(kCases); ++k) {
        const Case& c = kCases[k];
        SamplerDesc sd;
        sd.filter = static_cast<Filter>(c.filter);
        sd.addressU = c.u;
        sd.addressV = c.v;
        sd.maxAnisotropy = c.maxAnisotropy;
        sd.comparisonFunc = c.func;
        sd.mipLodBias = c.bias;
        sd.minLod = c.minLod;
        sd.maxLod = c.maxLod;
        sd.borderColor[0] = c.border;
        device->createSampler(&sd, cpu(samplers.get(), static_cast<std::uint32_t>(k)));
        // createSampler gives no result to test here, so a refused sampler is recognised by the
        // kind of view left in its slot. Stopping at once keeps the jobs from sampling through it.
        ASSERT_EQ(samplers->views()[k].kind, static_cast<std::uint32_t>(SGPU_VIEW_SAMPLER)) << c.name << ": " << lastFailure();
        // Built in the same pass as the sampler, so entry k of the JSON describes sampler slot k.
        cases.push_back({{"func", static_cast<int>(c.func)}, {"addressU", static_cast<int>(c.u)},
                         {"addressV", static_cast<int>(c.v)}, {"minLinear", (c.filter & 0x10) != 0},
                         {"magLinear", (c.filter & 0x04) != 0}, {"mipLinear", (c.filter & 0x01) != 0},
                         {"anisotropic", (c.filter & 0x40) != 0}, {"maxAnisotropy", c.maxAnisotropy},
                         {"bias", c.bias}, {"minLod", c.minLod}, {"maxLod", c.maxLod}, {"border", c.border},
                         {"firstMip", c.view == kLater ? 1 : 0}, {"clamp", c.view == kClamped ? 1.5f : 0.0f}});
        // This nesting of format, reference and mode has to follow the dimensions of the script's
        // output array, which is written flat. With 17 cases it makes 17 * 3 * 8 * 2 = 816 jobs of
        // 40 queries each.
        for (std::uint32_t f = 0; f < std::size(formats); ++f)
            for (float reference : references)
                for (std::uint32_t mode : {4u, 5u})
                    jobs.push_back({kViews * f + c.view, static_cast<std::uint32_t>(k), mode, reference});
    }
    const auto got = run(jobs, queries);

    std::filesystem::path dir = test_support::freshFolder("sgpu-compare-reference");
    {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before Python starts.
        std::ofstream(dir / "texels.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(decoded.data()), static_cast<std::streamsize>(decoded.size() * 4));
        std::ofstream(dir / "queries.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(queries.data()), static_cast<std::streamsize>(queries.size() * sizeof(Query)));
        // References travel as raw floats because JSON has no way to write NaN.
        std::ofstream(dir / "references.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(references.data()), static_cast<std::streamsize>(references.size() * 4));
        // The script uses the format names only for their number; what steers its clamping of
        // references is the "unorm" list.
        std::ofstream(dir / "cases.json") << nlohmann::json{{"width", W}, {"height", H}, {"mips", M},
                                                            {"formats", {"R32F", "R16", "RGBA8"}},
                                                            {"unorm", {false, true, true}}, {"cases", cases}};
    }
    peers::python(kNumpyCompare, {dir.string()});
    std::ifstream in(dir / "reference.f32", std::ios::binary);
    // Sized from the job list, so a missing or short reference file makes the read fail and trips
    // the assertion below.
    std::vector<float> reference(jobs.size() * queries.size());
    in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * 4));
    ASSERT_TRUE(in) << "no reference from numpy";

    // Jobs and the reference run in the same order: case, format, reference, mode.
    const char* formatNames[] = {"R32F", "R16", "RGBA8"};
    int failures = 0;
    std::size_t partial = 0; // results strictly between 0 and 1: the filter blends comparisons
    for (std::size_t j = 0; j < jobs.size(); ++j)
        for (std::size_t i = 0; i < queries.size(); ++i) {
            // Only the first component of the sampled result is compared.
            const float ours = got[j * queries.size() + i][0], want = reference[j * queries.size() + i];
            partial += ours > 0.0f && ours < 1.0f;
            // Written so that a NaN on either side fails the test for closeness and counts as a
            // difference.
            if (std::fabs(ours - want) <= 2e-5f) continue;
            // Three formats, eight references and two modes make 48 jobs per case. Job 101 is
            // therefore case 2, "equal, point", on R32F with reference 0.25 and gradients.
            const std::size_t perCase = std::size(formats) * references.size() * 2;
            if (++failures <= 8)
                ADD_FAILURE() << kCases[j / perCase].name << " on " << formatNames[j / (references.size() * 2) % 3]
                              << " reference " << references[j / 2 % references.size()]
                              << (j % 2 ? " sampleCmpGrad" : " sampleCmpLevel") << " query " << i << ": got " << ours
                              << " want " << want;
        }
    EXPECT_EQ(failures, 0);
    // Of the 32640 results more than 4080 must be real blends; otherwise agreement could come from
    // footprints that pass or fail as a whole.
    EXPECT_GT(partial, jobs.size() * queries.size() / 8);
}

// A kernel that samples a shadow map through a comparison sampler draws the occluder's
// shadow on the ground: black where every texel of the footprint lies under the occluder,
// lit where none does, the percentage-closer blend of the footprint between, and no shadow
// of the ground on itself.
TEST_F(ComparisonSamplerTest, ShadowMapThroughAComparisonSamplerGivesTheOccludersShadow) {
    // A 32 x 32 map of the unit square: a disc of radius 0.25 at depth 0.4 over ground at 1.
    const std::uint32_t N = 32, image = 64;
    std::vector<float> depth(N * N);
    for (std::uint32_t y = 0; y < N; ++y)
        for (std::uint32_t x = 0; x < N; ++x) {
            // Texel centres relative to the disc's centre at 0.5, 0.45. Being off the middle in y,
            // the disc would show up in the wrong place if the image were flipped.
            const float dx = (x + 0.5f) / N - 0.5f, dy = (y + 0.5f) / N - 0.45f;
            depth[y * N + x] = dx * dx + dy * dy < 0.0625f ? 0.4f : 1.0f;
        }
    Ref<Resource> map = texture(ResourceDesc::texture2D(Format::R32_FLOAT, N, N, 1, 1));
    {
        std::vector<std::uint8_t> rows(depth.size() * 4);
        std::memcpy(rows.data(), depth.data(), rows.size());
        fill(map.get(), 0, rows, N * 4);
    }
    Ref<Resource> out = buffer(image * image * 4, HeapType::Default, ResourceStates::UnorderedAccess,
                               ResourceFlags::AllowUnorderedAccess);
    // The order of the parameters gives the root indices used below: 0 the output, 1 the texture
    // table, 2 the sampler table, 3 the constants.
    RootSignatureDesc rsd;
    RootParameter uav, table, samplerTable, constants;
    uav.parameterType = RootParameterType::Uav;
    table.parameterType = samplerTable.parameterType = RootParameterType::DescriptorTable;
    table.ranges = {{DescriptorRangeType::Srv, 1, 0, 0, 0}};
    samplerTable.ranges = {{DescriptorRangeType::Sampler, 1, 0, 0, 0}};
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.num32BitValues = 4;
    rsd.parameters = {uav, table, samplerTable, constants};
    Ref<RootSignature> rs = rootSignature(rsd);
    Ref<PipelineState> shadow = kernel(rs.get(), "test-shadow.dxil");
    Ref<DescriptorHeap> views, samplers;
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 1, DescriptorHeapFlags::ShaderVisible, 0}, views.put()), hr::Ok);
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::Sampler, 1, DescriptorHeapFlags::ShaderVisible, 0}, samplers.put()), hr::Ok);
    ResourceBarrier toRead = ResourceBarrier::transition(map.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    list->resourceBarrier(1, &toRead);
    device->createShaderResourceView(map.get(), nullptr, views->getCPUDescriptorHandleForHeapStart());
    SamplerDesc sd;
    // The map has a single mip, so this filter comes down to a bilinear blend of four comparison
    // results.
    sd.filter = Filter::ComparisonMinMagMipLinear;
    sd.addressU = sd.addressV = TextureAddressMode::Clamp;
    // The reference passes, giving 1 for lit, where it is no deeper than the stored depth.
    sd.comparisonFunc = ComparisonFunc::LessEqual;
    device->createSampler(&sd, samplers->getCPUDescriptorHandleForHeapStart());
    DescriptorHeap* heaps[] = {views.get(), samplers.get()};
    list->setDescriptorHeaps(2, heaps);
    list->setComputeRootSignature(rs.get());
    list->setPipelineState(shadow.get());
    const float bias = 0.001f;
    std::uint32_t c[4] = {0, 0, image, image};
    // The constants are 32-bit integers, so the bias is passed by its bits rather than converted,
    // which would turn 0.001 into 0.
    std::memcpy(&c[0], &bias, 4);
    list->setComputeRoot32BitConstants(3, 4, c, 0);
    list->setComputeRootUnorderedAccessView(0, out->getGPUVirtualAddress());
    list->setComputeRootDescriptorTable(1, views->getGPUDescriptorHandleForHeapStart());
    list->setComputeRootDescriptorTable(2, samplers->getGPUDescriptorHandleForHeapStart());
    // 64 / 8 gives 8 groups each way; the division drops a remainder, so the image size should
    // stay a multiple of 8.
    list->dispatch(image / 8, image / 8, 1);
    ResourceBarrier toCopy = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &toCopy);
    submit();
    const std::vector<float> lit = readBack<float>(out.get(), image * image);

    // Each pixel against the bilinear blend of its footprint's lit texels (clamped at the edges).
    auto litTexel = [&](int x, int y) {
        // Repeats the sampler's clamp addressing for footprints that hang over the edge of the
        // map.
        x = std::clamp(x, 0, int(N) - 1), y = std::clamp(y, 0, int(N) - 1);
        // The ground at depth 1 is compared at 1 - 0.001 = 0.999: the disc's 0.4 fails and gives
        // 0, the ground's 1 passes and gives 1.
        return depth[std::size_t(y) * N + std::size_t(x)] >= 1.0f - bias ? 1.0 : 0.0;
    };
    double shadowed = 0;
    std::uint32_t dark = 0, full = 0, soft = 0;
    for (std::uint32_t y = 0; y < image; ++y)
        for (std::uint32_t x = 0; x < image; ++x) {
            // Maps a pixel centre to texel space, where whole numbers are texel centres. Pixel 0
            // lands at -0.25, so its footprint is texels -1 and 0 with weights 0.25 and 0.75, and
            // both clamp to texel 0.
            const double fx = (x + 0.5) / image * N - 0.5, fy = (y + 0.5) / image * N - 0.5;
            const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            const double ax = fx - x0, ay = fy - y0;
            const double want = litTexel(x0, y0) * (1 - ax) * (1 - ay) + litTexel(x0 + 1, y0) * ax * (1 - ay) +
                                litTexel(x0, y0 + 1) * (1 - ax) * ay + litTexel(x0 + 1, y0 + 1) * ax * ay;
            const float got = lit[y * image + x];
            // Stops at the first wrong pixel instead of reporting up to 4096 of them.
            ASSERT_NEAR(got, want, 1e-5) << "pixel " << x << ", " << y;
            shadowed += 1.0 - got;
            dark += got == 0.0f;
            full += got == 1.0f;
            soft += got > 0.0f && got < 1.0f;
        }
    // The shadow covers the disc's area within a ring of one texel, with a soft edge around a dark core.
    const double area = shadowed / (image * image);
    // The disc covers pi * 0.25 * 0.25, about 0.196 of the square; the tolerance is its
    // circumference times one texel, about 0.049.
    EXPECT_NEAR(area, 3.14159265 * 0.0625, 2 * 3.14159265 * 0.25 / N);
    // These floors are loose: the disc spans roughly 800 of the 4096 pixels, against 512 asked for
    // dark and 2048 for fully lit.
    EXPECT_GT(dark, image * image / 8);
    EXPECT_GT(full, image * image / 2);
    EXPECT_GT(soft, 2 * image);  // a ring a few pixels wide
    // The ground over which the disc hangs is in shadow; its far corner is lit.
    EXPECT_EQ(lit[(image * 45 / 100) * image + image / 2], 0.0f);
    // Pixel 2, 2 lies near 0.04, 0.04, about 0.62 from the disc's centre and well outside its
    // radius.
    EXPECT_EQ(lit[2 * image + 2], 1.0f);
}

// Refusals are read from two places, the kind of view in the heap slot and the text of the last
// failure, so rewording that message in createSampler breaks this test.
TEST_F(ComparisonSamplerTest, SamplersOfAComparisonFilterNeedAComparisonFunction) {
    Ref<DescriptorHeap> samplers;
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::Sampler, 1, DescriptorHeapFlags::ShaderVisible, 0}, samplers.put()), hr::Ok);
    // The values just below and just above the valid functions, 1 to 8.
    for (std::uint32_t func : {0u, 9u}) {
        SamplerDesc sd;
        sd.filter = Filter::ComparisonMinMagMipLinear;
        sd.comparisonFunc = static_cast<ComparisonFunc>(func);
        device->createSampler(&sd, samplers->getCPUDescriptorHandleForHeapStart());
        EXPECT_EQ(samplers->views()[0].kind, static_cast<std::uint32_t>(SGPU_VIEW_NULL));
        EXPECT_EQ(lastFailure(), "createSampler: comparison function " + std::to_string(func) + " is not a comparison function");
    }
    // A standard filter ignores the function, as the renderer's static samplers leave it at "always".
    SamplerDesc sd;
    // The filter keeps the SamplerDesc default, and the slot is the one the refused samplers left
    // null, so finding a sampler there shows that this call wrote it.
    sd.comparisonFunc = static_cast<ComparisonFunc>(0);
    device->createSampler(&sd, samplers->getCPUDescriptorHandleForHeapStart());
    EXPECT_EQ(samplers->views()[0].kind, static_cast<std::uint32_t>(SGPU_VIEW_SAMPLER));
}
