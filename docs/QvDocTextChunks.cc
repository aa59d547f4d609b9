/*
 * Checks each chunk of one walk against all wanted ids, so the chunks may come in any order and
 * others are passed over.
 */
#include "QvDocTextChunks.h"

#include "QvDocFileType.h"

QvResult QvFindFirstTexts(QvDocIFF& doc, IQvFile* file, std::span<const QvDocTextChunk> texts, QvDocFirstTexts& found)
{
    _QvIFF_FileChunkInfo chunk{};
    QvResult walk = doc.SeekChunk(file, QvDocIFF::kAnyChunk, 0, &chunk);
    while (QvSucceeded(walk)) {
        for (size_t k = 0; k < texts.size(); ++k) {
            // A repeated id keeps its first chunk. k also indexes found's arrays, so texts must
            // not be longer than kQvDocTextChunks.
            if (texts[k].id == chunk.id && !found.seen[k]) {
                found.seen[k] = true;
                found.chunk[k] = chunk;
            }
        }
        const _QvIFF_FileChunkInfo previous = chunk;
        walk = doc.SeekChunkAfter(file, QvDocIFF::kAnyChunk, previous, &chunk);
    }
    // The end of the list is the normal way out and counts as success.
    return walk == kQvDocErrEndOfContainer ? kQvOK : walk;
}
