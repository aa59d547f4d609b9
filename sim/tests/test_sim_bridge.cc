/*
 * Checks a simulated MIDI device whose bytes travel over a Unix socket to and from an outside
 * process. What the host sends to the device's destination goes to the connected peer, and what
 * the peer writes comes back at the host's input port. The peers are a Python helper that answers
 * identity inquiries and bare connections that stay mute; the world's host log shows when one was
 * taken, refused or lost. A peer has to be logged as connected before bytes are sent, as bytes
 * without a peer are dropped. The cases about the socket file and foreign users build their own
 * world instead of using the fixture.
 */
#include "SimBridgeModel.h"
#include "SimIdentityModel.h"
#include "SimMidiWorld.h"

#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "fs/QvFsDescriptor.h"
#include "support/SimMidiHost.h"
#include "support/SimServerPassed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Real-time bounds on the outside helpers: Python's start, a refusal's arrival.
constexpr int kHelperRealMs = 20000;

// The universal identity request, addressed with 0x7F to any device. Its length of 6 is part of a
// log line expected below.
const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// The socket name is pasted into the XML unescaped, so it must hold no quote or markup character.
// The fixture passes a bare file name, the other cases a full path.
std::string Bridged(const std::string& socket)
{
    return R"(<quorvel-sim><device id="dev">
<midi model="bridge" socket=")" +
           socket + R"(">
  <platform-port device="Cable" source="Cable Out" destination="Cable In"/>
</midi>
</device></quorvel-sim>)";
}

// A peer written in C++ for the refusal cases: a bare connection that never
// reads; its descriptor, or -1.
int ConnectBare(const std::string& path)
{
    // The guard holds the socket through the early return; Release hands it to the caller, and
    // each caller here puts it into a guard of its own.
    qvfs::DescriptorGuard descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field, into a zeroed struct, leaves the terminator in place.
    // A longer path would be cut and name another file.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(descriptor.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return descriptor.Release();
}

// True when the other end closes the connection within the bound.
bool ClosedByTheOtherEnd(int descriptor)
{
    // A hang-up wakes poll just as data does, so recv decides: 0 is an orderly close, while a
    // byte, an error or a timeout makes the answer false.
    pollfd wait{descriptor, POLLIN, 0};
    u8 byte = 0;
    return poll(&wait, 1, kHelperRealMs) == 1 && recv(descriptor, &byte, 1, 0) == 0;
}

class SimBridgeTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        // Checked before the ports, so that a scenario that did not load shows its own error and
        // not missing endpoints.
        ASSERT_TRUE(sim.Started()) << sim.Error();
        ASSERT_TRUE(host.Connect("Cable In", "Cable Out"));
    }

    std::string SocketPath()
    {
        // The path as the scenario's options hold it, for peers that must reach the same file. The
        // cast is unchecked and rests on Bridged giving the device the model "bridge".
        const SimMidiEntry& midi = *sim.World().Scenario().FindDevice("dev")->midi;
        return static_cast<const SimBridgeOptions&>(*midi.options).socketPath;
    }

    size_t LogCount(const std::string& line)
    {
        // Whole lines are compared. Callers take a count first and wait for it to grow, so lines
        // left by earlier peers do not end their wait.
        const std::vector<std::string> log = sim.World().HostLog();
        return size_t(std::count(log.begin(), log.end(), line));
    }

    // Starts midi_peer.py with the arguments after --socket and waits until
    // the world has taken it as its peer.
    testing::AssertionResult StartPeer(QvChildProcess& peer, std::vector<std::string> arguments)
    {
        // Counted before the start: taken later, the count could already include this peer and the
        // wait below would run out.
        const size_t connected = LogCount("dev: bridge: peer connected");
        arguments.insert(arguments.begin(), {QV_MIDI_PEER, "--socket", SocketPath()});
        if (!peer.Start(QV_PYTHON, arguments))
            return testing::AssertionFailure() << "midi_peer.py did not start";
        // An empty optional is unequal to "ready" too, so a silent helper and one that says
        // something else fail alike.
        const std::optional<std::string> line = peer.ReadLine(kHelperRealMs);
        if (line != "ready")
            return testing::AssertionFailure() << "midi_peer.py said " << line.value_or("nothing");
        // The helper's own word is not enough: until the world has taken the connection, an
        // inquiry would be dropped.
        if (!QvWaitUntil([&] { return LogCount("dev: bridge: peer connected") > connected; }))
            return testing::AssertionFailure() << "the world did not take the peer";
        return testing::AssertionSuccess();
    }

    // Ends the peer and waits until the world has let it go.
    testing::AssertionResult EndPeer(QvChildProcess& peer)
    {
        const size_t gone = LogCount("dev: bridge: peer gone");
        if (peer.TerminateAndReap(kHelperRealMs) != 0)
            return testing::AssertionFailure() << "midi_peer.py did not end cleanly on SIGTERM";
        // Without this wait the next peer could arrive while the old one still counts as
        // connected, and be refused as a second.
        if (!QvWaitUntil([&] { return LogCount("dev: bridge: peer gone") > gone; }))
            return testing::AssertionFailure() << "the world did not see the peer go";
        return testing::AssertionSuccess();
    }

    // Sends an inquiry and answers the bytes that came for it.
    Bytes Inquire(const Bytes& inquiry, size_t expected)
    {
        // Marks where this reply begins, since the host keeps the bytes of earlier ones.
        const size_t before = host.Received().size();
        EXPECT_TRUE(host.Send(inquiry));
        EXPECT_TRUE(host.WaitForBytes(before + expected));
        // Lets the server run what is already due, so that surplus bytes are in the result too and
        // break the caller's comparison.
        EXPECT_TRUE(SimServerPassed(sim.World(), 0));
        const Bytes received = host.Received();
        return Bytes(received.begin() + std::ptrdiff_t(before), received.end());
    }

    // Declared in the order of dependence: the host keeps a reference to platform, and both are
    // made once the world exists.
    QvSimTestWorld sim{Bridged("bridge.sock")};
    SimMidiWorld platform;
    SimMidiHost host{platform};
};

TEST_F(SimBridgeTest, AnInquiryGetsThePeersReplyWholeOrWrittenByteByByte)
{
    struct stat status {};
    ASSERT_EQ(stat(SocketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Read and write for the owner and nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Device id 0x30002 appears as 3 and then 2, each low byte first: 03 00 02 00. Version 1.02
    // has no letter, hence the 0 before the characters '1', '0', '2'.
    const Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03,
                         0x00, 0x02, 0x00, 0x00, '1',  '0',  '2',  0xF7};
    // "whole" is just a label for the run without an extra argument; the other entry is passed to
    // the helper as it stands.
    for (const char* writes : {"whole", "--byte-by-byte"}) {
        QvChildProcess peer;
        std::vector<std::string> arguments{"--device-id", "0x30002", "--version", "1.02"};
        if (std::string(writes) != "whole")
            arguments.push_back(writes);
        ASSERT_TRUE(StartPeer(peer, arguments));
        EXPECT_EQ(Inquire(kInquiry, reply.size()), reply) << writes;
        ASSERT_TRUE(EndPeer(peer));
    }
}

SimMidiEntry Identity(u32 deviceId, SimVersion version, void (*change)(SimMidiEntry&) = nullptr)
{
    SimMidiEntry settings;
    settings.deviceId = deviceId;
    settings.version = version;
    // change sets the fields that a row needs beyond id and version; the rest keep their defaults.
    if (change != nullptr)
        change(settings);
    return settings;
}

// The identity rows of the world's own responder: the outside peer must give
// the same bytes as the world's encoder for the same settings.
TEST_F(SimBridgeTest, ThePeerGivesTheWorldsIdentityBytesAndPeersMayComeAndGo)
{
    // arguments and settings describe the same device twice, once for the helper and once for the
    // world's encoder, so they have to be changed together.
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        SimMidiEntry settings;
    };
    // Major, tens, units and letter; a letter of 0 means there is none.
    const SimVersion k102b{1, 0, 2, 'b'};
    const SimVersion k203{2, 0, 3, 0};
    const auto raw = [](SimMidiEntry& s) { s.encoding = SimEncoding::kRaw; };
    const Row rows[] = {
        {"ascii with a letter", {"--device-id", "0x70001", "--version", "1.02b"}, Identity(0x70001, k102b)},
        {"ascii without a letter", {"--device-id", "0x30005", "--version", "2.03"}, Identity(0x30005, k203)},
        {"raw with a letter",
         {"--device-id", "0x70001", "--version", "1.02b", "--encoding", "raw"},
         Identity(0x70001, k102b, raw)},
        {"raw without a letter",
         {"--device-id", "0x30005", "--version", "2.03", "--encoding", "raw"},
         Identity(0x30005, k203, raw)},
        {"family 0", {"--device-id", "0x0312", "--version", "2.03"}, Identity(0x0312, k203)},
        {"update mode",
         {"--device-id", "0x70001", "--version", "1.02b", "--update-mode"},
         Identity(0x70001, k102b, [](SimMidiEntry& s) { s.updateMode = true; })},
        {"channel",
         {"--device-id", "0x70001", "--version", "2.03", "--channel", "5"},
         Identity(0x70001, k203, [](SimMidiEntry& s) { s.channel = 5; })},
    };
    for (const Row& row : rows) {
        QvChildProcess peer;
        ASSERT_TRUE(StartPeer(peer, row.arguments)) << row.name;
        // The encoder also supplies the length to wait for, so the rows need not have replies of
        // equal size.
        const Bytes expected = SimEncodeIdentityReply(row.settings);
        EXPECT_EQ(Inquire(kInquiry, expected.size()), expected) << row.name;
        ASSERT_TRUE(EndPeer(peer)) << row.name;
    }
}

TEST_F(SimBridgeTest, BytesWithoutAPeerAreDroppedAndCounted)
{
    ASSERT_TRUE(host.Send(kInquiry));
    ASSERT_TRUE(QvWaitUntil([&] { return LogCount("dev: bridge: 6 bytes dropped without a peer (6 in all)") == 1; }));
    ASSERT_TRUE(host.Send({0x90, 0x40, 0x7F}));
    // The total runs on from one send to the next: 6 + 3 = 9.
    ASSERT_TRUE(QvWaitUntil([&] { return LogCount("dev: bridge: 3 bytes dropped without a peer (9 in all)") == 1; }));
    ASSERT_TRUE(SimServerPassed(sim.World(), 0));
    EXPECT_TRUE(host.Received().empty());
}

TEST_F(SimBridgeTest, ASecondPeerIsRefusedWhileOneIsConnectedAndAPeerMayReconnect)
{
    QvChildProcess first;
    ASSERT_TRUE(StartPeer(first, {"--device-id", "0x30002", "--version", "1.02"}));
    const qvfs::DescriptorGuard second(ConnectBare(SocketPath()));
    ASSERT_GE(second.Get(), 0);
    // The connect itself succeeds, so the refusal shows as a close from the world's end.
    EXPECT_TRUE(ClosedByTheOtherEnd(second.Get()));
    EXPECT_EQ(LogCount("dev: bridge: a second peer refused"), 1u);
    const Bytes reply = SimEncodeIdentityReply(Identity(0x30002, SimVersion{1, 0, 2, 0}));
    EXPECT_EQ(Inquire(kInquiry, reply.size()), reply);  // once, from the first peer only

    ASSERT_TRUE(EndPeer(first));
    QvChildProcess again;
    ASSERT_TRUE(StartPeer(again, {"--device-id", "0x30002", "--version", "1.03"}));
    // The two versions differ in one digit, so the first reply's length serves here as well.
    EXPECT_EQ(Inquire(kInquiry, reply.size()), SimEncodeIdentityReply(Identity(0x30002, SimVersion{1, 0, 3, 0})));
}

TEST_F(SimBridgeTest, APeerThatDoesNotReadHoldsBackAtMostOneMiBThenBytesAreDropped)
{
    const qvfs::DescriptorGuard lazy(ConnectBare(SocketPath()));
    ASSERT_GE(lazy.Get(), 0);
    // Sent any earlier, the chunks would be dropped for want of a peer, which is a different log
    // line.
    ASSERT_TRUE(QvWaitUntil([&] { return LogCount("dev: bridge: peer connected") == 1; }));
    // 24 rounds of 128 KiB make 3 MiB, three times what may wait, which leaves up to 2 MiB for the
    // socket's own buffer.
    const Bytes chunk(128 * 1024, 0x40);
    const auto dropping = [&] {
        for (const std::string& line : sim.World().HostLog()) {
            // Matched by a part of the line, so the counts in it do not matter.
            if (line.find("dropped while the peer does not read") != std::string::npos)
                return true;
        }
        return false;
    };
    // The socket's buffer takes some; 1 MiB waits; the rest is dropped.
    for (int i = 0; i < 24 && !dropping(); ++i) {
        ASSERT_TRUE(host.Send(chunk));
        ASSERT_TRUE(SimServerPassed(sim.World(), 0));
    }
    EXPECT_TRUE(dropping());
}

TEST(SimBridgeSocket, AStaleFileIsReplacedButALiveListenerKeepsItsSocket)
{
    QvScopedTimeScale scale;
    QvTempFolder folder;
    const std::string path = folder / "bridge.sock";
    {
        // A socket file nobody listens on any more.
        const qvfs::DescriptorGuard stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Bound but never listened on; closing the descriptor leaves the file behind in the
        // folder.
        ASSERT_EQ(bind(stale.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    {
        QvSimTestWorld sim(Bridged(path));
        ASSERT_TRUE(sim.Started()) << sim.Error();
        // A connection that succeeds shows that the world replaced the dead file with a listening
        // socket.
        const qvfs::DescriptorGuard peer(ConnectBare(path));
        EXPECT_GE(peer.Get(), 0);
    }
    qvipc::Listener::BindResult bound;
    // Bound after the world above has gone, so the path is free; live then holds it while a second
    // world tries to start.
    const std::unique_ptr<qvipc::Listener> live = qvipc::Listener::Bind(path, QvClock::After(1000), bound);
    ASSERT_TRUE(live);
    QvSimTestWorld sim(Bridged(path));
    EXPECT_FALSE(sim.Started());
    EXPECT_EQ(sim.Error(), sim.ScenarioPath() + ": device \"dev\": socket " + path + ": another listener owns it");
}

TEST(SimBridgeUsers, APeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root";
    QvScopedTimeScale scale;
    QvTempFolder open;
    // Others may pass through the folder to a name they know, but cannot list it.
    ASSERT_EQ(chmod(open.Path().c_str(), 0711), 0);
    const std::string path = open / "bridge.sock";
    QvSimTestWorld sim(Bridged(path));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Only the peer-user check stands between another user and the socket.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    QvChildProcess other;
    // The group is dropped first, as the process may no longer change it once it has given up
    // root. An empty recv means the world closed the connection; a timeout raises an exception and
    // prints nothing, so it cannot pass for "closed".
    ASSERT_TRUE(other.Start(QV_PYTHON, {"-c",
                                        "import os, socket, sys\n"
                                        "os.setgid(65534); os.setuid(65534)\n"
                                        "s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
                                        "s.settimeout(20)\n"
                                        "print('closed' if s.recv(1) == b'' else 'open', flush=True)\n",
                                        path}));
    EXPECT_EQ(other.ReadLine(kHelperRealMs), "closed");
    const std::vector<std::string> log = sim.World().HostLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "dev: bridge: a peer of user 65534 refused"), log.end());
    // The refusal has to come before the peer is taken, not after.
    EXPECT_EQ(std::find(log.begin(), log.end(), "dev: bridge: peer connected"), log.end());
}

}  // namespace
