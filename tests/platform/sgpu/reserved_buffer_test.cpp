// Reserved buffers read through their address: heap pages appear at their tiles'
// places in queue order, unmapped tiles read zero and drop copies, and BLAS builds
// and kernels read reserved vertex, index and data buffers like committed ones.

#include <cstring>
#include <numeric>

#include "accel_fixture.h"

using namespace sgpu_test;

namespace {

class ReservedBufferTest : public AccelTest {
protected:
    Ref<Resource> reserved(std::uint64_t width) {
        Ref<Resource> r;
        EXPECT_EQ(device->createReservedResource(ResourceDesc::buffer(width), ResourceStates::Common, nullptr, r.put()),
                  hr::Ok)
            << lastFailure();
        return r;
    }
    Ref<Heap> heap(std::uint32_t tiles) {
        HeapDesc hd;
        hd.sizeInBytes = tiles * kTileSizeInBytes;
        Ref<Heap> h;
        EXPECT_EQ(device->createHeap(hd, h.put()), hr::Ok);
        return h;
    }
    // Maps `count` tiles of the buffer from `tile` on to heap tiles from `heapTile` on (null heap: unmaps).
    void map(Resource* r, std::uint32_t tile, std::uint32_t count, Heap* h, std::uint32_t heapTile) {
        TiledResourceCoordinate at{tile, 0, 0, 0};
        TileRegionSize size{count, false, 0, 0, 0};
        TileRangeFlags flag = h ? TileRangeFlags::None : TileRangeFlags::Null;
        queue->updateTileMappings(r, 1, &at, &size, h, 1, &flag, &heapTile, &count, TileMappingFlags::None);
    }
    // Puts values into a reserved buffer at a byte offset with a queue copy, and waits.
    template <typename T>
    void put(Resource* r, std::uint64_t offset, const std::vector<T>& values) {
        Ref<Resource> up = upload(values);
        list->copyBufferRegion(r, offset, up.get(), 0, values.size() * sizeof(T));
        submit();
    }
    static const std::uint32_t* at(Resource* r, std::uint64_t offset) {
        return reinterpret_cast<const std::uint32_t*>(r->getGPUVirtualAddress() + offset);
    }
};

TEST_F(ReservedBufferTest, HeapPagesShowAtTheTilesPlacesAndUnmappedTilesReadZero) {
    const std::uint64_t tile = kTileSizeInBytes;
    Ref<Resource> buf = reserved(8 * tile);
    Ref<Heap> h = heap(2);
    // Before any mapping the whole range reads zero.
    EXPECT_EQ(at(buf.get(), 0)[0], 0u);
    EXPECT_EQ(at(buf.get(), 7 * tile)[100], 0u);

    // Heap tile 0 at buffer tile 3, heap tile 1 at buffer tile 5; written through the heap.
    map(buf.get(), 3, 1, h.get(), 0);
    map(buf.get(), 5, 1, h.get(), 1);
    submit();
    reinterpret_cast<std::uint32_t*>(h->data())[1] = 0xA11CE;
    reinterpret_cast<std::uint32_t*>(h->data() + tile)[2] = 0xB0B;
    EXPECT_EQ(at(buf.get(), 3 * tile)[1], 0xA11CEu);
    EXPECT_EQ(at(buf.get(), 5 * tile)[2], 0xB0Bu);
    EXPECT_EQ(device->hostRange(buf->getGPUVirtualAddress() + 3 * tile + 4, 4)[0], 0xCEu);

    // A copy that spans tiles 2 to 4 lands in tile 3 only; a read-back sees zeros around it.
    std::vector<std::uint32_t> values(3 * tile / 4);
    std::iota(values.begin(), values.end(), 1u);
    put(buf.get(), 2 * tile, values);
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(h->data())[0], tile / 4 + 1);
    std::vector<std::uint32_t> back = readBack<std::uint32_t>(buf.get(), 6 * tile / 4);
    EXPECT_EQ(back[2 * tile / 4], 0u);
    EXPECT_EQ(back[3 * tile / 4 + 7], tile / 4 + 8);
    EXPECT_EQ(back[4 * tile / 4], 0u);

    // Remap: tile 3 moves to tile 6 (same heap page, same bytes); unmapping tile 3 reads zero again.
    map(buf.get(), 6, 1, h.get(), 0);
    map(buf.get(), 3, 1, nullptr, 0);
    submit();
    EXPECT_EQ(at(buf.get(), 6 * tile)[9], tile / 4 + 10);
    EXPECT_EQ(at(buf.get(), 3 * tile)[9], 0u);
    back = readBack<std::uint32_t>(buf.get(), 8 * tile / 4);
    EXPECT_EQ(back[3 * tile / 4 + 9], 0u);
    EXPECT_EQ(back[6 * tile / 4 + 9], tile / 4 + 10);
    // The heap lives on while the buffer maps it, and the usage drops when the buffer goes.
    QueryVideoMemoryInfo before, after;
    adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &before);
    h = nullptr;
    EXPECT_EQ(at(buf.get(), 6 * tile)[9], tile / 4 + 10);
    buf = nullptr;
    adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &after);
    EXPECT_EQ(before.currentUsage - after.currentUsage, 2 * tile);
}

TEST_F(ReservedBufferTest, BlasFromReservedBuffersHitsLikeOneFromCommittedBuffers) {
    // The quad sits across a tile boundary of the vertex buffer and at a tile's start of the index buffer.
    const std::uint64_t tile = kTileSizeInBytes;
    Ref<Resource> verts = reserved(4 * tile), idx = reserved(4 * tile);
    Ref<Heap> h = heap(4);
    map(verts.get(), 0, 2, h.get(), 0);
    map(idx.get(), 1, 1, h.get(), 2);
    submit();
    const std::uint64_t vertexOffset = tile - 24;
    put(verts.get(), vertexOffset, kQuad);
    put(idx.get(), tile, kQuadIndices);

    GeometryDesc g;
    g.flags = GeometryFlags::Opaque;
    g.triangles.vertexBuffer = {verts->getGPUVirtualAddress() + vertexOffset, 12};
    g.triangles.vertexCount = 4;
    g.triangles.indexBuffer = idx->getGPUVirtualAddress() + tile;
    g.triangles.indexCount = 6;
    g.triangles.indexFormat = Format::R32_UINT;
    Ref<Resource> fromReserved = buildBlas({g});
    Ref<Resource> fromCommitted = buildBlas();
    barrier();
    Ref<Resource> a = buildTlas(fromReserved->getGPUVirtualAddress(), {{0, 0, 0, 1, 7, 0xFF, 0}});
    Ref<Resource> b = buildTlas(fromCommitted->getGPUVirtualAddress(), {{0, 0, 0, 1, 7, 0xFF, 0}});
    barrier();
    submit();
    std::vector<SgpuRay> rays = {down(0.5f, 0.25f), down(-0.5f, 0.75f), down(3.0f, 0.0f), up(0.1f, -0.9f)};
    std::vector<SgpuHit> ha = cast(a.get(), rays), hb = cast(b.get(), rays);
    ASSERT_EQ(ha.size(), hb.size());
    for (std::size_t i = 0; i < ha.size(); ++i) {
        EXPECT_EQ(std::memcmp(&ha[i], &hb[i], sizeof(SgpuHit)), 0) << "ray " << i;
    }
    EXPECT_GT(ha[0].t, 0.0f);
    EXPECT_EQ(ha[0].primitiveIndex, hb[0].primitiveIndex);
    EXPECT_TRUE(messages().empty()) << messages();
}

TEST_F(ReservedBufferTest, KernelRootViewOfAReservedBufferReadsItsData) {
    const std::uint64_t tile = kTileSizeInBytes;
    Ref<Resource> in = reserved(16 * tile);
    Ref<Heap> h = heap(1);
    map(in.get(), 2, 1, h.get(), 0);
    submit();
    const std::uint32_t n = 256;
    std::vector<std::uint32_t> values(n);
    std::iota(values.begin(), values.end(), 100u);
    put(in.get(), 2 * tile, values);

    Ref<Resource> out = buffer(n * 4, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    Ref<PipelineState> copy = kernel(rs.get(), "test-copy.dxil");
    list->setComputeRootSignature(rs.get());
    list->setPipelineState(copy.get());
    std::uint32_t c[4] = {0, n, 0, 0};
    list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    list->setComputeRootShaderResourceView(kSrv0, in->getGPUVirtualAddress() + 2 * tile);
    list->dispatch(n / 64, 1, 1);
    ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    submit();
    EXPECT_EQ(readBack<std::uint32_t>(out.get(), n), values);
}

} // namespace
