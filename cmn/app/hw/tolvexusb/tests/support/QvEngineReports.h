// The reports of one engine update, collected from the update thread: the
// suite waits for the final report, or looks at the reports so far while the
// update runs.
#pragma once

#include "QvHWUpdateEngine.h"
#include "QvSyncEvent.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <vector>

struct Report {
    i32 kind;
    u32 stage;
    u32 percent;
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& report)
{
    return out << "(" << report.kind << ", " << report.stage << ", " << report.percent << ")";
}

class Reports {
public:
    Reports() { static_cast<void>(finished.InitManualReset()); }
    static void Record(QvHWUpdateEngine*, i32 kind, u32 stage, u32 percent, void* context)
    {
        auto& self = *static_cast<Reports*>(context);
        {
            const std::lock_guard<std::mutex> hold(self.mutex);
            self.reports.push_back({kind, stage, percent});
        }
        if (kind != QvHWUPDATE_PROGRESS)
            static_cast<void>(self.finished.Fire());
    }
    // Every report, once the final one came.
    std::vector<Report> Wait()
    {
        EXPECT_TRUE(finished.Wait(600'000));
        return Snapshot();
    }
    // The reports so far.
    std::vector<Report> Snapshot()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return reports;
    }

private:
    std::mutex mutex;
    std::vector<Report> reports;
    QvSyncEvent finished;
};

// A confirm callback that says yes to every question.
inline bool ConfirmAll(u32, void*)
{
    return true;
}
