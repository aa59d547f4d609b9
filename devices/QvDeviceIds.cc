/*
 * Translates in both directions between USB product ids and device ids with a linear search of one
 * constant table. Both functions answer from the first matching row, so a duplicate added later
 * would be hidden behind the earlier row. Nothing changes at run time, so calls need no order or
 * lock.
 */
#include "QvDeviceIds.h"

#include <algorithm>
#include <iterator>

namespace {

struct DeviceIdRow {
    u16 productId;
    u32 deviceId;
};

// Each product id and each device id stands here once, which makes the two directions inverse to
// each other for the listed ids: 0x5742 gives 0x00190016, and that gives 0x5742 back.
constexpr DeviceIdRow kDeviceIds[] = {
    // family 0x0003
    {0x5044, 0x00030002},
    {0x5050, 0x00030005},
    {0x4250, 0x00030006},
    {0x4252, 0x00030007},
    {0x4650, 0x0003000A},
    {0x4642, 0x0003000B},
    // family 0x0008
    {0x4750, 0x00080001},
    {0x4141, 0x00080002},
    {0x4142, 0x00080003},
    {0x4143, 0x00080004},
    {0x4144, 0x00080005},
    {0x4145, 0x00080006},
    {0x4148, 0x00080007},
    {0x4147, 0x00080008},
    {0x4149, 0x00080009},
    {0x4150, 0x0008000A},
    {0x4151, 0x0008000B},
    {0x4152, 0x0008000C},
    {0x4153, 0x0008000D},
    {0x4155, 0x0008000E},
    // family 0x000C
    {0x414A, 0x000C0000},
    {0x414B, 0x000C0001},
    {0x414C, 0x000C0002},
    // family 0x0010
    {0x5036, 0x00100000},
    // family 0x0014
    {0x5057, 0x00140000},
    {0x5058, 0x00140001},
    {0x414D, 0x00140002},
    {0x4156, 0x00140003},
    {0x4157, 0x00140004},
    {0x4159, 0x00140005},
    {0x415A, 0x00140006},
    // family 0x0016
    {0x5059, 0x00160000},
    // family 0x0017
    {0x5164, 0x00170006},
    {0x5165, 0x00170007},
    // family 0x0019: 0x5742 is model 0x16, not 0x15
    {0x5741, 0x00190014},
    {0x5742, 0x00190016},
    {0x5743, 0x00190017},
    {0x5744, 0x00190018},
    {0x5745, 0x00190019},
    {0x5746, 0x0019001A},
    // family 0x0020
    {0x415B, 0x00200000},
    {0x5061, 0x00200001},
    // family 0x0070
    {0x534D, 0x00700001},
    // no family
    {0x4146, 0xFFFFFFF0},
    {kQvComputerProductId, kQvComputerDeviceId},
};

}  // namespace

u32 USBID_To_MIDIID(u16 productId)
{
    const auto row =
        std::find_if(std::begin(kDeviceIds), std::end(kDeviceIds),
                     [productId](const DeviceIdRow& candidate) { return candidate.productId == productId; });
    return row != std::end(kDeviceIds) ? row->deviceId : kQvUnknownDeviceId;
}

u16 MIDIID_To_USBID(u32 deviceId)
{
    // kQvUnknownDeviceId has no row and so gives 0, like other unlisted ids; no row has product id
    // 0, so 0 cannot be mistaken for a product.
    const auto row = std::find_if(std::begin(kDeviceIds), std::end(kDeviceIds),
                                  [deviceId](const DeviceIdRow& candidate) { return candidate.deviceId == deviceId; });
    return row != std::end(kDeviceIds) ? row->productId : 0;
}
