#pragma once
// The software GPU device: one include for its public objects.
//
// sgpu stands in for Direct3D 12 and DXGI on this platform. Its objects keep the
// shape the renderer expects, so calls map one to one:
//   factory and adapters     createFactory, Factory::enumAdapterByGpuPreference / enumAdapterByLuid,
//                            Adapter::getDesc / queryVideoMemoryInfo
//   device                   createDevice (one per adapter while referenced), Device::create*,
//                            checkFeatureSupport, getDeviceRemovedReason, evict / makeResident
//   memory                   Resource::map (stays valid), getGPUVirtualAddress (the host address),
//                            Device::getCopyableFootprints (256-byte rows, 512-byte offsets)
//   work                     CommandQueue (one executor thread), CommandAllocator, CommandList,
//                            Fence (monotonic), Event (waits with time-outs)
//   binding                  DescriptorHeap (handles are addresses of SgpuView records),
//                            serializeRootSignature / RootSignature, PipelineState from a kernel
//                            manifest, PipelineLibrary (own file format with a driver identity)
//   presentation             createSwapChainForWindow, setPresentSink
//   debugging                debug::enableDebugLayer / enableRemovedData before createDevice,
//                            Device::infoQueue (message callback), Device::removedData
//                            (breadcrumbs, page faults), Device::unmappedTileReads (texel
//                            reads of unmapped tiles), Device::faults (injection in tests)
// Every failing call returns its HRESULT and leaves a one-sentence reason in lastFailure()
// (and in the info queue when the debug layer is on).

#include "platform/sgpu/command_list.h"
#include "platform/sgpu/debug.h"
#include "platform/sgpu/descriptors.h"
#include "platform/sgpu/device.h"
#include "platform/sgpu/factory.h"
#include "platform/sgpu/pipeline.h"
#include "platform/sgpu/queue.h"
#include "platform/sgpu/resource.h"
#include "platform/sgpu/root_signature.h"
#include "platform/sgpu/swap_chain.h"
#include "platform/sgpu/sync.h"
