// Drives `halcyte --warm-shaders` as a process: the warm-up lines, the pipeline cache across
// runs, a cache of another driver identity, a broken kernel file and the GPU pin.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "gpu/kernel_files.h"
#include "platform/sgpu/pipeline.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;

// One finished run of the program, with its standard output also split into lines.
struct WarmRun {
    test_support::ProcessResult result;
    std::vector<std::string> lines;
    // Compares whole lines; use startingWith for lines that carry times or sizes.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // Returns the first match, or an empty string when there is none. A comparison with "" is
    // therefore a test for presence, and a find on a missing line fails its check without a crash.
    std::string startingWith(const std::string& prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }
};

// Runs the program with its per-user folders in `home`.
WarmRun warmShaders(const std::string& program, const std::string& home, std::vector<std::string> args = {},
                std::map<std::string, std::string> extraEnv = {}) {
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    // Moves the per-user folders below home, so the cache and preferences of the person running
    // the tests cannot change the outcome. Two runs share a cache only if they are given the same
    // home.
    options.setEnv = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"},
                      {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_STATE_HOME", home + "/state"}};
    // Applied after the folders, so a caller can replace one of them as well.
    for (auto& [k, v] : extraEnv) options.setEnv[k] = v;
    // Keeps settings of the test's own environment away from the program. The GPU tests pass
    // HALCYTE_GPU through extraEnv although it is named here too, so a value that is set has to
    // win over this list.
    options.unsetEnv = {"HALCYTE_PIPELINE_CACHE", "HALCYTE_GPU"};
    // The mode switch goes in front of the caller's arguments.
    args.insert(args.begin(), "--warm-shaders");
    WarmRun run{test_support::runProcess(program, args, options), {}};
    // Only standard output is split; error output stays in result.err.
    std::istringstream in(run.result.out);
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
}

// Counts kernels with the program's own listing function instead of a fixed number, so the
// expected totals follow the kernel folder when kernels are added or removed.
std::size_t kernelCount(const fs::path& folder) { return gpu::listOpenKernels(folder, true, true, true, true, 3).size(); }

// Has to match the XDG_CACHE_HOME that warmShaders sets.
fs::path cacheFile(const std::string& home) { return fs::path(home) / "cache/halcyte/ShaderCache/pipelines-v1.bin"; }

// The 64-bit FNV-1a hash: xor first, then multiply, with the product wrapping at 64 bits. It
// supplies the checksum of the library file written by hand below.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

}  // namespace

// Both runs use one home folder, so the second finds the cache file that the first one saved.
TEST(WarmShadersProcess, FillsTheCacheAndASecondRunTakesEveryPipelineFromIt) {
    const std::string home = test_support::freshFolder("warm-shaders-home");
    const std::size_t n = kernelCount(HALCYTE_KERNEL_BUILD_DIR);
    ASSERT_GE(n, 9u);
    WarmRun first = warmShaders(test_support::halcyteBinary(), home, {"--threads", "2"});
    EXPECT_EQ(first.result.exitCode, 0) << first.result.out << first.result.err;
    EXPECT_TRUE(first.has("SHADER WARMUP start pipelines=" + std::to_string(n) + " threads=2")) << first.result.out;
    // The seconds vary from run to run, hence a pattern. regex_match has to cover the whole line,
    // so extra text at the end would fail too. On an empty cache all n pipelines are stored and
    // none is cached.
    EXPECT_TRUE(std::regex_match(first.startingWith("SHADER WARMUP DONE"),
                                 std::regex("SHADER WARMUP DONE pipelines=" + std::to_string(n) +
                                            " failed=0 seconds=[0-9]+\\.[0-9] cached=0 stored=" + std::to_string(n))))
        << first.result.out << first.result.err;
    EXPECT_TRUE(std::regex_match(first.startingWith("SHADER WARMUP compiled ray.dxil"),
                                 std::regex("SHADER WARMUP compiled ray\\.dxil [0-9]+\\.[0-9] s \\([0-9]+/" +
                                            std::to_string(n) + "\\)")))
        << first.result.out;
    EXPECT_NE(first.startingWith("PIPELINE CACHE saved mb="), "");
    ASSERT_TRUE(fs::exists(cacheFile(home)));

    // The request for 500 threads is lowered to 64, as the start line below shows.
    WarmRun second = warmShaders(test_support::halcyteBinary(), home, {"--threads", "500"});
    EXPECT_EQ(second.result.exitCode, 0);
    EXPECT_TRUE(second.has("SHADER WARMUP start pipelines=" + std::to_string(n) + " threads=64")) << second.result.out;
    EXPECT_NE(second.startingWith("PIPELINE CACHE opened " + cacheFile(home).string() + " ("), "");
    EXPECT_NE(second.startingWith("SHADER WARMUP DONE pipelines=" + std::to_string(n) + " failed=0 seconds="), "");
    // The reverse of the first run: all n come from the cache and nothing new is stored.
    EXPECT_NE(second.startingWith("SHADER WARMUP DONE").find(" cached=" + std::to_string(n) + " stored=0"),
              std::string::npos)
        << second.result.out;
}

// The file must be well formed in everything but its identity; otherwise it could be refused as
// damaged, and the driver comparison would go untested.
TEST(WarmShadersProcess, ACacheOfAnotherDriverIsNotUsedAndIsReplaced) {
    const std::string home = test_support::freshFolder("warm-shaders-other-driver");
    // A well-formed library file written by another driver identity.
    std::vector<std::uint8_t> bytes = {'S', 'G', 'P', 'L', 1, 0, 0, 0};
    const std::string identity = "another driver 9.9";
    const auto length = static_cast<std::uint32_t>(identity.size());
    // The length is written lowest byte first: the 18 characters of the identity give 18, 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    bytes.insert(bytes.end(), identity.begin(), identity.end());
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    // Covers all bytes written so far, so it is computed before its own eight bytes are appended.
    const std::uint64_t sum = fnv1a(bytes);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    fs::create_directories(cacheFile(home).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(cacheFile(home), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));

    const std::size_t n = kernelCount(HALCYTE_KERNEL_BUILD_DIR);
    WarmRun run = warmShaders(test_support::halcyteBinary(), home);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_TRUE(run.has("PIPELINE CACHE pipelines-v1.bin not usable (0x887e0002, driver or GPU changed): started again"))
        << run.result.out;
    // Nothing is taken from the foreign file, and the whole set is compiled and stored anew.
    EXPECT_NE(run.startingWith("SHADER WARMUP DONE").find(" cached=0 stored=" + std::to_string(n)), std::string::npos);
    std::ifstream in(cacheFile(home), std::ios::binary);
    // The identity starts at byte 12, behind 8 bytes of header and 4 of length. The string is
    // filled with zeros, so a file that is too short fails the comparison.
    std::string head(8 + 4 + sgpu::driverIdentity().size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head.substr(12), sgpu::driverIdentity());
}

TEST(WarmShadersProcess, ABrokenKernelFileFailsItsPipelineAndTheRun) {
    // The program with its own kernel folder: a hard link of the binary next to a copy of the kernels.
    const std::string folder = test_support::freshFolder("warm-shaders-broken-kernel");
    const fs::path program = fs::path(folder) / "halcyte";
    // The linked program uses the kernels folder beside it, so the shared build folder stays
    // untouched. A hard link needs both paths on one file system; otherwise this call throws.
    fs::create_hard_link(test_support::halcyteBinary(), program);
    fs::copy(HALCYTE_KERNEL_BUILD_DIR, fs::path(folder) / "kernels", fs::copy_options::recursive);
    // Leaves the file in place but empty: it is still listed, and then its pipeline fails.
    std::ofstream(fs::path(folder) / "kernels" / "ray-tonemap.dxil", std::ios::trunc).close();
    fs::remove(fs::path(folder) / "kernels" / "post-glare.dxil");

    WarmRun run = warmShaders(program.string(), folder + "/home");
    // One failed pipeline is enough for exit code 1, although the run goes on to its final line.
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_NE(run.startingWith("SHADER WARMUP FAILED ray-tonemap.dxil "), "") << run.result.out;
    EXPECT_EQ(run.startingWith("SHADER WARMUP compiled post-glare.dxil"), "");  // a missing file is not listed
    // Only the emptied file counts as a failure; the deleted one adds nothing to this number.
    EXPECT_NE(run.startingWith("SHADER WARMUP DONE").find(" failed=1 "), std::string::npos) << run.result.out;
}

TEST(WarmShadersProcess, UsageErrorsAndTheGpuPin) {
    const std::string home = test_support::freshFolder("warm-shaders-usage");
    // An option without its value, an unknown word, and a surplus word after a valid option.
    for (std::vector<std::string> args : {std::vector<std::string>{"--threads"}, {"extra"}, {"--threads", "2", "x"}}) {
        WarmRun run = warmShaders(test_support::halcyteBinary(), home, args);
        // Wrong usage has its own exit code, 2, apart from the 1 of a failed pipeline.
        EXPECT_EQ(run.result.exitCode, 2);
        EXPECT_EQ(run.result.err, "halcyte --warm-shaders [--threads N]\n");
    }
    WarmRun pinned = warmShaders(test_support::halcyteBinary(), home, {}, {{"HALCYTE_GPU", "luid:00000000-00005347"}});
    EXPECT_NE(pinned.startingWith("GPU SELECT ").find(" source=env reason=\"HALCYTE_GPU 'luid:00000000-00005347'\""),
              std::string::npos)
        << pinned.result.out;
    // A pin that matches nothing does not stop the choice: the program picks a GPU itself and
    // repeats the pin in the reason, so the log shows why it had no effect.
    WarmRun unknown = warmShaders(test_support::halcyteBinary(), home, {}, {{"HALCYTE_GPU", "no such card"}});
    EXPECT_NE(unknown.startingWith("GPU SELECT ").find(" source=auto reason=\"HALCYTE_GPU 'no such card' matches no "
                                                       "GPU; auto: first DXR 1.1 GPU"),
              std::string::npos)
        << unknown.result.out;
}

TEST(WarmShadersProcess, AdapterChoiceInAProcessWithConfiguredAdapters) {
    const std::string home = test_support::freshFolder("warm-shaders-adapters");
    // Four adapters, of which two may be chosen. The remote display repeats the vendor and device
    // of the studio card and differs by its indirect flag, and the last one is marked as software.
    const std::string adapters =
        "Studio GPU,vendor=0x10de,device=0x2204,luid=0:1a,vram_mb=24576;"
        "Remote Display,vendor=0x10de,device=0x2204,luid=0:2b,vram_mb=0,indirect=1;"
        "Office GPU,vendor=0x8086,device=0x9a49,luid=0:3c,vram_mb=2048;"
        "Basic Render,luid=0:4d,software=1";
    // The pin is a part of the adapter's name in lower case, and it still selects "Office GPU".
    WarmRun run = warmShaders(test_support::halcyteBinary(), home, {}, {{"HALCYTE_SGPU_ADAPTERS", adapters},
                                                                       {"HALCYTE_GPU", "office"}});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
    EXPECT_TRUE(run.has("GPU ADAPTER skipped Remote Display luid:00000000-0000002B (indirect display adapter; the GPU "
                        "itself is listed)"))
        << run.result.out;
    EXPECT_TRUE(run.has("GPU ADAPTER 0 Studio GPU luid:00000000-0000001A vram_mb=24576 dxr11=1 order=0"));
    // Numbers are given to listed adapters only: this one is third in the text but has index 1.
    // The luid 0:3c is printed as two groups of eight upper-case hex digits.
    EXPECT_TRUE(run.has("GPU ADAPTER 1 Office GPU luid:00000000-0000003C vram_mb=2048 dxr11=1 order=1"));
    EXPECT_TRUE(run.has("GPU SELECT Office GPU luid:00000000-0000003C vram_mb=2048 source=env reason=\"HALCYTE_GPU "
                        "'office'\""))
        << run.result.out;
    EXPECT_EQ(run.startingWith("GPU ADAPTER 2"), "");  // the software adapter is never listed

    // The studio's saved preference (viewer.ini) decides when the environment names nothing.
    fs::create_directories(home + "/config/halcyte");
    // Lies in the folder that warmShaders passes as XDG_CONFIG_HOME. The lines end in \r\n, and
    // the \r must not become part of the name.
    std::ofstream(home + "/config/halcyte/viewer.ini") << "[viewer]\r\ngpu=Office GPU\r\n";
    // The studio card comes first in the adapter list, so getting the office card here shows that
    // the preference was read and used.
    WarmRun preferred = warmShaders(test_support::halcyteBinary(), home, {}, {{"HALCYTE_SGPU_ADAPTERS", adapters}});
    EXPECT_TRUE(preferred.has("GPU SELECT Office GPU luid:00000000-0000003C vram_mb=2048 source=preference "
                              "reason=\"saved preference 'Office GPU'\""))
        << preferred.result.out;
}
