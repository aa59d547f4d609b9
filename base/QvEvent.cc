/*
 * Gives the event record value semantics over three heap strings and one heap byte block. Copies
 * go through ClearCopyStringPtr and SetBuffer, which replace what the target held; moves take the
 * pointers and null the source, so each block keeps one owner. The pointer p is copied as a bare
 * address and is not deleted here.
 */
#include "QvEvent.h"

#include <cstring>
#include <utility>

namespace {

QvStringEx* NewStringOrNull(const char* text)
{
    return text == nullptr ? nullptr : new QvStringEx(text);
}

}  // namespace

QvEVENT::QvEVENT(u32 id, i32 a1, i32 a2, i32 a3, float f1, float f2, float f3, void* p, const char* s1,
                 const char* s2, const char* s3)
    : id(id), a1(a1), a2(a2), a3(a3), f1(f1), f2(f2), f3(f3), p(p), s1(NewStringOrNull(s1)),
      s2(NewStringOrNull(s2)), s3(NewStringOrNull(s3))
{
}

QvEVENT::QvEVENT(const QvEVENT& other)
    : id(other.id), a1(other.a1), a2(other.a2), a3(other.a3), f1(other.f1), f2(other.f2), f3(other.f3),
      p(other.p)
{
    // The default initialisers in the class have already set these pointers to null, so the
    // helpers find nothing stale to delete.
    ClearCopyStringPtr(s1, other.s1);
    ClearCopyStringPtr(s2, other.s2);
    ClearCopyStringPtr(s3, other.s3);
    SetBuffer(other.buffer, other.bufferSize);
}

QvEVENT::QvEVENT(QvEVENT&& other) noexcept
    : id(other.id),
      a1(other.a1),
      a2(other.a2),
      a3(other.a3),
      f1(other.f1),
      f2(other.f2),
      f3(other.f3),
      p(other.p),
      s1(std::exchange(other.s1, nullptr)),
      s2(std::exchange(other.s2, nullptr)),
      s3(std::exchange(other.s3, nullptr)),
      buffer(std::exchange(other.buffer, nullptr)),
      bufferSize(std::exchange(other.bufferSize, 0))
{
}

QvEVENT& QvEVENT::operator=(QvEVENT&& other) noexcept
{
    // Without this test the deletes below would free the very strings and buffer that are then
    // taken from other.
    if (this == &other)
        return *this;
    id = other.id;
    a1 = other.a1;
    a2 = other.a2;
    a3 = other.a3;
    f1 = other.f1;
    f2 = other.f2;
    f3 = other.f3;
    p = other.p;
    delete s1;
    delete s2;
    delete s3;
    delete[] buffer;
    s1 = std::exchange(other.s1, nullptr);
    s2 = std::exchange(other.s2, nullptr);
    s3 = std::exchange(other.s3, nullptr);
    buffer = std::exchange(other.buffer, nullptr);
    bufferSize = std::exchange(other.bufferSize, 0);
    return *this;
}

QvEVENT& QvEVENT::operator=(const QvEVENT& other)
{
    if (this == &other)
        return *this;
    id = other.id;
    a1 = other.a1;
    a2 = other.a2;
    a3 = other.a3;
    f1 = other.f1;
    f2 = other.f2;
    f3 = other.f3;
    p = other.p;
    ClearCopyStringPtr(s1, other.s1);
    ClearCopyStringPtr(s2, other.s2);
    ClearCopyStringPtr(s3, other.s3);
    SetBuffer(other.buffer, other.bufferSize);
    return *this;
}

QvEVENT::~QvEVENT()
{
    delete s1;
    delete s2;
    delete s3;
    delete[] buffer;
}

void QvEVENT::ClearCopyStringPtr(QvStringEx*& target, const QvStringEx* source)
{
    if (source == nullptr) {
        delete target;
        target = nullptr;
    } else if (target == nullptr) {
        target = new QvStringEx(*source);
    } else {
        *target = *source;
    }
}

void QvEVENT::SetBuffer(const void* data, u32 size)
{
    // The copy is made before the old buffer is deleted, so data may point into the current
    // buffer, and an allocation that throws leaves that buffer in place. Null data with a size of
    // 8 ends as no buffer and size 0.
    u8* copy = nullptr;
    if (data != nullptr && size != 0) {
        copy = new u8[size];
        std::memcpy(copy, data, size);
    }
    delete[] buffer;
    buffer = copy;
    bufferSize = copy == nullptr ? 0 : size;
}
