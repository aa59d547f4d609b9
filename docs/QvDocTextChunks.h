// The metadata texts tone files carry, each a tag of QvMetaDataObject and the
// chunk id it is stored under, in the order they are written. The older
// 8-bit "INFO" lists hold the first kQvOldTextChunkCount of them. Plain
// constants; any thread.
#pragma once

#include "QvMetaDataObject.h"
#include "QvTypes.h"

#include <cstddef>

struct QvDocTextChunk {
    QV_META_TAG_ENUM tag;
    u32 id;
};

inline constexpr QvDocTextChunk kQvDocTextChunks[] = {
    {kQvMetaTagStyle, QvFourCC("ISTL")},      {kQvMetaTagSubStyle, QvFourCC("ISST")},
    {kQvMetaTagBand, QvFourCC("IBND")},       {kQvMetaTagGuitar, QvFourCC("IGTR")},
    {kQvMetaTagSong, QvFourCC("ISNG")},       {kQvMetaTagPickupSelector, QvFourCC("IPUS")},
    {kQvMetaTagPickup, QvFourCC("IPUP")},     {kQvMetaTagComment, QvFourCC("ICMT")},
    {kQvMetaTagSaveTime, QvFourCC("IDAT")},   {kQvMetaTagAmpModel, QvFourCC("IAMP")},
    {kQvMetaTagAuthor, QvFourCC("IAUT")},     {kQvMetaTagAppName, QvFourCC("IAPP")},
    {kQvMetaTagAppVersion, QvFourCC("IAPV")}, {kQvMetaTagInstrument, QvFourCC("IINS")},
    {kQvMetaTagRating, QvFourCC("IRAT")},     {kQvMetaTagLocation, QvFourCC("ILOC")},
};

inline constexpr size_t kQvOldTextChunkCount = 10;
