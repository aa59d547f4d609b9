/*
 * Passes MIDI messages between the device's model and the connections. Opening an input stores the
 * call's wake in the session and lists the session; Input then walks that list and notifies each
 * entry. Sending goes the other way, straight to the host, without touching the list. One mutex
 * guards the list and the stored wakes, because calls and device input run on different threads.
 */
#include "SimDriverMidiService.h"

#include "SimDriverHost.h"
#include "SimKernelDriver.h"

#include <algorithm>

namespace {

constexpr u32 kCloseInput = 3;
constexpr u32 kOpenOutput = 4;
constexpr u32 kCloseOutput = 5;
constexpr u32 kSend = 6;
constexpr u32 kOpenInput = 7;

constexpr SimDriverCallShape kCalls[] = {
    {kCloseInput},
    {kOpenOutput},
    {kCloseOutput},
    {kSend, 0, 0, kSimDriverAnySize, 0},
    {kOpenInput, 1, 0, 0, 0, true},
};

}  // namespace

class SimDriverMidiService::Session : public SimDriverSession {
public:
    // Set exactly while the session is listed in inputs; Input relies on this when it dereferences
    // it.
    std::optional<QvIOAsyncWake> input;
};

SimDriverMidiService::SimDriverMidiService(SimDriverHost& hostIn) : SimDriverSubService(hostIn, kSimDriverMidi) {}

std::optional<SimDriverCallShape> SimDriverMidiService::Shape(u32 selector) const
{
    return Find(kCalls, selector);
}

std::unique_ptr<SimDriverSession> SimDriverMidiService::NewSession()
{
    return std::make_unique<Session>();
}

QvIOReturn SimDriverMidiService::Call(SimDriverSession& base, u32 selector, QvIOMethodArgs& args,
                                      const QvIOAsyncWake* wake)
{
    auto& session = static_cast<Session&>(base);
    switch (selector) {
    case kOpenInput: {
        // The port is only checked, not kept: 4 is accepted, 5 refused.
        if (args.scalarsIn[0] > kMostPort)
            return kQvIOReturnBadArgument;
        std::lock_guard<std::mutex> lock(mutex);
        session.input = *wake;
        // Opening again replaces the wake but adds no second entry, so a message still reaches the
        // session once.
        if (std::find(inputs.begin(), inputs.end(), &session) == inputs.end())
            inputs.push_back(&session);
        return kQvIOReturnSuccess;
    }
    case kCloseInput:
        Forget(session);
        return kQvIOReturnSuccess;
    case kOpenOutput:
    case kCloseOutput:
        return kQvIOReturnSuccess;
    case kSend:
        return host.SendToMidi(SimDriverMidiUnit::kDevice, {args.structIn.begin(), args.structIn.end()})
                   ? kQvIOReturnSuccess
                   : kQvIOReturnNotResponding;
    default:
        return kQvIOReturnBadArgument;
    }
}

void SimDriverMidiService::Closed(SimDriverSession& session)
{
    Forget(static_cast<Session&>(session));
}

void SimDriverMidiService::Forget(Session& session)
{
    // The list holds bare pointers, so a session must be taken out here before it is destroyed.
    std::lock_guard<std::mutex> lock(mutex);
    session.input.reset();
    std::erase(inputs, &session);
}

void SimDriverMidiService::Input(std::span<const u8> message)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Session* session : inputs) {
        const u64 args[] = {0, message.size()};
        // The result is ignored so that one client that cannot be notified does not keep the
        // message from the rest.
        static_cast<void>(host.Notify(*session->input, args, {message.begin(), message.end()}));
    }
}
