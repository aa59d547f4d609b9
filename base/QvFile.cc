/*
 * Reads and writes one regular file through a descriptor, at a position kept in the object and
 * passed with each transfer, so streams sharing a descriptor do not move one another. Open fixes
 * the origin, start plus window offset, and later calls count from it. RoomFor cuts a transfer to
 * the window and LengthIn cuts the size the same way. Read and Write return a byte count and leave
 * their result in lastResult; Open, Close and the position calls return theirs directly.
 * AcquireSubStream may turn the plain descriptor into a shared one, and Close then gives up its
 * share instead of closing.
 */
#include "QvFile.h"

#include "QvStreamSeek.h"
#include "fs/QvFsDescriptor.h"
#include "fs/QvFsIo.h"
#include "fs/QvFsResults.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr i64 kMaxOffset = std::numeric_limits<i64>::max();

[[nodiscard]] QvResult StreamError(int error, qvfs::StreamStep step = qvfs::StreamStep::kOther)
{
    return qvfs::StreamResultFromErrno(error, step);
}

}  // namespace

// One open read-only descriptor held by a stream and the windows taken on it.
struct QvFile::SharedDescriptor {
    explicit SharedDescriptor(int descriptor) : descriptor(descriptor) {}
    // Runs when the last shared_ptr goes, be it the stream's or a window's. Copying is deleted
    // because a second copy would close the same number twice.
    ~SharedDescriptor() { ::close(descriptor); }
    SharedDescriptor(const SharedDescriptor&) = delete;
    SharedDescriptor& operator=(const SharedDescriptor&) = delete;

    const int descriptor;
};

QvFile::QvFile(const QvStringEx& path, i64 windowOffset, i64 windowLength)
    : QvFile(path, windowOffset, windowLength, windowLength != 0, nullptr)
{
}

// Takes bounded separately from the length, because an empty window inside a bounded stream has
// length 0 and must still allow no bytes. The public constructor reads length 0 as no limit.
QvFile::QvFile(const QvStringEx& path, i64 windowOffset, i64 windowLength, bool bounded,
               std::shared_ptr<SharedDescriptor> parentFile)
    : path(path),
      windowOffset(windowOffset),
      windowLength(windowLength),
      bounded(bounded),
      parentFile(std::move(parentFile))
{
}

QvFile::~QvFile()
{
    static_cast<void>(Close());
}

QvResult QvFile::Open(bool readOnlyMode, i64 start, bool create, bool truncate)
{
    // A failure to close the previous descriptor does not stop the new open.
    static_cast<void>(Close());
    // The stream's origin and the window's end must be file offsets.
    i64 origin = 0;
    i64 windowEnd = 0;
    // Checked once here so that later sums cannot overflow: Origin() plus a position inside the
    // window stays a valid i64, and kMaxOffset - Origin() stays at or above zero.
    if (start < 0 || windowOffset < 0 || windowLength < 0 || __builtin_add_overflow(start, windowOffset, &origin) ||
        __builtin_add_overflow(origin, windowLength, &windowEnd))
        return kQvErrInvalidParameter;
    const bool cut = truncate && !readOnlyMode;
    // ftruncate acts on the whole file, so cutting through a window would also drop bytes that lie
    // outside it.
    if (cut && IsWindow())
        return kQvErrInvalidParameter;
    // Only reading may use the parent's descriptor, which was opened O_RDONLY. Opening the window
    // for writing goes on to open the path again.
    if (readOnlyMode && parentFile != nullptr) {
        // The parent checked and opened the file; reading needs no new open.
        shared = parentFile;
        descriptor = shared->descriptor;
        readOnly = true;
        openOrigin = start;
        lastResult = kQvOK;
        position = 0;
        fileSizeAtOpen = -1;
        return kQvOK;
    }

    // Refuse what is not a regular file before opening it: opening a device
    // can have effects of its own.
    struct stat info {};
    // A failing stat is let through on purpose: the file may be missing and about to be created,
    // and open reports the other errors.
    if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode))
        return kQvFileErrOpen;
    const int access = readOnlyMode ? O_RDONLY : (O_RDWR | (create ? O_CREAT : 0));
    // O_NONBLOCK keeps open from waiting on a FIFO that has no peer, should one have taken the
    // path's place. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int opened = ::open(path, access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (opened < 0)
        return errno == EISDIR ? kQvFileErrOpen : StreamError(errno);
    // Holds the descriptor through the checks below, so that the early returns do not leak it;
    // Release hands it to the stream once nothing can fail.
    qvfs::DescriptorGuard guard(opened);
    // Look again at what was opened: the path may have been created or
    // swapped for a FIFO or device since the look above.
    if (::fstat(opened, &info) != 0)
        return StreamError(errno);
    if (!S_ISREG(info.st_mode))
        return kQvFileErrOpen;
    i64 fileSize = info.st_size;
    if (cut) {
        // Cuts to the origin, not to zero: with start 100 the first 100 bytes stay and a shorter
        // file grows to 100.
        if (::ftruncate(opened, origin) != 0)
            return StreamError(errno);
        fileSize = origin;
    }

    descriptor = guard.Release();
    readOnly = readOnlyMode;
    openOrigin = start;
    lastResult = kQvOK;
    position = 0;
    fileSizeAtOpen = fileSize;
    if (!readOnly) {
        // Writing without truncation appends.
        position = fileSize > origin ? fileSize - origin : 0;
        if (bounded && position > windowLength)
            position = windowLength;
    }
    return kQvOK;
}

QvResult QvFile::Close()
{
    if (descriptor < 0)
        return kQvOK;
    // This branch must come before ::close: the number belongs to SharedDescriptor, and windows
    // may still be reading through it.
    if (shared != nullptr) {
        // Read-only: the last holder closes it, and there is nothing to lose.
        shared.reset();
        descriptor = -1;
        position = 0;
        return kQvOK;
    }
    const int result = ::close(descriptor);
    // Saved at once, since errno means something only right after the failing call.
    const int error = errno;
    descriptor = -1;
    position = 0;
    // Linux releases the descriptor even when close is interrupted.
    return result == 0 || error == EINTR ? kQvOK : StreamError(error);
}

size_t QvFile::RoomFor(size_t count) const
{
    // An unbounded stream is limited by the largest file offset instead, so Origin() + position
    // cannot overflow. With a window of 100 and position 90, a count of 25 gives 10.
    const i64 limit = bounded ? windowLength : kMaxOffset - Origin();
    if (position >= limit)
        return 0;
    const u64 room = static_cast<u64>(limit - position);
    return count < room ? count : static_cast<size_t>(room);
}

size_t QvFile::Read(void* buffer, size_t count)
{
    if (descriptor < 0) {
        lastResult = kQvFileErrNotOpen;
        return 0;
    }
    if (buffer == nullptr && count > 0) {
        lastResult = kQvErrInvalidParameter;
        return 0;
    }
    const size_t allowed = RoomFor(count);
    qvfs::Transfer moved;
    if (allowed > 0)
        moved = qvfs::ReadAt(descriptor, buffer, allowed, Origin() + position);
    // The position moves by what was transferred, also when an error came with it, so a retry goes
    // on behind those bytes.
    position += static_cast<i64>(moved.bytes);
    if (moved.error != 0)
        lastResult = StreamError(moved.error, qvfs::StreamStep::kRead);
    else
        lastResult = moved.bytes < count ? kQvFileErrEndOfFile : kQvOK;
    return moved.bytes;
}

size_t QvFile::Write(const void* data, size_t count)
{
    if (descriptor < 0) {
        lastResult = kQvFileErrNotOpen;
        return 0;
    }
    if (readOnly) {
        lastResult = kQvFileErrAccessDenied;
        return 0;
    }
    if (data == nullptr && count > 0) {
        lastResult = kQvErrInvalidParameter;
        return 0;
    }
    const size_t allowed = RoomFor(count);
    qvfs::Transfer moved;
    if (allowed > 0)
        moved = qvfs::WriteAt(descriptor, data, allowed, Origin() + position);
    // As in Read, the position follows the bytes moved. A write that RoomFor shortened ends as
    // kQvFileErrEndOfFile below, because fewer than count were written.
    position += static_cast<i64>(moved.bytes);
    if (moved.error != 0)
        lastResult = StreamError(moved.error, qvfs::StreamStep::kWrite);
    else
        lastResult = moved.bytes < count ? kQvFileErrEndOfFile : kQvOK;
    return moved.bytes;
}

QvResult QvFile::FileSize(i64& size) const
{
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return StreamError(errno);
    size = info.st_size;
    return kQvOK;
}

QvResult QvFile::SetPosition(i64 offset, QvFILE_SEEK_TYPE type)
{
    if (descriptor < 0)
        return kQvFileErrNotOpen;
    // Only a seek from the end needs the size (an fstat, which may fail).
    i64 end = 0;
    if (type == QvFILE_SEEK_END) {
        if (const QvResult result = GetSize(end); QvFailed(result))
            return result;
    }
    i64 target = 0;
    if (const QvResult result = QvSeekTarget(position, end, offset, type, target); QvFailed(result))
        return result;
    // The window's end itself is a valid position; reading there yields 0 bytes. The position is
    // assigned after the checks, so a failed seek leaves it where it was.
    if (target > (bounded ? windowLength : kMaxOffset - Origin()))
        return kQvFileErrSeek;
    position = target;
    return kQvOK;
}

QvResult QvFile::GetPosition(i64& streamPosition)
{
    if (descriptor < 0)
        return kQvFileErrNotOpen;
    streamPosition = position;
    return kQvOK;
}

QvResult QvFile::GetSize(i64& size)
{
    if (descriptor < 0)
        return kQvFileErrNotOpen;
    i64 fileSize = 0;
    if (const QvResult result = FileSize(fileSize); QvFailed(result))
        return result;
    size = LengthIn(fileSize);
    return kQvOK;
}

i64 QvFile::SizeAtOpen() const
{
    // Goes through LengthIn like GetSize, so the remembered size is measured from the origin and
    // cut to the window too.
    return descriptor < 0 || fileSizeAtOpen < 0 ? -1 : LengthIn(fileSizeAtOpen);
}

i64 QvFile::LengthIn(i64 fileSize) const
{
    // With origin 100 and a window of 80, a file of 250 bytes gives 150 and then 80; a file of 60
    // bytes gives 0, not a negative length.
    const i64 length = fileSize > Origin() ? fileSize - Origin() : 0;
    return bounded && length > windowLength ? windowLength : length;
}

QvResult QvFile::SetEOF()
{
    if (descriptor < 0)
        return kQvFileErrNotOpen;
    if (readOnly)
        return kQvFileErrAccessDenied;
    if (bounded) {
        i64 fileSize = 0;
        if (const QvResult result = FileSize(fileSize); QvFailed(result))
            return result;
        // With origin 100 and a window of 300, a file of 500 bytes has 400 behind the origin, so
        // 100 lie past the window and the cut is refused.
        if (fileSize - Origin() > windowLength)
            return kQvErrInvalidParameter;
    }
    if (::ftruncate(descriptor, Origin() + position) != 0)
        return StreamError(errno);
    return kQvOK;
}

std::unique_ptr<IQvFile> QvFile::AcquireSubStream(i64 offset, i64 length)
{
    if (offset < 0 || length < -1)
        return nullptr;
    if (length == -1)
        length = 0;
    i64 subOffset = 0;
    if (__builtin_add_overflow(windowOffset, offset, &subOffset))
        return nullptr;
    if (bounded) {
        // An offset equal to the window length is accepted and gives an empty window.
        if (offset > windowLength)
            return nullptr;
        const i64 room = windowLength - offset;
        if (length == 0 || length > room)
            length = room;
    }
    // The first window taken moves ownership of the descriptor into a SharedDescriptor; later
    // windows reuse it. A second one made for the same number would close it twice.
    if (descriptor >= 0 && readOnly && shared == nullptr)
        shared = std::make_shared<SharedDescriptor>(descriptor);
    std::shared_ptr<SharedDescriptor> openFile = descriptor >= 0 && readOnly ? shared : nullptr;
    return std::unique_ptr<IQvFile>(new QvFile(path, subOffset, length, bounded || length > 0, std::move(openFile)));
}

bool QvFile::RequestName(QvStringEx& name)
{
    name = path;
    return !path.IsEmpty();
}
