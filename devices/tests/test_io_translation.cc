/*
 * Checks how an I/O return code becomes a QvResult: six codes have a fixed answer, and the others
 * tried here come back as whatever default the caller passed.
 */
#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"

#include <gtest/gtest.h>

namespace {

struct TranslationCase {
    QvIOReturn ioResult;
    QvResult expected;
};

const QvResult kDefault = QvFailureCode(0x80007123u);

const TranslationCase kTranslations[] = {
    {kQvIOReturnSuccess, kQvOK},
    {kQvIOReturnNoMemory, kQvErrOutOfMemory},
    {kQvIOReturnNoDevice, kQvDevErrNoDevice},
    {kQvIOReturnNotResponding, kQvDevErrNoDevice},
    {kQvIOReturnBadArgument, kQvErrInvalidParameter},
    {kQvIOReturnNotOpen, kQvDevErrNotOpen},
    // Everything else takes the caller's default.
    {kQvIOReturnError, kDefault},
    {kQvIOReturnExclusiveAccess, kDefault},
    {kQvIOReturnAborted, kDefault},
    {kQvIOUSBPipeStalled, kDefault},
    {1, kDefault},
};

TEST(ErrorTranslatorTest, MapsItsRowsAndDefaultsTheRest)
{
    for (const TranslationCase& row : kTranslations)
        EXPECT_EQ(QvErrorTranslatorMac(row.ioResult, kDefault), row.expected) << std::hex << row.ioResult;
}

TEST(ErrorTranslatorTest, TheDefaultIsTheCallers)
{
    // The default here is a code the table also yields for two of its rows, so the result must be
    // passed through rather than replaced by a built-in fallback. Success ignores the default.
    EXPECT_EQ(QvErrorTranslatorMac(kQvIOReturnError, kQvDevErrNoDevice), kQvDevErrNoDevice);
    EXPECT_EQ(QvErrorTranslatorMac(kQvIOReturnSuccess, kQvDevErrNoDevice), kQvOK);
}

}  // namespace
