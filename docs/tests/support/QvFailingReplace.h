// QvFailingReplace: a document storage whose final replace step fails with a
// chosen code, every other step done by the real storage; a save through it
// writes its temporary file and then must leave the old file and no temporary
// behind. Used on the test's thread.
#pragma once

#include "QvDocStorage.h"

class QvFailingReplace final : public IQvDocStorage {
public:
    explicit QvFailingReplace(QvResult failure) : failure(failure) {}

    QvResult CreateTemporary(const QvStringEx& folder, QvStringEx& path) override
    {
        return real.CreateTemporary(folder, path);
    }
    std::unique_ptr<IQvFile> MakeStream(const QvStringEx& path) override { return real.MakeStream(path); }
    QvResult MatchPermissions(const QvStringEx& path, const QvStringEx& target) override
    {
        return real.MatchPermissions(path, target);
    }
    QvResult Replace(const QvStringEx&, const QvStringEx&) override { return failure; }
    void Remove(const QvStringEx& path) override { real.Remove(path); }

private:
    QvResult failure;
    QvDocStorage& real = QvDocStorage::Instance();
};
