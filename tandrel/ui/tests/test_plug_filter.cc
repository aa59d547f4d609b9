// Which USB arrivals and removals reach the main window's device handling.
#include "QvTndrPlugFilter.h"

#include "QvUsbVendorId.h"

#include <gtest/gtest.h>

namespace {

// With a current USB device, the object's identity decides, for arrivals and removals alike. With
// none (null), an arrival counts only if the vendor is the maker, the product maps to the current
// device id and that device is not yet connected; removals do not count.
TEST(PlugFilterTest, OnlyPlugsOfTheCurrentDeviceConcernTheWindow)
{
    // Only the addresses matter: both hold 0, so a filter comparing contents instead of pointers
    // would fail the "another object" row.
    const int own = 0, other = 0;
    constexpr u16 kForeignVendor = 0x1234;
    constexpr u16 kKestrineProduct = 0x5058;  // maps to 0x140001
    // Each rejected MIDI row differs from the accepted one in a single field, so a failure points
    // at the condition that broke.
    struct Row {
        const char* name;
        QvTndrPlug plug;
        bool concerns;
    } rows[] = {
        {"USB device: its own arrival", {&own, true, QvUSB_VENDOR_ID, kKestrineProduct, &own, 0x140001, false}, true},
        {"USB device: its own removal", {&own, false, QvUSB_VENDOR_ID, kKestrineProduct, &own, 0x140001, true}, true},
        {"USB device: another object of the same model",
         {&other, true, QvUSB_VENDOR_ID, kKestrineProduct, &own, 0x140001, false},
         false},
        {"MIDI device: a foreign vendor's arrival",
         {&other, true, kForeignVendor, kKestrineProduct, nullptr, 0x140001, false},
         false},
        {"MIDI device: the maker's matching arrival, not connected",
         {&other, true, QvUSB_VENDOR_ID, kKestrineProduct, nullptr, 0x140001, false},
         true},
        {"MIDI device: the same while connected",
         {&other, true, QvUSB_VENDOR_ID, kKestrineProduct, nullptr, 0x140001, true},
         false},
        {"MIDI device: a maker's device of another id",
         {&other, true, QvUSB_VENDOR_ID, kKestrineProduct, nullptr, 0x150001, false},
         false},
        {"MIDI device: a removal", {&other, false, QvUSB_VENDOR_ID, kKestrineProduct, nullptr, 0x140001, false}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QvTndrPlugFilter::Concerns(row.plug), row.concerns);
    }
}

}  // namespace
