// The server-driven device I/O and firmware access of the Tolvex session over
// a fake server connection and a fake device: the read, write and access
// request handlers at their edges, the version texts of the firmware
// requests, a whole firmware access with its failures, the shutdown of a
// long WAIT, and the firmware log of a firmware update query.
#include "QvBoundedThread.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "support/QvTolvexConversation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace {

using namespace tolvextest;
using Fault = QvFakeStelkoDevice::Fault;

QvVersion Version(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version;
}

TEST(TolvexVersionText, FirmwareQueryAndDeviceForms)
{
    const struct {
        const char* version;
        const char* query;   // TNDR GTFW
        const char* device;  // AUTH BEGN, FIRM GETL
    } cases[] = {
        {"2.10", "2100", "2.10"},   {"2.10.3", "2103", "2.10.3"}, {"2.10.12", "210c", "2.10.12"},
        {"2.10b", "210b", "2.10B"}, {"1.00", "1000", "1.00"},     {"3.90g", "390g", "3.90g"},
        {"2.10.3b", "2103", "2.10.3b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_STREQ(QvTolvexSystem::FirmwareQueryVersionText(Version(c.version)), c.query);
        EXPECT_STREQ(QvTolvexSystem::DeviceVersionText(Version(c.version)), c.device);
    }
    EXPECT_TRUE(QvTolvexSystem::DeviceVersionText(QvVersion(0)).IsEmpty());
}

class TolvexDeviceIoTest : public ConversationTest {
protected:
    // Sends one answer to a fresh firmware-access request and ends the
    // conversation; answers the final result.
    i32 Converse(const std::vector<Command>& answer)
    {
        const std::size_t before = requests.Results().size();
        QueueBare(QvTolvexSystem::kReqServerFirmwareAccess);
        EXPECT_TRUE(server.Answer(Packet(answer)));
        if (server.WaitForPosts(posted + 1)) {
            ++posted;
            EXPECT_TRUE(server.Answer(Packet({})));
        }
        EXPECT_TRUE(requests.WaitFor(before + 1));
        return requests.Results().empty() ? 0 : requests.Results().back();
    }
};

TEST_F(TolvexDeviceIoTest, ReadsAreAnsweredWithTheBytesOrAsNotMade)
{
    const struct {
        const char* name;
        std::vector<Attribute> attributes;
        u32 serial;
        bool locked;
        std::optional<Fault> fault;
        u8 answerResult;
        bool barc;
        std::size_t dataFrom;  // store offset of the answered DATA; 0 for none
        std::size_t dataLength;
        std::size_t reads;
        u32 result;
    } cases[] = {
        {"good read", {{"ADDR", Word(0x100)}, {"DATA", Word(40)}}, kSerial, true, {}, 0, true, 0x100, 40, 1, 0},
        {"two-byte ADDR", {{"ADDR", {0, 1}}, {"DATA", Word(40)}}, kSerial, true, {}, 251, true, 0, 0, 0, 0},
        {"no DATA", {{"ADDR", Word(0x100)}}, kSerial, true, {}, 251, true, 0, 0, 0, 0},
        {"ESN 0", {{"ADDR", Word(0x100)}, {"DATA", Word(40)}}, 0, true, {}, 251, false, 0, 0, 0, 0x80003009},
        {"over 1 MiB", {{"ADDR", Word(0)}, {"DATA", Word((1u << 20) + 1)}}, kSerial, true, {}, 251, true, 0, 0, 0, 0},
        {"huge count", {{"ADDR", Word(0)}, {"DATA", Word(0xFFFFFFFF)}}, kSerial, true, {}, 251, true, 0, 0, 0, 0},
        {"past the store", {{"ADDR", Word(128 * 1024 - 8)}, {"DATA", Word(16)}}, kSerial, true, {}, 251, true, 0, 0, 1, 0},
        {"device fails", {{"ADDR", Word(0x100)}, {"DATA", Word(40)}}, kSerial, true, Fault{0x110, QvFailureCode(0x80007103u)}, 251, true, 0, 0, 1, 0},
        {"device not locked", {{"ADDR", Word(0x100)}, {"DATA", Word(40)}}, kSerial, false, {}, 251, true, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.SetEsn(c.serial);
        device.FailRead(c.fault);
        if (c.locked) {
            ASSERT_TRUE(device.TolvexLockHW(0));
        } else {
            device.TolvexUnlockHW();
        }
        const std::size_t readsBefore = device.CountOf("read");
        const i32 result = Converse({{"FIRM", "READ", c.attributes}});
        const auto answer = QvTolvexFakeServer::Decode(server.Posts()[posted - 1]);
        ASSERT_EQ(answer.humps.size(), 1u);
        const QvTolvexHump& rrsp = *answer.humps[0];
        EXPECT_EQ(rrsp.GetSystem(), QvTOLVEXTAG("AUTH"));
        EXPECT_EQ(rrsp.GetCommand(), QvTOLVEXTAG("RRSP"));
        EXPECT_EQ(rrsp.GetAppId(), QvTOLVEXTAG("TNDR"));
        EXPECT_EQ(rrsp.GetResultCode(), c.answerResult);
        const QvTolvexAttrib* barc = rrsp.GetAttributeByName(QvTOLVEXTAG("BARC"));
        ASSERT_EQ(barc != nullptr, c.barc);
        if (barc != nullptr) {
            EXPECT_EQ(barc->GetDataUint32(), kSerial);
        }
        const QvTolvexAttrib* data = rrsp.GetAttributeByName(QvTOLVEXTAG("DATA"));
        ASSERT_EQ(data != nullptr, c.dataLength != 0);
        if (data != nullptr) {
            const Bytes store = device.Store();
            EXPECT_EQ(Bytes(data->GetData(), data->GetData() + data->GetDataLength()),
                      Bytes(store.begin() + c.dataFrom, store.begin() + c.dataFrom + c.dataLength));
        }
        EXPECT_EQ(device.CountOf("read") - readsBefore, c.reads);
        EXPECT_EQ(static_cast<u32>(result), c.result);
    }
}

TEST_F(TolvexDeviceIoTest, WritesPassThroughAndReportTheirFailures)
{
    const Bytes block = PatternStore(300);
    const struct {
        const char* name;
        Command command;
        std::optional<Fault> writeFault, verifyFault;
        bool stored;
        bool closed;
        u32 result;
    } cases[] = {
        {"write", {"FIRM", "WRTE", {{"ADDR", Word(0x2000)}, {"DATA", block}}}, {}, {}, true, false, 0},
        {"verified write", {"AUTH", "WRTV", {{"ADDR", Word(0x2000)}, {"DATA", block}}}, {}, {}, true, false, 0},
        {"no DATA", {"FIRM", "WRTE", {{"ADDR", Word(0x2000)}}}, {}, {}, false, false, 0x8000300D},
        {"no DATA, result byte 3", {"FIRM", "WRTE", {{"ADDR", Word(0x2000)}}, 3}, {}, {}, false, false, 0x80003017},
        {"two-byte ADDR", {"FIRM", "WRTE", {{"ADDR", {0, 0x20}}, {"DATA", block}}}, {}, {}, false, false, 0x8000300D},
        {"past the store", {"FIRM", "WRTE", {{"ADDR", Word(128 * 1024 - 8)}, {"DATA", block}}}, {}, {}, false, false, 0x80007301},
        {"write fails", {"FIRM", "WRTE", {{"ADDR", Word(0x2000)}, {"DATA", block}}}, Fault{0x2010, QvFailureCode(0x80007104u)}, {}, false, false, 0x80007104},
        {"verify fails", {"FIRM", "WRTV", {{"ADDR", Word(0x2000)}, {"DATA", block}}}, {}, Fault{0x2010, QvFailureCode(0x80007105u)}, false, true, 0x80007105},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvFakeStelkoDevice fresh{kSerial, "2.10b", PatternStore(128 * 1024)};
        ASSERT_TRUE(fresh.TolvexLockHW(0));
        session.SetHWClient(&fresh);
        fresh.FailWrite(c.writeFault);
        fresh.FailVerify(c.verifyFault);
        const std::size_t before = requests.Results().size();
        QueueBare(QvTolvexSystem::kReqServerFirmwareAccess);
        ASSERT_TRUE(server.Answer(Packet({c.command})));
        ASSERT_TRUE(requests.WaitFor(before + 1));
        EXPECT_EQ(static_cast<u32>(requests.Results().back()), c.result);
        const Bytes store = fresh.Store();
        EXPECT_EQ(std::equal(block.begin(), block.end(), store.begin() + 0x2000), c.stored);
        EXPECT_EQ(fresh.Closed(), c.closed);
        session.SetHWClient(&device);
    }
}

TEST_F(TolvexDeviceIoTest, AccessRequestReadsOnlyAWholeOperationWord)
{
    const struct {
        const char* name;
        std::vector<Attribute> attributes;
        u32 operation;
        const char* notice;
    } cases[] = {
        {"four bytes", {{"OPER", Word(1)}, {"NTFY", Text("Update to 2.20")}}, 1, "Update to 2.20"},
        {"two bytes", {{"OPER", {7, 0}}, {"NTFY", Text("short")}}, 0, "short"},
        {"empty", {{"OPER", {}}}, 0, ""},
        {"absent", {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = requests.Results().size();
        ASSERT_EQ(session.TNDRUpdateFirmware(Version("2.10"), RequestLog::Callback, &requests), kQvOK);
        ASSERT_TRUE(WaitForPost());
        u32 operation = 99;
        QvStringEx notice;
        EXPECT_EQ(session.WaitForServerFirmwareAccessRequest(0, operation, notice), QvFailureCode(0x8000204Eu));
        ASSERT_TRUE(server.Answer(Packet({{"FIRM", "SKRU", c.attributes}})));
        ASSERT_TRUE(requests.WaitFor(before + 1));
        EXPECT_EQ(requests.Results().back(), kQvOK);
        const auto told = app.Named("access request");
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().value, c.operation);
        EXPECT_EQ(told.back().text, c.notice);
        // Handed out at once, and again while no firmware query came since.
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_EQ(session.WaitForServerFirmwareAccessRequest(0, operation, notice), kQvOK);
            EXPECT_EQ(operation, c.operation);
            EXPECT_STREQ(notice, c.notice);
        }
    }
}

TEST_F(TolvexDeviceIoTest, AWaitForAnAccessRequestEndsAfterItsTime)
{
    ASSERT_EQ(session.TNDRUpdateFirmware(Version("2.10"), RequestLog::Callback, &requests), kQvOK);
    ASSERT_TRUE(WaitForPost());
    u32 operation = 0;
    QvStringEx notice;
    const QvStopwatch watch;
    EXPECT_EQ(session.WaitForServerFirmwareAccessRequest(500, operation, notice), QvFailureCode(0x8000204Eu));
    EXPECT_GE(watch.ClockMs(), 500u);
}

// The server's WAIT may ask for weeks: UnInitialize cuts it short instead of
// waiting for it (the fake server's close waits for its delivery to end).
TEST_F(TolvexDeviceIoTest, UnInitializeEndsAServersLongWait)
{
    ASSERT_TRUE(device.TolvexLockHW(0));
    QueueBare(QvTolvexSystem::kReqServerFirmwareAccess);
    QvBoundedThread reader([&] {
        (void)server.Answer(Packet({{"FIRM", "READ", {{"ADDR", Word(0)}, {"DATA", Word(4)}}},
                                    {"AUTH", "WAIT", {{"DATA", Word(0x7FFFFFFF)}}}}));
    });
    ASSERT_TRUE(QvWaitUntil([&] { return device.CountOf("read") == 1; }));
    const QvStopwatch watch;
    EXPECT_EQ(session.UnInitialize(), kQvOK);
    reader.Join();
    EXPECT_LT(watch.ClockMs(), 60'000u);
}

}  // namespace
