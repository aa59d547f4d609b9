// The output side of one ALSA sequencer client, kept apart from the sequencer
// so that its timing can be tested anywhere. The SysEx sends of the client
// queue in the order sent, whatever their ports and destinations, and go one
// after the other in pieces; to a paced port (a port with a MIDI wire behind
// it, whose kernel buffer drops what it cannot take) at no more than MIDI's
// wire rate after a first burst well under that buffer, each destination's
// wire counted apart. Short messages go out at once unless a SysEx to the
// same destination is still queued, which they then follow (a SysEx may leave
// from another port of ours than they do). Whatever stays at the front of the
// queue with the output full for kFullGiveUpMs is given up: a SysEx completes
// as not sent.
// Owned by the client, which writes through the Sink; any thread may send.
// The first burst is written on the sender's thread; later pieces, drains
// and every completion run on the client's run loop, timed with the clock.
#pragma once

#include "QvMidiPlatform.h"
#include "QvRunLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A client and port number of the sequencer.
struct QvAlsaAddress {
    int client = 0;
    int port = 0;
    bool operator==(const QvAlsaAddress& other) const = default;
    bool operator<(const QvAlsaAddress& other) const
    {
        return client != other.client ? client < other.client : port < other.port;
    }
};

// Where a SysEx send goes: from our port to the destination, paced or not.
struct QvAlsaRoute {
    int port = 0;
    QvAlsaAddress destination;
    bool paced = true;
};

class QvAlsaOutputPacer {
public:
    struct Pace {
        std::uint32_t pieceBytes = 256;
        // Bytes that may be on their way to a paced port at once: a quarter
        // of a USB MIDI port's 4096-byte buffer.
        std::uint32_t burstBytes = 1024;
        // MIDI's wire rate: 31250 baud, ten bits a byte.
        std::uint32_t bytesPerSecond = 3125;
    };
    // Writes to the sequencer. Answers are ALSA's: 0 or more for success,
    // -EAGAIN while the output is full (the pacer tries again later), another
    // negative errno for a failure.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual long WritePiece(const QvAlsaRoute& route, const std::uint8_t* data, std::uint32_t length) = 0;
        virtual long Drain() = 0;
    };
    // Writes one packet list of short messages; an ALSA answer as above.
    using Message = std::function<long()>;

    QvAlsaOutputPacer(Sink& sink, QvMidiPlatform::Clock clock, std::shared_ptr<QvRunLoop> loop, Pace pace);
    // Stops the timer, waiting for a call of it in progress on another
    // thread, then closes.
    ~QvAlsaOutputPacer();
    QvAlsaOutputPacer(const QvAlsaOutputPacer&) = delete;
    QvAlsaOutputPacer& operator=(const QvAlsaOutputPacer&) = delete;

    // How long, in clock milliseconds, the output may stay full for the
    // front of the queue before it is given up.
    static constexpr std::uint64_t kFullGiveUpMs = 30'000;

    // False when its timer could not be made or watched.
    bool IsReady() const { return timerWatch != 0; }

    // Writes the message at once and answers its result, or, behind a SysEx
    // still queued to the same destination, queues it and answers kQvMidiOK.
    QvMidiResult SendMessage(QvAlsaAddress destination, Message message);
    // Queues the send and writes what is due at once. kQvMidiStatusBusy,
    // with nothing queued, when the output is full for the first piece of a
    // send that waits for no other.
    QvMidiResult SendSysEx(const QvAlsaRoute& route, QvMidiSysExRequest* request);
    // Completes every queued SysEx as not sent, here and now, and drops
    // queued messages; later sends fail.
    void Close();

private:
    struct Item {
        QvAlsaAddress destination;
        Message message;  // a short message, or else the SysEx below
        QvAlsaRoute route;
        QvMidiSysExRequest* request = nullptr;
        std::uint32_t written = 0;
        long failure = 0;  // a write failed on the sender's thread; the loop ends the send
        // The clock millisecond since which the output has been full for it
        // with no piece written, or 0.
        std::uint64_t fullSinceMs = 0;
    };
    struct Ended {
        QvMidiSysExRequest* request;
        std::uint32_t written;
        bool sent;
    };

    // WriteDuePieces' answer when the next piece waits for the wire.
    static constexpr long kWaitingForWire = 1;

    // Writes the send's pieces that are due: 0 when all are written,
    // kWaitingForWire with the timer armed for the next, or the answer of a
    // write that failed or found the output full. Under mutex.
    long WriteDuePieces(Item& item);
    // On the loop: writes what is due, in order, until the queue is empty or
    // the next step waits for the timer; collects the sends it finished.
    // Under mutex.
    void Pump(std::vector<Ended>& ended);
    // The output was full for the front item: true when that has lasted
    // kFullGiveUpMs, else arms the timer for the next try. Under mutex.
    bool GiveUpWhenFull(Item& item);
    // How long bytes take on the wire, in microseconds, rounded up.
    std::uint64_t WireUs(std::uint32_t length) const;
    // The clock millisecond at which a paced piece of that length may go to
    // the destination.
    std::uint64_t DueMs(QvAlsaAddress destination, std::uint32_t length) const;
    void BookPaced(QvAlsaAddress destination, std::uint32_t length, std::uint64_t nowMs);
    void ArmTimer(std::uint64_t inMs);
    void OnTimer();
    // Calls each completion; touches nothing of the pacer, which a
    // completion may destroy.
    static void Complete(const std::vector<Ended>& ended);

    Sink& sink;
    const QvMidiPlatform::Clock clock;
    const std::shared_ptr<QvRunLoop> loop;
    const Pace pace;
    int timerFd = -1;
    QvRunLoop::WatchId timerWatch = 0;

    std::mutex mutex;
    std::deque<Item> queue;
    bool closed = false;
    // Per paced destination: when the bytes written to it so far have left
    // at the wire rate, in clock microseconds.
    std::map<QvAlsaAddress, std::uint64_t> wireFreeUs;
};
