#include "SimDriverMessageHandler.h"

#include <algorithm>

i32 SimDriverMessageRecorder::Message(const std::shared_ptr<SimDriverMessageChannel>&,
                                      const SimDriverMessageHeader& header, std::span<const u8> message, std::span<u8>)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (messages.size() == kMaxMessages)
        messages.pop_front();
    const std::span<const u8> kept = message.first(std::min(message.size(), kMaxKeptBytes));
    messages.push_back({header, {kept.begin(), kept.end()}});
    return 0;
}

std::vector<SimDriverMessageRecorder::Received> SimDriverMessageRecorder::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return {messages.begin(), messages.end()};
}
