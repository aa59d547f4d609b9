// The user-client calls of the device layer against a small fake backend:
// opening, the arguments a method call hands over and the bounds on what
// comes back, notifications on the port's loop with their payload, traps and
// shared memory.
#include "QvIOBackend.h"
#include "QvIOUserClient.h"

#include "QvRunLoopThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what reaches it and answers as the test scripts it.
class FakeClient : public QvIOUserClient {
public:
    void ClientClose() override { closed = true; }

    // Copies the inputs, because the spans in args only refer to memory owned elsewhere, then
    // fills all the output room it was given. The counts it reports come from claimScalars and
    // claimStruct, not from what it wrote, so a test can claim more than was offered. The outputs
    // are filled even when answer is an error.
    QvIOReturn ExternalMethod(std::uint32_t selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override
    {
        lastSelector = selector;
        scalarsIn.assign(args.scalarsIn.begin(), args.scalarsIn.end());
        structIn.assign(args.structIn.begin(), args.structIn.end());
        scalarRoom = args.scalarsOut.size();
        structRoom = args.structOut.size();
        // Each slot gets a value of its own, 100, 101 and so on, so a test can tell which slots
        // were copied back.
        for (std::size_t i = 0; i < args.scalarsOut.size(); ++i)
            args.scalarsOut[i] = 100 + i;
        std::fill(args.structOut.begin(), args.structOut.end(), std::uint8_t{0x5A});
        args.scalarsOutCount = claimScalars;
        args.structOutSize = claimStruct;
        // Kept as a copy so a test can call Notify long after this call has returned. A call
        // without a wake leaves the earlier one in place.
        if (wake != nullptr)
            this->wake = *wake;
        ++calls;
        return answer;
    }

    QvIOReturn Trap(std::uint32_t index, std::span<const std::uintptr_t> args) override
    {
        // The argument count is kept along with the values, so a trap with no arguments is
        // recorded as an empty vector.
        traps.emplace_back(index, std::vector<std::uintptr_t>(args.begin(), args.end()));
        return kQvIOReturnSuccess;
    }

    QvIOReturn MapMemory(std::uint32_t, void*& address, std::size_t& size) override
    {
        // Reports success whatever the address and size are, which leaves it to the connection to
        // reject a null address or a zero size.
        address = mapAddress;
        size = mapSize;
        return kQvIOReturnSuccess;
    }

    QvIOReturn UnmapMemory(std::uint32_t, void*) override { return kQvIOReturnSuccess; }

    QvIOReturn SetNotificationPort(std::uint32_t, std::weak_ptr<QvIONotificationPort>, std::uint64_t) override
    {
        return kQvIOReturnSuccess;
    }

    std::atomic<bool> closed{false};
    int calls = 0;
    QvIOReturn answer = kQvIOReturnSuccess;
    std::uint32_t claimScalars = 0;
    std::size_t claimStruct = 0;
    std::uint32_t lastSelector = 0;
    std::vector<std::uint64_t> scalarsIn;
    Bytes structIn;
    std::size_t scalarRoom = 0;
    std::size_t structRoom = 0;
    std::optional<QvIOAsyncWake> wake;
    std::vector<std::pair<std::uint32_t, std::vector<std::uintptr_t>>> traps;
    void* mapAddress = nullptr;
    std::size_t mapSize = 0;
};

class FakeProvider : public QvIOUserClientProvider {
public:
    QvIOReturn NewUserClient(std::uint32_t type, std::shared_ptr<QvIOUserClient>& made) override
    {
        // Only type 0 is served. For other types made is left alone, so a failed open has no
        // client to hand on.
        if (type != 0)
            return kQvIOReturnUnsupported;
        made = client;
        return kQvIOReturnSuccess;
    }

    // Each open gets this same client. The provider shares its ownership, so a test can still read
    // its fields after the connection is gone.
    const std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
};

class UserClientTest : public ::testing::Test {
protected:
    // The target is set before the entry is published. If the open fails, the fatal assertion here
    // keeps the test body from running with a null connect.
    void SetUp() override
    {
        entry->SetTarget(provider);
        registry.Publish(entry, nullptr);
        ASSERT_EQ(QvIOConnect::Open(entry, 0, connect), kQvIOReturnSuccess);
    }

    FakeClient& Client() { return *provider->client; }

    QvIORegistry registry;
    const std::shared_ptr<QvIORegistryEntry> entry = QvIORegistryEntry::Create("com_test_service", "test");
    const std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    // Declared last and so destroyed first: the connection goes away while the provider, the entry
    // and the registry still exist.
    std::shared_ptr<QvIOConnect> connect;
};

TEST_F(UserClientTest, OpenNeedsAServingEntryThatIsStillThere)
{
    std::shared_ptr<QvIOConnect> other;
    EXPECT_EQ(QvIOConnect::Open(nullptr, 0, other), kQvIOReturnBadArgument);
    // This entry never had SetTarget called on it, so there is nothing to ask for a client.
    EXPECT_EQ(QvIOConnect::Open(QvIORegistryEntry::Create("plain", "plain"), 0, other), kQvIOReturnBadArgument);
    // The provider's own refusal of type 1 must come back unchanged, not turned into a general
    // error.
    EXPECT_EQ(QvIOConnect::Open(entry, 1, other), kQvIOReturnUnsupported);
    EXPECT_EQ(other, nullptr);

    // The fixture still holds the entry, so the pointer stays valid; it is the termination that
    // turns the result into kQvIOReturnNoDevice.
    registry.Terminate(entry);
    EXPECT_EQ(QvIOConnect::Open(entry, 0, other), kQvIOReturnNoDevice);

    // Terminating the entry does not close a connection that is already open. The client is closed
    // when the last reference to the connection is dropped.
    EXPECT_FALSE(Client().closed);
    connect.reset();
    EXPECT_TRUE(Client().closed);
}

TEST_F(UserClientTest, MethodCallsHandOverArgumentsAndKeepTheAnswerWithinTheRoomOffered)
{
    // The second value needs more than 32 bits, so a scalar narrowed on its way to the client
    // would be noticed.
    const std::uint64_t in[] = {7, 0x1234567890ULL};
    const Bytes block = {1, 2, 3};
    std::uint64_t out[4] = {};
    // Offers 2 of the 4 slots here and 5 of the 8 reply bytes below, leaving untouched space
    // behind each to reveal an overrun.
    std::uint32_t outCount = 2;
    Bytes reply(8, 0);
    std::size_t replySize = 5;
    Client().claimScalars = 9;  // more than offered
    Client().claimStruct = 99;
    ASSERT_EQ(connect->CallMethod(12, in, 2, block.data(), block.size(), out, &outCount, reply.data(), &replySize),
              kQvIOReturnSuccess);
    EXPECT_EQ(Client().lastSelector, 12u);
    EXPECT_EQ(Client().scalarsIn, (std::vector<std::uint64_t>{7, 0x1234567890ULL}));
    EXPECT_EQ(Client().structIn, block);
    EXPECT_EQ(Client().scalarRoom, 2u);
    EXPECT_EQ(Client().structRoom, 5u);
    // The claims of 9 scalars and 99 bytes are cut to the 2 and 5 that were offered.
    EXPECT_EQ(outCount, 2u);
    EXPECT_EQ(replySize, 5u);
    EXPECT_EQ(out[1], 101u);
    // The client wrote 100 and 101 into its two slots, so the third must still hold its initial
    // zero.
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(reply, (Bytes{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0, 0, 0}));

    // On a failed call the client's error is passed through and the count is still written back,
    // here going from 1 to 0.
    Client().claimScalars = 0;
    Client().answer = kQvIOReturnNotOpen;
    outCount = 1;
    EXPECT_EQ(connect->CallScalarMethod(3, nullptr, 0, out, &outCount), kQvIOReturnNotOpen);
    EXPECT_EQ(outCount, 0u);
}

TEST_F(UserClientTest, ArgumentsWithoutTheirMemoryAreRefusedBeforeTheBackend)
{
    std::uint32_t count = 1;
    std::size_t size = 4;
    const std::uint64_t reference[9] = {};
    const std::shared_ptr<QvIONotificationPort> noPort;
    // Each of these four calls gives a count or size above zero with a null pointer: scalar input,
    // scalar output, struct input, then struct output.
    EXPECT_EQ(connect->CallScalarMethod(2, nullptr, 1, nullptr, nullptr), kQvIOReturnBadArgument);
    EXPECT_EQ(connect->CallScalarMethod(2, nullptr, 0, nullptr, &count), kQvIOReturnBadArgument);
    EXPECT_EQ(connect->CallStructMethod(2, nullptr, 4, nullptr, nullptr), kQvIOReturnBadArgument);
    EXPECT_EQ(connect->CallStructMethod(2, nullptr, 0, nullptr, &size), kQvIOReturnBadArgument);
    EXPECT_EQ(connect->CallAsyncScalarMethod(2, noPort, reference, 3, nullptr, 0, nullptr, nullptr),
              kQvIOReturnBadArgument);
    QvRunLoopThread loopThread;
    const std::shared_ptr<QvIONotificationPort> port = QvIONotificationPort::Create(loopThread.Loop());
    // The port is valid this time, so the nine reference words are the only thing left to refuse.
    // The array really holds nine, so the count itself is honest.
    EXPECT_EQ(connect->CallAsyncScalarMethod(2, port, reference, 9, nullptr, 0, nullptr, nullptr),
              kQvIOReturnBadArgument);
    // The client counts each ExternalMethod call, so zero proves that none of the refused calls
    // reached it.
    EXPECT_EQ(Client().calls, 0);
}

// What one callback saw, carried from the loop's thread to the test's thread through the promise.
struct Delivered {
    std::thread::id thread;
    void* context = nullptr;
    QvIOReturn result = 0;
    std::vector<std::uintptr_t> args;
    Bytes payload;  // read through args[0] while the callback ran
};

// Where Callback puts its result. It is a global because the context pointer is itself under test
// and cannot carry the promise. It must point to a live promise before a notification can be
// delivered, since Callback does not check it.
std::promise<Delivered>* expected = nullptr;

void Callback(void* context, QvIOReturn result, void** args, std::uint32_t count)
{
    Delivered got{std::this_thread::get_id(), context, result, {}, {}};
    // The arguments are integers passed in pointer-sized slots, so they are converted back to
    // numbers for comparison.
    for (std::uint32_t i = 0; i < count; ++i)
        got.args.push_back(reinterpret_cast<std::uintptr_t>(args[i]));
    // With two or more arguments, the first is taken as the payload's address and the second as
    // its length. For a payload of three bytes and args[1] of 3, exactly those three are copied.
    if (count >= 2) {
        const auto* bytes = static_cast<const std::uint8_t*>(args[0]);
        got.payload.assign(bytes, bytes + got.args[1]);
    }
    // Done last, because it wakes the waiting test, which reads the result at once.
    expected->set_value(std::move(got));
}

TEST_F(UserClientTest, NotificationsRunTheCallbackOnThePortsLoopWithThePayloadAsArgumentZero)
{
    QvRunLoopThread loopThread;
    const std::shared_ptr<QvIONotificationPort> port = QvIONotificationPort::Create(loopThread.Loop());
    int context = 0;
    // The caller leaves word 0 at zero; word 1 is the function to call and word 2 the context it
    // receives.
    const std::uint64_t reference[3] = {0, reinterpret_cast<std::uintptr_t>(&Callback),
                                        reinterpret_cast<std::uintptr_t>(&context)};
    const std::uint64_t in[] = {4};
    ASSERT_EQ(connect->CallAsyncScalarMethod(7, port, reference, 3, in, 1, nullptr, nullptr), kQvIOReturnSuccess);
    ASSERT_TRUE(Client().wake.has_value());
    // The reserved word went in as zero and must reach the client holding the port's address.
    EXPECT_EQ(Client().wake->Reference()[kQvIOAsyncReservedIndex], reinterpret_cast<std::uintptr_t>(port.get()));

    std::promise<Delivered> promise;
    expected = &promise;
    // 0xDEAD is a placeholder that the payload's address must replace, 3 is the payload's length,
    // and 77 has to arrive unchanged.
    const std::uint64_t args[] = {0xDEAD, 3, 77};
    // Notify is called from a thread that is neither the test's nor the loop's, so the thread
    // check below can only pass if the callback was moved to the loop.
    std::thread backend([&] { EXPECT_TRUE(Client().wake->Notify(kQvIOReturnSuccess, args, Bytes{0x90, 0x40, 0x7F})); });
    backend.join();
    std::future<Delivered> done = promise.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Delivered got = done.get();
    EXPECT_EQ(got.thread, loopThread.Id());
    EXPECT_EQ(got.context, &context);
    EXPECT_EQ(got.result, kQvIOReturnSuccess);
    ASSERT_EQ(got.args.size(), 3u);
    EXPECT_NE(got.args[0], 0xDEADu);
    EXPECT_EQ(got.args[2], 77u);
    EXPECT_EQ(got.payload, (Bytes{0x90, 0x40, 0x7F}));
    expected = nullptr;

    // A port taken off its loop takes no more.
    port->RemoveFromRunLoop();
    // expected is null by now, so a callback that ran after all would dereference a null pointer.
    EXPECT_FALSE(Client().wake->Notify(kQvIOReturnSuccess, args));
}

TEST_F(UserClientTest, NotificationsToAPortGoneAreRefused)
{
    QvRunLoopThread loopThread;
    auto port = QvIONotificationPort::Create(loopThread.Loop());
    const std::uint64_t reference[3] = {0, reinterpret_cast<std::uintptr_t>(&Callback), 0};
    ASSERT_EQ(connect->CallAsyncScalarMethod(7, port, reference, 3, nullptr, 0, nullptr, nullptr), kQvIOReturnSuccess);
    // Drops the test's only reference. The client still holds its wake, so Notify can return false
    // only if that wake does not keep the port alive.
    port.reset();
    const std::uint64_t args[] = {1};
    EXPECT_FALSE(Client().wake->Notify(kQvIOReturnSuccess, args, Bytes{1}));
}

TEST_F(UserClientTest, TrapsCarryTheirArguments)
{
    EXPECT_EQ(connect->Trap0(0), kQvIOReturnSuccess);
    EXPECT_EQ(connect->Trap1(1, 0xABCDEF), kQvIOReturnSuccess);
    EXPECT_EQ(connect->Trap2(2, 5, 6), kQvIOReturnSuccess);
    using Trap = std::pair<std::uint32_t, std::vector<std::uintptr_t>>;
    // Compares index, order and number of arguments together: the three calls must arrive with
    // zero, one and two values.
    EXPECT_EQ(Client().traps, (std::vector<Trap>{{0, {}}, {1, {0xABCDEF}}, {2, {5, 6}}}));
}

TEST_F(UserClientTest, AMappingNeedsAnAddressAndASize)
{
    std::uint8_t memory[16] = {};
    struct Case {
        void* address;
        std::size_t size;
        std::uint32_t options;
        QvIOReturn result;
    };
    // One good mapping, then three that each change one thing: a null address, a zero size, and
    // options without kQvIOMapAnywhere. The first two fail although the client reports success.
    const Case cases[] = {
        {memory, sizeof memory, kQvIOMapAnywhere, kQvIOReturnSuccess},
        {nullptr, sizeof memory, kQvIOMapAnywhere, kQvIOReturnError},
        {memory, 0, kQvIOMapAnywhere, kQvIOReturnError},
        {memory, sizeof memory, 0, kQvIOReturnBadArgument},
    };
    for (const Case& test : cases) {
        Client().mapAddress = test.address;
        Client().mapSize = test.size;
        // Starting values no mapping here would produce, so the checks below can tell that a
        // failed call leaves both outputs as they were.
        void* address = reinterpret_cast<void*>(0x1);
        std::size_t size = 1;
        EXPECT_EQ(connect->MapMemory(0, test.options, address, size), test.result);
        const bool mapped = test.result == kQvIOReturnSuccess;
        EXPECT_EQ(address, mapped ? static_cast<void*>(memory) : reinterpret_cast<void*>(0x1));
        EXPECT_EQ(size, mapped ? sizeof memory : 1u);
    }
    EXPECT_EQ(connect->UnmapMemory(0, nullptr), kQvIOReturnBadArgument);
    EXPECT_EQ(connect->UnmapMemory(0, memory), kQvIOReturnSuccess);
}

}  // namespace
