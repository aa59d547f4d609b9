// IQvTndrLoginSession: the two things the account manager asks of the Tolvex
// session: queue a login (by name and password, or by a remembered server
// user id), and the session's time-out. QvTndrTolvexLogin passes them to a
// real session; tests give fakes. Called on the UI thread; the callback comes
// on the session's thread.
#pragma once

#include "QvTolvexSystem.h"

class IQvTndrLoginSession {
public:
    using Callback = QvTolvexSystem::REQUESTCALLBACK;

    virtual ~IQvTndrLoginSession() = default;
    // Queues the login; a negative result means nothing was queued and the
    // callback will not come.
    [[nodiscard]] virtual QvResult LoginUser(const char* userName, const char* password, Callback callback,
                                             void* context) = 0;
    [[nodiscard]] virtual QvResult LoginUserId(const char* serverUserId, Callback callback, void* context) = 0;
    // How long to wait for an answer, in seconds.
    virtual u32 GetTimeoutSeconds() const = 0;
};

// The login calls of a Tolvex session, which the caller owns and keeps
// alive while this object is in use.
class QvTndrTolvexLogin final : public IQvTndrLoginSession {
public:
    explicit QvTndrTolvexLogin(QvTolvexSystem& session) : session(session) {}

    [[nodiscard]] QvResult LoginUser(const char* userName, const char* password, Callback callback,
                                     void* context) override
    {
        return session.TNDRLoginUser(userName, password, callback, context);
    }
    [[nodiscard]] QvResult LoginUserId(const char* serverUserId, Callback callback, void* context) override
    {
        return session.TNDRLoginUser(serverUserId, callback, context);
    }
    u32 GetTimeoutSeconds() const override { return session.GetTimeout(); }

private:
    QvTolvexSystem& session;
};
