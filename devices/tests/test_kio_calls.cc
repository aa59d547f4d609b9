// Every numbered call of the user clients against the simulated kernel
// driver, one table per class: what the host recorded, the result
// convention, the state check and the outputs after a failed call.
#include "QvDeviceCodes.h"
#include "kio/QvKIOCWAudio.h"
#include "kio/QvKIODSP.h"
#include "kio/QvKIODrvMsg.h"
#include "kio/QvKIOHBConfig.h"
#include "kio/QvKIOKEv.h"
#include "kio/QvKIOMIDI.h"
#include "kio/QvKIOMeterSys.h"
#include "kio/QvKIOStelko.h"

#include "QvDMRunLoopThread.h"
#include "support/QvKIOCallTable.h"
#include "support/QvKIOTestWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Fill pattern for outputs before a call: a value that still holds it afterwards counts as not
// written. The wider marks repeat the same byte, so they match memory filled byte by byte. A host
// answer equal to the mark would look like no answer.
constexpr u8 kMark8 = 0xA5;
constexpr u16 kMark16 = 0xA5A5;
constexpr u32 kMark32 = 0xA5A5A5A5;
// Built from the bit pattern and compared as bits later, so the check does not depend on
// floating-point comparison.
const float kMarkFloat = std::bit_cast<float>(kMark32);

// Fills every byte of the record, whatever its fields are. The cast to void* tells the compiler
// that overwriting a class object bytewise is intended. Use it only with plain records that memset
// and memcmp can handle.
template <class Record>
Record Marked()
{
    Record record;
    std::memset(static_cast<void*>(&record), kMark8, sizeof record);
    return record;
}

// Compares the whole record with a freshly marked one, so a single changed byte is enough to count
// as written.
template <class Record>
bool IsMarked(const Record& record)
{
    const Record marked = Marked<Record>();
    return std::memcmp(&record, &marked, sizeof record) == 0;
}

// Stands in where an operation needs a callback. The tables judge the call itself, so whatever is
// delivered is ignored.
void NoNotification(void*, QvIOReturn, void**, u32) {}

class KIOCallTableTest : public QvKIOTest {
protected:
    // Needed only by the classes with asynchronous calls; their tests register the client on it
    // before running the table.
    QvDMRunLoopThread loopThread;
};

TEST_F(KIOCallTableTest, HBConfig)
{
    QvKIOHBConfig client;
    Open(client, kSimDriverHBConfig);
    using Row = QvKIOCallRow<QvKIOHBConfig>;
    // The result expected from a failed call for operations that answer a QvResult. Operations
    // that answer a bool use kQvKIOFalse in that column instead.
    constexpr QvResult kDefault = kQvDevErrIOFailed;
    // After the name and the call number come the scalars in and out, then the structure bytes in
    // and out. GetSelectedHWMeters, for example, is call 7 with nothing in and a 2-byte structure
    // out. A wrong count here fails the row even if the operation answers correctly.
    const std::vector<Row> rows = {
        {"SelectInput", 2, 1, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOHBConfig& c) { return QvKIOOutcome{c.SelectInput(1)}; }},
        {"MuteLineOuts", 3, 1, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOHBConfig& c) { return QvKIOOutcome{c.MuteLineOuts(true)}; }},
        {"SelectHWMeters", 4, 2, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOHBConfig& c) { return QvKIOOutcome{c.SelectHWMeters(1, 2)}; }},
        {"GetInputSelection", 5, 0, 1, 0, 0, kDefault, false, QvKIOOutput::kOnSuccess,
         [](QvKIOHBConfig& c) {
             // The pattern for outputs in all these tables: mark the variable, make the call, then
             // report whether the mark is gone. The row's QvKIOOutput value says when that should
             // be the case.
             u8 input = kMark8;
             const QvResult result = c.GetInputSelection(input);
             return QvKIOOutcome{result, input != kMark8};
         }},
        {"MuteDigitalOuts", 6, 1, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOHBConfig& c) { return QvKIOOutcome{c.MuteDigitalOuts(false)}; }},
        {"GetSelectedHWMeters", 7, 0, 0, 0, 2, kDefault, false, QvKIOOutput::kOnSuccess,
         [](QvKIOHBConfig& c) {
             HB2VUMeterSelection selection = Marked<HB2VUMeterSelection>();
             const QvResult result = c.GetSelectedHWMeters(&selection);
             return QvKIOOutcome{result, !IsMarked(selection)};
         }},
    };
    // The rows only describe and perform the calls; the comparison with the host's record and the
    // failure runs happen in here. The client must already be open.
    QvKIORunCallTable(world, kSimDriverHBConfig, client, rows);
}

TEST_F(KIOCallTableTest, DSP)
{
    QvKIODSP client;
    Open(client, kSimDriverDsp);
    using Row = QvKIOCallRow<QvKIODSP>;
    const std::vector<Row> rows = {
        {"GetQvSPVersion", 2, 0, 1, 0, 0, kQvKIOFalse, true, QvKIOOutput::kOnSuccess,
         [](QvKIODSP& c) {
             u32 version = kMark32;
             const bool answer = c.GetQvSPVersion(&version);
             return QvKIOOutcome{QvKIOBool(answer), version != kMark32};
         }},
        {"SendQvCMessage", 3, 0, 0, 8, 4, kQvKIOFalse, true, QvKIOOutput::kOnSuccess,
         [](QvKIODSP& c) {
             // Two 32-bit words make up the 8 bytes in, and the reply is the 4 bytes out.
             const QvC_MESSAGE message{{1, 2}};
             u32 reply = kMark32;
             const bool answer = c.SendQvCMessage(&message, &reply);
             return QvKIOOutcome{QvKIOBool(answer), reply != kMark32};
         }},
        {"SendQvSPBlockMessage", 4, 1, 1, 0, 0, kQvKIOFalse, true, QvKIOOutput::kOnSuccess,
         [](QvKIODSP& c) {
             // The 16 bytes do not count as structure input: the row expects one scalar in, one
             // scalar out and no structure bytes.
             const u8 block[16] = {1, 2, 3};
             u32 reply = kMark32;
             const bool answer = c.SendQvSPBlockMessage(block, sizeof block, &reply);
             return QvKIOOutcome{QvKIOBool(answer), reply != kMark32};
         }},
        // A failed call marks the reply's status.
        {"msg", 5, 0, 0, sizeof(QvKIOMsg), sizeof(QvKIOMsg), kQvKIOFalse, true, QvKIOOutput::kAlways,
         [](QvKIODSP& c) {
             QvKIOMsg in;
             in.code = 0x1000000A;  // clears the meters
             QvKIOMsg out;
             // Only the status is marked and looked at, because it is the field that changes after
             // success and failure alike.
             out.status = kMark32;
             const bool answer = c.msg(&in, &out);
             return QvKIOOutcome{QvKIOBool(answer), out.status != kMark32};
         }},
    };
    QvKIORunCallTable(world, kSimDriverDsp, client, rows);
}

TEST_F(KIOCallTableTest, Stelko)
{
    QvKIOStelko client;
    Open(client, kSimDriverSharedZr);
    using Row = QvKIOCallRow<QvKIOStelko>;
    // Used by the last two rows only. The five before them answer a bool, so this class mixes both
    // result conventions.
    constexpr QvResult kDefault = kQvDevErrDriverCall;
    const std::vector<Row> rows = {
        {"MMWrite", 2, 0, 0, 12, 12, kQvKIOFalse, true, QvKIOOutput::kOnSuccess,
         [](QvKIOStelko& c) {
             struct_memAccessStruct record;
             record.address = 0x40;
             record.count = 2;
             // The 12-byte record travels both ways, and on success the reply lands in the
             // caller's own record. The marked status makes that visible; after a failure it must
             // still hold the mark.
             record.status = kMark8;
             const bool answer = c.MMWrite(&record);
             return QvKIOOutcome{QvKIOBool(answer), record.status != kMark8};
         }},
        {"MMRead", 3, 0, 0, 12, 12, kQvKIOFalse, true, QvKIOOutput::kNone,
         [](QvKIOStelko& c) {
             struct_memAccessStruct record;
             record.address = 0x40;
             record.count = 2;
             // Reports no output, unlike MMWrite, although 12 bytes come back here too.
             return QvKIOOutcome{QvKIOBool(c.MMRead(&record))};
         }},
        {"Fetch", 4, 0, 0, 12, 12, kQvKIOFalse, true, QvKIOOutput::kOnSuccess,
         [](QvKIOStelko& c) {
             struct_memAccessStruct record;
             record.address = 0x40;
             record.count = 2;
             // A read with the same count goes ahead of the fetch. Its answer is dropped on
             // purpose, since this row judges Fetch alone, but it is a driver call of its own and
             // precedes the one under test.
             static_cast<void>(c.MMRead(&record));
             u8 data[8];
             std::memset(data, kMark8, sizeof data);
             u16 count = 2;
             const bool answer = c.Fetch(data, &count);
             // The first byte stands for the whole buffer: if it changed, data was delivered.
             return QvKIOOutcome{QvKIOBool(answer), data[0] != kMark8};
         }},
        {"Poll", 5, 0, 1, 0, 0, kQvKIOFalse, false, QvKIOOutput::kOnSuccess,
         [](QvKIOStelko& c) {
             u8 status = kMark8;
             const bool answer = c.Poll(&status);
             return QvKIOOutcome{QvKIOBool(answer), status != kMark8};
         }},
        {"GetVersionStatus", 6, 0, 2, 0, 0, kQvKIOFalse, false, QvKIOOutput::kOnSuccess,
         [](QvKIOStelko& c) {
             u16 version = kMark16;
             u8 status = kMark8;
             const bool answer = c.GetVersionStatus(&version, &status);
             // Both outputs have to be written. If only one mark were gone, the row would count
             // the output as missing.
             return QvKIOOutcome{QvKIOBool(answer), version != kMark16 && status != kMark8};
         }},
        {"GetIOPVersion", 7, 0, 1, 0, 0, kDefault, false, QvKIOOutput::kAlways,
         [](QvKIOStelko& c) {
             // GetIOPVersion and GetIOPChecksum write their reference argument even when the call
             // fails, hence kAlways. Poll and GetVersionStatus leave theirs alone on failure.
             u16 version = kMark16;
             const QvResult result = c.GetIOPVersion(version);
             return QvKIOOutcome{result, version != kMark16};
         }},
        {"GetIOPChecksum", 8, 0, 1, 0, 0, kDefault, false, QvKIOOutput::kAlways,
         [](QvKIOStelko& c) {
             u16 checksum = kMark16;
             const QvResult result = c.GetIOPChecksum(checksum);
             return QvKIOOutcome{result, checksum != kMark16};
         }},
    };
    QvKIORunCallTable(world, kSimDriverSharedZr, client, rows);
}

TEST_F(KIOCallTableTest, CWAudio)
{
    QvKIOCWAudio client;
    Open(client, kSimDriverAudio);
    using Row = QvKIOCallRow<QvKIOCWAudio>;
    constexpr QvResult kDefault = kQvDevErrDriverCall;
    const std::vector<Row> rows = {
        {"StartStreaming", 2, 2, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.StartStreaming(1, 2)}; }},
        {"StopStreaming", 3, 0, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.StopStreaming()}; }},
        {"GetAudioFormat", 4, 0, 0, 28, 28, kDefault, false, QvKIOOutput::kOnSuccess,
         [](QvKIOCWAudio& c) {
             // The format is both sent and received, 28 bytes each way, so the marked bytes also
             // go in as input.
             _QvAUDIOFORMAT format = Marked<_QvAUDIOFORMAT>();
             const QvResult result = c.GetAudioFormat(&format);
             return QvKIOOutcome{result, !IsMarked(format)};
         }},
        {"GetPPU", 5, 0, 1, 0, 0, kDefault, false, QvKIOOutput::kAlways,
         [](QvKIOCWAudio& c) {
             // GetPPU, CalculateLatency and CPUUsageQuery overwrite their output after a failed
             // call as well, so a caller cannot keep an old value in the variable across a
             // failure.
             u32 ppu = kMark32;
             const QvResult result = c.GetPPU(ppu);
             return QvKIOOutcome{result, ppu != kMark32};
         }},
        {"SetPPU", 6, 1, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.SetPPU(256)}; }},
        {"CalculateLatency", 7, 1, 1, 0, 0, kDefault, false, QvKIOOutput::kAlways,
         [](QvKIOCWAudio& c) {
             float latency = kMarkFloat;
             const QvResult result = c.CalculateLatency(64, latency);
             // Compared as bits: any change to the 32 bits counts, whatever number they form.
             return QvKIOOutcome{result, std::bit_cast<u32>(latency) != kMark32};
         }},
        {"CPUUsageQuery", 8, 0, 1, 0, 0, kDefault, false, QvKIOOutput::kAlways,
         [](QvKIOCWAudio& c) {
             float usage = kMarkFloat;
             const QvResult result = c.CPUUsageQuery(usage);
             return QvKIOOutcome{result, std::bit_cast<u32>(usage) != kMark32};
         }},
        {"MuteMonitorStream", 9, 2, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.MuteMonitorStream(true, 1)}; }},
        {"SetMonitorStreamGain", 10, 1, 0, 8, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.SetMonitorStreamGain(0.5f, 0.25f, 1)}; }},
        {"SetMonitorStreamBoost", 11, 2, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.SetMonitorStreamBoost(false, 1)}; }},
        {"GetMonitorStreamBoost", 12, 1, 1, 0, 0, kDefault, false, QvKIOOutput::kOnSuccess,
         [](QvKIOCWAudio& c) {
             // A bool has no spare value to act as a mark, so it starts as the opposite of the
             // expected answer. The SetMonitorStreamBoost row passes false for the same last
             // argument, 1; passing true there could make this row unable to see the write.
             bool on = true;  // the host's stored boost is off
             const QvResult result = c.GetMonitorStreamBoost(on, 1);
             return QvKIOOutcome{result, !on};
         }},
        {"SetRecordGain", 13, 1, 0, 8, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.SetRecordGain(1.0f, 2.0f, 0)}; }},
        {"SetRecordBoost", 14, 2, 0, 0, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOCWAudio& c) { return QvKIOOutcome{c.SetRecordBoost(true, 0)}; }},
        {"FillWithAUXData", 15, 1, 1, 0, 0, kDefault, false, QvKIOOutput::kOnSuccess,
         [](QvKIOCWAudio& c) {
             u8 dest[16];
             std::memset(dest, kMark8, sizeof dest);
             const QvResult result = c.FillWithAUXData(dest, sizeof dest);
             // One changed byte is enough, so the row does not demand that the whole buffer is
             // filled.
             return QvKIOOutcome{result, !std::all_of(dest, dest + sizeof dest, [](u8 b) { return b == kMark8; })};
         }},
        {"GetStreamState", 16, 0, 1, 0, 0, kDefault, false, QvKIOOutput::kOnSuccess,
         [](QvKIOCWAudio& c) {
             // The StopStreaming row stands after the StartStreaming row and before this one. A
             // start placed in between could leave the host answering on, which looks the same as
             // no answer.
             bool running = true;  // not streaming: the host answers off
             const QvResult result = c.GetStreamState(running);
             return QvKIOOutcome{result, !running};
         }},
        {"GetSRCState", 17, 0, 1, 0, 0, kDefault, false, QvKIOOutput::kOnSuccess,
         [](QvKIOCWAudio& c) {
             // Starts as true for the same reason as above: only an answer of off can be told from
             // an untouched variable.
             bool on = true;
             const QvResult result = c.GetSRCState(on);
             return QvKIOOutcome{result, !on};
         }},
    };
    QvKIORunCallTable(world, kSimDriverAudio, client, rows);
}

TEST_F(KIOCallTableTest, KEv)
{
    QvKIOKEv client;
    Open(client, kSimDriverKeyEvents);
    using Row = QvKIOCallRow<QvKIOKEv>;
    constexpr QvResult kDefault = kQvDevErrDriverCall;
    // Builds the row function for either getter, as both have the same signature. The member
    // pointer is captured by value because the returned function outlives this call; a reference
    // to the parameter would dangle.
    const auto get = [](QvResult (QvKIOKEv::*operation)(u32, _QvKEvActionStruct&)) {
        return [operation](QvKIOKEv& c) {
            _QvKEvActionStruct action = Marked<_QvKEvActionStruct>();
            // The 7 is the one scalar in, and the setter rows use the same number.
            const QvResult result = (c.*operation)(7, action);
            return QvKIOOutcome{result, !IsMarked(action)};
        };
    };
    // Setters and getters mirror each other: the 264-byte action goes in for a set and comes out
    // for a get, with one scalar in either way.
    const std::vector<Row> rows = {
        {"SetRDKEvAction", 2, 1, 0, 264, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOKEv& c) { return QvKIOOutcome{c.SetRDKEvAction(7, _QvKEvActionStruct{})}; }},
        {"GetRDKEvAction", 3, 1, 0, 0, 264, kDefault, false, QvKIOOutput::kOnSuccess, get(&QvKIOKEv::GetRDKEvAction)},
        {"Set3rdPartyKEvAction", 4, 1, 0, 264, 0, kDefault, false, QvKIOOutput::kNone,
         [](QvKIOKEv& c) { return QvKIOOutcome{c.Set3rdPartyKEvAction(7, _QvKEvActionStruct{})}; }},
        {"Get3rdPartyKEvAction", 5, 1, 0, 0, 264, kDefault, false, QvKIOOutput::kOnSuccess,
         get(&QvKIOKEv::Get3rdPartyKEvAction)},
    };
    QvKIORunCallTable(world, kSimDriverKeyEvents, client, rows);
}

TEST_F(KIOCallTableTest, MIDI)
{
    QvKIOMIDI client(2);
    Open(client, kSimDriverMidi);
    // OpenMIDIIn is an asynchronous call and needs the loop, so the client is registered before
    // the table runs.
    Register(client, loopThread);
    using Row = QvKIOCallRow<QvKIOMIDI>;
    // Wraps the operations that take no arguments and answer a bool, so each of those rows needs
    // only a member pointer.
    const auto plain = [](bool (QvKIOMIDI::*operation)()) {
        return [operation](QvKIOMIDI& c) { return QvKIOOutcome{QvKIOBool((c.*operation)())}; };
    };
    // Rows follow the call numbers, which puts CloseMIDIIn ahead of OpenMIDIIn: closing is tried
    // here without this table having opened the input first.
    const std::vector<Row> rows = {
        {"CloseMIDIIn", 3, 0, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone, plain(&QvKIOMIDI::CloseMIDIIn)},
        {"OpenMIDIOut", 4, 0, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone, plain(&QvKIOMIDI::OpenMIDIOut)},
        {"CloseMIDIOut", 5, 0, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone, plain(&QvKIOMIDI::CloseMIDIOut)},
        {"SendBytes", 6, 0, 0, 3, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIOMIDI& c) {
             // Has to be one whole message. SendBytes makes one call per completed message, so
             // these three bytes give one call with 3 structure bytes, while two of them would
             // give no call at all.
             const u8 noteOn[] = {0x90, 0x40, 0x7F};
             return QvKIOOutcome{QvKIOBool(c.SendBytes(noteOn, sizeof noteOn))};
         }},
        {"OpenMIDIIn", 7, 1, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIOMIDI& c) { return QvKIOOutcome{QvKIOBool(c.OpenMIDIIn(NoNotification, nullptr))}; }},
    };
    QvKIORunCallTable(world, kSimDriverMidi, client, rows);
}

TEST_F(KIOCallTableTest, MeterSys)
{
    QvKIOMeterSys client;
    Open(client, kSimDriverMeter);
    // Without this, OpenMeteringChannel would answer false before reaching the driver, and its row
    // would find no call on record.
    Register(client, loopThread);
    using Row = QvKIOCallRow<QvKIOMeterSys>;
    // The callback and its context pointer do not appear among the counted arguments: opening the
    // channel expects no scalars and no structure bytes.
    const std::vector<Row> rows = {
        {"CloseMeteringChannel", 3, 0, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIOMeterSys& c) { return QvKIOOutcome{QvKIOBool(c.CloseMeteringChannel())}; }},
        {"OpenMeteringChannel", 4, 0, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIOMeterSys& c) { return QvKIOOutcome{QvKIOBool(c.OpenMeteringChannel(NoNotification, nullptr))}; }},
    };
    QvKIORunCallTable(world, kSimDriverMeter, client, rows);
}

TEST_F(KIOCallTableTest, DrvMsg)
{
    QvKIODrvMsg client;
    Open(client, kSimDriverMessages);
    Register(client, loopThread);
    // The same id and application id are passed again in the CloseDrvMsgIn and OpenDrvMsgIn rows
    // below, so keep the values equal when changing one.
    client.SetUniqueId(5);
    client.SetAppId(0x7D010000);
    using Row = QvKIOCallRow<QvKIODrvMsg>;
    // Message 0x12345 without parameters: one the host gives no meaning.
    static const u8 kMessage[8] = {0x45, 0x23, 0x01, 0, 0, 0, 0, 0};
    // The message is 8 bytes long, yet SendDrvMsg and SendGetDrvMsg expect 4096 structure bytes
    // in: the size on record does not follow the message's length. SendLargeDrvMsg sends the same
    // message with three scalars and no structure bytes.
    const std::vector<Row> rows = {
        {"SendDrvMsg", 2, 1, 0, 4096, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIODrvMsg& c) { return QvKIOOutcome{QvKIOBool(c.SendDrvMsg(kMessage, sizeof kMessage))}; }},
        {"SendGetDrvMsg", 3, 0, 0, 4096, 4096, kQvKIOFalse, false, QvKIOOutput::kAlways,
         [](QvKIODrvMsg& c) {
             // The host's answer is 4096 bytes, but the caller offers room for 4. The mark must be
             // gone after a failed call too, so the reply buffer does not keep its old content.
             u32 reply = kMark32;
             const bool answer = c.SendGetDrvMsg(kMessage, sizeof kMessage, &reply, sizeof reply);
             return QvKIOOutcome{QvKIOBool(answer), reply != kMark32};
         }},
        {"CloseDrvMsgIn", 5, 1, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIODrvMsg& c) { return QvKIOOutcome{QvKIOBool(c.CloseDrvMsgIn(5))}; }},
        {"SendLargeDrvMsg", 6, 3, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIODrvMsg& c) { return QvKIOOutcome{QvKIOBool(c.SendLargeDrvMsg(kMessage, sizeof kMessage))}; }},
        {"OpenDrvMsgIn", 8, 4, 0, 0, 0, kQvKIOFalse, false, QvKIOOutput::kNone,
         [](QvKIODrvMsg& c) {
             // Four scalars are expected although five arguments are given, so the arguments and
             // the recorded scalars do not match one to one.
             return QvKIOOutcome{QvKIOBool(c.OpenDrvMsgIn(NoNotification, nullptr, 0x7D010000, 5, nullptr))};
         }},
    };
    QvKIORunCallTable(world, kSimDriverMessages, client, rows);
}

}  // namespace
