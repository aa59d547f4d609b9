// The updater's hardware factory bound to the device object: a device with a
// secure element reads its serial number and USB firmware version through
// QvStelkoHW, and closes the element again.
#include "QvTndrHardware.h"

#include "QvClockScale.h"
#include "QvFakeSecureElement.h"
#include "QvScopedVariables.h"
#include "QvTandrelDevice.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

namespace {

// Installs the real factory for the length of one test and takes it out again, so that no other
// test builds its devices through it.
class TndrHardwareTest : public QvClockScaleTest {
protected:
    TndrHardwareTest() { QvTndrSetHardwareFactory(&QvTndrHardwareFactory::Get()); }
    ~TndrHardwareTest() override { QvTndrSetHardwareFactory(nullptr); }

    QvTempFolder folder;
    // Declared after folder because its initialiser needs the folder's path; members are built in
    // order of declaration and destroyed in reverse, so the variable is restored before the folder
    // goes.
    QvScopedVariables runtime{"XDG_RUNTIME_DIR", folder.Path()};
};

TEST_F(TndrHardwareTest, TheDeviceReadsItsVersionsAndESNThroughTheSecureElement)
{
    // One device to build and the communication error expected from it.
    struct Row {
        u16 product;
        u32 esn;
        QvResult commError;
    };
    const Row rows[] = {
        {0x4142, 0x0A0B0C0D, kQvOK},
        // Erased bytes: the device gave no serial number.
        {0x4142, 0xFFFFFFFF, kQvTndrDevErrNoSerialNumber},
        {0x5057, 0, kQvOK},
    };
    // Each row gets a new element, so memory and reference count start afresh.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.product << " " << row.esn);
        QvFakeSecureElement element;
        QvFakeSecureDevice usb(element, row.product);
        element.versionWord = 0x108C;
        // The serial number lies low byte first: 0x0A0B0C0D puts 0x0D at 0x80D0, 0x0C at 0x80D1,
        // 0x0B at 0x80D2 and 0x0A at 0x80D3.
        for (u32 i = 0; i < 4; ++i)
            element.memory[0x80D0 + i] = u8(row.esn >> (8 * i));
        QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
        QvVersion expected;
        // The word 0x108C read digit by digit: 1, 0, 8 and the letter c.
        expected.SetVersionNum(1, 0, 8, 0, 'c');
        EXPECT_EQ(device.GetESN(), row.esn);
        EXPECT_EQ(device.GetUSBFirmwareVersion(), expected.GetVersion());
        // For erased bytes GetESN still returns 0xFFFFFFFF, and only this error tells that it is
        // no serial number; a serial number of 0 is no error.
        EXPECT_EQ(device.GetCommError(), row.commError);
        // The device is still alive here, so it let go of the element after reading and not in its
        // destructor.
        EXPECT_EQ(element.GetRefCount(), 0u);
    }
}

TEST_F(TndrHardwareTest, SecureElementsInterfaceHardwareAndWirelessUnitsAreBuilt)
{
    QvFakeSecureElement element;
    QvFakeSecureDevice usb(element, 0x534D);
    EXPECT_NE(QvTndrHardwareFactory::Get().MakeSecureElement(usb), nullptr);
    EXPECT_NE(QvTndrHardwareFactory::Get().MakeInterfaceHardware(usb), nullptr);
    const auto first = QvTndrHardwareFactory::Get().MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration::kFirst, usb, 0x190000);
    const auto second =
        QvTndrHardwareFactory::Get().MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration::kSecond, usb, 0x190016);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Only the first generation's engine restores the receiver's controller.
    EXPECT_NE(first->GetFirstGenerationEngine(), nullptr);
    EXPECT_EQ(second->GetFirstGenerationEngine(), nullptr);
}

// The USB-interface unit's active version word, high byte first at 0xFF00.
TEST_F(TndrHardwareTest, TheInterfaceHardwareReadsTheActiveVersion)
{
    QvFakeSecureElement element;
    QvFakeSecureDevice usb(element, 0x534D);
    // The two bytes make 0x093B, which reads as 0, 9, 3 and the letter b in the expected version
    // below.
    element.memory[0xFF00] = 0x09;
    element.memory[0xFF01] = 0x3B;
    std::unique_ptr<IQvTndrInterfaceHardware> hardware = QvTndrHardwareFactory::Get().MakeInterfaceHardware(usb);
    ASSERT_NE(hardware, nullptr);
    ASSERT_EQ(hardware->Open(), kQvOK);
    EXPECT_TRUE(hardware->IsOpen());
    QvVersion expected;
    expected.SetVersionNum(0, 9, 3, 0, 'b');
    EXPECT_EQ(hardware->GetActiveVersion(false), expected.GetVersion());
    ASSERT_EQ(hardware->Close(), kQvOK);
    // hardware still exists, so it is Close that gave the element back.
    EXPECT_EQ(element.GetRefCount(), 0u);
}

}  // namespace
