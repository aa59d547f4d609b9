// The updater's hold on system sleep: while a job runs the application takes
// one sleep inhibitor through a power backend and gives it back afterwards.
// QvTndrLogindPower is the backend of the Linux desktop: a logind inhibitor
// lock over D-Bus, and a line on standard output when the system goes to
// sleep. Owned by the application object; used on the UI thread, and its
// sleep signal arrives there through the default main context.
#pragma once

#include "QvTypes.h"

#include <gio/gio.h>

class IQvTndrPowerBackend {
public:
    virtual ~IQvTndrPowerBackend() = default;
    // Takes one inhibitor; false when the system's sleep cannot be held off.
    virtual bool Inhibit() = 0;
    // Gives back the inhibitor taken; nothing when none is held.
    virtual void Release() = 0;
};

class QvTndrLogindPower final : public IQvTndrPowerBackend {
public:
    // Connects to the system bus; without one there is no sleep control,
    // said once at level 2.
    QvTndrLogindPower();
    ~QvTndrLogindPower() override;
    QvTndrLogindPower(const QvTndrLogindPower&) = delete;
    QvTndrLogindPower& operator=(const QvTndrLogindPower&) = delete;

    bool Inhibit() override;
    void Release() override;

private:
    static void OnPrepareForSleep(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                  const gchar* interface, const gchar* signal, GVariant* parameters, gpointer self);

    GDBusConnection* bus = nullptr;
    guint sleepSubscription = 0;
    int inhibitor = -1;
};
