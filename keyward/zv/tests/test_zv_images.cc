// Images: PNG decoding into the toolkit's pixel layout, the size limits, the
// image's grid, counts and pixel access; the toolkit's map and lock.
#include "ZVImage.h"
#include "ZVLock.h"
#include "ZVMap.h"
#include "ZVPlatformImage.h"

#include "support/ZVTestImages.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using zvtest::Argb;
using zvtest::PixelAt;

struct ImageRelease {
    void operator()(ZVImage* image) const { image->Release(); }
};
using ImageHold = std::unique_ptr<ZVImage, ImageRelease>;

struct Decoded {
    bool ok = false;
    std::unique_ptr<u8[]> pixels;
    u32 width = 0;
    u32 height = 0;
    bool transparent = false;
};

Decoded Decode(const std::string& png)
{
    Decoded out;
    u8* pixels = nullptr;
    out.ok = ZVReadImageFromFileData(png.data(), png.size(), &pixels, &out.width, &out.height, &out.transparent);
    out.pixels.reset(pixels);
    return out;
}

// A PNG whose header claims another size, its checksum mended so only the
// size is wrong.
std::string WithClaimedSize(std::string png, u32 width, u32 height)
{
    auto put = [&png](size_t at, u32 word) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(word >> (24 - 8 * i) & 0xFF);
    };
    put(16, width);
    put(20, height);
    const auto* chunk = reinterpret_cast<const Bytef*>(png.data() + 12);
    put(29, static_cast<u32>(crc32(crc32(0, nullptr, 0), chunk, 17)));
    return png;
}

TEST(ZVPngDecodeTest, OpaquePixelsKeepTheirBytesInAlphaRedGreenBlueOrder)
{
    const std::string png = zvtest::MakePng(3, 2, [](int x, int y) {
        return Argb{255, static_cast<u8>(10 * x), static_cast<u8>(100 + y), static_cast<u8>(200 + x + y)};
    });
    const Decoded image = Decode(png);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_FALSE(image.transparent);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(PixelAt(image.pixels.get(), 3, x, y),
                      (Argb{255, static_cast<u8>(10 * x), static_cast<u8>(100 + y), static_cast<u8>(200 + x + y)}));
        }
    }
}

TEST(ZVPngDecodeTest, AlphaZeroReadsWithColourZeroAndSetsTheTransparencyFlag)
{
    const std::string png = zvtest::MakePng(2, 1, [](int x, int) {
        return x == 0 ? Argb{255, 1, 2, 3} : Argb{0, 0, 0, 0};
    });
    const Decoded image = Decode(png);
    ASSERT_TRUE(image.ok);
    EXPECT_TRUE(image.transparent);
    EXPECT_EQ(PixelAt(image.pixels.get(), 2, 1, 0), (Argb{0, 0, 0, 0}));
}

struct FormCase {
    const char* name;
    zvtest::PngForm form;
    std::vector<Argb> expected;  // row by row
    bool transparent;
};

void PrintTo(const FormCase& formCase, std::ostream* out)
{
    *out << formCase.name;
}

class ZVPngFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(ZVPngFormTest, DecodesToTheExactAlphaRedGreenBlueBytes)
{
    const FormCase& form = GetParam();
    const Decoded image = Decode(zvtest::WritePng(form.form));
    ASSERT_TRUE(image.ok);
    ASSERT_EQ(image.width, form.form.width);
    ASSERT_EQ(image.height, form.form.height);
    EXPECT_EQ(image.transparent, form.transparent);
    for (u32 y = 0; y < image.height; ++y) {
        for (u32 x = 0; x < image.width; ++x) {
            EXPECT_EQ(PixelAt(image.pixels.get(), image.width, static_cast<int>(x), static_cast<int>(y)),
                      form.expected.at(y * image.width + x))
                << "pixel " << x << ", " << y;
        }
    }
}

// A 9 x 9 picture, so that every one of Adam7's seven passes holds pixels;
// with alpha, each pass's pixels are reordered once and only once.
FormCase Interlaced(bool withAlpha)
{
    FormCase form{withAlpha ? "Adam7InterlacedWithAlpha" : "Adam7Interlaced",
                  {9, 9, withAlpha ? zvtest::PngForm::kRgba : zvtest::PngForm::kRgb, 8, true, {}, {}, {}},
                  {},
                  withAlpha};
    for (u16 y = 0; y < 9; ++y) {
        for (u16 x = 0; x < 9; ++x) {
            const auto red = static_cast<u8>(20 * x + 1);
            const auto green = static_cast<u8>(20 * y + 2);
            const auto blue = static_cast<u8>(9 * y + x);
            form.form.samples.insert(form.form.samples.end(), {red, green, blue});
            if (!withAlpha) {
                form.expected.push_back({255, red, green, blue});
                continue;
            }
            // Alpha 0 on the diagonal, 255 on the first row, else varying.
            const auto alpha = static_cast<u8>(x == y ? 0 : y == 0 ? 255 : 28 * x + y);
            form.form.samples.push_back(alpha);
            form.expected.push_back(alpha == 0 ? Argb{0, 0, 0, 0} : Argb{alpha, red, green, blue});
        }
    }
    return form;
}

using Form = zvtest::PngForm;

INSTANTIATE_TEST_SUITE_P(
    Forms, ZVPngFormTest,
    testing::Values(
        FormCase{"PaletteWithTransparency",
                 {3,
                  1,
                  Form::kPalette,
                  8,
                  false,
                  {2, 0, 1},
                  std::string("\x0A\x14\x1E\x28\x32\x3C\x46\x50\x5A", 9),
                  std::string("\xFF\x80\x00", 3)},
                 {{0, 0, 0, 0}, {255, 10, 20, 30}, {128, 40, 50, 60}},
                 true},
        FormCase{"PaletteOpaque",
                 {2, 1, Form::kPalette, 8, false, {1, 0}, std::string("\x01\x02\x03\xFA\xFB\xFC", 6), {}},
                 {{255, 250, 251, 252}, {255, 1, 2, 3}},
                 false},
        FormCase{"Grey8",
                 {3, 1, Form::kGrey, 8, false, {0, 64, 200}, {}, {}},
                 {{255, 0, 0, 0}, {255, 64, 64, 64}, {255, 200, 200, 200}},
                 false},
        FormCase{"Grey16",
                 {3, 1, Form::kGrey, 16, false, {0x8080, 0x4040, 0xFFFF}, {}, {}},
                 {{255, 128, 128, 128}, {255, 64, 64, 64}, {255, 255, 255, 255}},
                 false},
        FormCase{"GreyAlpha8",
                 {2, 1, Form::kGreyAlpha, 8, false, {90, 128, 90, 255}, {}, {}},
                 {{128, 90, 90, 90}, {255, 90, 90, 90}},
                 true},
        FormCase{
            "Rgb16", {1, 1, Form::kRgb, 16, false, {0xC8C8, 0x6464, 0x3232}, {}, {}}, {{255, 200, 100, 50}}, false},
        FormCase{
            "Rgba16",
            {2, 1, Form::kRgba, 16, false, {0xC8C8, 0x6464, 0x3232, 0x8080, 0x0101, 0xFEFE, 0x7F7F, 0xFFFF}, {}, {}},
            {{128, 200, 100, 50}, {255, 1, 254, 127}},
            true},
        FormCase{"AlphaOneHalfKeepsItsColourBytes",
                 {3, 1, Form::kRgba, 8, false, {200, 100, 50, 128, 1, 2, 255, 128, 255, 254, 3, 1}, {}, {}},
                 {{128, 200, 100, 50}, {128, 1, 2, 255}, {1, 255, 254, 3}},
                 true},
        FormCase{"AlphaZeroReadsAsColourZero",
                 {2, 1, Form::kRgba, 8, false, {9, 8, 7, 0, 9, 8, 7, 255}, {}, {}},
                 {{0, 0, 0, 0}, {255, 9, 8, 7}},
                 true},
        FormCase{
            "AlphaAllOpaqueSetsNoFlag", {1, 1, Form::kRgba, 8, false, {3, 2, 1, 255}, {}, {}}, {{255, 3, 2, 1}}, false},
        Interlaced(false), Interlaced(true)),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(ZVPngDecodeTest, OutputsAreOptional)
{
    const std::string png = zvtest::SolidPng(4, 4, {255, 9, 9, 9});
    EXPECT_TRUE(ZVReadImageFromFileData(png.data(), png.size(), nullptr, nullptr, nullptr, nullptr));
}

struct RefusedCase {
    const char* name;
    std::function<std::string()> bytes;
};

class ZVPngRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(ZVPngRefusedTest, GivesFalseAndLeavesTheOutputsAlone)
{
    const std::string bytes = GetParam().bytes();
    u8* pixels = reinterpret_cast<u8*>(this);
    u32 width = 77;
    u32 height = 78;
    bool transparent = true;
    EXPECT_FALSE(ZVReadImageFromFileData(bytes.data(), bytes.size(), &pixels, &width, &height, &transparent));
    EXPECT_EQ(pixels, reinterpret_cast<u8*>(this));
    EXPECT_EQ(width, 77u);
    EXPECT_EQ(height, 78u);
    EXPECT_TRUE(transparent);
    EXPECT_EQ(ZVImage::CreateFromFileData(bytes.data(), bytes.size(), 1, 1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ZVPngRefusedTest,
    testing::Values(
        RefusedCase{"Empty", [] { return std::string(); }},
        RefusedCase{"NotPng", [] { return std::string("GIF89a and more bytes than a header"); }},
        RefusedCase{"CutShort",
                    [] {
                        const std::string png = zvtest::SolidPng(40, 40, {255, 1, 2, 3});
                        return png.substr(0, png.size() / 2);
                    }},
        RefusedCase{"WiderThanTheLimit",
                    [] {
                        return zvtest::SolidPng(kZVMaxImageSide + 1, 1, {255, 0, 0, 0});
                    }},
        RefusedCase{
            "HeaderClaimsTheLargestSizeOfATinyFile",
            [] {
                return WithClaimedSize(zvtest::SolidPng(1, 1, {255, 0, 0, 0}), kZVMaxImageSide, kZVMaxImageSide);
            }},
        RefusedCase{"HeaderClaimsAnOverflowingSize",
                    [] {
                        return WithClaimedSize(zvtest::SolidPng(1, 1, {255, 0, 0, 0}), 0x7FFFFFFF, 0x7FFFFFFF);
                    }}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(ZVPngDecodeTest, APictureAtTheLimitDecodes)
{
    const std::string png = zvtest::SolidPng(kZVMaxImageSide, 1, {255, 5, 6, 7});
    const Decoded image = Decode(png);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, kZVMaxImageSide);
}

u8* RawPixels(u32 width, u32 height, Argb fill)
{
    auto* pixels = new u8[size_t{width} * height * 4];
    for (size_t at = 0; at < size_t{width} * height * 4; at += 4) {
        pixels[at] = fill.alpha;
        pixels[at + 1] = fill.red;
        pixels[at + 2] = fill.green;
        pixels[at + 3] = fill.blue;
    }
    return pixels;
}

TEST(ZVImageTest, GridOfFourColumnsAndTwoRowsHasEightCellsOfSixteen)
{
    ImageHold image(ZVImage::CreateMultiFromRawImage(RawPixels(64, 32, {255, 1, 1, 1}), 64, 32, false, 2, 4));
    EXPECT_EQ(image->GetIndexedImageCount(), 8u);
    EXPECT_EQ(image->GetIndexedImgWidth(), 16u);
    EXPECT_EQ(image->GetIndexedImgHeight(), 16u);
}

TEST(ZVImageTest, RowsAndColumnsZeroAreAOneByOneGrid)
{
    ImageHold image(new ZVImage(RawPixels(8, 8, {255, 1, 1, 1}), 8, 8, 0, 0, false));
    EXPECT_EQ(image->GetRows(), 1u);
    EXPECT_EQ(image->GetColumns(), 1u);
    EXPECT_EQ(image->GetIndexedImageCount(), 1u);
}

TEST(ZVImageTest, TheSurfaceIsMadeFromThePixelsOnceAndKeptForEveryDraw)
{
    ImageHold image(ZVImage::CreateFromRawImage(RawPixels(3, 2, {64, 255, 128, 2}), 3, 2, true));
    cairo_surface_t* surface = image->GetPlatformImage();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(image->GetPlatformImage(), surface);
    cairo_surface_flush(surface);
    const auto* words = reinterpret_cast<const u32*>(cairo_image_surface_get_data(surface));
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface)) / 4;
    const u32 expected =
        64u << 24 | (255u * 64 + 127) / 255 << 16 | (128u * 64 + 127) / 255 << 8 | (2u * 64 + 127) / 255;
    EXPECT_EQ(words[0], expected);
    EXPECT_EQ(words[stride + 2], expected);
}

TEST(ZVImageTest, UnlockBitsRecomputesTheTransparencyFlagAndTheSurface)
{
    ImageHold image(ZVImage::CreateFromRawImage(RawPixels(2, 2, {255, 200, 100, 50}), 2, 2, false));
    ASSERT_NE(image->GetPlatformImage(), nullptr);
    EXPECT_TRUE(image->IsOpaque());
    cairo_surface_t* before = image->GetPlatformImage();
    u8* pixels = image->LockBits();
    pixels[0] = 128;
    image->UnlockBits();
    EXPECT_FALSE(image->IsOpaque());
    cairo_surface_t* surface = image->GetPlatformImage();
    ASSERT_NE(surface, nullptr);
    EXPECT_NE(surface, before);
    // The surface holds Cairo's premultiplied word for the changed pixel.
    const u32 word = *reinterpret_cast<const u32*>(cairo_image_surface_get_data(surface));
    EXPECT_EQ(word >> 24, 128u);
    EXPECT_EQ(word >> 16 & 0xFF, (200u * 128 + 127) / 255);
    EXPECT_EQ(image->GetPlatformImageBits(), pixels);
}

TEST(ZVImageTest, CopiesKeepSizeGridAndFlagAndProcessEveryPixel)
{
    ImageHold image(ZVImage::CreateMultiFromRawImage(RawPixels(6, 2, {255, 10, 20, 30}), 6, 2, false, 1, 3));
    ImageHold copy(image->CopyImage());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetPlatformImageBits(), image->GetPlatformImageBits());
    EXPECT_EQ(copy->GetColumns(), 3u);
    int calls = 0;
    ImageHold processed(image->CopyProcessImage(
        [](u8* pixel, void* context) {
            pixel[0] = 0;
            ++*static_cast<int*>(context);
        },
        &calls));
    EXPECT_EQ(calls, 12);
    EXPECT_FALSE(processed->IsOpaque());
    EXPECT_TRUE(image->IsOpaque());
}

TEST(ZVImageTest, TheLastReleaseDeletes)
{
    ZVImage* image = ZVImage::CreateFromRawImage(RawPixels(1, 1, {255, 0, 0, 0}), 1, 1, false);
    image->Retain();
    image->Release();
    EXPECT_EQ(image->GetWidth(), 1u);  // still alive; AddressSanitizer checks the final release
    image->Release();
}

TEST(ZVMapTest, KeepsKeysInOrderWhateverTheInsertionOrder)
{
    ZVMap<u32, int> map;
    for (u32 key : {5u, 1u, 9u, 3u})
        EXPECT_TRUE(map.Insert(key, static_cast<int>(key) * 10));
    EXPECT_FALSE(map.Insert(3, 0));
    EXPECT_EQ(*map.Find(3), 30);
    EXPECT_EQ(map.Find(4), nullptr);
    std::vector<u32> keys;
    map.ForEach([&keys](u32 key, int&) { keys.push_back(key); });
    EXPECT_EQ(keys, (std::vector<u32>{1, 3, 5, 9}));
    EXPECT_EQ(map.Count(), 4u);
}

// Insertion orders and sizes on both sides of the size from which the map
// keeps a hash index: every key is found with its own value, no other key
// is, and the keys stay in order.
struct MapCase {
    const char* name;
    std::vector<u32> keys;  // in insertion order
};

void PrintTo(const MapCase& mapCase, std::ostream* out)
{
    *out << mapCase.name;
}

std::vector<u32> Spaced(u32 count, u32 first, i64 step)
{
    std::vector<u32> keys;
    for (u32 i = 0; i < count; ++i)
        keys.push_back(static_cast<u32>(first + step * i));
    return keys;
}

// Keys whose low bits agree, in an order that moves every earlier entry.
std::vector<u32> ShuffledWideKeys(u32 count)
{
    std::vector<u32> keys;
    for (u32 i = 0; i < count; ++i)
        keys.push_back(((i * 7919u) % count) << 20 | 0xABCu);
    return keys;
}

class ZVMapOrderTest : public testing::TestWithParam<MapCase> {};

TEST_P(ZVMapOrderTest, FindsEveryKeyAndNoOtherAndKeepsThemInOrder)
{
    ZVMap<u32, u32> map;
    for (u32 key : GetParam().keys)
        ASSERT_TRUE(map.Insert(key, key ^ 0x5A5Au));
    std::vector<u32> sorted = GetParam().keys;
    std::sort(sorted.begin(), sorted.end());
    for (u32 key : sorted) {
        const u32* value = map.Find(key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(*value, key ^ 0x5A5Au);
        for (u32 neighbour : {key - 1, key + 1}) {
            if (!std::binary_search(sorted.begin(), sorted.end(), neighbour)) {
                EXPECT_EQ(map.Find(neighbour), nullptr) << neighbour;
            }
        }
    }
    std::vector<u32> visited;
    map.ForEach([&visited](u32 key, u32&) { visited.push_back(key); });
    EXPECT_EQ(visited, sorted);
}

INSTANTIATE_TEST_SUITE_P(Orders, ZVMapOrderTest,
                         testing::Values(MapCase{"Empty", {}}, MapCase{"One", {7}},
                                         MapCase{"AscendingBelowTheIndex",
                                                 Spaced(ZVMap<u32, u32>::kIndexedFrom - 1, 1, 3)},
                                         MapCase{"AscendingAtTheIndex", Spaced(ZVMap<u32, u32>::kIndexedFrom, 1, 3)},
                                         MapCase{"AscendingThousand", Spaced(1000, 1, 3)},
                                         MapCase{"DescendingThousand", Spaced(1000, 4000, -4)},
                                         MapCase{"ShuffledKeysSharingLowBits", ShuffledWideKeys(600)},
                                         MapCase{"ExtremeKeys", {UINT32_MAX, 0, UINT32_MAX - 1, 1}}),
                         [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

// Finds between inserts: appends that grow the index, an insert before the
// end that moves every position, a refused duplicate and a Clear.
TEST(ZVMapTest, LookupsBetweenInsertsSeeEveryChange)
{
    ZVMap<u32, u32> map;
    for (u32 key = 10; key < 2000; key += 10) {
        ASSERT_TRUE(map.Insert(key, key + 1));
        ASSERT_NE(map.Find(key), nullptr);
        ASSERT_EQ(*map.Find(10), 11u);
    }
    ASSERT_TRUE(map.Insert(5, 6));
    EXPECT_EQ(*map.Find(5), 6u);
    EXPECT_EQ(*map.Find(10), 11u);
    EXPECT_EQ(*map.Find(1990), 1991u);
    EXPECT_EQ(map.Find(15), nullptr);
    EXPECT_FALSE(map.Insert(1000, 0));
    EXPECT_EQ(*map.Find(1000), 1001u);
    ASSERT_TRUE(map.Insert(2005, 1));
    EXPECT_EQ(*map.Find(2005), 1u);
    map.Clear();
    EXPECT_EQ(map.Find(10), nullptr);
    for (u32 key = 0; key < 100; ++key)
        ASSERT_TRUE(map.Insert(key, key));
    EXPECT_EQ(*map.Find(99), 99u);
    EXPECT_EQ(map.Find(1990), nullptr);
}

// A run appended in one step: taken only when it ascends strictly past every
// key present; otherwise refused with the map unchanged. Either way every key
// then present is found with its own value, and a lookup made before the
// append does not leave a stale index behind.
struct AppendCase {
    const char* name;
    std::vector<u32> present;  // inserted one by one first
    std::vector<u32> run;
    bool taken;
};

void PrintTo(const AppendCase& appendCase, std::ostream* out)
{
    *out << appendCase.name;
}

class ZVMapAppendTest : public testing::TestWithParam<AppendCase> {};

TEST_P(ZVMapAppendTest, TakesOnlyARunThatAscendsPastEveryKey)
{
    const AppendCase& appendCase = GetParam();
    ZVMap<u32, u32> map;
    for (u32 key : appendCase.present)
        ASSERT_TRUE(map.Insert(key, key ^ 0x5A5Au));
    if (!appendCase.present.empty()) {
        ASSERT_NE(map.Find(appendCase.present.front()), nullptr);
    }
    const std::vector<u32>& run = appendCase.run;
    const bool taken = map.AppendAscending(
        run.size(), [&run](size_t i) { return run[i]; }, [&run](size_t i) { return run[i] ^ 0x5A5Au; });
    ASSERT_EQ(taken, appendCase.taken);
    std::vector<u32> expected = appendCase.present;
    if (taken)
        expected.insert(expected.end(), run.begin(), run.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(map.Count(), expected.size());
    for (u32 key : expected) {
        const u32* value = map.Find(key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(*value, key ^ 0x5A5Au);
    }
    for (u32 key : run) {
        if (!std::binary_search(expected.begin(), expected.end(), key)) {
            EXPECT_EQ(map.Find(key), nullptr) << key;
        }
    }
    std::vector<u32> visited;
    map.ForEach([&visited](u32 key, u32&) { visited.push_back(key); });
    EXPECT_EQ(visited, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ZVMapAppendTest,
    testing::Values(AppendCase{"OntoAnEmptyMap", {}, Spaced(1000, 1, 3), true},
                    AppendCase{"PastIndexedKeys", Spaced(40, 0, 2), Spaced(40, 100, 5), true},
                    AppendCase{"IntoTheIndexFromBelowIt", Spaced(ZVMap<u32, u32>::kIndexedFrom - 1, 1, 1),
                               Spaced(8, 500, 1), true},
                    AppendCase{"UpToTheLargestKey", {0}, {UINT32_MAX - 1, UINT32_MAX}, true},
                    AppendCase{"StartingAtThePresentLastKey", Spaced(40, 0, 2), Spaced(5, 78, 1), false},
                    AppendCase{"StartingBelowAPresentKey", {10, 20}, {15, 30}, false},
                    AppendCase{"WithARepeatedKey", {}, {1, 2, 2, 3}, false},
                    AppendCase{"DescendingAtItsEnd", {}, {1, 2, 3, 0}, false},
                    AppendCase{"OutOfOrderHalfwayPastIndexedKeys", Spaced(40, 0, 2), {100, 101, 99, 102}, false},
                    AppendCase{"Empty", {4}, {}, false}),
    [](const testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

TEST(ZVLockTest, TheHolderMayTakeItAgain)
{
    ZVLock lock;
    ZVLockHold outer(lock);
    ZVLockHold inner(lock);
    SUCCEED();
}

}  // namespace
