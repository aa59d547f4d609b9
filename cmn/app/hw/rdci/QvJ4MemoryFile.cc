/*
 * Copies a J4 device's memory block by block into a file and back, over a QvRDCIComm channel. A
 * save streams the header and blocks into a temporary file, which takes the target's place only
 * once it is complete and closed. A restore has QvJ4MReader check the file first, then passes each
 * block through QvJ4MAdaptBlock to a sink that writes it to the device. The first failure skips
 * the remaining steps but not the closing of the channel, and an error from that close is answered
 * only when nothing failed before it.
 */
#include "QvJ4MemoryFile.h"

#include "QvRDCIComm.h"

#include "QvDeviceCodes.h"
#include "QvDocPatch.h"
#include "QvDocStorage.h"
#include "QvFile.h"
#include "QvVQNToneBuffer.h"
#include "QvVersion.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

constexpr u8 kTag[4] = {'J', '4', 'M', 'M'};
// The word at byte 1352 of a tone image written in the other byte order.
constexpr u32 kSwappedMarkOffset = 1352;
constexpr u32 kSwappedMark = 0x04000300u;

// Built by shifts, so the result does not depend on the host's byte order: 00 0C 00 01 gives
// 0x000C0001.
u32 GetBigEndian(const u8* bytes)
{
    return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
}

void PutBigEndian(u8* bytes, u32 value)
{
    bytes[0] = u8(value >> 24);
    bytes[1] = u8(value >> 16);
    bytes[2] = u8(value >> 8);
    bytes[3] = u8(value);
}

void Report(const QvJ4MProgress& progress, u32 blockNumber)
{
    // The callback may be empty. It runs before a block is moved, so the reports start at 0 and
    // end at 127 * 100 / 128 = 99.
    if (progress)
        progress(blockNumber * 100 / kQvRDCIBlockCount);
}

// The result of a transfer that moved fewer bytes than asked.
QvResult ShortTransfer(const IQvFile& file, QvResult otherwise)
{
    // The stream's own error is the more precise answer; the caller's fallback covers a short
    // transfer for which the stream recorded none.
    const QvResult error = file.GetLastRWError();
    return QvFailed(error) ? error : otherwise;
}

QvResult WriteAll(IQvFile& file, const u8* bytes, u32 size)
{
    return file.Write(bytes, size) == size ? kQvOK : ShortTransfer(file, kQvFileErrWrite);
}

// The folder for the temporary file, so that it lies beside the target: "/a/b" gives "/a", "/b"
// gives "/", and a bare "b" gives ".".
std::string FolderOf(const char* path)
{
    const std::string text(path);
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : text.substr(0, slash);
}

// The memory of an open channel into a stream, header first.
QvResult CopyMemory(QvRDCIComm& channel, u32 deviceId, IQvFile& file, const QvJ4MProgress& progress)
{
    u32 dspVersion = 0;
    QvResult result = channel.GetDSPVersion(dspVersion);
    if (QvFailed(result))
        return result;
    // Zeroed first, because bytes 12 to 15 are not set below and the format wants them 0.
    u8 header[kQvJ4MHeaderBytes] = {};
    std::copy(std::begin(kTag), std::end(kTag), header);
    PutBigEndian(header + 4, deviceId);
    PutBigEndian(header + 8, dspVersion);
    result = WriteAll(file, header, sizeof header);
    u8 block[kQvRDCIBlockBytes];
    // The blocks follow each other without gaps, which lets the reader compute a block's position
    // from its number.
    for (u32 n = 0; n < kQvRDCIBlockCount && QvSucceeded(result); ++n) {
        Report(progress, n);
        result = channel.ReadBlock(n, block);
        if (QvSucceeded(result))
            result = WriteAll(file, block, sizeof block);
    }
    return result;
}

}  // namespace

QvResult QvJ4MSave(QvUSBDevice* device, u32 deviceId, const QvStringEx& path, const QvJ4MProgress& progress)
{
    if (device == nullptr)
        return kQvDevErrNoDevice;
    QvRDCIComm channel;
    QvResult result = channel.Open(device, kQvRDCIHostAddress, 0);
    if (QvFailed(result))
        return result;
    IQvDocStorage& storage = QvDocStorage::Instance();
    QvStringEx temporary;
    result = storage.CreateTemporary(QvStringEx(FolderOf(path).c_str()), temporary);
    if (QvSucceeded(result)) {
        const std::unique_ptr<IQvFile> file = storage.MakeStream(temporary);
        result = file->Open(false, 0, false, true);
        if (QvSucceeded(result)) {
            result = CopyMemory(channel, deviceId, *file, progress);
            // Closed before the replace, and a failed close counts as a failed save, so such a
            // file never takes the target's place.
            const QvResult closed = file->Close();
            if (QvSucceeded(result))
                result = closed;
        }
        // Done while the file still has its temporary name, so the target does not appear with
        // other permissions first.
        if (QvSucceeded(result))
            result = storage.MatchPermissions(temporary, path);
        if (QvSucceeded(result))
            result = storage.Replace(temporary, path);
        if (QvFailed(result))
            storage.Remove(temporary);
    }
    const QvResult closed = channel.Close();
    return QvSucceeded(result) ? closed : result;
}

QvResult QvJ4MReader::Open(const QvStringEx& path)
{
    auto stream = std::make_unique<QvFile>(path);
    const QvResult opened = stream->Open(true, 0, false, false);
    if (QvFailed(opened))
        return opened;
    return Take(std::move(stream));
}

QvResult QvJ4MReader::Take(std::unique_ptr<IQvFile> stream)
{
    // The earlier file is dropped before any check, so after a refused stream ReadBlock answers
    // kQvFileErrNotOpen and does not read the old one.
    file.reset();
    u8 header[kQvJ4MHeaderBytes];
    if (stream->Read(header, sizeof header) != sizeof header)
        return ShortTransfer(*stream, kQvFileErrEndOfFile);
    if (!std::equal(std::begin(kTag), std::end(kTag), header))
        return kQvJ4MErrNotMemoryFile;
    const u32 id = GetBigEndian(header + 4);
    // For the id 0x000C0001 the mask leaves 0x0C0000 and the shift 0x0C, the J4 family.
    if (((id & 0x7F0000) >> 16) != kQvJ4Family)
        return kQvJ4MErrOtherFamily;
    i64 size = 0;
    QvResult result = stream->GetSize(size);
    if (QvFailed(result))
        return result;
    // A short file would put partial blocks into the device's tone slots.
    if (size < i64(kQvJ4MFileBytes))
        return kQvJ4MErrNotMemoryFile;
    // The members are set only after the last check, so a refused stream never supplies a new id
    // or version.
    deviceId = id;
    dspVersion = GetBigEndian(header + 8);
    file = std::move(stream);
    return kQvOK;
}

QvResult QvJ4MReader::ReadBlock(u32 blockNumber, u8* block)
{
    if (file == nullptr)
        return kQvFileErrNotOpen;
    if (blockNumber >= kQvRDCIBlockCount)
        return kQvErrInvalidParameter;
    // Each read seeks for itself, so blocks may be asked for in any order. The offset is computed
    // in 64 bits.
    const QvResult placed =
        file->SetPosition(i64(kQvJ4MHeaderBytes) + i64(blockNumber) * kQvRDCIBlockBytes, IQvFile::QvFILE_SEEK_START);
    if (QvFailed(placed))
        return placed;
    return file->Read(block, kQvRDCIBlockBytes) == kQvRDCIBlockBytes ? kQvOK
                                                                     : ShortTransfer(*file, kQvFileErrEndOfFile);
}

void QvJ4MAdaptBlock(u8* block, u32 dspVersion)
{
    // The mark is compared in host order, as the device wrote it.
    u32 mark = 0;
    // Copied bytewise because block need not be aligned for a word. On a little-endian host the
    // bytes 00 03 00 04 read as the mark 0x04000300.
    std::copy(block + kSwappedMarkOffset, block + kSwappedMarkOffset + 4, reinterpret_cast<u8*>(&mark));
    // Both tone images of the block are swapped on this one mark. This has to come before the
    // model upgrade, which works on the swapped words.
    if (mark == kSwappedMark) {
        SwapPatchWords(block);
        SwapPatchWords(block + kQvVQNToneBytes);
    }
    QvVersion two;
    two.SetVersionNum(2, 0, 0, 0, 0);
    // dspVersion is that of the device being written, not of the file. A device at exactly 2.0.0
    // gets no upgrade.
    if (dspVersion < two.GetVersion())
        static_cast<void>(QvDocPatch::UpgradePatchModels(block, true));  // an unchanged block is written as read
}

QvResult QvJ4MWriteBlocks(QvJ4MReader& reader, u32 dspVersion, const QvJ4MBlockSink& sink,
                          const QvJ4MProgress& progress)
{
    QvResult result = kQvOK;
    u8 block[kQvRDCIBlockBytes];
    for (u32 n = 0; n < kQvRDCIBlockCount && QvSucceeded(result); ++n) {
        Report(progress, n);
        result = reader.ReadBlock(n, block);
        if (QvFailed(result))
            break;
        QvJ4MAdaptBlock(block, dspVersion);
        result = sink(n, block);
    }
    return result;
}

QvResult QvJ4MRestore(QvUSBDevice* device, const QvStringEx& path, const QvJ4MProgress& progress)
{
    if (device == nullptr)
        return kQvDevErrNoDevice;
    QvJ4MReader reader;
    QvResult result = reader.Open(path);
    if (QvFailed(result))
        return result;
    QvRDCIComm channel;
    result = channel.Open(device, kQvRDCIHostAddress, 0);
    if (QvFailed(result))
        return result;
    // Asked from the connected device, since the version in the file's header describes the device
    // that was saved.
    u32 dspVersion = 0;
    result = channel.GetDSPVersion(dspVersion);
    if (QvSucceeded(result)) {
        result = QvJ4MWriteBlocks(
            reader, dspVersion, [&channel](u32 n, const u8* block) { return channel.WriteBlock(n, block); }, progress);
    }
    const QvResult closed = channel.Close();
    return QvSucceeded(result) ? closed : result;
}
