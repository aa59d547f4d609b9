// QvItfServices: the numbered services a driver-served interface object
// holds while open, and the nesting of its Open and Close. Only the first
// Open acquires them, in the order given, from the device's description; when
// one cannot be had, those already acquired in that call are released again
// and the object stays closed. Only the last Close releases them. Owned by
// one interface object and used on the thread that opens and closes it.
#pragma once

#include "QvDeviceCodes.h"
#include "QvTypes.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <utility>

class QvBaseService;
class QvDeviceDescription;

class QvItfServices {
public:
    static constexpr u32 kMostServices = 3;

    // description may be null (Open then answers kQvDevErrNoDevice); ids are
    // the service numbers, at most kMostServices of them.
    QvItfServices(QvDeviceDescription* description, std::initializer_list<u32> ids);
    // Releases what is still held, once per open counted.
    ~QvItfServices();
    QvItfServices(const QvItfServices&) = delete;
    QvItfServices& operator=(const QvItfServices&) = delete;

    // Nested: counts and answers 0. First: the last acquisition's status, or
    // the first failing one's (kQvDevErrUnavailable for a service that came
    // without a failure).
    [[nodiscard]] QvResult Open();
    // 0 when not open. The last one runs beforeRelease (when given) while the
    // services are still held, then releases them in order. Always 0.
    [[nodiscard]] QvResult Close(const std::function<void()>& beforeRelease = {});

    u32 OpenCount() const { return openCount; }
    // The service at position index of the ids while open; null otherwise.
    template <class Service>
    Service* Get(u32 index) const
    {
        return static_cast<Service*>(held[index]);
    }

private:
    // Releases the first n services held and clears every pointer.
    void ReleaseFirst(u32 n);

    QvDeviceDescription* const description;
    std::array<u32, kMostServices> ids{};
    u32 idCount = 0;
    std::array<QvBaseService*, kMostServices> held{};
    u32 openCount = 0;
};

// The call on the service, or kQvDevErrUnavailable without one (not open).
template <class Service, class Call, class... Args>
QvResult QvForward(Service* service, Call call, Args&&... args)
{
    return service ? (service->*call)(std::forward<Args>(args)...) : kQvDevErrUnavailable;
}
