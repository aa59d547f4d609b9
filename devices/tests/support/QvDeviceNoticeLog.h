// Records the device manager's device-change notices for the manager's
// tests, in the order they ran: which description, connected or not, under
// which registration, and on which thread. Each registration's context is a
// listener of this log with a tag of its own. Callback runs on the manager's
// thread; the test reads and waits on its own.
#pragma once

#include "QvDeviceDescription.h"

#include "QvWaitUntil.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct QvDeviceNotice {
    QvDeviceDescription* description;
    bool connected;
    std::string tag;
    std::thread::id thread;

    // The tag, "+" or "-", and the description's name.
    std::string Text() const { return tag + (connected ? "+" : "-") + std::string(description->GetName()); }
};

class QvDeviceNoticeLog {
public:
    static void Callback(QvDeviceDescription* description, bool connected, void* context)
    {
        const Listener& listener = *static_cast<const Listener*>(context);
        std::lock_guard guard(listener.log->mutex);
        listener.log->notices.push_back({description, connected, listener.tag, std::this_thread::get_id()});
    }

    // A context for Callback whose notices carry tag; lives as long as the log.
    void* Context(const std::string& tag = "")
    {
        std::lock_guard guard(mutex);
        for (Listener& listener : listeners) {
            if (listener.tag == tag)
                return &listener;
        }
        return &listeners.emplace_back(Listener{this, tag});
    }

    std::vector<QvDeviceNotice> Notices() const
    {
        std::lock_guard guard(mutex);
        return notices;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const QvDeviceNotice& notice : Notices())
            texts.push_back(notice.Text());
        return texts;
    }
    size_t Count() const { return Notices().size(); }
    bool WaitForCount(size_t count) const
    {
        return QvWaitUntil([&] { return Count() >= count; });
    }
    void Clear()
    {
        std::lock_guard guard(mutex);
        notices.clear();
    }

private:
    struct Listener {
        QvDeviceNoticeLog* log;
        std::string tag;
    };

    mutable std::mutex mutex;
    std::deque<Listener> listeners;
    std::vector<QvDeviceNotice> notices;
};
