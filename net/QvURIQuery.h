// QvURIQuery: a web address made of a base address and a query whose pairs
// come out sorted by name and percent-encoded. Used by both programs' release
// list readers to build the web dispatch addresses; a plain value object of
// its caller's thread.
#pragma once

#include "QvMap.h"
#include "QvStringEx.h"

class QvURIQuery {
public:
    // The query encodes by itself: the network object's escaping leaves
    // "&", "=" and bytes from 0x80 as they are.
    explicit QvURIQuery(const QvStringEx& baseAddress);
    QvURIQuery(const QvURIQuery&) = delete;
    QvURIQuery& operator=(const QvURIQuery&) = delete;
    ~QvURIQuery();

    // Sets the pair; an empty name or value is ignored, a name set again
    // takes the new value.
    void SetAttr(const QvStringEx& name, const QvStringEx& value);

    // The base address, then "?" and the pairs joined by "&" in ascending
    // name order, each name and value percent-encoded: every byte other
    // than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case
    // hexadecimal digits.
    QvStringEx GenerateURI() const;

private:
    static void AppendEncoded(QvStringEx& out, const QvStringEx& text);

    QvStringEx baseAddress;
    QvMap<QvStringEx, QvStringEx> attributes;
};
