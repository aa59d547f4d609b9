// QvTndrItemState: how the updates list judges one software entry of the
// release database for the current device: its installed version and state,
// whether it gets a row, its column texts and icon, and the description the
// window shows when it (or its category) is selected. Pure functions over an
// entry and the device's facts; the window calls them on the UI thread.
#pragma once

#include "QvStringEx.h"
#include "QvTndrDeviceFacts.h"
#include "QvTndrReleaseDB.h"
#include "QvTypes.h"

namespace QvTndrItemState {

enum State : u32 {
    kUpToDate = 0,
    kOlder = 1,
    kNotInstalled = 2,
    kVersionUnknown = 3,
    kNotOverThisConnection = 4,
    kNoReleaseId = 5,
};

enum Type : u32 {
    kDriver = 1,
    kUSBFirmware = 2,
    kFlashFirmware = 3,
    kApplication = 4,
    kInternalTool = 5,
    kData = 6,
};

constexpr u32 kCategoryCount = 5;
constexpr u32 kIconCaution = QvFourCC("caut");
constexpr u32 kIconUpToDate = QvFourCC("CHCK");
constexpr u32 kIconNotInstalled = QvFourCC("NONE");
constexpr u32 kIconOther = QvFourCC("QUES");

// Category of a type 1..6 (0 drivers .. 4 data) and its row text.
u32 CategoryOf(u32 type);
const char* CategoryName(u32 category);

// Whether the entry is one the list considers: a type 1..6 with a release.
bool IsListable(const QvTndrReleaseDB::SOFTWARE& entry);

// Decides and writes the entry's installed version and state (trimming the
// releases of the special Lyrant editions first). False when the entry gets
// no row: the device rule of 0x300, or no release left after the trim.
bool Decide(QvTndrReleaseDB::SOFTWARE& entry, const QvTndrDeviceFacts& device);

// The 'INST' and 'NEWE' texts and the icon of a decided entry; attention is
// set when the row needs the user's attention.
QvStringEx InstalledText(const QvTndrReleaseDB::SOFTWARE& entry);
QvStringEx NewestText(const QvTndrReleaseDB::SOFTWARE& entry);
u32 IconOf(const QvTndrReleaseDB::SOFTWARE& entry, bool& attention);

// The description under the list for a selection of one row: the entry's
// own row, or a category row whose first entry is entry and whose state is
// state. A null entry gives "".
QvStringEx DescriptionOf(const QvTndrReleaseDB::SOFTWARE* entry, u32 state, bool categoryRow);

}  // namespace QvTndrItemState
