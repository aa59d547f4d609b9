// JOB: one job of the main window's queue: a release to install, or a
// bundle to load or save. It keeps its own copies of what it uses of the
// release database's entry and release, so that a rebuild of the database's
// lists (a re-scan while jobs wait) leaves it whole. The queue owns a
// waiting job, the window's current job a running one; whoever ends a job
// deletes it. UI thread.
#pragma once

#include "QvStringEx.h"
#include "QvTndrReleaseDB.h"
#include "QvTypes.h"

#include <memory>
#include <optional>

struct JOB {
    enum : u32 { kRelease = 0, kBundleLoad = 2, kBundleSave = 3 };

    // What a job keeps of a software entry.
    struct SOFTWARE {
        QvStringEx name;
        u32 type = 0;  // 1 driver, 2 USB firmware, 3 flash firmware, 4 application, 5 tool, 6 data
    };
    // What a job keeps of a release.
    struct RELEASE {
        u32 id = 0;
        u32 version = 0;   // packed QvVersion
        u32 action = 0;    // a QvTndrReleaseCodes action
        u32 quitMode = 0;  // any non-zero value: quit after the installer's launch
        QvStringEx fileName;
    };

    // Copies the entry's name and type and the release's fields; either may
    // be null.
    JOB(u32 type, const QvTndrReleaseDB::SOFTWARE* software, const QvTndrReleaseDB::RELEASE* release);
    // Deletes LocalPath when DeleteLocalFile is set (a failure is ignored);
    // ChainedJob is left alone.
    ~JOB();
    JOB(const JOB&) = delete;
    JOB& operator=(const JOB&) = delete;

    u32 Type;
    std::optional<SOFTWARE> Software;
    std::optional<RELEASE> Release;
    QvStringEx LocalPath;
    bool DeleteLocalFile = false;
    // Runs after this job succeeds; the completion flow puts it at the head
    // of the queue. Owned by this job until then.
    std::unique_ptr<JOB> ChainedJob;
    u32 EngineOptions = 0;
    QvStringEx PatchSavePath;
    QvStringEx PatchLoadPath;
};
