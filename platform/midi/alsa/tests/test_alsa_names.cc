#include "QvAlsaNaming.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

constexpr std::uint16_t kMaker = 0x3F2A;

// A sysfs tree in a scratch folder: sound cards whose device links lead to a
// USB interface (or elsewhere), with the id texts of its USB device.
class FakeSysfs {
public:
    // Card n's device is interface n-1:1.0 of a USB device with these texts;
    // a missing text leaves its file out.
    void AddUsbCard(int card, const char* idVendor, const char* idProduct)
    {
        const std::string device = root / ("devices/pci0000:00/usb1/1-" + std::to_string(card));
        std::filesystem::create_directories(device + "/1-" + std::to_string(card) + ":1.0");
        if (idVendor != nullptr) {
            EXPECT_TRUE(QvWriteTestFile(device + "/idVendor", idVendor));
        }
        if (idProduct != nullptr) {
            EXPECT_TRUE(QvWriteTestFile(device + "/idProduct", idProduct));
        }
        Link(card, device + "/1-" + std::to_string(card) + ":1.0");
    }
    // A card on the PCI bus: no USB device above it.
    void AddPciCard(int card)
    {
        const std::string device = root / "devices/pci0000:00/0000:00:1f.3";
        std::filesystem::create_directories(device);
        Link(card, device);
    }
    const std::string& Root() const { return root.Path(); }

private:
    void Link(int card, const std::string& target)
    {
        const std::string folder = root / ("class/sound/card" + std::to_string(card));
        std::filesystem::create_directories(folder);
        std::filesystem::create_directory_symlink(target, folder + "/device");
    }

    QvTempFolder root;
};

class AlsaNamingTest : public ::testing::Test {
protected:
    AlsaNamingTest()
    {
        sysfs.AddUsbCard(1, "3f2a\n", "4141\n");
        sysfs.AddUsbCard(2, "046d\n", "c52b\n");  // another maker's card
        sysfs.AddPciCard(3);
        sysfs.AddUsbCard(4, "3F2A", "5057");  // upper case, no line end
        sysfs.AddUsbCard(5, "3f2a\n", nullptr);
        sysfs.AddUsbCard(6, "zz2a\n", "4141\n");
        sysfs.AddUsbCard(7, "3f2a\n", "41410000000000000000\n");
        sysfs.AddUsbCard(8, "", "4141\n");
        sysfs.AddUsbCard(9, "3f2a\n", "5036\n");  // a product the programs give no name
    }

    FakeSysfs sysfs;
};

TEST_F(AlsaNamingTest, ReadsACardsUsbIdsAndNothingFromBadOrMissingTexts)
{
    struct Case {
        int card;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
    };
    for (const Case& c :
         {Case{1, {{kMaker, 0x4141}}}, Case{2, {{0x046D, 0xC52B}}}, Case{3, {}}, Case{4, {{kMaker, 0x5057}}},
          Case{5, {}}, Case{6, {}}, Case{7, {}}, Case{8, {}}, Case{10, {}}, Case{-1, {}}}) {
        SCOPED_TRACE(c.card);
        const std::optional<QvAlsaUsbIds> ids = QvAlsaReadCardUsbIds(sysfs.Root(), c.card);
        ASSERT_EQ(ids.has_value(), c.ids.has_value());
        if (ids) {
            EXPECT_EQ(ids->vendorId, c.ids->first);
            EXPECT_EQ(ids->productId, c.ids->second);
        }
    }
}

std::string TestProductName(std::uint16_t productId)
{
    if (productId == 0x5036)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "Quorvel Product %04X", productId);
    return text;
}

// The maker's cards take the programs' name for device and first port, so
// the composed port name is that name alone; everyone else keeps theirs.
TEST_F(AlsaNamingTest, NamesTheMakersCardsAsTheProgramsDoAndLeavesOthersAlone)
{
    struct Case {
        const char* client;
        int card;
        Strings ports;
        QvMidiPlatform::ProductNameHook hook;
        std::string device;
        Strings endpoints;
    };
    const Strings twoPorts = {"QV MIDI 1", "QV MIDI 2"};
    const Case cases[] = {
        {"QV-4141", 1, twoPorts, &TestProductName, "Quorvel Product 4141", {"Quorvel Product 4141", "QV MIDI 2"}},
        {"QV-5057", 4, {"Port"}, &TestProductName, "Quorvel Product 5057", {"Quorvel Product 5057"}},
        {"Receiver", 2, {"Receiver MIDI 1"}, &TestProductName, "Receiver", {"Receiver MIDI 1"}},
        {"HDA Intel", 3, {"HDA MIDI"}, &TestProductName, "HDA Intel", {"HDA MIDI"}},
        {"Midi Through", -1, {"Midi Through Port-0"}, &TestProductName, "Midi Through", {"Midi Through Port-0"}},
        {"QV-4141", 1, twoPorts, nullptr, "QV-4141", twoPorts},                 // no naming handed in
        {"QV-5036", 9, twoPorts, &TestProductName, "QV-5036", twoPorts},        // a product without a name
        {"QV-partial", 5, twoPorts, &TestProductName, "QV-partial", twoPorts},  // ids unreadable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        const QvAlsaNaming naming(sysfs.Root(), {c.hook, kMaker});
        const QvAlsaClientNames names = naming.Name(c.client, c.card, c.ports);
        EXPECT_EQ(names.device, c.device);
        EXPECT_EQ(names.endpoints, c.endpoints);
    }
}

}  // namespace
