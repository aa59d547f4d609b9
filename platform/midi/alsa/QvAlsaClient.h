// One ALSA sequencer client of this process, opened duplex and non-blocking:
// its ports, the connections of its input ports, and its read thread, a run
// loop that turns every event reaching an input port from a connected source
// into packets of at most 256 bytes for the port's read procedure. Its output
// goes through a QvAlsaOutputPacer on the same loop, which paces SysEx to
// ports with a MIDI wire behind them and completes each send there. Owned by
// the ALSA MIDI system; any thread may call it.
#pragma once

#include "QvAlsaMidiCodec.h"
#include "QvAlsaOutputPacer.h"
#include "QvMidiPlatform.h"
#include "QvRunLoop.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _snd_seq;

class QvAlsaClient : private QvAlsaOutputPacer::Sink {
public:
    // Opens the client under that name and starts its thread; null with the
    // reason (the ALSA error text) when the sequencer refuses.
    static std::unique_ptr<QvAlsaClient> Open(const std::string& name, std::string& reason);
    // Deletes the ports, stops the thread and closes the client; SysEx sends
    // still unfinished complete as not sent. From a read procedure or a
    // SysEx completion, on the client's own thread, the thread is left to
    // end by itself: the delivery in progress holds the ports lock and the
    // closed flag through shared references, so both outlive the client.
    ~QvAlsaClient() override;
    QvAlsaClient(const QvAlsaClient&) = delete;
    QvAlsaClient& operator=(const QvAlsaClient&) = delete;

    int Id() const { return id; }
    // For queries (client and port lists, names) only: they are safe beside
    // the thread's reading and the senders' writing.
    _snd_seq* Handle() const { return seq; }

    // A port others write to (readProc set) or read from; its number, or a
    // negative ALSA error.
    int CreatePort(const std::string& name, QvMidiReadProc readProc, void* readContext);
    // When it returns on another thread than the client's own, the port's
    // read procedure is neither running nor called again.
    QvMidiResult DeletePort(int port);
    bool HasOutputPort(int& port) const;

    QvMidiResult Connect(int port, QvAlsaAddress source, void* connectionContext);
    QvMidiResult Disconnect(int port, QvAlsaAddress source);

    // Encodes the bytes as events from the output port to the destination
    // and sends them at once, or after a SysEx still queued to the
    // destination.
    QvMidiResult Send(int port, QvAlsaAddress destination, const QvMidiPlatformPacket* packets, std::uint32_t count);
    // Queues the request's bytes as SysEx events of at most 256 bytes (fewer
    // where the output pool is smaller), paced unless the destination is a
    // port of software. kQvMidiStatusBusy, with nothing sent, while the
    // pool is full for the first piece of a send that waits for no other.
    QvMidiResult SendSysEx(int port, QvAlsaAddress destination, QvMidiSysExRequest* request);

private:
    struct Port {
        QvMidiReadProc readProc = nullptr;  // null for an output port
        void* readContext = nullptr;
        std::map<QvAlsaAddress, void*> connections;  // source → connection context
        std::shared_ptr<QvAlsaMidiCodec> encoder;    // output ports: running status per port
    };
    QvAlsaClient(_snd_seq* seq, int id, std::size_t pieceBytes);
    bool StartThread();
    // On the thread: every event waiting.
    void ReadEvents();
    void Deliver(const struct snd_seq_event& event);
    // Whether a destination needs pacing: every port but one that says it
    // is software or an application and no hardware.
    bool IsPaced(QvAlsaAddress destination) const;
    // The pacer's writes, under its lock.
    long WritePiece(const QvAlsaRoute& route, const std::uint8_t* data, std::uint32_t length) override;
    long Drain() override;

    _snd_seq* const seq;
    const int id;
    const std::size_t pieceBytes;
    int seqFd = -1;

    // The ports and their connections; held across each delivery, so that
    // a port deleted elsewhere waits for a delivery in progress. Shared, as
    // is closed, with a delivery whose read procedure destroys the client.
    const std::shared_ptr<std::recursive_mutex> portsMutex = std::make_shared<std::recursive_mutex>();
    std::map<int, Port> ports;
    const std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

    QvAlsaMidiCodec decoder;  // the thread's own
    std::vector<std::uint8_t> decoded;
    std::shared_ptr<QvRunLoop> loop;
    std::thread thread;
    // The sequencer's output side and the encoders' use.
    std::unique_ptr<QvAlsaOutputPacer> output;
};
