// Run with an OpenSSL configuration that offers no digest: a compressed image
// whose MD5 cannot be computed fails to load and to save, with a warning, and
// the check is never skipped. Raw images carry no digest and still load.
#include "QvCaptureSink.h"
#include "QvDocFlash.h"
#include "support/QvFlashFixtures.h"

#include <gtest/gtest.h>

namespace {

bool WarnedAboutMD5(const QvCaptureSink& sink)
{
    for (const QvCaptureSink::Line& line : sink.Lines())
        if (line.level == 2 && line.text.find("MD5") != std::string::npos)
            return true;
    return false;
}

TEST(FlashWithoutMD5, CompressedImageFailsToLoad)
{
    QvCaptureSink sink;
    QvDocFlash doc(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    EXPECT_EQ(LoadFlashBytes(doc, FlashFixture("qvff_two_dinf")), kQvErrFailure);
    EXPECT_EQ(doc.GetImageFile(), nullptr);
    EXPECT_TRUE(WarnedAboutMD5(sink));
}

TEST(FlashWithoutMD5, CompressedImageFailsToSave)
{
    QvCaptureSink sink;
    QvDocFlash doc(0x30010, QvVersion(0x02000000), QvDocFlash::kCompressionZlib);
    doc.SetImageFile(MemoryImage({1, 2, 3}));
    std::vector<u8> bytes;
    EXPECT_EQ(SaveFlashBytes(doc, bytes), kQvErrFailure);
    EXPECT_TRUE(WarnedAboutMD5(sink));
}

TEST(FlashWithoutMD5, RawImageStillLoads)
{
    QvDocFlash doc(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    ASSERT_EQ(LoadFlashBytes(doc, FlashFixture("qvff_odd_raw")), kQvOK);
    EXPECT_EQ(FlashPayload(doc), FlashFixturePayload("qvff_odd_raw"));
}

}  // namespace
