// SetPosition behaves alike in the three streams: each case runs on an open
// 8-byte QvFile, QvMemoryFile and QvMemoryFileStatic, positioned at 3.
#include "QvFile.h"
#include "QvMemoryFile.h"

#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace {

constexpr char kEight[] = "01234567";

struct SeekCase {
    i64 offset;
    // An int rather than the enum, because the table also passes 3 and -1, which must be refused
    // as seek types.
    int type;
    QvResult expected;
    i64 position;  // afterwards (3 when refused)
};

class StreamSeekTest : public testing::TestWithParam<std::tuple<int, SeekCase>> {
protected:
    // Returns the stream open for reading at position 3. Its checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    std::unique_ptr<IQvFile> MakeStream(int kind)
    {
        std::unique_ptr<IQvFile> stream;
        switch (kind) {
        case 0:
            EXPECT_TRUE(QvWriteTestFile(folder / "eight", kEight));
            stream = std::make_unique<QvFile>((folder / "eight").c_str());
            break;
        case 1: {
            auto memory = std::make_unique<QvMemoryFile>();
            EXPECT_EQ(memory->Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
            EXPECT_EQ(memory->Write(kEight, 8), 8u);
            // The bytes need a writable open, so the stream is closed again for the read-only Open
            // below, which would otherwise find it already open. The content survives Close.
            EXPECT_EQ(memory->Close(), kQvOK);
            stream = std::move(memory);
            break;
        }
        default:
            stream = std::make_unique<QvMemoryFileStatic>(kEight, 8);
            break;
        }
        EXPECT_EQ(stream->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(stream->SetPosition(3, IQvFile::QvFILE_SEEK_START), kQvOK);
        return stream;
    }

    QvTempFolder folder;
};

TEST_P(StreamSeekTest, MovesOrRefusesWithoutMoving)
{
    const auto& [kind, c] = GetParam();
    const std::unique_ptr<IQvFile> stream = MakeStream(kind);
    EXPECT_EQ(stream->SetPosition(c.offset, static_cast<IQvFile::QvFILE_SEEK_TYPE>(c.type)), c.expected);
    // Asked for after refused moves too: the old position 3 must still be there.
    i64 position = -1;
    ASSERT_EQ(stream->GetPosition(position), kQvOK);
    EXPECT_EQ(position, c.position);
}

constexpr i64 kMax = std::numeric_limits<i64>::max();

// Type 0 counts from the current position, 1 from the start and 2 from the end: 2 from 3 gives 5,
// and -8 from 8 gives 0. Past the end is accepted (20), below 0 is not, and kMax added to 3 would
// overflow. Three kinds and twelve cases make 36 tests.
INSTANTIATE_TEST_SUITE_P(
    AllStreams, StreamSeekTest,
    testing::Combine(testing::Values(0, 1, 2),
                     testing::Values(SeekCase{2, 0, kQvOK, 5},  //
                                     SeekCase{-3, 0, kQvOK, 0},
                                     SeekCase{-4, 0, kQvFileErrSeek, 3},
                                     SeekCase{6, 1, kQvOK, 6},
                                     SeekCase{-1, 1, kQvFileErrSeek, 3},
                                     SeekCase{20, 1, kQvOK, 20},
                                     SeekCase{0, 2, kQvOK, 8},
                                     SeekCase{-8, 2, kQvOK, 0},
                                     SeekCase{-9, 2, kQvFileErrSeek, 3},
                                     SeekCase{kMax, 0, kQvFileErrSeek, 3},
                                     SeekCase{0, 3, kQvErrInvalidParameter, 3},
                                     SeekCase{0, -1, kQvErrInvalidParameter, 3})));

}  // namespace
