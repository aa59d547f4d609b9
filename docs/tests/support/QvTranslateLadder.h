// The translator's ladder as the tests expect it, written out by hand: for
// each source and target class, the steps in order ("same": result 4 without
// a step, "fail": no path, "": result 0 without a step; class 0 to class 0
// is "same" only for the same product), and one product and version of each
// class. Constant data; any thread.
#pragma once

#include "QvTypes.h"

inline constexpr u32 QvPackedVersion(u32 major, u32 tens, u32 units)
{
    return (major << 24) | (tens << 20) | (units << 16);
}

inline const char* const kQvExpectedLadder[9][9] = {
    {"same", "A", "A B+", "A B+ C+", "A B+ C+ D+", "A B+ C+ D+ F+", "A B+ C+ D+ E+", "A B+ C+ D+ E+ H+", "N"},
    {"fail", "same", "B+", "B+ C+", "B+ C+ D+", "B+ C+ D+ F+", "B+ C+ D+ E+", "B+ C+ D+ E+ H+", "fail"},
    {"fail", "B-", "same", "C+", "C+ D+", "C+ D+ F+", "C+ D+ E+", "C+ D+ E+ H+", "fail"},
    {"fail", "C- B-", "same", "same", "D+", "D+ F+", "D+ E+", "D+ E+ H+", "fail"},
    {"fail", "D- C- B-", "D- C-", "D-", "same", "F+", "E+", "E+ H+", "fail"},
    {"fail", "F- D- C- B-", "F- D- C-", "F- D-", "F-", "same", "G+", "G+ H+", "fail"},
    {"fail", "E- D- C- B-", "E- D- C-", "E- D-", "E-", "G-", "same", "H+", "fail"},
    {"fail", "H- E- D- C- B-", "H- E- D- C-", "H- E- D-", "H- E-", "H- G-", "H-", "same", "fail"},
    {"fail", "fail", "fail", "fail", "fail", "fail", "fail", "fail", ""},
};

struct QvClassMember {
    u32 product;
    u32 version;
};
inline constexpr QvClassMember kQvClassMembers[9] = {
    {0x300, QvPackedVersion(2, 0, 0)},   {0x30005, QvPackedVersion(1, 0, 0)},  {0x30005, QvPackedVersion(2, 0, 5)},
    {0x30005, QvPackedVersion(2, 1, 0)}, {0x30005, QvPackedVersion(2, 9, 0)},  {0xC0001, QvPackedVersion(1, 0, 0)},
    {0x80001, QvPackedVersion(2, 5, 4)}, {0x130001, QvPackedVersion(1, 0, 0)}, {0x130011, QvPackedVersion(1, 0, 0)},
};
