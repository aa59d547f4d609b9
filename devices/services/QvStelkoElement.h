// QvStelkoElement: the facts of the maker's secure element that every
// program's access object shares: its store addresses, its version words,
// its date word and ESN, the clock's cadence, the interface's opening and
// the shared device lock that one plain access holds. Each program keeps
// its own access object and policy (its access lock, its waits, what it
// caches); this holds only what the element itself dictates. Pure functions
// for any thread; a QvStelkoSharedLock is used under its owner's access lock.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"
#include "services/QvDeviceLock.h"

class QvStelkoItf;
class QvUSBDevice;

namespace QvStelkoElement {

// Store addresses: the date and the ESN, 4 bytes each, little-endian.
constexpr u32 kDateAddress = 0x80C6;
constexpr u32 kESNAddress = 0x80D0;
// Status bit 2: the element asks for the date.
constexpr u8 kStatusWantsDate = 0x04;
// The clock thread wakes every kClockWakeMs and offers the date on every
// kClockWakesPerDate-th wake.
constexpr u32 kClockWakeMs = 1000;
constexpr u32 kClockWakesPerDate = 11;

// The firmware version word: major, tens, units and a low nibble that is a
// build below 10 and a letter from 10 on, except on the products whose
// 1.08 counts builds 10..15 with the letters.
QvVersion FirmwareVersion(u16 word, u16 productId);
// The I/O processor's word: three digits and a letter in the top nibble
// from 10 on.
QvVersion IOPVersion(u16 word);
// The ESN stored at kESNAddress; 0 for the floor units, whose store holds
// no ESN of theirs.
u32 ESN(const u8 (&bytes)[4], u16 productId);
// The date word written to kDateAddress: seconds since 1970 UTC.
void DateWord(u32 seconds, u8 (&bytes)[4]);

// Queries the device's element interface and opens it: the opened
// interface in *opened (which the caller closes and releases), else the
// failure, a queried interface released and *opened left null.
[[nodiscard]] QvResult OpenInterface(QvUSBDevice* device, QvStelkoItf** opened);

// Refuses an access to an absent device (kQvDevErrNoDevice) or an element
// not open (kQvDevErrUnavailable), traced; 0 when it may proceed.
[[nodiscard]] QvResult CheckUsable(bool present, bool open);

}  // namespace QvStelkoElement

// The per-product device lock, held shared for one plain access so it never
// lands inside another holder's exclusive use. Opened on first use; used
// under its owner's access lock.
class QvStelkoSharedLock {
public:
    // Opens the product's lock if not yet open and waits ms for a shared
    // hold: 0, kQvDevErrLockTimeout (traced) or the failure to open.
    [[nodiscard]] QvResult Take(u16 productId, i32 ms);
    // Gives back the hold Take got; nothing when none is held.
    void Give();

private:
    QvDeviceLock lock;
    bool held = false;
};
