/*
 * Runs one client of the ALSA sequencer with a thread and run loop of its own. Input wakes the
 * loop, and ReadEvents passes each event to Deliver, which decodes it and calls the port's read
 * procedure on that thread with portsMutex held. Output goes through the pacer, which has the
 * client as its sink and shares the loop. The port table is shared by callers and the thread; its
 * mutex is recursive, so a read procedure may call back into the client or even destroy it.
 */
#include "QvAlsaClient.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <poll.h>
#include <utility>

namespace {

constexpr unsigned int kPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

// Room for an event and its SysEx piece in the sequencer's buffers.
std::size_t EventBytes(std::size_t pieceBytes)
{
    return sizeof(snd_seq_event_t) + pieceBytes;
}

// The most SysEx bytes sent in one event: small, because the kernel hands a
// port's event to its rawmidi buffer whole (4096 bytes on a USB MIDI port)
// and drops what does not fit.
constexpr std::size_t kMaxPieceBytes = 256;

// The largest SysEx piece the client's output pool takes in one event, at
// most kMaxPieceBytes: the pool counts cells of one event's size; the event
// itself takes one, and the kernel refuses an event that needs the whole pool.
std::size_t PieceBytes(snd_seq_t* seq)
{
    snd_seq_client_pool_t* pool = nullptr;
    snd_seq_client_pool_alloca(&pool);
    std::size_t cells = 0;
    if (snd_seq_get_client_pool(seq, pool) >= 0)
        cells = snd_seq_client_pool_get_output_pool(pool);
    // The floor of 3 keeps the subtraction from wrapping and leaves room for one event's size when
    // the pool query failed. With 28-byte events, a pool of 10 cells gives 8 * 28 = 224 bytes, and
    // one of 500 cells is cut to 256.
    return std::min((std::max<std::size_t>(cells, 3) - 2) * sizeof(snd_seq_event_t), kMaxPieceBytes);
}

// Lets the client's input side hold a piece as large as its own output pool
// sends, so that its own SysEx looped back through another client fits. A
// refusal keeps ALSA's defaults: only long pieces from elsewhere suffer.
void MakeRoomForPieces(snd_seq_t* seq, std::size_t pieceBytes)
{
    snd_seq_client_pool_t* pool = nullptr;
    snd_seq_client_pool_alloca(&pool);
    // Room for two pieces: with 28-byte events and 256-byte pieces, 284 / 28 gives 10 cells,
    // doubled to 20. The pool and the buffer below are only ever raised, never shrunk.
    const std::size_t cells = EventBytes(pieceBytes) / sizeof(snd_seq_event_t) * 2;
    if (snd_seq_get_client_pool(seq, pool) >= 0 && snd_seq_client_pool_get_input_pool(pool) < cells) {
        snd_seq_client_pool_set_input_pool(pool, cells);
        static_cast<void>(snd_seq_set_client_pool(seq, pool));
    }
    if (snd_seq_get_input_buffer_size(seq) < 2 * EventBytes(pieceBytes))
        static_cast<void>(snd_seq_set_input_buffer_size(seq, 2 * EventBytes(pieceBytes)));
}

void AddressEvent(snd_seq_event_t& event, int port, QvAlsaAddress destination)
{
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_dest(&event, destination.client, destination.port);
    // Direct events bypass the sequencer's queues and go out when written, so any timing has to
    // happen before this point.
    snd_seq_ev_set_direct(&event);
}

}  // namespace

std::unique_ptr<QvAlsaClient> QvAlsaClient::Open(const std::string& name, std::string& reason)
{
    snd_seq_t* seq = nullptr;
    // Non-blocking mode lets ReadEvents drain the input until -EAGAIN; a blocking read would hold
    // up the run loop and everything else on it.
    int result = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (result < 0) {
        reason = snd_strerror(result);
        return nullptr;
    }
    result = snd_seq_set_client_name(seq, name.c_str());
    // A failed rename is carried into id, so one branch handles both errors and closes the handle.
    const int id = result < 0 ? result : snd_seq_client_id(seq);
    if (id < 0) {
        reason = snd_strerror(id);
        snd_seq_close(seq);
        return nullptr;
    }
    const std::size_t pieceBytes = PieceBytes(seq);
    MakeRoomForPieces(seq, pieceBytes);
    // From here the client owns seq: the early returns below rely on its destructor to stop the
    // thread and close the handle.
    std::unique_ptr<QvAlsaClient> client(new QvAlsaClient(seq, id, pieceBytes));
    if (!client->decoder.IsReady() || !client->StartThread()) {
        reason = "the client's read thread could not start";
        return nullptr;
    }
    QvAlsaOutputPacer::Pace pace;
    pace.pieceBytes = std::uint32_t(pieceBytes);
    QvAlsaOutputPacer::Sink& sink = *client;
    // Made last because it needs the loop that StartThread sets. Input is already being watched,
    // but without ports Deliver drops whatever arrives.
    client->output = std::make_unique<QvAlsaOutputPacer>(sink, QvMidiPlatform::GetClock(), client->loop, pace);
    if (!client->output->IsReady()) {
        reason = "the client's output timer could not be made";
        return nullptr;
    }
    return client;
}

QvAlsaClient::QvAlsaClient(snd_seq_t* seqIn, int idIn, std::size_t pieceBytesIn)
    : seq(seqIn), id(idIn), pieceBytes(pieceBytesIn), decoder(pieceBytesIn)
{
}

bool QvAlsaClient::StartThread()
{
    struct pollfd descriptor = {};
    // The watch covers a single descriptor, so any other count is treated as a failure, before a
    // thread exists.
    if (snd_seq_poll_descriptors(seq, &descriptor, 1, POLLIN) != 1)
        return false;
    seqFd = descriptor.fd;
    std::promise<std::shared_ptr<QvRunLoop>> started;
    std::future<std::shared_ptr<QvRunLoop>> running = started.get_future();
    // The loop is obtained on the new thread itself and handed back through the promise. Waiting
    // for it ensures that loop is set before the watch is added.
    thread = std::thread([&started] {
        const std::shared_ptr<QvRunLoop> own = QvRunLoop::Current();
        started.set_value(own);
        own->Run();
    });
    loop = running.get();
    return loop->AddWatch(seqFd, POLLIN, [this](short) { ReadEvents(); }) != 0;
}

QvAlsaClient::~QvAlsaClient()
{
    // Numbers are copied first because DeletePort erases from the table being walked. The lock is
    // also free again before the join, as the thread may be waiting for it in Deliver.
    std::vector<int> numbers;
    {
        std::lock_guard<std::recursive_mutex> lock(*portsMutex);
        for (const auto& [number, port] : ports)
            numbers.push_back(number);
    }
    for (const int number : numbers)
        static_cast<void>(DeletePort(number));  // the client's end takes every port with it anyway
    // Null when Open gave up before the thread was started.
    if (loop) {
        loop->Stop();
        // True when a read procedure destroys the client; a thread cannot join itself, so it is
        // detached and ReadEvents leaves its loop on seeing closed.
        if (thread.get_id() == std::this_thread::get_id()) {
            closed->store(true);  // the delivery in progress touches nothing of ours after this
            thread.detach();
        } else {
            thread.join();
        }
    }
    // Goes before seq is closed, because the pacer's sends write to that handle.
    output.reset();  // sends still queued complete as not sent
    snd_seq_close(seq);
}

// A read procedure makes an input port, which other clients may write to; without one it is an
// output port with an encoder. Returns the port's number or a negative error code.
int QvAlsaClient::CreatePort(const std::string& name, QvMidiReadProc readProc, void* readContext)
{
    const unsigned int caps = readProc != nullptr ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                                                  : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    Port port{readProc, readContext, {}, nullptr};
    if (readProc == nullptr) {
        // Made before the sequencer port, so that a failure leaves nothing to undo.
        port.encoder = std::make_shared<QvAlsaMidiCodec>(pieceBytes);
        if (!port.encoder->IsReady())
            return -ENOMEM;
    }
    const int number = snd_seq_create_simple_port(seq, name.c_str(), caps, kPortType);
    if (number >= 0) {
        std::lock_guard<std::recursive_mutex> lock(*portsMutex);
        ports[number] = std::move(port);
    }
    return number;
}

QvMidiResult QvAlsaClient::DeletePort(int number)
{
    // Declared outside the locked block, so what the port held is released after the mutex. A Send
    // under way keeps its own share of the encoder.
    Port gone;
    {
        // Waits for a delivery to the port in progress on the thread.
        std::lock_guard<std::recursive_mutex> lock(*portsMutex);
        const auto found = ports.find(number);
        if (found == ports.end())
            return kQvMidiErrInvalidRef;
        gone = std::move(found->second);
        ports.erase(found);
    }
    static_cast<void>(snd_seq_delete_simple_port(seq, number));  // gone from our table either way
    return kQvMidiOK;
}

bool QvAlsaClient::HasOutputPort(int& port) const
{
    std::lock_guard<std::recursive_mutex> lock(*portsMutex);
    for (const auto& [number, entry] : ports) {
        if (entry.readProc == nullptr) {
            port = number;
            return true;
        }
    }
    return false;
}

QvMidiResult QvAlsaClient::Connect(int number, QvAlsaAddress source, void* connectionContext)
{
    std::lock_guard<std::recursive_mutex> lock(*portsMutex);
    const auto found = ports.find(number);
    if (found == ports.end() || found->second.readProc == nullptr)
        return kQvMidiErrInvalidRef;
    // A source already connected is not subscribed again; only its context is replaced. The lock
    // spans both steps, so Deliver cannot meet an event of the new source before its context is
    // stored.
    if (found->second.connections.count(source) == 0) {
        const int result = snd_seq_connect_from(seq, number, source.client, source.port);
        if (result < 0)
            return QvAlsaSendResult(result);
    }
    found->second.connections[source] = connectionContext;
    return kQvMidiOK;
}

QvMidiResult QvAlsaClient::Disconnect(int number, QvAlsaAddress source)
{
    std::lock_guard<std::recursive_mutex> lock(*portsMutex);
    const auto found = ports.find(number);
    // Erasing the entry is what stops delivery, since Deliver drops events from sources without
    // one.
    if (found == ports.end() || found->second.connections.erase(source) == 0)
        return kQvMidiErrInvalidRef;
    static_cast<void>(snd_seq_disconnect_from(seq, number, source.client, source.port));  // no longer delivered
    return kQvMidiOK;
}

QvMidiResult QvAlsaClient::Send(int number, QvAlsaAddress destination, const QvMidiPlatformPacket* packets,
                                std::uint32_t count)
{
    std::shared_ptr<QvAlsaMidiCodec> encoder;  // outlives the port's deletion meanwhile
    {
        std::lock_guard<std::recursive_mutex> portsLock(*portsMutex);
        const auto found = ports.find(number);
        if (found == ports.end() || found->second.encoder == nullptr)
            return kQvMidiErrInvalidRef;
        encoder = found->second.encoder;
    }
    // Packets are joined into one byte stream, so a message split across them is encoded whole:
    // 256 and 44 bytes become 300. The closure owns this copy and does not depend on the caller's
    // packets.
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), packets[i].data, packets[i].data + packets[i].length);
    return output->SendMessage(destination, [this, number, destination, encoder, bytes = std::move(bytes)]() -> long {
        // The event callback captures nothing, so its target and the running result travel through
        // this record.
        struct Sending {
            snd_seq_t* seq;
            int port;
            QvAlsaAddress destination;
            long answer;
        } sending{seq, number, destination, 0};
        encoder->Encode(
            bytes.data(), bytes.size(),
            [](snd_seq_event& event, void* context) {
                auto* to = static_cast<Sending*>(context);
                if (to->answer < 0)
                    return;  // the first failure ends the send
                AddressEvent(event, to->port, to->destination);
                to->answer = snd_seq_event_output_direct(to->seq, &event);
            },
            &sending);
        if (sending.answer < 0)
            encoder->Reset();  // a message cut short must not lend its status to the next send
        return sending.answer;
    });
}

QvMidiResult QvAlsaClient::SendSysEx(int port, QvAlsaAddress destination, QvMidiSysExRequest* request)
{
    return output->SendSysEx({port, destination, IsPaced(destination)}, request);
}

// Decides whether SysEx to a port is paced. A port that cannot be queried or is marked as hardware
// is paced, even if also marked as software; only a purely software or application port is not. A
// port made with kPortType, for instance, is unpaced.
bool QvAlsaClient::IsPaced(QvAlsaAddress destination) const
{
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_any_port_info(seq, destination.client, destination.port, info) < 0)
        return true;
    const unsigned int type = snd_seq_port_info_get_type(info);
    const bool software = (type & (SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_APPLICATION)) != 0;
    return (type & SND_SEQ_PORT_TYPE_HARDWARE) != 0 || !software;
}

long QvAlsaClient::WritePiece(const QvAlsaRoute& route, const std::uint8_t* data, std::uint32_t length)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = SND_SEQ_EVENT_SYSEX;
    // The event stores only a pointer, so data must stay valid until the output call returns. The
    // cast is there because ALSA's interface takes a non-const pointer.
    snd_seq_ev_set_variable(&event, length, const_cast<std::uint8_t*>(data));
    AddressEvent(event, route.port, route.destination);
    return snd_seq_event_output_direct(seq, &event);
}

long QvAlsaClient::Drain() { return snd_seq_drain_output(seq); }

void QvAlsaClient::ReadEvents()
{
    const std::shared_ptr<std::atomic<bool>> ended = closed;  // a read procedure may destroy the client
    while (!ended->load()) {
        snd_seq_event_t* event = nullptr;
        const int result = snd_seq_event_input(seq, &event);
        if (result == -EAGAIN)
            return;
        // An overrun loses events but does not end the pass; what is still queued is read next.
        if (result == -ENOSPC) {
            QvMidiPlatform::Log("ALSA MIDI: input overran; events were lost\n", 2);
            continue;
        }
        if (result < 0 || event == nullptr)
            return;
        // The event lies in ALSA's input buffer and is valid only until the next read, so Deliver
        // has to finish with it before returning.
        Deliver(*event);
    }
}

void QvAlsaClient::Deliver(const snd_seq_event_t& event)
{
    const std::shared_ptr<std::recursive_mutex> mutex = portsMutex;  // outlives the lock even if the client goes
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    const auto port = ports.find(event.dest.port);
    if (port == ports.end() || port->second.readProc == nullptr)
        return;
    // Events sent straight to the port by a source that was never connected are dropped here, as
    // there is no connection context for them.
    const auto connection = port->second.connections.find({event.source.client, event.source.port});
    if (connection == port->second.connections.end())
        return;
    decoded.clear();
    if (!decoder.Decode(event, decoded))
        return;
    // Rounds up: 300 decoded bytes give (300 + 255) / 256 = 2 packets, of 256 and 44 bytes, while
    // exactly 256 give one. Their timeStamp stays 0, meaning now.
    std::vector<QvMidiPlatformPacket> packets((decoded.size() + QvMidiPlatformPacket::kMaxBytes - 1) /
                                              QvMidiPlatformPacket::kMaxBytes);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::size_t at = i * QvMidiPlatformPacket::kMaxBytes;
        packets[i].length = std::uint16_t(std::min<std::size_t>(QvMidiPlatformPacket::kMaxBytes, decoded.size() - at));
        std::copy_n(decoded.begin() + std::ptrdiff_t(at), packets[i].length, packets[i].data);
    }
    // Must stay the last use of port, connection and the members: the read procedure may
    // disconnect, delete the port or destroy the client. The packets are local and outlast that.
    port->second.readProc(packets.data(), std::uint32_t(packets.size()), port->second.readContext, connection->second);
}
