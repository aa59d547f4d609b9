// QvFailingStorage: a document storage that fails one chosen step of a save
// (create the temporary file, open it, match permissions, replace) and does
// the others through the real storage; a failed save through it must leave
// the old file and no temporary file behind. Used on the test's thread.
#pragma once

#include "QvDocStorage.h"
#include "QvFileSystem.h"
#include "QvMemoryFile.h"

#include <memory>

class QvFailingStorage final : public IQvDocStorage {
public:
    enum class Step { kNone, kCreate, kOpen, kPermissions, kReplace };

    explicit QvFailingStorage(Step failing) : failing(failing) {}

    QvResult CreateTemporary(const QvStringEx& folder, QvStringEx& path) override
    {
        return failing == Step::kCreate ? kQvFsErrFull : real.CreateTemporary(folder, path);
    }
    std::unique_ptr<IQvFile> MakeStream(const QvStringEx& path) override
    {
        // A read-only memory stream refuses to be opened for writing.
        if (failing == Step::kOpen)
            return std::make_unique<QvMemoryFileStatic>(nullptr, 0);
        return real.MakeStream(path);
    }
    QvResult MatchPermissions(const QvStringEx& path, const QvStringEx& target) override
    {
        return failing == Step::kPermissions ? kQvFsErrAccessDenied : real.MatchPermissions(path, target);
    }
    QvResult Replace(const QvStringEx& temporary, const QvStringEx& target) override
    {
        return failing == Step::kReplace ? kQvFsErrWrite : real.Replace(temporary, target);
    }
    void Remove(const QvStringEx& path) override { real.Remove(path); }

private:
    Step failing;
    QvDocStorage& real = QvDocStorage::Instance();
};
