// The Linux backend of QvMidiPlatform: the ALSA sequencer. Devices are the
// other clients (never ours, never the system client 0) that have ports
// others may subscribe to; sources are their readable ports and destinations
// their writable ones, listed afresh at each call in the sequencer's order
// and named by QvAlsaNaming. Each client made here is one duplex sequencer
// client with its own read thread (QvAlsaClient). Without the sequencer it
// says so once, with a level-2 log line naming the reason; then the lists
// are empty and every client creation fails. Made by QvMidiPlatform::Choose;
// any thread.
#pragma once

#include "QvAlsaClient.h"
#include "QvAlsaNaming.h"
#include "QvMidiPlatform.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QvAlsaMidiSystem : public QvMidiPlatform {
public:
    // sequencerPath: the device node whose absence means "no sequencer";
    // sysfsRoot: where the cards' USB ids are read.
    explicit QvAlsaMidiSystem(std::string sequencerPath = "/dev/snd/seq", std::string sysfsRoot = "/sys");
    ~QvAlsaMidiSystem() override;

    QvMidiResult ClientCreate(const std::string& name, QvMidiRef& client) override;
    QvMidiResult ClientDispose(QvMidiRef client) override;
    std::uint32_t GetNumberOfDevices() override;
    QvMidiRef GetDevice(std::uint32_t index) override;
    std::uint32_t GetNumberOfSources() override;
    QvMidiRef GetSource(std::uint32_t index) override;
    std::uint32_t GetNumberOfDestinations() override;
    QvMidiRef GetDestination(std::uint32_t index) override;
    QvMidiResult EndpointGetEntity(QvMidiRef endpoint, QvMidiRef& entity) override;
    QvMidiResult EntityGetDevice(QvMidiRef entity, QvMidiRef& device) override;
    QvMidiResult GetStringProperty(QvMidiRef object, const std::string& property, std::string& value) override;
    QvMidiResult SetStringProperty(QvMidiRef object, const std::string& property, const std::string& value) override;
    QvMidiResult GetIntegerProperty(QvMidiRef object, const std::string& property, std::int32_t& value) override;
    QvMidiResult SetIntegerProperty(QvMidiRef object, const std::string& property, std::int32_t value) override;
    QvMidiResult InputPortCreate(QvMidiRef client, const std::string& name, QvMidiReadProc readProc, void* readContext,
                                 QvMidiRef& port) override;
    QvMidiResult OutputPortCreate(QvMidiRef client, const std::string& name, QvMidiRef& port) override;
    QvMidiResult PortDispose(QvMidiRef port) override;
    QvMidiResult PortConnectSource(QvMidiRef port, QvMidiRef source, void* connectionContext) override;
    QvMidiResult PortDisconnectSource(QvMidiRef port, QvMidiRef source) override;
    QvMidiResult Send(QvMidiRef port, QvMidiRef destination, const QvMidiPlatformPacket* packets,
                      std::uint32_t count) override;
    QvMidiResult SendSysEx(QvMidiSysExRequest* request) override;
    // Nothing to restart: no ALSA device carries the properties that ask for it.
    QvMidiResult Restart() override { return kQvMidiOK; }
    std::string WhyUnavailable() override;

private:
    // One other client as listed: its ports others may subscribe to.
    struct ListedPort {
        int port = 0;
        bool source = false;
        bool destination = false;
    };
    struct ListedClient {
        int client = 0;
        std::vector<ListedPort> ports;
        QvAlsaClientNames names;  // endpoints parallel to ports
    };
    using Listing = std::vector<ListedClient>;
    struct OwnPort {
        QvMidiRef client = 0;
        int number = 0;
    };

    // False, said once, when there is no sequencer to use.
    bool Available();
    void ReportUnavailable(const std::string& reason);
    Listing List();
    // The listed endpoints of one direction, in order.
    std::vector<QvMidiRef> Endpoints(bool sources);
    std::shared_ptr<QvAlsaClient> FindClient(QvMidiRef client);
    // The client and port number of one of our ports.
    std::shared_ptr<QvAlsaClient> FindPort(QvMidiRef port, int& number);
    QvMidiResult CreatePort(QvMidiRef client, const std::string& name, QvMidiReadProc readProc, void* readContext,
                            QvMidiRef& port);
    // The name of a listed object, or why there is none.
    QvMidiResult FindName(QvMidiRef object, std::string& name);

    const std::string sequencerPath;
    const std::string sysfsRoot;

    std::mutex mutex;
    std::optional<std::string> unavailable;  // the reason, once known
    std::map<QvMidiRef, std::shared_ptr<QvAlsaClient>> clients;
    std::map<QvMidiRef, OwnPort> ports;
    QvMidiRef nextRef = 1;
};
