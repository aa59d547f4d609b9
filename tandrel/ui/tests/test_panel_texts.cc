// The texts of the main window's device panel, account panel, bundles page
// and status line, and the model name in the flows' messages.
#include "QvTndrPanelTexts.h"

#include "QvTndrDevicePictures.h"

#include "DeviceNameTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using Facts = QvTndrDeviceFacts;
namespace T = QvTndrPanelTexts;

// Fills in only the fields the tests vary most and leaves the others at the defaults of Facts. The
// helpers below take such facts by value and return a changed copy, so calls nest in a table row,
// as in WithSerial(Device(0x30002, Facts::kAttrMIDI, true), 1234).
Facts Device(u32 id, u32 attributes, bool connected, i32 lastQuery = 0)
{
    Facts facts;
    facts.deviceId = id;
    facts.attributes = attributes;
    facts.connected = connected;
    facts.lastQueryResult = lastQuery;
    return facts;
}

// Sets the attribute together with the number, because the panel tells a device without a serial
// number ("None") from one that reports the number 0 ("Unknown").
Facts WithSerial(Facts facts, u32 esn)
{
    facts.attributes |= Facts::kAttrSerialNumber;
    facts.esn = esn;
    return facts;
}

// The edition tells apart models that share one device id: with 0x70005, editions 5, 6 and 7 each
// get a name of their own, while edition 1 falls back to the name table.
Facts WithEdition(Facts facts, u32 edition)
{
    facts.edition = edition;
    return facts;
}

// Makes the facts of a device reached by way of a USB device with this product id. The panel then
// names that device as the connection: product 0x5036 gives the table's name for 0x100000, not
// "USB", even though kAttrUSB is set as well.
Facts Through(Facts facts, u16 productId)
{
    facts.attributes |= Facts::kAttrThroughOtherDevice;
    facts.hasUSBDevice = true;
    facts.usbProductId = productId;
    return facts;
}

// The expected texts built at run time from the name table are std::string, so that the row owns
// them; the fixed ones can stay pointers to literals.
struct PanelRow {
    const char* name;
    Facts device;
    std::string deviceName;
    const char* serial;
    std::string connection;
    const char* connect;
};

TEST(PanelTextsTest, TheDevicePanelShowsModelStateSerialAndConnection)
{
    // Expected names come from the same table the product uses, so a renamed model does not break
    // these rows; they check what the panel adds to the name.
    const std::string model = GetMIDIDeviceName(0x30002);
    // The order of precedence shows in the rows: a device that is not connected, or whose last
    // query failed (-5), shows no connection even with kAttrUSB set, and USB wins when both USB
    // and MIDI are set. Serial numbers are decimal, padded to eight digits: 1234 gives "00001234",
    // while 0xFFFFFFFF gives eight zeros.
    const PanelRow rows[] = {
        {"no device", Facts{}, "No device", "None", "None", "Connect To Device..."},
        {"not connected", Device(0x30002, Facts::kAttrUSB, false), model + "\n(Not Connected)", "None", "None",
         "Connect To Device..."},
        {"communications error", Device(0x30002, Facts::kAttrUSB, true, -5), model + "\n(Communications Error)", "None",
         "None", "Connect To Device..."},
        {"USB", Device(0x30002, Facts::kAttrUSB | Facts::kAttrMIDI, true), model, "None", "USB", "Change Device..."},
        {"MIDI", Device(0x30002, Facts::kAttrMIDI, true), model, "None", "MIDI", "Change Device..."},
        {"neither", Device(0x30002, 0, true), model, "None", "None", "Change Device..."},
        {"through another device", Through(Device(0x30002, Facts::kAttrUSB, true), 0x5036), model, "None",
         GetMIDIDeviceName(0x100000), "Change Device..."},
        {"Lyrant Standard", WithEdition(Device(0x70005, Facts::kAttrMIDI, true), 5), "Lyrant Standard", "None", "MIDI",
         "Change Device..."},
        {"Lyrant QS270", WithEdition(Device(0x70005, Facts::kAttrMIDI, true), 6), "Pellam Lyrant QS270", "None", "MIDI",
         "Change Device..."},
        {"Lyrant QS250", WithEdition(Device(0x70005, Facts::kAttrMIDI, true), 7), "Pellam Lyrant QS250", "None", "MIDI",
         "Change Device..."},
        {"other Lyrant edition", WithEdition(Device(0x70005, Facts::kAttrMIDI, true), 1), GetMIDIDeviceName(0x70005),
         "None", "MIDI", "Change Device..."},
        {"ESN 0", WithSerial(Device(0x30002, Facts::kAttrMIDI, true), 0), model, "Unknown", "MIDI", "Change Device..."},
        {"ESN all ones", WithSerial(Device(0x30002, Facts::kAttrMIDI, true), 0xFFFFFFFF), model, "00000000", "MIDI",
         "Change Device..."},
        {"ESN", WithSerial(Device(0x30002, Facts::kAttrMIDI, true), 1234), model, "00001234", "MIDI",
         "Change Device..."},
    };
    for (const PanelRow& row : rows) {
        SCOPED_TRACE(row.name);
        const T::DevicePanel panel = T::DevicePanelOf(row.device);
        EXPECT_EQ(std::string(panel.name), row.deviceName);
        EXPECT_STREQ(panel.serial, row.serial);
        EXPECT_EQ(std::string(panel.connection), row.connection);
        EXPECT_STREQ(panel.connectTitle, row.connect);
    }
}

TEST(PanelTextsTest, TheWelcomeNamesTheGroupOnlyAboveTheFirst)
{
    // Group index 0 leaves the group out although a name is passed; index 1 adds it. The login
    // form gives an empty text whatever the user and group.
    EXPECT_STREQ(T::WelcomeText(T::kLoggedIn, "ann", 0, "Standard"), "Welcome, ann!");
    EXPECT_STREQ(T::WelcomeText(T::kLoggedIn, "ann", 1, "Beta"), "Welcome, ann! (Beta access)");
    EXPECT_STREQ(T::WelcomeText(T::kNoUser, "", 0, ""), "You'll need a Quorvel account to get updates or add-ons.");
    EXPECT_STREQ(T::WelcomeText(T::kLoginForm, "ann", 1, "Beta"), "");
}

TEST(PanelTextsTest, TheBundlesPageShowsForBundleDevicesAndBlocksTheOldKelzrOnTheMakersPort)
{
    EXPECT_FALSE(T::BundlePageOf(Device(0x30002, Facts::kAttrMIDI, true)).shown);

    // The page is blocked only by the two conditions together, this firmware version and the
    // maker's USB port. Each is lifted in turn below, with the other still in place, to show that
    // either change makes the page available.
    Facts kelzr = Device(0x30002, Facts::kAttrMIDI | Facts::kAttrBundles, true);
    kelzr.firmwareVersion = 0x01020000;
    kelzr.onMakersUSBPort = true;
    T::BundlePage page = T::BundlePageOf(kelzr);
    EXPECT_TRUE(page.shown);
    EXPECT_FALSE(page.available);
    kelzr.onMakersUSBPort = false;
    EXPECT_TRUE(T::BundlePageOf(kelzr).available);
    kelzr.onMakersUSBPort = true;
    kelzr.firmwareVersion = 0x01030000;
    EXPECT_TRUE(T::BundlePageOf(kelzr).available);
    // The bundle attribute alone is not enough: a device that is not connected, or whose last
    // query failed, cannot use the page.
    EXPECT_FALSE(T::BundlePageOf(Device(0x30002, Facts::kAttrBundles, false)).available);
    EXPECT_FALSE(T::BundlePageOf(Device(0x30002, Facts::kAttrBundles, true, -1)).available);

    page = T::BundlePageOf(Device(0x30002, Facts::kAttrBundles, true));
    const std::string name = GetMIDIDeviceName(0x30002);
    // A find result of 0 means the text begins with this sentence; whatever follows it is left
    // unchecked.
    EXPECT_EQ(std::string(page.saveText)
                  .find("A Bundle file contains all the tone data from your " + name +
                        ".  It is a complete backup of your " + name + " Memory."),
              0u);
    EXPECT_STREQ(page.infoTitle, "Rigdeck Info...");

    // A second bundle device, since the title of the info button depends on the model.
    const u32 j4 = 0xC0001;
    page = T::BundlePageOf(Device(j4, Facts::kAttrBundles, true));
    const std::string j4Name = GetMIDIDeviceName(j4);
    EXPECT_EQ(std::string(page.loadText)
                  .find("When you load a previously saved " + j4Name +
                        " memory file here, you replace the User tones in your " + j4Name),
              0u);
    EXPECT_STREQ(page.infoTitle, "Advanced...");
}

TEST(PanelTextsTest, TheStatusLineShowsARequestThenTheUpdateSummary)
{
    const Facts device = Device(0x30002, Facts::kAttrMIDI, true);
    const std::string name = GetMIDIDeviceName(0x30002);
    // Some rows set flags that would lead to different texts, which fixes the order: a request
    // wins over unknown firmware, a missing server list wins over "up to date", and so does
    // unknown firmware.
    struct Row {
        const char* name;
        const char* request;
        bool serverList, unknown, upToDate;
        std::string text;
        u32 icon;
    } rows[] = {
        {"request", "Read the news", false, true, false, "Read the news", T::kIconServer},
        {"no server list", "", false, false, true,
         "Could not connect to the Quorvel server to determine if updates are available.\nMake sure you are "
         "connected to the Internet and click 'Check for Updates'.",
         T::kIconCaution},
        {"firmware unknown", "", true, true, true,
         "Please click the 'Updates' tab below to get updates for your " + name, T::kIconCaution},
        {"all up to date", "", true, false, true, "There are no new updates available.", T::kIconServer},
        {"updates", "", true, false, false,
         "There are updates available for your " + name +
             ".\nUse the 'Updates' tab below to see what updates are "
             "available.",
         T::kIconCaution},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const T::StatusLine line = T::StatusLineOf(row.request, row.serverList, row.unknown, row.upToDate, device);
        EXPECT_EQ(std::string(line.text), row.text);
        EXPECT_EQ(line.icon, row.icon);
    }
}

TEST(PanelTextsTest, FormatDeviceTextPutsTheNameInAsPlainText)
{
    EXPECT_EQ(std::string(T::FormatDeviceText("Connect the %s.", Device(0x30002, 0, true), false)),
              std::string("Connect the ") + GetMIDIDeviceName(0x30002) + ".");
    // Messages use the short name here, whereas the device panel shows "Pellam Lyrant QS270" for
    // the same id and edition.
    EXPECT_STREQ(T::FormatDeviceText("Your %s.", WithEdition(Device(0x70005, 0, true), 6), false), "Your Lyrant.");
    // The last argument decides which device is named when one is attached through USB: true names
    // the USB device, here the table's entry for 0x700001, and false names the device itself.
    Facts box = Device(0x70005, 0, true);
    box.hasUSBDevice = true;
    box.usbProductId = 0x534D;
    EXPECT_EQ(std::string(T::FormatDeviceText("Your %s.", box, true)),
              std::string("Your ") + GetMIDIDeviceName(0x700001) + ".");
    EXPECT_STREQ(T::FormatDeviceText("Your %s.", box, false), "Your Lyrant.");
    // Conversion characters other than the name's are left as they stand.
    EXPECT_STREQ(T::ReplaceName("%d%% %n %s", "A%sB"), "%d%% %n A%sB");
}

// Every picture of the table is one of the bundle's files; the modelling
// guitar's editions have their own, the wireless unit's two ids share one.
TEST(DevicePicturesTest, NinetyFourPicturesAllInTheBundle)
{
    // The count is fixed, so adding or removing a picture means changing it here too.
    const auto pictures = QvTndrDevicePictures::AllPictures();
    EXPECT_EQ(pictures.size(), 94u);
    // The table holds bare names; the folder and the ".png" ending are added here to find the
    // file.
    for (const char* picture : pictures) {
        SCOPED_TRACE(picture);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(QV_TANDREL_RESOURCES_DIR "/") + picture + ".png"));
    }
    EXPECT_STREQ(QvTndrDevicePictures::PictureOf(0x70005, 5), "dev-70005-standard");
    EXPECT_STREQ(QvTndrDevicePictures::PictureOf(0x70005, 6), "dev-70005-qs");
    EXPECT_STREQ(QvTndrDevicePictures::PictureOf(0x70005, 7), "dev-70005-qs");
    // An edition without a picture of its own falls back to the plain picture of the id.
    EXPECT_STREQ(QvTndrDevicePictures::PictureOf(0x70005, 0), "dev-70005");
    EXPECT_STREQ(QvTndrDevicePictures::PictureOf(0x190015, 0), QvTndrDevicePictures::PictureOf(0x190001, 0));
    EXPECT_STREQ(QvTndrDevicePictures::PictureOf(0x150001, 0), "dev-150001");
    // An id without a picture gives a null pointer, not an empty name, so callers have to check
    // for it.
    EXPECT_EQ(QvTndrDevicePictures::PictureOf(0xFFFFFFFF, 0), nullptr);
    EXPECT_EQ(QvTndrDevicePictures::PictureOf(0x80000001, 0), nullptr);
}

}  // namespace
