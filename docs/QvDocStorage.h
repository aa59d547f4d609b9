// The file-system steps through which a document is saved whole: a fresh
// temporary file beside the target, a stream on it, the target's permission
// bits, the replace and the clean-up. QvDoc saves through QvDocStorage, which
// does them with QvFileSystem; tests hand a document their own storage to fail
// one step. Used on the document's thread.
#pragma once

#include "IQvFile.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <memory>

class IQvDocStorage {
public:
    virtual ~IQvDocStorage() = default;

    // Creates a new empty file in folder, named "temp" and a counter, and
    // hands back its full path.
    [[nodiscard]] virtual QvResult CreateTemporary(const QvStringEx& folder, QvStringEx& path) = 0;
    // A stream on path, not opened.
    virtual std::unique_ptr<IQvFile> MakeStream(const QvStringEx& path) = 0;
    // Gives path the permission bits of target, or the mode a new file gets
    // under the process's umask when target does not exist.
    [[nodiscard]] virtual QvResult MatchPermissions(const QvStringEx& path, const QvStringEx& target) = 0;
    // Flushes temporary and renames it over target, in one step.
    [[nodiscard]] virtual QvResult Replace(const QvStringEx& temporary, const QvStringEx& target) = 0;
    // Deletes a file that a failed save leaves behind.
    virtual void Remove(const QvStringEx& path) = 0;
};

class QvDocStorage final : public IQvDocStorage {
public:
    // The one instance every document uses unless it is given another.
    static QvDocStorage& Instance();

    [[nodiscard]] QvResult CreateTemporary(const QvStringEx& folder, QvStringEx& path) override;
    std::unique_ptr<IQvFile> MakeStream(const QvStringEx& path) override;
    [[nodiscard]] QvResult MatchPermissions(const QvStringEx& path, const QvStringEx& target) override;
    [[nodiscard]] QvResult Replace(const QvStringEx& temporary, const QvStringEx& target) override;
    void Remove(const QvStringEx& path) override;
};
