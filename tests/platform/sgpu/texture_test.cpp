// Texture sampling from kernels (block-compressed formats decoded), and reserved
// resources: tiling queries, tier settings, tile mappings ordered on the queue,
// copies and sampling through the page tables.

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

// Fixture for sampling through one kernel. The heap has two slots and the root table starts at
// slot 0, while the texture under test goes into slot 1. Slot 0 gets no view in these tests.
class TextureTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        rs = testRootSignature();
        ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 2, DescriptorHeapFlags::ShaderVisible, 0},
                                               heap.put()),
                  hr::Ok);
    }

    // Samples the texture at (u, v, lod, slice) queries through the test kernel.
    std::vector<std::array<float, 4>> sample(Resource* tex, const std::vector<std::array<float, 4>>& queries,
                                             std::uint32_t slices = 1) {
        // A null tex leaves slot 1 untouched, so the kernel reads whatever view the caller put
        // there. The null-view check depends on this.
        if (tex) {
            ShaderResourceViewDesc sd;
            // The view dimension follows slices, so an array texture must be sampled with its
            // slice count. With the default of 1 it would be viewed as a plain 2D texture.
            sd.viewDimension = slices > 1 ? SrvDimension::Texture2DArray : SrvDimension::Texture2D;
            sd.arraySize = slices;
            // Descriptor handles are advanced by the increment the device reports, not by a size
            // known at compile time.
            CpuDescriptorHandle slot1{heap->getCPUDescriptorHandleForHeapStart().ptr +
                                      device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav)};
            device->createShaderResourceView(tex, &sd, slot1);
        }
        // Each query is four floats, hence 16 bytes. The output buffer has the same size because
        // each query yields one RGBA result.
        Ref<Resource> q = upload(queries.data(), queries.size() * 16);
        Ref<Resource> out = buffer(queries.size() * 16, HeapType::Default, ResourceStates::UnorderedAccess,
                                   ResourceFlags::AllowUnorderedAccess);
        Ref<PipelineState> k = kernel(rs.get(), "test-sample.dxil");
        DescriptorHeap* heaps[] = {heap.get()};
        list->setDescriptorHeaps(1, heaps);
        list->setComputeRootSignature(rs.get());
        list->setPipelineState(k.get());
        // The second constant tells the kernel how many queries there are. The group count alone
        // cannot, since it is rounded up.
        std::uint32_t c[4] = {0, static_cast<std::uint32_t>(queries.size()), 0, 0};
        list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
        list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
        list->setComputeRootShaderResourceView(kSrv0, q->getGPUVirtualAddress());
        list->setComputeRootDescriptorTable(kTable, heap->getGPUDescriptorHandleForHeapStart());
        // One group for every 64 queries, rounded up: 5 queries give (5 + 63) / 64 = 1 group, and
        // 65 would give 2.
        list->dispatch(static_cast<std::uint32_t>((queries.size() + 63) / 64), 1, 1);
        // The results have to leave the unordered-access state before readBack takes them, and the
        // barrier must be on the list before submit() sends it off.
        ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        list->resourceBarrier(1, &b);
        submit();
        // readBack returns loose floats, four per query, which the copy below regroups into one
        // array per query in the order the queries were given.
        auto flat = readBack<float>(out.get(), queries.size() * 4);
        std::vector<std::array<float, 4>> result(queries.size());
        std::memcpy(result.data(), flat.data(), flat.size() * 4);
        return result;
    }

    Ref<RootSignature> rs;
    Ref<DescriptorHeap> heap;
};

// The tolerance of 1e-5 lies far below one 8-bit step (1/255, about 0.0039), so a channel that is
// off by a single step fails.
void expectColour(const std::array<float, 4>& got, std::array<float, 4> want) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "channel " << i;
}

} // namespace

TEST_F(TextureTest, BlockCompressedTexelsAreDecodedWhenSampled) {
    // 8x8 BC1: four blocks with red/blue endpoints and the four kinds of index.
    Ref<Resource> tex = texture(ResourceDesc::texture2D(Format::BC1_UNORM, 8, 8));
    // Builds one 8-byte BC1 block: two 5:6:5 endpoints, low byte first, then 16 two-bit indices.
    // All texels of the block share one index, so any sample inside it gives the same colour.
    auto block = [](std::uint16_t c0, std::uint16_t c1, std::uint8_t index) {
        // Repeats the two-bit index over the four texels of a row: index 2 becomes 2 | 8 | 32 |
        // 128 = 0xAA, index 3 becomes 0xFF.
        std::uint8_t bits = static_cast<std::uint8_t>(index | index << 2 | index << 4 | index << 6);
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8),
                                         static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c1 >> 8), bits, bits, bits, bits};
    };
    std::vector<std::uint8_t> rows;
    // The order of the endpoints selects the BC1 mode. 0xF800 > 0x001F gives four colours, with
    // index 2 at two thirds of the first endpoint. The last block swaps them, which gives three
    // colours plus transparent black. Blocks go in row order: top left, top right, bottom left,
    // bottom right.
    for (auto b : {block(0xF800, 0x001F, 0), block(0xF800, 0x001F, 1), block(0xF800, 0x001F, 2), block(0x001F, 0xF800, 3)})
        rows.insert(rows.end(), b.begin(), b.end());
    // The pitch counts a row of blocks, not of texels: 8 texels are two blocks of 8 bytes, so 16.
    fill(tex.get(), 0, rows, 16);
    // On 8 texels 0.1 falls at 0.8, in the first block, and 0.6 falls at 4.8, in the second. The
    // first four queries therefore hit one block each.
    auto got = sample(tex.get(), {{0.1f, 0.1f, 0, 0}, {0.6f, 0.1f, 0, 0}, {0.1f, 0.6f, 0, 0}, {0.6f, 0.6f, 0, 0}, {1.5f, 0.1f, 0, 0}});
    expectColour(got[0], {1, 0, 0, 1});
    expectColour(got[1], {0, 0, 1, 1});
    // Index 2 mixes 2/3 of red (the first endpoint) with 1/3 of blue.
    expectColour(got[2], {2.0f / 3, 0, 1.0f / 3, 1});
    expectColour(got[3], {0, 0, 0, 0}); // three-colour block: index 3 is transparent black
    expectColour(got[4], {0, 0, 1, 1}); // clamped sampler: past the right edge reads the edge block

    // A null view reads zero.
    ShaderResourceViewDesc nullDesc;
    // With no resource to take them from, the format and the dimension have to be given in the
    // view itself.
    nullDesc.format = Format::R8G8B8A8_UNORM;
    nullDesc.viewDimension = SrvDimension::Texture2D;
    CpuDescriptorHandle slot1{heap->getCPUDescriptorHandleForHeapStart().ptr + device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav)};
    device->createShaderResourceView(nullptr, &nullDesc, slot1);
    // Passing nullptr keeps sample() from replacing the null view just written to slot 1.
    auto none = sample(nullptr, {{0.1f, 0.1f, 0, 0}});
    expectColour(none[0], {0, 0, 0, 0});
}

TEST_F(TextureTest, ReservedTilingOfAHugeBc3ArrayCostsNoMemory) {
    QueryVideoMemoryInfo before, after;
    adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &before);
    // BC3 takes 16 bytes for 4x4 texels, one byte per texel, so a 64 KB tile covers 256x256. Fully
    // backed, this array would need 342 * 2048 tiles, close to 43 GiB, so any real allocation
    // would show in the usage figures.
    ResourceDesc desc = ResourceDesc::texture2D(Format::BC3_UNORM, 4096, 4096, 2048, 13);
    desc.layout = TextureLayout::UndefinedSwizzle64KB;
    Ref<Resource> tex;
    ASSERT_EQ(device->createReservedResource(desc, ResourceStates::CopyDest, nullptr, tex.put()), hr::Ok) << lastFailure();
    adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &after);
    EXPECT_EQ(after.currentUsage, before.currentUsage);
    // count goes in as the number of entries tilings can hold and comes back as the number
    // written, so it must not exceed the size of the vector.
    std::uint32_t total = 0, count = 14;
    PackedMipInfo packed;
    TileShape shape;
    std::vector<SubresourceTiling> tilings(14);
    // The first subresource is 13 * 3 = 39, which is slice 3, mip 0. The 14 entries cover the 13
    // mips of slice 3 and then mip 0 of slice 4.
    device->getResourceTiling(tex.get(), &total, &packed, &shape, &count, 13 * 3, tilings.data());
    EXPECT_EQ(shape.widthInTexels, 256u);
    EXPECT_EQ(shape.heightInTexels, 256u);
    // Mips 0 to 4 are 4096 down to 256 texels wide and fill whole tiles: 256 + 64 + 16 + 4 + 1 =
    // 341. Mips 5 to 12 are smaller than a tile and share one, which makes 342 tiles per slice.
    EXPECT_EQ(packed.numStandardMips, 5);
    EXPECT_EQ(packed.numPackedMips, 8);
    EXPECT_EQ(packed.numTilesForPackedMips, 1u);
    // The index given here is that of slice 0: its standard mips take tiles 0 to 340, so the
    // packed tile follows at 341.
    EXPECT_EQ(packed.startTileIndexInOverallResource, 341u);
    EXPECT_EQ(total, 342u * 2048);
    ASSERT_EQ(count, 14u);
    EXPECT_EQ(tilings[0].widthInTiles, 16u);                         // slice 3, mip 0
    EXPECT_EQ(tilings[0].startTileIndexInOverallResource, 3u * 342);
    // Mip 1 comes right after the 16 * 16 = 256 tiles of mip 0: 1026 + 256 = 1282.
    EXPECT_EQ(tilings[1].startTileIndexInOverallResource, 3u * 342 + 256);
    // A packed mip has no tile range of its own, so it carries the marker kPackedTile in place of
    // a start index.
    EXPECT_EQ(tilings[5].startTileIndexInOverallResource, kPackedTile); // mip 5 is packed
}

// Builds a separate factory, adapter and device for each tier, since the tier is part of the
// adapter's configuration. Both the reported tier and what can really be created must follow it.
TEST(SgpuTiers, TierSettingDrivesReservedResourceSupport) {
    struct Case {
        TiledResourcesTier tier;
        // Whether creating each of the two resources below is expected to succeed.
        bool plain, arrayWithPackedMips;
    };
    // Tier 1 separates the two flags: it accepts a single-mip texture but refuses an array whose
    // small mips have to be packed. Tier 2 accepts both.
    const Case cases[] = {{TiledResourcesTier::NotSupported, false, false},
                          {TiledResourcesTier::Tier1, true, false},
                          {TiledResourcesTier::Tier2, true, true}};
    std::uint32_t luid = 40;
    for (const Case& c : cases) {
        AdapterConfig a;
        a.luid = {luid++, 0};
        a.tiledResourcesTier = c.tier;
        FactoryConfig config{{a}};
        Ref<Factory> f;
        createFactory(&config, f.put());
        Ref<Adapter> adapter;
        f->enumAdapters(0, adapter.put());
        Ref<Device> d;
        // Device creation has to succeed on every tier, including NotSupported. The refusal comes
        // later, from createReservedResource.
        ASSERT_EQ(createDevice(adapter.get(), FeatureLevel::Level12_0, d.put()), hr::Ok);
        FeatureDataOptions o;
        d->checkFeatureSupport(Feature::Options, &o, sizeof o);
        EXPECT_EQ(o.tiledResourcesTier, c.tier);
        ResourceDesc plain = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 1024, 1024, 1, 1);
        plain.layout = TextureLayout::UndefinedSwizzle64KB;
        // Four slices with a mip count of 0, which asks for the full chain. An RGBA8 tile is
        // 128x128 texels, so the mips from 64x64 down are smaller than a tile and are packed.
        ResourceDesc array = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 1024, 1024, 4, 0);
        array.layout = TextureLayout::UndefinedSwizzle64KB;
        Ref<Resource> r;
        EXPECT_EQ(succeeded(d->createReservedResource(plain, ResourceStates::Common, nullptr, r.put())), c.plain);
        EXPECT_EQ(succeeded(d->createReservedResource(array, ResourceStates::Common, nullptr, r.put())), c.arrayWithPackedMips);
    }
}

TEST_F(TextureTest, TileMappingsDecideWhatCopiesAndSamplersSee) {
    // 512x512 RGBA8: 4x4 tiles of 128x128 texels. Two tiles get memory.
    ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 512, 512, 1, 1);
    desc.layout = TextureLayout::UndefinedSwizzle64KB;
    Ref<Resource> tex;
    ASSERT_EQ(device->createReservedResource(desc, ResourceStates::CopyDest, nullptr, tex.put()), hr::Ok);
    HeapDesc hd;
    // Room for four tiles, although the mappings below use just heap tiles 0 and 1.
    hd.sizeInBytes = 4 * kTileSizeInBytes;
    Ref<Heap> tileHeap;
    ASSERT_EQ(device->createHeap(hd, tileHeap.put()), hr::Ok);
    // A coordinate is x, y and z in tiles, not texels, followed by the subresource.
    TiledResourceCoordinate coords[] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    TileRegionSize one{1, false, 0, 0, 0};
    TileRegionSize sizes[] = {one, one};
    TileRangeFlags flags[] = {TileRangeFlags::None};
    // One range of two heap tiles serves both regions in order: tile (0, 0) gets heap tile 0 and
    // tile (1, 0) gets heap tile 1.
    std::uint32_t starts[] = {0}, counts[] = {2};
    queue->updateTileMappings(tex.get(), 2, coords, sizes, tileHeap.get(), 1, flags, starts, counts, TileMappingFlags::None);

    // Every texel holds its own coordinates; the copy is ordered after the mapping on the queue.
    std::vector<std::uint8_t> rows(512 * 512 * 4);
    for (std::uint32_t y = 0; y < 512; ++y)
        for (std::uint32_t x = 0; x < 512; ++x) {
            std::uint8_t* p = &rows[(y * 512 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            // Red and green hold just the low bytes, so blue carries the high bits: x in the low
            // nibble, y in the high one. Texel (300, 300) stores 44, 44 and 1 | 1 << 4 = 17.
            // Without blue, texels 256 apart would look alike.
            p[2] = static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 4);
            p[3] = 255;
        }
    // The copy covers all 16 tiles, but two have memory. What it writes to the other 14 has
    // nowhere to go, which the zero reads below confirm for two of them.
    fill(tex.get(), 0, rows, 512 * 4);
    // The half-texel offset aims at the middle of a texel, so the result does not hang on rounding
    // or on blending with a neighbour.
    auto texelCentre = [](float x, float y) { return std::array<float, 4>{(x + 0.5f) / 512, (y + 0.5f) / 512, 0, 0}; };
    // At 128 texels per tile these fall into tiles (0, 0), (1, 0), (2, 0) and (0, 2). The first
    // two are mapped, the others are not.
    auto got = sample(tex.get(), {texelCentre(5, 7), texelCentre(200, 100), texelCentre(300, 5), texelCentre(5, 300)});
    expectColour(got[0], {5 / 255.0f, 7 / 255.0f, 0, 1});
    expectColour(got[1], {200 / 255.0f, 100 / 255.0f, 0, 1});
    expectColour(got[2], {0, 0, 0, 0}); // tile (2, 0) has no memory: reads zero
    expectColour(got[3], {0, 0, 0, 0});

    // Tile (2, 2) takes heap tile 0 (the data written through tile (0, 0)); tile (0, 0) loses its memory.
    TiledResourceCoordinate moveTo[] = {{2, 2, 0, 0}}, unmap[] = {{0, 0, 0, 0}};
    std::uint32_t zero[] = {0}, oneCount[] = {1};
    // sizes has two entries, but the region count of 1 means that just the first is read. Until
    // the next call, heap tile 0 is mapped at both (0, 0) and (2, 2).
    queue->updateTileMappings(tex.get(), 1, moveTo, sizes, tileHeap.get(), 1, flags, zero, oneCount, TileMappingFlags::None);
    TileRangeFlags nullFlag[] = {TileRangeFlags::Null};
    // A null range takes tiles away, so it needs neither a heap nor heap offsets; both are passed
    // as nullptr.
    queue->updateTileMappings(tex.get(), 1, unmap, sizes, nullptr, 1, nullFlag, nullptr, oneCount, TileMappingFlags::None);
    got = sample(tex.get(), {texelCentre(5, 7), texelCentre(256 + 5, 256 + 7)});
    expectColour(got[0], {0, 0, 0, 0});
    // Texel (261, 263) was filled with blue 17 in the copy, but its tile had no memory then. Blue
    // 0 here shows that the data is what was written at (5, 7) through tile (0, 0).
    expectColour(got[1], {5 / 255.0f, 7 / 255.0f, 0, 1});

    // Once no tile maps into the heap, the reserved texture no longer keeps it alive.
    TiledResourceCoordinate rest[] = {{1, 0, 0, 0}, {2, 2, 0, 0}};
    TileRangeFlags nullRange[] = {TileRangeFlags::Null};
    std::uint32_t two[] = {2};
    queue->updateTileMappings(tex.get(), 2, rest, sizes, nullptr, 1, nullRange, nullptr, two, TileMappingFlags::None);
    // The unmapping runs on the queue, so the count is read after a fence signalled behind it.
    // With a null event, setEventOnCompletion blocks until the value is reached.
    queue->signal(fence.get(), ++fenceValue);
    fence->setEventOnCompletion(fenceValue, nullptr);
    // The one reference left is tileHeap itself.
    EXPECT_EQ(tileHeap->refCount(), 1u);

    // A region past the resource is refused (and reported), leaving mappings alone.
    TiledResourceCoordinate outside[] = {{4, 0, 0, 0}};
    queue->updateTileMappings(tex.get(), 1, outside, sizes, tileHeap.get(), 1, flags, zero, oneCount, TileMappingFlags::None);
    // The call hands back no result that is checked here, so the refusal is looked up in the
    // failure text.
    EXPECT_NE(lastFailure().find("outside"), std::string::npos);
}

TEST_F(TextureTest, PackedMipsAndSlicesOfAReservedArrayKeepTheirOwnTexels) {
    // 256x256 RGBA8, full mip chain, 2 slices: per slice 4 + 1 standard tiles and 1 packed tile.
    ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 256, 256, 2, 9);
    desc.layout = TextureLayout::UndefinedSwizzle64KB;
    Ref<Resource> tex;
    ASSERT_EQ(device->createReservedResource(desc, ResourceStates::CopyDest, nullptr, tex.put()), hr::Ok);
    std::uint32_t total = 0;
    PackedMipInfo packed;
    device->getResourceTiling(tex.get(), &total, &packed, nullptr, nullptr, 0, nullptr);
    // Mip 0 takes 2x2 tiles and mip 1, at 128x128, takes one. Mips 2 to 8 share a packed tile.
    // That is 6 per slice and 12 for two slices. It is an ASSERT because the heap below is sized
    // from it.
    ASSERT_EQ(total, 12u);
    EXPECT_EQ(packed.numStandardMips, 2);
    EXPECT_EQ(packed.numTilesForPackedMips, 1u);
    HeapDesc hd;
    hd.sizeInBytes = total * kTileSizeInBytes;
    Ref<Heap> tiles;
    ASSERT_EQ(device->createHeap(hd, tiles.put()), hr::Ok);
    // Null coordinates and sizes stand for the whole resource, and null range arrays for one run
    // from the start of the heap. The 12 tiles, packed ones included, use up the heap exactly.
    queue->updateTileMappings(tex.get(), 1, nullptr, nullptr, tiles.get(), 1, nullptr, nullptr, nullptr, TileMappingFlags::None);
    // Each subresource gets its own colour: red = mip, green = slice.
    for (std::uint32_t slice = 0; slice < 2; ++slice)
        for (std::uint32_t mip = 0; mip < 9; ++mip) {
            std::uint32_t w = 256 >> mip;
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * w * 4);
            for (std::size_t i = 0; i < rows.size(); i += 4) {
                // Red runs from 0 to 80 and green is 0 or 100, so the 18 subresources have 18
                // different colours. Any two that overlapped in memory would show up.
                rows[i] = static_cast<std::uint8_t>(10 * mip);
                rows[i + 1] = static_cast<std::uint8_t>(100 * slice);
                rows[i + 3] = 255;
            }
            // Subresources are numbered mip first, then slice: slice 1, mip 2 is 2 + 9 = 11. The
            // rows are tightly packed, down to 4 bytes for the 1x1 mip.
            fill(tex.get(), mip + slice * 9, rows, w * 4);
        }
    // Queries are added slice by slice, so the result for a subresource sits at slice * 9 + mip,
    // the index used in the check below.
    std::vector<std::array<float, 4>> queries;
    for (std::uint32_t slice = 0; slice < 2; ++slice)
        for (std::uint32_t mip = 0; mip < 9; ++mip) queries.push_back({0.3f, 0.6f, static_cast<float>(mip), static_cast<float>(slice)});
    auto got = sample(tex.get(), queries, 2);
    for (std::uint32_t slice = 0; slice < 2; ++slice)
        for (std::uint32_t mip = 0; mip < 9; ++mip) {
            SCOPED_TRACE(std::to_string(slice) + "/" + std::to_string(mip));
            expectColour(got[slice * 9 + mip], {10 * mip / 255.0f, 100 * slice / 255.0f, 0, 1});
        }
}

TEST_F(TextureTest, CopiesIntoAndOutOfAReservedTextureKeepEveryBlockAcrossTiles) {
    // 1024x512 BC1: 256x128 blocks of 8 bytes, 2x2 tiles of 128x64 blocks; tile (1, 1) stays unmapped.
    ResourceDesc desc = ResourceDesc::texture2D(Format::BC1_UNORM, 1024, 512, 1, 1);
    desc.layout = TextureLayout::UndefinedSwizzle64KB;
    Ref<Resource> tex;
    ASSERT_EQ(device->createReservedResource(desc, ResourceStates::CopyDest, nullptr, tex.put()), hr::Ok);
    HeapDesc hd;
    hd.sizeInBytes = 3 * kTileSizeInBytes;
    Ref<Heap> tileHeap;
    ASSERT_EQ(device->createHeap(hd, tileHeap.put()), hr::Ok);
    // Tile (1, 1) is left out on purpose. The three listed tiles take heap tiles 0 to 2 in this
    // order.
    TiledResourceCoordinate coords[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    TileRegionSize one{1, false, 0, 0, 0};
    TileRegionSize sizes[] = {one, one, one};
    TileRangeFlags flags[] = {TileRangeFlags::None};
    std::uint32_t starts[] = {0}, counts[] = {3};
    queue->updateTileMappings(tex.get(), 3, coords, sizes, tileHeap.get(), 1, flags, starts, counts, TileMappingFlags::None);

    constexpr std::uint32_t kBlocksX = 256, kBlocksY = 128, kBlockBytes = 8;
    // Gives a byte that varies with block position, byte within the block and seed, so that
    // misplaced blocks show. For one position, seeds 0 and 1 always differ, because 17 is added
    // before the same XOR.
    auto pattern = [](std::uint32_t bx, std::uint32_t by, std::uint32_t k, std::uint32_t seed) {
        return static_cast<std::uint8_t>((bx * 131u + by * 71u + k * 29u + seed * 17u) ^ (bx >> 3) ^ (by << 2));
    };
    std::vector<std::uint8_t> rows(kBlocksX * kBlocksY * kBlockBytes);
    for (std::uint32_t by = 0; by < kBlocksY; ++by)
        for (std::uint32_t bx = 0; bx < kBlocksX; ++bx)
            for (std::uint32_t k = 0; k < kBlockBytes; ++k) rows[(by * kBlocksX + bx) * kBlockBytes + k] = pattern(bx, by, k, 0);
    fill(tex.get(), 0, rows, kBlocksX * kBlockBytes);

    // A box of another picture, off every tile edge, lands on the blocks it names.
    const std::uint32_t boxX = 3, boxY = 5, boxW = 200, boxH = 90;  // in blocks, at destination block (37, 30)
    std::vector<std::uint8_t> other(rows.size());
    for (std::uint32_t by = 0; by < kBlocksY; ++by)
        for (std::uint32_t bx = 0; bx < kBlocksX; ++bx)
            for (std::uint32_t k = 0; k < kBlockBytes; ++k) other[(by * kBlocksX + bx) * kBlockBytes + k] = pattern(bx, by, k, 1);
    PlacedSubresourceFootprint f;
    std::uint32_t n = 0;
    std::uint64_t total = 0;
    // n counts rows of blocks, 128 here and not 512. The footprint is used twice, for the upload
    // and later for the readback.
    device->getCopyableFootprints(desc, 0, 1, 0, &f, &n, nullptr, &total);
    std::vector<std::uint8_t> staging(total);
    // Copied row by row because the source is packed at 2048 bytes per row, while the staging data
    // must follow the footprint's own row pitch.
    for (std::uint32_t r = 0; r < n; ++r)
        std::memcpy(&staging[r * f.footprint.rowPitch], &other[r * kBlocksX * kBlockBytes], kBlocksX * kBlockBytes);
    Ref<Resource> up = upload(staging);
    TextureCopyLocation dst{tex.get(), TextureCopyType::SubresourceIndex, 0, {}}, src{up.get(), TextureCopyType::PlacedFootprint, 0, f};
    // Boxes are given in texels, so block numbers are multiplied by 4: x from 12 to 812, y from 20
    // to 380. That keeps every edge on a block boundary, as compressed formats require.
    const Box box{boxX * 4, boxY * 4, 0, (boxX + boxW) * 4, (boxY + boxH) * 4, 1};
    list->copyTextureRegion(&dst, 37 * 4, 30 * 4, 0, &src, &box);
    submit();

    // The whole subresource read back through a footprint: an unmapped tile reads zeros.
    Ref<Resource> back = buffer(total, HeapType::Readback, ResourceStates::CopyDest);
    TextureCopyLocation out{back.get(), TextureCopyType::PlacedFootprint, 0, f}, in{tex.get(), TextureCopyType::SubresourceIndex, 0, {}};
    // The texture has been a copy destination since it was created and must change state before it
    // can be read as a source.
    ResourceBarrier b = ResourceBarrier::transition(tex.get(), ResourceStates::CopyDest, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    list->copyTextureRegion(&out, 0, 0, 0, &in, nullptr);
    submit();
    void* p = nullptr;
    ASSERT_EQ(back->map(0, nullptr, &p), hr::Ok);
    const auto* got = static_cast<const std::uint8_t*>(p);
    std::uint32_t wrong = 0;
    for (std::uint32_t by = 0; by < kBlocksY; ++by)
        for (std::uint32_t bx = 0; bx < kBlocksX; ++bx) {
            // False just for tile (1, 1), where bx >= 128 and by >= 64.
            const bool mapped = bx < 128 || by < 64;
            const bool boxed = bx >= 37 && bx < 37 + boxW && by >= 30 && by < 30 + boxH;
            for (std::uint32_t k = 0; k < kBlockBytes; ++k) {
                // Being unmapped takes priority over the box. Block (37, 30) must hold source
                // block (3, 5) of the second picture, but block (236, 119), also in the box, lies
                // in the unmapped tile and must read 0.
                const std::uint8_t want = !mapped ? 0 : boxed ? pattern(bx - 37 + boxX, by - 30 + boxY, k, 1) : pattern(bx, by, k, 0);
                // The counter goes up on each mismatch, but just the first five are printed, since
                // a broken copy could produce up to 262144 failures.
                if (got[by * f.footprint.rowPitch + bx * kBlockBytes + k] != want && ++wrong <= 5)
                    ADD_FAILURE() << "block (" << bx << ", " << by << ") byte " << k;
            }
        }
    EXPECT_EQ(wrong, 0u);
}
