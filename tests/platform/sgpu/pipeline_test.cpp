// Root signatures (deterministic serialised form) and the pipeline library file.

#include "sgpu_fixture.h"

using namespace sgpu_test;

// Checks that root signatures serialise to repeatable bytes, that descriptor tables resolve
// registers to table slots, and that a pipeline library file reloads only under matching
// conditions. The first test needs no device, while the other two use the fixture's. Descriptions
// are serialised into blobs, and those bytes are then parsed again or handed to the device. In the
// library test, one pipeline and its serialised file feed the later steps, so creating, storing
// and serialising must succeed first; those steps use ASSERT to stop the test early.
TEST(SgpuRootSignature, SerialisedFormIsDeterministicAndRoundTrips) {
    RootSignatureDesc desc = testRootSignatureDesc();
    Ref<Blob> a, b, c;
    ASSERT_EQ(serializeRootSignature(desc, RootSignatureVersion::V1_0, a.put(), nullptr), hr::Ok);
    ASSERT_EQ(serializeRootSignature(desc, RootSignatureVersion::V1_0, b.put(), nullptr), hr::Ok);
    EXPECT_EQ(a->bytes(), b->bytes());
    desc.parameters[3].ranges[1].offsetInDescriptorsFromTableStart = 17; // another descriptor base
    ASSERT_EQ(serializeRootSignature(desc, RootSignatureVersion::V1_0, c.put(), nullptr), hr::Ok);
    EXPECT_NE(a->bytes(), c->bytes());

    RootSignatureDesc parsed;
    std::string reason;
    ASSERT_TRUE(parseRootSignature(c->getBufferPointer(), c->getBufferSize(), &parsed, &reason)) << reason;
    Ref<Blob> again;
    ASSERT_EQ(serializeRootSignature(parsed, RootSignatureVersion::V1_0, again.put(), nullptr), hr::Ok);
    // Comparing serialised bytes covers every field the format stores, without a field-by-field
    // comparison of the descriptions. Using c rather than a also shows that the changed offset
    // survives parsing.
    EXPECT_EQ(again->bytes(), c->bytes());

    // Truncated or altered bytes are refused; an inconsistent description reports why.
    std::vector<std::uint8_t> cut(a->bytes().begin(), a->bytes().end() - 3);
    EXPECT_FALSE(parseRootSignature(cut.data(), cut.size(), &parsed, &reason));
    EXPECT_NE(reason.find("truncated"), std::string::npos);
    RootSignatureDesc empty;
    // The single parameter is a descriptor table whose range list stays empty, which the
    // serialiser must reject with a message.
    empty.parameters.resize(1);
    empty.parameters[0].parameterType = RootParameterType::DescriptorTable;
    Ref<Blob> out, error;
    EXPECT_EQ(serializeRootSignature(empty, RootSignatureVersion::V1_0, out.put(), error.put()), hr::InvalidArg);
    ASSERT_TRUE(error);
    // The string is built from pointer and size, so the check does not depend on a terminating
    // null in the blob.
    EXPECT_NE(std::string(static_cast<const char*>(error->getBufferPointer()), error->getBufferSize()).find("no ranges"),
              std::string::npos);
}

TEST_F(DeviceTest, RootSignatureTablesResolveRegistersWithAppendedOffsets) {
    RootSignatureDesc d;
    RootParameter table;
    table.parameterType = RootParameterType::DescriptorTable;
    // Each range gives type, descriptor count, first register, register space and table offset.
    // The second covers u18 to u23 at slots 16 to 21.
    table.ranges = {{DescriptorRangeType::Uav, 1, 0, 0, 0},
                    {DescriptorRangeType::Uav, 6, 18, 0, 16},
                    {DescriptorRangeType::Srv, 96, 0, 1, kDescriptorRangeOffsetAppend}};
    d.parameters = {table};
    Ref<Blob> blob;
    ASSERT_EQ(serializeRootSignature(d, RootSignatureVersion::V1_0, blob.put(), nullptr), hr::Ok);
    Ref<RootSignature> rs;
    ASSERT_EQ(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), rs.put()), hr::Ok);
    RegisterSource u20 = rs->find('u', 20, 0);
    EXPECT_EQ(u20.kind, RegisterSource::Kind::Table);
    // u20 is the third register of the range starting at u18, so its slot is 16 + 2 = 18, and 6 -
    // 2 = 4 descriptors remain from there.
    EXPECT_EQ(u20.tableOffset, 18u);
    EXPECT_EQ(u20.available, 4u);
    RegisterSource t5 = rs->find('t', 5, 1);
    EXPECT_EQ(t5.tableOffset, 27u); // appended after 16 + 6
    // Counted from t5 to the end of the range: 96 - 5 = 91.
    EXPECT_EQ(t5.available, 91u);
    // The same register number in space 0 must not match the range declared in space 1.
    EXPECT_EQ(rs->find('t', 5, 0).kind, RegisterSource::Kind::None);
    Ref<RootSignature> bad;
    EXPECT_EQ(device->createRootSignature(0, "nonsense", 8, bad.put()), hr::InvalidArg);
}

TEST_F(DeviceTest, PipelineLibraryStoresLoadsAndRefusesOtherDrivers) {
    Ref<RootSignature> rs = testRootSignature();
    std::vector<std::uint8_t> fillBytes = readKernelFile("test-fill.dxil");
    std::vector<std::uint8_t> copyBytes = readKernelFile("test-copy.dxil");
    ComputePipelineStateDesc desc;
    desc.rootSignature = rs.get();
    // The description holds a pointer into fillBytes, so that vector must stay alive and unresized
    // while desc or its copies are used.
    desc.cs = {fillBytes.data(), fillBytes.size()};
    Ref<PipelineState> fill;
    ASSERT_EQ(device->createComputePipelineState(desc, fill.put()), hr::Ok);

    Ref<PipelineLibrary> lib;
    ASSERT_EQ(device->createPipelineLibrary(nullptr, 0, lib.put()), hr::Ok);
    ASSERT_EQ(lib->storePipeline("test-fill.dxil#1", fill.get()), hr::Ok);
    // A name can be stored once; a repeat is refused even for the same pipeline.
    EXPECT_EQ(lib->storePipeline("test-fill.dxil#1", fill.get()), hr::InvalidArg);
    std::vector<std::uint8_t> file(lib->getSerializedSize());
    ASSERT_EQ(lib->serialize(file.data(), file.size()), hr::Ok);
    EXPECT_EQ(lib->serialize(file.data(), file.size() - 1), hr::InvalidArg);

    // Reopened from its bytes: the entry loads for the same kernel bytes only.
    Ref<PipelineLibrary> reopened;
    ASSERT_EQ(device->createPipelineLibrary(file.data(), file.size(), reopened.put()), hr::Ok);
    EXPECT_EQ(reopened->entryCount(), 1u);
    Ref<PipelineState> loaded;
    ASSERT_EQ(reopened->loadComputePipeline("test-fill.dxil#1", desc, loaded.put()), hr::Ok) << lastFailure();
    EXPECT_EQ(loaded->manifest().entry, "test_fill");
    ComputePipelineStateDesc other = desc;
    other.cs = {copyBytes.data(), copyBytes.size()};
    EXPECT_EQ(reopened->loadComputePipeline("test-fill.dxil#1", other, loaded.put()), hr::InvalidArg);
    EXPECT_EQ(reopened->loadComputePipeline("missing", desc, loaded.put()), hr::InvalidArg);

    // A file from another driver identity, a damaged file, and a truncated one.
    std::string id = driverIdentity();
    std::vector<std::uint8_t> foreign = file;
    auto at = std::search(foreign.begin(), foreign.end(), id.begin(), id.end());
    // The identity must appear verbatim in the file. Flipping the low bit of its last character
    // keeps the length, so nothing else in the file moves.
    ASSERT_NE(at, foreign.end());
    *(at + id.size() - 1) ^= 1; // another kernel interface number
    // Keep the checksum right so only the identity differs.
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The loop stops before the last eight bytes, where the checksum itself is stored: a 100-byte
    // file hashes bytes 0 to 91.
    for (std::size_t i = 0; i + 8 < foreign.size(); ++i) {
        h ^= foreign[i];
        h *= 0x100000001b3ull;
    }
    std::memcpy(foreign.data() + foreign.size() - 8, &h, 8);
    Ref<PipelineLibrary> x;
    EXPECT_EQ(device->createPipelineLibrary(foreign.data(), foreign.size(), x.put()), hr::DriverVersionMismatch);
    std::vector<std::uint8_t> damaged = file;
    // Here the checksum is left as it was, so the flipped bit gives InvalidArg instead of a driver
    // mismatch.
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_EQ(device->createPipelineLibrary(damaged.data(), damaged.size(), x.put()), hr::InvalidArg);
    EXPECT_EQ(device->createPipelineLibrary(file.data(), 10, x.put()), hr::InvalidArg);

    // The cached blob of a pipeline is accepted back; another one is refused.
    Ref<Blob> cached;
    ASSERT_EQ(fill->getCachedBlob(cached.put()), hr::Ok);
    desc.cachedPso = {cached->getBufferPointer(), cached->getBufferSize()};
    Ref<PipelineState> again;
    EXPECT_EQ(device->createComputePipelineState(desc, again.put()), hr::Ok);
    // The copy in other was taken before desc received its cached blob, so it has to be set here.
    // The blob now accompanies the copy kernel's bytes, not those it was made from.
    other.cachedPso = desc.cachedPso;
    EXPECT_EQ(device->createComputePipelineState(other, again.put()), hr::DriverVersionMismatch);
}
