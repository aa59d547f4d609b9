// The device memory file ("j4m"): a copy of the 128 memory blocks of a J4
// device behind a 16-byte big-endian header (the tag "J4MM", the device id,
// the packed DSP firmware version, 0). The writer reads every block through
// the device command channel into a temporary file beside the target and
// renames it over the target, so a failed save leaves an earlier file of that
// name as it was. The reader checks the size, tag and family before any
// block reaches the device, and the restore adapts each block to the
// device's firmware (byte order, older model ids). Used on one thread.
#pragma once

#include "QvRDCIProtocol.h"

#include "IQvFile.h"
#include "QvStringEx.h"

#include <functional>
#include <memory>

class QvUSBDevice;

inline constexpr u32 kQvJ4MHeaderBytes = 16;
inline constexpr u64 kQvJ4MFileBytes = kQvJ4MHeaderBytes + u64(kQvRDCIBlockCount) * kQvRDCIBlockBytes;
// The family of the J4 device ids ((id & 0x7F0000) >> 16).
inline constexpr u32 kQvJ4Family = 0x0C;
// The device id written for a device whose product id has none.
inline constexpr u32 kQvJ4MNoDeviceId = 0xFFFFFFFFu;

// Not a device memory file: another tag, or shorter than a whole memory.
constexpr QvResult kQvJ4MErrNotMemoryFile = QvFailureCode(0x80001019u);
// A device memory file of a device outside the J4 family.
constexpr QvResult kQvJ4MErrOtherFamily = QvFailureCode(0x8000101Au);

// Percent of the blocks done.
using QvJ4MProgress = std::function<void(u32 percent)>;
// Puts one block into the device: block number, kQvRDCIBlockBytes.
using QvJ4MBlockSink = std::function<QvResult(u32 blockNumber, const u8* block)>;

// Reads the device's memory into path. kQvDevErrNoDevice without a device;
// else the first failure of the channel or the file, the target untouched.
[[nodiscard]] QvResult QvJ4MSave(QvUSBDevice* device, u32 deviceId, const QvStringEx& path,
                                 const QvJ4MProgress& progress);

class QvJ4MReader {
public:
    // Opens path and checks it: a header that cannot be read answers the
    // file's error; another tag or a file shorter than kQvJ4MFileBytes
    // kQvJ4MErrNotMemoryFile; another family kQvJ4MErrOtherFamily.
    [[nodiscard]] QvResult Open(const QvStringEx& path);
    // The same checks on a stream opened for reading, which the reader keeps.
    [[nodiscard]] QvResult Take(std::unique_ptr<IQvFile> stream);

    u32 DeviceId() const { return deviceId; }
    u32 DspVersion() const { return dspVersion; }
    // Block n (below kQvRDCIBlockCount) into block (kQvRDCIBlockBytes).
    [[nodiscard]] QvResult ReadBlock(u32 blockNumber, u8* block);

private:
    std::unique_ptr<IQvFile> file;
    u32 deviceId = 0;
    u32 dspVersion = 0;
};

// Fits a block of a memory file to a device at dspVersion: each tone image
// written in the other byte order is swapped, and below DSP 2.0.0 older
// model ids are upgraded.
void QvJ4MAdaptBlock(u8* block, u32 dspVersion);

// Every block of a checked reader, adapted, to sink in order; stops at the
// first failure and answers it.
[[nodiscard]] QvResult QvJ4MWriteBlocks(QvJ4MReader& reader, u32 dspVersion, const QvJ4MBlockSink& sink,
                                        const QvJ4MProgress& progress);

// Restores path into the device. kQvDevErrNoDevice without a device; the
// reader's refusals before the channel opens; else the first failure.
[[nodiscard]] QvResult QvJ4MRestore(QvUSBDevice* device, const QvStringEx& path, const QvJ4MProgress& progress);
