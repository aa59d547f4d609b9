#include "SimAmpWithGuitarModel.h"
#include "SimScenarioLoader.h"
#include "SimSysExEchoModel.h"
#include "SimValues.h"

#include "QvCaptureSink.h"
#include "QvTempFolder.h"
#include "support/SimCaseName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A scenario text with the root element around body.
std::string Scenario(const std::string& body) { return "<quorvel-sim>\n" + body + "\n</quorvel-sim>\n"; }

// The default path matters: relative file names in a scenario are resolved against its folder, so
// "unit.img" becomes "/scenarios/unit.img".
SimScenario MustLoad(const std::string& text, const std::string& path = "/scenarios/t.xml")
{
    SimScenario scenario;
    std::string error;
    // EXPECT_TRUE does not stop the test, so after a failed load the caller goes on with whatever
    // scenario holds; the failure message carries the loader's error.
    EXPECT_TRUE(SimScenarioLoader::LoadText(text, path, scenario, error)) << error;
    return scenario;
}

// The parsers return optionals. Comparing one with a plain value passes only if it holds that
// value, so a refused text cannot pass for 0 or false.
TEST(SimValues, NumbersBooleansVersionsAndBytes)
{
    EXPECT_EQ(SimParseNumber("0"), 0u);
    EXPECT_EQ(SimParseNumber("4096"), 4096u);
    EXPECT_EQ(SimParseNumber("0x3F2a"), 0x3F2Au);
    // The largest 64-bit value is still taken; the last bad text below is one more, 2 to the power
    // of 64, and has to be refused rather than wrap to 0.
    EXPECT_EQ(SimParseNumber("0xFFFFFFFFFFFFFFFF"), UINT64_MAX);
    // Signs, surrounding spaces, trailing letters and a prefix without digits are refused: the
    // whole text must be the number.
    for (const char* bad : {"", "0x", "-1", "+1", " 1", "1 ", "12a", "0x1G", "18446744073709551616"})
        EXPECT_EQ(SimParseNumber(bad), std::nullopt) << bad;

    EXPECT_EQ(SimParseBool("true"), true);
    EXPECT_EQ(SimParseBool("false"), false);
    // Only the two lowercase words count, so neither capitals nor 1 stand for true.
    EXPECT_EQ(SimParseBool("TRUE"), std::nullopt);
    EXPECT_EQ(SimParseBool("1"), std::nullopt);

    // A version is one digit, a point, two digits and perhaps one lowercase letter. Each digit
    // gets its own field, so "1.02b" is 1, 0, 2 and 'b', and a missing letter is 0.
    EXPECT_EQ(SimParseVersion("1.02b"), (SimVersion{1, 0, 2, 'b'}));
    EXPECT_EQ(SimParseVersion("9.99"), (SimVersion{9, 9, 9, 0}));
    // The letter's place in the alphabet counted from 1, so 'b' gives 2.
    EXPECT_EQ(SimParseVersion("1.02b")->LetterNumber(), 2);
    // These miss the shape by one step each: a digit too few or too many, a capital or second
    // letter, a letter for a digit, a comma for the point.
    for (const char* bad : {"", "1", "1.2", "1.023", "10.02", "1.02B", "1.02bb", "a.02", "1,02"})
        EXPECT_EQ(SimParseVersion(bad), std::nullopt) << bad;

    // White space, line breaks included, may stand between bytes but is not required: "00f7" is
    // two bytes.
    EXPECT_EQ(SimParseHexBytes("F0 7e\n00f7"), (std::vector<u8>{0xF0, 0x7E, 0x00, 0xF7}));
    // Blank text is an empty list, not a failure; the optional holds a value here.
    EXPECT_EQ(SimParseHexBytes("  "), std::vector<u8>{});
    // The two digits of a byte must stand together, so "F 0" is refused although it has an even
    // number of digits.
    for (const char* bad : {"F", "F0 7", "G0", "F 0"})
        EXPECT_EQ(SimParseHexBytes(bad), std::nullopt) << bad;
}

TEST(SimScenarioLoader, EveryElementWithItsDefaults)
{
    // The first device sets little more than the required attributes, so that most checks on it
    // are checks of defaults. The second is a foreign USB device, and the third has no USB entry,
    // which changes how its port is treated.
    const SimScenario scenario = MustLoad(Scenario(R"(
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<device id="unit">
  <usb product="0x4141" location="0x14100000" name="Unit One" served="driver"/>
  <driver unique-id="U1"/>
  <guitar-interface><midi device-id="0x70001" version="1.00"/></guitar-interface>
  <secure-element esn="7" version="1.02" iop-version="0.10" iop-checksum="0xBEEF" image="unit.img"
                  date-request-every="30">
    <bytes at="0x10">01 02</bytes>
  </secure-element>
  <hid/>
  <fault kind="sysex-never-completes"/>
</device>
<device id="box" present="false">
  <usb vendor="0x1234" product="1" location="2" name="Foreign"/>
  <midi model="loopback">
    <platform-port device="Foreign" source="Foreign Out"/>
  </midi>
</device>
<device id="midi-only">
  <midi device-id="0x300" version="2.03">
    <platform-port device="Cable" source="Cable In" destination="Cable Out"/>
  </midi>
</device>)"));
    // An ASSERT, because the lines below index devices 0 to 2 and would read past the end of a
    // shorter list.
    ASSERT_EQ(scenario.devices.size(), 3u);
    // The root element made by Scenario names no version, so 1 is the default; the error table
    // shows that 2 is refused.
    EXPECT_EQ(scenario.version, 1u);
    ASSERT_EQ(scenario.driverBundles.size(), 1u);
    EXPECT_EQ(scenario.driverBundles[0].version, "4.2.1");

    const SimDeviceEntry& unit = scenario.devices[0];
    EXPECT_TRUE(unit.present);
    ASSERT_TRUE(unit.usb);
    // The vendor was left out. This default also decides how a device is served when that is left
    // out too, as the next test shows.
    EXPECT_EQ(unit.usb->vendor, 0x3F2A);
    EXPECT_EQ(unit.usb->deviceClass, 0);
    EXPECT_EQ(unit.usb->serial, "");
    EXPECT_EQ(unit.usb->serialIndex, 3);
    EXPECT_EQ(unit.usb->served, SimServed::kDriver);
    EXPECT_EQ(unit.usb->maxPacket, 64);
    ASSERT_TRUE(unit.driver);
    // Taken from the name of the usb element, because the driver element gives no product-name.
    EXPECT_EQ(unit.driver->productName, "Unit One");
    EXPECT_EQ(unit.driver->driverId, 1u);
    EXPECT_EQ(unit.driver->dspVersion, 0u);
    // The default list has a gap: 8 to 10 are missing, and the error table uses 8 as a number that
    // names no sub-service.
    EXPECT_EQ(unit.driver->subServices, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 11}));
    EXPECT_EQ(unit.driver->meterCount, 30u);
    EXPECT_EQ(unit.driver->meterPeriodMs, 50u);
    ASSERT_TRUE(unit.guitarInterface);
    // The guitar-interface element has no unique-id of its own and takes over the driver's.
    EXPECT_EQ(unit.guitarInterface->uniqueId, "U1");
    ASSERT_TRUE(unit.guitarInterface->midi);
    const SimMidiEntry& guitar = *unit.guitarInterface->midi;
    EXPECT_EQ(guitar.model, "identity");
    EXPECT_EQ(guitar.encoding, SimEncoding::kAscii);
    EXPECT_EQ(guitar.channel, 0);
    EXPECT_FALSE(guitar.updateMode);
    EXPECT_EQ(guitar.replyDelayMs, 0u);
    EXPECT_EQ(guitar.answers, 1u);
    // An optional left unset, which keeps "no reply bytes given" apart from an empty list.
    EXPECT_FALSE(guitar.replyBytes);
    // 256 is also the largest split the loader takes; the error table gives its range as 1 to 256.
    EXPECT_EQ(guitar.packetSplit, 256u);
    ASSERT_TRUE(unit.secureElement);
    EXPECT_EQ(unit.secureElement->status, 0);
    EXPECT_EQ(unit.secureElement->busyPolls, 0u);
    EXPECT_EQ(unit.secureElement->dateRequestEvery, 30u);
    // The text says only "unit.img"; the folder comes from the path given to MustLoad.
    EXPECT_EQ(unit.secureElement->image, "/scenarios/unit.img");
    ASSERT_EQ(unit.secureElement->bytes.size(), 1u);
    // at is the address of the first byte of the run; a run that goes past 0xFFFF is refused in
    // the error table.
    EXPECT_EQ(unit.secureElement->bytes[0].at, 0x10u);
    EXPECT_EQ(unit.secureElement->bytes[0].bytes, (std::vector<u8>{1, 2}));
    ASSERT_TRUE(unit.hid);
    // A bare hid element is enough: both sizes and the model have defaults.
    EXPECT_EQ(unit.hid->inSize, 64u);
    EXPECT_EQ(unit.hid->outSize, 64u);
    EXPECT_EQ(unit.hid->model, "echo");
    ASSERT_EQ(unit.faults.size(), 1u);
    EXPECT_EQ(unit.faults[0].kind, "sysex-never-completes");

    const SimDeviceEntry& box = scenario.devices[1];
    EXPECT_FALSE(box.present);
    // served was left out and the vendor is 0x1234, not the default one, so the device counts as
    // class-compliant.
    EXPECT_EQ(box.usb->served, SimServed::kClassCompliant);
    ASSERT_EQ(box.midi->ports.size(), 1u);
    const SimPlatformPort& behindUsb = box.midi->ports[0];
    // Only a source was named. One endpoint is enough for a port, and the other stays empty; a
    // port with neither is an error.
    EXPECT_EQ(behindUsb.destination, "");
    // Neither scenario port sets this. It is false for a port whose device has a usb element and
    // true for the one on "midi-only", checked below, which has none.
    EXPECT_FALSE(behindUsb.stays);
    EXPECT_FALSE(behindUsb.driver);
    EXPECT_FALSE(behindUsb.uniqueId);
    EXPECT_FALSE(behindUsb.offline);

    EXPECT_TRUE(scenario.devices[2].midi->ports[0].stays);
    // The result points into scenario.devices itself, so it holds only as long as that vector is
    // not changed. An unknown id gives a null pointer.
    EXPECT_EQ(scenario.FindDevice("midi-only"), &scenario.devices[2]);
    EXPECT_EQ(scenario.FindDevice("nobody"), nullptr);
}

// The middle device has no driver and takes no id, so the third device gets driver id 2, not 3.
TEST(SimScenarioLoader, DriverIdsCountDriverDevicesAndServedFollowsTheVendor)
{
    const SimScenario scenario = MustLoad(Scenario(R"(
<device id="a"><usb product="1" location="1" name="A" served="driver"/><driver unique-id="A"/></device>
<device id="b"><usb product="0x534D" location="2" name="B"/></device>
<device id="c"><usb product="2" location="3" name="C" served="driver"/>
  <driver unique-id="C" sub-services="1, 11" product-name="Other"/></device>)"));
    EXPECT_EQ(scenario.devices[0].driver->driverId, 1u);
    // With vendor and served both left out, the default vendor leads to direct, where the foreign
    // vendor above led to class-compliant.
    EXPECT_EQ(scenario.devices[1].usb->served, SimServed::kDirect);
    EXPECT_EQ(scenario.devices[2].driver->driverId, 2u);
    // The given list replaces the default one instead of adding to it. The numbers may be
    // separated by a comma and a space.
    EXPECT_EQ(scenario.devices[2].driver->subServices, (std::vector<u32>{1, 11}));
    // An explicit product-name wins over the usb name "C".
    EXPECT_EQ(scenario.devices[2].driver->productName, "Other");
}

TEST(SimScenarioLoader, LaterModelsAndFaultsReadTheirSettingsWithDefaults)
{
    const SimScenario scenario = MustLoad(Scenario(R"(
<device id="echo">
  <midi model="sysex-echo"/>
  <fault kind="realtime"/>
</device>
<device id="amp">
  <midi model="amp-with-guitar" device-id="0x30008" version="2.10" guitar-id="0x70004" guitar-version="1.05b"/>
  <fault kind="realtime" value="3"/>
</device>)"));
    ASSERT_EQ(scenario.devices.size(), 2u);
    // Each model has its own options type behind the common pointer. static_cast does not check
    // it, so the type named here must belong to the model named in the text.
    const auto& echo = static_cast<const SimSysExEchoOptions&>(*scenario.devices[0].midi->options);
    EXPECT_EQ(echo.replySize, 4096u);
    // The fault gives no value and gets 16; the same kind on the second device sets 3, which shows
    // that the setting is read per fault.
    EXPECT_EQ(scenario.devices[0].faults[0].value, 16u);
    const auto& amp = static_cast<const SimAmpWithGuitarOptions&>(*scenario.devices[1].midi->options);
    EXPECT_EQ(amp.guitarId, 0x70004u);
    // Read by the same rules as other versions: "1.05b" keeps its letter as the fourth field.
    EXPECT_EQ(amp.guitarVersion, (SimVersion{1, 0, 5, 'b'}));
    EXPECT_EQ(scenario.devices[1].faults[0].value, 3u);
}

struct ErrorCase {
    const char* fault;
    std::string text;
    std::string message;  // after "t.xml:"
};

// GoogleTest finds this through the argument's type, so it must stay in the namespace of
// ErrorCase. Without it a failure would show the raw bytes of the struct instead of the case's
// name.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.fault; }

// Both tables below instantiate this fixture, under the prefixes Table and ModelSettings, so a
// case name needs to be unique only within its own table.
class SimScenarioErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(SimScenarioErrors, NameTheFileAndLineAndLoadNothing)
{
    SimScenario scenario;
    // A marker that a failed load must leave in place: the caller's scenario is not to be touched,
    // not even partly, when the text is refused.
    scenario.path = "untouched";
    std::string error;
    EXPECT_FALSE(SimScenarioLoader::LoadText(GetParam().text, "t.xml", scenario, error));
    // The whole error is compared, so a change in a message's wording or in the way a limit is
    // printed has to be made in the tables as well.
    EXPECT_EQ(error, "t.xml:" + GetParam().message);
    EXPECT_EQ(scenario.path, "untouched");
}

const std::string kMidiDevice = "<device id=\"d\">\n<midi device-id=\"0x300\" version=\"1.00\" ";
const std::string kMidiEnd = "/>\n</device>";

// Several cases sit one step outside a limit: channel 128, product 0x10000, and 31536001 seconds
// against 365 * 86400 = 31536000, printed as 0x1E13380. Three bytes at 0xFFFE would end at
// 0x10000. The id 0x70080 fails because its low byte 0x80 has the top bit set, which a data byte
// of an identity reply cannot carry. A message repeats the refused value as the text wrote it, and
// the line is that of the element at fault, not of its device.
INSTANTIATE_TEST_SUITE_P(
    Table, SimScenarioErrors,
    testing::Values(
        ErrorCase{"malformed", "<quorvel-sim>\n<device id=\"a\">\n</quorvel-sim>\n", "3: not well-formed XML"},
        ErrorCase{"wrong root", "<scenario/>", "1: the root element is <scenario>, not <quorvel-sim>"},
        ErrorCase{"unknown version", "<quorvel-sim version=\"2\"/>",
                  "1: \"version\" of <quorvel-sim> is out of range (1 to 1): 2"},
        ErrorCase{"unknown element", Scenario("<device id=\"a\">\n<usbb/>\n</device>"),
                  "3: unknown element <usbb> in <device>"},
        ErrorCase{"unknown top element", Scenario("<devices/>"), "2: unknown element <devices> in <quorvel-sim>"},
        ErrorCase{"unknown attribute", Scenario("<device id=\"a\" colour=\"red\"/>"),
                  "2: unknown attribute \"colour\" of <device>"},
        ErrorCase{"duplicate device id", Scenario("<device id=\"a\"/>\n<device id=\"a\"/>"),
                  "3: duplicate device id \"a\""},
        ErrorCase{"missing device id", Scenario("<device/>"), "2: <device> needs the attribute \"id\""},
        ErrorCase{"missing usb product", Scenario("<device id=\"a\"><usb location=\"1\" name=\"A\"/></device>"),
                  "2: <usb> needs the attribute \"product\""},
        ErrorCase{"missing bundle version", Scenario("<driver-bundle id=\"b\"/>"),
                  "2: <driver-bundle> needs the attribute \"version\""},
        ErrorCase{"number out of range",
                  Scenario("<device id=\"a\"><usb product=\"0x10000\" location=\"1\" name=\"A\"/></device>"),
                  "2: \"product\" of <usb> is out of range (0 to 0xFFFF): 0x10000"},
        ErrorCase{"not a number", Scenario(kMidiDevice + "channel=\"two\"" + kMidiEnd),
                  "3: \"channel\" of <midi> is not a number: \"two\""},
        ErrorCase{"channel out of range", Scenario(kMidiDevice + "channel=\"128\"" + kMidiEnd),
                  "3: \"channel\" of <midi> is out of range (0 to 127): 128"},
        ErrorCase{"packet split of 0", Scenario(kMidiDevice + "packet-split=\"0\"" + kMidiEnd),
                  "3: \"packet-split\" of <midi> is out of range (1 to 256): 0"},
        ErrorCase{"bad boolean", Scenario(kMidiDevice + "update-mode=\"yes\"" + kMidiEnd),
                  "3: \"update-mode\" of <midi> is not true or false: \"yes\""},
        ErrorCase{"bad version", Scenario("<device id=\"d\">\n<midi device-id=\"1\" version=\"1.2\"/></device>"),
                  "3: \"version\" of <midi> is not a version like 1.02b: \"1.2\""},
        ErrorCase{"identity without version", Scenario("<device id=\"d\">\n<midi device-id=\"1\"/></device>"),
                  "3: <midi> needs the attribute \"version\""},
        ErrorCase{"id an identity reply cannot carry",
                  Scenario("<device id=\"d\">\n<midi device-id=\"0x70080\" version=\"1.00\"/></device>"),
                  "3: \"device-id\" of <midi> is out of range: an identity reply cannot carry it"},
        ErrorCase{"bytes past 0xFFFF", Scenario(R"(<device id="a">
<secure-element esn="1" version="1.00" iop-version="1.00" iop-checksum="0">
<bytes at="0xFFFE">01 02 03</bytes>
</secure-element></device>)"),
                  "4: <bytes> at 0xFFFE run past 0xFFFF"},
        ErrorCase{"date request beyond a year", Scenario(R"(<device id="a">
<secure-element esn="1" version="1.00" iop-version="1.00" iop-checksum="0" date-request-every="31536001"/>
</device>)"),
                  "3: \"date-request-every\" of <secure-element> is out of range (0 to 0x1E13380): 31536001"},
        ErrorCase{"bytes that are not hexadecimal", Scenario(R"(<device id="a">
<secure-element esn="1" version="1.00" iop-version="1.00" iop-checksum="0">
<bytes at="0">0x01</bytes></secure-element></device>)"),
                  "4: <bytes> does not hold hexadecimal bytes"},
        ErrorCase{"platform port without endpoints",
                  Scenario(kMidiDevice + ">\n<platform-port device=\"P\"/>\n</midi></device>"),
                  "4: <platform-port> names no endpoint"},
        ErrorCase{"unknown midi model", Scenario("<device id=\"a\">\n<midi model=\"amp\"/></device>"),
                  "3: unknown model \"amp\""},
        ErrorCase{"hid model named for midi", Scenario("<device id=\"a\">\n<midi model=\"echo\"/></device>"),
                  "3: unknown model \"echo\""},
        ErrorCase{"unknown hid model", Scenario("<device id=\"a\">\n<hid model=\"loopback\"/></device>"),
                  "3: unknown model \"loopback\""},
        ErrorCase{"unknown fault kind", Scenario("<device id=\"a\">\n<fault kind=\"fire\"/></device>"),
                  "3: unknown fault kind \"fire\""},
        ErrorCase{"value on a fault without one",
                  Scenario("<device id=\"a\">\n<fault kind=\"sysex-never-completes\" value=\"1\"/></device>"),
                  "3: unknown attribute \"value\" of <fault>"},
        ErrorCase{"two usb entries", Scenario(R"(<device id="a">
<usb product="1" location="1" name="A"/>
<usb product="1" location="1" name="A"/></device>)"),
                  "4: more than one <usb> in <device>"},
        ErrorCase{"driver without a driver-served usb", Scenario(R"(<device id="a">
<usb product="1" location="1" name="A"/>
<driver unique-id="U"/></device>)"),
                  "4: <driver> needs <usb served=\"driver\"> in its device"},
        ErrorCase{"driver-served usb without a driver",
                  Scenario("<device id=\"a\"><usb product=\"1\" location=\"1\" name=\"A\" served=\"driver\"/>"
                           "</device>"),
                  "2: a device with <usb served=\"driver\"> needs a <driver>"},
        ErrorCase{"unknown sub-service", Scenario(R"(<device id="a">
<usb product="1" location="1" name="A" served="driver"/>
<driver unique-id="U" sub-services="1 8"/></device>)"),
                  "4: \"sub-services\" of <driver> names no sub-service of the driver: \"8\""},
        ErrorCase{"memory reboot beyond an hour", Scenario(R"(<device id="a">
<usb product="1" location="1" name="A" served="driver"/>
<driver unique-id="U" memory-blocks="tones.bin" memory-reboot-at="3" memory-reboot-ms="3600001"/></device>)"),
                  "4: \"memory-reboot-ms\" of <driver> is out of range (0 to 0x36EE80): 3600001"},
        ErrorCase{"guitar interface without usb",
                  Scenario("<device id=\"a\">\n<guitar-interface unique-id=\"U\"/></device>"),
                  "3: <guitar-interface> needs <usb> in its device"},
        ErrorCase{"bad served",
                  Scenario("<device id=\"a\"><usb product=\"1\" location=\"1\" name=\"A\" "
                           "served=\"usb\"/></device>"),
                  "2: \"served\" of <usb> is not direct, driver or class-compliant: \"usb\""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return SimCaseName(info.param.fault); });

// The settings the later models and faults read for themselves.
INSTANTIATE_TEST_SUITE_P(
    ModelSettings, SimScenarioErrors,
    testing::Values(
        ErrorCase{"echo reply above 1 MiB",
                  Scenario("<device id=\"d\">\n<midi model=\"sysex-echo\" reply-size=\"1048577\"/></device>"),
                  "3: \"reply-size\" of <midi> is out of range (8 to 0x100000): 1048577"},
        ErrorCase{"echo reply below 8",
                  Scenario("<device id=\"d\">\n<midi model=\"sysex-echo\" reply-size=\"7\"/></device>"),
                  "3: \"reply-size\" of <midi> is out of range (8 to 0x100000): 7"},
        ErrorCase{"realtime gap of 0", Scenario("<device id=\"a\">\n<fault kind=\"realtime\" value=\"0\"/></device>"),
                  "3: \"value\" of <fault> is out of range (1 to 0xFFFFFFFF): 0"},
        ErrorCase{"amplifier without its guitar's id",
                  Scenario(kMidiDevice + "model=\"amp-with-guitar\" guitar-version=\"1.00\"" + kMidiEnd),
                  "3: <midi> needs the attribute \"guitar-id\""},
        ErrorCase{"amplifier without its guitar's version",
                  Scenario(kMidiDevice + "model=\"amp-with-guitar\" guitar-id=\"0x70001\"" + kMidiEnd),
                  "3: <midi> needs the attribute \"guitar-version\""},
        ErrorCase{"guitar id an identity reply cannot carry",
                  Scenario(kMidiDevice + "model=\"amp-with-guitar\" guitar-id=\"0x70080\" guitar-version=\"1.00\"" +
                           kMidiEnd),
                  "3: \"guitar-id\" of <midi> is out of range: an identity reply cannot carry it"},
        ErrorCase{"booting device of family 0", Scenario(kMidiDevice + "model=\"identity-boot\"" + kMidiEnd),
                  "3: \"device-id\" of <midi> has family 0: its identity reply cannot carry the update-mode bit"},
        ErrorCase{"booting device for too long",
                  Scenario("<device id=\"d\">\n<midi model=\"identity-boot\" device-id=\"0x140000\" version=\"1.00\" "
                           "boot-inquiries=\"1001\"/></device>"),
                  "3: \"boot-inquiries\" of <midi> is out of range (0 to 1000): 1001"},
        ErrorCase{"guitar brand above 127",
                  Scenario("<device id=\"d\">\n<midi model=\"lyrant-guitar\" device-id=\"0x70005\" version=\"1.00\" "
                           "brand=\"128\"/></device>"),
                  "3: \"brand\" of <midi> is out of range (0 to 127): 128"},
        ErrorCase{"bridge without a socket", Scenario("<device id=\"d\">\n<midi model=\"bridge\"/></device>"),
                  "3: <midi> needs the attribute \"socket\""},
        ErrorCase{
            "bridge socket too long for an address",
            Scenario("<device id=\"d\">\n<midi model=\"bridge\" socket=\"/" + std::string(120, 's') + "\"/></device>"),
            "3: \"socket\" of <midi> does not fit a Unix socket address: /" + std::string(120, 's')},
        ErrorCase{"unit class after without its type code", Scenario(R"(<device id="a">
<hid model="wl-r63" unit-class="receiver" aux-image="A1" unit-class-after="transmitter"/></device>)"),
                  "3: unit-class-after and type-code-after go together"},
        ErrorCase{"unit class after without an auxiliary image", Scenario(R"(<device id="a">
<hid model="wl-r63" unit-class="receiver" unit-class-after="transmitter" type-code-after="0x64"/></device>)"),
                  "3: unit-class-after takes aux-image"},
        ErrorCase{"unit class after from the controller", Scenario(R"(<device id="a">
<hid model="wl-r63" aux-image="A1" unit-class-after="transmitter" type-code-after="0x64"/></device>)"),
                  "3: unit-class-after turns a receiver or a transmitter into one of the two"},
        ErrorCase{"remote unit class after the controller's", Scenario(R"(<device id="a">
<hid model="wl-r63" remote-unit-class="receiver" remote-aux-image="A1" remote-unit-class-after="controller"
 remote-type-code-after="0x45"/></device>)"),
                  "3: remote-unit-class-after turns a receiver or a transmitter into one of the two"},
        ErrorCase{"bridge socket name with a folder",
                  Scenario("<device id=\"d\">\n<midi model=\"bridge\" socket=\"../b.sock\"/></device>"),
                  "3: \"socket\" of <midi> is neither an absolute path nor a name: \"../b.sock\""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return SimCaseName(info.param.fault); });

TEST(SimScenarioLoader, FilesAreReadWholeOrNamedInTheError)
{
    QvTempFolder folder;
    const std::string path = folder / "s.xml";
    ASSERT_TRUE(QvWriteTestFile(path, Scenario("<device id=\"a\"/>")));
    SimScenario scenario;
    std::string error;
    ASSERT_TRUE(SimScenarioLoader::LoadFile(path, scenario, error)) << error;
    // The path is kept exactly as given, not only used for opening the file.
    EXPECT_EQ(scenario.path, path);
    ASSERT_EQ(scenario.devices.size(), 1u);

    QvCaptureSink sink;
    // scenario and error are the ones from the load above, so the comparison below also shows that
    // error is replaced.
    EXPECT_FALSE(SimScenarioLoader::LoadFile(folder / "missing.xml", scenario, error));
    // Nothing was parsed, so there is no line number: the path is followed directly by the reason,
    // here the system's own text for a missing file.
    EXPECT_EQ(error, folder / "missing.xml" + ": cannot be read: No such file or directory");
}

}  // namespace
