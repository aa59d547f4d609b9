/*
 * Puts a simulated MIDI flash device through complete worlds and checks its replies, reboots,
 * scripted faults and dumped files. Small encoders build the SysEx messages, Scenario wraps a
 * device's settings in XML, and FlashRig starts a world from that text and connects a host to the
 * device's ports. Most tests are tables of settings, messages and expected bytes run through
 * FlashRig::Exchange, which returns what arrived since the previous exchange, so the order of
 * steps matters. Reading a dump file stops the world, so it comes after the last exchange. The
 * link and settings tests build their worlds directly.
 */
#include "SimMidiWorld.h"

#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "support/SimCaseName.h"
#include "support/SimMidiHost.h"
#include "support/SimServerPassed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<u8>;

// The universal MIDI identity request, addressed to all devices. The device's answer is 17 bytes
// long in both the newer and the KEL form.
const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Unlike a Mode message this names neither family nor model. The Tessel4 case sends it and expects
// a reboot into boot code with no reply, even though that device is set to answer mode messages
// with a status.
const Bytes kBootRequest = {0xF0, 0x00, 0x7F, 0x01, 0xF7};
// Written into the scenario of each rig as reboot-ms and also waited for by RebootPassed. Both
// must use the same value, or an inquiry could meet a device that is still rebooting.
constexpr u32 kRebootMs = 10000;

// The host's own encoding of the device's messages.
Bytes Data(u8 family, u8 model, u32 address, const Bytes& bytes)
{
    // The address travels as four 7-bit bytes, highest first, which leaves room for 28 bits:
    // 0x2000 becomes 00 00 40 00. The count is that of the bytes before they are split, so it must
    // stay below 128 to be a valid SysEx data byte. The whole message is 13 + 2 * count bytes
    // long.
    Bytes message = {0xF0,
                     0x00,
                     0x3F,
                     0x2A,
                     family,
                     model,
                     0x60,
                     u8(address >> 21 & 0x7F),
                     u8(address >> 14 & 0x7F),
                     u8(address >> 7 & 0x7F),
                     u8(address & 0x7F),
                     u8(bytes.size())};
    // A SysEx data byte may not have its top bit set, so a byte is sent as two nibbles, the high
    // one first: 0xAB becomes 0A 0B.
    for (const u8 byte : bytes) {
        message.push_back(byte >> 4);
        message.push_back(byte & 0x0F);
    }
    message.push_back(0xF7);
    return message;
}

// A 10-byte reply with the status at index 8. The fault cases rely on that index when they corrupt
// the status byte.
Bytes Status(u8 family, u8 model, u8 status)
{
    return {0xF0, 0x00, 0x3F, 0x2A, family, model, 0x5E, 0x00, status, 0xF7};
}

// In the cases here mode 1 leads into boot code and mode 3 back to normal operation. Mode 0 ends
// an update on the TesselLive devices and is ignored by the GS70 it is tried on.
Bytes Mode(u8 family, u8 model, u8 mode)
{
    return {0xF0, 0x00, 0x3F, 0x2A, family, model, 0x5D, 0x00, mode, 0xF7};
}

// The family is fixed at 0x11 whatever device receives it. The dump test sends it to a device of
// family 0x15, which logs it and does not answer.
Bytes Handshake(u8 model, u8 value)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x11, model, 0x09, value, 0xF7};
}

// Family and model stand at index 8 and 10, where the identity test reads them back. The 0x40 at
// index 11 marks boot code. The letter and the three version digits follow, the digits either as
// ASCII characters or as plain numbers, depending on the device's encoding.
Bytes Identity(u8 family, u8 model, bool bootCode, u8 letter, u8 major, u8 tens, u8 units)
{
    return {0xF0,   0x7E,  0x00, 0x06,  0x02, 0x00, 0x3F, 0x2A, family, 0x00, model, u8(bootCode ? 0x40 : 0x00),
            letter, major, tens, units, 0xF7};
}

// The older KEL form: no family and model, 9-byte status replies.
Bytes KelData(u32 address, const Bytes& bytes)
{
    // Passing 0x60 as the model puts that value at index 5, where the KEL form has its command.
    // Erasing index 6 then drops the newer form's command, so one 0x60 remains and the address
    // follows it directly.
    Bytes message = Data(0x01, 0x60, address, bytes);
    message.erase(message.begin() + 6);  // the host's Data puts its command after a model byte
    return message;
}

// The status stands at index 6, before a zero, and not after it as in the newer form. A case that
// corrupts the KEL status must therefore name byte 6.
Bytes KelStatus(u8 status)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5E, status, 0x00, 0xF7};
}

// One byte shorter than Mode because the model is left out. Its 9 bytes are the length the
// identity test looks for in the event log.
Bytes KelMode(u8 mode)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5D, 0x00, mode, 0xF7};
}

// A family-0 identity reply: the id's low byte, then its high byte.
Bytes KelIdentity(u16 id, u8 letter, u8 major, u8 tens, u8 units)
{
    // Index 11, which marks boot code in the newer form, carries the id's high byte here: 0x500 is
    // sent as 00 05. Boot code shows itself through another id, 0x300, instead. The mask drops bit
    // 7 of the low byte, which is zero in the ids used.
    return {0xF0, 0x7E,          0x00,        0x06,   0x02,  0x00, 0x3F,  0x2A, 0x00,
            0x00, u8(id & 0x7F), u8(id >> 8), letter, major, tens, units, 0xF7};
}

// Steps by 7 and wraps at 256, as in 0, 7, 14 and so on. Neighbouring bytes differ, so bytes that
// are shifted or swapped would show in the result.
Bytes Counting(size_t count, u8 first = 0)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(u8(first + i * 7));
    return bytes;
}

std::string Scenario(const std::string& midi, const std::string& faults = "", const std::string& port = "")
{
    return "<quorvel-sim>\n<device id=\"flash\">\n<midi model=\"flash-family\" " + midi +
           ">\n<platform-port device=\"Flash\" source=\"Flash Out\" destination=\"Flash In\" " + port +
           "/>\n</midi>\n" + faults + "</device>\n</quorvel-sim>\n";
}

// A world with one flash device and a host on its ports; the dump goes to a
// folder of the test's, read once the world has stopped.
class FlashRig {
public:
    // Adds reboot-ms and dump to the settings given, so a case must not set either of them itself:
    // XML allows an attribute once per element. The world is built before the platform and the
    // host that connect to it.
    explicit FlashRig(const std::string& midi, const std::string& faults = "", const std::string& port = "")
        : sim(std::make_unique<QvSimTestWorld>(Scenario(midi + " reboot-ms=\"" + std::to_string(kRebootMs) +
                                                            "\" dump=\"" + (dump / "dump") + "\"",
                                                        faults, port))),
          midiWorld(std::make_unique<SimMidiWorld>()),
          host(std::make_unique<SimMidiHost>(*midiWorld))
    {
    }

    // Must succeed before Exchange is used. When the world did not start, its own error becomes
    // the failure message and no connection is tried.
    testing::AssertionResult Ready()
    {
        if (!sim->Started())
            return testing::AssertionFailure() << sim->Error();
        return host->Connect("Flash In", "Flash Out");
    }

    SimWorld& World() { return sim->World(); }

    // A new host on the ports found again by their names. The old one stays
    // until the platform has gone, as its input port may still be delivered to.
    testing::AssertionResult Reconnect()
    {
        retired.push_back(std::move(host));
        host = std::make_unique<SimMidiHost>(*midiWorld);
        // The new host has received nothing yet, so the old position would point past the end of
        // its bytes.
        seen = 0;
        return host->Connect("Flash In", "Flash Out");
    }

    // Whether the platform lists the device's destination and source.
    bool PortsListed()
    {
        // Takes the platform's accessor as a member pointer, so the same search serves
        // destinations and sources. An endpoint whose name cannot be read is skipped. The result
        // is true when both ports are found, so one missing port is enough to make it false.
        const auto named = [&](u32 count, QvMidiRef (QvMidiPlatform::*at)(u32), const std::string& name) {
            for (u32 i = 0; i < count; ++i) {
                std::string found;
                if (midiWorld->GetStringProperty(((*midiWorld).*at)(i), kQvMidiPropertyName, found) == kQvMidiOK &&
                    found == name)
                    return true;
            }
            return false;
        };
        return named(midiWorld->GetNumberOfDestinations(), &QvMidiPlatform::GetDestination, "Flash In") &&
               named(midiWorld->GetNumberOfSources(), &QvMidiPlatform::GetSource, "Flash Out");
    }

    // Sends and answers what came back once the world has passed: exactly
    // the expected count of bytes, or fewer when the device stayed silent.
    Bytes Exchange(const Bytes& request, size_t expected)
    {
        // Sends the request, waits for the expected bytes and then lets the world pass once more,
        // so that surplus bytes are caught as well. With 0 expected there is nothing to wait for,
        // and this last pass is what gives an unwanted reply the chance to appear.
        EXPECT_TRUE(host->Send(request));
        if (expected > 0) {
            // The host counts all the bytes it has received, so the wait is for a total. After a
            // 17-byte identity, a 10-byte status is awaited as 27.
            EXPECT_TRUE(host->WaitForBytes(seen + expected));
        }
        EXPECT_TRUE(SimServerPassed(World(), 0));
        const Bytes received = host->Received();
        // Hands out the bytes after the last position and then moves the position to the end, so a
        // late or extra byte shows up in the exchange during which it arrived.
        Bytes fresh(received.begin() + std::ptrdiff_t(seen), received.end());
        seen = received.size();
        return fresh;
    }

    // Waits until a reboot begun now is over.
    testing::AssertionResult RebootPassed() { return SimServerPassed(World(), kRebootMs); }

    // Stops the world, so the device writes its dump, and reads a file of it.
    std::string DumpFile(const std::string& name)
    {
        // Can be called repeatedly, since stopping a stopped rig resets pointers that are already
        // empty. The host is gone afterwards, so no exchange may follow. A file that does not
        // exist yields a marker text, which makes a failed comparison readable.
        Stop();
        return QvReadTestFile(DumpFolder() + "/" + name).value_or("(missing)");
    }

    // The folder belongs to this rig. Another rig that resumes from it must start while this one
    // still exists.
    std::string DumpFolder() const { return dump / "dump"; }

    ~FlashRig() { Stop(); }

private:
    // The platform goes first: after it no delivery reaches the host.
    void Stop()
    {
        // After the platform, the hosts can go in either order, the current one and those kept by
        // Reconnect. The world ends last, and its end makes the device write the dump, so DumpFile
        // reads once this has returned.
        midiWorld.reset();
        host.reset();
        retired.clear();
        sim.reset();
    }

    // Declared first because the constructor needs its path to build the scenario. That also makes
    // it the last member destroyed, so the folder still exists while the world writes into it.
    QvTempFolder dump;
    std::unique_ptr<QvSimTestWorld> sim;
    std::unique_ptr<SimMidiWorld> midiWorld;
    std::unique_ptr<SimMidiHost> host;
    std::vector<std::unique_ptr<SimMidiHost>> retired;
    // How many of the current host's bytes Exchange has already returned.
    size_t seen = 0;
};

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Memory as the dump shows it: 0xFF where nothing was written.
std::string Image(size_t size, u32 at, const Bytes& bytes)
{
    // The bytes must fit between the offset and the size, since replace would otherwise lengthen
    // the image. Image(16, 3, ...) with four bytes gives three 0xFF, the four bytes and nine more
    // 0xFF.
    std::string image(size, '\xFF');
    image.replace(at, bytes.size(), Text(bytes));
    return image;
}

// --- identity ------------------------------------------------------------

struct IdentityCase {
    // Free text with spaces and dots. The suite passes it through SimCaseName because GoogleTest
    // accepts just letters, digits and underscores in the name of a parameter.
    const char* name;
    std::string midi;
    Bytes normal;  // the answer in normal operation
    Bytes boot;    // the answer in boot code
};

class SimFlashIdentity : public testing::TestWithParam<IdentityCase> {
protected:
    // A fixture member, so it is set up before the test body runs and taken down after it. The rig
    // made in the body lives entirely within it.
    QvScopedTimeScale scale;
};

// Goes once round the cycle: normal operation, a silent reboot, boot code, a second silent reboot,
// and normal operation again. The last inquiry expects the same bytes as the first, so the device
// must have returned to its own id and version.
TEST_P(SimFlashIdentity, AnswersForItsModeAndIsSilentWhileRebooting)
{
    const IdentityCase& c = GetParam();
    const u8 family = c.normal[8];
    const u8 model = c.normal[10];
    FlashRig rig(c.midi);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(kInquiry, c.normal.size()), c.normal);
    EXPECT_EQ(rig.Exchange(Mode(family, model, 1), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(kInquiry, c.boot.size()), c.boot);
    // Mode 3 is addressed to the model that the device shows in boot code. For 0x120007 that is 06
    // and not 07.
    EXPECT_EQ(rig.Exchange(Mode(family, c.boot[10], 3), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(kInquiry, c.normal.size()), c.normal);
}

// A device id holds the family above the low 16 bits and the model below, so 0x150001 is family
// 0x15, model 01. Version 1.02 is expected as the characters 1, 0, 2, and raw 2.10c as the numbers
// 2, 1, 0 with letter 3. Without a boot-version, boot code reports the normal version. With a
// boot-id, it reports that model instead of the device's own.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashIdentity,
    testing::Values(
        IdentityCase{"GS70 ascii", "device-id=\"0x150001\" version=\"1.02\" boot-version=\"0.50\"",
                     Identity(0x15, 0x01, false, 0, '1', '0', '2'), Identity(0x15, 0x01, true, 0, '0', '5', '0')},
        IdentityCase{"N7 raw with letter", "device-id=\"0xE0002\" version=\"2.10c\" encoding=\"raw\"",
                     Identity(0x0E, 0x02, false, 3, 2, 1, 0), Identity(0x0E, 0x02, true, 3, 2, 1, 0)},
        IdentityCase{"TesselValve 0x120007 as 0x120006", "device-id=\"0x120007\" version=\"1.10\" boot-id=\"0x120006\"",
                     Identity(0x12, 0x07, false, 0, '1', '1', '0'), Identity(0x12, 0x06, true, 0, '1', '1', '0')},
        IdentityCase{"TesselValve 0x120008 as 0x120006", "device-id=\"0x120008\" version=\"1.10\" boot-id=\"0x120006\"",
                     Identity(0x12, 0x08, false, 0, '1', '1', '0'), Identity(0x12, 0x06, true, 0, '1', '1', '0')},
        IdentityCase{"TesselValve 0x120003 as 0x120002", "device-id=\"0x120003\" version=\"1.10\" boot-id=\"0x120002\"",
                     Identity(0x12, 0x03, false, 0, '1', '1', '0'), Identity(0x12, 0x02, true, 0, '1', '1', '0')},
        IdentityCase{"TesselValve 0x120005 as 0x120002", "device-id=\"0x120005\" version=\"1.10\" boot-id=\"0x120002\"",
                     Identity(0x12, 0x05, false, 0, '1', '1', '0'), Identity(0x12, 0x02, true, 0, '1', '1', '0')}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return SimCaseName(info.param.name); });

struct KelIdentityCase {
    const char* name;
    std::string midi;
    Bytes answer;
};

class SimFlashKelIdentity : public testing::TestWithParam<KelIdentityCase> {
protected:
    QvScopedTimeScale scale;
};

// The older KEL devices take no mode message: the answer stays the same after one.
TEST_P(SimFlashKelIdentity, AnswersAsItsModeWhateverModeMessageComes)
{
    // Two unchanged identity answers could also mean that the mode messages never arrived. The
    // event log settles it: it must hold a mode message of 9 bytes and no reboot.
    const KelIdentityCase& c = GetParam();
    FlashRig rig(c.midi);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(kInquiry, c.answer.size()), c.answer);
    EXPECT_EQ(rig.Exchange(KelMode(1), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(KelMode(3), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, c.answer.size()), c.answer) << "no reboot";
    const std::string events = rig.DumpFile("events.jsonl");
    EXPECT_NE(events.find(R"("length":9,"op":"mode",)"), std::string::npos) << events;
    EXPECT_EQ(events.find(R"("op":"reboot")"), std::string::npos) << events;
}

// In boot code 0x500 and 0x600 both present themselves as 0x300 at 1.00b, sent as letter 2 and the
// raw numbers 1, 0, 0. A boot-version replaces that number, so 1.01c gives letter 3 and 1, 0, 1.
// In normal operation the device's own id and version are used, as characters unless the encoding
// is raw.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashKelIdentity,
    testing::Values(
        KelIdentityCase{"VexkelFlash 0x500 in boot code as 0x300 at 1.00b",
                        "device-id=\"0x500\" version=\"2.01\" update-mode=\"true\"", KelIdentity(0x300, 2, 1, 0, 0)},
        KelIdentityCase{"VexkelFlash 0x500 in normal operation", "device-id=\"0x500\" version=\"2.01\"",
                        KelIdentity(0x500, 0, '2', '0', '1')},
        KelIdentityCase{"VexkelFlash 0x300 in normal operation raw",
                        "device-id=\"0x300\" version=\"2.10\" encoding=\"raw\"", KelIdentity(0x300, 0, 2, 1, 0)},
        KelIdentityCase{"MiniKEL 0x600 in boot code as 0x300 at 1.00b",
                        "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"", KelIdentity(0x300, 2, 1, 0, 0)},
        KelIdentityCase{"MiniKEL 0x600 in normal operation", "device-id=\"0x600\" version=\"1.30\"",
                        KelIdentity(0x600, 0, '1', '3', '0')},
        KelIdentityCase{"a boot version of its own, raw",
                        "device-id=\"0x600\" version=\"1.30\" boot-version=\"1.01c\" update-mode=\"true\"",
                        KelIdentity(0x300, 3, 1, 0, 1)}),
    [](const testing::TestParamInfo<KelIdentityCase>& info) { return SimCaseName(info.param.name); });

// --- mode messages -----------------------------------------------------------

struct ModeCase {
    const char* name;
    std::string midi;
    Bytes message;
    Bytes reply;  // before the reboot; empty: none
    Bytes after;  // the identity answer once the reboot is over
    // Defaults to none, since a single case of the table needs a fault.
    std::string faults = {};
};

class SimFlashMode : public testing::TestWithParam<ModeCase> {
protected:
    QvScopedTimeScale scale;
};

// The reply, if there is one, has to come before the reboot, because the inquiry that follows
// directly must go unanswered. Once the reboot is over, the identity shows which mode the device
// ended in.
TEST_P(SimFlashMode, RepliesOrNotThenRebootsIntoTheOtherMode)
{
    const ModeCase& c = GetParam();
    FlashRig rig(c.midi, c.faults);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(c.message, c.reply.size()), c.reply);
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(kInquiry, c.after.size()), c.after);
}

// Without mode-reply the mode messages 1 and 3 are carried out in silence. The TesselLive answers
// mode 0 with a status on its own, and the fault that silences this answer does not stop the
// reboot. Under an alias the message may name model 04, the device's own, while the status comes
// from model 02, its boot id.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashMode,
    testing::Values(ModeCase{"mode 1 silent",
                             "device-id=\"0x150001\" version=\"1.02\"",
                             Mode(0x15, 0x01, 1),
                             {},
                             Identity(0x15, 0x01, true, 0, '1', '0', '2')},
                    ModeCase{"mode 1 with status", "device-id=\"0x150001\" version=\"1.02\" mode-reply=\"status\"",
                             Mode(0x15, 0x01, 1), Status(0x15, 0x01, 0), Identity(0x15, 0x01, true, 0, '1', '0', '2')},
                    ModeCase{"mode 3 with status from boot code",
                             "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\" mode-reply=\"status\"",
                             Mode(0x0E, 0x01, 3), Status(0x0E, 0x01, 0), Identity(0x0E, 0x01, false, 0, '1', '0', '2')},
                    ModeCase{"Tessel4 boot request",
                             "device-id=\"0x120001\" version=\"1.02\" mode-reply=\"status\"",
                             kBootRequest,
                             {},
                             Identity(0x12, 0x01, true, 0, '1', '0', '2')},
                    ModeCase{"TesselLive mode 0 answers then reboots into normal operation",
                             "device-id=\"0x140001\" version=\"1.30\" update-mode=\"true\"", Mode(0x14, 0x01, 0),
                             Status(0x14, 0x01, 0), Identity(0x14, 0x01, false, 0, '1', '3', '0')},
                    ModeCase{"TesselLive mode 0 silent still reboots",
                             "device-id=\"0x140000\" version=\"1.30\" update-mode=\"true\"",
                             Mode(0x14, 0x00, 0),
                             {},
                             Identity(0x14, 0x00, false, 0, '1', '3', '0'),
                             R"(<fault kind="flash-end-silent"/>)"},
                    ModeCase{"mode 3 with status from boot code under an alias",
                             "device-id=\"0x120004\" boot-id=\"0x120002\" version=\"1.02\" update-mode=\"true\" "
                             "mode-reply=\"status\"",
                             Mode(0x12, 0x04, 3), Status(0x12, 0x02, 0),
                             Identity(0x12, 0x04, false, 0, '1', '0', '2')}),
    [](const testing::TestParamInfo<ModeCase>& info) { return SimCaseName(info.param.name); });

// --- data messages -------------------------------------------------------

struct DataCase {
    const char* name;
    std::string midi;
    Bytes message;
    Bytes reply;          // empty: silence
    // The expected piece of the manifest, where a written range is a pair of start address and
    // byte count, listed apart for boot code and normal operation.
    std::string written;  // the manifest's written ranges
    std::string boot;     // the memory files, 16 bytes each
    std::string normal;
};

class SimFlashData : public testing::TestWithParam<DataCase> {
protected:
    QvScopedTimeScale scale;
};

// Checks one message from three sides: the reply, the ranges listed as written, and the content of
// both memories. A message that is refused or ignored must leave both memories at 0xFF, and a
// stored one must change the memory of the current mode alone.
TEST_P(SimFlashData, StoresOrRefusesAndShowsItInTheDump)
{
    const DataCase& c = GetParam();
    // The expected images are 16 bytes long, so the memory is given that size here for all cases.
    FlashRig rig(c.midi + " memory-size=\"16\"");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(c.message, c.reply.size()), c.reply);
    EXPECT_NE(rig.DumpFile("manifest.json").find(c.written), std::string::npos) << rig.DumpFile("manifest.json");
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), c.boot);
    EXPECT_EQ(rig.DumpFile("memory-normal.bin"), c.normal);
}

// A 16-byte memory in which nothing was stored. Its length has to match the memory-size that the
// data and fault tests add to their scenarios.
const std::string kUntouched(16, '\xFF');

// The memory ends at 16: four bytes at 12 just fit, while four at 13 are refused whole with status
// 4 and not stored in part. 0x0FFFFFFF is the largest address that four 7-bit bytes can carry.
// Another family's message is met with silence, but a wrong model byte gets status 4 from the GS70
// and is accepted by the N7. Tessel4 handles data the same way in both modes, yet answers in boot
// code alone.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashData,
    testing::Values(
        DataCase{"stored in boot code", "device-id=\"0x150001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x15, 0x01, 3, {0x12, 0xAB, 0x00, 0xFF}), Status(0x15, 0x01, 0),
                 R"("written": {"boot": [[3, 4]], "normal": []})", Image(16, 3, {0x12, 0xAB, 0x00, 0xFF}), kUntouched},
        DataCase{"stored apart in normal operation", "device-id=\"0x150001\" version=\"1.02\"",
                 Data(0x15, 0x01, 12, {1, 2, 3, 4}), Status(0x15, 0x01, 0),
                 R"("written": {"boot": [], "normal": [[12, 4]]})", kUntouched, Image(16, 12, {1, 2, 3, 4})},
        DataCase{"GS70 refuses another model byte", "device-id=\"0x150001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x15, 0x7F, 0, {1}), Status(0x15, 0x01, 4), R"("written": {"boot": [], "normal": []})",
                 kUntouched, kUntouched},
        DataCase{"N7 takes any model byte", "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x0E, 0x7F, 0, {9}), Status(0x0E, 0x01, 0), R"("written": {"boot": [[0, 1]], "normal": []})",
                 Image(16, 0, {9}), kUntouched},
        DataCase{"past the memory's end", "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x0E, 0x01, 13, {1, 2, 3, 4}), Status(0x0E, 0x01, 4), R"("written": {"boot": [], "normal": []})",
                 kUntouched, kUntouched},
        DataCase{"far past the memory's end", "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x0E, 0x01, 0x0FFFFFFF, {1}), Status(0x0E, 0x01, 4), R"("written": {"boot": [], "normal": []})",
                 kUntouched, kUntouched},
        DataCase{"a nibble byte above 0F",
                 "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 {0xF0, 0x00, 0x3F, 0x2A, 0x0E, 0x01, 0x60, 0, 0, 0, 0, 1, 0x10, 0x00, 0xF7},
                 Status(0x0E, 0x01, 4),
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"a count that the length does not hold",
                 "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 {0xF0, 0x00, 0x3F, 0x2A, 0x0E, 0x01, 0x60, 0, 0, 0, 0, 2, 0x01, 0x00, 0xF7},
                 Status(0x0E, 0x01, 4),
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"another family's message",
                 "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x15, 0x01, 0, {1}),
                 {},
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"KEL stored in boot code", "device-id=\"0x500\" version=\"2.01\" update-mode=\"true\"",
                 KelData(3, {0x12, 0xAB, 0x00, 0xFF}), KelStatus(0), R"("written": {"boot": [[3, 4]], "normal": []})",
                 Image(16, 3, {0x12, 0xAB, 0x00, 0xFF}), kUntouched},
        DataCase{"KEL a count that the length does not hold",
                 "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"",
                 {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x60, 0, 0, 0, 0, 2, 0x01, 0x00, 0xF7},
                 KelStatus(4),
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"KEL past the memory's end", "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"",
                 KelData(13, {1, 2, 3, 4}), KelStatus(4), R"("written": {"boot": [], "normal": []})", kUntouched,
                 kUntouched},
        DataCase{"KEL ignores the newer form",
                 "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"",
                 Data(0x00, 0x00, 0, {1}),
                 {},
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"Tessel4 stores silently in normal operation",
                 "device-id=\"0x120000\" version=\"1.02\"",
                 Data(0x12, 0x00, 1, {5, 6}),
                 {},
                 R"("written": {"boot": [], "normal": [[1, 2]]})",
                 kUntouched,
                 Image(16, 1, {5, 6})},
        DataCase{"Tessel4 refuses silently in normal operation",
                 "device-id=\"0x120000\" version=\"1.02\"",
                 Data(0x12, 0x00, 13, {1, 2, 3, 4}),
                 {},
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"Tessel4 answers in boot code", "device-id=\"0x120000\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x12, 0x00, 1, {5, 6}), Status(0x12, 0x00, 0), R"("written": {"boot": [[1, 2]], "normal": []})",
                 Image(16, 1, {5, 6}), kUntouched}),
    [](const testing::TestParamInfo<DataCase>& info) { return SimCaseName(info.param.name); });

// Writes 100 bytes at 0 and 27 at 100, which touch and must be merged into [0, 127], and one byte
// at 200, which stays a range of its own. The same traffic then has to agree with the manifest's
// counters and with the event log.
TEST(SimFlashDump, MergesWrittenRangesCountsTrafficAndLogsEveryMessage)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0x150002\" version=\"1.02\" update-mode=\"true\" memory-size=\"256\"");
    ASSERT_TRUE(rig.Ready());
    const Bytes first = Counting(100);
    const Bytes second = Counting(27, 3);
    EXPECT_EQ(rig.Exchange(Handshake(0x01, 0x00), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(Data(0x15, 0x02, 0, first), 10), Status(0x15, 0x02, 0));
    EXPECT_EQ(rig.Exchange(Data(0x15, 0x02, 100, second), 10), Status(0x15, 0x02, 0));
    EXPECT_EQ(rig.Exchange(Data(0x15, 0x02, 200, {7}), 10), Status(0x15, 0x02, 0));
    const std::string manifest = rig.DumpFile("manifest.json");
    EXPECT_NE(manifest.find(R"("written": {"boot": [[0, 127], [200, 1]], "normal": []})"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(R"("final_mode": "boot")"), std::string::npos) << manifest;
    // The handshake has 9 bytes and a data message 13 plus two for each byte stored, so the sum is
    // 9 + 213 + 67 + 15 = 304. On the way out there are three status replies of 10 bytes. The
    // handshake adds no reply but counts as one of the four messages in.
    const size_t bytesIn = 9 + (13 + 200) + (13 + 54) + (13 + 2);
    EXPECT_NE(manifest.find("\"bytes_in\": " + std::to_string(bytesIn) + ","), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"("bytes_out": 30,)"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"("messages_in": 4,)"), std::string::npos) << manifest;
    const std::string events = rig.DumpFile("events.jsonl");
    EXPECT_NE(events.find(R"("dir":"in","length":9,"op":"handshake","mode":"boot","model":1,"value":0})"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find(R"("dir":"in","length":67,"op":"data","mode":"boot","number":2,"model":2,"address":100,)"
                          R"("count":27})"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find(R"("dir":"out","length":10,"op":"status","mode":"boot","status":0})"), std::string::npos)
        << events;
}

// Brings the device into boot code and stores a byte there before it is unplugged. After the
// replug the identity must still report boot code and the dump must hold the byte. This scenario
// does not ask for ports that leave, and the same host goes on without reconnecting.
TEST(SimFlashDump, KeepsMemoryAndModeAcrossUnplugAndReplug)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"16\"");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x0E, 0x01, 1), 0), Bytes{});
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(Data(0x0E, 0x01, 2, {0x44}), 10), Status(0x0E, 0x01, 0));
    ASSERT_TRUE(rig.World().Unplug("flash"));
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "unplugged";
    ASSERT_TRUE(rig.World().Replug("flash", 0));
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x0E, 0x01, true, 0, '1', '0', '2'));
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), Image(16, 2, {0x44}));
}

// --- faults ---------------------------------------------------------------

// One step of a fault case: what the host sends and what comes back (empty:
// silence), optionally after waiting for a reboot to pass.
struct Step {
    Bytes send;
    Bytes reply;
    // The wait comes before this step's message is sent, not after it.
    bool afterReboot = false;
};

struct FaultCase {
    const char* name;
    std::string faults;
    std::vector<Step> steps;
    std::string boot;  // the boot-code memory file afterwards, 16 bytes
    // The device most cases use. kOk and kBootIdentity are written for this id and version, so a
    // case with another device must bring its own expected replies.
    std::string midi = "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"";
};

class SimFlashFault : public testing::TestWithParam<FaultCase> {
protected:
    QvScopedTimeScale scale;
};

// Runs the steps against a single rig, so counted faults carry over from one step to the next.
// Checking the boot memory at the end shows whether a message was stored, which the reply alone
// does not tell once the status is scripted.
TEST_P(SimFlashFault, ActsAsTheSwitchSays)
{
    const FaultCase& c = GetParam();
    FlashRig rig(c.midi + " memory-size=\"16\"", c.faults);
    ASSERT_TRUE(rig.Ready());
    for (size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i].afterReboot) {
            ASSERT_TRUE(rig.RebootPassed());
        }
        EXPECT_EQ(rig.Exchange(c.steps[i].send, c.steps[i].reply.size()), c.steps[i].reply) << "step " << i;
    }
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), c.boot);
}

// The status for an accepted data message from the default device of FaultCase.
const Bytes kOk = Status(0x0E, 0x01, 0);
const std::string kKelBoot = "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"";
const Bytes kBootIdentity = Identity(0x0E, 0x01, true, 0, '1', '0', '2');

// Flips the lowest bit of one byte in a copy of the reply. On kOk, byte 8 turns from status 0 into
// 1 and byte 2 from 3F into 3E.
Bytes Corrupted(Bytes reply, size_t at)
{
    reply[at] ^= 0x01;
    return reply;
}

// A scripted status decides about storing too: 2 and 9 leave the memory alone, while 7 on the N7
// and 6 on the TesselLive store. A corrupted reply still means the data was stored. With a reboot
// at message 2, that message and the next are lost, so bytes 1 and 2 stay 0xFF between 1 and 4. In
// the last case 0x20 is acknowledged normally but rests in memory as 0x21.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashFault,
    testing::Values(FaultCase{"scripted status stores nothing",
                              R"(<fault kind="flash-status" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 2)},
                               {Data(0x0E, 1, 1, {2}), Status(0x0E, 0x01, 2)}},
                              kUntouched},
                    FaultCase{"scripted status for two messages, then accepted",
                              R"(<fault kind="flash-status" value="9"/><fault kind="flash-status-count" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 9)},
                               {Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 9)},
                               {Data(0x0E, 1, 0, {1}), kOk},
                               {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 0, {1, 2})},
                    FaultCase{"scripted status 7 stores",
                              R"(<fault kind="flash-status" value="7"/>)",
                              {{Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 7)}},
                              Image(16, 0, {1})},
                    FaultCase{"silence for one data message",
                              R"(<fault kind="flash-data-silent" value="1"/>)",
                              {{Data(0x0E, 1, 0, {1}), {}}, {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 1, {2})},
                    FaultCase{"one corrupted status byte",
                              R"(<fault kind="flash-corrupt-byte" value="8"/>)",
                              {{Data(0x0E, 1, 0, {1}), Corrupted(kOk, 8)}, {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 0, {1, 2})},
                    FaultCase{"one corrupted maker id byte",
                              R"(<fault kind="flash-corrupt-byte" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), Corrupted(kOk, 2)}, {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 0, {1, 2})},
                    FaultCase{"a reboot at data message 2",
                              R"(<fault kind="flash-reboot-after" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), kOk},
                               {Data(0x0E, 1, 1, {2}), {}},
                               {Data(0x0E, 1, 2, {3}), {}},
                               {kInquiry, {}},
                               {kInquiry, kBootIdentity, true},
                               {Data(0x0E, 1, 3, {4}), kOk}},
                              Image(16, 0, {1, 0xFF, 0xFF, 4})},
                    FaultCase{"identity silent once",
                              R"(<fault kind="silent" value="1"/>)",
                              {{kInquiry, {}}, {kInquiry, kBootIdentity}},
                              kUntouched},
                    FaultCase{"silent mode messages",
                              R"(<fault kind="flash-mode-silent"/>)",
                              {{Mode(0x0E, 0x01, 3), {}}, {kInquiry, kBootIdentity}, {Data(0x0E, 1, 0, {1}), kOk}},
                              Image(16, 0, {1})},
                    FaultCase{"KEL scripted status stores nothing",
                              R"(<fault kind="flash-status" value="2"/>)",
                              {{KelData(0, {1}), KelStatus(2)}},
                              kUntouched,
                              kKelBoot},
                    FaultCase{"KEL corrupted status byte",
                              R"(<fault kind="flash-corrupt-byte" value="6"/>)",
                              {{KelData(0, {1}), Corrupted(KelStatus(0), 6)}, {KelData(1, {2}), KelStatus(0)}},
                              Image(16, 0, {1, 2}),
                              kKelBoot},
                    FaultCase{"KEL silence for one data message",
                              R"(<fault kind="flash-data-silent" value="1"/>)",
                              {{KelData(0, {1}), {}}, {KelData(0, {1}), KelStatus(0)}},
                              Image(16, 0, {1}),
                              kKelBoot},
                    FaultCase{"KEL late status reply",
                              R"(<fault kind="flash-late-ms" value="2500"/>)",
                              {{KelData(0, {1}), KelStatus(0)}},
                              Image(16, 0, {1}),
                              kKelBoot},
                    FaultCase{"TesselLive status 6 stores",
                              R"(<fault kind="flash-status" value="6"/>)",
                              {{Data(0x14, 0, 0, {1}), Status(0x14, 0, 6)}},
                              Image(16, 0, {1}),
                              "device-id=\"0x140000\" version=\"1.30\" update-mode=\"true\""},
                    FaultCase{"a stored bit flips after the acknowledgement",
                              R"(<fault kind="flash-flip" value="2"/>)",
                              {{Data(0x0E, 1, 0, {0x10}), kOk}, {Data(0x0E, 1, 1, {0x20, 0x30}), kOk}},
                              Image(16, 0, {0x10, 0x21, 0x30})}),
    [](const testing::TestParamInfo<FaultCase>& info) { return SimCaseName(info.param.name); });

// The device replies with status 4 in place of 0 and does not reboot, so the inquiry is answered
// at once and still reports boot code.
TEST(SimFlashEndOfUpdate, AStopStatusKeepsTheTesselLiveInBootCode)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0x140000\" version=\"1.30\" update-mode=\"true\"",
                 R"(<fault kind="flash-end-status" value="4"/>)");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x14, 0x00, 0), 10), Status(0x14, 0x00, 4));
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x14, 0x00, true, 0, '1', '3', '0')) << "no reboot";
}

// Mode 0 gets no status here although mode-reply is set, and the device stays in boot code. The
// log entry shows that the message arrived and was ignored, so the silence is not that of a lost
// message.
TEST(SimFlashEndOfUpdate, OtherDevicesIgnoreMode0)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0x150001\" version=\"1.02\" update-mode=\"true\" mode-reply=\"status\"");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x15, 0x01, 0), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x15, 0x01, true, 0, '1', '0', '2')) << "no reboot";
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"mode","mode":"boot","to":0,"ignored":true)"),
              std::string::npos);
}

// --- TesselLive patch banks ------------------------------------------------

constexpr size_t kPatchBytes = 160;
// Four banks of 128 patches and one single patch make 513 slots, or 82080 bytes. The tests below
// find bank (00 01) from slot 128, bank (7F 00) from slot 256 and the single patch of (7F 7F) in
// slot 512, the last one.
constexpr size_t kPatchFileBytes = (4 * 128 + 1) * kPatchBytes;

// The host's own packing of a patch message: 23 groups of a top-bit byte
// (bit 6 for the first) and seven 7-bit bytes, the last group padded.
Bytes PatchMessage(u8 bankHigh, u8 bankLow, u8 number, const Bytes& patch)
{
    // Twelve header bytes, 23 groups of eight and the end byte make 197, the length the tests
    // expect when they read a patch. The groups offer 161 places for 160 bytes, so just the last
    // place is padding.
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x00, 0x7B, 0x00, bankHigh, bankLow, number, 0x00};
    for (size_t group = 0; group < 23; ++group) {
        Bytes seven(7, 0);
        u8 tops = 0;
        for (size_t k = 0; k < 7; ++k) {
            const size_t at = group * 7 + k;
            const u8 byte = at < patch.size() ? patch[at] : 0;
            // The top bit of a group's first byte lands in bit 6 and that of its seventh in bit 0,
            // so the collected byte itself stays below 0x80. If 0x80 is the first byte and the
            // others are small, the group begins with 40 and 00.
            tops = u8(tops | (byte >> 7) << (6 - k));
            seven[k] = byte & 0x7F;
        }
        message.push_back(tops);
        message.insert(message.end(), seven.begin(), seven.end());
    }
    message.push_back(0xF7);
    return message;
}

// Answered by a PatchMessage with the same bank and number, or by silence when the device does not
// have that patch.
Bytes PatchRequest(u8 bankHigh, u8 bankLow, u8 number)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x00, 0x7C, 0x00, bankHigh, bankLow, number, 0xF7};
}

// Names neither bank nor number, so it can only be matched to a patch by the order of the
// messages.
const Bytes kPatchAck = {0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x00, 0x7E, 0x00, 0xF7};

// 158 bytes and the checksum as stored (low byte first).
Bytes PatchOf(u8 first, u8 step, u8 low, u8 high)
{
    // Together with the two checksum bytes this gives the 160 bytes of a patch. The checksum is
    // passed in and not computed, so a test can also build a patch whose checksum is wrong.
    Bytes patch(158);
    for (size_t i = 0; i < patch.size(); ++i)
        patch[i] = u8(first + i * step);
    patch.push_back(low);
    patch.push_back(high);
    return patch;
}

const Bytes kZeroPatch = PatchOf(0, 0, 0xFF, 0xFF);
// Byte i holds the value i up to 157, so a misplaced byte would show. The values from 0x80 on also
// exercise the collected top bits, which the zero patch does only in its checksum.
const Bytes kCountingPatch = PatchOf(0, 1, 0xE0, 0xA3);

class SimFlashPatchBanks : public testing::Test {
protected:
    QvScopedTimeScale scale;
    // Has no update-mode, so the device starts in normal operation, where it accepts patches.
    static constexpr char kLive[] = "device-id=\"0x140000\" version=\"1.21\"";
};

// Patches with the checksums worked out by hand are stored and read back in
// their slots; a damaged checksum is refused unanswered; patches the device
// lacks and messages in boot code go unanswered.
TEST_F(SimFlashPatchBanks, StoresPatchesWhoseChecksumHoldsAndAnswersRequests)
{
    FlashRig rig(kLive);
    ASSERT_TRUE(rig.Ready());
    struct Step {
        const char* name;
        Bytes sent;
        Bytes answer;
    };
    // The checksum differs from the valid FF FF in a single bit.
    const Bytes damaged = PatchOf(0, 0, 0xFE, 0xFF);
    // The order matters, since all steps meet the same device. The damaged patch is aimed at a
    // slot that already holds the zero patch, so the read after it can tell a refused message from
    // one that was stored without an answer.
    const Step steps[] = {
        {"zeros to (00 01) 3", PatchMessage(0x00, 0x01, 3, kZeroPatch), kPatchAck},
        {"counting to (7F 7F) 0", PatchMessage(0x7F, 0x7F, 0, kCountingPatch), kPatchAck},
        {"read (00 01) 3", PatchRequest(0x00, 0x01, 3), PatchMessage(0x00, 0x01, 3, kZeroPatch)},
        {"read (7F 7F) 0", PatchRequest(0x7F, 0x7F, 0), PatchMessage(0x7F, 0x7F, 0, kCountingPatch)},
        {"a damaged checksum", PatchMessage(0x00, 0x01, 3, damaged), {}},
        {"still the zeros", PatchRequest(0x00, 0x01, 3), PatchMessage(0x00, 0x01, 3, kZeroPatch)},
        {"(7F 7F) holds patch 0 alone", PatchRequest(0x7F, 0x7F, 1), {}},
        {"no bank (01 00)", PatchRequest(0x01, 0x00, 0), {}},
        {"a patch to a bank it lacks", PatchMessage(0x01, 0x00, 0, kZeroPatch), {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(rig.Exchange(step.sent, step.answer.size()), step.answer);
    }
    const std::string dumped = rig.DumpFile("patches.bin");
    ASSERT_EQ(dumped.size(), kPatchFileBytes);
    // Patch 3 of bank (00 01) is slot 131 and begins at byte 20960. The patch of (7F 7F) is slot
    // 512 and fills the last 160 bytes of the file.
    EXPECT_EQ(dumped.substr((128 + 3) * kPatchBytes, kPatchBytes), Text(kZeroPatch));
    EXPECT_EQ(dumped.substr(512 * kPatchBytes, kPatchBytes), Text(kCountingPatch));
}

// Uses a patch whose checksum holds and a bank the device has, so boot code is the one reason left
// for the silence.
TEST_F(SimFlashPatchBanks, BootCodeKeepsNoPatches)
{
    FlashRig rig("device-id=\"0x140000\" version=\"1.21\" update-mode=\"true\"");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 0, kZeroPatch), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(PatchRequest(0x00, 0x00, 0), 0), Bytes{});
}

// A patch-banks file is what the device starts with, and its dump what a
// resumed device starts with.
TEST_F(SimFlashPatchBanks, StartsFromItsFileAndResumesFromItsDump)
{
    QvTempFolder folder;
    std::string file(kPatchFileBytes, '\0');
    // The two patches alternate from slot to slot, so reading a neighbouring slot would return the
    // wrong one. Slot 261, read below, is odd and holds the counting patch.
    for (size_t slot = 0; slot < 4 * 128 + 1; ++slot)
        file.replace(slot * kPatchBytes, kPatchBytes, Text(slot % 2 == 0 ? kZeroPatch : kCountingPatch));
    ASSERT_TRUE(QvWriteTestFile(folder / "patches.bin", file));
    {
        FlashRig rig(std::string(kLive) + " patch-banks=\"" + (folder / "patches.bin") + "\"");
        ASSERT_TRUE(rig.Ready());
        EXPECT_EQ(rig.Exchange(PatchRequest(0x7F, 0x00, 5), 197), PatchMessage(0x7F, 0x00, 5, kCountingPatch));
        EXPECT_EQ(rig.Exchange(PatchMessage(0x7F, 0x00, 5, kZeroPatch), 9), kPatchAck);
        // Applies the same change to the expected text, so the comparison covers all 513 slots and
        // shows that no other patch was touched.
        file.replace((256 + 5) * kPatchBytes, kPatchBytes, Text(kZeroPatch));
        EXPECT_EQ(rig.DumpFile("patches.bin"), file);
        // The dump outlives the rig only in a copy.
        ASSERT_TRUE(QvWriteTestFile(folder / "manifest.json", rig.DumpFile("manifest.json")));
        // The first DumpFile call has already stopped the world, so these are plain copies. They
        // overwrite the patches.bin the device started from, and the folder then holds a complete
        // dump to resume from.
        for (const char* name : {"memory-normal.bin", "memory-boot.bin", "patches.bin"})
            ASSERT_TRUE(QvWriteTestFile(folder / name, rig.DumpFile(name)));
    }
    // Given no patch-banks setting, so the zero patch it returns can come only from the resumed
    // dump.
    FlashRig resumed(std::string(kLive) + " resume=\"" + folder.Path() + "\"");
    ASSERT_TRUE(resumed.Ready());
    EXPECT_EQ(resumed.Exchange(PatchRequest(0x7F, 0x00, 5), 197), PatchMessage(0x7F, 0x00, 5, kZeroPatch));
}

struct PatchFaultCase {
    const char* name;
    std::string faults;
    // Pairs of a message sent and the answer to it; an empty answer stands for silence.
    std::vector<std::pair<Bytes, Bytes>> exchanges;
};

// Takes the time scale and the scenario text from the patch-bank fixture and adds just the
// parameter, so the plain patch tests and the fault table describe the same device.
class SimFlashPatchFaults : public SimFlashPatchBanks, public testing::WithParamInterface<PatchFaultCase> {};

TEST_P(SimFlashPatchFaults, AnswerAsTheSwitchSays)
{
    const PatchFaultCase& c = GetParam();
    FlashRig rig(kLive, c.faults);
    ASSERT_TRUE(rig.Ready());
    for (const auto& [sent, answer] : c.exchanges)
        EXPECT_EQ(rig.Exchange(sent, answer.size()), answer);
}

Bytes WithByte(Bytes bytes, size_t at, u8 value)
{
    bytes[at] = value;
    return bytes;
}

// The reply a read of patch 7 gives when nothing interferes. The fault cases change single bytes
// of it.
const Bytes kStored = PatchMessage(0x00, 0x00, 7, kZeroPatch);

// Message positions follow from the packing: byte 158 is 22 * 7 + 4, its group starts at 12 + 22 *
// 8 = 188, and after the top-bit byte it lies at 193. For byte 40, which is 5 * 7 + 5, the same
// sum gives 58. The silent bank's value 32512 is 0x7F00, bank (7F 00). A dropped request or a bad
// checksum affects one reply, and the next read shows the stored patch intact.
INSTANTIATE_TEST_SUITE_P(Faults, SimFlashPatchFaults,
                         testing::Values(PatchFaultCase{"one request dropped",
                                                        R"(<fault kind="patch-drop" value="1"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), {}},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}},
                                         // Bits 0-6 of byte 158 travel in message byte 193.
                                         PatchFaultCase{"one reply with a bad checksum",
                                                        R"(<fault kind="patch-bad-checksum" value="1"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), WithByte(kStored, 193, 0x7E)},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}},
                                         PatchFaultCase{"one patch stored unacknowledged",
                                                        R"(<fault kind="patch-no-ack" value="1"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kZeroPatch), {}},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}},
                                         // Bits 0-6 of patch byte 40 travel in message byte 58.
                                         PatchFaultCase{"a stored bit flips after the acknowledgement",
                                                        R"(<fault kind="patch-flip" value="2"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kCountingPatch), kPatchAck},
                                                         {PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), WithByte(kStored, 58, 0x01)}}},
                                         PatchFaultCase{"a silent bank",
                                                        R"(<fault kind="patch-bank-silent" value="32512"/>)",
                                                        {{PatchRequest(0x7F, 0x00, 0), {}},
                                                         {PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}}),
                         [](const testing::TestParamInfo<PatchFaultCase>& info) {
                             return SimCaseName(info.param.name);
                         });

// The patch that unplugs the device is stored and acknowledged first.
TEST_F(SimFlashPatchBanks, UnplugsAfterAcknowledgingTheSwitchsPatch)
{
    FlashRig rig(kLive, R"(<fault kind="patch-unplug-after" value="2"/>)");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 7, kCountingPatch), kPatchAck.size()), kPatchAck);
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    // The acknowledgement must arrive in full although the device is unplugged by the time the
    // exchange has ended. The check before this line shows that the first patch did not trigger
    // the switch.
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 8, kZeroPatch), kPatchAck.size()), kPatchAck);
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"unplug","mode":"normal")"), std::string::npos);
    EXPECT_EQ(rig.DumpFile("patches.bin").substr(8 * kPatchBytes, kPatchBytes), Text(kZeroPatch));
}

// The patch that reboots the device is lost unanswered, as is what comes
// during the reboot; afterwards the device answers from the banks it kept.
TEST_F(SimFlashPatchBanks, RebootsOnTheSwitchsPatchWithoutStoringIt)
{
    // Both patches go to the same slot. Reading the counting patch after the reboot therefore
    // proves that the zero patch was not stored and that the earlier one survived.
    FlashRig rig(kLive, R"(<fault kind="patch-reboot-after" value="2"/>)");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 7, kCountingPatch), kPatchAck.size()), kPatchAck);
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 7, kZeroPatch), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(PatchRequest(0x00, 0x00, 7), 0), Bytes{});
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(PatchRequest(0x00, 0x00, 7), 197), PatchMessage(0x00, 0x00, 7, kCountingPatch));
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("rebooted":true)"), std::string::npos);
}

// --- PDX ports ------------------------------------------------------------

// Ports that are listed only while the device is plugged.
const std::string kLeaves = "stays=\"false\"";

struct PdxCase {
    const char* name;
    std::string midi;
    // Passed on in the Mode message: 1 for a device that starts in normal operation, 3 for one
    // that starts in boot code.
    u8 mode;
    Bytes after;  // the identity answer once the reboot is over
};

class SimFlashPdxPorts : public testing::TestWithParam<PdxCase> {
protected:
    QvScopedTimeScale scale;
};

// With ports that leave, a reboot looks like an unplug: the device is not plugged and its ports
// are not listed until the time has passed. The returned ports have to be looked up again, so the
// test reconnects before it asks for the identity.
TEST_P(SimFlashPdxPorts, LeaveOnTheModeMessageAndComeBackUnderTheirNames)
{
    const PdxCase& c = GetParam();
    FlashRig rig(c.midi, "", kLeaves);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x11, 0x02, c.mode), 0), Bytes{});
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_FALSE(rig.PortsListed());
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    ASSERT_TRUE(rig.PortsListed());
    ASSERT_TRUE(rig.Reconnect());
    EXPECT_EQ(rig.Exchange(kInquiry, 17), c.after);
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"ports-away")"), std::string::npos);
}

// One case for each direction. Both devices are given the same version, so the boot mark is all
// that differs between the two answers.
INSTANTIATE_TEST_SUITE_P(Table, SimFlashPdxPorts,
                         testing::Values(PdxCase{"mode 1", "device-id=\"0x110002\" version=\"1.10\"", 1,
                                                 Identity(0x11, 0x02, true, 0, '1', '1', '0')},
                                         PdxCase{"mode 3",
                                                 "device-id=\"0x110002\" version=\"1.10\" update-mode=\"true\"", 3,
                                                 Identity(0x11, 0x02, false, 0, '1', '1', '0')}),
                         [](const testing::TestParamInfo<PdxCase>& info) { return SimCaseName(info.param.name); });

// The scenario asks for ports that leave, but the fault overrides it, so the device stays plugged
// and the first host keeps working without a reconnect. It is silent during the reboot all the
// same.
TEST(SimFlashPdxPortsSwitch, KeptByARebootThatKeepsThem)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0x110001\" version=\"1.10\"", R"(<fault kind="flash-ports-stay"/>)", kLeaves);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x11, 0x01, 1), 0), Bytes{});
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    EXPECT_TRUE(rig.PortsListed());
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x11, 0x01, true, 0, '1', '1', '0'));
}

// The full reboot time is allowed to pass first; otherwise the missing ports could just mean that
// the device is still on its way back.
TEST(SimFlashPdxPortsSwitch, GoneForGoodWhenTheyDoNotComeBack)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0x110001\" version=\"1.10\"", R"(<fault kind="flash-ports-gone"/>)", kLeaves);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x11, 0x01, 1), 0), Bytes{});
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_FALSE(rig.PortsListed());
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"ports-gone")"), std::string::npos);
}

// The second data message is stored and acknowledged before the device vanishes, so the host sees
// a normal status and then no device. The dump is still written when the world stops and contains
// both bytes.
TEST(SimFlashFaultUnplug, AnswersItsDataMessageThenItsPortsVanish)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\" memory-size=\"16\"",
                 R"(<fault kind="flash-unplug-after" value="2"/>)");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 0, {1}), 10), kOk);
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 1, {2}), 10), kOk);
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"unplug","mode":"boot")"), std::string::npos);
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), Image(16, 0, {1, 2}));
}

TEST(SimFlashFaultLate, AStatusReplyComesTheSetTimeLater)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 R"(<fault kind="flash-late-ms" value="3000"/>)");
    ASSERT_TRUE(rig.Ready());
    const QvStopwatch watch;
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 0, {1}), 10), kOk);
    // Only the lower bound is checked, so a slow machine cannot make the test fail. The delay
    // belongs to status replies; the inquiry below is not timed.
    EXPECT_GE(watch.ClockMs(), 3000u);
    EXPECT_EQ(rig.Exchange(kInquiry, 17), kBootIdentity) << "identity replies are not late";
}

// --- link rate ----------------------------------------------------------------

struct Completion {
    // Zero means not yet completed. It is atomic because the completion may be reported from
    // another thread while the test is polling it.
    std::atomic<u64> atMs{0};
    // A plain function pointer carries no object, so the address of the Completion travels in the
    // request's context.
    static void Done(QvMidiSysExRequest* request)
    {
        static_cast<Completion*>(request->completionContext)->atMs = QvClock::NowMs();
    }
};

class SimFlashLink : public QvClockScaleTest {};

// Sends through the platform directly and not through the host, because the moment of completion
// is reported to the request itself. The host still receives the reply, so both directions are
// timed from the same start.
TEST_F(SimFlashLink, ABytesPerSecondLimitPacesBothWaysAndCompletesWithTheLastByte)
{
    QvSimTestWorld sim(Scenario("device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"", "",
                                "link-bytes-per-second=\"3125\""));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SimMidiWorld midi;
    SimMidiHost host(midi);
    ASSERT_TRUE(host.Connect("Flash In", "Flash Out"));
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    ASSERT_EQ(midi.ClientCreate("sender", client), kQvMidiOK);
    ASSERT_EQ(midi.OutputPortCreate(client, "out", out), kQvMidiOK);
    QvMidiRef destination = 0;
    // Keeps the last destination found. The scenario has a single device with one port, which is
    // the one wanted.
    for (u32 i = 0; i < midi.GetNumberOfDestinations(); ++i)
        destination = midi.GetDestination(i);

    const Bytes message = Data(0x0E, 0x01, 0, Counting(120));
    // 13 bytes of framing and 120 bytes sent as two nibbles each. The times checked below are
    // worked out from this length.
    ASSERT_EQ(message.size(), 253u);
    Completion completion;
    QvMidiSysExRequest request{};
    // The request points at the message and at the completion, both locals. The test waits for the
    // completion before it ends, so they outlive the transfer.
    request.destination = destination;
    request.data = message.data();
    request.bytesToSend = u32(message.size());
    request.completionProc = Completion::Done;
    request.completionContext = &completion;
    const u64 startMs = QvClock::NowMs();
    ASSERT_EQ(midi.SendSysEx(&request), kQvMidiOK);
    ASSERT_TRUE(host.WaitForBytes(10));
    // Taken as soon as the reply is complete and before the wait for the completion, which could
    // otherwise add to it.
    const u64 replyMs = QvClock::NowMs() - startMs;
    ASSERT_TRUE(QvWaitUntil([&] { return completion.atMs.load() != 0; }));
    EXPECT_EQ(host.Received(), kOk);
    // 253 bytes at 3125 bytes/s take 80.96 ms; the 10-byte reply 3.2 ms more.
    EXPECT_GE(completion.atMs - startMs, 81u);
    // The upper bounds leave 20 seconds of slack for a busy machine and catch just a transfer that
    // hangs or is timed wrongly by far.
    EXPECT_LT(completion.atMs - startMs, 81u + 20000u);
    // 80.96 ms and 3.2 ms make 84.16 ms, rounded up to 85 whole milliseconds.
    EXPECT_GE(replyMs, 81u + 4u);
    EXPECT_LT(replyMs, 85u + 20000u);
}

// Here the reply is what takes the time. At 3125 bytes per second a reply of 3125 bytes fills
// exactly one second, and the request's 8 bytes add 2.56 ms, so 1003 is the sum rounded up.
TEST_F(SimFlashLink, ALongReplyArrivesNoFasterThanTheRate)
{
    QvSimTestWorld sim(R"(<quorvel-sim><device id="echo"><midi model="sysex-echo" reply-size="3125">
<platform-port device="Echo" source="Echo Out" destination="Echo In" link-bytes-per-second="3125"/>
</midi></device></quorvel-sim>)");
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SimMidiWorld midi;
    SimMidiHost host(midi);
    ASSERT_TRUE(host.Connect("Echo In", "Echo Out"));
    const QvStopwatch watch;
    ASSERT_TRUE(host.Send({0xF0, 0x00, 0x3F, 0x2A, 0x05, 0x11, 0x22, 0xF7}));
    ASSERT_TRUE(host.WaitForBytes(3125));
    // 8 bytes there, 3125 back: 2.56 ms and one second.
    EXPECT_GE(watch.ClockMs(), 1003u);
    EXPECT_EQ(host.Received().size(), 3125u);
}

// --- the image taken -------------------------------------------------------

// A flash image file as the maker's tools write one: "FORM" size "QvFF",
// "HEAD" (52 bytes: header word, version word, product id, compression,
// uncompressed size, the rest zero), "data" (the payload, zlib when compressed).
Bytes FlashImage(u32 versionWord, const Bytes& payload, bool compressed)
{
    // Writes the most significant byte first, the order used for the sizes as well as for the
    // header's words.
    const auto word = [](Bytes& out, u32 value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(u8(value >> shift));
    };
    Bytes data = payload;
    if (compressed) {
        // The buffer starts at the largest size zlib may need. compress2 then puts the real size
        // into the same variable, and the buffer is cut down to it.
        uLongf size = compressBound(uLong(payload.size()));
        data.assign(size, 0);
        EXPECT_EQ(compress2(data.data(), &size, payload.data(), uLong(payload.size()), 9), Z_OK);
        data.resize(size);
    }
    Bytes head;
    for (const u32 value : {0u, versionWord, 0x150001u, u32(compressed), compressed ? u32(payload.size()) : 0u})
        word(head, value);
    // The five words fill 20 bytes and the rest up to 52 is zero. The product id written among
    // them is fixed at 0x150001, so an image fits the device of the tests below.
    head.resize(52, 0);
    Bytes body = {'Q', 'v', 'F', 'F', 'H', 'E', 'A', 'D'};
    word(body, u32(head.size()));
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    word(body, u32(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    // A chunk of odd length is followed by a zero byte that its own size does not count. The size
    // after FORM does include it, since that is taken from the finished body.
    if (data.size() % 2 != 0)
        body.push_back(0);
    Bytes file = {'F', 'O', 'R', 'M'};
    word(file, u32(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Differs from the 1.02 the device starts with, so the identity answer tells whether the image was
// taken.
constexpr u32 kImageVersion = 1u << 24 | 1u << 20;  // 1.10
// The image's payload is built from these same messages, so sending them is the update itself. The
// two runs lie far apart, at 0x100 and 0x2000, and sending one leaves the other's range unwritten.
const Bytes kCodeRun = Data(0x15, 0x01, 0x100, Counting(16));
const Bytes kTailRun = Data(0x15, 0x01, 0x2000, Counting(16, 3));

struct ImageStep {
    Bytes send;
    size_t reply = 0;  // bytes the device answers with
    // The test waits for the reboot after this step, before it sends the next one.
    bool reboots = false;
};

struct ImageCase {
    const char* name;
    std::string faults;
    bool compressed;
    std::vector<ImageStep> steps;
    bool taken;  // the device then answers with the image's version
};

class SimFlashImage : public testing::TestWithParam<ImageCase> {
protected:
    QvScopedTimeScale scale;
};

// The payload is a run of data, a mode 3 message and a second run. The device reports the image's
// version once both runs are in its memory, whichever mode they were stored in, and keeps 1.02 if
// a part is missing or differs.
TEST_P(SimFlashImage, AnswersTheImagesVersionOnlyOnceItHoldsAllOfIt)
{
    const ImageCase& c = GetParam();
    QvTempFolder folder;
    Bytes payload = kCodeRun;
    const Bytes leave = Mode(0x15, 0x01, 3);
    payload.insert(payload.end(), leave.begin(), leave.end());
    payload.insert(payload.end(), kTailRun.begin(), kTailRun.end());
    ASSERT_TRUE(QvWriteTestFile(folder / "image.flash", Text(FlashImage(kImageVersion, payload, c.compressed))));
    FlashRig rig("device-id=\"0x150001\" version=\"1.02\" image=\"" + (folder / "image.flash") + "\"", c.faults);
    ASSERT_TRUE(rig.Ready());
    const Bytes old = Identity(0x15, 0x01, false, 0, '1', '0', '2');
    EXPECT_EQ(rig.Exchange(kInquiry, old.size()), old) << "before the update";
    // Replies are not compared here. The expected count just makes the exchange wait for them,
    // since a refusal is also a 10-byte status and the outcome is judged by the version
    // afterwards.
    for (const ImageStep& step : c.steps) {
        (void)rig.Exchange(step.send, step.reply);
        if (step.reboots) {
            ASSERT_TRUE(rig.RebootPassed());
        }
    }
    const Bytes now = c.taken ? Identity(0x15, 0x01, false, 0, '1', '1', '0') : old;
    EXPECT_EQ(rig.Exchange(kInquiry, now.size()), now);
    EXPECT_NE(rig.DumpFile("manifest.json").find(c.taken ? "\"final_version\": \"1.10\"" : "\"final_version\": \"1.02\""),
              std::string::npos);
}

// The mode message inside the payload need not be sent for the image to count: two data runs in
// normal operation are enough. The refused cases differ in cause but leave the same gap. With a
// flipped bit all messages are accepted, yet the memory no longer equals the image, so the version
// stays old.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashImage,
    testing::Values(
        ImageCase{"whole image in normal operation", "", false, {{kCodeRun, 10}, {kTailRun, 10}}, true},
        ImageCase{"compressed image", "", true, {{kCodeRun, 10}, {kTailRun, 10}}, true},
        ImageCase{"code in boot code then the rest",
                  "",
                  false,
                  {{Mode(0x15, 0x01, 1), 0, true}, {kCodeRun, 10}, {Mode(0x15, 0x01, 3), 0, true}, {kTailRun, 10}},
                  true},
        ImageCase{"interrupted before its last message", "", false, {{kCodeRun, 10}}, false},
        ImageCase{"last message refused for its model",
                  "",
                  false,
                  {{kCodeRun, 10}, {Data(0x15, 0x02, 0x2000, Counting(16, 3)), 10}},
                  false},
        ImageCase{"every message refused by status", R"(<fault kind="flash-status" value="4"/>)", false,
                  {{kCodeRun, 10}, {kTailRun, 10}}, false},
        ImageCase{"a stored bit flipped", R"(<fault kind="flash-flip" value="2"/>)", false,
                  {{kCodeRun, 10}, {kTailRun, 10}}, false}),
    [](const testing::TestParamInfo<ImageCase>& info) { return SimCaseName(info.param.name); });

// The image named by its absolute path or by one relative to the scenario
// file's folder: a file that is no flash image stops the world, its message
// naming the file it read.
TEST(SimFlashImageFile, AFileThatIsNoFlashImageStopsTheWorld)
{
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "image.flash", "FORMjunk"));
    const std::string scenario = folder / "world.xml";
    // The relative name must lead to the same file as the absolute one, so both rounds expect the
    // same full path in the message.
    for (const std::string& given : {folder / "image.flash", std::string("image.flash")}) {
        SCOPED_TRACE(given);
        ASSERT_TRUE(QvWriteTestFile(scenario,
                                    Scenario("device-id=\"0x150001\" version=\"1.02\" image=\"" + given + "\"")));
        QvSimTestWorld sim(QvSimScenarioFile{scenario});
        EXPECT_FALSE(sim.Started());
        EXPECT_EQ(sim.Error(), scenario + ":3: \"image\" of <midi> cannot be used: \"" + (folder / "image.flash") +
                                   "\": not a \"QvFF\" or \"QvFL\" flash image");
    }
}

// --- settings -------------------------------------------------------------

struct SettingsCase {
    const char* name;
    std::string scenario;
    // Starts with the line number, since the test puts the scenario's path and a colon in front of
    // it.
    std::string error;  // after "<scenario path>:"
};

class SimFlashSettings : public testing::TestWithParam<SettingsCase> {};

// Compares the whole error text, so a second message or a different line number would fail the
// case.
TEST_P(SimFlashSettings, StopTheWorldsStartWithOneMessageNamingFileAndLine)
{
    const SettingsCase& c = GetParam();
    QvSimTestWorld sim(c.scenario);
    EXPECT_FALSE(sim.Started());
    EXPECT_EQ(sim.Error(), sim.ScenarioPath() + ":" + c.error);
}

const std::string kNoSuchFile = "/nonexistent/flash-memory.bin";

INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashSettings,
    testing::Values(
        SettingsCase{"mode reply", Scenario("device-id=\"0x150001\" version=\"1.02\" mode-reply=\"maybe\""),
                     "3: \"mode-reply\" of <midi> is not none or status: \"maybe\""},
        SettingsCase{"boot id of another family",
                     Scenario("device-id=\"0x120007\" version=\"1.02\" boot-id=\"0x110006\""),
                     "3: \"boot-id\" of <midi> is not a device id of the device's family"},
        SettingsCase{"KEL boot id of a family", Scenario("device-id=\"0x500\" version=\"1.02\" boot-id=\"0x150001\""),
                     "3: \"boot-id\" of <midi> is not a device id of the device's family"},
        SettingsCase{"no version", Scenario("device-id=\"0x150001\""), "3: <midi> needs the attribute \"version\""},
        SettingsCase{"reboot time", Scenario("device-id=\"0x150001\" version=\"1.02\" reboot-ms=\"-1\""),
                     "3: \"reboot-ms\" of <midi> is not a number: \"-1\""},
        SettingsCase{"memory size", Scenario("device-id=\"0x150001\" version=\"1.02\" memory-size=\"0\""),
                     "3: \"memory-size\" of <midi> is out of range (1 to 0x1000000): 0"},
        SettingsCase{"memory file", Scenario("device-id=\"0x150001\" version=\"1.02\" memory=\"" + kNoSuchFile + "\""),
                     "3: \"memory\" of <midi> cannot be read: \"" + kNoSuchFile + "\": No such file or directory"},
        SettingsCase{"empty dump", Scenario("device-id=\"0x150001\" version=\"1.02\" dump=\"\""),
                     "3: \"dump\" of <midi> is empty"},
        SettingsCase{
            "resume from nothing", Scenario("device-id=\"0x150001\" version=\"1.02\" resume=\"/nonexistent/dump\""),
            "3: \"resume\" of <midi> cannot be used: \"/nonexistent/dump\": memory-normal.bin: No such file or "
            "directory"},
        SettingsCase{"unknown setting", Scenario("device-id=\"0x150001\" version=\"1.02\" reboot=\"5\""),
                     "3: unknown attribute \"reboot\" of <midi>"},
        SettingsCase{"link rate",
                     Scenario("device-id=\"0x150001\" version=\"1.02\"", "", "link-bytes-per-second=\"0\""),
                     "4: \"link-bytes-per-second\" of <platform-port> is out of range (1 to 0x5F5E100): 0"},
        SettingsCase{
            "fault value",
            Scenario("device-id=\"0x150001\" version=\"1.02\"", "<fault kind=\"flash-reboot-after\" value=\"0\"/>\n"),
            "6: \"value\" of <fault> is out of range (1 to 0xFFFFFFFF): 0"},
        SettingsCase{
            "status above a data byte",
            Scenario("device-id=\"0x150001\" version=\"1.02\"", "<fault kind=\"flash-status\" value=\"128\"/>\n"),
            "6: \"value\" of <fault> is out of range (0 to 127): 128"},
        SettingsCase{"late by more than an hour",
                     Scenario("device-id=\"0x150001\" version=\"1.02\"",
                              "<fault kind=\"flash-late-ms\" value=\"4294967295\"/>\n"),
                     "6: \"value\" of <fault> is out of range (1 to 0x36EE80): 4294967295"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return SimCaseName(info.param.name); });

TEST(SimFlashSettingsFile, AMemoryFileLargerThanTheMemoryIsRefused)
{
    QvTempFolder folder;
    // 17 characters, one more than the memory of 16 bytes can hold.
    ASSERT_TRUE(QvWriteTestFile(folder / "memory.bin", "0123456789ABCDEFG"));
    QvSimTestWorld sim(Scenario("device-id=\"0x150001\" version=\"1.02\" memory-size=\"16\" memory=\"" +
                                (folder / "memory.bin") + "\""));
    EXPECT_FALSE(sim.Started());
    EXPECT_EQ(sim.Error(), sim.ScenarioPath() + ":3: \"memory\" of <midi> holds more than the memory size, 16 bytes");
}

// A device unplugged in boot code with something in each memory comes back in
// the next world as it was, with nothing written there yet.
TEST(SimFlashSettingsFile, AResumedDumpGivesEachModeItsMemoryAndTheModeLeft)
{
    QvScopedTimeScale scale;
    // This rig stays alive to the end of the test because its folder holds the dump that the
    // second one resumes from.
    FlashRig before("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"8\"");
    ASSERT_TRUE(before.Ready());
    EXPECT_EQ(before.Exchange(Data(0x0E, 1, 0, {'n'}), 10), kOk);
    EXPECT_EQ(before.Exchange(Mode(0x0E, 0x01, 1), 0), Bytes{});
    ASSERT_TRUE(before.RebootPassed());
    EXPECT_EQ(before.Exchange(Data(0x0E, 1, 1, {'b'}), 10), kOk);
    // Reading the manifest stops the first world. That is what writes the dump, so it has to
    // happen before the second rig starts.
    ASSERT_NE(before.DumpFile("manifest.json"), "(missing)");

    FlashRig after("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"8\" resume=\"" + before.DumpFolder() + "\"");
    ASSERT_TRUE(after.Ready());
    EXPECT_EQ(after.Exchange(kInquiry, 17), kBootIdentity);
    EXPECT_EQ(after.DumpFile("memory-normal.bin"), Image(8, 0, {'n'}));
    EXPECT_EQ(after.DumpFile("memory-boot.bin"), Image(8, 1, {'b'}));
    // The memories hold one byte each from the earlier world, but the list of written ranges
    // covers the current world alone and starts empty.
    EXPECT_NE(after.DumpFile("manifest.json").find(R"("written": {"boot": [], "normal": []})"), std::string::npos);
}

// The folder holds no dump to resume from, yet the error names the conflict between the two
// settings and not the missing files.
TEST(SimFlashSettingsFile, ResumeAndMemoryExcludeEachOther)
{
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "memory.bin", "0123"));
    QvSimTestWorld sim(Scenario("device-id=\"0x150001\" version=\"1.02\" memory=\"" + (folder / "memory.bin") +
                                "\" resume=\"" + folder.Path() + "\""));
    EXPECT_FALSE(sim.Started());
    EXPECT_EQ(sim.Error(), sim.ScenarioPath() + ":3: \"resume\" and \"memory\" of <midi> exclude each other");
}

// The write at address 1 happens in normal operation, so it changes that copy alone and the boot
// memory keeps the file's bytes. Four bytes fill half of the memory, and the other half stays
// 0xFF.
TEST(SimFlashSettingsFile, AMemoryFileIsTheInitialContentOfBothModes)
{
    QvScopedTimeScale scale;
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "memory.bin", "0123"));
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"8\" memory=\"" + (folder / "memory.bin") + "\"");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 1, {'x'}), 10), kOk);
    // The expected text is the file's 0123 with x stored over the 1. It merely looks like a
    // hexadecimal number.
    EXPECT_EQ(rig.DumpFile("memory-normal.bin"), std::string("0x23\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), std::string("0123\xFF\xFF\xFF\xFF", 8));
}

}  // namespace
