// QvDirectMIDIImpl_DevMgr: direct MIDI of a driver-served device, or of the
// guitar attached to it, over service 1 of the description it was made over.
// The service's input callbacks come to this object on the service's thread,
// which hands them to the caller's callbacks as bytes. Made by the device
// object's query over the type's interface record and deleted by its last
// Release; one thread at a time opens, uses and closes it.
#pragma once

#include "itf/QvDirectMIDIItf.h"
#include "itf/QvItfServices.h"
#include "itf/QvSharedCountItf.h"

class QvDirectMidiService;

class QvDirectMIDIImpl_DevMgr final : public QvSharedCountItf<QvDirectMIDIItf> {
public:
    QvDirectMIDIImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);
    // Closes as often as opened, so the service's input stops reaching this
    // object before it goes.
    ~QvDirectMIDIImpl_DevMgr() override;

    [[nodiscard]] QvResult Open() override;
    // The last Close closes MIDI input and output before giving service 1 back.
    [[nodiscard]] QvResult Close() override;

    // Not open: kQvDevErrUnavailable (after the already-open check of the
    // two opens); otherwise the service's answer.
    [[nodiscard]] QvResult OpenMIDIIn(ShortMessageCallback shortCallback, SysExCallback sysExCallback,
                                      void* context) override;
    [[nodiscard]] QvResult OpenMIDIOut() override;
    [[nodiscard]] QvResult CloseMIDIIn() override;
    [[nodiscard]] QvResult CloseMIDIOut() override;
    [[nodiscard]] QvResult SendMIDIBytes(const u8* bytes, u32 length) override;

private:
    QvDirectMidiService* Midi() const;
    // The service's callbacks, on its thread.
    static void ShortMessageIn(u32 message, void* self);
    static void SysExIn(const u8* bytes, u32 length, void* self);

    QvItfServices services;
    bool inputOpen = false;
    bool outputOpen = false;
    // Set before input opens and cleared after it closed, so the service's
    // thread reads them while they stay put.
    ShortMessageCallback shortCallback = nullptr;
    SysExCallback sysExCallback = nullptr;
    void* callbackContext = nullptr;
};
