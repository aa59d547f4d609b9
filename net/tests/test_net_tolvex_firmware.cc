// The server-driven device I/O and firmware access of the Tolvex session over
// a fake server connection and a fake device: the read, write and access
// request handlers at their edges, the stored access request across a
// refused firmware query, the version texts of the firmware requests, a
// whole firmware access with its failures, the shutdown of a long WAIT, and
// the firmware log of a firmware update query.
#include "QvBoundedThread.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "support/QvTolvexConversation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// The query form drops the dots and always has four characters here. A missing third part becomes
// 0 (2.10 gives 2100), a third part of 12 becomes the hex digit c (210c), and a letter directly
// after the second part takes the third place (210b). When there is both a third part and a
// letter, the letter is lost: 2.10.3b gives 2103. The device form keeps the dots, and the b of
// 2.10b is raised to B while the letters of 3.90g and 2.10.3b stay small.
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
    // Version 0 has no device text. The firmware log test below shows an empty version text being
    // refused like a missing device.
    EXPECT_TRUE(QvTolvexSystem::DeviceVersionText(QvVersion(0)).IsEmpty());
}

class TolvexDeviceIoTest : public ConversationTest {
protected:
    // Sends one answer to a fresh firmware-access request and ends the
    // conversation; answers the final result.
    i32 Converse(const std::vector<Command>& answer)
    {
        // Results pile up over the rows of a table, so the wait below is for one more than were
        // there before.
        const std::size_t before = requests.Results().size();
        QueueBare(QvTolvexSystem::kReqServerFirmwareAccess);
        // Only EXPECT can be used in this method, because gtest's ASSERT macros need a function
        // that returns void. A failed step is recorded and the method runs on.
        EXPECT_TRUE(server.Answer(Packet(answer)));
        // A READ makes the client post its answer before the request can end. Once that post is
        // there, the empty packet ends the conversation. posted moves along with it, so that a
        // caller finds the client's answer at Posts()[posted - 1].
        if (server.WaitForPosts(posted + 1)) {
            ++posted;
            EXPECT_TRUE(server.Answer(Packet({})));
        }
        EXPECT_TRUE(requests.WaitFor(before + 1));
        // After a failed wait there may be no result at all, and back() on an empty vector is
        // undefined, so 0 is returned instead.
        return requests.Results().empty() ? 0 : requests.Results().back();
    }
};

TEST_F(TolvexDeviceIoTest, ReadsAreAnsweredWithTheBytesOrAsNotMade)
{
    // reads tells where a request was refused: 0 means before the device was asked, 1 means the
    // device itself failed. A short ADDR, a missing DATA or a count of 1048577, one over 1 MiB,
    // never reaches the device. Address 131064 plus 16 bytes ends at 131080, 8 past 128 KiB, and
    // is left to the device to refuse. A refused read is told to the server as result 251 while
    // the request itself still ends with 0. ESN 0 differs: its answer carries no BARC and the
    // request fails with 0x80003009.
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
        // The device serves every row, so its serial, fault and lock are set anew each time. An
        // empty fault clears the one of the row before.
        device.SetEsn(c.serial);
        device.FailRead(c.fault);
        // Locks can be nested, so one unlock may not be enough. The loop runs until none is left,
        // and the row's locked column alone decides whether the session finds the device held.
        while (device.HeldBySession())
            device.TolvexUnlockHW();
        if (c.locked) {
            ASSERT_TRUE(device.TolvexLockHW(0));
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
        // This has to be an ASSERT on presence in both directions: an unexpected BARC fails the
        // row as much as a missing one.
        ASSERT_EQ(barc != nullptr, c.barc);
        if (barc != nullptr) {
            EXPECT_EQ(barc->GetDataUint32(), kSerial);
        }
        const QvTolvexAttrib* data = rrsp.GetAttributeByName(QvTOLVEXTAG("DATA"));
        ASSERT_EQ(data != nullptr, c.dataLength != 0);
        if (data != nullptr) {
            // The expected bytes are taken from the device's own store, so the check holds
            // whatever pattern the fixture filled it with.
            const Bytes store = device.Store();
            EXPECT_EQ(Bytes(data->GetData(), data->GetData() + data->GetDataLength()),
                      Bytes(store.begin() + c.dataFrom, store.begin() + c.dataFrom + c.dataLength));
        }
        // The device counts calls over the whole test, so only the difference belongs to this row.
        EXPECT_EQ(device.CountOf("read") - readsBefore, c.reads);
        // Results are signed, and failure codes have the top bit set, so they are compared as
        // unsigned values with the table.
        EXPECT_EQ(static_cast<u32>(result), c.result);
    }
}

TEST_F(TolvexDeviceIoTest, WritesPassThroughAndReportTheirFailures)
{
    const Bytes block = PatternStore(300);
    // Unlike a refused read, a failed write becomes the result of the request, with the device's
    // own code where a fault was set. The block covers 0x2000 to 0x212B, so the faults at 0x2010
    // fall inside it. A result byte of 3 on the command changes the code from 0x8000300D to
    // 0x80003017 though the attributes are the same. The bytes 0 and 0x20 would give 0x2000 if a
    // short ADDR were read as little-endian, so a wrongly accepted one would show up in stored.
    // Only the failed verify closes the device.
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
        // Each row gets its own device, because a row may store the block or close the device, and
        // either would spoil the stored and closed checks of the next.
        QvFakeStelkoDevice fresh{kSerial, "2.10b", PatternStore(128 * 1024)};
        ASSERT_TRUE(fresh.TolvexLockHW(0));
        session.SetHWClient(&fresh);
        fresh.FailWrite(c.writeFault);
        fresh.FailVerify(c.verifyFault);
        const std::size_t before = requests.Results().size();
        QueueBare(QvTolvexSystem::kReqServerFirmwareAccess);
        ASSERT_TRUE(server.Answer(Packet({c.command})));
        // A packet of writes calls for no post from the client, so the request ends on this one
        // answer and no closing empty packet is needed, as it is in Converse.
        ASSERT_TRUE(requests.WaitFor(before + 1));
        EXPECT_EQ(static_cast<u32>(requests.Results().back()), c.result);
        const Bytes store = fresh.Store();
        EXPECT_EQ(std::equal(block.begin(), block.end(), store.begin() + 0x2000), c.stored);
        EXPECT_EQ(fresh.Closed(), c.closed);
        // fresh is destroyed at the end of this pass, so the session must be pointed back at the
        // fixture's device first.
        session.SetHWClient(&device);
    }
}

TEST_F(TolvexDeviceIoTest, AccessRequestReadsOnlyAWholeOperationWord)
{
    const struct {
        // An OPER that is not four bytes long counts as 0 and is not read in part: the bytes 7 and
        // 0 give 0, not 7. The notice beside it is still taken, and a missing one is empty.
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
        // 99 is in no row, so an operation of 0 further down must have been written by the call.
        u32 operation = 99;
        QvStringEx notice;
        // From the second row on, a request from the row before is stored. Time 0 makes this a
        // plain look, and its failure shows that the new query has already dropped the old
        // request.
        EXPECT_EQ(session.WaitForServerFirmwareAccessRequest(0, operation, notice), QvFailureCode(0x8000204Eu));
        ASSERT_TRUE(server.Answer(Packet({{"FIRM", "SKRU", c.attributes}})));
        ASSERT_TRUE(requests.WaitFor(before + 1));
        EXPECT_EQ(requests.Results().back(), kQvOK);
        // The application's events also pile up over the rows, so the last one is this row's. It
        // must agree with what the wait hands out below.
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
    // Started after the query is on its way, so only the wait itself is timed. Just the lower
    // limit is checked, since a loaded machine may wake the thread late.
    const QvStopwatch watch;
    EXPECT_EQ(session.WaitForServerFirmwareAccessRequest(500, operation, notice), QvFailureCode(0x8000204Eu));
    EXPECT_GE(watch.ClockMs(), 500u);
}

// A firmware query refused while an authentication runs sends nothing, so
// the request the server made before is still the one to act on.
TEST_F(TolvexDeviceIoTest, AQueryRefusedDuringAnAuthenticationKeepsTheStoredRequest)
{
    const std::size_t before = requests.Results().size();
    ASSERT_EQ(session.TNDRUpdateFirmware(Version("2.10"), RequestLog::Callback, &requests), kQvOK);
    ASSERT_TRUE(WaitForPost());
    // This ends the first query and leaves a stored request, which the refused query further down
    // must not touch.
    ASSERT_TRUE(server.Answer(Packet({{"FIRM", "SKRU", {{"OPER", Word(1)}, {"NTFY", Text("2.20 is ready")}}}})));
    ASSERT_TRUE(requests.WaitFor(before + 1));

    // A running authentication is what makes the next query fail with kQvTolvexErrAuthInProgress.
    // Its own post is waited for first, so that posted is up to date for the count below.
    ASSERT_EQ(session.StartAuthentication(false, false), kQvOK);
    ASSERT_TRUE(WaitForPost());
    EXPECT_EQ(session.TNDRUpdateFirmware(Version("2.10"), RequestLog::Callback, &requests),
              kQvTolvexErrAuthInProgress);
    // The refused call returned at once, and an equal count shows that it added no post.
    EXPECT_EQ(server.Posts().size(), posted);
    u32 operation = 0;
    QvStringEx notice;
    EXPECT_EQ(session.WaitForServerFirmwareAccessRequest(0, operation, notice), kQvOK);
    EXPECT_EQ(operation, 1u);
    EXPECT_STREQ(notice, "2.20 is ready");

    // The authentication has to be finished and waited for before the session takes another
    // firmware query.
    ASSERT_TRUE(server.Answer(Packet({{"AUTH", "FNSH", {{"TEXT", Text("SESSION_ID=abc1")}}}})));
    EXPECT_EQ(session.WaitAuthenticationComplete(true), kQvOK);
    // A query that is queued waits for the server's next request.
    ASSERT_EQ(session.TNDRUpdateFirmware(Version("2.10"), RequestLog::Callback, &requests), kQvOK);
    ASSERT_TRUE(WaitForPost());
    // The request handed out a moment ago is gone once a query has really been queued. That is the
    // difference from the refused query above.
    EXPECT_EQ(session.WaitForServerFirmwareAccessRequest(0, operation, notice), QvFailureCode(0x8000204Eu));
}

// The access as the firmware engine drives it: the firmware query, the
// server's request, the client's "ack" and the server's writes.
class TolvexAccessTest : public ConversationTest {
protected:
    // Sixteen blocks of 1024 bytes make 16 KiB per answer, so an image of 64 KiB takes four
    // answers.
    static constexpr u32 kImageAddress = 0x1000;
    static constexpr u32 kBlock = 1024;
    static constexpr u32 kBlocksPerAnswer = 16;

    // Brings the session to the point where the server may write, and must run before WriteBlocks.
    // The order is fixed: the server's request has to be stored before it can be waited for, and
    // it is handed out before the access is allowed.
    void RequestAndAllow()
    {
        const std::size_t before = requests.Results().size();
        ASSERT_EQ(session.TNDRUpdateFirmware(Version("2.10"), RequestLog::Callback, &requests), kQvOK);
        ASSERT_TRUE(WaitForPost());
        EXPECT_EQ(AsText(LastPost().humps[0]->GetAttributeByName(QvTOLVEXTAG("FWVR"))), "2100");
        ASSERT_TRUE(server.Answer(Packet({{"FIRM", "SKRU", {{"OPER", Word(1)}, {"NTFY", Text("2.20 is ready")}}}})));
        ASSERT_TRUE(requests.WaitFor(before + 1));
        EXPECT_EQ(requests.Results().back(), kQvOK);
        u32 operation = 0;
        QvStringEx notice;
        ASSERT_EQ(session.WaitForServerFirmwareAccessRequest(0, operation, notice), kQvOK);
        EXPECT_EQ(operation, 1u);
        EXPECT_STREQ(notice, "2.20 is ready");
        // The fixture itself is the context of Progress, so the percents land in this object while
        // answers are delivered.
        ASSERT_EQ(session.AllowServerFirmwareAccess(Progress, this), kQvOK);
        ASSERT_TRUE(WaitForPost());
        const auto ack = LastPost();
        ASSERT_EQ(ack.humps.size(), 1u);
        EXPECT_EQ(ack.humps[0]->GetCommand(), QvTOLVEXTAG("SKRU"));
        EXPECT_EQ(AsText(ack.humps[0]->GetAttributeByName(QvTOLVEXTAG("TEXT"))), "ack");
        // The session takes the device lock on its own here, whereas the tests with bare requests
        // lock the device by hand. The tests that check LockBalanced rely on the session giving it
        // back when the access ends.
        EXPECT_TRUE(device.HeldBySession());
    }

    // One answer: blocks [first, first + kBlocksPerAnswer) of the image and
    // a READ of its last block (or a READ with the given attributes); the
    // client's answer is checked against it.
    void WriteBlocks(const Bytes& image, u32 first, const char* command,
                     const std::optional<std::vector<Attribute>>& read = std::nullopt)
    {
        std::vector<Command> answer;
        for (u32 block = first; block < first + kBlocksPerAnswer; ++block)
            answer.push_back({"FIRM", command,
                              {{"ADDR", Word(kImageAddress + block * kBlock)},
                               {"DATA", Bytes(image.begin() + block * kBlock, image.begin() + (block + 1) * kBlock)}}});
        // With first at 16 the last block is 31, read back from 0x1000 + 31 * 1024 = 0x8C00. The
        // READ stands after the writes in the packet, so it sees their result, and it is what
        // makes the client post.
        const u32 last = first + kBlocksPerAnswer - 1;
        answer.push_back({"FIRM", "READ",
                          read.value_or(std::vector<Attribute>{{"ADDR", Word(kImageAddress + last * kBlock)},
                                                               {"DATA", Word(kBlock)}})});
        // The new list must be there before the answer is sent, because Progress adds to the last
        // list while the answer is being delivered.
        percents.emplace_back();
        ASSERT_TRUE(server.Answer(Packet(answer)));
        ASSERT_TRUE(WaitForPost());
    }
    // The read answer of the last WriteBlocks.
    std::optional<Bytes> AnsweredBytes()
    {
        const auto read = LastPost();
        // A refused read comes back as no value, so comparing it with expected bytes fails cleanly
        // instead of following a null attribute.
        if (read.humps.size() != 1 || read.humps[0]->GetResultCode() != 0)
            return std::nullopt;
        const QvTolvexAttrib* data = read.humps[0]->GetAttributeByName(QvTOLVEXTAG("DATA"));
        return data != nullptr ? std::optional<Bytes>(Bytes(data->GetData(), data->GetData() + data->GetDataLength()))
                               : std::nullopt;
    }
    void EndWith(u8 result) { ASSERT_TRUE(server.Answer(Packet({{"FIRM", "SKRD", {}, result}}))); }

    // On the delivering thread, the test's.
    static void Progress(u32 percent, void* context)
    {
        // back() needs at least one list, which is why percents starts with an empty one.
        static_cast<TolvexAccessTest*>(context)->percents.back().push_back(percent);
    }

    // Index 0 takes what is reported before the first WriteBlocks, and index 1 belongs to the
    // first WriteBlocks.
    std::vector<std::vector<u32>> percents{{}};  // per answer
};

TEST_F(TolvexAccessTest, TheServerWritesTheImageIntoTheDevice)
{
    const Bytes image = PatternStore(64 * 1024 + 7);
    const Bytes body(image.begin() + 7, image.end());
    RequestAndAllow();
    // first runs through 0, 16, 32 and 48, and the block read back each time is 15, 31, 47 and 63.
    for (u32 first = 0; first < 64; first += kBlocksPerAnswer) {
        WriteBlocks(Bytes(body), first, "WRTE");
        const u32 last = first + kBlocksPerAnswer - 1;
        EXPECT_EQ(AnsweredBytes(), Bytes(body.begin() + last * kBlock, body.begin() + (last + 1) * kBlock));
    }
    EndWith(0);
    EXPECT_EQ(session.WaitServerFirmwareAccess(true), kQvOK);
    // The six are the query, the ack and the four read answers. A report would be a seventh.
    EXPECT_EQ(server.Posts().size(), 6u);  // no FIRM SKRD report
    const Bytes store = device.Store();
    EXPECT_EQ(Bytes(store.begin() + kImageAddress, store.begin() + kImageAddress + body.size()), body);
    const auto done = app.Named("access done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].value, kQvOK);
    // Progress is counted anew for each answer, so the order is checked within a list and not
    // across lists. A list may be empty.
    for (const auto& answer : percents) {
        EXPECT_TRUE(std::is_sorted(answer.begin(), answer.end()));
        EXPECT_LE(answer.empty() ? 0 : answer.back(), 100u);
    }
    EXPECT_EQ(percents[1].back(), 100u);
    EXPECT_TRUE(device.LockBalanced());
    // A finished access can be waited for once. Another wait finds none running and fails with
    // 0x8000300F.
    EXPECT_EQ(session.WaitServerFirmwareAccess(true), QvFailureCode(0x8000300Fu));
}

TEST_F(TolvexAccessTest, SmallConversationsReportNoProgress)
{
    RequestAndAllow();
    ASSERT_TRUE(server.Answer(Packet({{"FIRM", "WRTE", {{"ADDR", Word(kImageAddress)}, {"DATA", Bytes(20, 1)}}},
                                      {"FIRM", "READ", {{"ADDR", Word(kImageAddress)}, {"DATA", Word(4)}}}})));
    ASSERT_TRUE(WaitForPost());
    EndWith(0);
    EXPECT_EQ(session.WaitServerFirmwareAccess(true), kQvOK);
    // The 20 bytes written and 4 read were sent without WriteBlocks, so this is still the list the
    // fixture started with.
    EXPECT_TRUE(percents.back().empty());
}

TEST_F(TolvexAccessTest, FailuresEndTheAccessWithTheirCodeAndFreeEverything)
{
    const Bytes image = PatternStore(32 * 1024);
    // This is 0x2410, 16 bytes into block 5, so five blocks go through before the fault is met.
    // lastBlock is 0x4C00, the address that the READ of WriteBlocks asks for.
    const u32 failing = kImageAddress + 5 * kBlock + 16;
    const u32 lastBlock = kImageAddress + 15 * kBlock;
    // Within an access the device's code is replaced: a failed write gives 0x80003008 and report
    // byte 2, a failed read 0x80003009 and report byte 1. This differs from the bare requests
    // above, where a write's device code comes through. A dropped connection leaves nobody to
    // report to, hence -1.
    const struct {
        const char* name;
        const char* command;
        std::optional<Fault> write, verify, read;
        std::optional<std::vector<Attribute>> readHump;  // the READ's attributes when not the last block's
        bool drop;
        u32 result;
        int report;  // FIRM SKRD result byte; -1 for none
        bool closed;
    } cases[] = {
        {"write fails", "WRTE", Fault{failing, QvFailureCode(0x80007104u)}, {}, {}, {}, false, 0x80003008, 2, false},
        {"verified write fails", "WRTV", {}, Fault{failing, QvFailureCode(0x80007105u)}, {}, {}, false, 0x80003008, 2,
         true},
        {"read fails", "WRTE", {}, {}, Fault{lastBlock, QvFailureCode(0x80007103u)}, {}, false, 0x80003009, 1, false},
        {"read over 1 MiB", "WRTE", {}, {}, {},
         std::vector<Attribute>{{"ADDR", Word(kImageAddress)}, {"DATA", Word((1u << 20) + 1)}}, false, 0x80003009,
         1, false},
        {"read with a two-byte ADDR", "WRTE", {}, {}, {},
         std::vector<Attribute>{{"ADDR", {0, 1}}, {"DATA", Word(kBlock)}}, false, 0x80003009, 1, false},
        {"read without DATA", "WRTE", {}, {}, {}, std::vector<Attribute>{{"ADDR", Word(kImageAddress)}}, false,
         0x80003009, 1, false},
        {"connection drops", "WRTE", {}, {}, {}, {}, true, 0x80002008, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.FailWrite(c.write);
        device.FailVerify(c.verify);
        device.FailRead(c.read);
        const std::size_t closes = device.CountOf("close");
        RequestAndAllow();
        // Even after a failed write the client answers the READ, so the wait for a post inside
        // WriteBlocks holds for every row.
        WriteBlocks(image, 0, c.command, c.readHump);
        QvResult waited = kQvOK;
        {
            // The wait blocks until the access ends, and the end is sent from this thread, so the
            // wait needs a thread of its own. The inner scope ends the waiter's life before waited
            // is read.
            QvBoundedThread waiter([&] { waited = session.WaitServerFirmwareAccess(true); });
            if (c.drop)
                ASSERT_TRUE(server.Raise(kQvNetErrDisconnected));
            else
                EndWith(0);
        }
        // The server closes with result 0 in every row but the dropped one, so the failure
        // returned here is the one the client remembered from its device I/O.
        EXPECT_EQ(static_cast<u32>(waited), c.result);
        if (c.report >= 0) {
            ASSERT_TRUE(WaitForPost());
            const auto report = LastPost();
            ASSERT_EQ(report.humps.size(), 1u);
            EXPECT_EQ(report.humps[0]->GetCommand(), QvTOLVEXTAG("SKRD"));
            EXPECT_EQ(report.humps[0]->GetResultCode(), c.report);
            // The report is a request too and needs an answer, or it would still be open when the
            // next row sends its query.
            ASSERT_TRUE(server.Answer(Packet({})));
        }
        EXPECT_EQ(device.CountOf("close") - closes, c.closed ? 1u : 0u);
        EXPECT_TRUE(device.LockBalanced());
        // Brings the count level with the server, so that the next row's WaitForPost waits for a
        // new post and not for an old one.
        posted = server.Posts().size();
    }
}

// The firmware log of a firmware update query (FIRM GETL) whose answers read
// and write the device, with the device writes disabled.
class TolvexFirmwareLogTest : public ConversationTest {
protected:
    void SetUp() override
    {
        ConversationTest::SetUp();
        // The zone member has set TZ by now, as members are built before SetUp runs. tzset makes
        // the C library take it up, so the start time in the log is in UTC on any machine.
        tzset();
        QvClock::PinCalendarTime(1797321600);  // Tue Dec 15 08:00:00 2026 UTC
    }
    void TearDown() override
    {
        // The pinned clock is not part of this object, so it has to be undone here or it would
        // reach into later tests.
        QvClock::PinCalendarTime(0);
        ConversationTest::TearDown();
    }

    std::string Log() const
    {
        // Binary mode keeps the log's mix of \r\n and \n as written. A file that does not exist
        // gives an empty text.
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The bytes as the log shows them: two hex digits and a blank each, 16
    // to a line.
    static std::string Hex(const Bytes& bytes)
    {
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Two digits, the blank and the closing zero fill the four bytes exactly.
            char digits[4];
            std::snprintf(digits, sizeof digits, "%02X ", bytes[i]);
            text += digits;
            // The line ends after every 16th byte and after the last. 20 bytes give a line of 16
            // and one of 4, and 16 bytes give a single line end, not two.
            if ((i + 1) % 16 == 0 || i + 1 == bytes.size())
                text += "\r\n";
        }
        return text;
    }

    QvScopedVariables zone{"TZ", "UTC"};
    // Must stay declared before path, which is built from it, since members are initialised in the
    // order of their declaration.
    QvTempFolder folder;
    std::string path = folder / "firmware.log";
    QvTolvexSystem::FirmwareUpdateFlags flags{false, true, true, true};
};

TEST_F(TolvexFirmwareLogTest, LogsEachAnswersDeviceIoAndTheEndOnce)
{
    // Device reads fail without the lock, and these tests take it themselves.
    ASSERT_TRUE(device.TolvexLockHW(0));
    const Bytes before = device.Store();
    ASSERT_EQ(session.UpdateFirmware(flags, path.c_str(), RequestLog::Callback, &requests), kQvOK);
    ASSERT_TRUE(WaitForPost());
    const auto query = LastPost();
    ASSERT_EQ(query.humps.size(), 1u);
    EXPECT_EQ(query.humps[0]->GetCommand(), QvTOLVEXTAG("GETL"));
    EXPECT_EQ(query.humps[0]->GetAttributeByName(QvTOLVEXTAG("BARC"))->GetDataUint32(), kSerial);
    // The fixture's version goes out in the device form here, with the dot and a capital B, not in
    // the four-character form of the other query.
    EXPECT_EQ(AsText(query.humps[0]->GetAttributeByName(QvTOLVEXTAG("FWVR"))), "2.10B");

    const Bytes first = PatternStore(20);
    const Bytes second = Text("abc");
    ASSERT_TRUE(server.Answer(Packet({{"FIRM", "READ", {{"ADDR", Word(0)}, {"DATA", Word(20)}}},
                                      {"FIRM", "WRTE", {{"ADDR", Word(0x1000)}, {"DATA", first}}}})));
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(server.Answer(Packet({{"FIRM", "READ", {{"ADDR", Word(0x10)}, {"DATA", Word(4)}}},
                                      {"FIRM", "WRTE", {{"ADDR", Word(0x2000)}, {"DATA", second}}}})));
    ASSERT_TRUE(WaitForPost());
    // Continued, not ended: nothing closes the log yet.
    EXPECT_EQ(Log().find("completed"), std::string::npos);
    // An answer with GETL and no device I/O ends the update. Only now is the closing line written.
    ASSERT_TRUE(server.Answer(Packet({{"FIRM", "GETL", {}}})));
    ASSERT_TRUE(requests.WaitFor(1));
    EXPECT_EQ(requests.Results(), std::vector<i32>{kQvOK});

    // The whole file is compared, so the heading and the closing line must each appear once
    // although three answers came. A disabled write is logged with its full bytes, just like one
    // that is carried out.
    const std::string expected =
        "\r\n-----------------------\r\nFirmware Update Started: Tue Dec 15 08:00:00 2026\r\n"
        "-------------------------\r\n"
        "Firmware Read from: 0x0  20 bytes.\r\n" + Hex(Bytes(before.begin(), before.begin() + 20)) +
        "Firmware Write to: 0x1000  20 bytes. (disabled)\r\n" + Hex(first) +
        "Firmware Read from: 0x10  4 bytes.\r\n" + Hex(Bytes(before.begin() + 0x10, before.begin() + 0x14)) +
        "Firmware Write to: 0x2000  3 bytes. (disabled)\r\n" + Hex(second) +
        "Firmware update completed - 00000000\n"
        "\n-----------------------\n";
    EXPECT_EQ(Log(), expected);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner may read or write the log, which holds bytes of the firmware.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(device.CountOf("write"), 0u);
    EXPECT_EQ(device.Store(), before);
}

TEST_F(TolvexFirmwareLogTest, RefusalsAreLoggedAndNothingIsSent)
{
    // The two ways of starting an update word the invalid ESN differently but share the code. The
    // last row passes an empty version text and is refused like version 0, though its device has a
    // version. A null line means that the log is not looked at for that row.
    const struct {
        const char* name;
        bool bound;
        u32 serial;
        bool valid;
        u32 version;
        bool byVersion;
        u32 result;
        const char* line;
    } cases[] = {
        {"no device", false, kSerial, true, 0x02100000, false, 0x80007000, nullptr},
        {"ESN 0", true, 0, true, 0x02100000, false, 0x80003009, nullptr},
        {"invalid ESN", true, kSerial, false, 0x02100000, false, 0x80003036,
         "ESN is not valid for firmware update. Exiting.\n"},
        {"invalid ESN, by version", true, kSerial, false, 0x02100000, true, 0x80003036,
         "Invalid ESN for firmware update. Exiting.\n"},
        {"version 0", true, kSerial, true, 0, false, 0x8000300A, "Hardware does not seem to be present. Exiting.\n"},
        {"empty version text", true, kSerial, true, 0x02100000, true, 0x8000300A,
         "Hardware does not seem to be present. Exiting.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.SetHWClient(c.bound ? &device : nullptr);
        // Each row sets every property of the shared device, so nothing carries over from the row
        // before.
        device.SetEsn(c.serial);
        device.SetValidEsn(c.valid);
        device.SetVersion(QvVersion(c.version));
        const QvResult result =
            c.byVersion ? session.UpdateFirmwareByVer("", flags, path.c_str(), RequestLog::Callback, &requests)
                        : session.UpdateFirmware(flags, path.c_str(), RequestLog::Callback, &requests);
        EXPECT_EQ(static_cast<u32>(result), c.result);
        const std::string log = Log();
        if (c.line != nullptr) {
            // The refusal must be followed by the closing rule, so the log is ended properly even
            // when no update began.
            EXPECT_NE(log.find(std::string(c.line) + "\n-----------------------\n"), std::string::npos) << log;
        }
    }
    EXPECT_TRUE(server.Posts().empty());
}

// The server's WAIT may ask for weeks: UnInitialize cuts it short instead of
// waiting for it (the fake server's close waits for its delivery to end).
TEST_F(TolvexDeviceIoTest, UnInitializeEndsAServersLongWait)
{
    ASSERT_TRUE(device.TolvexLockHW(0));
    QueueBare(QvTolvexSystem::kReqServerFirmwareAccess);
    // Delivering the answer blocks while the session sits in the WAIT, so it runs on its own
    // thread and leaves this one free to call UnInitialize.
    QvBoundedThread reader([&] {
        static_cast<void>(server.Answer(Packet({{"FIRM", "READ", {{"ADDR", Word(0)}, {"DATA", Word(4)}}},
                                                {"AUTH", "WAIT", {{"DATA", Word(0x7FFFFFFF)}}}})));
    });
    // The READ stands before the WAIT in the same packet, so a counted read shows that the session
    // is at work on the packet and about to wait, or already waiting.
    ASSERT_TRUE(QvWaitUntil([&] { return device.CountOf("read") == 1; }));
    const QvStopwatch watch;
    EXPECT_EQ(session.UnInitialize(), kQvOK);
    // Joined before the clock is read, so the limit covers the end of the delivery as well as the
    // return of UnInitialize.
    reader.Join();
    EXPECT_LT(watch.ClockMs(), kUnInitializeBoundMs);
}

}  // namespace
