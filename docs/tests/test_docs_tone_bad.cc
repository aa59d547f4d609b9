// Damaged tone files: every fixture cut at each chunk boundary and one byte
// either side, and every byte of every head flipped. Each load answers a
// code of its own (a cut form is always a bad file) and a failed load leaves
// the tone cleared; the sanitizer builds see that nothing reads or writes
// outside its buffers.
#include "QvDocPatch.h"
#include "QvMIDIMapping.h"
#include "support/QvPinnedCalendar.h"
#include "support/QvToneBytes.h"
#include "support/QvToneFixtures.h"
#include "support/QvToneStreams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A file to damage and the offsets of its heads, each with whether it is a
// container's 12-byte head.
struct Fixture {
    std::vector<u8> bytes;
    std::vector<std::pair<size_t, bool>> heads;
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

Fixture HandBuilt(const QvToneFile& tone)
{
    Fixture fixture{QvToneBytes(tone), {}};
    CollectHeads(fixture.bytes, 0, fixture.bytes.size(), fixture.heads);
    return fixture;
}

// The hand-built fixtures by name; any other name is a generator's file,
// whose heads its listing gives.
Fixture Load(const std::string& name)
{
    if (name == "hand_full")
        return HandBuilt(QvToneFullFixture());
    if (name == "hand_old_texts") {
        QvToneFile old = QvToneFullFixture();
        old.textList = "INFO";
        old.texts = {{"ICMT", "Caf\x8E"}, {"IDAT", "1700000000"}};
        return HandBuilt(old);
    }
    if (name == "hand_empty") {
        QvToneFile empty;
        empty.texts = {QvToneWideText("IDAT", u"1700000000")};
        return HandBuilt(empty);
    }
    Fixture fixture{ToneFixture(name), {}};
    for (const QvListedChunk& chunk : ListedChunks(ToneFixtureListing(name)))
        fixture.heads.push_back({chunk.at, !chunk.type.empty()});
    return fixture;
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

class ToneBad : public QvPinnedCalendarTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { fixture = Load(GetParam()); }
    Fixture fixture;
};

TEST_P(ToneBad, FixtureLoadsWhole)
{
    QvDocPatch tone;
    EXPECT_EQ(QvLoadToneBytes(tone, fixture.bytes), kQvOK);
    EXPECT_FALSE(fixture.heads.empty());
}

TEST_P(ToneBad, CutAtEveryChunkBoundaryAndOneByteEitherSideIsABadFile)
{
    const std::vector<u8>& whole = fixture.bytes;
    std::set<size_t> cuts = {0, 1, 11, 12, 13};
    for (const auto& [offset, container] : fixture.heads) {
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
    const std::vector<u8>& whole = fixture.bytes;
    for (const auto& [offset, container] : fixture.heads) {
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

INSTANTIATE_TEST_SUITE_P(Fixtures, ToneBad,
    testing::Values("hand_full", "hand_old_texts", "hand_empty", "empty.qvt", "full.qvt", "fx_setup.qvt",
                    "amp_setup.qvt", "old_info.qvt", "dup_modl.qvt"),
    [](const auto& info) {
        std::string name = info.param;
        return name.substr(0, name.find('.'));
    });

}  // namespace
