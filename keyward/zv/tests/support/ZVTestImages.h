// Test pictures, bundle files and font choices for the toolkit's suites, written
// independently of the reader: PNG bytes come from Cairo's PNG writer or are
// laid out here chunk by chunk (with zlib for the data), and bundle files are
// laid out here byte by byte. Test thread only.
#pragma once

#include "QvTypes.h"
#include "ZVTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace zvtest {

// One pixel as alpha, red, green, blue bytes (colour not premultiplied).
struct Argb {
    u8 alpha, red, green, blue;
    bool operator==(const Argb&) const = default;
};

// PNG bytes of a width x height picture whose pixel (x, y) is paint(x, y).
// Cairo stores premultiplied colour, so only opaque and alpha-0 pixels keep
// their exact colour bytes.
std::string MakePng(int width, int height, const std::function<Argb(int x, int y)>& paint);
std::string SolidPng(int width, int height, Argb colour);

// A PNG file described sample by sample, for the forms Cairo cannot write.
struct PngForm {
    enum ColourType : u8 { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };
    u32 width = 0;
    u32 height = 0;
    ColourType colourType = kRgba;
    u8 bitDepth = 8;           // 8 or 16
    bool interlaced = false;   // Adam7
    std::vector<u16> samples;  // each pixel's channels, row by row
    std::string palette;       // PLTE body: red, green, blue per entry
    std::string transparency;  // tRNS body
};
std::string WritePng(const PngForm& form);

// Pixel (x, y) of a buffer in the toolkit's layout.
Argb PixelAt(const u8* pixels, u32 width, int x, int y);

// Appends word as four bytes, big-endian, as bundle files and PNG hold numbers.
void PutWord(std::string& bytes, u32 word);

struct BundleEntry {
    u32 id;
    u32 offset;
    u32 size;
    u32 rows;
    u32 columns;
};

// A bundle file's bytes: "ZVIM", the table offset, the count, reserved 0,
// then body; the table goes at tableOffset (body bytes around it kept).
class BundleBytes {
public:
    static constexpr u32 kHeader = 16;

    // Appends data to the body; answers its offset in the file.
    u32 AddData(const std::string& data);
    // Writes the file with the table right after the data.
    std::string Build(const std::vector<BundleEntry>& entries) const;
    // Writes the file with a chosen magic and count in the header.
    std::string Build(const std::vector<BundleEntry>& entries, const char magic[4], u32 count) const;

private:
    std::string body;
};

void WriteFile(const std::string& path, const std::string& bytes);

// A font choice of name (cut to fit), family and style bits.
ZVFont Font(const char* name, i32 family, u32 style);

}  // namespace zvtest
