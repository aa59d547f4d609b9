// Small helpers the main window's panels share: their font, their pictures
// and their colours.
#pragma once

#include "ZVImageDB.h"
#include "ZVTypes.h"

#include <cstring>

inline ZVFont QvKxFont(bool bold)
{
    ZVFont font;
    std::strncpy(font.name, "Helvetica", sizeof(font.name) - 1);
    font.family = ZVFont::kSansSerif;
    font.style = bold ? u32{ZVFont::kBold} : 0u;
    return font;
}

// The picture of an id in the image database; null when there is none.
inline ZVImage* QvKxPicture(u32 id)
{
    return id != 0 ? ZVImageDB::GetInstance()->GetImageByID(id) : nullptr;
}

constexpr ZVColor kQvKxWhite{255, 255, 255, 255};
constexpr ZVColor kQvKxBlack{0, 0, 0, 255};
constexpr ZVColor kQvKxClear{0, 0, 0, 0};
constexpr ZVColor kQvKxFrame{128, 128, 128, 255};
