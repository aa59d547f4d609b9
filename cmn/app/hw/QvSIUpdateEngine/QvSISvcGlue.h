// QvSISvcGlue: the SI service over a device's driver message interface. It
// sends each frame as the one parameter of driver message 0x90000 and takes
// device packets (driver message 3) on the interface's callback thread,
// registered with itself as the context, so several glues can run at once.
// A reply is matched against the registered filters, in registration order,
// under the glue's lock and delivered after it. Built and destroyed by the SI
// engine on its update thread, one per run; the interface is not owned and
// must stay open while the glue lives.
#pragma once

#include "QvSIService.h"

#include "QvLock.h"
#include "QvSyncEvent.h"

#include <map>
#include <memory>
#include <mutex>

class QvDriverMsgItf;

class QvSISvcGlue final : public QvUUE::IQvSIService {
public:
    explicit QvSISvcGlue(QvDriverMsgItf& messages);
    // Removes the driver callback; no reply is delivered after it.
    ~QvSISvcGlue() override;
    QvSISvcGlue(const QvSISvcGlue&) = delete;
    QvSISvcGlue& operator=(const QvSISvcGlue&) = delete;

    [[nodiscard]] QvUUE::UUEResult Send(const u8* header, const u8* payload, u32 size) override;
    u32 RegisterFilter(QvUUE::IMsgFilter& filter) override;
    [[nodiscard]] i32 Wait(u32 registration, u32 ms) override;
    void Unregister(u32 registration) override;

private:
    struct Registration {
        explicit Registration(QvUUE::IMsgFilter& filter);
        QvUUE::IMsgFilter* filter;
        QvSyncEvent replied;
        // Held while delivering; Unregister takes it to end deliveries.
        std::mutex delivering;
        bool live = true;
    };

    static void DriverCallback(u32 id, void* context, u32 count, const void* const* params, const u32* sizes) noexcept;
    void DevicePacket(const u8* packet, u32 size);
    std::shared_ptr<Registration> Find(u32 registration);

    QvDriverMsgItf& messages;
    u32 callbackId = 0;
    QvLock lock;
    std::map<u32, std::shared_ptr<Registration>> registrations;
    u32 nextRegistration = 1;
};
