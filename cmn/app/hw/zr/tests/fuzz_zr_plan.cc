// Feeds arbitrary images and records to the ZR segment planner and to the
// search for the tone area that tones are carried into, and cuts every
// planned segment into data messages with a recording sender. The
// input's first byte gives bit 0 keep the patches and, in bits 1-3, the
// number of records (0 to 7) that follow as four big-endian words each
// (type, value, offset, length); the rest is the image, copied to a buffer
// of its exact size so that a read past it is caught. Checks: a refused
// plan leaves the output as it was; every planned segment lies inside the
// image; a tone area found lies inside the image and is one of the first two
// full-size tone records; every message is well formed, carries 1 to 64 words, and the words
// of a segment's messages are its bytes of the image, in order.
#include "QvZRFlashPlan.h"
#include "QvZRProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "ZR plan property broken: %s\n", what);
        std::abort();
    }
}

u32 Word(const u8* at)
{
    return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | at[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool keepPatches = (data[0] & 1) != 0;
    const size_t count = (data[0] >> 1) & 7;
    if (size < 1 + 16 * count)
        return 0;
    std::vector<QvDocFlash::DINF_CK> records;
    for (size_t i = 0; i < count; ++i) {
        const u8* at = data + 1 + 16 * i;
        records.push_back({Word(at), Word(at + 4), Word(at + 8), Word(at + 12)});
    }
    const std::vector<u8> image(data + 1 + 16 * count, data + size);

    u32 base = 0xFFFFFFFF;
    if (QvSucceeded(QvZRFindUserPatchArea(records, image, base))) {
        size_t areas = 0;
        bool isArea = false;
        for (const QvDocFlash::DINF_CK& record : records) {
            if ((record.type == 1 || record.type == 2) && record.length == qvzr::kToneAreaLength && areas < 2) {
                ++areas;
                isArea = isArea || record.offset == base;
            }
        }
        Check(isArea, "the tone area is no full-size tone record");
        Check(u64(base) + qvzr::kToneAreaLength <= image.size(), "the tone area lies past the image");
        // The last tone ends inside the area, so every tone written lies inside the image.
        Check(u64(qvzr::kToneBytes) * 0x12B <= qvzr::kToneAreaLength, "the tones do not fit an area");
    } else {
        Check(base == 0xFFFFFFFF, "a refused search changed its output");
    }

    std::vector<QvZRSegment> planned(1, QvZRSegment{{7, 7, 7, 7}, true, true});
    const QvResult result = QvZRPlanSegments(records, image, keepPatches, planned);
    if (QvFailed(result)) {
        Check(planned.size() == 1 && planned[0].record.type == 7, "a refused plan changed its output");
        return 0;
    }
    Check(planned.size() == records.size(), "a record was lost");
    // Records may overlap: each is bounded by the image on its own.
    Check(QvZRTotalWords(planned) <= records.size() * (image.size() / 2), "more words than the records hold");
    for (const QvZRSegment& segment : planned) {
        const QvDocFlash::DINF_CK& record = segment.record;
        Check(u64(record.offset) + record.length <= image.size(), "a segment past the image");
        if (!segment.write || segment.empty)
            continue;
        std::vector<u8> carried;
        const QvResult sent = QvZRForEachDataMessage(
            std::span<const u8>(image).subspan(record.offset, record.length),
            [&](std::span<const u8> message, u32 words) {
                Check(words >= 1 && words <= qvzr::kMaxWordsPerMessage, "a message's word count");
                Check(message.size() == qvzr::kDataMessageLength(words), "a message's length");
                Check(message[6] == words && message.back() == 0xF7, "a message's count or end");
                for (u32 i = 0; i < words; ++i) {
                    const u8* w = message.data() + 7 + 3 * i;
                    Check(w[0] <= 0x3F && w[1] <= 0x3F && w[2] <= 0x0F, "a data byte above its bits");
                    const u16 word = u16(w[0] << 10 | w[1] << 4 | w[2]);
                    carried.push_back(u8(word >> 8));
                    carried.push_back(u8(word));
                }
                return kQvOK;
            });
        Check(sent == kQvOK, "the recording sender failed");
        carried.resize(record.length);  // an odd last byte was padded
        Check(std::equal(carried.begin(), carried.end(), image.begin() + record.offset),
              "the messages do not carry the segment");
    }
    return 0;
}
