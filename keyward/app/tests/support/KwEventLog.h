// Records the core's events, each with the thread that raised it, for the
// second program's core tests. The core calls Record on any thread; the test
// reads copies on its own.
#pragma once

#include "QvTndrCoreApi.h"
#include "QvWaitUntil.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct KwEvent {
    u32 type;
    i32 code;
    u32 param;
    std::optional<std::string> text;
    std::thread::id thread;
    QvTC_COMMANDREQUEST command{};  // texts not kept
    std::string commandUrl;
};

class KwEventLog {
public:
    static void Record(const QvTC_EVENT* event, void* context)
    {
        auto* log = static_cast<KwEventLog*>(context);
        KwEvent copy{event->type, event->code, event->param, std::nullopt, std::this_thread::get_id(), {}, {}};
        if (event->text != nullptr)
            copy.text = event->text;
        if (event->type == kQvTC_EventServerCommand && event->extra != nullptr) {
            copy.command = *static_cast<const QvTC_COMMANDREQUEST*>(event->extra);
            copy.commandUrl = copy.command.url != nullptr ? copy.command.url : "";
        }
        std::lock_guard<std::mutex> hold(log->lock);
        log->events.push_back(std::move(copy));
    }

    std::vector<KwEvent> All()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    std::vector<KwEvent> OfType(u32 type)
    {
        std::vector<KwEvent> found;
        for (const KwEvent& e : All())
            if (e.type == type)
                found.push_back(e);
        return found;
    }
    // Waits (bounded) until an event of the type has a code other than the
    // ones listed as passing (started, progress) and answers the last one.
    std::optional<KwEvent> WaitFinal(u32 type, std::vector<i32> passing = {kQvTC_Started})
    {
        std::optional<KwEvent> last;
        const bool found = QvWaitUntil([&] {
            for (const KwEvent& e : OfType(type))
                if (std::find(passing.begin(), passing.end(), e.code) == passing.end())
                    last = e;
            return last.has_value();
        });
        return found ? last : std::nullopt;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        events.clear();
    }

private:
    std::mutex lock;
    std::vector<KwEvent> events;
};
