// A software or firmware version packed into one 32-bit number, so that a
// later version is a greater unsigned value, with the dotted texts it is read
// from and shown as. A plain value; any thread.
//
// Layout from the most significant bit: major (8 bits), minor tens digit (4),
// minor units digit (4), build (8), letter (8: 0 for none, else 'a'..'z').
// No field ever spills into another: values too wide for a field are held at
// the field's largest value, negative ones at 0.
#pragma once

#include "QvTypes.h"

class QvVersion {
public:
    // Size of the buffer GetVersion writes a text into (15 characters and NUL).
    static constexpr u32 kTextSize = 16;

    explicit QvVersion(u32 packed = 0) : packed(packed) {}

    // Each minor digit is held at 15; 'A'..'Z' is stored lower-case, and a
    // letter that is then not 'a'..'z' is dropped.
    void SetVersionNum(u8 major, u8 minorTens, u8 minorUnits, u8 build, char letter);

    // Parses a dotted text, first match wins (every field not read is 0):
    //   M.m.B.n   four numbers: minor m (0..159) gives its two digits, n the
    //             letter's place in the alphabet ("1.2.3.4" is 1.02 build 3 'd');
    //   M.T.Uc    minor digits T and U, letter c optional ("2.0.3");
    //   M.Tc      one minor digit and a letter ("2.1b" is 2.10b);
    //   M.TUc     two minor digits and a letter ("1.02b");
    //   M.TU.Bc   as far as it reads ("3.90", "2.03.10").
    // Major and build are held to 0..255. A null text or one without digits
    // gives 0.
    void SetVersionNum(const char* text);

    // Answers the packed value; when buffer is not null also writes the text
    // form (at least kTextSize bytes) with M major, TU the minor digits, B
    // build, c letter:
    //   0  M.TUc, with the build (M.TU.Bc) when it is not 0
    //   1  M.TUc
    //   2  M.TU.Bc (also every form not listed)
    //   3  M.TU without a letter, else M.TU.Bc
    //   4  M.TU without letter and build, else M.TU.Bc
    //   5  M.T.U
    //   6  M.m.B.n with the minor m as one number and n the letter's place
    u32 GetVersion(char* buffer = nullptr, u32 form = 0) const;

private:
    u32 packed;
};
