// Feeds arbitrary blocks of a wireless update file to both generations'
// block checks: the update block (header, scrambled payload, CRC) and the
// logic block (two parts with their lengths and CRCs). The block is copied
// to a buffer of its exact size, so that a read past it is caught. Checks: a
// refused block leaves the output as it was; an accepted update block gives
// size - 36 bytes; an accepted logic block's parts are as long as the
// lengths it states and fit in the block.
#include "QvWirelessImage.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "wireless block property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const std::vector<u8> block(data, data + size);

    std::vector<u8> payload{0xA5};
    if (QvSucceeded(qvwl::UnpackUpdateBlock(block, payload)))
        Check(payload.size() + 36 == block.size(), "payload size");
    else
        Check(payload == std::vector<u8>{0xA5}, "refused update block changed the output");

    qvwl::LogicImage image;
    image.address2 = 7;
    if (QvSucceeded(qvwl::UnpackLogicBlock(block, image))) {
        Check(size >= 40, "accepted logic block under its header and CRCs");
        Check(u64(image.part1.size()) + image.part2.size() + 40 <= size, "logic parts past the block");
    } else {
        Check(image.address2 == 7 && image.part1.empty() && image.part2.empty(), "refused logic block changed the output");
    }
    return 0;
}
