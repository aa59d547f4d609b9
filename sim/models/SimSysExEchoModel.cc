/*
 * Turns each matching request into a reply of a fixed size, cut into blocks. Receive feeds the
 * assembler, which calls back per whole message, and Reply builds the answer before the next byte
 * is looked at.
 */
#include "SimSysExEchoModel.h"

#include "SimElementReader.h"

#include <algorithm>
#include <utility>

namespace {

// F0 and the six bytes copied from the request.
constexpr size_t kHeaderBytes = 7;

bool IsMakerRequest(std::span<const u8> message)
{
    // F0, the manufacturer id and three more data bytes before the F7.
    return message.size() >= kHeaderBytes + 1 &&
           std::equal(std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId), message.begin() + 1);
}

}  // namespace

std::string SimSysExEchoOptions::Describe() const
{
    return ", reply " + std::to_string(replySize) + " bytes";
}

std::shared_ptr<const SimModelOptions> SimSysExEchoOptions::Read(SimElementReader& element)
{
    auto options = std::make_shared<SimSysExEchoOptions>();
    options->replySize = element.Number("reply-size", kDefaultReplySize, kMinReplySize, kMaxReplySize);
    return options;
}

// The cast is unchecked: options must be null or come from SimSysExEchoOptions::Read.
SimSysExEchoModel::SimSysExEchoModel(const SimMidiEntry& settings)
    : replySize(settings.options ? static_cast<const SimSysExEchoOptions&>(*settings.options).replySize
                                 : SimSysExEchoOptions::kDefaultReplySize),
      replyDelayMs(settings.replyDelayMs)
{
}

void SimSysExEchoModel::Receive(std::span<const u8> bytes, SimModelLink& link)
{
    assembler.Feed(bytes, [&](std::span<const u8> message) {
        if (IsMakerRequest(message))
            Reply(message, link);
    });
}

void SimSysExEchoModel::Reply(std::span<const u8> request, SimModelLink& link) const
{
    std::vector<u8> block;
    block.reserve(std::min<size_t>(replySize, kBlockBytes));
    block.assign(request.begin(), request.begin() + kHeaderBytes);
    // Takes off the header and the F7. The minimum reply size of 8 keeps this from wrapping below
    // zero and then gives no data bytes.
    const size_t dataBytes = replySize - kHeaderBytes - 1;
    for (size_t i = 0; i < dataBytes; ++i) {
        // A full block goes out before the next data byte is added. A reply of 5000 bytes leaves
        // as 4096 (7 header and 4089 data bytes) and then 904 (903 data bytes and the F7).
        if (block.size() == kBlockBytes) {
            link.Answer(std::exchange(block, {}), replyDelayMs);
            block.reserve(kBlockBytes);
        }
        block.push_back(u8(i & 0x7F));
    }
    block.push_back(0xF7);
    link.Answer(std::move(block), replyDelayMs);
}
