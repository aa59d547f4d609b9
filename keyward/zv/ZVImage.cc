/*
 * Keeps a picture's pixels, grid, flag and count in a record that the image owns. The factories
 * have a file or memory block decoded into a pixel buffer, which the new image adopts. The drawing
 * surface is derived from those pixels: it is made when first asked for and remade after an edit.
 * An edit runs from LockBits to UnlockBits, and drawing before UnlockBits may show the old
 * surface.
 */
#include "ZVImage.h"

#include "ZVPlatformImage.h"

#include <algorithm>
#include <cstring>
#include <new>

// The record sits behind a pointer, so the const GetPlatformImage can still store the surface it
// makes.
struct ZVImage::Record {
    // Made on the first GetPlatformImage after construction, so an image
    // that is never drawn costs no second buffer; remade by UnlockBits.
    cairo_surface_t* platformImage = nullptr;
    u8* pixels = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32 rows = 1;
    u32 columns = 1;
    u32 referenceCount = 1;
    bool transparent = false;
};

namespace {

size_t ByteCount(u32 width, u32 height)
{
    // Widening width first keeps the product out of 32-bit arithmetic: 40000 by 40000 pixels need
    // 6,400,000,000 bytes, more than a u32 holds.
    return size_t{width} * height * 4;
}

bool AnyTransparent(const u8* pixels, size_t byteCount)
{
    // The first byte of each four-byte pixel decides; one value other than 255 makes the whole
    // image transparent.
    for (size_t at = 0; at < byteCount; at += 4) {
        if (pixels[at] != 255)
            return true;
    }
    return false;
}

}  // namespace

ZVImage::ZVImage(u8* pixels, u32 width, u32 height, u32 rows, u32 columns, bool transparent) : record(new Record)
{
    record->pixels = pixels;
    record->width = width;
    record->height = height;
    // At least one row and column, so the sub-image size getters never divide by zero.
    record->rows = std::max(rows, 1u);
    record->columns = std::max(columns, 1u);
    record->transparent = transparent;
}

ZVImage::~ZVImage()
{
    ZVFreePlatformImage(record->platformImage);
    delete[] record->pixels;
    delete record;
}

ZVImage* ZVImage::CreateFromFileData(const void* data, size_t length, u32 rows, u32 columns)
{
    u8* pixels = nullptr;
    u32 width = 0;
    u32 height = 0;
    bool transparent = false;
    if (!ZVReadImageFromFileData(data, length, &pixels, &width, &height, &transparent))
        return nullptr;
    // The decoded buffer passes to the new image, whose destructor frees it with delete[].
    return CreateMultiFromRawImage(pixels, width, height, transparent, rows, columns);
}

ZVImage* ZVImage::CreateFromFile(const char* folder, const char* fileName, u32 offset, u32 size, u32 rows, u32 columns)
{
    u8* pixels = nullptr;
    u32 width = 0;
    u32 height = 0;
    bool transparent = false;
    if (!ZVReadImageFromFile(folder, fileName, offset, size, &pixels, &width, &height, &transparent))
        return nullptr;
    return CreateMultiFromRawImage(pixels, width, height, transparent, rows, columns);
}

ZVImage* ZVImage::CreateFromRawImage(u8* pixels, u32 width, u32 height, bool transparent)
{
    return CreateMultiFromRawImage(pixels, width, height, transparent, 1, 1);
}

ZVImage* ZVImage::CreateMultiFromRawImage(u8* pixels, u32 width, u32 height, bool transparent, u32 rows, u32 columns)
{
    if (pixels == nullptr)
        return nullptr;
    return new ZVImage(pixels, width, height, rows, columns, transparent);
}

ZVImage* ZVImage::CopyImage() const
{
    // With no pixels or an empty side there is nothing to copy, so the answer is null rather than
    // an empty image.
    if (record->pixels == nullptr || record->width == 0 || record->height == 0)
        return nullptr;
    const size_t byteCount = ByteCount(record->width, record->height);
    auto* copy = new u8[byteCount];
    std::memcpy(copy, record->pixels, byteCount);
    // The copy starts with its own count of 1 and no surface; the surface is made when the copy is
    // first drawn.
    return new ZVImage(copy, record->width, record->height, record->rows, record->columns, record->transparent);
}

ZVImage* ZVImage::CopyProcessImage(void (*process)(u8* pixel, void* context), void* context) const
{
    ZVImage* copy = CopyImage();
    if (copy == nullptr || process == nullptr)
        return copy;
    // The callback edits the copy in place, four bytes per pixel, and this image stays as it was.
    // UnlockBits then sets the copy's flag from the new pixels. Without a callback the plain copy
    // is returned above.
    u8* pixels = copy->LockBits();
    const size_t byteCount = ByteCount(record->width, record->height);
    for (size_t at = 0; at < byteCount; at += 4)
        process(pixels + at, context);
    copy->UnlockBits();
    return copy;
}

void ZVImage::Retain()
{
    ++record->referenceCount;
}

void ZVImage::Release()
{
    if (--record->referenceCount == 0)
        delete this;
}

u8* ZVImage::LockBits()
{
    ZVLockBits(true, record->pixels, ByteCount(record->width, record->height));
    return record->pixels;
}

void ZVImage::UnlockBits()
{
    const size_t byteCount = ByteCount(record->width, record->height);
    ZVLockBits(false, record->pixels, byteCount);
    // The flag given at construction is replaced by what the pixels now hold, so an edit can turn
    // an opaque image transparent or the reverse.
    record->transparent = record->pixels != nullptr && AnyTransparent(record->pixels, byteCount);
    cairo_surface_t* old = record->platformImage;
    record->platformImage = ZVCreatePlatformImageFromRawImage(record->pixels, record->width, record->height);
    // The old surface is given up here, so a pointer fetched from GetPlatformImage before the edit
    // must be fetched again.
    ZVFreePlatformImage(old);
}

u32 ZVImage::GetWidth() const
{
    return record->width;
}
u32 ZVImage::GetHeight() const
{
    return record->height;
}
u32 ZVImage::GetRows() const
{
    return record->rows;
}
u32 ZVImage::GetColumns() const
{
    return record->columns;
}
u32 ZVImage::GetIndexedImageCount() const
{
    return record->rows * record->columns;
}
u32 ZVImage::GetIndexedImgWidth() const
{
    // Whole division: a width of 100 in 3 columns gives 33, and the odd pixel is dropped.
    return record->width / record->columns;
}
u32 ZVImage::GetIndexedImgHeight() const
{
    return record->height / record->rows;
}
bool ZVImage::IsOpaque() const
{
    return !record->transparent;
}
cairo_surface_t* ZVImage::GetPlatformImage() const
{
    // A failed attempt leaves null in the record, so the next call tries again.
    if (record->platformImage == nullptr)
        record->platformImage = ZVCreatePlatformImageFromRawImage(record->pixels, record->width, record->height);
    return record->platformImage;
}
const u8* ZVImage::GetPlatformImageBits() const
{
    return record->pixels;
}
