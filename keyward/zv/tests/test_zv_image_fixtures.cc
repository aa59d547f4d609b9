// The image reader and database over the files of the image fixture tool:
// every PNG form to its exact bytes, the refused PNG files, every bundle
// fault switch, duplicates across and within bundles, and named images at
// their offsets, each compared with the listing the tool wrote beside it.
#include "ZVImage.h"
#include "ZVImageBundleFile.h"
#include "ZVImageDB.h"
#include "ZVPlatformImage.h"

#include "support/ZVTestImages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kFixtures = QV_ZV_IMAGE_FIXTURES;

// One line of a listing: a flat JSON object of numbers, flags and texts.
class ListingRecord {
public:
    explicit ListingRecord(const std::string& line) { Parse(line); }

    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    const std::string& Text(const std::string& key) const { return fields.at(key); }
    u32 Number(const std::string& key) const { return static_cast<u32>(std::stoull(fields.at(key))); }
    bool Flag(const std::string& key) const { return fields.at(key) == "true"; }
    bool Is(const std::string& kind) const { return Text("record") == kind; }

private:
    void Parse(const std::string& line)
    {
        size_t at = line.find('{');
        while (at != std::string::npos && at < line.size()) {
            const size_t keyStart = line.find('"', at);
            if (keyStart == std::string::npos)
                return;
            const size_t keyEnd = line.find('"', keyStart + 1);
            size_t value = line.find(':', keyEnd) + 1;
            while (line[value] == ' ')
                ++value;
            size_t end;
            if (line[value] == '"') {
                end = line.find('"', value + 1);
                fields[line.substr(keyStart + 1, keyEnd - keyStart - 1)] = line.substr(value + 1, end - value - 1);
                ++end;
            } else {
                end = line.find_first_of(",}", value);
                fields[line.substr(keyStart + 1, keyEnd - keyStart - 1)] = line.substr(value, end - value);
            }
            at = line.find(',', end);
        }
    }

    std::map<std::string, std::string> fields;
};

// A record of a file, image or entry with the pixel records after it.
struct ListedImage {
    ListingRecord record;
    std::vector<ListingRecord> pixels;
};

std::vector<ListedImage> ReadListing(const std::string& name)
{
    std::ifstream in(kFixtures + "/" + name + ".json");
    std::vector<ListedImage> listed;
    for (std::string line; std::getline(in, line);) {
        ListingRecord record(line);
        if (record.Is("pixel"))
            listed.back().pixels.push_back(record);
        else
            listed.push_back({record, {}});
    }
    return listed;
}

std::vector<std::string> FixtureNames(const std::string& suffix)
{
    std::ifstream in(kFixtures + "/index.txt");
    std::vector<std::string> names;
    for (std::string name; std::getline(in, name);)
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    return names;
}

std::string FileBytes(const std::string& name)
{
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex(const zvtest::Argb& pixel)
{
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", pixel.alpha, pixel.red, pixel.green, pixel.blue);
    return text;
}

// Size, flag and listed pixels of a decoded buffer.
void ExpectPixels(const ListedImage& listed, const u8* pixels, u32 width, u32 height, bool transparent)
{
    EXPECT_EQ(width, listed.record.Number("width"));
    EXPECT_EQ(height, listed.record.Number("height"));
    EXPECT_EQ(transparent, listed.record.Flag("transparent"));
    ASSERT_FALSE(listed.pixels.empty());
    for (const ListingRecord& pixel : listed.pixels) {
        const int x = static_cast<int>(pixel.Number("x"));
        const int y = static_cast<int>(pixel.Number("y"));
        ASSERT_EQ(Hex(zvtest::PixelAt(pixels, width, x, y)), pixel.Text("argb")) << "pixel " << x << "," << y;
    }
}

void ExpectImage(const ListedImage& listed, ZVImage* image)
{
    ASSERT_NE(image, nullptr);
    ExpectPixels(listed, image->GetPlatformImageBits(), image->GetWidth(), image->GetHeight(), !image->IsOpaque());
}

TEST(ZVImageFixtureTest, TheFixtureSetHoldsEveryKind)
{
    EXPECT_GE(FixtureNames(".png").size(), 20u);
    EXPECT_GE(FixtureNames(".imb").size(), 10u);
    EXPECT_EQ(FixtureNames(".bin").size(), 1u);
}

// --- PNG files -----------------------------------------------------------------------------------------

// Decodes one PNG fixture through the data and the file paths and compares
// with its listing.
void ExpectPngFixture(const std::string& name)
{
    SCOPED_TRACE(name);
    const std::vector<ListedImage> listing = ReadListing(name);
    ASSERT_EQ(listing.size(), 1u);
    const ListedImage& listed = listing.front();
    const bool decodes = listed.record.Flag("decodes");
    const std::string data = FileBytes(name);
    ASSERT_FALSE(data.empty());

    u8* pixels = nullptr;
    u32 width = 0, height = 0;
    bool transparent = false;
    const bool read = ZVReadImageFromFileData(data.data(), data.size(), &pixels, &width, &height, &transparent);
    ASSERT_EQ(read, decodes);
    if (read) {
        ExpectPixels(listed, pixels, width, height, transparent);
        delete[] pixels;
    } else {
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(width, 0u);
    }

    ZVImage* fromData = ZVImage::CreateFromFileData(data.data(), data.size(), 1, 1);
    ZVImage* fromFile = ZVImage::CreateFromFile(kFixtures.c_str(), name.c_str(), 0, 0, 1, 1);
    EXPECT_EQ(fromData != nullptr, decodes);
    EXPECT_EQ(fromFile != nullptr, decodes);
    if (decodes) {
        ExpectImage(listed, fromData);
        ExpectImage(listed, fromFile);
    }
    if (fromData)
        fromData->Release();
    if (fromFile)
        fromFile->Release();
}

TEST(ZVImageFixtureTest, EveryPngDecodesToItsListingOrIsRefused)
{
    for (const std::string& name : FixtureNames(".png"))
        ExpectPngFixture(name);
}

// --- Bundles -------------------------------------------------------------------------------------------

class ZVBundleFixtureTest : public testing::Test {
protected:
    ~ZVBundleFixtureTest() override { ZVImageDB::FreeInstance(); }

    ZVImageDB& Database() { return *ZVImageDB::GetInstance(); }

    static std::string Path(const std::string& name) { return kFixtures + "/" + name; }

    // The entries of a listing that register, by id, the first of each.
    static void AddRegistered(const std::vector<ListedImage>& listing, std::map<u32, ListedImage>& registered)
    {
        for (const ListedImage& listed : listing)
            if (listed.record.Is("entry") && listed.record.Flag("registered"))
                registered.emplace(listed.record.Number("id"), listed);
    }

    void ExpectTable(const std::string& name, const std::vector<ListedImage>& listing)
    {
        BundleTableEntry* table = nullptr;
        u32 count = 0;
        const bool read = ZVReadImageBundleFile(Path(name).c_str(), &table, &count);
        if (listing.front().record.Flag("registers")) {
            ASSERT_TRUE(read);
        }
        if (!read) {
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(count, 0u);
            return;
        }
        ASSERT_EQ(count, listing.size() - 1);
        for (u32 i = 0; i < count; ++i) {
            const ListingRecord& entry = listing[i + 1].record;
            EXPECT_EQ(table[i].imageID, entry.Number("id"));
            EXPECT_EQ(table[i].offset, entry.Number("offset"));
            EXPECT_EQ(table[i].size, entry.Number("size"));
            EXPECT_EQ(table[i].rows, entry.Number("rows"));
            EXPECT_EQ(table[i].columns, entry.Number("columns"));
        }
        delete[] table;
    }

    void ExpectRegistered(const std::string& path, const ListedImage& listed)
    {
        const ListingRecord& entry = listed.record;
        const u32 id = entry.Number("id");
        ZVImage* image = Database().GetImageByID(id);
        if (!entry.Flag("decodes")) {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(Database().GetImageByID(id), nullptr) << "asked again";
            return;
        }
        ExpectImage(listed, image);
        if (!image)
            return;
        EXPECT_EQ(Database().GetImageByID(id), image);
        EXPECT_EQ(image->GetRows(), entry.Number("grid_rows"));
        EXPECT_EQ(image->GetColumns(), entry.Number("grid_columns"));
        EXPECT_EQ(Database().GetImageID(image), static_cast<i64>(id));
        u32 offset = 1, size = 1;
        const char* source = Database().GetImageSource(image, &offset, &size);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(std::string(source), path);
        EXPECT_EQ(offset, entry.Number("offset"));
        EXPECT_EQ(size, entry.Number("size"));
    }
};

TEST_F(ZVBundleFixtureTest, EveryBundleRegistersWhatItsListingSays)
{
    for (const std::string& name : FixtureNames(".imb")) {
        SCOPED_TRACE(name);
        const std::vector<ListedImage> listing = ReadListing(name);
        ASSERT_FALSE(listing.empty());
        ExpectTable(name, listing);

        std::map<u32, ListedImage> registered;
        std::map<u32, std::string> pathOfId;
        const ListingRecord& bundle = listing.front().record;
        std::vector<std::string> order;
        if (bundle.Has("after"))
            order.push_back(bundle.Text("after"));
        order.push_back(name);
        for (const std::string& file : order) {
            const std::vector<ListedImage> fileListing = ReadListing(file);
            AddRegistered(fileListing, registered);
            for (const ListedImage& listed : fileListing)
                if (listed.record.Is("entry"))
                    pathOfId.emplace(listed.record.Number("id"), Path(file));
            Database().AddImageBundle(Path(file).c_str());
        }

        for (size_t i = 1; i < listing.size(); ++i) {
            const u32 id = listing[i].record.Number("id");
            SCOPED_TRACE("id " + std::to_string(id));
            const auto kept = registered.find(id);
            if (kept == registered.end())
                EXPECT_EQ(Database().GetImageByID(id), nullptr);
            else
                ExpectRegistered(pathOfId.at(id), kept->second);
        }
        Database().Clear();
    }
}

TEST_F(ZVBundleFixtureTest, ImagesOutliveACollectionAndDecodeAnewAfterIt)
{
    Database().AddImageBundle(Path("main.imb").c_str());
    ZVImage* first = Database().GetImageByID(1);
    ASSERT_NE(first, nullptr);
    first->Retain();
    Database().GarbageCollect();
    ZVImage* second = Database().GetImageByID(1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->GetWidth(), 64u);
    first->Release();
}

// --- Named images --------------------------------------------------------------------------------------

TEST_F(ZVBundleFixtureTest, NamedImagesReadTheirRangeOfTheFile)
{
    Database().SetImageFolder(kFixtures.c_str());
    const std::vector<ListedImage> listing = ReadListing("named.bin");
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing.front().record.Text("name"), "named.bin:100:2000");
    for (const ListedImage& listed : listing) {
        const std::string& name = listed.record.Text("name");
        SCOPED_TRACE(name);
        Database().AddNamedImage(name.c_str(), 1, 1);
        ZVImage* image = Database().GetNamedImage(name.c_str());
        ExpectImage(listed, image);
        if (!image)
            continue;
        EXPECT_EQ(Database().GetNamedImage(name.c_str()), image);
        ASSERT_NE(Database().GetImageName(image), nullptr);
        EXPECT_EQ(std::string(Database().GetImageName(image)), name);
        u32 offset = 1, size = 1;
        const char* source = Database().GetImageSource(image, &offset, &size);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(std::string(source), name);
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(Database().GetImageID(image), -1);
    }
}

}  // namespace
