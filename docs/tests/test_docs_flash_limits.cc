// Sizes read from a flash image never drive an allocation before they are
// checked: a stated uncompressed size beyond what zlib can produce, and a
// data chunk longer than the file, are refused without asking for their
// memory. This program replaces the nothrow array allocator to watch the
// requests (and watches the peak of the memory in use for the rest), so it is
// not built where a sanitizer provides its own allocator.
#include "QvDocFlash.h"
#include "support/QvFlashFixtures.h"

#include <gtest/gtest.h>

#include <new>
#include <sys/resource.h>

namespace {

size_t gLargestRequest = 0;

}  // namespace

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    if (size > gLargestRequest)
        gLargestRequest = size;
    return ::operator new(size, std::nothrow);
}

namespace {

constexpr size_t kPayloadBytes = 5000;

// The most memory this process has had in use so far, in KiB.
long PeakKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Far above anything the loads below need, far below what the sizes claim.
constexpr size_t kModestRequest = 1 << 20;

std::vector<u8> CompressedImage()
{
    std::vector<u8> payload(kPayloadBytes);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = u8(i * 13);
    QvDocFlash doc(0x30010, QvVersion(0x02000000), QvDocFlash::kCompressionZlib);
    doc.SetImageFile(MemoryImage(payload));
    std::vector<u8> bytes;
    EXPECT_EQ(SaveFlashBytes(doc, bytes), kQvOK);
    return bytes;
}

struct Claim {
    const char* name;
    bool statedSize;  // else the data chunk's size
    QvResult expected;
};

class FlashLimits : public testing::TestWithParam<Claim> {};

TEST_P(FlashLimits, HugeClaimIsRefusedWithoutAskingForItsMemory)
{
    std::vector<u8> bytes = CompressedImage();
    std::string formType;
    const std::vector<QvRawChunk> chunks = SplitForm(bytes, formType);
    ASSERT_EQ(chunks.front().id, "HEAD");
    ASSERT_EQ(chunks.back().id, "data");
    const size_t at = GetParam().statedSize ? chunks.front().headAt + 8 + 16 : chunks.back().headAt + 4;
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = i == 0 ? 0x7F : 0xF0;

    gLargestRequest = 0;
    const long peakBefore = PeakKiB();
    QvDocFlash doc(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    EXPECT_EQ(LoadFlashBytes(doc, bytes), GetParam().expected);
    EXPECT_EQ(doc.GetImageFile(), nullptr);
    EXPECT_LT(gLargestRequest, kModestRequest);
    EXPECT_LT(size_t(PeakKiB() - peakBefore) * 1024, kModestRequest);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashLimits,
                         testing::Values(Claim{"stated_uncompressed_size", true, kQvErrOutOfMemory},
                                         Claim{"data_chunk_size", false, kQvOK}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlashLimits, RealImageIsNeverRefusedByTheBound)
{
    // A long run of one byte deflates close to zlib's best ratio.
    QvDocFlash doc(0x30010, QvVersion(0x02000000), QvDocFlash::kCompressionZlib);
    doc.SetImageFile(MemoryImage(std::vector<u8>(8 << 20, 0)));
    std::vector<u8> bytes;
    ASSERT_EQ(SaveFlashBytes(doc, bytes), kQvOK);
    QvDocFlash loaded(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    ASSERT_EQ(LoadFlashBytes(loaded, bytes), kQvOK);
    const std::optional<std::vector<u8>> payload = FlashPayload(loaded);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->size(), size_t(8) << 20);
}

}  // namespace
