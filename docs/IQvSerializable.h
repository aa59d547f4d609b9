// IQvSerializable: an object that writes itself to a byte stream and reads
// itself back from one (the tone document's MIDI mappings use it for their
// chunk body). The stream belongs to the caller and stays open; the object is
// used by one thread at a time.
#pragma once

#include "IQvFile.h"
#include "QvTypes.h"

class IQvSerializable {
public:
    virtual ~IQvSerializable() = default;

    // Writes from the stream's position; a failure leaves the position where it was.
    [[nodiscard]] virtual QvResult ToStream(IQvFile* file) const = 0;
    // Reads from the stream's position; a failure leaves the position where it was.
    [[nodiscard]] virtual QvResult FromStream(IQvFile* file) = 0;
};
