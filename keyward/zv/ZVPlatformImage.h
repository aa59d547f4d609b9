// The toolkit's platform image functions: PNG decoding into the toolkit's
// pixel layout, reading a byte range of a file, and the Cairo surface that
// draws an image. Pixels are width * height * 4 bytes, rows top to bottom,
// each pixel alpha, red, green, blue, not premultiplied; buffers handed out
// are new[] arrays the caller deletes. Decoding may run on any thread.
#pragma once

#include "QvTypes.h"

#include <cairo.h>

#include <cstddef>

// A picture larger than this on a side is refused before anything is
// allocated.
constexpr u32 kZVMaxImageSide = 16384;

// Decodes PNG data. True with the outputs set (any output may be null; an
// unwanted pixel buffer is freed), false with them untouched. Pixels with
// alpha 0 read with colour 0; transparent is set when any alpha is below 255.
[[nodiscard]] bool ZVReadImageFromFileData(const void* data, size_t length, u8** pixels, u32* width, u32* height,
                                           bool* transparent);

// Reads size bytes (0: up to the end) from offset of folder/fileName (or of
// folder alone when fileName is null) and decodes them as above.
[[nodiscard]] bool ZVReadImageFromFile(const char* folder, const char* fileName, u32 offset, u32 size, u8** pixels,
                                       u32* width, u32* height, bool* transparent);

// A Cairo ARGB32 surface holding the pixels (premultiplied, native-endian
// words, as Cairo needs them); null when Cairo cannot make one. The caller
// frees it with ZVFreePlatformImage.
cairo_surface_t* ZVCreatePlatformImageFromRawImage(const u8* pixels, u32 width, u32 height);
void ZVFreePlatformImage(cairo_surface_t* image);  // null ignored

// Called before (lock true) and after direct pixel access; nothing to do on
// this platform.
void ZVLockBits(bool lock, u8* pixels, size_t length);
