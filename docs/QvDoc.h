// QvDoc: the base of every document (tones, bundles, older tone files,
// importers, flash images). It knows the full path of its file, whether it
// changed since it was loaded or saved, its text metadata, its file-type code
// and an optional status callback; it turns a path into a byte stream and
// hands that to the subclass, which reads or writes the format. A document is
// used by one thread at a time; the status callback runs on that thread.
//
// Saving writes the whole document to a new temporary file in the target's
// folder and renames it over the old file, so a failure at any step leaves
// the old file as it was and no temporary file behind.
#pragma once

#include "IQvFile.h"
#include "QvDocFileType.h"
#include "QvMetaDataObject.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <functional>

class IQvDocStorage;

class QvDoc {
public:
    // Progress reports of Load: an empty text and the progress start before
    // reading, the progress end after. The result is not used.
    using StatusCallback = bool (*)(const QvStringEx& text, float percent, void* context);

    QvDoc();
    QvDoc(const QvDoc& other);
    // Copies path, modified flag, file type, callback, its context, progress
    // start and end, and the metadata (deep). The storage stays this one's.
    QvDoc& operator=(const QvDoc& other);
    virtual ~QvDoc();

    // Reads the file at path (made a full path first) with LoadFromStream.
    // On success the document takes the full path and is not modified; on
    // failure path and modified flag stay as they were.
    [[nodiscard]] virtual QvResult Load(const QvStringEx& path);
    // As Load with InfoLoadFromStream.
    [[nodiscard]] virtual QvResult LoadInfoOnly(const QvStringEx& path);
    // Writes the document over its own file (or creates it):
    // kQvDocErrEmptyPath for a document without a path. Success clears the
    // modified flag.
    [[nodiscard]] virtual QvResult Save();
    // Writes the document to path and makes it the document's path; the
    // document's own path saves as Save does. The whole file is always
    // replaced: truncate is kept for callers and has no effect.
    [[nodiscard]] virtual QvResult SaveAs(const QvStringEx& path, bool truncate);
    // Loads the document's own path again.
    [[nodiscard]] virtual QvResult RefreshContents();
    [[nodiscard]] virtual QvResult LoadFromStream(IQvFile* file) = 0;
    // Sets the save time (tag 15) to the current time without marking the
    // document modified. Every format's SaveToStream calls it first.
    [[nodiscard]] virtual QvResult SaveToStream(IQvFile* file);
    // kQvErrNotImplemented.
    [[nodiscard]] virtual QvResult InfoLoadFromStream(IQvFile* file);
    // Forgets the path.
    virtual void InvalidatePathName();

    void SetModified(bool modified) { this->modified = modified; }
    bool IsModified() const { return modified; }
    const QvStringEx& GetPathName() const { return path; }
    u32 GetFileType() const { return fileType; }
    QvMetaDataObject& GetMetaDataObj() { return metaData; }
    const QvMetaDataObject& GetMetaDataObj() const { return metaData; }

    void SetStatusCallback(StatusCallback callback, void* context, float start, float end);

    // The tag's text; empty when absent or without text.
    QvStringEx QueryMetaData(QV_META_TAG_ENUM tag) const;
    // Stores text and marks the document modified, unless QueryMetaData
    // already gives exactly that text.
    void SetMetaData(QV_META_TAG_ENUM tag, const QvStringEx& text);
    // Replaces all metadata with a copy and marks the document modified.
    void SetMetaData(const QvMetaDataObject& metaData);

    // The document's file exists and is not read-only.
    bool CanSave() const;
    // The file's read-only attribute; false when it cannot be examined.
    bool IsReadOnly() const;

    // The file-system steps of later saves; the storage must outlive the
    // document. Documents use QvDocStorage::Instance() until told otherwise.
    void SetStorage(IQvDocStorage& storage) { this->storage = &storage; }

protected:
    // Writes the bytes of write to a new temporary file beside target and
    // puts it in target's place through the document's storage: any failure
    // leaves target as it was and no temporary file behind. Path and
    // modified flag stay. Saves and exports of every format come here.
    using StreamWriter = std::function<QvResult(IQvFile* file)>;
    [[nodiscard]] QvResult SaveThrough(const QvStringEx& target, const StreamWriter& write);

    void SetFileType(u32 type) { fileType = type; }
    // Takes path as the document's path as it stands.
    void SetDocumentPath(const QvStringEx& fullPath) { path = fullPath; }

private:
    using StreamStep = QvResult (QvDoc::*)(IQvFile* file);

    [[nodiscard]] QvResult LoadWith(const QvStringEx& path, StreamStep step);
    // SaveThrough with the document's SaveToStream.
    [[nodiscard]] QvResult WriteWhole(const QvStringEx& target);
    void ReportStatus(float percent) const;
    u32 FileAttributes() const;

    QvStringEx path;
    bool modified = false;
    QvMetaDataObject metaData;
    u32 fileType = kQvFileTypeUnknown;
    StatusCallback statusCallback = nullptr;
    void* callbackContext = nullptr;
    float progressStart = 0.0f;
    float progressEnd = 100.0f;
    IQvDocStorage* storage;
};
