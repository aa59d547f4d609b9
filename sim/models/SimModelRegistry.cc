/*
 * Keeps two process-wide tables by name, one of model kinds and one of fault kinds, each a
 * mutex-guarded map filled with its built-in rows on first use. The public registry functions are
 * thin forwards that fetch a table, then store a row or copy one out. A model row holds functions,
 * not a model: one reads and checks settings from a scenario element, another makes a new model
 * from the finished entry and the fault switches. A fault row holds only the rules for its value.
 * MIDI and HID models share one table, so a name stands for one of them at a time.
 */
#include "SimModelRegistry.h"

#include "SimAmpWithGuitarModel.h"
#include "SimBridgeModel.h"
#include "SimEchoHidModel.h"
#include "SimIdentityBootModel.h"
#include "SimIdentityModel.h"
#include "SimLoopbackModel.h"
#include "SimLyrantGuitarModel.h"
#include "SimMidiFlashDevice.h"
#include "SimOsmarAmp.h"
#include "SimPianettaDevice.h"
#include "SimSecureElementModels.h"
#include "SimSysExEchoModel.h"
#include "SimWirelessR19.h"
#include "SimWirelessR63.h"
#include "SimZRDevice.h"

#include <map>
#include <mutex>

namespace {

// The map and lock behind both tables. Neither method hands out a reference into the map, so
// callers need no lock of their own. std::less<> lets Find look up a string_view without building
// a std::string first.
template <class Kind>
class Registry {
public:
    // Two built-in rows with the same name would not be reported: the map keeps just one of them.
    explicit Registry(std::map<std::string, Kind, std::less<>> builtIn) : kinds(std::move(builtIn)) {}

    void Register(const std::string& name, Kind kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Assigning through operator[] overwrites an existing row, where insert or emplace would
        // keep the old one. A built-in kind can be replaced this way too.
        kinds[name] = std::move(kind);
    }

    std::optional<Kind> Find(std::string_view name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = kinds.find(name);
        if (found == kinds.end())
            return std::nullopt;
        // The copy is made while the lock is held, so a caller's kind stays usable when another
        // thread replaces the row afterwards. For a model kind this copies its std::function
        // members as well.
        return found->second;
    }

private:
    std::mutex mutex;
    std::map<std::string, Kind, std::less<>> kinds;
};

// A function-local static is built once, on the first call, even when several threads make that
// call together. A Register that runs during static initialization elsewhere therefore still finds
// the table ready.
Registry<SimModelKind>& Models()
{
    // Rows fill SimModelKind by position: path, readOptions, create, createHid, readHidOptions. A
    // {} leaves a function empty, and calling an empty std::function throws, so a caller has to
    // test it or go by the path first. A Read function whose parameters already fit is named
    // directly; the others are wrapped in a lambda.
    static Registry<SimModelKind> models({
        {"identity",
         {SimModelPath::kMidi,
          [](SimElementReader& element, const SimMidiEntry& common) -> std::shared_ptr<const SimModelOptions> {
              // The check is the whole purpose of this reader. It returns null because the model
              // has no options record, so null here means no options, not a failure; failures are
              // thrown through the reader.
              SimIdentityModel::CheckSettings(element, common);
              return nullptr;
          },
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimIdentityModel>(settings, faults);
          }}},
        {"identity-boot",
         {SimModelPath::kMidi, SimIdentityBootOptions::Read,
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimIdentityBootModel>(settings, faults);
          }}},
        {"lyrant-guitar",
         {SimModelPath::kMidi, SimLyrantGuitarOptions::Read,
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimLyrantGuitarModel>(settings, faults);
          }}},
        {"loopback",
         {SimModelPath::kMidi,
          {},
          [](const SimMidiEntry&, SimFaultSwitches&) -> std::unique_ptr<SimModel> {
              // Loopback takes neither settings nor fault switches, and its empty reader means
              // that no settings are checked through this row.
              return std::make_unique<SimLoopbackModel>();
          }}},
        {"amp-with-guitar",
         {SimModelPath::kMidi, SimAmpWithGuitarOptions::Read,
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimAmpWithGuitarModel>(settings, faults);
          }}},
        {"sysex-echo",
         {SimModelPath::kMidi,
          [](SimElementReader& element, const SimMidiEntry&) { return SimSysExEchoOptions::Read(element); },
          [](const SimMidiEntry& settings, SimFaultSwitches&) -> std::unique_ptr<SimModel> {
              // The constructor takes no fault switches, so this row does not pass them on. The
              // reader lambda above likewise drops the common entry, because Read needs only the
              // element.
              return std::make_unique<SimSysExEchoModel>(settings);
          }}},
        {"bridge",
         {SimModelPath::kMidi,
          [](SimElementReader& element, const SimMidiEntry&) { return SimBridgeOptions::Read(element); },
          [](const SimMidiEntry& settings, SimFaultSwitches&) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimBridgeModel>(settings);
          }}},
        {"flash-family",
         {SimModelPath::kMidi, SimFlashOptions::Read,
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimMidiFlashDevice>(settings, faults);
          }}},
        {"pianetta",
         {SimModelPath::kMidi, SimPianettaOptions::Read,
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimPianettaDevice>(settings, faults);
          }}},
        {"osmar-amp",
         {SimModelPath::kMidi, SimOsmarOptions::Read,
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimOsmarAmp>(settings, faults);
          }}},
        {"zr-flash",
         {SimModelPath::kMidi, SimZROptions::Read,
          [](const SimMidiEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimModel> {
              return std::make_unique<SimZRDevice>(settings, faults);
          }}},
        {"echo",
         {SimModelPath::kHid,
          {},
          {},
          [](const SimHidEntry&, SimFaultSwitches&) -> std::unique_ptr<SimHidModel> {
              // The two empty functions before this one are the MIDI reader and factory, which
              // must be written out to reach createHid by position. readHidOptions is left at its
              // empty default.
              return std::make_unique<SimEchoHidModel>();
          }}},
        {"wl-r63",
         {SimModelPath::kHid,
          {},
          {},
          [](const SimHidEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimHidModel> {
              // In HID rows the factory comes before the options reader, the reverse of MIDI rows,
              // because the members of SimModelKind are declared in that order.
              return std::make_unique<SimWirelessR63>(settings, faults);
          },
          SimWirelessR63Options::Read}},
        {"arclink-r19",
         {SimModelPath::kHid,
          {},
          {},
          [](const SimHidEntry& settings, SimFaultSwitches& faults) -> std::unique_ptr<SimHidModel> {
              return std::make_unique<SimWirelessR19>(settings, faults);
          },
          SimWirelessR19Options::Read}},
    });
    return models;
}

// Built on first use like Models(), but with its own lock, so model and fault lookups do not wait
// for each other.
Registry<SimFaultKind>& Faults()
{
    // Rows fill SimFaultKind by position: takesValue, defaultValue, minimum, word, wordValue,
    // maximum. {false} is a plain switch. {true} defaults to 0 and allows any u32, {true, 1}
    // defaults to 1 but still allows 0, and {true, 1, 1} defaults to 1 and rules 0 out. A row with
    // its own maximum must also spell out the word and its number, as in {true, 0, 0, "", 0,
    // 0x7F}, which allows 0 to 127.
    static Registry<SimFaultKind> faults({
        {kSimFaultSilent, {true}},
        {kSimFaultSysExNeverCompletes, {false}},
        {kSimFaultSysExCompleteMs, {true}},
        {kSimFaultRealtime, {true, kSimRealtimeDefaultGap, 1}},
        {kSimFaultOpenFails, {true}},
        {kSimFaultPlugInFails, {false}},
        {kSimFaultControlFails, {true}},
        {kSimFaultShortTransfer, {false}},
        {kSimFaultStallIn, {false}},
        {kSimFaultBusyPolls, {true, 0, 0, "stuck", kSimBusyPollsStuck}},
        {kSimFaultCallFails, {true}},
        {kSimFaultMapFails, {true}},
        {kSimFaultPollCount, {true}},
        {kSimFaultPl49NoFlashMode, {false}},
        {kSimFaultLyrantRefuseUpdate, {false}},
        {kSimFaultLyrantErrorCode, {true, 0, 0, "", 0, 0xFF}},
        {kSimFaultLyrantDoneAfter, {true, 1, 1}},
        {kSimFaultLyrantMemoryStateInverted, {false}},
        {kSimFaultSeRefuseWrite, {true, 1, 1}},
        {kSimFaultSeCorruptWrite, {true, 1, 1}},
        {kSimFaultSeCorruptRead, {true, 1, 1}},
        {kSimFaultSeRebootAfter, {true, 1, 1}},
        {kSimFaultSeUnplugAfter, {true, 1, 1}},
        {kSimFaultSeFlip, {true, 1, 1}},
        {kSimFaultFlashStatus, {true, 0, 0, "", 0, 0x7F}},  // a status is one data byte
        {kSimFaultFlashStatusCount, {true, 1, 1}},
        {kSimFaultFlashDataSilent, {true}},
        {kSimFaultFlashLateMs, {true, 0, 1, "", 0, 3600000}},  // an hour at most, as reply-delay-ms
        {kSimFaultFlashCorruptByte, {true, 8, 1}},
        {kSimFaultFlashRebootAfter, {true, 1, 1}},
        {kSimFaultFlashModeSilent, {false}},
        {kSimFaultFlashFlip, {true, 1, 1}},
        {kSimFaultFlashUnplugAfter, {true, 1, 1}},
        {kSimFaultPianettaRebootAfter, {true, 1, 1}},
        {kSimFaultPianettaFlip, {true, 1, 1}},
        {kSimFaultPianettaUnplugAfter, {true, 1, 1}},
        {kSimFaultOsmarFlip, {true, 1, 1}},
        {kSimFaultOsmarUnplugAfter, {true, 1, 1}},
        {kSimFaultFlashPortsStay, {false}},
        {kSimFaultFlashPortsGone, {false}},
        {kSimFaultFlashEndSilent, {false}},
        {kSimFaultFlashEndStatus, {true, 0, 0, "", 0, 0x7F}},
        {kSimFaultPatchDrop, {true}},
        {kSimFaultPatchBankSilent, {true, 0, 0, "", 0, 0x7F7F}},
        {kSimFaultPatchBadChecksum, {true, 1}},
        {kSimFaultPatchNoAck, {true, 1}},
        {kSimFaultPatchFlip, {true, 1, 1}},
        {kSimFaultPatchUnplugAfter, {true, 1, 1}},
        {kSimFaultPatchRebootAfter, {true, 1, 1}},
        {kSimFaultZRTestModeSilent, {false}},
        {kSimFaultZREraseLost, {true, 1}},
        {kSimFaultZRPingCorrupt, {true, 1}},
        {kSimFaultZRDumpNumber, {true, 1}},
        {kSimFaultZRStoreSilent, {false}},
        {kSimFaultZRRebootAfter, {true, 1, 1}},
        {kSimFaultZRUnplugAfter, {true, 1, 1}},
        {kSimFaultZRFlip, {true, 1, 1}},
        {kSimFaultLySilent, {true, 1}},
        {kSimFaultLyResend, {true, 1}},
        {kSimFaultLyBadChunk, {true, 1, 1}},
        {kSimFaultLyCorrupt, {true, 1, 1}},
        {kSimFaultLyRebootAfter, {true, 1, 1}},
        {kSimFaultLyUnplugAfter, {true, 1, 1}},
        {kSimFaultLyFlip, {true, 1, 1}},
        {kSimFaultWlUnitAway, {false}},
        {kSimFaultWlDropAnswer, {true, 1, 1}},
        {kSimFaultWlBusy, {true, 1, 1}},
        {kSimFaultWlCorruptFpga, {true, 1, 1}},
        {kSimFaultWlFlipStored, {true, 1, 1}},
        {kSimFaultWlUnplugAfter, {true, 1, 1}},
        {kSimFaultWlRebootAfter, {true, 1, 1}},
        {kSimFaultR19Busy, {true, 1, 1}},
        {kSimFaultR19Failed, {false}},
        {kSimFaultR19CorruptAnswer, {true, 1, 1}},
        {kSimFaultR19FlipStored, {true, 1, 1}},
        {kSimFaultR19UnplugAfter, {true, 1, 1}},
        {kSimFaultR19RebootAfter, {true, 1, 1}},
    });
    return faults;
}

}  // namespace

// Models() builds the built-in rows before the new one is stored, so a registration replaces a
// built-in of the same name even when it is the first use of the table.
void SimModelRegistry::Register(const std::string& name, SimModelKind kind) { Models().Register(name, std::move(kind)); }

std::optional<SimModelKind> SimModelRegistry::Find(std::string_view name) { return Models().Find(name); }

void SimFaultRegistry::Register(const std::string& name, SimFaultKind kind) { Faults().Register(name, kind); }

// Nothing is returned for an unknown name; reporting that is left to the caller.
std::optional<SimFaultKind> SimFaultRegistry::Find(std::string_view name) { return Faults().Find(name); }
