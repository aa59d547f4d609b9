/*
 * Pairs a bitmap with a drawing context attached to it for the object's whole life, and turns the
 * pixels into an image on request.
 */
#include "ZVMemoryDrawContextCG.h"

#include "ZVImage.h"

#include <algorithm>

ZVMemoryDrawContextCG::ZVMemoryDrawContextCG(const ZVSize& size)
    : bitmap(static_cast<u32>(std::max(size.width, 0)), static_cast<u32>(std::max(size.height, 0)))
{
    inner.Attach(bitmap.GetCGContext(), bitmap.GetHeight());
}

ZVMemoryDrawContextCG::~ZVMemoryDrawContextCG()
{
    // Runs before the members are destroyed, so inner lets go of the CGContext while bitmap still
    // exists.
    inner.Detach();
}

ZVImage* ZVMemoryDrawContextCG::GetImage()
{
    u8* pixels = nullptr;
    bitmap.GetImageBits(&pixels);
    if (pixels == nullptr)
        return nullptr;
    const size_t byteCount = size_t{bitmap.GetWidth()} * bitmap.GetHeight() * 4;
    bool transparent = false;
    // Alpha is byte 0 of each 4-byte pixel; the scan stops at the first one below 255.
    for (size_t at = 0; at < byteCount && !transparent; at += 4)
        transparent = pixels[at] != 255;
    return ZVImage::CreateFromRawImage(pixels, bitmap.GetWidth(), bitmap.GetHeight(), transparent);
}

ZVMemoryDrawContextCG* ZVAcquireMemoryDrawContext(const ZVSize& size)
{
    return new ZVMemoryDrawContextCG(size);
}

void ZVReleaseMemoryDrawContext(ZVMemoryDrawContextCG* context)
{
    delete context;
}
