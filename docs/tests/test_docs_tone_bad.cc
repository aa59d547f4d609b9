// Damaged tone files: every fixture cut at each chunk boundary and one byte
// either side, and every byte of every head flipped. Each load answers a
// code of its own (a cut form is always a bad file) and a failed load leaves
// the tone cleared; the sanitizer builds see that nothing reads or writes
// outside its buffers.
#include "QvDocPatch.h"
#include "QvMIDIMapping.h"
#include "support/QvPinnedCalendar.h"
#include "support/QvToneBytes.h"
#include "support/QvToneStreams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Fixture {
    const char* name;
    std::vector<u8> bytes;
};

// Offsets of every head in an IFF file: a container head when the id is
// "FORM" or "LIST", else a chunk head. Walked here on its own, so the
// offsets do not depend on the reader under test.
void CollectHeads(const std::vector<u8>& bytes, size_t begin, size_t end, std::vector<std::pair<size_t, bool>>& heads)
{
    size_t at = begin;
    while (at + 8 <= end) {
        const std::string id(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
        const u32 size = u32(bytes[at + 4]) << 24 | u32(bytes[at + 5]) << 16 | u32(bytes[at + 6]) << 8 | bytes[at + 7];
        const bool container = id == "FORM" || id == "LIST";
        heads.push_back({at, container});
        if (container)
            CollectHeads(bytes, at + 12, at + 8 + size, heads);
        at += 8 + size + (size & 1);
    }
}

std::vector<std::pair<size_t, bool>> Heads(const std::vector<u8>& bytes)
{
    std::vector<std::pair<size_t, bool>> heads;
    CollectHeads(bytes, 0, bytes.size(), heads);
    return heads;
}

std::vector<Fixture> Fixtures()
{
    QvToneFile old = QvToneFullFixture();
    old.textList = "INFO";
    old.texts = {{"ICMT", "Caf\x8E"}, {"IDAT", "1700000000"}};
    QvToneFile empty;
    empty.texts = {QvToneWideText("IDAT", u"1700000000")};
    return {{"full", QvToneBytes(QvToneFullFixture())}, {"old_texts", QvToneBytes(old)}, {"empty", QvToneBytes(empty)}};
}

// The codes a damaged tone file may answer.
bool IsDamageCode(QvResult result)
{
    return result == kQvDocErrBadFile || result == kQvFileErrRead || result == kQvDocErrEndOfContainer;
}

void ExpectCleared(QvDocPatch& tone)
{
    EXPECT_EQ(tone.GetModelCount(), 0u);
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "");
    EXPECT_EQ(tone.GetMidiMappingPtr()->GetNumMappings(), 0u);
    EXPECT_EQ(tone.GetMetaDataObj().GetNumberOfItems(), 0u);
}

class ToneBad : public QvPinnedCalendarTest, public testing::WithParamInterface<Fixture> {};

TEST_P(ToneBad, FixtureLoadsWhole)
{
    QvDocPatch tone;
    EXPECT_EQ(QvLoadToneBytes(tone, GetParam().bytes), kQvOK);
}

TEST_P(ToneBad, CutAtEveryChunkBoundaryAndOneByteEitherSideIsABadFile)
{
    const std::vector<u8>& whole = GetParam().bytes;
    std::set<size_t> cuts = {0, 1, 11, 12, 13};
    for (const auto& [offset, container] : Heads(whole)) {
        for (size_t head : {offset, offset + (container ? 12 : 8)}) {
            cuts.insert(head - 1);
            cuts.insert(head);
            cuts.insert(head + 1);
        }
    }
    cuts.insert(whole.size() - 1);
    for (size_t cut : cuts) {
        if (cut >= whole.size())
            continue;
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<u8> bytes(whole.begin(), whole.begin() + long(cut));
        QvDocPatch tone;
        tone.SetEmbeddedPatchName("before");
        tone.LoadModel(0x20000, 0x20B0000, 0);
        EXPECT_EQ(QvLoadToneBytes(tone, bytes), kQvDocErrBadFile);
        ExpectCleared(tone);
    }
}

TEST_P(ToneBad, FlippedHeadBytesLoadOrAnswerADamageCode)
{
    const std::vector<u8>& whole = GetParam().bytes;
    for (const auto& [offset, container] : Heads(whole)) {
        for (size_t at = offset; at < offset + (container ? 12 : 8); ++at) {
            for (u8 mask : {u8(0xFF), u8(0x80), u8(0x01)}) {
                SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(mask));
                std::vector<u8> bytes = whole;
                bytes[at] ^= mask;
                QvDocPatch tone;
                const QvResult result = QvLoadToneBytes(tone, bytes);
                if (QvSucceeded(result)) {
                    // What loads saves again.
                    std::vector<u8> saved;
                    EXPECT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
                    continue;
                }
                EXPECT_TRUE(IsDamageCode(result)) << std::hex << result;
                ExpectCleared(tone);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ToneBad, testing::ValuesIn(Fixtures()),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
