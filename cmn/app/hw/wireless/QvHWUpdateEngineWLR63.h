// QvHWUpdateEngineWLR63: updates the first generation of the maker's guitar
// wireless units (receivers, transmitters and the WL-R63 receiver's own
// controller, 0x190014) through the USB pass-thru: it identifies the unit,
// brings the controller into update mode, programs the unit's MCU and FPGA
// from the blocks of a wireless update file, reboots it, and loads and
// restores the pass-thru personality of the controller.
//
// DoUpdate runs on the update thread; IdentifyDevice and WaitForUnit may run
// on a dialog's thread instead, one exchange at a time. CancelWait may come
// from any thread and ends a running WaitForUnit or identify within 250 ms of
// clock time.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWWirelessEngine.h"
#include "QvStringEx.h"

#include <vector>

class QvUSBDevice;

class QvHWUpdateEngineWLR63 : public QvHWWirelessEngine, public IQvHWPassThru {
public:
    struct IDENTIFY {
        i32 deviceID = -1;
        u8 boot = 0;
        u32 mainVersion = 0;
        u32 auxVersion = 0;
        u8 fpgaVersion = 0;
        i32 mode = -1;
    };

    // The program's own MCU images in the resources folder.
    static constexpr char kLoaderReceiverFile[] = "wl_fpga_loader_rx.bin";     // 0x190004, 0x19000E, 0x190011, 0x19001B
    static constexpr char kLoaderReceiver2File[] = "wl_fpga_loader_rx2.bin";   // 0x190002
    static constexpr char kLoaderControllerFile[] = "wl_fpga_loader_ctl.bin";  // 0x190014
    static constexpr char kPassThruTransmitterFile[] = "wl_passthru_tx.bin";
    static constexpr char kPassThruReceiverFile[] = "wl_passthru_rx.bin";

    // device: the pass-thru, not owned; resourcesFolder: where the built-in
    // MCU images lie; restorePath: the controller's restore file.
    QvHWUpdateEngineWLR63(QvUSBDevice* device, u32 deviceID, QvStringEx resourcesFolder = {},
                          QvStringEx restorePath = {});
    ~QvHWUpdateEngineWLR63() override;

    // Opens the pass-thru, sends 'D' and runs the update-mode entry when
    // the answer starts with 'B'. forcedDeviceID is unused (0xFFFFFFFF:
    // none). The open result.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override;
    // A receiver's or transmitter's update ends with the controller's
    // automatic restore; when that fails, after the unit was programmed, it
    // answers kQvHWErrControllerNotRestored and GetInnerResult the restore's
    // failure.
    [[nodiscard]] QvResult DoUpdate() override;
    [[nodiscard]] QvResult GetInnerResult() override { return restoreResult; }

    // Identifies the unit answering through the pass-thru: kQvHWErrNotDetected
    // when none answers within retries + 1 tries (5 retries for a transmitter
    // when 0 are given) or another unit than expected (-1: any) answers.
    [[nodiscard]] QvResult IdentifyDevice(IDENTIFY* record, i32 expected, u32 retries);
    // Waits up to ms for the unit to come back after the user's power cycle;
    // with recover the controller is rebooted when it does not.
    [[nodiscard]] QvResult WaitForUnit(u32 deviceID, u32 ms, bool recover);

    bool NeedsPassThruPhase() const override { return auxiliaryOnly; }
    void SetDeviceID(u32 deviceID) override { engineID = deviceID; }

    // The record an identify answer gives for the expected id (-1: any).
    static IDENTIFY ParseIdentify(const qvwl::Report& answer, i32 expected);
    // A version from four bytes: major, minor, sub-minor, letter.
    static u32 PackVersion(const u8* bytes);

private:
    [[nodiscard]] QvResult EnterUpdateMode() override;
    [[nodiscard]] QvResult ShowMessage(u32 message);
    void ShowMessageAnyway(u32 message);
    [[nodiscard]] QvResult ProgramMcu(u32 id, const std::vector<u8>& image);
    [[nodiscard]] QvResult SendMcuPages(u32 id, const std::vector<u8>& image, u8 sequence);
    [[nodiscard]] QvResult LoadFpgaImage(std::vector<u8>& image) const;
    [[nodiscard]] QvResult ProgramFpga(u32 id, const std::vector<u8>& image);
    [[nodiscard]] QvResult SendFpga(const std::vector<u8>& image);
    [[nodiscard]] QvResult Reinitialize();
    [[nodiscard]] QvResult RebootUnit(u32 id);
    [[nodiscard]] QvResult RebootController();
    [[nodiscard]] QvResult ReconnectReceiver();
    [[nodiscard]] QvResult SeverRemote();
    [[nodiscard]] QvResult PrepareRemote(u32 id);
    // Asked for (the restore option), or the automatic one after a unit's update.
    enum class RestoreCase { kAsked, kAfterUnitUpdate };
    // Restores the controller's own firmware from the restore file unless it
    // runs it already.
    [[nodiscard]] QvResult RestoreReceiverMcu(RestoreCase restoreCase);
    [[nodiscard]] QvResult UpdateAuxiliary(u32 id);
    [[nodiscard]] QvResult UpdateFpgaStep(u32 id);
    [[nodiscard]] QvResult ReadBuiltIn(const char* name, std::vector<u8>& image) const;

    u8 fpgaVersion = 0;
    bool auxiliaryOnly = false;
    QvResult restoreResult = kQvOK;  // the failed automatic restore's result; written on the update thread
    const QvStringEx resourcesFolder;
    const QvStringEx restorePath;
};
