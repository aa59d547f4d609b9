// The first-generation pass-thru model ("wl-r63") spoken to report by report,
// as the protocol has it: a remote unit behind the receiver's controller
// that takes an MCU image and what it answers afterwards.
#include "SimFaultSwitches.h"
#include "SimScenarioLoader.h"
#include "SimWirelessR63.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using Report = std::array<u8, 64>;

class AnswerLink : public SimHidLink {
public:
    void Input(u8, std::vector<u8> report) override { answers.push_back(std::move(report)); }
    void Unplug(u32) override {}
    std::vector<std::vector<u8>> answers;
};

// The model of a scenario's one HID unit, with the link its answers come on.
class WirelessUnitModel {
public:
    explicit WirelessUnitModel(const std::string& hid)
    {
        const std::string text = "<quorvel-sim><device id=\"unit\">"
                                 "<usb vendor=\"0x0582\" product=\"0x01A0\" location=\"1\" name=\"Pass-Thru\"/>"
                                 "<hid model=\"wl-r63\" " +
                                 hid + "/></device></quorvel-sim>";
        std::string error;
        loaded = SimScenarioLoader::LoadText(text, "wl.xml", scenario, error);
        EXPECT_TRUE(loaded) << error;
        if (loaded)
            model = std::make_unique<SimWirelessR63>(*scenario.devices.at(0).hid, faults);
    }

    // One command report (letter, second byte, then data; the rest 0xFF)
    // and its answer.
    std::vector<u8> Send(u8 letter, u8 second = 0xFF, const u8* data = nullptr, size_t size = 0)
    {
        Report report;
        report.fill(0xFF);
        report[0] = letter;
        report[1] = second;
        std::copy(data, data + size, report.begin() + 2);
        link.answers.clear();
        model->Output(0, report, link);
        return link.answers.empty() ? std::vector<u8>() : link.answers.back();
    }

    // Erases the MCU and writes one page of 136 bytes in pieces of 62, each
    // after a poll for its sequence byte; the answer to 'E'.
    u8 WritePage(const std::vector<u8>& page)
    {
        const u8 erased = Send('E').at(0);
        std::vector<u8> answer = Send('P', 0x00);
        for (size_t at = 0; at < page.size() && answer.at(0) == 'P' && answer.at(1) != 0xFF; at += 62)
            answer = Send('P', answer.at(1), page.data() + at, std::min<size_t>(62, page.size() - at));
        EXPECT_TRUE(answer.size() == 64 && answer[0] == 'P' && answer[1] == 0xFF) << "the page was not taken";
        return erased;
    }

    bool loaded = false;

private:
    SimScenario scenario;
    SimFaultSwitches faults;
    std::unique_ptr<SimWirelessR63> model;
    AnswerLink link;
};

// The controller in its receivers' pass-thru mode with the link up: every
// command but 'R' and 'C' reaches the remote unit, here a receiver in its
// boot loader (type code 'T') that knows an auxiliary image.
constexpr const char* kBehindController =
    R"(unit-class="controller" type-code="0x45" controller-mode="2" link-up="true" )"
    R"(remote-unit-class="receiver" remote-type-code="0x54" remote-aux-image="A1A2A3A4" )"
    R"(remote-aux-version-after="02000000" )";
constexpr const char* kBecomesTransmitter = R"(remote-unit-class-after="transmitter" remote-type-code-after="0x64")";

struct ImageCase {
    const char* name;
    std::string hid;
    u8 imageStart;     // the page's first byte: 0xA1 starts the auxiliary image
    u8 typeCodeAfter;  // identify's byte 15 once the page is in
    u8 eraseAnswer;    // the letter 'E' is answered with then
    u8 auxMajorAfter;  // identify's byte 6
};

// Identify's type code and auxiliary version, and the letter that answers
// 'E', before and after the page: only the auxiliary image changes the unit,
// and only a unit told so changes its class and type code with it.
TEST(SimWirelessR63Test, AUnitChangesWithItsAuxiliaryImageAsToldAndNotOtherwise)
{
    const ImageCase cases[] = {
        {"the beltpack becomes a transmitter", std::string(kBehindController) + kBecomesTransmitter, 0xA1, 0x64, 'E',
         2},
        {"another image changes nothing", std::string(kBehindController) + kBecomesTransmitter, 0xB1, 0x54, 'K', 1},
        {"a unit told no class keeps it", kBehindController, 0xA1, 0x54, 'K', 2},
    };
    for (const ImageCase& row : cases) {
        SCOPED_TRACE(row.name);
        WirelessUnitModel unit(row.hid);
        ASSERT_TRUE(unit.loaded);
        const std::vector<u8> before = unit.Send('D');
        ASSERT_EQ(before.size(), 64u);
        EXPECT_EQ(before[0], 'D');
        EXPECT_EQ(before[15], 0x54);
        EXPECT_EQ(before[6], 1);
        std::vector<u8> page(136, 0x5A);
        page[0] = row.imageStart;
        page[1] = u8(row.imageStart + 1);
        page[2] = u8(row.imageStart + 2);
        page[3] = u8(row.imageStart + 3);
        EXPECT_EQ(unit.WritePage(page), 'K') << "a receiver answers the erase with 'K'";
        const std::vector<u8> after = unit.Send('D');
        ASSERT_EQ(after.size(), 64u);
        EXPECT_EQ(after[15], row.typeCodeAfter);
        EXPECT_EQ(after[6], row.auxMajorAfter);
        EXPECT_EQ(unit.Send('E').at(0), row.eraseAnswer);
        // The controller itself still answers once the link is down.
        EXPECT_EQ(unit.Send('C').at(0), 'C');
        EXPECT_EQ(unit.Send('D').at(15), 'E');
    }
}

}  // namespace
