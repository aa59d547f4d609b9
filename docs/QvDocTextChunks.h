// The metadata texts tone files carry, each a tag of QvMetaDataObject and the
// chunk id it is stored under, in the order they are written. The older
// 8-bit "INFO" lists hold the first kQvOldTextChunkCount of them. The
// constants, and the walk and the list writing both tone documents share;
// the functions run on the document's thread.
#pragma once

#include "QvDoc.h"
#include "QvDocIFF.h"
#include "QvMetaDataObject.h"
#include "QvTypes.h"

#include <cstddef>
#include <iterator>
#include <span>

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

// The most bytes an 8-bit text chunk is read with.
inline constexpr u32 kQvOldTextMaxBytes = 254;

// The first chunk of each text of kQvDocTextChunks in a list, if any.
struct QvDocFirstTexts {
    _QvIFF_FileChunkInfo chunk[std::size(kQvDocTextChunks)] = {};
    bool seen[std::size(kQvDocTextChunks)] = {};
};

// Finds the first chunk of each of texts (a head of kQvDocTextChunks) in
// doc's open read list, in one walk rather than one search per text: 0 at
// the list's end, else the walk's failure.
[[nodiscard]] QvResult QvFindFirstTexts(QvDocIFF& doc, IQvFile* file, std::span<const QvDocTextChunk> texts,
                                        QvDocFirstTexts& found);

// Reads the first chunk of each of texts in doc's open read list into doc's
// metadata through read(chunk, value); the walk's or the first read's
// failure ends it.
template <class ReadText>
[[nodiscard]] QvResult QvReadFirstTexts(QvDoc& doc, QvDocIFF& iff, IQvFile* file,
                                        std::span<const QvDocTextChunk> texts, ReadText read)
{
    QvDocFirstTexts found;
    if (const QvResult result = QvFindFirstTexts(iff, file, texts, found); QvFailed(result))
        return result;
    for (size_t k = 0; k < texts.size(); ++k) {
        if (!found.seen[k])
            continue;
        QvStringEx value;
        if (const QvResult result = read(found.chunk[k], value); QvFailed(result))
            return result;
        doc.GetMetaDataObj().Set(texts[k].tag, value);
    }
    return kQvOK;
}

// Writes doc's texts that are not empty into a list of listType, each
// through write(id, value); the first failure ends it.
template <class WriteText>
[[nodiscard]] QvResult QvWriteTextList(QvDoc& doc, QvDocIFF& iff, IQvFile* file, u32 listType,
                                       std::span<const QvDocTextChunk> texts, WriteText write)
{
    if (const QvResult result = iff.WriteDescend(file, QvFourCC("LIST"), listType); QvFailed(result))
        return result;
    for (const QvDocTextChunk& text : texts) {
        const QvStringEx value = doc.QueryMetaData(text.tag);
        if (value.IsEmpty())
            continue;
        if (const QvResult result = write(text.id, value); QvFailed(result))
            return result;
    }
    return iff.WriteAscend(file);
}
