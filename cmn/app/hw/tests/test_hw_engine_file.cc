// The engine's flash file: loading and replacing it, reading its blocks by
// their information records, its versions; the device record; the option
// trace. No update thread runs here.
#include "QvCaptureSink.h"
#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvScriptedUpdateEngine.h"
#include "support/QvEngineFlashFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using DINF_CK = QvDocFlash::DINF_CK;

constexpr const char* kFirst = "device_150001";
constexpr u32 kFirstVersion = 0x01020062;  // 1.02b
constexpr u32 kFirstPresetVersion = 0x01100000;
constexpr u32 kSecondVersion = 0x02130000;  // 2.13
constexpr u32 kFirstPayloadSize = 4096;
// Fills a buffer before a read, so a byte that still holds this value counts as not written.
constexpr u8 kUntouched = 0xA5;

// The size test must come first: for a shorter text the subtraction would wrap to a huge position
// and compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// --- LoadFlashFile -------------------------------------------------------------------------

TEST(EngineFlashFile, LoadsAndReplaces)
{
    QvScriptedUpdateEngine engine;
    char text[QvVersion::kTextSize];
    // The array starts uninitialised, so the empty string checked next shows that the call writes
    // the text even when it returns 0 for no file.
    EXPECT_EQ(engine.GetFileVersion(text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(engine.GetFilePresetVersion(text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(engine.GetFilePath().IsEmpty());

    ASSERT_EQ(engine.LoadFlashFile(EngineFlashFixturePath(kFirst).c_str()), kQvOK);
    EXPECT_TRUE(EndsWith(static_cast<const char*>(engine.GetFilePath()), "/device_150001.img"));
    EXPECT_EQ(engine.GetFileVersion(text), kFirstVersion);
    EXPECT_STREQ(text, "1.02b");
    EXPECT_EQ(engine.GetFileVersion(), kFirstVersion);
    EXPECT_EQ(engine.GetFilePresetVersion(text), kFirstPresetVersion);
    EXPECT_STREQ(text, "1.10");

    // The same engine loads again with nothing reset in between, so path and version must both
    // switch; a leftover 1.02b would fail here.
    ASSERT_EQ(engine.LoadFlashFile(EngineFlashFixturePath("device_150001_second").c_str()), kQvOK);
    EXPECT_TRUE(EndsWith(static_cast<const char*>(engine.GetFilePath()), "/device_150001_second.img"));
    EXPECT_EQ(engine.GetFileVersion(text), kSecondVersion);
    EXPECT_STREQ(text, "2.13");
}

// One file that must not displace a good one. An expected value of 0 only drops the comparison
// with an exact code; the result must still be negative.
struct FailedLoad {
    const char* name;
    const char* fixture;
    QvResult expected;  // 0: any failure
};

class EngineFailedLoad : public ::testing::TestWithParam<FailedLoad> {};

TEST_P(EngineFailedLoad, KeepsTheFirstFile)
{
    const FailedLoad& c = GetParam();
    QvScriptedUpdateEngine engine;
    ASSERT_EQ(engine.LoadFlashFile(EngineFlashFixturePath(kFirst).c_str()), kQvOK);
    const std::string firstPath = static_cast<const char*>(engine.GetFilePath());

    const QvResult result = engine.LoadFlashFile(EngineFlashFixturePath(c.fixture).c_str());
    if (c.expected != 0) {
        EXPECT_EQ(result, c.expected);
    }
    EXPECT_LT(result, 0);

    // Path, version and payload are checked one by one, since a load that fails midway could
    // replace one of them and keep the others.
    EXPECT_EQ(static_cast<const char*>(engine.GetFilePath()), firstPath);
    EXPECT_EQ(engine.GetFileVersion(), kFirstVersion);
    const std::vector<u8> payload = EngineFlashFixturePayload(kFirst);
    std::vector<u8> block(16);
    ASSERT_EQ(engine.ReadFlashBlock({0, 0, 0, 16}, block.data()), kQvOK);
    EXPECT_EQ(block, std::vector<u8>(payload.begin(), payload.begin() + 16));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineFailedLoad,
                         ::testing::Values(FailedLoad{"Missing", "no_such_image", 0},
                                           FailedLoad{"WrongDigest", "fault_wrong_md5", kQvDocErrBadFile},
                                           // Loads, but without an image.
                                           FailedLoad{"TruncatedData", "fault_truncated_data", kQvDocErrBadFile}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- ReadFlashBlock --------------------------------------------------------------------------

struct BlockCase {
    const char* name;
    DINF_CK record;
    QvResult expected;
};

class EngineReadFlashBlock : public ::testing::TestWithParam<BlockCase> {};

// Puts each record through CheckFlashBlock and ReadFlashBlock, which must agree on the result, so
// a caller may check a record first and rely on the answer when it reads.
TEST_P(EngineReadFlashBlock, ChecksAndCopiesOnlyWhatLiesInThePayload)
{
    const BlockCase& c = GetParam();
    QvScriptedUpdateEngine engine;
    ASSERT_EQ(engine.LoadFlashFile(EngineFlashFixturePath(kFirst).c_str()), kQvOK);
    const std::vector<u8> payload = EngineFlashFixturePayload(kFirst);
    ASSERT_EQ(payload.size(), kFirstPayloadSize);

    // Room for the record, and guard bytes behind it (the wrapping record
    // states only 32 bytes).
    EXPECT_EQ(engine.CheckFlashBlock(c.record), c.expected);
    // Sized from the record: 0x100 + 16 = 272 bytes for Inside. ZeroLength still gets 16 bytes, so
    // even an empty read has a valid pointer and a stray write would be seen.
    std::vector<u8> buffer(size_t(c.record.length) + 16, kUntouched);
    EXPECT_EQ(engine.ReadFlashBlock(c.record, buffer.data()), c.expected);

    // Starts as if nothing was written and takes the payload bytes only for a good record. One
    // comparison of the whole buffer then covers the copied bytes, the guard bytes and a refused
    // read that must write nothing.
    std::vector<u8> expected(buffer.size(), kUntouched);
    if (c.expected == kQvOK) {
        std::memcpy(expected.data(), payload.data() + c.record.offset, c.record.length);
    }
    EXPECT_EQ(buffer, expected);
}

// The last two values of a record are offset and length, and the payload ends at 4096. UpToTheEnd
// reaches 4064 + 32 = 4096 and passes; PastTheEnd reaches 4064 + 33 = 4097, one byte too far.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineReadFlashBlock,
    ::testing::Values(BlockCase{"Inside", {0, 0, 0x10, 0x100}, kQvOK},
                      BlockCase{"UpToTheEnd", {1, 0, kFirstPayloadSize - 0x20, 0x20}, kQvOK},
                      BlockCase{"ZeroLength", {2, 0, 0, 0}, kQvOK},
                      BlockCase{"PastTheEnd", {0, 0, kFirstPayloadSize - 0x20, 0x21}, kQvHWErrCorruptFile},
                      BlockCase{"StartsPastTheEnd", {0, 0, 4000, 200}, kQvHWErrCorruptFile},
                      // offset + length wraps to 0x10 in 32 bits.
                      BlockCase{"WrapsIn32Bits", {0, 0, 0xFFFFFFF0, 0x20}, kQvHWErrCorruptFile}),
    [](const auto& info) { return std::string(info.param.name); });

// With no file loaded the answer is an invalid parameter, not the corrupt file that a bad record
// gets, and the output byte stays as it was.
TEST(EngineReadFlashBlockWithoutFile, InvalidParameter)
{
    QvScriptedUpdateEngine engine;
    u8 byte = kUntouched;
    EXPECT_EQ(engine.CheckFlashBlock({0, 0, 0, 1}), kQvErrInvalidParameter);
    EXPECT_EQ(engine.ReadFlashBlock({0, 0, 0, 1}, &byte), kQvErrInvalidParameter);
    EXPECT_EQ(byte, kUntouched);
}

// --- GetDeviceInfo ----------------------------------------------------------------------------

struct DeviceInfoCase {
    const char* name;
    u32 knownID;
    bool redetect;
    bool detects;
};

class EngineDeviceInfo : public ::testing::TestWithParam<DeviceInfoCase> {};

TEST_P(EngineDeviceInfo, DetectsOnlyWhenUnknownOrAsked)
{
    const DeviceInfoCase& c = GetParam();
    // The two records differ in flags, version and result as well as in ID, so a mix of old and
    // detected fields cannot pass the comparison with either one.
    const QvHWUpdateEngine::DEVICE_INFO before{0, c.knownID, 0x01000000, 0};
    const QvHWUpdateEngine::DEVICE_INFO found{QvHWUpdateEngine::kDeviceInBootCode, 0x150003, 0x02000000, 1};
    QvScriptedUpdateEngine engine;
    engine.SetDeviceInfo(before);
    engine.ScriptDetect(found);

    const QvHWUpdateEngine::DEVICE_INFO info = engine.GetDeviceInfo(2500, c.redetect);

    EXPECT_EQ(engine.DetectCalls(), c.detects ? 1 : 0);
    const QvHWUpdateEngine::DEVICE_INFO& expected = c.detects ? found : before;
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
    if (c.detects) {
        EXPECT_EQ(engine.LastDetectTimeoutMs(), 2500u);
        // Even for KnownRedetect the stored 0x150001 is not passed on as a forced ID: the new
        // detection starts without an assumption about the device.
        EXPECT_EQ(engine.LastDetectForcedID(), QvHWUpdateEngine::kUnknownDevice);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineDeviceInfo,
                         ::testing::Values(DeviceInfoCase{"Unknown", QvHWUpdateEngine::kUnknownDevice, false, true},
                                           DeviceInfoCase{"Known", 0x150001, false, false},
                                           DeviceInfoCase{"KnownRedetect", 0x150001, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Option trace -------------------------------------------------------------------------------

TEST(EngineOptionTrace, OneLinePerNamedBitInBitOrder)
{
    QvCaptureSink trace;
    // The value has six bits set (0, 6, 7, 8, 16 and 31) but only five lines are expected, so a
    // set bit without a name is passed over.
    QvHWTraceUpdateOptions(0x800101C1);

    const std::vector<std::string> expected{
        "***Dask               QvHWUPDATEOPTION_KEEPPATCHES \n",
        "***Dask               QvHWUPDATEOPTION_SILENT \n",
        "***Dask               QvHWUPDATEOPTION_NOCODE \n",
        "***Dask               QvHWUPDATEOPTION_AUTOREBOOT \n",
        "***Dask               WLR63_UPDATEOPTION_PREPARE_REMOTE \n",
    };
    EXPECT_EQ(trace.LinesAtLevel(1), expected);
    // Counts the lines of all levels, so the bit without a name may not show up at another level
    // either.
    EXPECT_EQ(trace.Lines().size(), expected.size());
}

}  // namespace
