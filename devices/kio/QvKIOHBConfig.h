// QvKIOHBConfig: the user client of the recording interface's configuration
// sub-service: input selection, output mutes and the hardware meter
// selection. Owned by the configuration service; one thread at a time.
// Every call goes to the driver whatever the client's state and answers its
// result translated by QvErrorTranslatorMac with the default
// kQvDevErrCallFailed.
#pragma once

#include "kio/QvKIO.h"

class QvKIOHBConfig : public QvKIO {
public:
    enum Selector : u32 {
        kSelectInput = 2,
        kMuteLineOuts = 3,
        kSelectHWMeters = 4,
        kGetInputSelection = 5,
        kMuteDigitalOuts = 6,
        kGetSelectedHWMeters = 7,
    };

    [[nodiscard]] virtual QvResult SelectInput(u8 input);
    // The low byte of the answer, stored on success only.
    [[nodiscard]] virtual QvResult GetInputSelection(u8& input);
    [[nodiscard]] virtual QvResult MuteLineOuts(bool mute);
    [[nodiscard]] virtual QvResult MuteDigitalOuts(bool mute);
    [[nodiscard]] virtual QvResult SelectHWMeters(u32 first, u32 second);
    // The 2-byte reply into selection, on success only; a null selection is
    // refused with kQvErrInvalidParameter before any call.
    [[nodiscard]] virtual QvResult GetSelectedHWMeters(HB2VUMeterSelection* selection);

private:
    [[nodiscard]] static QvResult Translate(QvIOReturn result);
};
