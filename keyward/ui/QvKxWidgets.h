// Small helpers the main window's panels share: their font, their pictures
// and (from QvKxColours.h) their colours.
#pragma once

#include "QvKxColours.h"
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
