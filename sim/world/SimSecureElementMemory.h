// The 64 KiB memory of a simulated secure element: erased to 0xFF, with the
// ESN little-endian at 0x80D0 and, for the guitar box, the version (high byte
// first) at 0xFF00 and the status at 0xFF02, then the scenario's byte runs.
// With an image file the memory lives in it: a missing image is created whole
// (temporary file, then rename) at 0600, and every read and write goes to the
// file at once, so two programs on one scenario see one device. Owned by the
// world's device; any thread: each read and write is whole, so a test may
// look at the memory while the device's driver writes it.
#pragma once

#include "SimScenario.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimSecureElementMemory {
public:
    static constexpr u32 kSize = 0x10000;

    // Null, with the reason in error, when the image cannot be made or opened
    // or has another size than 64 KiB.
    static std::unique_ptr<SimSecureElementMemory> Open(const SimSecureElementEntry& entry, u16 productId,
                                                        std::string& error);
    ~SimSecureElementMemory();
    SimSecureElementMemory(const SimSecureElementMemory&) = delete;
    SimSecureElementMemory& operator=(const SimSecureElementMemory&) = delete;

    // False for a range past the end or a failed file access.
    [[nodiscard]] bool Read(u32 at, u8* bytes, u32 length) const;
    [[nodiscard]] bool Write(u32 at, const u8* bytes, u32 length);

    // The memory as the scenario describes it before any write.
    static std::vector<u8> InitialImage(const SimSecureElementEntry& entry, u16 productId);

private:
    SimSecureElementMemory() = default;

    mutable std::mutex mutex;  // makes each read and write whole
    int fd = -1;                // the image file, or -1
    std::vector<u8> inMemory;  // without an image file
};
