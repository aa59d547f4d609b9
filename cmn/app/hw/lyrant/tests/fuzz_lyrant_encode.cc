// Feeds arbitrary segments to the Lyrant run-length coder and 7-bit packer
// and decodes what they give with the simulated guitar's own decoder, which
// must hand the segment back chunk by chunk, each chunk's sum matching; and
// feeds arbitrary records to the record check, which must never accept a
// record or fixed tone layout that reaches past the image. The input's first
// byte chooses the part: even, the rest is a segment; odd, the next 16 bytes
// are a record (type, value, offset, length, big-endian), the byte after
// them picks a fixed layout, and the rest is the image.
#include "QvLyrantEncode.h"
#include "SimLyrantChunkDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "Lyrant coding property broken: %s\n", what);
        std::abort();
    }
}

u32 Word(const u8* at)
{
    return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | at[3];
}

void RoundTrip(const u8* data, size_t size)
{
    // Long segments repeat the input, so that runs cross the chunk boundaries.
    std::vector<u8> segment(data, data + size);
    if (!segment.empty() && segment[0] > 0xF0)
        while (segment.size() < 0x9000)
            segment.insert(segment.end(), data, data + size);
    SimLyrantChunkDecoder decoder;
    decoder.Begin(u32(segment.size()));
    const QvResult result = QvLYForEachChunk(segment, [&](std::span<const u8> chunk, u64 consumed) {
        Check(!chunk.empty() && chunk.size() <= qvly::kChunkSize, "chunk size");
        Check(consumed <= segment.size(), "consumed within the segment");
        const std::vector<u8> packed = QvLYPackSevenBit(chunk);
        Check(packed.size() == chunk.size() + (chunk.size() + 6) / 7 + 2, "packed size");
        for (size_t i = 0; i < packed.size(); ++i) {
            Check(packed[i] < 0x80, "packed bytes are data bytes");
            const SimLyrantChunkDecoder::Step step = decoder.Feed(packed[i]);
            const bool last = i + 1 == packed.size();
            Check(step == (last ? SimLyrantChunkDecoder::Step::kChunkGood : SimLyrantChunkDecoder::Step::kMore),
                  "the chunk ends with its sum, and only there");
        }
        decoder.Keep();
        Check(decoder.Decoded().size() <= consumed, "decoded no more than the consumed source");
        return kQvOK;
    });
    Check(result == kQvOK, "coding succeeds");
    Check(decoder.Done(), "segment complete");
    Check(decoder.Decoded() == segment, "segment back");
}

void Records(const u8* data, size_t size)
{
    if (size < 17)
        return;
    const QvDocFlash::DINF_CK record{Word(data), Word(data + 4), Word(data + 8), Word(data + 12)};
    static const qvly::ToneLayout* const kLayouts[] = {nullptr,
                                                       &qvly::kUserSpaced,
                                                       &qvly::kUserPacked,
                                                       &qvly::kFactoryTones,
                                                       &qvly::kAcoustic700Tones,
                                                       &qvly::kBass700Tones,
                                                       &qvly::kBass705Tones};
    const qvly::ToneLayout* layout = kLayouts[data[16] % std::size(kLayouts)];
    // The image as large as the rest, scaled up so that layouts can fit.
    const u64 imageSize = u64(size - 17) << (data[16] >> 4);
    if (QvLYCheckRecord(record, imageSize, layout) != kQvOK)
        return;
    Check(u64(record.offset) + record.length <= imageSize, "record inside the image");
    if (layout != nullptr)
        QvLYForEachTone(*layout, [&](u32 offset, u32) {
            Check(u64(record.offset) + offset + layout->bytesPerTone <= imageSize, "tone inside the image");
            Check(u64(offset) + layout->bytesPerTone <= record.length, "tone inside the record");
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        RoundTrip(data + 1, size - 1);
    else
        Records(data + 1, size - 1);
    return 0;
}
