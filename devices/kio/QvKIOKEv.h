// QvKIOKEv: the user client of the key-event sub-service, which keeps one
// 264-byte action per key in two tables: the device's own (RD) and third-party
// ones. Owned by the key-event service; one thread at a time. Every call goes
// to the driver whatever the client's state and answers its result translated
// by QvErrorTranslatorMac with the default kQvDevErrFailed.
#pragma once

#include "kio/QvKIO.h"

class QvKIOKEv : public QvKIO {
public:
    enum Selector : u32 {
        kSetRDKEvAction = 2,
        kGetRDKEvAction = 3,
        kSet3rdPartyKEvAction = 4,
        kGet3rdPartyKEvAction = 5,
    };

    [[nodiscard]] QvResult SetRDKEvAction(u32 key, const _QvKEvActionStruct& action);
    // The stored action into action, on success only.
    [[nodiscard]] QvResult GetRDKEvAction(u32 key, _QvKEvActionStruct& action);
    [[nodiscard]] QvResult Set3rdPartyKEvAction(u32 key, const _QvKEvActionStruct& action);
    [[nodiscard]] QvResult Get3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action);

private:
    [[nodiscard]] QvResult SetAction(u32 selector, u32 key, const _QvKEvActionStruct& action);
    [[nodiscard]] QvResult GetAction(u32 selector, u32 key, _QvKEvActionStruct& action);
};
