// The kernel secure element against peers, on a simulated device that is
// never busy.
// Reads: 64 KiB read through QvKernelStelkoServiceMac, 8192 transfers of 8
// bytes. The peer makes the same read, poll and fetch calls on a bare
// QvKIOStelko with a bare flock pair on the same lock file around each
// transfer. Target: at most 1.5.
// Writes: the same with poll, write and poll. Target: at most 1.5.
// Lock cost: the peer with its flock pair against the peer without, printed
// beside them, without a target.
// Pauses: the service's clock sleeps are counted ("clock_sleeps"); with a
// device that is never busy, any sleep fails the run.
#include "QvBenchRatio.h"
#include "QvClock.h"
#include "QvRuntimeFolder.h"
#include "QvSimTestWorld.h"
#include "SimKernelDriver.h"
#include "kio/QvKIOStelko.h"
#include "services/QvDeviceLock.h"
#include "services/QvKernelStelkoServiceMac.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr u32 kTotalBytes = 64 * 1024;
constexpr u32 kTransfer = 8;
const char kUniqueId[] = "QV-STUDIO-BENCH-0001";

const char kScenario[] = R"(<quorvel-sim><device id="studio">
  <usb product="0x4650" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-BENCH-0001" sub-services="0"/>
  <secure-element esn="7" version="2.05" status="1" iop-version="0.31" iop-checksum="0x1234" busy-polls="0"/>
</device></quorvel-sim>)";

std::shared_ptr<QvIORegistryEntry> ElementEntry()
{
    const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of("studio");
    return driver ? driver->SubServiceEntry(kSimDriverSharedZr) : nullptr;
}

enum class Direction { kRead, kWrite };

void Ours(benchmark::State& state, Direction direction)
{
    QvSimTestWorld sim(kScenario);
    if (!sim.Started()) {
        state.SkipWithError("the simulated world did not start");
        return;
    }
    QvKernelStelkoServiceMac service(ElementEntry(), kUniqueId);
    u8 bytes[kTransfer] = {1, 2, 3, 4, 5, 6, 7, 8};
    const u64 sleepsBefore = QvClock::SleepsOnThisThread();
    for (auto _ : state) {
        for (u32 address = 0; address < kTotalBytes; address += kTransfer) {
            u32 count = kTransfer;
            const QvResult result = direction == Direction::kRead ? service.ReadEEProm(address, bytes, &count)
                                                                  : service.WriteEEProm(address, bytes, &count);
            if (result != kQvOK) {
                state.SkipWithError("a transfer failed");
                return;
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    const u64 sleeps = QvClock::SleepsOnThisThread() - sleepsBefore;
    state.counters["clock_sleeps"] = double(sleeps);
    if (sleeps != 0)
        state.SkipWithError("the service paused with a device that is never busy");
    state.SetBytesProcessed(i64(state.iterations()) * kTotalBytes);
}

// The bare client and, when locking, the same lock file the service uses.
class BarePeer {
public:
    explicit BarePeer(bool locking)
    {
        if (!sim.Started() || !client.connect(ElementEntry()) || !client.open())
            return;
        if (!locking) {
            ready = true;
            return;
        }
        QvStringEx path;
        if (!QvGetRuntimeFolder(path))
            return;
        path << "/" << QvDeviceLock::FileName(kUniqueId);
        lockFile = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        ready = lockFile >= 0;
    }
    ~BarePeer()
    {
        if (lockFile >= 0)
            ::close(lockFile);
    }
    BarePeer(const BarePeer&) = delete;
    BarePeer& operator=(const BarePeer&) = delete;

    bool Ready() const { return ready; }

    bool Read(u32 address, u8* data)
    {
        Lock();
        struct_memAccessStruct record;
        record.address = u16(address);
        record.count = kTransfer;
        u8 status = QvKIOStelko::kBusy;
        u16 count = kTransfer;
        const bool done = client.MMRead(&record) && client.Poll(&status) && status == kTransfer &&
                          client.Fetch(data, &count) && count == kTransfer;
        Unlock();
        return done;
    }

    bool Write(u32 address, const u8* data)
    {
        Lock();
        struct_memAccessStruct record;
        record.address = u16(address);
        record.count = kTransfer;
        std::copy_n(data, kTransfer, record.data);
        u8 status = QvKIOStelko::kBusy;
        const bool done = client.Poll(&status) && status != QvKIOStelko::kBusy && client.MMWrite(&record) &&
                          client.Poll(&status) && status != QvKIOStelko::kBusy;
        Unlock();
        return done;
    }

private:
    void Lock()
    {
        if (lockFile >= 0)
            static_cast<void>(::flock(lockFile, LOCK_EX));
    }
    void Unlock()
    {
        if (lockFile >= 0)
            static_cast<void>(::flock(lockFile, LOCK_UN));
    }

    QvSimTestWorld sim{kScenario};
    QvKIOStelko client;
    int lockFile = -1;
    bool ready = false;
};

void Peer(benchmark::State& state, Direction direction, bool locking)
{
    BarePeer peer(locking);
    if (!peer.Ready()) {
        state.SkipWithError("the peer did not open");
        return;
    }
    u8 bytes[kTransfer] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        for (u32 address = 0; address < kTotalBytes; address += kTransfer) {
            const bool done = direction == Direction::kRead ? peer.Read(address, bytes) : peer.Write(address, bytes);
            if (!done) {
                state.SkipWithError("a transfer failed");
                return;
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(i64(state.iterations()) * kTotalBytes);
}

void BM_ReadOurs(benchmark::State& state)
{
    Ours(state, Direction::kRead);
}
void BM_ReadPeer(benchmark::State& state)
{
    Peer(state, Direction::kRead, true);
}
void BM_ReadPeerUnlocked(benchmark::State& state)
{
    Peer(state, Direction::kRead, false);
}
void BM_WriteOurs(benchmark::State& state)
{
    Ours(state, Direction::kWrite);
}
void BM_WritePeer(benchmark::State& state)
{
    Peer(state, Direction::kWrite, true);
}
void BM_WritePeerUnlocked(benchmark::State& state)
{
    Peer(state, Direction::kWrite, false);
}

}  // namespace

BENCHMARK(BM_ReadOurs)->Name("read_64_KiB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPeer)->Name("read_64_KiB:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOurs)->Name("write_64_KiB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePeer)->Name("write_64_KiB:peer")->Unit(benchmark::kMillisecond);
// The lock's own cost: the peer with its flock pair ("ours") against the peer without.
BENCHMARK(BM_ReadPeer)->Name("lock_cost_read_64_KiB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPeerUnlocked)->Name("lock_cost_read_64_KiB:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePeer)->Name("lock_cost_write_64_KiB:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePeerUnlocked)->Name("lock_cost_write_64_KiB:peer")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
