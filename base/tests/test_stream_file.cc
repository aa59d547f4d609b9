/*
 * Tests a file stream against real files in temporary folders: what opening answers, how short
 * reads and writes are reported, and how windows confine a stream to part of a file. Read and
 * Write return a byte count and leave the reason in GetLastRWError, which the next such call
 * replaces, while the other operations return their code directly. A window is a stream of its own
 * that must be opened before use; depending on how it was taken and opened, it reads its parent's
 * open file or opens the path again. Tests that write close or destroy the stream before they
 * compare the bytes on disk.
 */
#include "QvFile.h"

#include "QvScopedFaults.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The first ten characters equal their own offsets, and A and B stand at 10 and 11, so an expected
// string shows which bytes of the file were touched.
constexpr const char* kTwelve = "0123456789AB";

// Reads from the current position, not from the start, and trims the result to the count returned.
// The default of 64 exceeds the twelve-byte fixture, so such a read also runs into the end and
// leaves that error for the caller to check.
std::string ReadAll(IQvFile& stream, size_t count = 64)
{
    std::string bytes(count, '\0');
    bytes.resize(stream.Read(bytes.data(), count));
    return bytes;
}

i64 SizeOf(IQvFile& stream)
{
    // Starts at -1, which no valid size equals, so a call that fails without storing anything
    // cannot pass for an empty file.
    i64 size = -1;
    EXPECT_EQ(stream.GetSize(size), kQvOK);
    return size;
}

i64 PositionOf(IQvFile& stream)
{
    i64 position = -1;
    EXPECT_EQ(stream.GetPosition(position), kQvOK);
    return position;
}

class FileStreamTest : public testing::Test {
protected:
    // Uses EXPECT because the framework's fatal assertions need a function returning void. A
    // failed write is reported, but the test goes on with the path.
    std::string Make(const std::string& name, std::string_view content = kTwelve)
    {
        const std::string path = folder / name;
        EXPECT_TRUE(QvWriteTestFile(path, content));
        return path;
    }
    // The fallback text keeps a file that cannot be read apart from one that is empty.
    std::string Content(const std::string& path) { return QvReadTestFile(path).value_or("<missing>"); }

    // The framework builds a new fixture object for each test, so tests can reuse names such as
    // "twelve" without meeting each other's files.
    QvTempFolder folder;
};

// --- Opening -------------------------------------------------------------------

struct OpenCase {
    const char* what;
    // Prepares the folder and answers the path to open.
    std::function<std::string(const QvTempFolder&)> prepare;
    bool readOnly;
    bool create;
    QvResult expected;
    // Set for cases that rely on permission bits, which do not stop root; the test skips them when
    // it runs as root.
    bool needsNonRoot = false;
};

class FileOpenTest : public testing::TestWithParam<OpenCase> {};

TEST_P(FileOpenTest, AnswersItsCodeAndStaysUsable)
{
    const OpenCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root is never refused permission";
    QvTempFolder folder;
    const std::string path = c.prepare(folder);
    QvFile file(path.c_str());
    EXPECT_EQ(file.Open(c.readOnly, 0, c.create, false), c.expected) << c.what;
    // After a failed open the stream must behave like one never opened: reads give nothing and say
    // so, and closing is still no error.
    if (QvFailed(c.expected)) {
        char byte = 0;
        EXPECT_EQ(file.Read(&byte, 1), 0u);
        EXPECT_EQ(file.GetLastRWError(), kQvFileErrNotOpen);
        EXPECT_EQ(file.Close(), kQvOK);
    }
}

std::string Missing(const QvTempFolder& folder) { return folder / "missing"; }

// Opening a FIFO in blocking mode waits for the other end, and none exists here, so these cases
// would hang if the stream opened it that way.
std::string Fifo(const QvTempFolder& folder)
{
    const std::string path = folder / "fifo";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

std::string Socket(const QvTempFolder& folder)
{
    const std::string path = folder / "socket";
    // The socket is needed only to create the entry: bind makes the node in the folder, and it
    // stays there after the descriptor is closed.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays terminated. The
    // folder's path must be short enough to fit, or the node would get another name than the one
    // returned.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(s);
    return path;
}

std::string Unreadable(const QvTempFolder& folder)
{
    const std::string path = folder / "locked";
    EXPECT_TRUE(QvWriteTestFile(path, "x"));
    // Mode 0 denies reading even to the owner. It is set after the content is written, since
    // writing would be refused afterwards.
    EXPECT_EQ(::chmod(path.c_str(), 0), 0);
    return path;
}

std::string InReadOnlyFolder(const QvTempFolder& folder)
{
    const std::string sub = folder / "ro";
    // Mode 0500 lets the owner list and enter the folder but not add entries, so creating the file
    // inside is what fails.
    EXPECT_EQ(::mkdir(sub.c_str(), 0500), 0);
    return sub + "/new";
}

// Create has no effect when reading, so a missing file stays not found in the second case. The
// 300-character name exceeds the usual limit of 255 for one path component. Tests are named by
// index because the descriptions contain spaces and commas, which test names do not allow.
INSTANTIATE_TEST_SUITE_P(
    Failures, FileOpenTest,
    testing::Values(
        OpenCase{"missing, read", Missing, true, false, kQvFileErrNotFound},
        OpenCase{"missing, read, create", Missing, true, true, kQvFileErrNotFound},
        OpenCase{"missing, write", Missing, false, false, kQvFileErrNotFound},
        OpenCase{"missing parent", [](const QvTempFolder& f) { return f / "no/such/file"; }, false, true,
                 kQvFileErrNotFound},
        OpenCase{"parent is a file",
                 [](const QvTempFolder& f) {
                     // A regular file used as a folder is a different system error from a missing
                     // folder, and it has its own result code.
                     EXPECT_TRUE(QvWriteTestFile(f / "plain", "x"));
                     return f / "plain/child";
                 },
                 false, true, kQvFileErrFolderNotFound},
        OpenCase{"folder, read", [](const QvTempFolder& f) { return f.Path(); }, true, false, kQvFileErrOpen},
        OpenCase{"folder, write", [](const QvTempFolder& f) { return f.Path(); }, false, true, kQvFileErrOpen},
        OpenCase{"FIFO, read", Fifo, true, false, kQvFileErrOpen},
        OpenCase{"FIFO, write", Fifo, false, false, kQvFileErrOpen},
        OpenCase{"socket", Socket, true, false, kQvFileErrOpen},
        OpenCase{"device", [](const QvTempFolder&) { return std::string("/dev/null"); }, false, false,
                 kQvFileErrOpen},
        OpenCase{"name past the system's limit",
                 [](const QvTempFolder& f) { return f / std::string(300, 'n'); }, false, true, kQvFileErrBadPath},
        OpenCase{"no permission to read", Unreadable, true, false, kQvFileErrAccessDenied, true},
        OpenCase{"no permission to create", InReadOnlyFolder, false, true, kQvFileErrAccessDenied, true}),
    [](const testing::TestParamInfo<OpenCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(FileStreamTest, CreateMakesAnEmptyFileWithTheUmaskApplied)
{
    const std::string path = folder / "created";
    // The mask can only be read by setting another, so it is replaced for a moment and put back at
    // once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    QvFile file(path.c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/false), kQvOK);
    EXPECT_EQ(SizeOf(file), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // With a mask of 022, for example, 0666 becomes 0644. The 0777 strips the file type bits from
    // the mode.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(FileStreamTest, NameThatIsNotUtf8StillNamesTheFile)
{
    // The bytes FF and FE occur in no valid UTF-8. If the stream converted the name, the file
    // would be created under another one and the check at the end would find it missing.
    const std::string path = folder / "bad\xFF\xFEname";
    {
        // The stream is not closed explicitly; leaving this scope must do it before the content is
        // read back.
        QvFile file(path.c_str());
        ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
        EXPECT_EQ(file.Write("abc", 3), 3u);
    }
    EXPECT_EQ(Content(path), "abc");
}

TEST_F(FileStreamTest, FailedOpenLeavesTheStreamReusable)
{
    const std::string path = folder / "later";
    QvFile file(path.c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvFileErrNotFound);
    ASSERT_TRUE(QvWriteTestFile(path, "now"));
    // The file appeared after the failed attempt, so the same object must try the path anew and
    // not keep its earlier answer.
    ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(ReadAll(file), "now");
    // Opening again closes the old descriptor first.
    ASSERT_EQ(file.Open(/*readOnly=*/true, 1, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(ReadAll(file), "ow");
}

// --- Writing, appending, truncating ---------------------------------------------

TEST_F(FileStreamTest, WritingWithoutTruncateAppendsAndCanStillSeek)
{
    const std::string path = Make("log", "hello");
    QvFile file(path.c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // Opening for writing without truncate starts at the end, here after the five bytes of
    // "hello".
    EXPECT_EQ(PositionOf(file), 5);
    EXPECT_EQ(file.Write(" world", 6), 6u);
    EXPECT_EQ(file.GetLastRWError(), kQvOK);
    // The seek has to count for writes too. A descriptor in the system's append mode would ignore
    // it and give "hello worldJ".
    ASSERT_EQ(file.SetPosition(0, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(file.Write("J", 1), 1u);
    ASSERT_EQ(file.Close(), kQvOK);
    EXPECT_EQ(Content(path), "Jello world");
}

TEST_F(FileStreamTest, TruncateCutsAtTheStart)
{
    const std::string path = Make("cut");
    {
        QvFile file(path.c_str());
        // The cut is made at the start offset, not at zero: four bytes stay. Size is counted from
        // the start, so it is 0, and the two bytes written land at offsets 4 and 5.
        ASSERT_EQ(file.Open(/*readOnly=*/false, 4, /*create=*/false, /*truncate=*/true), kQvOK);
        EXPECT_EQ(SizeOf(file), 0);
        EXPECT_EQ(file.Write("xy", 2), 2u);
    }
    EXPECT_EQ(Content(path), "0123xy");
    QvFile file(path.c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/true), kQvOK);
    ASSERT_EQ(file.Close(), kQvOK);
    EXPECT_EQ(Content(path), "");
}

TEST_F(FileStreamTest, ReadOnlyStreamRefusesWritesAndCuts)
{
    // The string returned by Make ends with this statement, yet Open comes later, so the stream
    // has to hold its own copy of the path.
    QvFile file(Make("ro").c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/true, /*truncate=*/true), kQvOK);
    EXPECT_EQ(SizeOf(file), 12) << "truncate applies only when writing";
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(file.GetLastRWError(), kQvFileErrAccessDenied);
    EXPECT_EQ(file.SetEOF(), kQvFileErrAccessDenied);
}

TEST_F(FileStreamTest, ClosedStreamAnswersNotOpen)
{
    QvFile file(Make("closed").c_str());
    char byte = 0;
    i64 value = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.GetLastRWError(), kQvFileErrNotOpen);
    EXPECT_EQ(file.Write(&byte, 1), 0u);
    EXPECT_EQ(file.GetLastRWError(), kQvFileErrNotOpen);
    // From here on the code is the return value itself; the last read or write error is not
    // involved.
    EXPECT_EQ(file.SetPosition(0, IQvFile::QvFILE_SEEK_START), kQvFileErrNotOpen);
    EXPECT_EQ(file.GetPosition(value), kQvFileErrNotOpen);
    EXPECT_EQ(file.GetSize(value), kQvFileErrNotOpen);
    EXPECT_EQ(file.SetEOF(), kQvFileErrNotOpen);
    EXPECT_EQ(file.Close(), kQvOK);
}

TEST_F(FileStreamTest, ReadAtTheEndIsShortWithEndOfFile)
{
    QvFile file(Make("short").c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(file.SetPosition(8, IQvFile::QvFILE_SEEK_START), kQvOK);
    char bytes[10] = {};
    // From offset 8 only 4 of the 10 bytes asked for exist. They are delivered, and the shortfall
    // is reported as end of file, not as a failed read.
    EXPECT_EQ(file.Read(bytes, sizeof bytes), 4u);
    EXPECT_EQ(file.GetLastRWError(), kQvFileErrEndOfFile);
    // Asking for nothing succeeds even at the end and clears the previous error, so the last error
    // describes the latest call alone.
    EXPECT_EQ(file.Read(bytes, 0), 0u);
    EXPECT_EQ(file.GetLastRWError(), kQvOK);
    EXPECT_EQ(file.Read(nullptr, 1), 0u);
    EXPECT_EQ(file.GetLastRWError(), kQvErrInvalidParameter);
}

TEST_F(FileStreamTest, FileThatShrinksWhileReadGivesAShortCount)
{
    const std::string path = Make("shrinks");
    QvFile file(path.c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(ReadAll(file, 4), "0123");
    // Shortens the file by its path, behind the open stream. The reader stands at 4 and asks for
    // 10, but only offsets 4 and 5 are left, so a size remembered from the open must not decide
    // how much it claims to have read.
    ASSERT_EQ(::truncate(path.c_str(), 6), 0);
    EXPECT_EQ(ReadAll(file, 10), "45");
    EXPECT_EQ(file.GetLastRWError(), kQvFileErrEndOfFile);
}

TEST_F(FileStreamTest, SetEOFCutsAndExtendsAtThePosition)
{
    const std::string path = Make("eof");
    QvFile file(path.c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(file.SetPosition(3, IQvFile::QvFILE_SEEK_START), kQvOK);
    ASSERT_EQ(file.SetEOF(), kQvOK);
    EXPECT_EQ(SizeOf(file), 3);
    // A stream on the whole file may be positioned past its end, here at 5 with a size of 3.
    // SetEOF then extends the file, and the system fills the gap with zeros.
    ASSERT_EQ(file.SetPosition(5, IQvFile::QvFILE_SEEK_START), kQvOK);
    ASSERT_EQ(file.SetEOF(), kQvOK);
    ASSERT_EQ(file.Close(), kQvOK);
    // The length is given because the content holds zero bytes; without it the string would stop
    // after "012".
    EXPECT_EQ(Content(path), std::string("012\0\0", 5));
}

// --- A full disk, through the write seam ------------------------------------------

int FullAfterFourBytes(int, size_t, i64 offset)
{
    // The answer is the error number the write is to fail with, or 0 to let it through. A write
    // starting at 0 passes and one starting at 4 fails, so exactly the first four bytes fit.
    return offset >= 4 ? ENOSPC : 0;
}

TEST_F(FileStreamTest, FullDiskGivesAShortWriteWithDiskFull)
{
    const std::string path = folder / "full";
    QvFile file(path.c_str());
    ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
    {
        // The fault lasts for this scope only, so the write after it finds room again.
        const QvScopedFaults full({.beforeWrite = FullAfterFourBytes});
        EXPECT_EQ(file.Write("abcd", 4), 4u);
        EXPECT_EQ(file.Write("efgh", 4), 0u);
        EXPECT_EQ(file.GetLastRWError(), kQvFileErrDiskFull);
        // The refused write must not move the position; otherwise the retry would leave a gap
        // instead of continuing at offset 4.
        EXPECT_EQ(PositionOf(file), 4);
    }
    EXPECT_EQ(file.Write("efgh", 4), 4u);
    EXPECT_EQ(file.GetLastRWError(), kQvOK);
    ASSERT_EQ(file.Close(), kQvOK);
    EXPECT_EQ(Content(path), "abcdefgh");
}

// --- Windows on the 12-byte fixture ------------------------------------------------

struct WindowCase {
    i64 offset;
    // Both 0 and -1 mean that the window runs to the end of the file.
    i64 length;
    i64 size;             // GetSize of the window
    const char* content;  // what reading 64 bytes from its start gives
};

class FileWindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(FileWindowTest, SeesOnlyItsWindow)
{
    const WindowCase& c = GetParam();
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "twelve", kTwelve));
    QvFile whole((folder / "twelve").c_str());
    const std::unique_ptr<IQvFile> window = whole.AcquireSubStream(c.offset, c.length);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(SizeOf(*window), c.size);
    EXPECT_EQ(ReadAll(*window), c.content);
    // The read asks for 64 bytes and no window holds that many, so even a complete read ends with
    // this code.
    EXPECT_EQ(window->GetLastRWError(), kQvFileErrEndOfFile);
}

// The size is what the file can supply: 5 bytes from offset 10 leave 2. A window starting at 20,
// past the end, is empty and not an error.
INSTANTIATE_TEST_SUITE_P(Windows, FileWindowTest,
                         testing::Values(WindowCase{10, 5, 2, "AB"},  //
                                         WindowCase{0, 0, 12, kTwelve},
                                         WindowCase{0, -1, 12, kTwelve},
                                         WindowCase{0, 5, 5, "01234"},
                                         WindowCase{4, 0, 8, "456789AB"},
                                         WindowCase{4, -1, 8, "456789AB"},
                                         WindowCase{4, 3, 3, "456"},
                                         WindowCase{12, 0, 0, ""},
                                         WindowCase{20, 0, 0, ""}));

TEST_F(FileStreamTest, WindowRefusesSeeksOutsideItself)
{
    QvFile whole(Make("twelve").c_str());
    const std::unique_ptr<IQvFile> window = whole.AcquireSubStream(10, 5);
    ASSERT_EQ(window->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // Seeks are limited by the length asked for, 5, not by the 2 bytes that exist: 6 is refused,
    // while 5 is accepted and reading there meets the end.
    EXPECT_EQ(window->SetPosition(6, IQvFile::QvFILE_SEEK_START), kQvFileErrSeek);
    EXPECT_EQ(window->SetPosition(-1, IQvFile::QvFILE_SEEK_CURRENT), kQvFileErrSeek);
    // Refused seeks leave the position where it was.
    EXPECT_EQ(PositionOf(*window), 0);
    ASSERT_EQ(window->SetPosition(5, IQvFile::QvFILE_SEEK_START), kQvOK);
    char byte = 0;
    EXPECT_EQ(window->Read(&byte, 1), 0u);
    EXPECT_EQ(window->GetLastRWError(), kQvFileErrEndOfFile);
    // The end is that of the existing bytes: 2 minus 1 gives position 1, which is offset 11 of the
    // file.
    ASSERT_EQ(window->SetPosition(-1, IQvFile::QvFILE_SEEK_END), kQvOK);
    EXPECT_EQ(PositionOf(*window), 1);
    EXPECT_EQ(ReadAll(*window), "B");
}

TEST_F(FileStreamTest, NestedWindowsStayInsideTheirParent)
{
    QvFile whole(Make("twelve").c_str());
    const std::unique_ptr<IQvFile> parent = whole.AcquireSubStream(2, 8);  // "23456789"
    ASSERT_NE(parent, nullptr);

    struct Nested {
        i64 offset;
        i64 length;
        const char* content;  // null: refused
    };
    // Offsets count from the parent. A length of 100 from offset 3 is clipped to the 5 bytes left;
    // offset 8 is the parent's end and gives an empty window, but 9 lies outside and is refused.
    // Of the negative lengths, -1 means the rest and -2 is refused.
    for (const Nested& n : {Nested{3, 0, "56789"}, Nested{3, -1, "56789"}, Nested{3, 100, "56789"},
                            Nested{3, 2, "56"}, Nested{0, 0, "23456789"}, Nested{8, 0, ""}, Nested{9, 0, nullptr},
                            Nested{-1, 0, nullptr}, Nested{0, -2, nullptr}}) {
        SCOPED_TRACE(testing::Message() << "offset " << n.offset << ", length " << n.length);
        const std::unique_ptr<IQvFile> child = parent->AcquireSubStream(n.offset, n.length);
        // A refused window is a null pointer, so this must be settled before the child is used.
        if (n.content == nullptr) {
            EXPECT_EQ(child, nullptr);
            continue;
        }
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(child->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(ReadAll(*child), n.content);
    }
}

TEST_F(FileStreamTest, WritesStayInsideTheWindow)
{
    const std::string path = Make("twelve");
    QvFile whole(path.c_str());
    // Covers offsets 2 to 4 of the file, the bytes "234".
    const std::unique_ptr<IQvFile> window = whole.AcquireSubStream(2, 3);
    ASSERT_EQ(window->Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(PositionOf(*window), 3) << "writing without truncate starts at the window's end";
    // At the window's end there is no room, so nothing is written, although the file itself goes
    // on behind it.
    EXPECT_EQ(window->Write("x", 1), 0u);
    EXPECT_EQ(window->GetLastRWError(), kQvFileErrEndOfFile);
    ASSERT_EQ(window->SetPosition(0, IQvFile::QvFILE_SEEK_START), kQvOK);
    // Three of the six bytes fit and replace "234"; the rest must not spill over "567".
    EXPECT_EQ(window->Write("abcdef", 6), 3u);
    EXPECT_EQ(window->GetLastRWError(), kQvFileErrEndOfFile);
    // A cut here would take the bytes behind the window with it.
    ASSERT_EQ(window->SetPosition(1, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(window->SetEOF(), kQvErrInvalidParameter);
    ASSERT_EQ(window->Close(), kQvOK);
    EXPECT_EQ(Content(path), "01abc56789AB");
}

TEST_F(FileStreamTest, WindowFromTheStartOfTheFileIsEnforced)
{
    const std::string path = Make("twelve");
    QvFile whole(path.c_str());
    // An offset of zero must not make this pass for the whole file: the length of 4 still holds,
    // so from position 2 just two of the four bytes are written.
    const std::unique_ptr<IQvFile> window = whole.AcquireSubStream(0, 4);
    ASSERT_EQ(window->Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(window->SetPosition(2, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(window->Write("wxyz", 4), 2u);
    ASSERT_EQ(window->Close(), kQvOK);
    EXPECT_EQ(Content(path), "01wx456789AB");
}

TEST_F(FileStreamTest, TruncateOnAWindowIsRefusedAndTheFileKeepsItsLength)
{
    const std::string path = Make("twelve");
    QvFile whole(path.c_str());
    // One window has only an offset, one only a length and one both: each of these limits is
    // enough to refuse truncation on a writing open. Even the window running to the end refuses it
    // here, although it allows SetEOF.
    for (const auto& [offset, length] : {std::pair<i64, i64>{4, 0}, {0, 4}, {4, 4}}) {
        const std::unique_ptr<IQvFile> window = whole.AcquireSubStream(offset, length);
        EXPECT_EQ(window->Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/true), kQvErrInvalidParameter);
        EXPECT_EQ(window->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/true), kQvOK)
            << "reading ignores truncate";
    }
    EXPECT_EQ(Content(path), kTwelve);
}

TEST_F(FileStreamTest, WindowRunningToTheEndMayCutTheFile)
{
    const std::string path = Make("twelve");
    QvFile whole(path.c_str());
    // With no length given, no bytes of the file lie behind this window, so a cut cannot take
    // anything outside it.
    const std::unique_ptr<IQvFile> tail = whole.AcquireSubStream(4, 0);
    ASSERT_EQ(tail->Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // Position 2 in the window is offset 6 in the file, so six bytes remain after the cut.
    ASSERT_EQ(tail->SetPosition(2, IQvFile::QvFILE_SEEK_START), kQvOK);
    ASSERT_EQ(tail->SetEOF(), kQvOK);
    ASSERT_EQ(tail->Close(), kQvOK);
    EXPECT_EQ(Content(path), "012345");
}

TEST_F(FileStreamTest, WindowsTakenOnAnOpenReaderKeepReadingItsFile)
{
    const std::string path = Make("twelve");
    QvFile whole(path.c_str());
    // Taken before the stream is open, so there is no open file to share and this window will
    // follow the path.
    const std::unique_ptr<IQvFile> unshared = whole.AcquireSubStream(2, 3);
    ASSERT_EQ(whole.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    const std::unique_ptr<IQvFile> window = whole.AcquireSubStream(2, 3);
    // Closing the parent must not end the window's hold on the open file.
    ASSERT_EQ(whole.Close(), kQvOK);
    const std::unique_ptr<IQvFile> nested = window->AcquireSubStream(1, 0);  // taken while closed

    // The path now names another file; the first file lives on in the window.
    ASSERT_EQ(::rename(Make("other", "abcdefghijkl").c_str(), path.c_str()), 0);
    // The second round shows that closing the window does not make it lose the first file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(window->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(SizeOf(*window), 3);
        EXPECT_EQ(ReadAll(*window), "234");
        // Taken while the window is open, so it shares the first file too. It covers one byte at
        // offset 2 + 1 = 3.
        const std::unique_ptr<IQvFile> inner = window->AcquireSubStream(1, 1);
        ASSERT_EQ(window->Close(), kQvOK);
        // A start of 1 shifts the one-byte window to offset 4 without shortening it. The next
        // open, with start 0, reads offset 3 again, so the shift is not kept between opens.
        ASSERT_EQ(inner->Open(/*readOnly=*/true, 1, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(ReadAll(*inner), "4") << "start moves the origin, as for any window";
        ASSERT_EQ(inner->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(ReadAll(*inner), "3");
    }
    // Windows taken on a closed stream, and any window opened for writing,
    // open the path.
    for (IQvFile* fromPath : {unshared.get(), nested.get()}) {
        ASSERT_EQ(fromPath->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(ReadAll(*fromPath), fromPath == unshared.get() ? "cde" : "de");
    }
    ASSERT_EQ(window->Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // The writing open starts at the window's end, where nothing fits, so the position is moved
    // back first. The write then lands at offset 2 of the new file.
    ASSERT_EQ(window->SetPosition(0, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(window->Write("X", 1), 1u);
    ASSERT_EQ(window->Close(), kQvOK);
    EXPECT_EQ(Content(path), "abXdefghijkl");
}

// SizeAtOpen answers what GetSize answered right after the open, for the
// whole file, a later start and windows, and keeps it while writes change
// the file; before an open, after a close or a failed open, and on a window
// reading its parent's open file (nothing looked at the file) it is -1.
TEST_F(FileStreamTest, SizeAtOpenIsWhatGetSizeAnsweredAtTheOpen)
{
    const std::string path = Make("twelve");
    struct SizeCase {
        i64 start;
        i64 windowOffset;
        i64 windowLength;
        i64 size;
    };
    // The start is added to the window's offset and leaves its length alone: start 2 with window
    // 4+3 begins at offset 6 and still has 3 bytes. Start 14 and offset 20 lie past the end and
    // give 0, not an error.
    for (const SizeCase& c : {SizeCase{0, 0, 0, 12}, SizeCase{4, 0, 0, 8}, SizeCase{14, 0, 0, 0}, SizeCase{0, 10, 5, 2},
                              SizeCase{0, 4, 3, 3}, SizeCase{2, 4, 3, 3}, SizeCase{0, 20, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", window " << c.windowOffset << "+"
                                        << c.windowLength);
        // This constructor makes a window directly, without a parent stream.
        QvFile file(path.c_str(), c.windowOffset, c.windowLength);
        EXPECT_EQ(file.SizeAtOpen(), -1);
        ASSERT_EQ(file.Open(/*readOnly=*/true, c.start, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(file.SizeAtOpen(), c.size);
        EXPECT_EQ(SizeOf(file), c.size);
        ASSERT_EQ(file.Close(), kQvOK);
        EXPECT_EQ(file.SizeAtOpen(), -1);
    }

    QvFile writer(path.c_str());
    ASSERT_EQ(writer.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // Goes to the end of the twelve bytes, so the live size becomes 14 while the size at open
    // stays 12.
    EXPECT_EQ(writer.Write("CD", 2), 2u);
    EXPECT_EQ(SizeOf(writer), 14);
    EXPECT_EQ(writer.SizeAtOpen(), 12);
    // Opens again without a close in between, so the remembered size must be replaced, not kept
    // from the first open.
    ASSERT_EQ(writer.Open(/*readOnly=*/false, 5, /*create=*/false, /*truncate=*/true), kQvOK);
    EXPECT_EQ(writer.SizeAtOpen(), 0) << "cut at the start";
    // A negative start is refused, but the previous open is gone all the same.
    EXPECT_EQ(writer.Open(/*readOnly=*/true, -1, /*create=*/false, /*truncate=*/false), kQvErrInvalidParameter);
    EXPECT_EQ(writer.SizeAtOpen(), -1) << "a failed open keeps nothing of the one before";

    QvFile reader(path.c_str());
    ASSERT_EQ(reader.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    const std::unique_ptr<IQvFile> window = reader.AcquireSubStream(1, 3);
    ASSERT_EQ(window->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(SizeOf(*window), 3);
    // The cast reaches a method of the concrete class through the interface. It is made to a
    // reference, so a window of another class would throw here and fail the test.
    EXPECT_EQ(dynamic_cast<QvFile&>(*window).SizeAtOpen(), -1);
}

TEST_F(FileStreamTest, NameAndType)
{
    // Nothing is opened in this test, so the path need not exist: the name, the type and the
    // taking of a window do not depend on the file.
    QvFile file("/some/path");
    QvStringEx name;
    EXPECT_TRUE(file.RequestName(name));
    EXPECT_TRUE(name == "/some/path");
    EXPECT_EQ(file.RequestStreamType(), 1);
    const std::unique_ptr<IQvFile> window = file.AcquireSubStream(1, 1);
    ASSERT_NE(window, nullptr);
    // A window answers with the path of the whole file, without its offset or length.
    EXPECT_TRUE(window->RequestName(name));
    EXPECT_TRUE(name == "/some/path");
    QvFile unnamed("");
    EXPECT_FALSE(unnamed.RequestName(name));
}

}  // namespace
