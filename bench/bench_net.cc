// TLS sockets against their peers, over the loopback test server started in
// the same run with certificates made by tools/make_test_certs.py:
// - throughput: 256 MiB sent by the server after the handshake, received by
//   our ssl:// client and by `openssl s_client -quiet` (median of five runs);
// - latency: 1000 round trips of 16 bytes on an idle connection, written
//   from the benchmark thread and echoed back to the read thread, beside the
//   bare OpenSSL write-and-read loop.
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvLoopbackServer.h"
#include "QvNetworkMac.h"
#include "QvTempFolder.h"
#include "QvTrace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = qvbench::RunClock;
// The shift gives 268,435,456 bytes. The server is told to send this amount, and the ours side
// checks its received count against it.
constexpr std::size_t kThroughputBytes = std::size_t{256} << 20;
constexpr int kRuns = 5;
constexpr int kRoundTrips = 1000;
constexpr u32 kMessageSize = 16;

// Folder with the certificate files. main sets it before the cases run, because ServerOptions and
// both peers build their paths from it when called.
std::string certs;

// Settings shared by the four cases, so ours and peer meet the same TLS server. The echo cases
// leave bytes at zero; the throughput cases pass the amount to send.
QvLoopbackServer::Options ServerOptions(QvLoopbackServer::Behaviour behaviour, std::size_t bytes = 0)
{
    QvLoopbackServer::Options options;
    options.tls = true;
    options.behaviour = behaviour;
    options.sendBytes = bytes;
    options.certificateFile = certs + "/localhost.pem";
    options.keyFile = certs + "/localhost.key";
    return options;
}

// Counts received bytes and notes the TLS session and the disconnect; the
// benchmark thread waits on it.
struct Receiver {
    // The context is the Receiver handed to OpenTls, so that object has to outlive the client.
    // State changes under the mutex, which lets a waiter test its condition without missing an
    // update.
    static i32 Callback(i32 event, IQvNetClient*, void* context, u8*, u32 length)
    {
        auto* self = static_cast<Receiver*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (event == kQvNetEvtData)
            self->bytes += length;
        else if (event == kQvNetEvtSecure)
            self->secure = true;
        else if (event == kQvNetErrDisconnected)
            self->ended = true;
        // Waiters look at different fields (bytes, secure or ended), so any event wakes them and
        // their own predicate decides whether to go on.
        self->changed.notify_all();
        return 0;
    }

    // The total counts from the start of the connection, not from this call. Bytes that arrived
    // before the wait began satisfy it at once; after 10 seconds without enough it returns false.
    bool WaitFor(std::size_t total)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return bytes >= total; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t bytes = 0;
    bool secure = false;
    bool ended = false;
};

// Opens the client, names the peer, then starts TLS, in that order. Returns null if the client
// could not be opened; otherwise the caller ends it with FreeNetworkClient. The handshake's
// completion is reported through the callback, not by the return.
IQvNetClient* OpenTls(QvNetwork& network, u16 port, QvNetClientCallback callback, void* context)
{
    const std::string url = "ssl://localhost:" + std::to_string(port);
    IQvNetClient* client = network.OpenNetworkClient(url.c_str(), callback, context, true);
    if (client == nullptr)
        return nullptr;
    const QvStringEx name("localhost");
    const QvStringEx* pointer = &name;
    // The payload of this command is the pointer itself: the buffer is the address of the variable
    // and the length is the size of a pointer, not of the text.
    static_cast<void>(client->Write(IQvNetClient::kCmdPeerName, reinterpret_cast<const u8*>(&pointer), sizeof pointer));
    static_cast<void>(client->Write(IQvNetClient::kCmdStartTls, nullptr, 0));
    return client;
}

// One benchmark iteration makes five connections to one server and reports their median. Each time
// runs from before the connection is opened until the disconnect, so it includes the handshake.
void ThroughputOurs(benchmark::State& state)
{
    QvNetworkMac network;
    if (network.Init(nullptr) != kQvOK) {
        state.SkipWithError("network Init failed");
        return;
    }
    QvLoopbackServer server(ServerOptions(QvLoopbackServer::Behaviour::kSendThenClose, kThroughputBytes));
    if (!server.Start()) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run) {
            // A new Receiver per run starts the count at zero and clears ended; the client is
            // freed before it goes out of scope.
            Receiver receiver;
            const auto start = Clock::now();
            IQvNetClient* client = OpenTls(network, server.Port(), Receiver::Callback, &receiver);
            {
                std::unique_lock<std::mutex> lock(receiver.mutex);
                receiver.changed.wait_for(lock, std::chrono::minutes(2), [&] { return receiver.ended; });
            }
            // Taken before the client is freed, to keep teardown out of the figure.
            runs.push_back(qvbench::SecondsSince(start));
            network.FreeNetworkClient(client);
            // A transfer cut short also ends in a disconnect, so ended alone does not prove that
            // the whole amount came.
            if (receiver.bytes != kThroughputBytes)
                state.SkipWithError("not every byte arrived");
        }
        state.SetIterationTime(qvbench::Median(runs));
    }
    // Counts one transfer per iteration, not five, since the iteration time is that of a single
    // run: a median of 0.5 s gives 512 MiB/s.
    state.SetBytesProcessed(static_cast<int64_t>(kThroughputBytes) * state.iterations());
}

// The time here spans the whole child process, so program start and exit are included along with
// handshake and transfer.
void ThroughputPeer(benchmark::State& state)
{
    QvLoopbackServer server(ServerOptions(QvLoopbackServer::Behaviour::kSendThenClose, kThroughputBytes));
    if (!server.Start()) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run) {
            const auto start = Clock::now();
            // -quiet also keeps s_client from stopping at the end of its standard input, and
            // -verify_return_error turns a certificate failure into a failed run instead of a
            // printed warning.
            const int status = QvRunProgram("openssl",
                                            {"s_client", "-quiet", "-connect",
                                             "127.0.0.1:" + std::to_string(server.Port()), "-servername",
                                             "localhost", "-verify_return_error", "-CAfile", certs + "/ca.pem"},
                                            QvChildProcess::Output::kDiscarded, qvbench::kProgramBoundMs);
            runs.push_back(qvbench::SecondsSince(start));
            if (status != 0)
                state.SkipWithError("openssl s_client failed");
        }
        state.SetIterationTime(qvbench::Median(runs));
    }
    state.SetBytesProcessed(static_cast<int64_t>(kThroughputBytes) * state.iterations());
}

// Needs at least one trip. Sorts its own copy; with 1000 trips the median is element 500, the
// upper of the two middle ones. Seconds become microseconds, so 0.00005 is shown as 50.
void ReportLatency(benchmark::State& state, std::vector<double> trips)
{
    std::sort(trips.begin(), trips.end());
    state.counters["median_us"] = trips[trips.size() / 2] * 1e6;
    state.counters["max_us"] = trips.back() * 1e6;
}

void LatencyOurs(benchmark::State& state)
{
    QvNetworkMac network;
    QvLoopbackServer server(ServerOptions(QvLoopbackServer::Behaviour::kEcho));
    if (network.Init(nullptr) != kQvOK || !server.Start()) {
        state.SkipWithError("no network or server");
        return;
    }
    Receiver echo;
    IQvNetClient* client = OpenTls(network, server.Port(), Receiver::Callback, &echo);
    {
        std::unique_lock<std::mutex> lock(echo.mutex);
        // Waits out the handshake before the timed loop, so that the first round trip does not pay
        // for it.
        echo.changed.wait_for(lock, std::chrono::seconds(10), [&] { return echo.secure; });
    }
    const u8 message[kMessageSize] = {'p', 'i', 'n', 'g'};
    std::vector<double> trips;
    for (auto _ : state) {
        trips.clear();
        const auto all = Clock::now();
        for (int trip = 0; trip < kRoundTrips; ++trip) {
            const auto start = Clock::now();
            // Worked out before the write, because the echo can arrive before Write returns; a
            // later reading would then wait for 16 bytes too many. From zero, the first trip waits
            // for 16 and the thousandth for 16,000.
            const std::size_t expected = echo.bytes + kMessageSize;
            if (client->Write(message, kMessageSize) != kQvOK || !echo.WaitFor(expected)) {
                state.SkipWithError("no echo");
                break;
            }
            trips.push_back(qvbench::SecondsSince(start));
        }
        // The reported time is that of the whole batch; single trips appear only in the counters.
        state.SetIterationTime(qvbench::SecondsSince(all));
    }
    network.FreeNetworkClient(client);
    if (!trips.empty())
        ReportLatency(state, trips);
}

void LatencyPeer(benchmark::State& state)
{
    QvLoopbackServer server(ServerOptions(QvLoopbackServer::Behaviour::kEcho));
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!server.Start() || context == nullptr ||
        SSL_CTX_load_verify_locations(context, (certs + "/ca.pem").c_str(), nullptr) != 1) {
        state.SkipWithError("no server or context");
        SSL_CTX_free(context);
        return;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    // The call above only sends the name to the server; this one makes verification compare it
    // with the certificate.
    SSL_set1_host(ssl, "localhost");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || SSL_connect(ssl) != 1) {
        state.SkipWithError("no connection");
    } else {
        char message[kMessageSize] = {'p', 'i', 'n', 'g'};
        char answer[kMessageSize];
        std::vector<double> trips;
        for (auto _ : state) {
            trips.clear();
            const auto all = Clock::now();
            for (int trip = 0; trip < kRoundTrips; ++trip) {
                const auto start = Clock::now();
                int got = 0;
                if (SSL_write(ssl, message, kMessageSize) != static_cast<int>(kMessageSize))
                    break;
                // SSL_read may return part of the message, such as 10 bytes and then 6, so the
                // loop collects until all 16 are in.
                while (got < static_cast<int>(kMessageSize)) {
                    const int count = SSL_read(ssl, answer + got, static_cast<int>(kMessageSize) - got);
                    if (count <= 0)
                        break;
                    got += count;
                }
                trips.push_back(qvbench::SecondsSince(start));
            }
            state.SetIterationTime(qvbench::SecondsSince(all));
        }
        if (!trips.empty())
            ReportLatency(state, trips);
    }
    // SSL_set_fd leaves the socket with the caller, so freeing the SSL object does not close it.
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
}

// Manual time makes the reported figure the one given to SetIterationTime. One iteration is enough
// because the bodies repeat the work themselves.
BENCHMARK(ThroughputOurs)->Name("tls_throughput_256MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughputPeer)->Name("tls_throughput_256MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LatencyOurs)->Name("tls_round_trips_1000x16:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LatencyPeer)->Name("tls_round_trips_1000x16:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    try {
        // Declared ahead of the benchmark run so that the folder object lives until QvBenchMain
        // has returned.
        const QvTempFolder scratch;
        certs = scratch.Path();
        if (!qvbench::MakeTestCertificates(certs)) {
            std::fprintf(stderr, "bench_net: the test certificates could not be made\n");
            return 1;
        }
        return qvbench::QvBenchMain(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_net: %s\n", failure.what());
        return 1;
    }
}
