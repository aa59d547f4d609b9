/*
 * Joins a host's pipe calls to a MIDI model on the world's server thread. WritePipe cuts data into
 * pieces and sends them to the unit; the model's answers come back through Output into waiting,
 * where Dispatch pairs them with queued reads and Complete runs the callbacks. A pipe setting must
 * be chosen before reads or writes are accepted. mutex guards the shared state, and room wakes a
 * writer when bytes are consumed, dropped or the device goes.
 */
#include "SimUsbMidiPipes.h"

#include "QvClock.h"

#include <algorithm>

SimUsbMidiPipes::SimUsbMidiPipes(std::shared_ptr<SimUsbPlug> plugIn, std::shared_ptr<SimUsbDeviceModel> deviceIn,
                                 const SimMidiEntry* unitIn, SimUsbPipeLayout layoutIn)
    : plug(std::move(plugIn)), device(std::move(deviceIn)), unit(unitIn), layout(layoutIn)
{
}

QvIOReturn SimUsbMidiPipes::Open(std::uint64_t client)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != 0)
        return kQvIOReturnExclusiveAccess;
    const QvIOReturn fault = SimUsbDeviceModel::OpenFault(*plug);
    if (fault == kQvIOReturnSuccess)
        owner = client;
    return fault;
}

void SimUsbMidiPipes::Close(std::uint64_t client)
{
    std::vector<Completion> completions;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (owner != client)
            return;
        // Closing puts the interface back to setting 0 and aborts the queued reads of every
        // client. inFlight stays as it is, because the model still holds those bytes and the
        // posted notes will subtract them.
        owner = 0;
        setting = 0;
        waiting.clear();
        for (Read& read : reads)
            completions.push_back({std::move(read.done), kQvIOReturnAborted, {}});
        reads.clear();
        Complete(lock, completions);
    }
    room.notify_all();
}

QvIOReturn SimUsbMidiPipes::CreatePlugIn()
{
    return SimUsbDeviceModel::PlugInFault(*plug);
}

QvIOReturn SimUsbMidiPipes::ControlRequest(QvIOUSBDeviceRequest& request)
{
    return device->DeviceRequest(request);
}

QvIOReturn SimUsbMidiPipes::SetAlternateInterface(std::uint8_t wanted)
{
    if (!plug->Live())
        return kQvIOReturnNoDevice;
    if (wanted != 0 && wanted != layout.alternateSetting)
        return kQvIOUSBPipeStalled;
    std::lock_guard<std::mutex> lock(mutex);
    setting = wanted;
    return kQvIOReturnSuccess;
}

// A layout whose own setting is 0 never has pipes, since setting 0 means none.
bool SimUsbMidiPipes::HasPipes() const
{
    return setting != 0 && setting == layout.alternateSetting;
}

std::vector<QvIOUSBPipeProperties> SimUsbMidiPipes::Pipes()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!HasPipes())
        return {};
    // Both directions share one endpoint number: 0x81 gives 1 for each. The list order must match
    // kInPipe and kOutPipe, which count from 1.
    const u8 number = layout.inEndpoint & 0x0F;
    return {
        {kQvUSBDirectionIn, number, kQvUSBTransferInterrupt, layout.maxPacket, 1},
        {kQvUSBDirectionOut, number, kQvUSBTransferInterrupt, layout.maxPacket, 1},
    };
}

QvIOReturn SimUsbMidiPipes::ReadPipeAsync(std::uint64_t client, std::uint8_t pipe, std::uint32_t size, ReadDone done)
{
    const std::shared_ptr<SimWorld> world = plug->Live();
    if (!world)
        return kQvIOReturnNoDevice;
    const bool stalled = plug->Faults(*world).Value(kSimFaultStallIn).has_value();
    std::vector<Completion> completions;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!HasPipes() || pipe != kInPipe)
            return kQvIOReturnBadArgument;
        // A stall is reported through the callback while the call itself returns success. The read
        // is not queued, so clearing the halt does not revive it.
        if (stalled) {
            completions.push_back({std::move(done), kQvIOUSBPipeStalled, {}});
        } else {
            reads.push_back({client, size, std::move(done)});
            // Bytes may already be waiting, in which case done runs on this thread before the call
            // returns.
            Dispatch(completions);
        }
        Complete(lock, completions);
    }
    return kQvIOReturnSuccess;
}

QvIOReturn SimUsbMidiPipes::WritePipe(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t size)
{
    const std::shared_ptr<SimWorld> world = plug->Live();
    if (!world)
        return kQvIOReturnNoDevice;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!HasPipes() || pipe != kOutPipe)
            return kQvIOReturnBadArgument;
    }
    if (unit == nullptr)
        return kQvIOReturnSuccess;  // nothing behind the pipe listens
    // With a 64-byte packet, 150 bytes go as 64, 64 and 22. maxPacket must not be 0, or the loop
    // would not advance. Each piece has its own time limit, and an error return leaves the earlier
    // pieces sent.
    for (u32 at = 0; at < size; at += layout.maxPacket) {
        const u32 piece = std::min<u32>(layout.maxPacket, size - at);
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Every piece counted in unmarked has been sent, so the note goes
            // behind them: writes to one interface come one at a time (the
            // qvio contract), so no other write holds a counted piece unsent.
            if (unmarked >= kMarkEvery)
                MarkTaken(*world);
            // Counts bytes on their way to the model as well as its unread output. With 4096 in
            // flight and 61376 waiting, a 64-byte piece just fits at 65536; the next must wait.
            const auto hasRoom = [&] { return plug->gone || inFlight + waiting.size() + piece <= kMostWaiting; };
            if (!hasRoom())
                MarkTaken(*world);  // so that the wait ends once the model has taken what it holds
            const bool accepted = room.wait_until(lock, QvClock::After(kWriteTimeoutMs), hasRoom);
            if (plug->gone)
                return kQvIOReturnNoDevice;
            if (!accepted)
                return kQvIOReturnNotResponding;
            // Reserves the room before the mutex is let go. The send runs without the mutex, so
            // Output can take it meanwhile.
            inFlight += piece;
            unmarked += piece;
        }
        world->SendToUnit(*unit, std::vector<u8>(data + at, data + at + piece));
    }
    return kQvIOReturnSuccess;
}

// One note covers many pieces: at 64 bytes each, 4096 unmarked bytes are 64 pieces. The note takes
// mutex, which the caller holds here, so Post must queue it and not run it in place.
void SimUsbMidiPipes::MarkTaken(SimWorld& world)
{
    if (unmarked == 0)
        return;
    const size_t bytes = unmarked;
    const auto taken = [weak = weak_from_this(), bytes] {
        if (const std::shared_ptr<SimUsbMidiPipes> self = weak.lock()) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->inFlight -= bytes;
            self->room.notify_all();
        }
    };
    unmarked = 0;
    // No notify is needed, since the calling writer tests hasRoom again after this.
    if (!world.Server().Post(taken))
        inFlight -= std::min(inFlight, bytes);  // the world has ended: nothing will take them
}

QvIOReturn SimUsbMidiPipes::AbortPipe(std::uint64_t client, std::uint8_t pipe)
{
    if (!plug->Live())
        return kQvIOReturnNoDevice;
    std::vector<Completion> completions;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (pipe != kInPipe && pipe != kOutPipe)
            return kQvIOReturnBadArgument;
        // Only this client's reads end; output already waiting stays for later reads. For the out
        // pipe nothing is queued, so the call succeeds without effect, and a writer waiting for
        // room goes on waiting.
        for (auto read = reads.begin(); read != reads.end();) {
            if (pipe == kInPipe && read->client == client) {
                completions.push_back({std::move(read->done), kQvIOReturnAborted, {}});
                read = reads.erase(read);
            } else {
                ++read;
            }
        }
        Complete(lock, completions);
    }
    return kQvIOReturnSuccess;
}

QvIOReturn SimUsbMidiPipes::ClearPipeStall(std::uint8_t pipe)
{
    const std::shared_ptr<SimWorld> world = plug->Live();
    if (!world)
        return kQvIOReturnNoDevice;
    if (pipe == kInPipe)
        world->ClearFault(plug->entry.id, kSimFaultStallIn);
    return kQvIOReturnSuccess;
}

void SimUsbMidiPipes::Output(std::span<const u8> bytes)
{
    std::vector<Completion> completions;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (owner == 0)
            return;  // nobody reads: the device's output is lost
        std::vector<u8> filtered;
        if (layout.otpRule && plug->otp) {
            // Comparing the entry count, not just the flag, also catches OTP mode being left and
            // entered again between two outputs.
            if (const u32 entries = plug->otpEntries; entries != otpEntriesSeen) {
                otpEntriesSeen = entries;
                otpFilter.Restart();
            }
            filtered = otpFilter.Apply(bytes);
            bytes = filtered;
        }
        // What exceeds the limit is cut from the end of the new bytes: with 2097100 waiting there
        // is space for 52, so a 60-byte output loses its last 8. The inner min keeps the unsigned
        // subtraction from wrapping.
        const size_t space = kMostOutput - std::min(kMostOutput, waiting.size());
        waiting.insert(waiting.end(), bytes.begin(), bytes.begin() + long(std::min(space, bytes.size())));
        Dispatch(completions);
        Complete(lock, completions);
    }
}

void SimUsbMidiPipes::Unplugged()
{
    std::vector<Completion> completions;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (Read& read : reads)
            completions.push_back({std::move(read.done), kQvIOReturnNoDevice, {}});
        reads.clear();
        waiting.clear();
        Complete(lock, completions);
    }
    // A woken writer returns kQvIOReturnNoDevice only if plug->gone is set, so that must happen
    // before this call.
    room.notify_all();
}

// Serves the oldest read first, with at most one packet each however large its size. With 100
// bytes waiting and three 512-byte reads at 64 per packet, the first gets 64, the second 36, and
// the third stays queued.
void SimUsbMidiPipes::Dispatch(std::vector<Completion>& completions)
{
    while (!reads.empty() && !waiting.empty()) {
        Read read = std::move(reads.front());
        reads.pop_front();
        const size_t count = std::min<size_t>({read.size, layout.maxPacket, waiting.size()});
        std::vector<u8> piece(waiting.begin(), waiting.begin() + long(count));
        waiting.erase(waiting.begin(), waiting.begin() + long(count));
        completions.push_back({std::move(read.done), kQvIOReturnSuccess, std::move(piece)});
        room.notify_all();
    }
}

// Completions hand their results on to their owner's loop. They run outside
// the state mutex, so that writers are not held up by the posting, but in the
// order they were made: the completing mutex is taken before the state mutex
// is let go.
void SimUsbMidiPipes::Complete(std::unique_lock<std::mutex>& state, std::vector<Completion>& completions)
{
    // With nothing to complete, the caller's lock stays held; otherwise it comes back released, so
    // callers must not touch guarded state afterwards.
    if (completions.empty())
        return;
    std::lock_guard<std::mutex> inOrder(completing);
    state.unlock();
    // completing is not recursive, so a callback must not make a call on this thread that
    // completes reads itself.
    for (Completion& completion : completions)
        completion.done(completion.result, std::move(completion.bytes));
}
