// What the device-choice dialogs show, without a display: the device list's
// row texts, the port choice's filter of the maker's USB MIDI port names,
// the answer to a failed inquiry, and the model lists with their order.
#include "DeviceNameTable.h"
#include "QvErrorText.h"
#include "QvKnownHardware.h"
#include "QvMIDICodes.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTndrDeviceChoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace {

using namespace QvTndrDeviceChoices;

// These short names keep each case of the row table on one line; they are OR-ed together, as in
// kUSB | kMIDI, to form the attributes of one device.
constexpr u32 kUSB = kQvDevAttr_USB;
constexpr u32 kMIDI = kQvDevAttr_StandardMIDI;
constexpr u32 kThrough = kQvDevAttr_AlternateDevice;

struct RowCase {
    const char* name;
    QvTndrDeviceRowFacts facts;
    // An empty string means something else here than in the three texts below: the test puts the
    // model name of the id in its place, while an empty connection or port text is itself the
    // expected cell.
    std::string device;  // empty: the model name of the id
    std::string connection;
    std::string midiIn;
    std::string midiOut;
};

// The defaults describe a device with no attached USB unit, no port names and brand 0. The
// arguments are positional, so a case that needs a brand has to write out usb, product and both
// ports first, as the Lyrant cases do.
QvTndrDeviceRowFacts Facts(u32 id, u32 attributes, bool usb = false, u16 product = 0, const char* in = "",
                           const char* out = "", u32 brand = 0)
{
    QvTndrDeviceRowFacts facts;
    facts.deviceId = id;
    facts.attributes = attributes;
    facts.hasUSBDevice = usb;
    facts.usbProductId = product;
    facts.midiIn = in;
    facts.midiOut = out;
    facts.brand = brand;
    return facts;
}

class DeviceChoicesTest : public ::testing::Test {
protected:
    void SetUp() override { QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName); }
    void TearDown() override
    {
        // Both settings outlive the test object. Ids left here would reach the next test, and the
        // one for the empty list relies on starting with no known hardware.
        ClearKnownHardwareIDs();
        QvSystemUtils::SetDeviceNameProvider(nullptr);
    }
};

TEST_F(DeviceChoicesTest, RowTextsFollowTheConnection)
{
    // The row reached through product 0x534D has the id 0x70002, but its connection cell must show
    // the name of 0x700001, the box in between.
    const std::string guitarBox = GetMIDIDeviceName(0x700001);
    // The first case carries the USB and the MIDI attribute together with port names, and still
    // expects "USB" with both port cells empty, so USB wins over MIDI. With neither attribute,
    // port names that are present must not be shown either.
    const RowCase cases[] = {
        {"USB", Facts(0x30005, kUSB | kMIDI, true, 0x5050, "Amp In", "Amp Out"), "", "USB", "", ""},
        // Through another device: the model of the USB product it hangs on.
        {"through the guitar box", Facts(0x70002, kUSB | kThrough, true, 0x534D), "", guitarBox, "", ""},
        {"through another device, no USB device", Facts(0x70002, kUSB | kThrough), "", "USB", "", ""},
        {"MIDI", Facts(0x30002, kMIDI, false, 0, "Port A In", "Port B Out"), "", "MIDI", "Port A In", "Port B Out"},
        {"MIDI, in port missing", Facts(0x30002, kMIDI, false, 0, "", "Port B Out"), "", "MIDI", "", "Port B Out"},
        {"neither", Facts(0x30002, 0, false, 0, "ignored", "ignored"), "", "", "", ""},
        {"Lyrant Standard", Facts(0x70005, kMIDI, false, 0, "", "", 5), "Lyrant Standard", "MIDI", "", ""},
        {"Lyrant QS270", Facts(0x70005, 0, false, 0, "", "", 6), "Pellam Lyrant QS270", "", "", ""},
        {"Lyrant QS250", Facts(0x70005, 0, false, 0, "", "", 7), "Pellam Lyrant QS250", "", "", ""},
        {"Lyrant, other brand", Facts(0x70005, 0, false, 0, "", "", 2), "", "", "", ""},
        {"wireless", Facts(0x190014, kUSB, true, 0x5742), "Quorvel Wireless Device", "USB", "", ""},
        {"unknown id", Facts(0x123456, 0), "Unknown Quorvel Device", "", "", ""},
    };
    for (const RowCase& test : cases) {
        SCOPED_TRACE(test.name);
        const QvTndrDeviceRowTexts texts = RowTexts(test.facts);
        const std::string device = test.device.empty() ? GetMIDIDeviceName(test.facts.deviceId) : test.device;
        EXPECT_EQ(std::string(texts.device), device);
        EXPECT_EQ(std::string(texts.connection), test.connection);
        EXPECT_EQ(std::string(texts.midiIn), test.midiIn);
        EXPECT_EQ(std::string(texts.midiOut), test.midiOut);
    }
}

TEST_F(DeviceChoicesTest, TheMakersUSBPortNamesAreLeftOutByteForByte)
{
    // The names are fetched by product instead of being spelled out, so the filter has to agree
    // with the names that QvSystemUtils builds for the ports.
    const u16 both[] = {0x4750, 0x4141, 0x4149, 0x414B, 0x414D, 0x4156, 0x4157, 0x414A, 0x4143, 0x4144, 0x4145, 0x4142,
                        0x5044, 0x5050, 0x4650, 0x4250, 0x4252, 0x4642, 0x4150, 0x4151, 0x4152, 0x4153, 0x4155};
    for (const u16 product : both) {
        const QvStringEx name = QvSystemUtils::GetAudioMIDIUSBName(product, eQv_DEVNAME_MIDI);
        SCOPED_TRACE(std::string(name));
        // The second argument is the direction: true asks for the Out list and false for the In
        // list. These products are hidden from both.
        EXPECT_TRUE(IsMakerUSBPortName(name, true));
        EXPECT_TRUE(IsMakerUSBPortName(name, false));
    }
    // These two are hidden from the Out list only. The braced list holds plain ints, hence the
    // cast to u16 in the call.
    for (const u16 product : {0x4159, 0x415A}) {
        const QvStringEx name = QvSystemUtils::GetAudioMIDIUSBName(u16(product), eQv_DEVNAME_MIDI);
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(IsMakerUSBPortName(name, true));
        EXPECT_FALSE(IsMakerUSBPortName(name, false));
    }
    const std::string maker(QvSystemUtils::GetAudioMIDIUSBName(0x5050, eQv_DEVNAME_MIDI));
    std::string lower = maker;
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // All of these must stay visible. They differ from a hidden name by case, a trailing space, a
    // longer text that starts with it, one missing byte or two bytes in front, which rules out
    // caseless, prefix and substring matching.
    const std::string others[] = {
        "",
        "Plain Interface",
        lower,
        maker + " ",
        maker + ":" + maker + " In",
        maker.substr(0, maker.size() - 1),
        std::string("\xFF\xFE", 2) + maker,
        // Products outside the lists: the class-compliant ones and the guitar box.
        std::string(QvSystemUtils::GetAudioMIDIUSBName(0x5051, eQv_DEVNAME_MIDI)),
        std::string(QvSystemUtils::GetAudioMIDIUSBName(0x534D, eQv_DEVNAME_MIDI)),
    };
    for (const std::string& name : others) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsMakerUSBPortName(name.c_str(), true));
        EXPECT_FALSE(IsMakerUSBPortName(name.c_str(), false));
    }
}

TEST_F(DeviceChoicesTest, AFailedInquiryAsksOrTellsWhy)
{
    const std::string head = "Failed to connect to the selected Quorvel device using the specified MIDI ports.\n\n";
    const std::string inUse = "\n\nMake sure no other audio applications are using these MIDI ports.";
    struct Case {
        QvResult failure;
        bool asks;
        // Whether the hint is added cannot be told from an error's name: kQvMIDIErrDeviceBusy gets
        // it, while kQvMIDIErrDeviceBusyAgain and kQvMIDIErrPortInUse do not. It is never combined
        // with asks, since a question comes without a report text.
        bool portsInUse;
    } cases[] = {
        {kQvMIDIErrTimeout, true, false},          {kQvMIDIErrInquirySignature, true, false},
        {kQvMIDIErrUnknown, false, true},          {kQvMIDIErrOpenFailed, false, true},
        {kQvMIDIErrDeviceBusy, false, true},       {kQvMIDIErrPortNotFound, false, false},
        {kQvMIDIErrDeviceBusyAgain, false, false}, {kQvMIDIErrPortInUse, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.failure);
        const QvTndrInquiryReport report = InquiryFailureReport(test.failure);
        EXPECT_EQ(report.askToProceed, test.asks);
        if (test.asks) {
            EXPECT_TRUE(report.text.IsEmpty());
            continue;
        }
        EXPECT_EQ(std::string(report.text),
                  head + std::string(QvErrorToString(test.failure)) + (test.portsInUse ? inUse : ""));
    }
}

// Keeps the order of the list, so the result serves for the order check and for comparing two
// lists as well as for building a set.
std::vector<u32> Ids(const QvArray<u32>& array)
{
    std::vector<u32> ids;
    for (u32 i = 0; i < array.GetCount(); ++i)
        ids.push_back(*array.Get(i));
    return ids;
}

void ExpectSortedByName(const std::vector<u32>& ids)
{
    // Comparing neighbours is enough, because the order is transitive. Starting at 1 lets a list
    // of no or one id pass without a comparison, and models whose names differ only in case may
    // stand either way round.
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_LE(strcasecmp(GetMIDIDeviceName(ids[i - 1]), GetMIDIDeviceName(ids[i])), 0)
            << std::hex << ids[i - 1] << " before " << ids[i];
}

TEST_F(DeviceChoicesTest, ModelListsHoldTheirModelsSortedByNameWithoutCase)
{
    // The three groups share no id. All of them are registered, so each list function is given
    // models that it has to leave out.
    const u32 usbConnected[] = {0x30002, 0x30005, 0x30006, 0x30007, 0x3000A,  0x3000B,  0x80001,
                                0x80009, 0x8000E, 0xC0000, 0xC0002, 0x140000, 0x140006, 0x700001};
    const u32 midiOnly[] = {0x30001, 0x30003, 0x30008, 0x70001, 0x70005, 0x110001, 0x120003};
    const u32 wireless[] = {0x190000, 0x190014, 0x19001B};
    for (const u32 id : usbConnected)
        AddKnownHardwareID(id);
    for (const u32 id : midiOnly)
        AddKnownHardwareID(id);
    for (const u32 id : wireless)
        AddKnownHardwareID(id);
    // An id that belongs to no model; neither of the two lists may offer it.
    AddKnownHardwareID(0xFFFFFFFF);

    const std::vector<u32> usb = Ids(USBModels());
    EXPECT_EQ(std::set<u32>(usb.begin(), usb.end()), std::set<u32>(std::begin(usbConnected), std::end(usbConnected)));
    ExpectSortedByName(usb);

    // The MIDI models: the USB-connected amplifiers stay, the USB-only models,
    // the wireless family and the unknown id go.
    std::set<u32> expected(std::begin(midiOnly), std::end(midiOnly));
    // These are the six ids of usbConnected that can also be reached over plain MIDI; its other
    // eight must be missing from the MIDI list.
    for (const u32 id : {0x30002u, 0x30005u, 0x30006u, 0x30007u, 0x3000Au, 0x3000Bu})
        expected.insert(id);
    const std::vector<u32> midi = Ids(MIDIModels());
    EXPECT_EQ(std::set<u32>(midi.begin(), midi.end()), expected);
    // Turning the list into a set drops duplicates, so the count is compared too: 7 MIDI-only
    // models and 6 amplifiers make 13.
    EXPECT_EQ(midi.size(), expected.size());
    ExpectSortedByName(midi);
}

// With no known hardware (no release list has named any yet) the popups
// are not left empty: they offer what a list holding the whole built-in
// table offers.
TEST_F(DeviceChoicesTest, AnEmptyKnownHardwareListOffersTheBuiltInTablesModels)
{
    // Both lists have to be taken before the loop below registers anything, while the known
    // hardware is still empty.
    const std::vector<u32> usbFallback = Ids(USBModels());
    const std::vector<u32> midiFallback = Ids(MIDIModels());
    for (const u32 id : GetSupportedHardwareIDs())
        AddKnownHardwareID(id);
    // The vectors are compared as they are, so the order of the models must agree as well as their
    // ids.
    EXPECT_EQ(usbFallback, Ids(USBModels()));
    EXPECT_EQ(midiFallback, Ids(MIDIModels()));
    // Two empty lists would also be equal, so one model is looked for in each to show that
    // something is offered.
    EXPECT_NE(std::find(usbFallback.begin(), usbFallback.end(), 0x30002u), usbFallback.end());
    EXPECT_NE(std::find(midiFallback.begin(), midiFallback.end(), 0x30001u), midiFallback.end());
}

// The device list's heading follows the number of rows; the no-device
// dialog's names the units found that the program does not support.
TEST_F(DeviceChoicesTest, HeadingsFollowWhatTheScanFound)
{
    EXPECT_EQ(std::string(DeviceListHeading(1)), "One Quorvel device was found. Choose it to work with it.");
    // Two is the smallest count that takes the wording for several devices; five shows that the
    // text does not depend on the number.
    for (const size_t count : {2u, 5u})
        EXPECT_EQ(std::string(DeviceListHeading(count)),
                  "Several Quorvel devices were found. Choose the device to work with.");
    EXPECT_EQ(std::string(DeviceListHeading(0)),
              "No Quorvel device is listed. Connect one, or choose \"My device is not listed...\".");

    const std::string lead = "No Quorvel device that this version of Quorvel Tandrel supports was found. The ";
    const std::string first = GetMIDIDeviceName(0x30002);
    const std::string second = GetMIDIDeviceName(0xC0001);
    const std::string third = GetMIDIDeviceName(0x70005);
    // The names keep the order of the ids found. One unit takes "was" and "is", two are joined by
    // "and the", and from three on a comma separates the earlier ones, giving "first, the second
    // and the third".
    const struct {
        std::vector<u32> found;
        std::string heading;
    } cases[] = {
        {{}, "No Quorvel device was found."},
        {{0x30002}, lead + first + " that was found is not supported."},
        {{0x30002, 0xC0001}, lead + first + " and the " + second + " that were found are not supported."},
        {{0x30002, 0xC0001, 0x70005},
         lead + first + ", the " + second + " and the " + third + " that were found are not supported."},
    };
    for (const auto& row : cases)
        EXPECT_EQ(std::string(NoDeviceHeading(row.found)), row.heading);
}

}  // namespace
