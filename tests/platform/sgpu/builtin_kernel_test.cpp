// Kernels a program carries in its own code: registered by name, named by a manifest,
// never loaded from a path.

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

// u0[i] = b0.x + i for every thread of the dispatch.
void addIndex(const SgpuDispatch* d, const SgpuGroupRange* g) {
    // The bindings follow the order of the binding lines in the manifest: b0 first, then u0.
    const std::uint32_t base = *reinterpret_cast<const std::uint32_t*>(d->bindings[0]->data);
    auto* out = reinterpret_cast<std::uint32_t*>(d->bindings[1]->data);
    const std::uint64_t words = d->bindings[1]->size / 4;
    // A call may cover just part of the dispatch. The index comes from the absolute group number,
    // so separate ranges write separate words: group 3, thread 2 is always word 26.
    for (std::uint32_t group = g->begin[0]; group < g->end[0]; ++group)
        for (std::uint32_t t = 0; t < d->groupSize[0]; ++t) {
            const std::uint32_t i = group * d->groupSize[0] + t;
            // Threads past the end of the bound buffer write nothing.
            if (i < words) out[i] = base + i;
        }
}

// The builtin and entry lines must match the names given at registration. The group line sets the
// 8 threads per group that the kernel reads from groupSize.
const std::string kManifest = "sgpu-kernel 1\nbuiltin test_program\nentry add_index\ngroup 8 1 1\nbinding b0\nbinding u0\n";

}  // namespace

TEST_F(DeviceTest, BuiltinKernelRunsFromTheProgramWithoutAModuleFile) {
    // Registered before the pipeline is created, since creation is where the manifest's names are
    // looked up.
    registerBuiltinKernel("test_program", "add_index", addIndex);
    Ref<RootSignature> rs = testRootSignature();
    ComputePipelineStateDesc desc;
    desc.rootSignature = rs.get();
    desc.cs = {kManifest.data(), kManifest.size()};
    Ref<PipelineState> p;
    ASSERT_EQ(device->createComputePipelineState(desc, p.put()), hr::Ok) << lastFailure();
    EXPECT_EQ(p->moduleFile(), "builtin test_program");

    Ref<Resource> out = buffer(64 * 4, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    list->setComputeRootSignature(rs.get());
    list->setPipelineState(p.get());
    std::uint32_t c[4] = {1000, 0, 0, 0};
    list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    // Eight groups of 8 threads fill the 64 words of the buffer exactly.
    list->dispatch(8, 1, 1);
    ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    submit();
    std::vector<std::uint32_t> words = readBack<std::uint32_t>(out.get(), 64);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(words[i], 1000 + i);
}

TEST_F(DeviceTest, BuiltinKernelManifestsAreCheckedLikeModuleManifests) {
    Ref<RootSignature> rs = testRootSignature();
    // Returns the result together with the failure text, taken at once so that the next attempt
    // cannot replace it.
    auto create = [&](const std::string& text) {
        ComputePipelineStateDesc desc;
        desc.rootSignature = rs.get();
        desc.cs = {text.data(), text.size()};
        Ref<PipelineState> p;
        HRESULT r = device->createComputePipelineState(desc, p.put());
        return std::make_pair(r, lastFailure());
    };
    // An entry nobody registered, a path in place of a name, and a module beside a built-in.
    auto missing = create("sgpu-kernel 1\nbuiltin test_program\nentry nothing_here\nbinding u0\n");
    EXPECT_EQ(missing.first, hr::InvalidArg);
    EXPECT_NE(missing.second.find("has no entry nothing_here"), std::string::npos) << missing.second;
    EXPECT_EQ(create("sgpu-kernel 1\nbuiltin ./test_program\nentry add_index\n").first, hr::InvalidArg);
    // The entry itself is the registered name, so what is wrong here is naming two sources for it.
    auto both = create("sgpu-kernel 1\nbuiltin test_program\nmodule libsgpu_test_kernels.so\nentry add_index\n");
    EXPECT_EQ(both.first, hr::InvalidArg);
    EXPECT_NE(both.second.find("a manifest names a module (or a built-in module) and an entry"), std::string::npos);
}
