// QvHWUpdateEngineArclinkR19: updates the second generation of the maker's
// guitar wireless units (0x190016 to 0x19001A and the link unit 0x19001D)
// through the same USB pass-thru as the first: it writes the unit's
// programmable logic device with a small command set carried inside the
// reports, then its MCU in pages of 264 bytes, and reboots it. Threads as
// QvHWWirelessEngine.
#pragma once

#include "QvHWWirelessEngine.h"
#include "QvVersion.h"
#include "QvWirelessImage.h"

#include <vector>

class QvHWUpdateEngineArclinkR19 : public QvHWWirelessEngine {
public:
    struct IDENTIFY {
        i32 deviceID = -1;
        u32 reportedVersion = 0;
        i32 ownTypeID = -1;
        u8 flags = 0;
        u32 firmwareVersion = 0;
        u32 secondVersion = 0;
        u32 thirdVersion = 0;
        u32 word = 0;
        bool paired = false;
        i32 pairedTypeID = -1;
        u32 pairedFirstVersion = 0;
        u32 pairedSecondVersion = 0;
        u32 pairedThirdVersion = 0;
    };

    QvHWUpdateEngineArclinkR19(QvUSBDevice* device, u32 deviceID);
    ~QvHWUpdateEngineArclinkR19() override;

    // Opens the pass-thru, sends 'S' and runs the update-mode entry unless
    // the unit says it is in update mode already. The open result.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override;
    [[nodiscard]] QvResult DoUpdate() override;

    // kQvHWErrNotDetected when no unit answers within retries + 1 tries (5
    // retries for the link unit when 0 are given) or another than expected.
    [[nodiscard]] QvResult IdentifyDevice(IDENTIFY* record, i32 expected, u32 retries);
    void SetDeviceID(u32 deviceID) { engineID = deviceID; }

    // The unit's own id, or the paired unit's when that one is expected; -1.
    virtual i32 TypeFromAnswer(const qvwl::Report& answer, i32 expected);
    // The record an identify answer gives.
    static IDENTIFY ParseIdentify(const qvwl::Report& answer, i32 deviceID);

protected:
    [[nodiscard]] virtual QvResult UpdateUnit();
    [[nodiscard]] virtual QvResult UpdateLinkUnit();
    virtual void PreloadBlocks();
    virtual void PreloadFirstBlock();

private:
    struct Status;
    [[nodiscard]] QvResult EnterUpdateMode() override;
    [[nodiscard]] QvResult ProgramLogic(const qvwl::LogicImage& image, u8 target);
    // Exchanges a bus report with the logic device behind target: the
    // link's failure, kQvDevErrDriverCall unless the answer is the target's
    // bus answer, else 0 with the answer in *answer (when not null).
    [[nodiscard]] QvResult BusExchange(u8 target, const qvwl::Report& report, qvwl::Report* answer);
    // The command written to the target's bus, readBack bytes read back.
    [[nodiscard]] QvResult LogicCommand(u8 target, std::initializer_list<u8> command, u8 readBack = 0,
                                        qvwl::Report* answer = nullptr);
    [[nodiscard]] QvResult WaitStatus(u8 target, u32 mask, bool set, bool check);
    [[nodiscard]] QvResult ReadStatus(u8 target, u32& status);
    [[nodiscard]] QvResult LogicProgram(u8 target, u32 kind, const std::vector<u8>& data);
    [[nodiscard]] QvResult WriteMcu(const std::vector<u8>& block);
    [[nodiscard]] QvResult SendPage(const std::vector<u8>& block, u32 page, u32& delivered);
    [[nodiscard]] QvResult RebootUnit();
    [[nodiscard]] QvResult ReadBlock(u32 index, std::vector<u8>& block) const;

    IDENTIFY detected;
};
