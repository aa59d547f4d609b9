#include "QvHidrawTarget.h"

#include "QvLinuxResults.h"
#include "QvRunLoop.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxReport = 16384;  // the kernel's HID_MAX_BUFFER_SIZE

}  // namespace

// One client's open node and its watch; the node closes, giving its lock
// back, with the last holder.
struct QvHidrawTarget::Reader {
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    explicit Reader(int fdIn) : fd(fdIn) {}
    ~Reader()
    {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }

    const int fd;
    std::atomic<QvRunLoop::WatchId> watch{0};
};

QvHidrawTarget::QvHidrawTarget(std::string nodeIn, bool numberedIn, std::weak_ptr<QvRunLoop> inputLoopIn)
    : node(std::move(nodeIn)), numbered(numberedIn), inputLoop(std::move(inputLoopIn))
{
}

QvHidrawTarget::~QvHidrawTarget()
{
    for (auto& [client, reader] : readers)
        Stop(std::move(reader));
}

QvIOReturn QvHidrawTarget::Open(std::uint64_t client, bool seize, ReportHandler handler)
{
    const std::shared_ptr<QvRunLoop> loop = inputLoop.lock();
    if (!loop)
        return kQvIOReturnNotReady;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (readers.contains(client))
            return kQvIOReturnExclusiveAccess;
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QvIOReturnFromErrno(errno);
    auto reader = std::make_shared<Reader>(fd);
    if (::flock(fd, (seize ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return QvIOReturnFromErrno(errno);  // EWOULDBLOCK: another holds it seized
    const auto read = [numbered = numbered, weak = std::weak_ptr<Reader>(reader), handler = std::move(handler),
                       loop = std::weak_ptr<QvRunLoop>(loop)](short ready) {
        const std::shared_ptr<Reader> held = weak.lock();
        if (!held)
            return;
        std::vector<std::uint8_t> report(kMaxReport);
        const ssize_t got = ::read(held->fd, report.data(), report.size());
        if (got > 0) {
            report.resize(static_cast<std::size_t>(got));
            handler(numbered ? report[0] : 0, report);
        } else if ((got < 0 && errno != EAGAIN && errno != EINTR) || (ready & (POLLERR | POLLHUP)) != 0) {
            // The device went: its node reports nothing more.
            if (const std::shared_ptr<QvRunLoop> owner = loop.lock())
                owner->RemoveWatch(held->watch.load());
        }
    };
    reader->watch.store(loop->AddWatch(reader->fd, POLLIN, read));
    if (reader->watch.load() == 0)
        return kQvIOReturnNotReady;
    bool inserted = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        inserted = readers.emplace(client, reader).second;
    }
    if (!inserted) {
        // The same client opened meanwhile from another thread; its open stands.
        Stop(std::move(reader));
        return kQvIOReturnExclusiveAccess;
    }
    return kQvIOReturnSuccess;
}

void QvHidrawTarget::Close(std::uint64_t client)
{
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = readers.find(client);
        if (found == readers.end())
            return;
        reader = std::move(found->second);
        readers.erase(found);
    }
    Stop(std::move(reader));
}

void QvHidrawTarget::Stop(std::shared_ptr<Reader> reader)
{
    const std::shared_ptr<QvRunLoop> loop = inputLoop.lock();
    if (!loop)
        return;  // no input thread, so nothing polls the node: it closes here
    // Waits for a read in progress, so the handler is not called afterwards.
    loop->RemoveWatch(reader->watch.load());
    // The lock goes back now, so the node can be seized again at once.
    ::flock(reader->fd, LOCK_UN);
    // The input thread may be inside a poll that still holds the node: the
    // node is closed there, by work that runs once that poll has returned.
    // A loop that has ended refuses the work, and the node closes here.
    static_cast<void>(loop->Post([last = std::move(reader)] {}));
}

QvIOReturn QvHidrawTarget::SetReport(std::uint64_t client, QvIOHIDReportType type, std::uint32_t reportId,
                                     std::vector<std::uint8_t> report)
{
    if (reportId > 0xFF || type == QvIOHIDReportType::kInput)
        return kQvIOReturnBadArgument;
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = readers.find(client);
        if (found == readers.end())
            return kQvIOReturnNotOpen;
        reader = found->second;
    }
    report.insert(report.begin(), static_cast<std::uint8_t>(reportId));
    if (type == QvIOHIDReportType::kFeature) {
        if (::ioctl(reader->fd, HIDIOCSFEATURE(report.size()), report.data()) < 0)
            return QvIOReturnFromErrno(errno);
        return kQvIOReturnSuccess;
    }
    const ssize_t written = ::write(reader->fd, report.data(), report.size());
    if (written < 0)
        return QvIOReturnFromErrno(errno);
    return static_cast<std::size_t>(written) == report.size() ? kQvIOReturnSuccess : kQvIOReturnError;
}
