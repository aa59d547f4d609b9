/*
 * Gathers the bytes of one update phase in a fixed order: check the selector, learn the image's
 * size, locate the ranges, then copy them. Ranges come from the records when there are any,
 * otherwise from walking the tagged blocks, and both ways fill the same set of ranges, so the
 * copying does not care which form the image has. Every range the phase needs is located before a
 * byte is copied, so a missing or overlong part costs no allocation. The copy goes into a local
 * result that is moved out at the very end.
 */
#include "QvOsmarParts.h"

#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvOsmarProtocol.h"
#include "QvTrace.h"

#include <new>
#include <string>

namespace {

// Reads checked ranges of the image and appends them to a buffer.
class ImageReader {
public:
    explicit ImageReader(IQvFile& stream) : image(stream) {}

    // Has to succeed before the other methods are used: until then size is 0 and Holds accepts
    // only the empty range at offset 0.
    [[nodiscard]] QvResult Init()
    {
        i64 length = 0;
        const QvResult result = image.GetSize(length);
        if (QvFailed(result))
            return result;
        size = length < 0 ? 0 : u64(length);
        return kQvOK;
    }

    // Subtracts instead of adding so that nothing can wrap; the first test keeps size - offset
    // from going below zero. With size 340, offset 1 and length 340 fail because 340 > 339, while
    // offset 340 with length 0 holds.
    bool Holds(u64 offset, u64 length) const { return offset <= size && length <= size - offset; }

    // Appends the range, which the caller checked with Holds.
    [[nodiscard]] QvResult Append(u64 offset, u64 length, std::vector<u8>& out)
    {
        // The old length is both where the new bytes go and what the buffer is cut back to when
        // the read fails, so a failed append leaves earlier parts whole.
        const size_t old = out.size();
        try {
            out.resize(old + length);
        } catch (const std::bad_alloc&) {
            return kQvErrOutOfMemory;
        }
        const QvResult result = ReadAt(offset, out.data() + old, length);
        if (QvFailed(result))
            out.resize(old);
        return result;
    }

    // The block at offset when its head lies inside the image and carries
    // the tag; kQvDocErrEndOfContainer otherwise, kQvHWErrCorruptFile when
    // its length runs past the image.
    [[nodiscard]] QvResult Block(u64 offset, u32 tag, u64& dataOffset, u64& dataLength)
    {
        QvOsmarBlockHead head{};
        if (!Holds(offset, sizeof head))
            return kQvDocErrEndOfContainer;
        const QvResult result = ReadAt(offset, &head, sizeof head);
        if (QvFailed(result))
            return result;
        // The tag is tested before the length, so a foreign block with an absurd length counts as
        // a missing block and not as a corrupt file.
        if (head.Tag() != tag)
            return kQvDocErrEndOfContainer;
        if (!Holds(offset + sizeof head, head.Length()))
            return kQvHWErrCorruptFile;
        dataOffset = offset + sizeof head;
        dataLength = head.Length();
        return kQvOK;
    }

private:
    [[nodiscard]] QvResult ReadAt(u64 offset, void* into, size_t length)
    {
        QvResult result = image.SetPosition(i64(offset), IQvFile::QvFILE_SEEK_START);
        // A short read without a stream error still becomes a failure, so a partly filled buffer
        // cannot pass for a whole one.
        if (QvSucceeded(result) && image.Read(into, length) != length) {
            const QvResult error = image.GetLastRWError();
            result = QvFailed(error) ? error : kQvErrFailure;
        }
        return result;
    }

    IQvFile& image;
    u64 size = 0;
};

struct Range {
    u64 offset = 0;
    u64 length = 0;
};

void TraceFound(const char* what, u64 length)
{
    const std::string line = std::string("Found Osmar ") + what + " block: " + std::to_string(length) + " bytes\n";
    _Trace(line.c_str(), 0);
}

// The first record of the type, as a range inside the image; the missing
// record's trace and kQvDocErrEndOfContainer, or kQvHWErrCorruptFile.
QvResult FindRecord(const ImageReader& reader, const QvArray<QvDocFlash::DINF_CK>& records, u32 type,
                    const char* missingTrace, Range& range)
{
    // The first record of the type decides: if its range is past the image the search ends there,
    // even when a later one would fit.
    for (u32 i = 0; i < records.GetCount(); ++i) {
        const QvDocFlash::DINF_CK& record = *records.Get(i);
        if (record.type != type)
            continue;
        if (!reader.Holds(record.offset, record.length))
            return kQvHWErrCorruptFile;
        range = {record.offset, record.length};
        return kQvOK;
    }
    _Trace(missingTrace, 2);
    return kQvDocErrEndOfContainer;
}

// The ranges of the phase: the code, or the model defaults and the presets
// (the presets' range left empty when they are kept).
struct PhaseRanges {
    Range code;
    Range modelDefaults;
    Range presets;
};

QvResult RangesByRecords(const ImageReader& reader, const QvArray<QvDocFlash::DINF_CK>& records, u32 selector,
                         bool keepPatches, PhaseRanges& ranges)
{
    if (selector == kQvOsmarSelectCode)
        return FindRecord(reader, records, kQvOsmarRecordCode, "Code DINF not found!\n", ranges.code);
    QvResult result = FindRecord(reader, records, kQvOsmarRecordModelDefaults, "Model Default DINF not found!\n",
                                 ranges.modelDefaults);
    // Looked up and range-checked even when the presets are kept, and emptied only afterwards.
    // RangesByTags differs: it returns before it looks for the presets block.
    if (QvSucceeded(result))
        result = FindRecord(reader, records, kQvOsmarRecordPresets, "Presets DINF not found!\n", ranges.presets);
    if (keepPatches)
        ranges.presets = {};
    return result;
}

// Each block is found from the end of the one before, so even the model phase starts at the code
// block. With parts of 340, 32 and 60 bytes the heads lie at 0, 348 and 388, and the data at 8,
// 356 and 396.
QvResult RangesByTags(ImageReader& reader, u32 selector, bool keepPatches, PhaseRanges& ranges)
{
    QvResult result = reader.Block(0, kQvOsmarTagCode, ranges.code.offset, ranges.code.length);
    if (QvFailed(result) || selector == kQvOsmarSelectCode)
        return result;
    const u64 modelDefaultsAt = ranges.code.offset + ranges.code.length;
    // The code's range served only to find the next block; this phase does not send it.
    ranges.code = {};
    result = reader.Block(modelDefaultsAt, kQvOsmarTagModelDefaults, ranges.modelDefaults.offset,
                          ranges.modelDefaults.length);
    if (QvFailed(result) || keepPatches)
        return result;
    const u64 presetsAt = ranges.modelDefaults.offset + ranges.modelDefaults.length;
    return reader.Block(presetsAt, kQvOsmarTagPresets, ranges.presets.offset, ranges.presets.length);
}

}  // namespace

QvResult QvGatherOsmarParts(IQvFile& image, const QvArray<QvDocFlash::DINF_CK>& records, u32 options,
                            QvOsmarParts& parts)
{
    const u32 selector = QvOsmarSelector(options);
    // The whole top byte is compared, so no section bit (0) and both bits (3) are refused alike.
    if (selector != kQvOsmarSelectCode && selector != kQvOsmarSelectModelDefaultsAndPresets)
        return kQvErrFailure;
    const bool keepPatches = (options & QvHWUPDATEOPTION_KEEPPATCHES) != 0;
    ImageReader reader(image);
    QvResult result = reader.Init();
    if (QvFailed(result))
        return result;
    PhaseRanges ranges;
    result = records.GetCount() != 0 ? RangesByRecords(reader, records, selector, keepPatches, ranges)
                                     : RangesByTags(reader, selector, keepPatches, ranges);
    if (QvFailed(result))
        return result;

    QvOsmarParts gathered;
    if (selector == kQvOsmarSelectCode) {
        result = reader.Append(ranges.code.offset, ranges.code.length, gathered.bytes);
        if (QvFailed(result))
            return result;
        TraceFound("code", ranges.code.length);
    } else {
        result = reader.Append(ranges.modelDefaults.offset, ranges.modelDefaults.length, gathered.bytes);
        if (QvFailed(result))
            return result;
        TraceFound("model def", ranges.modelDefaults.length);
        // Taken before the presets are appended, which makes it the boundary between the two
        // parts; in a code phase it stays 0.
        gathered.modelDefaultLength = gathered.bytes.size();
        if (!keepPatches) {
            result = reader.Append(ranges.presets.offset, ranges.presets.length, gathered.bytes);
            if (QvFailed(result))
                return result;
            TraceFound("preset", ranges.presets.length);
        }
    }
    parts = std::move(gathered);
    return kQvOK;
}
