// The document base: loading and saving through files, the save that keeps
// the old file through every failure, metadata, the byte-exact output of a
// small test document with the clock pinned, and the library unit.
#include "PzFile.h"
#include "QvDoc.h"
#include "QvDocIFF.h"
#include "QvDocStorage.h"
#include "QvFileSystem.h"
#include "QvMemoryFile.h"
#include "QvScopedFaults.h"
#include "QvTempFolder.h"
#include "support/QvFailingStorage.h"
#include "support/QvPinnedCalendar.h"
#include "support/QvScriptedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A small IFF document for these tests: a form "QvRB" holding one text chunk
// "MTnn" per metadata item (nn the tag), then its body as "TEXT".
class QvTestDoc final : public QvDoc, public QvDocIFF {
public:
    // This is the type LoadFromStream insists on, and SaveToStream writes it as the form type, so
    // a saved document is accepted when read back.
    QvTestDoc() { SetFileType(kQvFileTypeQvRB); }

    // Sets the flag even if the text is the same, unlike SetMetaData, which leaves the flag alone
    // for an unchanged text.
    void SetBody(const std::string& text)
    {
        body = text;
        SetModified(true);
    }
    const std::string& Body() const { return body; }

    // Each step that can fail comes before the body is assigned, so a failed load leaves the old
    // body in place.
    QvResult LoadFromStream(IQvFile* file) override
    {
        u32 type = 0;
        if (const QvResult result = IFFLoadFromStream(file, &type); QvFailed(result))
            return result;
        if (type != kQvFileTypeQvRB)
            return kQvDocErrBadFile;
        _QvIFF_FileChunkInfo chunk{};
        if (const QvResult result = SeekChunk(file, QvFourCC("TEXT"), 0, &chunk); QvFailed(result))
            return result;
        // The chunk header supplies the length. Reading fewer bytes than it promises means the
        // file ends inside the chunk, and the document is refused.
        std::string text(chunk.storedSize, '\0');
        if (file->Read(text.data(), text.size()) != text.size())
            return kQvDocErrBadFile;
        body = text;
        return kQvOK;
    }

    QvResult SaveToStream(IQvFile* file) override
    {
        // Both base calls run before the metadata is listed. By the time the loop starts the save
        // time is among the items, which is why it appears as a chunk although no test sets it.
        if (const QvResult result = QvDoc::SaveToStream(file); QvFailed(result))
            return result;
        if (const QvResult result = IFFSaveToStream(file); QvFailed(result))
            return result;
        // Opens the form that WriteAscend closes at the end. The chunks written in between belong
        // to it and count towards its size, so nothing may be written after the ascend.
        if (const QvResult result = WriteDescend(file, QvFourCC("FORM"), QvFourCC("QvRB")); QvFailed(result))
            return result;
        const QvMetaDataObject& metaData = GetMetaDataObj();
        for (u32 i = 0; i < metaData.GetNumberOfItems(); ++i) {
            QV_META_TAG_ENUM tag = kQvMetaTagNone;
            const char* text = metaData.GetItem(i, tag);
            // Adds the two decimal digits of the tag to the two '0' characters of the id. Tag 15
            // adds 1 * 0x100 + 5, giving "MT15". This holds for tags up to 99; a larger one would
            // push the tens place past '9'.
            const u32 id = QvFourCC("MT00") + (tag / 10) * 0x100 + tag % 10;
            if (const QvResult result = WriteIFFTextChunk(file, id, text); QvFailed(result))
                return result;
        }
        if (const QvResult result = WriteChunk(file, QvFourCC("TEXT"), body.data(), u32(body.size()));
            QvFailed(result))
            return result;
        return WriteAscend(file);
    }

private:
    std::string body;
};

// Spaces may stand between bytes but not inside a pair, since digits are taken two at a time. A
// single digit left at the end is ignored, and a pair that does not begin with a number makes stoi
// throw.
std::vector<u8> Hex(const std::string& text)
{
    std::vector<u8> bytes;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(u8(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// A missing file and an empty one both give an empty vector, so a comparison with known contents
// fails for either.
std::vector<u8> FileBytes(const std::string& path)
{
    const std::optional<std::string> text = QvReadTestFile(path);
    return text ? std::vector<u8>(text->begin(), text->end()) : std::vector<u8>{};
}

// The document reports its path in resolved form, so expected paths go through the same
// resolution. The weak variant also accepts a path whose last part does not exist.
std::string Canonical(const std::string& path)
{
    return std::filesystem::weakly_canonical(path).string();
}

// Names in the folder other than the ones given.
std::vector<std::string> OtherEntries(const QvTempFolder& folder, const std::vector<std::string>& known)
{
    std::vector<std::string> others;
    // Looks at what is really in the folder instead of searching for one temporary name, so a
    // leftover is found whatever it is called. Subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            others.push_back(name);
    }
    return others;
}

// Keeps only the permission bits, without the file type. If the file cannot be examined the result
// is 0, which does not match the 0640 a test expects.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

using PinnedClock = QvPinnedCalendarTest;

// A document saved once to "doc" in a fresh folder, with a longer body on
// disk than it will have in memory.
class SavedDoc : public PinnedClock {
protected:
    // Leaves disk and memory different on purpose: the file holds the longer first body, while the
    // document holds "second" and is marked modified. The old bytes are read between the two
    // steps, so they are those of the first save.
    void SetUp() override
    {
        doc.SetBody("the first version, longer than the second");
        ASSERT_EQ(doc.SaveAs(QvStringEx((folder / "doc").c_str()), true), kQvOK);
        oldBytes = FileBytes(folder / "doc");
        doc.SetBody("second");
    }

    QvTempFolder folder;
    QvTestDoc doc;
    std::vector<u8> oldBytes;
};

// --- Byte-exact output ------------------------------------------------------

TEST_F(PinnedClock, TestDocumentWritesTheBytesWorkedOutByHand)
{
    QvTestDoc doc;
    doc.SetMetaData(kQvMetaTagComment, "hi");
    doc.SetBody("body");
    QvScriptedFile out;
    // The scripted file stands in for a disk file, so the bytes can be compared without going
    // through Save. SaveToStream by itself leaves the modified flag alone.
    ASSERT_EQ(out.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
    ASSERT_EQ(doc.SaveToStream(&out), kQvOK);
    // FORM, size 4 + (8 + 2) + (8 + 10) + (8 + 4) = 44, "QvRB"; "MT11" 2 "hi";
    // "MT15" 10 "1700000000"; "TEXT" 4 "body".
    const std::vector<u8> expected = Hex("464F524D 0000002C 51765242"
                                         "4D543131 00000002 6869"
                                         "4D543135 0000000A 31373030303030303030"
                                         "54455854 00000004 626F6479");
    EXPECT_EQ(out.Contents(), expected);
    EXPECT_EQ(doc.QueryMetaData(kQvMetaTagSaveTime), "1700000000");
    EXPECT_TRUE(doc.IsModified()) << "the save time alone does not clear or set the flag";
}

// --- Save and SaveAs -----------------------------------------------------------

TEST_F(SavedDoc, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    ASSERT_EQ(doc.Save(), kQvOK);
    EXPECT_FALSE(doc.IsModified());
    QvTestDoc reread;
    ASSERT_EQ(reread.Load(QvStringEx((folder / "doc").c_str())), kQvOK);
    EXPECT_EQ(reread.Body(), "second");
    // The new body is shorter, so a file written over in place without cutting it would keep its
    // old length and fail here.
    EXPECT_LT(FileBytes(folder / "doc").size(), oldBytes.size());
    EXPECT_TRUE(OtherEntries(folder, {"doc"}).empty());
}

TEST_F(SavedDoc, SaveRecreatesAFileThatWentMissing)
{
    ASSERT_EQ(::unlink((folder / "doc").c_str()), 0);
    // CanSave asks for an existing file, but Save does not depend on its answer: it writes the
    // file anew, after which CanSave is true again.
    EXPECT_FALSE(doc.CanSave());
    ASSERT_EQ(doc.Save(), kQvOK);
    QvTestDoc reread;
    ASSERT_EQ(reread.Load(QvStringEx((folder / "doc").c_str())), kQvOK);
    EXPECT_EQ(reread.Body(), "second");
    EXPECT_TRUE(doc.CanSave());
}

TEST_F(SavedDoc, SaveAsToTheOwnPathBehavesLikeSave)
{
    // Another spelling of the document's own path. It has to be recognised as the same file, and
    // the path kept afterwards is the resolved one without the "/./".
    const std::string samePath = folder.Path() + "/./doc";
    ASSERT_EQ(doc.SaveAs(QvStringEx(samePath.c_str()), false), kQvOK);
    EXPECT_EQ(std::string(doc.GetPathName()), Canonical(folder / "doc"));
    EXPECT_FALSE(doc.IsModified());
    QvTestDoc reread;
    ASSERT_EQ(reread.Load(QvStringEx((folder / "doc").c_str())), kQvOK);
    EXPECT_EQ(reread.Body(), "second");
    EXPECT_TRUE(OtherEntries(folder, {"doc"}).empty());
}

TEST_F(SavedDoc, SaveAsWithoutTruncateLeavesExactlyTheNewDocument)
{
    const std::string other = folder / "other";
    // The 4096 characters are far longer than the document, so any part of the old contents left
    // behind would show up in the comparison.
    ASSERT_TRUE(QvWriteTestFile(other, std::string(4096, 'x')));
    ASSERT_EQ(doc.SaveAs(QvStringEx(other.c_str()), false), kQvOK);
    EXPECT_EQ(std::string(doc.GetPathName()), Canonical(other));

    QvScriptedFile expected;
    ASSERT_EQ(expected.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
    // Written after the save and still equal to it, because the pinned clock gives both runs the
    // same save time. With a running clock that chunk could differ.
    ASSERT_EQ(doc.SaveToStream(&expected), kQvOK);
    EXPECT_EQ(FileBytes(other), expected.Contents());
    EXPECT_EQ(FileBytes(folder / "doc"), oldBytes) << "the document's old file is left alone";
}

TEST_F(SavedDoc, SavingKeepsWhoMayReadTheFile)
{
    // A common mask of 022 would give a new file 0644, so finding 0640 after the save shows that
    // the mode was taken over from the replaced file.
    ASSERT_EQ(::chmod((folder / "doc").c_str(), 0640), 0);
    ASSERT_EQ(doc.Save(), kQvOK);
    EXPECT_EQ(ModeOf(folder / "doc"), 0640u);

    // The mask can be read only by setting it, so it is changed and put back at once. With a mask
    // of 022 a new file is expected to have 0666 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_EQ(doc.SaveAs(QvStringEx((folder / "new").c_str()), true), kQvOK);
    EXPECT_EQ(ModeOf(folder / "new"), 0666u & ~mask);
}

TEST_F(PinnedClock, SaveWithoutPathWritesNothing)
{
    QvTempFolder folder;
    QvTestDoc doc;
    doc.SetBody("unsaved");
    // The call fails for want of a path, and the flag has to stay set because the body has still
    // not been stored.
    EXPECT_EQ(doc.Save(), kQvDocErrEmptyPath);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(OtherEntries(folder, {}).empty());
}

using FailingStorage = QvFailingStorage;

// Gives the same answer whatever the arguments, so the very first write of the document already
// fails.
int FailEveryWrite(int, std::size_t, std::int64_t)
{
    return ENOSPC;
}

// One way for a save to fail. Either a storage step or the file layer's writes are made to fail,
// and Save and SaveAs must both return the expected result.
struct SaveFault {
    const char* name;
    FailingStorage::Step step;
    bool diskFull;  // the file layer refuses every write instead
    QvResult expected;
};

class SaveFailure : public SavedDoc, public testing::WithParamInterface<SaveFault> {};

TEST_P(SaveFailure, OldFileKeepsItsBytesAndNoTemporaryFileIsLeft)
{
    const SaveFault& fault = GetParam();
    FailingStorage storage(fault.step);
    // The failing storage is put in only now, after SetUp has made its save, so there is a good
    // old file to protect.
    doc.SetStorage(storage);
    QvResult saved = kQvOK;
    QvResult savedAs = kQvOK;
    {
        // The write fault lasts only for this block. The results are kept in variables and judged
        // after it, when file access works normally again.
        QvScopedFaults faults(qvfs::FaultHooks{fault.diskFull ? FailEveryWrite : nullptr, nullptr});
        saved = doc.Save();
        // The target does not exist beforehand, so a failed save must neither leave "copy" in the
        // folder nor move the document's path to it.
        savedAs = doc.SaveAs(QvStringEx((folder / "copy").c_str()), true);
    }
    EXPECT_EQ(saved, fault.expected);
    EXPECT_EQ(savedAs, fault.expected);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(std::string(doc.GetPathName()), Canonical(folder / "doc"));
    EXPECT_EQ(FileBytes(folder / "doc"), oldBytes);
    EXPECT_TRUE(OtherEntries(folder, {"doc"}).empty());
}

// Each row breaks one step of a save and leaves the others working. A full disk is reported
// differently by step: as kQvFsErrFull when the temporary file is created, but as
// kQvDocErrShortWrite while the document is being written.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFailure,
    testing::Values(SaveFault{"create_temporary", FailingStorage::Step::kCreate, false, kQvFsErrFull},
                    SaveFault{"open_temporary", FailingStorage::Step::kOpen, false, kQvFileErrAccessDenied},
                    SaveFault{"write_document", FailingStorage::Step::kNone, true, kQvDocErrShortWrite},
                    SaveFault{"match_permissions", FailingStorage::Step::kPermissions, false, kQvFsErrAccessDenied},
                    SaveFault{"replace", FailingStorage::Step::kReplace, false, kQvFsErrWrite}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Load, CanSave and metadata through the document ----------------------------------

struct StatusLog {
    std::vector<float> percents;
    // The context pointer leads back to the log. The text is expected to be empty on each call, so
    // only the percentages are recorded.
    static bool Record(const QvStringEx& text, float percent, void* context)
    {
        EXPECT_TRUE(text.IsEmpty());
        static_cast<StatusLog*>(context)->percents.push_back(percent);
        return true;
    }
};

TEST_F(SavedDoc, LoadInfoOnlyIsNotImplementedAndKeepsThePath)
{
    QvTestDoc other;
    StatusLog log;
    other.SetStatusCallback(StatusLog::Record, &log, 10.0f, 90.0f);
    EXPECT_EQ(other.LoadInfoOnly(QvStringEx((folder / "doc").c_str())), kQvErrNotImplemented);
    EXPECT_TRUE(other.GetPathName().IsEmpty());
    // Even the call that is not implemented reports both ends of the range, 10 and 90. The later
    // load adds its own two, which makes four.
    EXPECT_EQ(log.percents, (std::vector<float>{10.0f, 90.0f}));

    ASSERT_EQ(other.Load(QvStringEx((folder / "doc").c_str())), kQvOK);
    EXPECT_EQ(std::string(other.GetPathName()), Canonical(folder / "doc"));
    EXPECT_EQ(log.percents.size(), 4u);
}

// The two failures differ: the first file opens but is no document, the second is not there at
// all. Neither may touch the path, nor the flag that guards the unsaved body.
TEST_F(SavedDoc, FailedLoadKeepsPathAndModifiedFlag)
{
    const std::string junk = folder / "junk";
    ASSERT_TRUE(QvWriteTestFile(junk, "not a document at all"));
    EXPECT_EQ(doc.Load(QvStringEx(junk.c_str())), kQvDocErrBadFile);
    EXPECT_EQ(doc.Load(QvStringEx((folder / "missing").c_str())), kQvFileErrNotFound);
    EXPECT_EQ(std::string(doc.GetPathName()), Canonical(folder / "doc"));
    EXPECT_TRUE(doc.IsModified());

    // Reading the contents again works only if the path survived the failed loads. It replaces the
    // unsaved "second" with the body on disk and clears the flag.
    ASSERT_EQ(doc.RefreshContents(), kQvOK);
    EXPECT_EQ(doc.Body(), "the first version, longer than the second");
    EXPECT_FALSE(doc.IsModified());
}

TEST_F(SavedDoc, CanSaveNeedsAnExistingWritableFile)
{
    EXPECT_TRUE(doc.CanSave());
    EXPECT_FALSE(doc.IsReadOnly());
    // The file itself stays on disk and writable, so CanSave turns false for the missing path
    // alone.
    doc.InvalidatePathName();
    EXPECT_TRUE(doc.GetPathName().IsEmpty());
    EXPECT_FALSE(doc.CanSave());
}

TEST_F(SavedDoc, CanSaveIsFalseForAReadOnlyFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file, so no file is read-only to this suite";
    ASSERT_EQ(::chmod((folder / "doc").c_str(), 0444), 0);
    EXPECT_TRUE(doc.IsReadOnly());
    EXPECT_FALSE(doc.CanSave());
}

TEST(DocMetaData, SameTextLeavesTheDocumentUnmodified)
{
    QvTestDoc doc;
    // Setting an empty text on a tag that was never set counts as no change, because both read as
    // empty.
    doc.SetMetaData(kQvMetaTagComment, "");
    EXPECT_FALSE(doc.IsModified()) << "an absent tag reads as the empty text";
    doc.SetMetaData(kQvMetaTagComment, "note");
    EXPECT_TRUE(doc.IsModified());
    doc.SetModified(false);
    doc.SetMetaData(kQvMetaTagComment, "note");
    EXPECT_FALSE(doc.IsModified());
    doc.SetMetaData(kQvMetaTagComment, "Note");
    EXPECT_TRUE(doc.IsModified()) << "letter case counts";
    EXPECT_EQ(doc.QueryMetaData(kQvMetaTagComment), "Note");

    QvMetaDataObject replacement;
    replacement.Set(kQvMetaTagAmpModel, "Stack");
    doc.SetModified(false);
    // Takes over the whole set instead of merging it: the comment is gone afterwards, since the
    // replacement does not hold one.
    doc.SetMetaData(replacement);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.QueryMetaData(kQvMetaTagComment).IsEmpty());
    EXPECT_EQ(doc.QueryMetaData(kQvMetaTagAmpModel), "Stack");
}

TEST(DocMetaData, ItemsComeInTagOrderAndEndWithTagZero)
{
    QvMetaDataObject metaData;
    EXPECT_FALSE(metaData.IsChanged());
    // The items are set out of order so that the order of reading must come from the tags and not
    // from the calls.
    metaData.Set(kQvMetaTagAmpModel, "amp");
    metaData.Set(kQvMetaTagComment, "comment");
    metaData.Set(kQvMetaTagSaveTime, nullptr);
    ASSERT_EQ(metaData.GetNumberOfItems(), 3u);
    QV_META_TAG_ENUM tag = kQvMetaTagNone;
    EXPECT_STREQ(metaData.GetItem(0, tag), "comment");
    EXPECT_EQ(tag, kQvMetaTagComment);
    // An item set to null still counts and keeps its place, so a null text does not mean the end.
    // Only the tag tells: it is kQvMetaTagNone past the last item. A loop that stops at the first
    // null text would miss the "amp" item here.
    EXPECT_EQ(metaData.GetItem(1, tag), nullptr);
    EXPECT_EQ(tag, kQvMetaTagSaveTime);
    EXPECT_STREQ(metaData.GetItem(2, tag), "amp");
    EXPECT_EQ(metaData.GetItem(3, tag), nullptr);
    EXPECT_EQ(tag, kQvMetaTagNone);
    EXPECT_EQ(metaData.Query(kQvMetaTagSaveTime), nullptr);
}

TEST(DocMetaData, CopiesOwnTheirTexts)
{
    char text[] = "original";
    QvMetaDataObject source;
    source.Set(kQvMetaTagComment, text);
    // Changes the caller's buffer after the call, which would show through if only the pointer had
    // been stored.
    text[0] = 'X';
    EXPECT_STREQ(source.Query(kQvMetaTagComment), "original");

    QvMetaDataObject copy(source);
    source.Set(kQvMetaTagComment, "changed");
    EXPECT_STREQ(copy.Query(kQvMetaTagComment), "original");
    EXPECT_TRUE(copy.IsChanged());

    QvMetaDataObject assigned;
    assigned.Set(kQvMetaTagAmpModel, "gone");
    QvMetaDataObject unchanged;
    // Assigning an empty object must remove the "gone" item instead of leaving it among the new
    // ones.
    assigned = unchanged;
    EXPECT_EQ(assigned.GetNumberOfItems(), 0u);
    EXPECT_FALSE(assigned.IsChanged()) << "assignment takes the source's flag";
    assigned = source;
    // Self-assignment: freeing the old texts before copying would lose "changed". Written as *&,
    // it does not set off the compiler's warning about assigning an object to itself.
    assigned = *&assigned;
    EXPECT_STREQ(assigned.Query(kQvMetaTagComment), "changed");

    source.Clear();
    EXPECT_EQ(source.GetNumberOfItems(), 0u);
    EXPECT_STREQ(assigned.Query(kQvMetaTagComment), "changed");
}

TEST(DocCopy, AssignmentCopiesTheDocumentState)
{
    QvTestDoc source;
    source.SetMetaData(kQvMetaTagComment, "c");
    StatusLog log;
    source.SetStatusCallback(StatusLog::Record, &log, 1.0f, 2.0f);
    QvTestDoc target;
    // The cast picks the base class assignment, so only the state held by QvDoc is copied and the
    // target's body is left out.
    static_cast<QvDoc&>(target) = source;
    EXPECT_TRUE(target.IsModified());
    EXPECT_EQ(target.GetFileType(), kQvFileTypeQvRB);
    EXPECT_EQ(target.QueryMetaData(kQvMetaTagComment), "c");
    // A change to the source after the assignment must not reach the target, so the metadata
    // cannot be shared between them.
    source.SetMetaData(kQvMetaTagComment, "d");
    EXPECT_EQ(target.QueryMetaData(kQvMetaTagComment), "c");
}

// --- Library unit ----------------------------------------------------------------------

TEST(PzFileUnit, CountsUsersAndNeverGoesBelowNone)
{
    // Other users in the same process may already be counted, so the test works from the count it
    // finds and does not assume zero.
    const u32 before = PzFile::GetUserCount();
    ASSERT_EQ(PzFile::Init(), kQvOK);
    EXPECT_EQ(PzFile::GetUserCount(), before + 1);
    // Runs before + 2 times, one more than there are users. Starting from 0, Init makes the count
    // 1 and two calls follow: the first brings it to 0 and the second must succeed and leave it
    // there, where an unsigned count would otherwise wrap round.
    for (u32 i = 0; i <= before + 1; ++i)
        ASSERT_EQ(PzFile::Terminate(), kQvOK);
    EXPECT_EQ(PzFile::GetUserCount(), 0u);
    EXPECT_EQ(PzFile::GetVersion().GetVersion(), 0x03900000u);
}

}  // namespace
