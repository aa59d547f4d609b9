/*
 * Maps the integer references callers hold onto sequencer addresses and onto this object's own
 * clients and ports. References to other clients' objects are pure arithmetic on client and port
 * number, checked against a fresh listing when a name, entity or device is asked for; references
 * to our own objects are keys into two maps guarded by one mutex. Calls on a port look up its
 * client under that mutex, take a shared pointer, release the mutex and only then call the client,
 * so slow or re-entrant client work runs without it. Once the sequencer has been reported
 * unavailable, that state lasts for the object's lifetime.
 */
#include "QvAlsaMidiSystem.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {

// References to other clients' objects carry their address; ours count up
// from kOwnRefs, above every address.
enum Kind : QvMidiRef { kDevice = 1, kEntity, kSource, kDestination };
// The largest address reference is a destination at client 255, port 255, which is 0x4FFFF, so the
// two ranges cannot meet. Clients and ports draw on the same counter, so no number names one of
// each.
constexpr QvMidiRef kOwnRefs = 0x01000000;

// Packs the kind above bit 16, the client in bits 8 to 15 and the port in bits 0 to 7. Source port
// 1 of client 20 becomes 0x31401. Nothing is masked, so both numbers must fit in eight bits or
// they would spill into the next field.
QvMidiRef RefOf(Kind kind, int client, int port)
{
    return kind << 16 | QvMidiRef(client) << 8 | QvMidiRef(port);
}
// Yields 0, which is no enumerator, for our own references and for the null reference. A value
// such as 0x50000 still comes out as 5, so callers compare against the kinds they accept.
Kind KindOf(QvMidiRef ref)
{
    return ref < kOwnRefs ? Kind(ref >> 16) : Kind(0);
}
// Reverses RefOf without looking at the kind: 0x31401 gives client 20, port 1. The result means
// something only once KindOf has accepted the reference.
QvAlsaAddress AddressOf(QvMidiRef ref)
{
    return {int(ref >> 8 & 0xFF), int(ref & 0xFF)};
}

// ALSA's own error messages go to the MIDI log instead of standard error.
void LogAlsaError(const char* file, int line, const char* function, int, const char* format, ...)
{
    // vsnprintf cuts a longer message to 511 characters and still terminates it.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    QvMidiPlatform::Log(
        std::string("ALSA: ") + text + " (" + file + ":" + std::to_string(line) + ", " + function + ")\n", 1);
}

// A sequencer handle for listing: one of our clients when there is one, else
// a short-lived client of its own.
class QueryHandle {
public:
    explicit QueryHandle(std::shared_ptr<QvAlsaClient> clientIn) : client(std::move(clientIn))
    {
        // Sharing ownership keeps the borrowed handle open for the whole query, even if another
        // thread disposes of that client meanwhile.
        if (client)
            seq = client->Handle();
        else if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
            seq = nullptr;
        else
            temporary = true;
    }
    ~QueryHandle()
    {
        // A borrowed handle belongs to its QvAlsaClient, so only the one opened here is closed.
        if (temporary)
            snd_seq_close(seq);
    }
    // A copy of a temporary handle would close the same sequencer handle twice.
    QueryHandle(const QueryHandle&) = delete;
    QueryHandle& operator=(const QueryHandle&) = delete;

    snd_seq_t* Get() const { return seq; }

private:
    std::shared_ptr<QvAlsaClient> client;
    snd_seq_t* seq = nullptr;
    bool temporary = false;
};

// Needs the direction bit and its subscription bit together: a port that can be read but not
// subscribed to is left out, as is one marked NO_EXPORT.
bool Subscribable(unsigned int caps, unsigned int direction, unsigned int subscription)
{
    return (caps & direction) != 0 && (caps & subscription) != 0 && (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
}

}  // namespace

QvAlsaMidiSystem::QvAlsaMidiSystem(std::string sequencerPathIn, std::string sysfsRootIn)
    : sequencerPath(std::move(sequencerPathIn)), sysfsRoot(std::move(sysfsRootIn))
{
    // ALSA keeps one error handler per process, so this also catches messages from any other use
    // of the library in it.
    snd_lib_error_set_handler(&LogAlsaError);
}

QvAlsaMidiSystem::~QvAlsaMidiSystem()
{
    // Declared outside the locked block so that the clients are destroyed after the mutex is
    // released. Closing one stops its thread, and a read procedure still running there may need
    // this mutex to finish.
    std::map<QvMidiRef, std::shared_ptr<QvAlsaClient>> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing.swap(clients);
        ports.clear();
    }
}

bool QvAlsaMidiSystem::Available()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (unavailable)
            return false;
    }
    // Tests only that the node exists. A node that exists but cannot be opened shows up later,
    // when a client is opened.
    if (::access(sequencerPath.c_str(), F_OK) != 0) {
        ReportUnavailable(sequencerPath + " is missing");
        return false;
    }
    return true;
}

void QvAlsaMidiSystem::ReportUnavailable(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The first reason stays and later ones are dropped, which also limits the log line to
        // one. Logging happens after the lock is released.
        if (unavailable)
            return;
        unavailable = "the ALSA sequencer is not available (" + reason + ")";
    }
    Log("ALSA MIDI: the ALSA sequencer is not available (" + reason + "): no MIDI ports\n", 2);
}

std::string QvAlsaMidiSystem::WhyUnavailable()
{
    if (Available())
        return {};
    std::lock_guard<std::mutex> lock(mutex);
    // The optional is set here: Available returns false only after a reason has been stored, and
    // nothing clears it afterwards.
    return *unavailable;
}

QvMidiResult QvAlsaMidiSystem::ClientCreate(const std::string& name, QvMidiRef& client)
{
    client = 0;
    if (!Available())
        return kQvMidiErrNoBackend;
    if (name.empty())
        return kQvMidiErrBadArgument;
    std::string reason;
    std::shared_ptr<QvAlsaClient> opened = QvAlsaClient::Open(name, reason);
    if (!opened) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            first = clients.empty();
        }
        // Without any client the sequencer is out of reach; a later refusal is that client's alone.
        if (first)
            ReportUnavailable(reason);
        else
            Log("ALSA MIDI: no sequencer client \"" + name + "\": " + reason + "\n", 2);
        return kQvMidiErrNoBackend;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The counter starts at 1, so the first reference handed out is 0x01000001. It is advanced
    // only under the mutex.
    client = kOwnRefs + nextRef++;
    clients[client] = std::move(opened);
    return kQvMidiOK;
}

QvMidiResult QvAlsaMidiSystem::ClientDispose(QvMidiRef client)
{
    // Outlives the lock below, so if this was the last holder the client closes with the mutex
    // free.
    std::shared_ptr<QvAlsaClient> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = clients.find(client);
        if (found == clients.end())
            return kQvMidiErrInvalidRef;
        closing = std::move(found->second);
        clients.erase(found);
        // Port references go in the same locked step as their client, which is what lets FindPort
        // use clients.at without a check.
        for (auto port = ports.begin(); port != ports.end();)
            port = port->second.client == client ? ports.erase(port) : std::next(port);
    }
    return kQvMidiOK;  // the client closes with its ports when the last holder lets go
}

std::shared_ptr<QvAlsaClient> QvAlsaMidiSystem::FindClient(QvMidiRef client)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = clients.find(client);
    return found != clients.end() ? found->second : nullptr;
}

std::shared_ptr<QvAlsaClient> QvAlsaMidiSystem::FindPort(QvMidiRef port, int& number)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = ports.find(port);
    if (found == ports.end())
        return nullptr;
    number = found->second.number;
    // Cannot throw: a port is entered only while its client is in the map and leaves together with
    // it. The returned pointer keeps the client alive after the lock ends.
    return clients.at(found->second.client);
}

QvAlsaMidiSystem::Listing QvAlsaMidiSystem::List()
{
    Listing listing;
    if (!Available())
        return listing;
    std::vector<int> own;
    std::shared_ptr<QvAlsaClient> any;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [ref, client] : clients) {
            own.push_back(client->Id());
            any = client;
        }
    }
    const QueryHandle query(any);
    // A handle that cannot be opened gives an empty list for this call only; the sequencer is not
    // marked unavailable, so the next call tries again.
    if (query.Get() == nullptr)
        return listing;
    // Covers the short-lived client, which would otherwise list itself. With a borrowed handle the
    // number is merely in the list twice.
    own.push_back(snd_seq_client_id(query.Get()));
    const QvAlsaNaming naming(sysfsRoot, GetUsbNaming());

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    // The query looks for the next number above the one given, so -1 makes it start at client 0.
    // The port query below starts the same way.
    snd_seq_client_info_set_client(clientInfo, -1);
    while (snd_seq_query_next_client(query.Get(), clientInfo) >= 0) {
        const int client = snd_seq_client_info_get_client(clientInfo);
        if (client == SND_SEQ_CLIENT_SYSTEM || std::find(own.begin(), own.end(), client) != own.end())
            continue;
        ListedClient listed{client, {}, {}};
        std::vector<std::string> portNames;
        snd_seq_port_info_set_client(portInfo, client);
        snd_seq_port_info_set_port(portInfo, -1);
        while (snd_seq_query_next_port(query.Get(), portInfo) >= 0) {
            const unsigned int caps = snd_seq_port_info_get_capability(portInfo);
            const ListedPort port{snd_seq_port_info_get_port(portInfo),
                                  Subscribable(caps, SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_CAP_SUBS_READ),
                                  Subscribable(caps, SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_CAP_SUBS_WRITE)};
            if (!port.source && !port.destination)
                continue;
            listed.ports.push_back(port);
            // Grows in step with listed.ports, so that index i means the same port in both and in
            // the endpoint names that FindName reads.
            portNames.emplace_back(snd_seq_port_info_get_name(portInfo));
        }
        if (listed.ports.empty())
            continue;
        listed.names =
            naming.Name(snd_seq_client_info_get_name(clientInfo), snd_seq_client_info_get_card(clientInfo), portNames);
        listing.push_back(std::move(listed));
    }
    return listing;
}

std::vector<QvMidiRef> QvAlsaMidiSystem::Endpoints(bool sources)
{
    std::vector<QvMidiRef> endpoints;
    for (const ListedClient& client : List()) {
        for (const ListedPort& port : client.ports) {
            // A port open both ways appears in both lists, under two references that differ only
            // in their kind.
            if (sources ? port.source : port.destination)
                endpoints.push_back(RefOf(sources ? kSource : kDestination, client.client, port.port));
        }
    }
    return endpoints;
}

std::uint32_t QvAlsaMidiSystem::GetNumberOfDevices()
{
    return std::uint32_t(List().size());
}

QvMidiRef QvAlsaMidiSystem::GetDevice(std::uint32_t index)
{
    const Listing listing = List();
    // An index past the end gives the null reference. That can happen even just after counting,
    // since each call lists again and a client may have left in between.
    return index < listing.size() ? RefOf(kDevice, listing[index].client, 0) : 0;
}

std::uint32_t QvAlsaMidiSystem::GetNumberOfSources()
{
    return std::uint32_t(Endpoints(true).size());
}

QvMidiRef QvAlsaMidiSystem::GetSource(std::uint32_t index)
{
    const std::vector<QvMidiRef> sources = Endpoints(true);
    return index < sources.size() ? sources[index] : 0;
}

std::uint32_t QvAlsaMidiSystem::GetNumberOfDestinations()
{
    return std::uint32_t(Endpoints(false).size());
}

QvMidiRef QvAlsaMidiSystem::GetDestination(std::uint32_t index)
{
    const std::vector<QvMidiRef> destinations = Endpoints(false);
    return index < destinations.size() ? destinations[index] : 0;
}

QvMidiResult QvAlsaMidiSystem::FindName(QvMidiRef object, std::string& name)
{
    const Kind kind = KindOf(object);
    const QvAlsaAddress address = AddressOf(object);
    // Turns away the null reference, our own clients and ports, and kinds beyond kDestination
    // before any listing is made.
    if (kind < kDevice || kind > kDestination)
        return kQvMidiErrInvalidRef;
    for (const ListedClient& client : List()) {
        if (client.client != address.client)
            continue;
        if (kind == kDevice && address.port == 0) {
            name = client.names.device;
            return kQvMidiOK;
        }
        for (std::size_t i = 0; i < client.ports.size(); ++i) {
            const ListedPort& port = client.ports[i];
            // An entity stands for the port as a whole, so either direction will do; an endpoint
            // must still offer its own. A device reference with a nonzero port gets this far and
            // is refused by the kind test below.
            const bool fits = kind == kEntity || (kind == kSource ? port.source : port.destination);
            if (port.port == address.port && fits && kind != kDevice) {
                name = client.names.endpoints[i];
                return kQvMidiOK;
            }
        }
    }
    return kQvMidiErrInvalidRef;
}

QvMidiResult QvAlsaMidiSystem::EndpointGetEntity(QvMidiRef endpoint, QvMidiRef& entity)
{
    std::string name;
    const Kind kind = KindOf(endpoint);
    // FindName serves as the existence test and the name is dropped. Source 0x31401 then gives
    // entity 0x21401, and EntityGetDevice turns that into device 0x11400.
    if ((kind != kSource && kind != kDestination) || FindName(endpoint, name) != kQvMidiOK)
        return kQvMidiErrInvalidRef;
    entity = RefOf(kEntity, AddressOf(endpoint).client, AddressOf(endpoint).port);
    return kQvMidiOK;
}

QvMidiResult QvAlsaMidiSystem::EntityGetDevice(QvMidiRef entity, QvMidiRef& device)
{
    std::string name;
    if (KindOf(entity) != kEntity || FindName(entity, name) != kQvMidiOK)
        return kQvMidiErrInvalidRef;
    device = RefOf(kDevice, AddressOf(entity).client, 0);
    return kQvMidiOK;
}

// ALSA objects have a name and nothing else of the Mac's properties, and
// none can be set.
QvMidiResult QvAlsaMidiSystem::GetStringProperty(QvMidiRef object, const std::string& property, std::string& value)
{
    std::string name;
    const QvMidiResult found = FindName(object, name);
    // The object is checked before the property, so a reference to something gone reports that
    // rather than a missing property.
    if (found != kQvMidiOK)
        return found;
    if (property != kQvMidiPropertyName)
        return kQvMidiErrNoProperty;
    value = name;
    return kQvMidiOK;
}

QvMidiResult QvAlsaMidiSystem::SetStringProperty(QvMidiRef object, const std::string&, const std::string&)
{
    std::string name;
    const QvMidiResult found = FindName(object, name);
    return found != kQvMidiOK ? found : kQvMidiErrNoProperty;
}

QvMidiResult QvAlsaMidiSystem::GetIntegerProperty(QvMidiRef object, const std::string&, std::int32_t&)
{
    std::string name;
    const QvMidiResult found = FindName(object, name);
    return found != kQvMidiOK ? found : kQvMidiErrNoProperty;
}

QvMidiResult QvAlsaMidiSystem::SetIntegerProperty(QvMidiRef object, const std::string&, std::int32_t)
{
    std::string name;
    const QvMidiResult found = FindName(object, name);
    return found != kQvMidiOK ? found : kQvMidiErrNoProperty;
}

QvMidiResult QvAlsaMidiSystem::CreatePort(QvMidiRef client, const std::string& name, QvMidiReadProc readProc,
                                          void* readContext, QvMidiRef& port)
{
    port = 0;
    const std::shared_ptr<QvAlsaClient> owner = FindClient(client);
    if (!owner)
        return kQvMidiErrInvalidRef;
    if (name.empty())
        return kQvMidiErrBadArgument;
    // Runs without the mutex, hence the second look at the clients map below before the port is
    // entered.
    const int number = owner->CreatePort(name, readProc, readContext);
    if (number < 0)
        return QvAlsaSendResult(number);
    std::lock_guard<std::mutex> lock(mutex);
    if (clients.count(client) == 0)
        return kQvMidiErrInvalidRef;  // disposed meanwhile; the port went with it
    port = kOwnRefs + nextRef++;
    ports[port] = {client, number};
    return kQvMidiOK;
}

QvMidiResult QvAlsaMidiSystem::InputPortCreate(QvMidiRef client, const std::string& name, QvMidiReadProc readProc,
                                               void* readContext, QvMidiRef& port)
{
    // A null procedure is how the client recognises an output port, so letting it through would
    // create the wrong kind.
    if (readProc == nullptr) {
        port = 0;
        return kQvMidiErrBadArgument;
    }
    return CreatePort(client, name, readProc, readContext, port);
}

QvMidiResult QvAlsaMidiSystem::OutputPortCreate(QvMidiRef client, const std::string& name, QvMidiRef& port)
{
    return CreatePort(client, name, nullptr, nullptr, port);
}

QvMidiResult QvAlsaMidiSystem::PortDispose(QvMidiRef port)
{
    int number = 0;
    const std::shared_ptr<QvAlsaClient> owner = FindPort(port, number);
    if (!owner)
        return kQvMidiErrInvalidRef;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The reference goes first, so later lookups fail while the port is being deleted.
        // DeletePort may wait for a running read procedure, which could itself call into this
        // object, so it must run without the mutex.
        ports.erase(port);
    }
    return owner->DeletePort(number);
}

QvMidiResult QvAlsaMidiSystem::PortConnectSource(QvMidiRef port, QvMidiRef source, void* connectionContext)
{
    int number = 0;
    const std::shared_ptr<QvAlsaClient> owner = FindPort(port, number);
    if (!owner || KindOf(source) != kSource)
        return kQvMidiErrInvalidRef;
    return owner->Connect(number, AddressOf(source), connectionContext);
}

QvMidiResult QvAlsaMidiSystem::PortDisconnectSource(QvMidiRef port, QvMidiRef source)
{
    int number = 0;
    const std::shared_ptr<QvAlsaClient> owner = FindPort(port, number);
    if (!owner || KindOf(source) != kSource)
        return kQvMidiErrInvalidRef;
    return owner->Disconnect(number, AddressOf(source));
}

QvMidiResult QvAlsaMidiSystem::Send(QvMidiRef port, QvMidiRef destination, const QvMidiPlatformPacket* packets,
                                    std::uint32_t count)
{
    if (packets == nullptr && count > 0)
        return kQvMidiErrBadArgument;
    // All lengths are checked before anything is sent, so one oversized packet rejects the whole
    // call instead of leaving it half sent.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (packets[i].length > QvMidiPlatformPacket::kMaxBytes)
            return kQvMidiErrBadArgument;
    }
    int number = 0;
    const std::shared_ptr<QvAlsaClient> owner = FindPort(port, number);
    if (!owner || KindOf(destination) != kDestination)
        return kQvMidiErrInvalidRef;
    return owner->Send(number, AddressOf(destination), packets, count);
}

QvMidiResult QvAlsaMidiSystem::SendSysEx(QvMidiSysExRequest* request)
{
    if (request == nullptr || (request->data == nullptr && request->bytesToSend > 0))
        return kQvMidiErrBadArgument;
    if (KindOf(request->destination) != kDestination)
        return kQvMidiErrInvalidRef;
    // The request names no port: it leaves from an output port of ours.
    std::vector<std::shared_ptr<QvAlsaClient>> candidates;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied out so that the clients are called without the mutex. The map is ordered by
        // reference, so the earliest created client comes first.
        for (const auto& [ref, client] : clients)
            candidates.push_back(client);
    }
    for (const std::shared_ptr<QvAlsaClient>& client : candidates) {
        int port = 0;
        // The first client with an output port decides the result; if its send fails or is busy,
        // no other client is tried.
        if (client->HasOutputPort(port))
            return client->SendSysEx(port, AddressOf(request->destination), request);
    }
    return kQvMidiErrInvalidRef;
}
