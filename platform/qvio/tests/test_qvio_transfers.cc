// The device layer on its own: without a simulation or USB access the
// process's registry finds nothing and says why, and against a backend that reports more than was asked for
// every copy into a caller's buffer stays within that buffer.
#include "QvIOBackend.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"

#include "QvRunLoopThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Larger than both the 8 bytes each transfer asks for and the 16-byte vectors behind them, so a
// length passed through unchecked would show up in the test.
constexpr std::uint32_t kOversized = 100;

// Answers every request and read with kOversized bytes of 0xAB.
class OversizedInterface : public QvIOUSBInterfaceTarget {
public:
    QvIOReturn Open(std::uint64_t) override { return kQvIOReturnSuccess; }
    void Close(std::uint64_t) override {}
    QvIOReturn CreatePlugIn() override { return kQvIOReturnSuccess; }
    QvIOReturn ControlRequest(QvIOUSBDeviceRequest& request) override
    {
        request.lengthDone = kOversized;  // claims more than the buffer holds, writes nothing
        return kQvIOReturnSuccess;
    }
    QvIOReturn SetAlternateInterface(std::uint8_t) override { return kQvIOReturnSuccess; }
    std::vector<QvIOUSBPipeProperties> Pipes() override
    {
        // The single pipe is an interrupt input, which gives the test's read on pipe 1 something
        // to refer to.
        return {{kQvUSBDirectionIn, 1, kQvUSBTransferInterrupt, 8, 1}};
    }
    QvIOReturn ReadPipeAsync(std::uint64_t, std::uint8_t, std::uint32_t, ReadDone done) override
    {
        // The requested length is ignored, and done runs before this call returns, so the
        // completion is reported while the caller is still inside its read.
        done(kQvIOReturnSuccess, Bytes(kOversized, 0xAB));
        return kQvIOReturnSuccess;
    }
    QvIOReturn WritePipe(std::uint8_t, const std::uint8_t*, std::uint32_t) override { return kQvIOReturnSuccess; }
    QvIOReturn AbortPipe(std::uint64_t, std::uint8_t) override { return kQvIOReturnSuccess; }
    QvIOReturn ClearPipeStall(std::uint8_t) override { return kQvIOReturnSuccess; }
};

TEST(TransferTest, CopiesStayWithinTheCallersBuffer)
{
    QvIORegistry registry;
    const std::shared_ptr<QvIORegistryEntry> entry = QvIORegistryEntry::Create(kQvIOUSBInterfaceClass, "Oversized");
    entry->SetTarget(std::make_shared<OversizedInterface>());
    registry.Publish(entry, nullptr);
    ASSERT_EQ(registry.GetMatchingService(QvIOMatching::Class(kQvIOUSBInterfaceClass)), entry);

    std::shared_ptr<QvIOUSBInterface> interface;
    ASSERT_EQ(QvIOUSBInterface::Create(entry, interface), kQvIOReturnSuccess);
    ASSERT_EQ(interface->Open(), kQvIOReturnSuccess);

    Bytes reply(16, 0x11);
    QvIOUSBDeviceRequest request;
    request.requestType = kQvUSBRequestVendorDeviceIn;
    request.length = 8;
    request.data = reply.data();
    ASSERT_EQ(interface->ControlRequest(request), kQvIOReturnSuccess);
    // The backend claimed 100, and the caller must see that cut down to the 8 it put in
    // request.length.
    EXPECT_EQ(request.lengthDone, 8u);

    QvRunLoopThread loopThread;
    ASSERT_EQ(interface->AddToRunLoop(loopThread.Loop()), kQvIOReturnSuccess);
    // Twice the length asked for and filled with 0x11, so a write past byte 7 would change a known
    // value.
    Bytes buffer(16, 0x11);
    std::promise<std::uint32_t> counted;
    ASSERT_EQ(interface->ReadPipeAsync(1, buffer.data(), 8,
                                       [&counted](QvIOReturn, std::uint32_t count) { counted.set_value(count); }),
              kQvIOReturnSuccess);
    // Taking the future after the read has started is fine: if the callback has already run, the
    // promise's shared state keeps the count.
    std::future<std::uint32_t> done = counted.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), 8u);
    EXPECT_EQ(buffer,
              (Bytes{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));
    // Releases the interface on the loop's thread while the loop still runs. Locals are destroyed
    // in reverse order, so without this the interface, declared first, would outlive loopThread.
    ASSERT_TRUE(loopThread.RunAndWait([&] { interface.reset(); }));
}

TEST(TransferTest, WithoutASimulationNothingMatches)
{
    // Tested before QvIORegistry::Get(), so with the variable set, even to an empty string, this
    // test never touches the process-wide registry.
    if (std::getenv("QUORVEL_SIM") != nullptr)
        GTEST_SKIP() << "QUORVEL_SIM is set in this environment";
    QvIORegistry& registry = QvIORegistry::Get();
    if (registry.HasBackend())
        GTEST_SKIP() << "this machine gives USB access, so its devices are listed";
    EXPECT_FALSE(registry.BackendProblem().empty());
    EXPECT_TRUE(registry.RootEntries().empty());
    EXPECT_FALSE(registry.GetMatchingService(QvIOMatching::Class(kQvIOUSBDeviceClass)));
}

}  // namespace
