// The midi sub-service of the simulated kernel driver. Call 7 (asynchronous,
// the port 0-4) opens a connection's input: from then on each whole MIDI
// message of the device's unit that the message handler did not take reaches
// it as a notification {payload, count}. Call 3 closes the input, calls 4 and
// 5 open and close output, call 6 (one block, the message bytes) hands bytes
// to the device's MIDI model. Calls on the callers' threads, MIDI input on
// the world's server thread.
#pragma once

#include "SimDriverSubService.h"

#include <mutex>
#include <vector>

class SimDriverMidiService : public SimDriverSubService {
public:
    static constexpr u32 kMostPort = 4;

    explicit SimDriverMidiService(SimDriverHost& host);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    std::unique_ptr<SimDriverSession> NewSession() override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;
    void Closed(SimDriverSession& session) override;

    // One whole message from the device, to every open input.
    void Input(std::span<const u8> message);

private:
    class Session;

    void Forget(Session& session);

    std::mutex mutex;
    std::vector<Session*> inputs;  // sessions with an open input, in order of opening
};
