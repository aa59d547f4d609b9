/*
 * Appends a copy of each received message to a mutex-guarded queue, trims it from the front and
 * returns snapshots of it.
 */
#include "SimDriverMessageHandler.h"

i32 SimDriverMessageRecorder::Message(const std::shared_ptr<SimDriverMessageChannel>&,
                                      const SimDriverMessageHeader& header, std::span<const u8> message, std::span<u8>)
{
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back({header, {message.begin(), message.end()}});
    bytes += message.size();
    // A message larger than kMaxBytes evicts everything including itself, which leaves the queue
    // empty and bytes at 0.
    while (messages.size() > kMaxMessages || bytes > kMaxBytes) {
        bytes -= messages.front().message.size();
        messages.pop_front();
    }
    return 0;
}

std::vector<SimDriverMessageRecorder::Received> SimDriverMessageRecorder::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return {messages.begin(), messages.end()};
}
