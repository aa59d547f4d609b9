// The floor units' patch transfer: the checksum, the seven-bit packing both
// ways, the messages a decoder refuses, the patch request, and the rewrite
// of a patch for the layout on either side of 1.21.
#include "QvTesselLivePatch.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Patch = std::array<u8, kQvTesselPatchBytes>;

// Bytes step by 37 modulo 256 from 200 (200, 237, 18, 55, ...), so all 160 differ and top bits are
// mixed: a swapped or lost byte shows. No valid checksum is stored.
Patch Numbered()
{
    Patch patch{};
    for (u32 i = 0; i < patch.size(); ++i)
        patch[i] = u8(i * 37 + 200);
    return patch;
}

u16 Get16(const Patch& patch, u32 at)
{
    return u16(patch[at] | patch[at + 1] << 8);
}

// Low byte first, as Get16 reads it: 2457 (0x0999) is stored as 0x99, 0x09.
void Put16(Patch& patch, u32 at, u16 value)
{
    patch[at] = u8(value);
    patch[at + 1] = u8(value >> 8);
}

TEST(TesselPatch, ChecksumOfKnownPatches)
{
    struct Case {
        const char* name;
        Patch patch;
        u8 low;
        u8 high;
    };
    Patch counting{};
    for (u32 i = 0; i < 158; ++i)
        counting[i] = u8(i);
    Patch tail = counting;
    tail[158] = 0x12;  // the stored checksum itself is not summed
    tail[159] = 0x34;
    // The expected bytes are in stored order, so 0xE0, 0xA3 is the checksum 0xA3E0.
    const Case cases[] = {
        {"158 zero bytes", Patch{}, 0xFF, 0xFF},
        {"0 to 157", counting, 0xE0, 0xA3},
        {"0 to 157 with bytes after them", tail, 0xE0, 0xA3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Patch patch = c.patch;
        QvTesselStoreChecksum(patch.data());
        EXPECT_EQ(patch[158], c.low);
        EXPECT_EQ(patch[159], c.high);
    }
}

TEST(TesselPatch, PackingRoundTripsAndTheDecoderRefusesDamage)
{
    Patch patch = Numbered();
    // Packing sends the patch as it stands, so without this the decoder would refuse the message
    // further down.
    QvTesselStoreChecksum(patch.data());
    std::vector<u8> message(kQvTesselPatchMessageBytes);
    QvTesselPackPatch(patch.data(), 0x01, 0x7F, 0x01, 0x45, message.data());
    EXPECT_EQ(std::vector<u8>(message.begin(), message.begin() + 12),
              (std::vector<u8>{0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x01, 0x7B, 0x00, 0x7F, 0x01, 0x45, 0x00}));
    EXPECT_EQ(message.back(), 0xF7);
    // Between 0xF0 and 0xF7 MIDI allows only data bytes, which have the top bit clear.
    for (u32 i = 1; i + 1 < message.size(); ++i)
        ASSERT_LT(message[i], 0x80) << i;
    // The first group: the top bits of bytes 0 to 6, bit 6 first.
    u8 tops = 0;
    // Bytes 0, 1, 5 and 6 (200, 237, 129, 166) have their top bit set, which gives 0x40 + 0x20 +
    // 0x02 + 0x01 = 0x63.
    for (u32 k = 0; k < 7; ++k)
        tops = u8(tops | (patch[k] >> 7) << (6 - k));
    EXPECT_EQ(message[12], tops);
    EXPECT_EQ(message[13], patch[0] & 0x7F);
    // The last group carries bytes 154 to 159 and a 0.
    EXPECT_EQ(message[12 + 22 * 8 + 1], patch[154] & 0x7F);
    // 22 full groups of seven cover 154 bytes, leaving six for group 22, which starts at 12 + 22 *
    // 8 = 188. Its padding byte falls at 195 and the closing 0xF7 at 196.
    EXPECT_EQ(message[12 + 22 * 8 + 6], patch[159] & 0x7F);
    EXPECT_EQ(message[195], 0x00);
    EXPECT_EQ(message[12 + 22 * 8] & 1, 0) << "no top bit for the padding byte";

    Patch decoded{};
    ASSERT_TRUE(QvTesselUnpackPatch(message.data(), u32(message.size()), decoded.data()));
    EXPECT_EQ(decoded, patch);

    struct Damage {
        const char* name;
        u32 at;
        u8 value;
        u32 length;
    };
    // Offset 40 is the low bits of patch byte 24 and offset 20 holds the top bits of bytes 7 to
    // 13, where 0x10 belongs to byte 9; both must fail the checksum. The last case rewrites 0xF0
    // with itself, so only its length is wrong.
    const Damage damages[] = {
        {"a flipped data bit", 40, u8(message[40] ^ 0x01), 197},
        {"a flipped top bit", 20, u8(message[20] ^ 0x10), 197},
        {"another command", 6, 0x7C, 197},
        {"one byte short", 0, 0xF0, 196},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<u8> damaged = message;
        damaged[d.at] = d.value;
        damaged.resize(d.length);
        // Filled with a known pattern rather than zeros, so that even clearing the output on a
        // refusal would be noticed.
        Patch untouched = Numbered();
        EXPECT_FALSE(QvTesselUnpackPatch(damaged.data(), d.length, untouched.data()));
        EXPECT_EQ(untouched, Numbered());
    }
}

TEST(TesselPatch, TheRequestNamesBankAndPatch)
{
    std::vector<u8> request(kQvTesselPatchRequestBytes);
    QvTesselPatchRequest(0x00, 0x7F, 0x7F, 0x00, request.data());
    EXPECT_EQ(request, (std::vector<u8>{0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x00, 0x7C, 0x00, 0x7F, 0x7F, 0x00, 0xF7}));
}

TEST(TesselPatch, CarryingRewritesTheDriveAndTheFiveValues)
{
    struct Case {
        const char* name;
        u16 ampIndex;
        u16 drive;
        bool up;
        u16 newDrive;
        u16 fifth;
    };
    // Index 3 is model 0x70014: 0 on curve A is 0.075 on curve B, whose
    // integer is 0.075 * 2097151 >> 6; index 6 has no model.
    const Case cases[] = {
        {"up, index 3", 3, 0, true, 2457, 0x7FFF},
        {"down, index 3", 3, 2457, false, 0, 0},
        {"up, index 6 keeps its drive", 6, 1234, true, 1234, 0x7FFF},
        {"down, index 6", 6, 1234, false, 1234, 0},
        {"up, index 1 (0.0 at a curve point)", 1, 0, true, 0x2492, 0x3FFF},
        {"up, index 12", 12, 0x7FFF, true, 0x7FFF, 0x3FFF},
        {"up, index 21", 21, 1234, true, 1234, 0x3FFF},
        {"up, index 17", 17, 1234, true, 1234, 0x7FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Patch patch = Numbered();
        Put16(patch, 18, c.ampIndex);
        Put16(patch, 22, c.drive);
        // Taken after the index and drive are put in, so the comparison below sees only what the
        // rewrite changed.
        const Patch before = patch;
        QvTesselCarryPatch(patch.data(), c.up);
        // The curve result for index 1 is a fraction of the range (0x2492 is about 0.286), so
        // rounding may move it by one step.
        if (c.ampIndex == 1)
            EXPECT_NEAR(Get16(patch, 22), c.newDrive, 1);
        else
            EXPECT_EQ(Get16(patch, 22), c.newDrive);
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(Get16(patch, 52 + 2 * i), c.up ? 0x3FFF : 0) << i;
        EXPECT_EQ(Get16(patch, 60), c.fifth);
        // Everything outside the drive and the five values must stay, including the amp index at
        // 18 and the old checksum at 158, which the rewrite does not refresh.
        for (u32 i = 0; i < patch.size(); ++i) {
            if ((i >= 22 && i < 24) || (i >= 52 && i < 62))
                continue;
            ASSERT_EQ(patch[i], before[i]) << i;
        }
    }
}

}  // namespace
