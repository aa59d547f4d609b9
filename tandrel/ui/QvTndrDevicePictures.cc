/*
 * Maps a device id to the name of its panel picture. A lookup goes one of two ways: the modelling
 * guitar's picture is chosen by edition code inside PictureOf, and other ids are searched for in
 * kRows. A second table, kPictures, holds the distinct names of both ways, so a caller can go
 * through the pictures without knowing ids or editions. Nothing ties the tables together at
 * compile time, so a new or renamed picture has to be entered in each place. The names are string
 * literals, so returned pointers stay valid for the whole run.
 */
#include "QvTndrDevicePictures.h"

#include <algorithm>
#include <iterator>

namespace QvTndrDevicePictures {

namespace {
// Has no row in kRows, because an id alone does not settle its picture; PictureOf handles it
// before the table is searched.
constexpr u32 kModellingGuitar = 0x70005;
// The wireless unit's second id shows the first one's picture.
struct Row {
    u32 id;
    const char* picture;
};

// One row per id, in ascending order for the reader only, since the search is linear. Two ids may
// share a name: 0x190015 gives "dev-190001", the same as 0x190001.
constexpr Row kRows[] = {
    {0x100, "dev-100"},       {0x200, "dev-200"},       {0x300, "dev-300"},       {0x400, "dev-400"},
    {0x500, "dev-500"},       {0x600, "dev-600"},       {0x30001, "dev-30001"},   {0x30002, "dev-30002"},
    {0x30003, "dev-30003"},   {0x30004, "dev-30004"},   {0x30005, "dev-30005"},   {0x30006, "dev-30006"},
    {0x30007, "dev-30007"},   {0x30008, "dev-30008"},   {0x30009, "dev-30009"},   {0x3000a, "dev-3000a"},
    {0x3000b, "dev-3000b"},   {0x70000, "dev-70000"},   {0x70001, "dev-70001"},   {0x70002, "dev-70002"},
    {0x70004, "dev-70004"},   {0x70006, "dev-70006"},   {0x80000, "dev-80000"},   {0x80001, "dev-80001"},
    {0x80002, "dev-80002"},   {0x80003, "dev-80003"},   {0x80004, "dev-80004"},   {0x80005, "dev-80005"},
    {0x80006, "dev-80006"},   {0x80007, "dev-80007"},   {0x80008, "dev-80008"},   {0x80009, "dev-80009"},
    {0x8000a, "dev-8000a"},   {0x8000b, "dev-8000b"},   {0x8000c, "dev-8000c"},   {0x8000d, "dev-8000d"},
    {0x8000e, "dev-8000e"},   {0xc0000, "dev-c0000"},   {0xc0001, "dev-c0001"},   {0xc0002, "dev-c0002"},
    {0xe0001, "dev-e0001"},   {0xe0002, "dev-e0002"},   {0x110001, "dev-110001"}, {0x110002, "dev-110002"},
    {0x120000, "dev-120000"}, {0x120001, "dev-120001"}, {0x120002, "dev-120002"}, {0x120003, "dev-120003"},
    {0x120004, "dev-120004"}, {0x120005, "dev-120005"}, {0x120006, "dev-120006"}, {0x120007, "dev-120007"},
    {0x120008, "dev-120008"}, {0x140000, "dev-140000"}, {0x140001, "dev-140001"}, {0x140002, "dev-140002"},
    {0x140003, "dev-140003"}, {0x140004, "dev-140004"}, {0x140005, "dev-140005"}, {0x140006, "dev-140006"},
    {0x150000, "dev-150000"}, {0x150001, "dev-150001"}, {0x150002, "dev-150002"}, {0x150003, "dev-150003"},
    {0x150004, "dev-150004"}, {0x170006, "dev-170006"}, {0x170007, "dev-170007"}, {0x190000, "dev-190000"},
    {0x190001, "dev-190001"}, {0x190002, "dev-190002"}, {0x190003, "dev-190003"}, {0x190004, "dev-190004"},
    {0x190005, "dev-190005"}, {0x190006, "dev-190006"}, {0x190007, "dev-190007"}, {0x190008, "dev-190008"},
    {0x190009, "dev-190009"}, {0x19000a, "dev-19000a"}, {0x19000b, "dev-19000b"}, {0x19000c, "dev-19000c"},
    {0x19000d, "dev-19000d"}, {0x19000e, "dev-19000e"}, {0x19000f, "dev-19000f"}, {0x190010, "dev-190010"},
    {0x190011, "dev-190011"}, {0x190012, "dev-190012"}, {0x190013, "dev-190013"}, {0x190014, "dev-190014"},
    {0x190015, "dev-190001"}, {0x19001b, "dev-19001b"}, {0x19001c, "dev-19001c"}, {0x700001, "dev-700001"},
};

// The names of kRows without the repeat that 0x190015 causes, followed by the three names
// PictureOf returns for the modelling guitar. A name missing here would still be returned by
// PictureOf but would not be seen by a caller of AllPictures.
constexpr const char* kPictures[] = {
    "dev-100",      "dev-200",    "dev-300",
    "dev-400",      "dev-500",    "dev-600",
    "dev-30001",    "dev-30002",  "dev-30003",
    "dev-30004",    "dev-30005",  "dev-30006",
    "dev-30007",    "dev-30008",  "dev-30009",
    "dev-3000a",    "dev-3000b",  "dev-70000",
    "dev-70001",    "dev-70002",  "dev-70004",
    "dev-70006",    "dev-80000",  "dev-80001",
    "dev-80002",    "dev-80003",  "dev-80004",
    "dev-80005",    "dev-80006",  "dev-80007",
    "dev-80008",    "dev-80009",  "dev-8000a",
    "dev-8000b",    "dev-8000c",  "dev-8000d",
    "dev-8000e",    "dev-c0000",  "dev-c0001",
    "dev-c0002",    "dev-e0001",  "dev-e0002",
    "dev-110001",   "dev-110002", "dev-120000",
    "dev-120001",   "dev-120002", "dev-120003",
    "dev-120004",   "dev-120005", "dev-120006",
    "dev-120007",   "dev-120008", "dev-140000",
    "dev-140001",   "dev-140002", "dev-140003",
    "dev-140004",   "dev-140005", "dev-140006",
    "dev-150000",   "dev-150001", "dev-150002",
    "dev-150003",   "dev-150004", "dev-170006",
    "dev-170007",   "dev-190000", "dev-190001",
    "dev-190002",   "dev-190003", "dev-190004",
    "dev-190005",   "dev-190006", "dev-190007",
    "dev-190008",   "dev-190009", "dev-19000a",
    "dev-19000b",   "dev-19000c", "dev-19000d",
    "dev-19000e",   "dev-19000f", "dev-190010",
    "dev-190011",   "dev-190012", "dev-190013",
    "dev-190014",   "dev-19001b", "dev-19001c",
    "dev-700001",   "dev-70005",  "dev-70005-standard",
    "dev-70005-qs",
};

}  // namespace

// The edition matters for 0x70005 alone and is ignored for other ids. For example, 0x70005 with
// edition 7 gives "dev-70005-qs", while 0x30002 gives "dev-30002" whatever the edition.
const char* PictureOf(u32 deviceId, u32 edition)
{
    if (deviceId == kModellingGuitar) {
        switch (edition) {
        case 5: return "dev-70005-standard";
        case 6:
        case 7: return "dev-70005-qs";
        // An edition without a picture of its own, 0 included, falls back to the plain one, so
        // this model never yields null.
        default: return "dev-70005";
        }
    }
    // The id must match exactly; there is no fallback to a family picture. 0x190016 has no row,
    // for instance, and yields null, which the caller has to handle.
    const Row* row = std::find_if(std::begin(kRows), std::end(kRows),
                                  [deviceId](const Row& candidate) { return candidate.id == deviceId; });
    return row != std::end(kRows) ? row->picture : nullptr;
}

std::span<const char* const> AllPictures()
{
    // The span views the static array, so it owns nothing and may be kept.
    return kPictures;
}

}  // namespace QvTndrDevicePictures
