// ZVImage: a reference-counted 32-bit picture, optionally a grid of equally
// sized sub-images (rows times columns) numbered row by row. Pixels are the
// toolkit's layout (see ZVPlatformImage.h); the image owns them and a Cairo
// surface made from them for drawing, on the first request for it. Its
// count, pixels and surface belong to the user-interface thread; a new image
// has a count of 1.
#pragma once

#include "QvTypes.h"

#include <cairo.h>

#include <cstddef>

class ZVImage {
public:
    // Takes the pixel buffer (a new[] array); rows or columns 0 are taken as 1.
    ZVImage(u8* pixels, u32 width, u32 height, u32 rows, u32 columns, bool transparent);
    ZVImage(const ZVImage&) = delete;
    ZVImage& operator=(const ZVImage&) = delete;

    // Factories: a new image with a count of 1, or null (nothing allocated).
    [[nodiscard]] static ZVImage* CreateFromFileData(const void* data, size_t length, u32 rows, u32 columns);
    [[nodiscard]] static ZVImage* CreateFromFile(const char* folder, const char* fileName, u32 offset, u32 size,
                                                 u32 rows, u32 columns);
    [[nodiscard]] static ZVImage* CreateFromRawImage(u8* pixels, u32 width, u32 height, bool transparent);
    [[nodiscard]] static ZVImage* CreateMultiFromRawImage(u8* pixels, u32 width, u32 height, bool transparent, u32 rows,
                                                          u32 columns);
    // A copy with the same size, grid and flag; null without pixels.
    [[nodiscard]] ZVImage* CopyImage() const;
    // A copy on which process ran once per pixel in buffer order.
    [[nodiscard]] ZVImage* CopyProcessImage(void (*process)(u8* pixel, void* context), void* context) const;

    void Retain();
    // The release that takes the count to 0 deletes the image.
    void Release();

    // Direct pixel access: write through LockBits, then UnlockBits recomputes
    // the transparency flag and remakes the surface.
    u8* LockBits();
    void UnlockBits();

    u32 GetWidth() const;
    u32 GetHeight() const;
    u32 GetRows() const;
    u32 GetColumns() const;
    u32 GetIndexedImageCount() const;
    u32 GetIndexedImgWidth() const;
    u32 GetIndexedImgHeight() const;
    bool IsOpaque() const;
    // The surface for drawing, made from the pixels on the first call and
    // kept until UnlockBits remakes it; null when Cairo cannot make one.
    cairo_surface_t* GetPlatformImage() const;
    const u8* GetPlatformImageBits() const;

private:
    struct Record;
    ~ZVImage();

    Record* record;
};
