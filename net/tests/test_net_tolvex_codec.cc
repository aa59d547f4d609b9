// The Tolvex hump model and wire codec: the shared vector file (also read by
// the server stand-in's tests) written and read both ways, the reader's
// failures, the scramble and the mapping of result bytes.
#include "QvCaptureSink.h"
#include "QvHexBytes.h"
#include "QvTolvexCodes.h"
#include "QvTolvexPacket.h"
#include "support/QvTolvexVectors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Outcomes drive the checks below: "packet", "accepted" and "plain" are words, and the rest are
// hexadecimal result codes. A vector whose outcome is "plain" also relies on its name, since its
// scrambled partner is found by cutting the suffix off.
const std::map<std::string, QvTolvexVector>& Vectors()
{
    return QvTolvexVectors();
}

Bytes VectorBytes(const std::string& name)
{
    return QvTolvexVectorBytes(name);
}

// The buffer starts at 256 bytes and doubles as needed, so longer chains pass through the same
// path. A failed write is only recorded, because gtest's fatal ASSERT macros cannot be used in a
// function that returns a value; the caller then compares whatever bytes were produced.
Bytes Written(const QvTolvexHump* first)
{
    QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
    EXPECT_EQ(QvTolvexPacket::Write(first, packet), kQvOK);
    return Bytes(packet.GetBufferPtr(), packet.GetBufferPtr() + packet.GetDataSize());
}

// Taking the bytes by value gives Read a private buffer, so the shared vectors stay as they were
// whatever it does in place. That buffer is gone on return, and the tests look at attributes
// afterwards, so the humps read must hold their own data.
QvResult ReadBytes(Bytes bytes, QvTolvexPacket::ReadResult& read)
{
    return QvTolvexPacket::Read(bytes.data(), static_cast<u32>(bytes.size()), read);
}

// Chains the humps read, for writing them again.
const QvTolvexHump* Chain(const QvTolvexPacket::ReadResult& read)
{
    // Written as i + 1 < size because size() - 1 would wrap around for an empty result. The links
    // are plain pointers into read.humps, so the chain is usable only while the ReadResult lives.
    for (std::size_t i = 0; i + 1 < read.humps.size(); ++i)
        read.humps[i]->SetNext(read.humps[i + 1].get());
    // Null stands for a packet without humps. Write refuses a null chain, so callers have to test
    // for an empty result first.
    return read.humps.empty() ? nullptr : read.humps.front().get();
}

std::string Text(const QvTolvexAttrib* attribute)
{
    // The marker keeps a missing attribute apart from one that is present with no data, which
    // gives an empty string.
    if (attribute == nullptr)
        return "<none>";
    return std::string(reinterpret_cast<const char*>(attribute->GetData()), attribute->GetDataLength());
}

std::unique_ptr<QvTolvexHump> LoginHump()
{
    auto hump = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("TNDR"),
                                               QvTOLVEXTAG("LOGN"), 3);
    // The length is 2, so no terminating NUL goes into the attribute. The tndr-logn and
    // version6-plain vectors are compared with this hump byte for byte, so any change here breaks
    // both.
    EXPECT_TRUE(hump->AddAttribute(QvTOLVEXTAG("USID"), reinterpret_cast<const u8*>("42"), 2));
    return hump;
}

TEST(TolvexVectors, EveryVectorHasTheOutcomeItNames)
{
    ASSERT_FALSE(Vectors().empty()) << "no vectors read from " << QV_TOLVEX_VECTORS;
    for (const auto& [name, vector] : Vectors()) {
        SCOPED_TRACE(name);
        QvTolvexPacket::ReadResult read;
        if (vector.outcome == "plain") {
            // EncryptDecrypt works in place, hence the copy; the vectors are const and shared
            // between tests.
            Bytes scrambled = vector.bytes;
            ASSERT_EQ(QvTolvexPacket::EncryptDecrypt(scrambled.data(), static_cast<u32>(scrambled.size())), kQvOK);
            // Cutting six characters removes a suffix of the length of "-plain", leaving the name
            // of the scrambled partner. A vector with this outcome therefore needs both that
            // suffix and a partner in the file.
            EXPECT_EQ(HexBytes(scrambled), HexBytes(VectorBytes(name.substr(0, name.size() - 6))));
        } else if (vector.outcome == "packet" || vector.outcome == "accepted") {
            // Both outcomes must be readable, but only "packet" promises that writing the humps
            // again gives identical bytes. An "accepted" vector is one the reader takes without
            // that promise.
            ASSERT_EQ(ReadBytes(vector.bytes, read), kQvOK);
            // A packet without humps keeps no header to write it from.
            if (vector.outcome == "packet" && !read.humps.empty()) {
                EXPECT_EQ(HexBytes(Written(Chain(read))), HexBytes(vector.bytes));
            }
        } else {
            // The outcome is parsed as base 16, with or without a leading 0x. A word that does not
            // start with a hexadecimal digit makes stoul throw, so most misspelt outcomes fail the
            // test instead of passing unnoticed.
            const QvResult expected = static_cast<QvResult>(std::stoul(vector.outcome, nullptr, 16));
            EXPECT_EQ(ReadBytes(vector.bytes, read), expected);
            EXPECT_TRUE(read.humps.empty());
        }
    }
}

TEST(TolvexVectors, LoginHumpIsWrittenAndReadAsTheVectorsGiveIt)
{
    const std::unique_ptr<QvTolvexHump> login = LoginHump();
    EXPECT_EQ(HexBytes(Written(login.get())), HexBytes(VectorBytes("tndr-logn")));
    // Only the version changes between the two writes, so the second also shows that writing left
    // the hump's header and attribute intact.
    login->SetTolvexVersion(6);
    EXPECT_EQ(HexBytes(Written(login.get())), HexBytes(VectorBytes("version6-plain")));

    QvTolvexPacket::ReadResult read;
    ASSERT_EQ(ReadBytes(VectorBytes("tndr-logn"), read), kQvOK);
    // Fatal, because the next line indexes the vector and would run past its end if no hump had
    // been read.
    ASSERT_EQ(read.humps.size(), 1u);
    const QvTolvexHump& hump = *read.humps[0];
    EXPECT_EQ(hump.GetAppId(), QvTOLVEXTAG("TNDR"));
    EXPECT_EQ(hump.GetAppVersion(), 0x03900000u);
    EXPECT_EQ(hump.GetTolvexVersion(), 3u);
    EXPECT_EQ(hump.GetSystem(), QvTOLVEXTAG("TNDR"));
    EXPECT_EQ(hump.GetCommand(), QvTOLVEXTAG("LOGN"));
    EXPECT_EQ(hump.GetNumAttribs(), 1u);
    EXPECT_EQ(Text(hump.GetAttributeByName(QvTOLVEXTAG("USID"))), "42");
    EXPECT_EQ(read.packetResult, 0);
}

TEST(TolvexVectors, ThreeHumpsCarryEmptyAndWordAttributes)
{
    auto begin = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("AUTH"),
                                                QvTOLVEXTAG("BEGN"), 3);
    // The number overload stores four bytes, lowest first: 0x12345678 becomes 78 56 34 12. The
    // text overload used next takes an explicit length instead.
    begin->AddAttribute(QvTOLVEXTAG("BARC"), 0x12345678u);
    begin->AddAttribute(QvTOLVEXTAG("FWVR"), reinterpret_cast<const u8*>("2.10B"), 5);
    // This hump and the next carry app id X and version 0, unlike the first, so a writer that took
    // the header from the wrong hump would give different bytes.
    auto ping = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("X"), 0, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("PING"), 3);
    ping->AddAttribute(QvTOLVEXTAG("USID"), reinterpret_cast<const u8*>("42"), 2);
    ping->AddAttribute(QvTOLVEXTAG("EMPT"), nullptr, 0);
    auto noop = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("X"), 0, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("NOOP"), 3);
    noop->AddAttribute(QvTOLVEXTAG("WAIT"), 250u);
    // SetNext gets plain pointers while the three unique_ptrs keep ownership, so all of them must
    // outlive the write.
    begin->SetNext(ping.get());
    ping->SetNext(noop.get());
    // Later humps' headers are not written.
    EXPECT_EQ(HexBytes(Written(begin.get())), HexBytes(VectorBytes("three-humps")));

    QvTolvexPacket::ReadResult read;
    ASSERT_EQ(ReadBytes(VectorBytes("three-humps"), read), kQvOK);
    ASSERT_EQ(read.humps.size(), 3u);
    const QvTolvexAttrib* barcode = read.humps[0]->GetAttribute(0);
    ASSERT_NE(barcode, nullptr);
    EXPECT_EQ(barcode->GetDataLength(), 4u);
    EXPECT_EQ(barcode->GetDataUint32(), 0x12345678u);
    const QvTolvexAttrib* empty = read.humps[1]->GetAttributeByName(QvTOLVEXTAG("EMPT"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetDataLength(), 0u);
    // Data is null for a present but empty attribute. Presence has to be judged by the attribute
    // pointer, as above, and not by its data.
    EXPECT_EQ(empty->GetData(), nullptr);
    EXPECT_EQ(read.humps[2]->GetAttributeByName(QvTOLVEXTAG("WAIT"))->GetDataUint32(), 250u);
    // Humps after the first keep the header of the packet.
    EXPECT_EQ(read.humps[2]->GetAppId(), QvTOLVEXTAG(""));
}

TEST(TolvexVectors, ResultBytesAndOldVersionsAreRead)
{
    // One result object serves all four reads, so each Read must replace what the one before left
    // in it. The last read shows this: the hump from bytes-after-end must be gone.
    QvTolvexPacket::ReadResult read;
    ASSERT_EQ(ReadBytes(VectorBytes("answer-results"), read), kQvOK);
    ASSERT_EQ(read.humps.size(), 1u);
    // A hump and the packet around it each have a result byte of their own, here 3 and 254, and
    // neither may overwrite the other.
    EXPECT_EQ(read.humps[0]->GetResultCode(), 3);
    EXPECT_EQ(read.packetResult, 254);

    ASSERT_EQ(ReadBytes(VectorBytes("version1-no-app-header"), read), kQvOK);
    ASSERT_EQ(read.humps.size(), 1u);
    EXPECT_EQ(read.humps[0]->GetTolvexVersion(), 1u);
    EXPECT_EQ(read.humps[0]->GetAppId(), QvTOLVEXTAG(""));
    EXPECT_EQ(read.humps[0]->GetCommand(), QvTOLVEXTAG("NOOP"));

    ASSERT_EQ(ReadBytes(VectorBytes("bytes-after-end"), read), kQvOK);
    ASSERT_EQ(read.humps.size(), 1u);
    EXPECT_EQ(Text(read.humps[0]->GetAttributeByName(QvTOLVEXTAG("USID"))), "42");

    ASSERT_EQ(ReadBytes(VectorBytes("empty"), read), kQvOK);
    EXPECT_TRUE(read.humps.empty());
}

TEST(TolvexVectors, UnknownVersionIsReadPlainAfterOneWarning)
{
    // The sink has to exist before the read, or the warning would be traced without being
    // captured.
    QvCaptureSink traces;
    QvTolvexPacket::ReadResult read;
    ASSERT_EQ(ReadBytes(VectorBytes("version6-plain"), read), kQvOK);
    ASSERT_EQ(read.humps.size(), 1u);
    EXPECT_EQ(Text(read.humps[0]->GetAttributeByName(QvTOLVEXTAG("USID"))), "42");
    // The whole list of lines is compared, so a repeated warning or any other line at this level
    // fails as well.
    EXPECT_EQ(traces.LinesAtLevel(2), std::vector<std::string>{"WARNING: Unknown tolvex version!\n"});
}

TEST(TolvexScramble, IsItsOwnInverseAndKeepsTheHeader)
{
    // Size 8 is a header with nothing after it, and 9 adds a single byte to scramble. 70000 goes
    // past what a 16-bit count could hold.
    for (u32 size : {8u, 9u, 42u, 300u, 70000u}) {
        SCOPED_TRACE(size);
        Bytes input(size);
        for (u32 i = 0; i < size; ++i)
            input[i] = static_cast<u8>(i * 7 + 3);
        Bytes bytes = input;
        ASSERT_EQ(QvTolvexPacket::EncryptDecrypt(bytes.data(), size), kQvOK);
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + 8, bytes.begin()));
        // With 8 bytes there is nothing beyond the header to change, so input and output are
        // equal. From 9 on at least one byte must differ.
        if (size > 8) {
            EXPECT_NE(bytes, input);
        }
        ASSERT_EQ(QvTolvexPacket::EncryptDecrypt(bytes.data(), size), kQvOK);
        EXPECT_EQ(bytes, input);
    }
    // One byte short of the header is refused outright.
    u8 short7[7] = {};
    EXPECT_EQ(QvTolvexPacket::EncryptDecrypt(short7, 7), kQvTolvexErrBadPacket);
}

TEST(TolvexPacketWriter, RefusesANullChain)
{
    QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
    EXPECT_EQ(QvTolvexPacket::Write(nullptr, packet), kQvTolvexErrBadPacket);
}

TEST(TolvexTag, IsBuiltFromAtMostFourCharacters)
{
    // A tag is five bytes: up to four characters, zero padding and a closing zero. "END" is
    // padded, and "TOOLONG" is cut to "TOOL", which makes the two equal below.
    const struct {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"END", {'E', 'N', 'D', 0, 0}},
        {"", {0, 0, 0, 0, 0}},
        {"TOOLONG", {'T', 'O', 'O', 'L', 0}},
    };
    for (const auto& c : cases) {
        const QvTOLVEXTAG tag(c.text);
        EXPECT_EQ(Bytes(tag.bytes, tag.bytes + 5), c.bytes) << c.text;
    }
    // The fourth character does not have to be zero for a tag to count as the end.
    EXPECT_TRUE(QvTOLVEXTAG("ENDX").IsEnd());
    EXPECT_FALSE(QvTOLVEXTAG("EN").IsEnd());
    EXPECT_EQ(QvTOLVEXTAG("TOOLONG"), QvTOLVEXTAG("TOOL"));
}

TEST(TolvexHump, KeepsAttributesInOrderAndResetsOnlyTheCommand)
{
    QvTolvexHump hump(QvTOLVEXTAG("TNDR"), 7, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("LOGN"), 3);
    EXPECT_FALSE(hump.AddAttribute(nullptr));
    EXPECT_TRUE(hump.AddAttribute(QvTOLVEXTAG("AAAA"), 1u));
    EXPECT_TRUE(hump.AddAttribute(QvTOLVEXTAG("BBBB"), reinterpret_cast<const u8*>("xy"), 2));
    // The name AAAA is used twice and both attributes are kept. Lookup by name answers the first,
    // with 1; the second is reached by its index, 2.
    EXPECT_TRUE(hump.AddAttribute(QvTOLVEXTAG("AAAA"), 2u));
    EXPECT_EQ(hump.GetNumAttribs(), 3u);
    EXPECT_EQ(hump.GetAttribute(1)->GetAttrib(), QvTOLVEXTAG("BBBB"));
    // Three attributes have indexes 0 to 2, so 3 is the first one past the end and answers null.
    EXPECT_EQ(hump.GetAttribute(3), nullptr);
    EXPECT_EQ(hump.GetAttributeByName(QvTOLVEXTAG("AAAA"))->GetDataUint32(), 1u);
    EXPECT_EQ(hump.GetAttributeByName(QvTOLVEXTAG("CCCC")), nullptr);
    const u8 little[4] = {1, 0, 0, 0};
    EXPECT_TRUE(std::equal(little, little + 4, hump.GetAttribute(0)->GetData()));

    hump.SetResultCode(9);
    // The command, its result code and the attributes are cleared while the system and app header
    // stay, so the hump can be filled for another command. New attributes count from index 0
    // again.
    hump.ResetCommand();
    EXPECT_EQ(hump.GetNumAttribs(), 0u);
    EXPECT_EQ(hump.GetAttribute(0), nullptr);
    EXPECT_EQ(hump.GetCommand(), QvTOLVEXTAG(""));
    EXPECT_EQ(hump.GetResultCode(), 0);
    EXPECT_EQ(hump.GetSystem(), QvTOLVEXTAG("TNDR"));
    EXPECT_EQ(hump.GetAppVersion(), 7u);
    EXPECT_TRUE(hump.AddAttribute(QvTOLVEXTAG("DDDD"), 4u));
    EXPECT_EQ(hump.GetAttribute(0)->GetAttrib(), QvTOLVEXTAG("DDDD"));
}

// Short data is held in the attribute and longer data in a block of its own:
// every length either side of that edge keeps its bytes, through a copy of the
// source and through a packet written and read back.
TEST(TolvexAttrib, KeepsDataOfEveryLengthThroughAPacket)
{
    const std::size_t lengths[] = {0, 1, 4, 15, 16, 17, 64, 70000};
    QvTolvexHump hump(QvTOLVEXTAG("TNDR"), 7, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("DATA"), 3);
    std::vector<std::string> sent;
    for (std::size_t length : lengths) {
        std::string data(length, '\0');
        // Adding the length makes each non-empty attribute start with a different letter, so
        // swapped attributes are noticed. For length 4 the first two letters are (0 + 4) % 26 = 4,
        // 'e', and (7 + 4) % 26 = 11, 'l'.
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<char>('a' + (i * 7 + length) % 26);
        std::string source = data;
        ASSERT_TRUE(hump.AddAttribute(QvTOLVEXTAG("BYTS"), reinterpret_cast<const u8*>(source.data()),
                                      static_cast<u32>(length)));
        source.assign(length, '#');  // the attribute holds a copy, not the caller's bytes
        sent.push_back(data);
    }
    QvTolvexPacket::ReadResult read;
    ASSERT_EQ(ReadBytes(Written(&hump), read), kQvOK);
    ASSERT_EQ(read.humps.size(), 1u);
    // All the attributes share the name BYTS, so they can be told apart only by index, which
    // matches the order of adding.
    for (u32 i = 0; i < std::size(lengths); ++i) {
        SCOPED_TRACE(lengths[i]);
        EXPECT_EQ(Text(hump.GetAttribute(i)), sent[i]);
        EXPECT_EQ(Text(read.humps[0]->GetAttribute(i)), sent[i]);
    }
    EXPECT_EQ(hump.GetAttribute(0)->GetData(), nullptr);
    EXPECT_EQ(read.humps[0]->GetAttribute(0)->GetData(), nullptr);
}

TEST(TolvexResponse, MapsEveryRangeEdge)
{
    // Bytes in a known range get consecutive codes: 161 gives 0x80003020, and 168, seven further,
    // 0x80003027. The others fall back to 0x80003800 plus the byte: 169 is 0xA9 and gives
    // 0x800038A9.
    const struct {
        u8 response;
        u32 code;
    } cases[] = {
        {0, 0},           {1, 0x80003015},  {10, 0x8000301E}, {11, 0x8000380B}, {15, 0x8000301F},
        {160, 0x800038A0}, {161, 0x80003020}, {168, 0x80003027}, {169, 0x800038A9}, {176, 0x80003028},
        {178, 0x8000302A}, {192, 0x80003038}, {198, 0x8000303E}, {199, 0x800038C7}, {249, 0x800038F9},
        {250, 0x8000302B}, {253, 0x8000302E}, {254, 0x8000302F}, {255, 0x80003030},
    };
    // The cast lets the signed result be compared with the unsigned codes of the table. The
    // response is printed as an int because a byte would be shown as a character.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<u32>(TolvexResponseToQvResult(c.response)), c.code) << int(c.response);
}

}  // namespace
