// QvUpdateStartRecord: the firmware version a unit's update started from,
// kept in a small file of the program's data folder from the update's start
// until it has finished, so that a run that finds the unit in its boot code
// (whose version says nothing of the firmware) knows where the interrupted
// update came from. One file per device id: the unit answers with no serial
// number over its link. Used by an engine on its update thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <optional>

class QvUpdateStartRecord {
public:
    // folder: the data folder; empty keeps no record.
    QvUpdateStartRecord(const QvStringEx& folder, u32 deviceID);

    // Whether a folder was given.
    bool IsKept() const { return !path.IsEmpty(); }
    // Saves version whole (written beside the record and renamed over it).
    [[nodiscard]] QvResult Write(u32 version) const;
    // The recorded version; none without a record or for one that cannot
    // be read.
    std::optional<u32> Read() const;
    void Remove() const;

private:
    QvStringEx folder;
    QvStringEx path;
};
