// QvEVENT: the event record that worker threads post to dialog queues and that
// the maker's programs send one another. A plain value owned by whoever holds
// it: copies own independent strings and byte buffer; two events are equal
// when their ids are. Not shared between threads; each thread copies.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

struct QvEVENT {
    // The texts are copied into strings of the event; a null text gives none.
    explicit QvEVENT(u32 id = 0, i32 a1 = 0, i32 a2 = 0, i32 a3 = 0, float f1 = 0, float f2 = 0, float f3 = 0,
                     void* p = nullptr, const char* s1 = nullptr, const char* s2 = nullptr,
                     const char* s3 = nullptr);
    QvEVENT(const QvEVENT& other);
    // Moves take other's strings and buffer without copying them; other is
    // left without any.
    QvEVENT(QvEVENT&& other) noexcept;
    // Assigning an event to itself leaves it unchanged.
    QvEVENT& operator=(const QvEVENT& other);
    QvEVENT& operator=(QvEVENT&& other) noexcept;
    ~QvEVENT();

    bool operator==(const QvEVENT& other) const { return id == other.id; }

    // The copy rule for one string: target receives source's text, or is
    // deleted (and nulled) when source is null.
    static void ClearCopyStringPtr(QvStringEx*& target, const QvStringEx* source);

    // Replaces the byte buffer with a copy of size bytes at data (none for 0).
    void SetBuffer(const void* data, u32 size);

    u32 id;
    i32 a1, a2, a3;
    float f1, f2, f3;
    void* p;
    QvStringEx* s1 = nullptr;
    QvStringEx* s2 = nullptr;
    QvStringEx* s3 = nullptr;
    u8* buffer = nullptr;
    u32 bufferSize = 0;
};
