// The choice between the GPU encoder on sgpu and the CPU encoders, the adapter choice, the
// silent CPU fallback after a device removal, and the start gate, in the real program.
#include "texc_fixture.h"

#include "platform/os/gate_lock.h"

#include <cstdlib>

using namespace texc_test;

namespace {

// All runs share this folder and write materials.k4bc to the same place, so a check of the cache
// must directly follow the run it belongs to.
const fs::path& smallSession() {
    static const fs::path folder = writeStandardSession("texc-choice", 512);
    return folder;
}

// With the surface skipped, a run encodes four chains, one for each layer. The extra options come
// after the fixed ones, and a later --threads replaces an earlier one, so a test can override the
// 2 given here.
ProcessResult run(const std::vector<std::string>& more, const std::map<std::string, std::string>& env) {
    std::vector<std::string> args = {smallSession().string(), "--skip-surface", "--threads", "2", "--no-analyze"};
    args.insert(args.end(), more.begin(), more.end());
    return k4texc(args, {}, env);
}

}  // namespace

TEST(K4texcEncoderChoice, BannersForEachWayTheChoiceGoes) {
    // Neither adapter may be chosen, however much memory the second one claims: software adapters
    // are ruled out before memory is compared.
    const std::string software = "Soft A,software=1;Soft B,software=1,vram_mb=16384";
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> env;
        int code;
        std::string banner;
    };
    // Without a usable GPU the default is to go on with the CPU and exit with 0; --gpu on turns
    // the same situation into exit code 1. OFF is accepted in upper case and reported as 0. The
    // LUID is matched without regard to case, and one that no adapter has, such as 0-300, is
    // ignored, so the choice goes back to the largest memory.
    const std::vector<Case> cases = {
        {{}, {}, 0, "k4texc: GPU encoder on sgpu software GPU (CPU)\n"},
        {{}, {{"HALCYTE_SGPU_ADAPTERS", software}}, 0, "k4texc: CPU encoder (GPU unavailable: no hardware adapter)\n"},
        {{"--gpu", "on"}, {{"HALCYTE_SGPU_ADAPTERS", software}}, 1, "--gpu on: no hardware adapter"},
        {{}, {{"HALCYTE_BC_GPU", "0"}}, 0, "k4texc: CPU encoder (GPU unavailable: HALCYTE_BC_GPU=0)\n"},
        {{}, {{"HALCYTE_BC_GPU", "OFF"}}, 0, "k4texc: CPU encoder (GPU unavailable: HALCYTE_BC_GPU=0)\n"},
        {{}, {{"HALCYTE_BC_GPU", "on"}}, 0, "k4texc: GPU encoder on sgpu software GPU (CPU)\n"},
        {{"--gpu", "off"}, {}, 0, "k4texc: CPU encoder (--gpu off)\n"},
        // The most dedicated memory wins unless HALCYTE_GPU names a LUID.
        {{}, {{"HALCYTE_SGPU_ADAPTERS", "Small,vram_mb=1024,luid=0:200;Big,vram_mb=8192,luid=0:100;Soft,software=1,vram_mb=65536"}},
         0, "k4texc: GPU encoder on Big\n"},
        {{},
         {{"HALCYTE_SGPU_ADAPTERS", "Small,vram_mb=1024,luid=0:200;Big,vram_mb=8192,luid=0:100"}, {"HALCYTE_GPU", "LUID:0-200"}},
         0, "k4texc: GPU encoder on Small\n"},
        {{},
         {{"HALCYTE_SGPU_ADAPTERS", "Small,vram_mb=1024,luid=0:200;Big,vram_mb=8192,luid=0:100"}, {"HALCYTE_GPU", "luid:0-300"}},
         0, "k4texc: GPU encoder on Big\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.options, c.env);
        EXPECT_EQ(r.exitCode, c.code) << c.banner << r.err;
        EXPECT_NE(r.err.find(c.banner), std::string::npos) << r.err;
        std::size_t banners = 0;
        // Other lines may carry the same prefix, so 14 characters are compared, enough to reach
        // into the word after GPU or CPU. The ++at steps past the match just found; without it
        // find would return the same position forever.
        for (std::size_t at = 0; (at = r.err.find("k4texc: ", at)) != std::string::npos; ++at)
            banners += r.err.compare(at, 14, "k4texc: GPU en") == 0 || r.err.compare(at, 14, "k4texc: CPU en") == 0;
        EXPECT_EQ(banners, 1u) << "one banner per process\n" << r.err;
        if (c.code == 0) {
            // The longer phrase is needed because the CPU banners also mention the GPU as
            // unavailable.
            const bool gpu = c.banner.find("GPU encoder on") != std::string::npos;
            EXPECT_EQ(member(r.out, gpu ? "cpu_chains" : "gpu_chains"), "0") << r.out;
            EXPECT_EQ(member(r.out, gpu ? "gpu_chains" : "cpu_chains"), "4") << r.out;
        }
    }
}

TEST(K4texcEncoderChoice, AfterADeviceRemovalTheRestOfTheRunGoesToTheCpu) {
    const ProcessResult r = run({}, {{"HALCYTE_SGPU_FAULTS", "remove_after=1"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The split is left open within limits: 1 + 3 and 0 + 4 both pass. What matters is that no
    // chain is lost and that at most one comes from the removed device.
    const int gpu = std::atoi(member(r.out, "gpu_chains").c_str()), cpu = std::atoi(member(r.out, "cpu_chains").c_str());
    EXPECT_EQ(gpu + cpu, 4) << r.out;
    EXPECT_GE(cpu, 3) << r.out;
    EXPECT_EQ(r.err.find("device removed"), std::string::npos) << "the fallback is silent";
    EXPECT_EQ(checkCacheWithPeer(smallSession() / "materials.k4bc", smallSession()).empty(), false);
}

TEST(K4texcEncoderChoice, ThePausedSecondsOfTheStartGateReachTheReport) {
    const fs::path gateFolder = runtimeFolder() / "halcyte";
    // create_directories leaves the mode of an existing folder alone and applies the umask to a
    // new one, so the mode is set explicitly afterwards.
    fs::create_directories(gateFolder);
    ::chmod(gateFolder.c_str(), 0700);
    // The lock is held by this process while the child runs wait on it. It has to stay held
    // through the second run too, or that run's 0 would not show that the limit switched the gate
    // off.
    os_locks::GateHold hold;
    ASSERT_TRUE(hold.take(gateFolder / "HalcyteViewerStarting.lock"));
    // Four workers for four layers: every job waits from the start, so the pause is the limit.
    const ProcessResult held = run({"--gpu", "off", "--threads", "4"}, {{"HALCYTE_START_GATE_S", "1"}});
    ASSERT_EQ(held.exitCode, 0) << held.err;
    // The report gives elapsed time, not a sum over the workers: four workers waiting 1 s each
    // would add up to 4 and break the upper bound. A missing member becomes 0 in atof and fails
    // the lower one.
    const double paused = std::atof(member(held.out, "start_gate_paused_s").c_str());
    EXPECT_GE(paused, 0.95) << held.out;
    EXPECT_LT(paused, 3.0) << held.out << held.err;
    // A limit of 0 switches the gate off.
    const ProcessResult off = run({"--gpu", "off"}, {{"HALCYTE_START_GATE_S", "0"}});
    EXPECT_EQ(member(off.out, "start_gate_paused_s"), "0");
    hold.release();
    // With the lock released and no limit set, the gate must cost nothing.
    const ProcessResult free = run({"--gpu", "off"}, {});
    EXPECT_EQ(member(free.out, "start_gate_paused_s"), "0");
}
