// Device removal and the faults that cause it, injected for real; validation
// messages through the info-queue callback; breadcrumbs and page-fault records.

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

// Injects removals, hangs, stalls, budget limits and reads of evicted memory, then checks what a
// caller sees. Faults are set on the device before the work they should hit, and the tests drive
// the fixture's shared list, queue and fence. Tests that lose the device call expectRemoved for
// the common aftermath, and some go on to read the breadcrumbs or the page-fault record. The
// parser of fault settings is tested on its own, without a device.
class FaultTest : public DeviceTest {
protected:
    // The switches come before the base SetUp, so they are already on when the device is made.
    void SetUp() override {
        debug::enableDebugLayer(true);
        debug::enableRemovedData(true);
        DeviceTest::SetUp();
    }
    // The switches belong to the process and not to the device, so leaving them on would change
    // later tests.
    void TearDown() override {
        debug::enableDebugLayer(false);
        debug::enableRemovedData(false);
    }

    // Everything a removed device promises: complete fences, fired events, failing calls.
    void expectRemoved(HRESULT reason) {
        EXPECT_EQ(device->getDeviceRemovedReason(), reason);
        // Completion by removal shows as the largest 64-bit value, which ends a wait for whatever
        // value, including one whose signal was dropped.
        EXPECT_EQ(fence->getCompletedValue(), std::numeric_limits<std::uint64_t>::max());
        Ref<Resource> r;
        EXPECT_EQ(device->createCommittedResource(HeapProperties{}, HeapFlags::None, ResourceDesc::buffer(256),
                                                  ResourceStates::Common, nullptr, r.put()),
                  hr::DeviceRemoved);
        // This has to be read before the next call fails, as the text belongs to the latest
        // failure.
        EXPECT_NE(lastFailure().find("removed"), std::string::npos);
        EXPECT_EQ(queue->signal(fence.get(), 1000), hr::DeviceRemoved);
        // Tests arrive here with the list still open or already closed, and both must report the
        // removal.
        EXPECT_EQ(list->close(), hr::DeviceRemoved);
    }
};

// Its address is the callback's context, so the object has to outlive the registration.
struct Seen {
    std::vector<std::pair<MessageSeverity, std::string>> messages;
};
void onMessage(MessageCategory, MessageSeverity severity, std::uint32_t, const char* text, void* context) {
    // The text is copied into a string, so an entry does not depend on the pointer after the
    // callback returns.
    static_cast<Seen*>(context)->messages.emplace_back(severity, text);
}

} // namespace

TEST_F(FaultTest, RemovalCompletesFencesFiresEventsAndFailsCalls) {
    Ref<Event> e = Event::create();
    // Nothing in this test signals 50, so the removal alone can fire the event.
    ASSERT_EQ(fence->setEventOnCompletion(50, e.get()), hr::Ok);
    device->removeDevice(hr::DeviceReset, "test");
    EXPECT_EQ(e->wait(kInfinite), kWaitObject0);
    expectRemoved(hr::DeviceReset);
    device->removeDevice(hr::DeviceHung, "later"); // the first reason stands
    EXPECT_EQ(device->getDeviceRemovedReason(), hr::DeviceReset);
}

// Work the queue is executing when the device goes keeps what it reads: the removal (and
// the fences' completion) is reported only once that work has ended.
TEST_F(FaultTest, RemovalIsReportedAfterTheWorkThatIsExecuting) {
    std::atomic<bool> started{false}, finished{false};
    queue->enqueue([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        finished = true;
    });
    // This signal is queued behind the sleeping work and is still waiting when the device goes.
    queue->signal(fence.get(), 1);
    while (!started) std::this_thread::yield();
    // The loop above makes sure that the work is already running. A removal that returned without
    // waiting out the 150 ms sleep would find finished still false.
    device->removeDevice(hr::DeviceRemoved, "test");
    EXPECT_TRUE(finished) << "the removal was reported while work still ran";
    expectRemoved(hr::DeviceRemoved);
    EXPECT_NE(fence->getCompletedValue(), 1u) << "the dropped signal never ran";
}

TEST_F(FaultTest, HangRemovesTheDeviceAsHungAfterItsTimeout) {
    device->faults().hangTimeoutMs = 20;
    // The fault hits the next list executed, so it is set before the submission. The short timeout
    // above keeps the wait brief.
    device->faults().hangNextList = true;
    Ref<Resource> a = buffer(256), b = buffer(256);
    list->copyBufferRegion(a.get(), 0, b.get(), 0, 256);
    ASSERT_EQ(list->close(), hr::Ok);
    CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);
    queue->signal(fence.get(), 1);
    Ref<Event> e = Event::create();
    // The signal for 1 stands behind the hung list, so it is the removal that fires this event.
    fence->setEventOnCompletion(1, e.get());
    EXPECT_EQ(e->wait(kInfinite), kWaitObject0);
    expectRemoved(hr::DeviceHung);
    // The breadcrumbs name the list that never finished.
    auto nodes = device->removedData()->breadcrumbs();
    ASSERT_FALSE(nodes.empty());
    // Nothing completed although the history holds one operation: the list stopped before its copy
    // counted as done.
    EXPECT_EQ(nodes.back()->lastCompleted.load(), 0u);
    EXPECT_EQ(nodes.back()->history, std::vector<BreadcrumbOp>{BreadcrumbOp::CopyBufferRegion});
}

TEST_F(FaultTest, StallHoldsWorkUntilReleased) {
    device->faults().stall = true;
    queue->signal(fence.get(), 1);
    Ref<Event> e = Event::create();
    fence->setEventOnCompletion(1, e.get());
    // A wait of zero only polls, so the test can look at the event without blocking on a stalled
    // queue.
    EXPECT_EQ(e->wait(0), kWaitTimeout);
    EXPECT_EQ(fence->getCompletedValue(), 0u);
    device->releaseStall();
    EXPECT_EQ(e->wait(kInfinite), kWaitObject0);
    EXPECT_EQ(device->getDeviceRemovedReason(), hr::Ok);
}

TEST_F(FaultTest, AllocationsPastTheBudgetFailWhenAsked) {
    QueryVideoMemoryInfo info;
    adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &info);
    std::uint64_t budget = info.budget;
    // This leaves room for exactly 1 MiB above the present use. The first buffer fills it to the
    // byte, and the 64 KiB buffer after it no longer fits.
    adapter->setBudget(MemorySegmentGroup::Local, info.currentUsage + (1 << 20));
    device->faults().failPastBudget = true;
    Ref<Resource> fits = buffer(1 << 20);
    EXPECT_TRUE(fits);
    Ref<Resource> r;
    EXPECT_EQ(device->createCommittedResource(HeapProperties{}, HeapFlags::None, ResourceDesc::buffer(65536),
                                              ResourceStates::Common, nullptr, r.put()),
              hr::OutOfMemory);
    EXPECT_NE(lastFailure().find("would pass the local budget"), std::string::npos);
    // Eviction gives memory back; making it resident again needs room.
    Object* objs[] = {fits.get()};
    ASSERT_EQ(device->evict(1, objs), hr::Ok);
    EXPECT_EQ(device->createCommittedResource(HeapProperties{}, HeapFlags::None, ResourceDesc::buffer(65536),
                                              ResourceStates::Common, nullptr, r.put()),
              hr::Ok);
    // Evicting gave back 1 MiB and the new buffer took 64 KiB of it. The 960 KiB left are too few
    // for the evicted 1 MiB, so it cannot return until the limit is lifted.
    EXPECT_EQ(device->makeResident(1, objs), hr::OutOfMemory);
    device->faults().failPastBudget = false;
    // The budget is set on the adapter, so the old value is put back before the test ends.
    adapter->setBudget(MemorySegmentGroup::Local, budget);
    EXPECT_EQ(device->makeResident(1, objs), hr::Ok);
}

TEST_F(FaultTest, UsingAnEvictedResourceFaultsTheDeviceWithARecord) {
    Ref<Resource> a = buffer(256), victim = buffer(256);
    victim->setName("evicted victim");
    Object* objs[] = {victim.get()};
    // Eviction comes before the list runs, so the copy finds its source gone.
    ASSERT_EQ(device->evict(1, objs), hr::Ok);
    list->copyBufferRegion(a.get(), 0, victim.get(), 0, 256);
    ASSERT_EQ(list->close(), hr::Ok);
    CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);
    queue->signal(fence.get(), 1);
    fence->setEventOnCompletion(1, nullptr);
    expectRemoved(hr::DeviceHung);
    PageFault fault;
    ASSERT_EQ(device->removedData()->pageFault(&fault), hr::Ok);
    // The copy reads from offset 0, so the recorded address is the first byte of the evicted
    // buffer.
    EXPECT_EQ(fault.address, reinterpret_cast<std::uintptr_t>(victim->data()));
    ASSERT_EQ(fault.existing.size(), 1u);
    // The name set above is what ties the recorded address to a particular resource.
    EXPECT_EQ(fault.existing[0].name, "evicted victim");
    EXPECT_EQ(fault.existing[0].type, DredAllocationType::Resource);
}

TEST_F(FaultTest, ValidationMessagesReachTheCallback) {
    Seen seen;
    std::uint32_t cookie = 0;
    ASSERT_EQ(device->infoQueue()->registerMessageCallback(onMessage, 0, &seen, &cookie), hr::Ok);
    Ref<Resource> a = buffer(256, HeapType::Default, ResourceStates::CopyDest), b = buffer(256);
    a->setName("target");
    // The barrier claims the wrong "before" state: the device tracks the real one.
    ResourceBarrier wrong = ResourceBarrier::transition(a.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &wrong);
    submit();
    ASSERT_FALSE(seen.messages.empty());
    EXPECT_EQ(seen.messages[0].first, MessageSeverity::Error);
    // States are printed as hexadecimal numbers: 0x8 is the UnorderedAccess the barrier claims,
    // 0x400 the CopyDest the buffer was created in.
    EXPECT_NE(seen.messages[0].second.find("barrier on 'target' says state 0x8 before, but the resource is in state 0x400"),
              std::string::npos);
    ASSERT_EQ(device->infoQueue()->unregisterMessageCallback(cookie), hr::Ok);
    std::size_t count = seen.messages.size();
    // Copying into a resource in a read state is reported too (but not to the removed callback).
    list->copyBufferRegion(a.get(), 0, b.get(), 0, 256);
    submit();
    EXPECT_EQ(seen.messages.size(), count);
    auto stored = device->infoQueue()->storedMessages();
    // State 0x800 is CopySource, so the barrier above moved the buffer on in spite of its wrong
    // claim. The message is stored even with no callback registered.
    EXPECT_NE(stored.back().description.find("copy into 'target' in state 0x800"), std::string::npos);
}

TEST(SgpuFaultSettings, TextParsesOrSaysWhy) {
    FaultSettings f;
    std::string reason;
    ASSERT_TRUE(parseFaultSettings("remove_after=3,reason=0x887A0007,hang_at=2,hang_ms=50,oom_past_budget=1,budget_mb=512", &f,
                                   &reason))
        << reason;
    EXPECT_EQ(f.removeAfterLists, 3u);
    EXPECT_EQ(f.reason, hr::DeviceReset);
    EXPECT_EQ(f.hangAtList, 2u);
    EXPECT_EQ(f.hangMs, 50u);
    EXPECT_TRUE(f.oomPastBudget);
    EXPECT_EQ(f.budgetMb, 512u);
    EXPECT_FALSE(f.removeOnce);
    ASSERT_TRUE(parseFaultSettings("remove_after=9,once=1", &f, &reason)) << reason;
    EXPECT_TRUE(f.removeOnce);
    // The studio's drill phase is the studio's; the device keeps its own settings beside it.
    ASSERT_TRUE(parseFaultSettings("qa=navigate,remove_after=4", &f, &reason)) << reason;
    EXPECT_EQ(f.removeAfterLists, 4u);
    // In order: a key without a value, a value that is no number, an unknown key, a reason code
    // that is not accepted, an empty phase and an unknown phase.
    for (const char* bad : {"remove_after", "remove_after=x", "explode=1", "reason=5", "qa=", "qa=Idle2"}) {
        EXPECT_FALSE(parseFaultSettings(bad, &f, &reason)) << bad;
        EXPECT_FALSE(reason.empty());
    }
}

TEST_F(FaultTest, RemovalAfterCountedListsKeepsTheLastListsWork) {
    device->faults().removeAfterLists = 2;
    device->faults().removeReason = hr::DeviceReset;
    std::vector<std::uint32_t> words = {1, 2, 3, 4};
    Ref<Resource> src = upload(words);
    Ref<Resource> rb = buffer(16, HeapType::Readback);
    // This counts as the first list, so the device is still there afterwards; the readback copy
    // below is the second and reaches the count.
    submit();
    EXPECT_EQ(device->getDeviceRemovedReason(), hr::Ok);
    list->copyBufferRegion(rb.get(), 0, src.get(), 0, 16);
    ASSERT_EQ(list->close(), hr::Ok);
    CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);
    queue->signal(fence.get(), 10);
    fence->setEventOnCompletion(10, nullptr);
    expectRemoved(hr::DeviceReset);
    // The removal takes effect after the second list has run. Its copy has landed, and the
    // readback memory can still be read although the device is gone.
    EXPECT_EQ(std::memcmp(rb->data(), words.data(), 16), 0);
}
