// The Tolvex codec and round trips, each beside a peer:
// - codec: write and scramble, then unscramble and read, a packet of 1,000
//   humps of 4 attributes and one of a single 1 MiB attribute; the peer
//   makes the same bytes in one std::vector, scrambles them both ways and
//   walks them (targets: at most 3 and 1.5);
// - round trips: 200 pings (TNDR PING) in a row through the session, with
//   a listener bound, on one keep-alive TLS connection to the server
//   stand-in (sim/server/origin.py --tolvex), each queued after the previous
//   callback and answered with WAIT and one pushed APPL MGBX; the peer is
//   `curl -K` posting the same bodies on one connection (target: at most
//   1.3). The median round trip is printed;
// - server-driven firmware access: the stand-in's server model writes 1 MiB
//   and 2 MiB into an in-memory device through the session in 1 KiB FIRM
//   WRTE humps, 64 an answer with one READ each, over TLS; the peer is
//   `curl -K` posting, on one connection and with the session cookie, the
//   very bodies our client sent (from the stand-in's log), so both meet the
//   same server work and differ only in the client's turnaround (target: at
//   most 1.3). Wall time, bytes per second and round trips are printed.
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvNetworkMac.h"
#include "QvSecretsMemory.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTolvexPacket.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = qvbench::RunClock;
// Both sides read this count: the session loop below and the curl config written by Setup.
// Changing it here keeps the two equal.
constexpr int kRoundTrips = 200;

// The vector owns the humps, while SetNext links them by plain pointer. Each hump lives on the
// heap, so the links stay valid when the vector grows or the Chain is moved out of its maker.
struct Chain {
    std::vector<std::unique_ptr<QvTolvexHump>> humps;
    // Needs at least one hump, since front() on an empty vector is undefined; both makers below
    // add one.
    const QvTolvexHump* First() const { return humps.front().get(); }
};

// Gives each hump four attributes of different kinds: 14 bytes of text, a number that differs from
// hump to hump, an empty one, and the first 8 bytes of the text.
Chain ManyHumps()
{
    Chain chain;
    const std::string text = "attribute text";
    for (u32 i = 0; i < 1000; ++i) {
        chain.humps.push_back(std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("TNDR"),
                                                             QvTOLVEXTAG("PING"), 3));
        QvTolvexHump& hump = *chain.humps.back();
        hump.AddAttribute(QvTOLVEXTAG("USID"), reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
        hump.AddAttribute(QvTOLVEXTAG("WAIT"), i);
        hump.AddAttribute(QvTOLVEXTAG("EMPT"), nullptr, 0);
        hump.AddAttribute(QvTOLVEXTAG("DATA"), reinterpret_cast<const u8*>(text.data()), 8);
        // The first hump has no predecessor; each later one is hung on the hump before it, so a
        // writer handed only First() can reach all 1,000.
        if (i > 0)
            chain.humps[i - 1]->SetNext(&hump);
    }
    return chain;
}

Chain OneMebibyte()
{
    Chain chain;
    chain.humps.push_back(std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("FIRM"),
                                                         QvTOLVEXTAG("WRTE"), 3));
    const std::vector<u8> data(1u << 20, 0xA5);
    chain.humps.back()->AddAttribute(QvTOLVEXTAG("DATA"), data.data(), static_cast<u32>(data.size()));
    return chain;
}

void Ours(benchmark::State& state, Chain (*make)())
{
    // The chain is built before the loop, so its allocations are not timed; an iteration covers
    // only the packet work.
    const Chain chain = make();
    for (auto _ : state) {
        // A fresh buffer starts at 256 bytes in each iteration, so its growth is part of the
        // measured time, just as the peer's vector grows from empty.
        QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
        if (QvTolvexPacket::Write(chain.First(), packet) != kQvOK)
            state.SkipWithError("write failed");
        QvTolvexPacket::ReadResult read;
        if (QvTolvexPacket::Read(packet.GetBufferPtr(), static_cast<u32>(packet.GetDataSize()), read) != kQvOK)
            state.SkipWithError("read failed");
        // The result is handed to the benchmark library so that the optimiser cannot drop the read
        // as unused work.
        benchmark::DoNotOptimize(read.humps.size());
    }
}

// The same bytes in one vector, scrambled, unscrambled and walked.
void Peer(benchmark::State& state, Chain (*make)())
{
    const Chain chain = make();
    // Appends raw bytes at the end, with no alignment or padding, so offsets in the packet are
    // plain sums of the sizes put.
    const auto put = [](std::vector<u8>& bytes, const void* data, std::size_t size) {
        const auto* from = static_cast<const u8*>(data);
        bytes.insert(bytes.end(), from, from + size);
    };
    for (auto _ : state) {
        std::vector<u8> bytes;
        // The header is 16 bytes: 8 of signature, 4 of application id and 4 of version. The walk
        // further down starts at that offset.
        put(bytes, "QvCL0003", 8);
        put(bytes, chain.First()->GetAppId().bytes, 4);
        // The version 0x03900000 is spelled out with its high byte first, unlike the attribute
        // lengths, which are copied in the machine's own byte order.
        const u8 version[4] = {0x03, 0x90, 0, 0};
        put(bytes, version, 4);
        for (const auto& hump : chain.humps) {
            put(bytes, hump->GetSystem().bytes, 4);
            put(bytes, hump->GetCommand().bytes, 4);
            for (const QvTolvexAttrib* a = hump->GetFirstAttribute(); a != nullptr; a = a->GetNext()) {
                const u32 length = a->GetDataLength();
                put(bytes, a->GetAttrib().bytes, 4);
                put(bytes, &length, 4);
                // An empty attribute, such as EMPT, adds its tag and a zero length and nothing
                // more, so its data pointer is not used.
                if (length != 0)
                    put(bytes, a->GetData(), length);
            }
            // Four bytes are taken from a three-letter literal, so its terminating zero is
            // included and the mark is as wide as a tag.
            put(bytes, "END", 4);
        }
        // A second END, standing where the next hump's system tag would be, closes the packet and
        // stops the outer loop of the walk.
        put(bytes, "END", 4);
        static_cast<void>(QvTolvexPacket::EncryptDecrypt(bytes.data(), static_cast<u32>(bytes.size())));
        // The same call is made again to get the plain bytes back; the walk compares END marks and
        // reads lengths, so it depends on this second pass undoing the first.
        static_cast<void>(QvTolvexPacket::EncryptDecrypt(bytes.data(), static_cast<u32>(bytes.size())));
        // With the single 1 MiB attribute the packet has 1,048,616 bytes. The walk goes from 16 to
        // 24 past system and command, to 1,048,608 past the attribute, to 1,048,612 past the
        // hump's END, and stops there at the packet's END with one attribute counted.
        std::size_t at = 16, attributes = 0;
        while (at + 4 <= bytes.size() && std::memcmp(&bytes[at], "END", 3) != 0) {
            at += 8;
            // This loop relies on the layout made above, where each hump's attributes are followed
            // by an END; that mark is what ends it.
            while (std::memcmp(&bytes[at], "END", 3) != 0) {
                u32 length;
                // Data of odd sizes can leave the length at an unaligned offset, so it is copied
                // out instead of read through a u32 pointer.
                std::memcpy(&length, &bytes[at + 4], 4);
                // Steps over tag, length and data: a 14-byte text moves the position by 22, an
                // empty attribute by 8.
                at += 8 + length;
                ++attributes;
            }
            at += 4;
        }
        benchmark::DoNotOptimize(attributes);
    }
}

// The maker is passed as the captured argument, so both sides of a pair work on chains built by
// the same function.
BENCHMARK_CAPTURE(Ours, humps, ManyHumps)->Name("tolvex_codec_1000_humps:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Peer, humps, ManyHumps)->Name("tolvex_codec_1000_humps:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, mebibyte, OneMebibyte)->Name("tolvex_codec_1MiB:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Peer, mebibyte, OneMebibyte)->Name("tolvex_codec_1MiB:peer")->Unit(benchmark::kMicrosecond);

// The certificates, the stand-in and one request body; made on first use.
class Setup {
public:
    // The static is built by the first call. If the constructor throws, it counts as not built,
    // and the exception reaches the caller, which main uses to report the failure.
    static Setup& Get()
    {
        static Setup setup;
        return setup;
    }
    std::string Url(const char* scheme) const
    {
        return std::string(scheme) + "://localhost:" + std::to_string(origin.TlsPort()) + "/tolvex/";
    }

    QvTempFolder scratch;
    const std::string certs = scratch.Path() + "/certs";
    const std::string body = scratch.Path() + "/body.bin";
    const std::string config = scratch.Path() + "/curl.conf";
    QvStandInServer origin;

private:
    Setup()
    {
        if (!qvbench::MakeTestCertificates(certs))
            throw std::runtime_error("the test certificates could not be made");
        if (!origin.Start(QvStandInScript("origin.py"), {"--port", "0", "--tls-port", "0", "--cert",
                                                         certs + "/localhost.pem", "--key", certs + "/localhost.key",
                                                         "--tolvex", R"({"ping": "wait"})"}))
            throw std::runtime_error("the server stand-in did not start");
        const std::optional<std::string> pushed = origin.Control(
            R"({"cmd": "push", "tags": ["TNDR", "PING"], "count": 0, "humps": [{"system": "APPL", "command": "MGBX",)"
            R"( "attributes": [{"tag": "TEXT", "text": "A message from the server."}]}]})");
        // The reply is searched as text, not parsed, so the spacing has to match exactly; no reply
        // at all counts as a refusal too.
        if (!pushed || pushed->find("\"ok\": true") == std::string::npos)
            throw std::runtime_error("the stand-in took no push");
        const std::unique_ptr<QvTolvexHump> hump = Request();
        QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
        static_cast<void>(QvTolvexPacket::Write(hump.get(), packet));
        // The stream is a temporary and closes at the end of the statement, so the body is
        // complete on disk before curl reads it.
        std::ofstream(body, std::ios::binary)
            .write(reinterpret_cast<const char*>(packet.GetBufferPtr()), static_cast<long>(packet.GetDataSize()));
        std::ofstream file(config);
        for (int i = 0; i < kRoundTrips; ++i) {
            // curl starts with a clean set of options after each next, so every request repeats
            // them all. The empty Content-Type removes the form type that curl would add to posted
            // data, and fail makes an HTTP error count as a failed transfer.
            file << "url = \"" << Url("https") << "\"\ndata-binary = \"@" << body
                 << "\"\noutput = \"/dev/null\"\ncacert = \"" << certs << "/ca.pem\"\nnoproxy = \"*\"\n"
                 << "header = \"Content-Type:\"\nsilent\nfail\n";
            // Separates the requests, so 200 of them need 199 of these and none follows the last.
            if (i + 1 < kRoundTrips)
                file << "next\n";
        }
    }

public:
    // The hump TNDRPing2("42", 0, none) sends, for curl's bodies.
    static std::unique_ptr<QvTolvexHump> Request()
    {
        auto hump = std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 0x03900000, QvTOLVEXTAG("TNDR"),
                                                   QvTOLVEXTAG("PING"), 3);
        // The id is two bytes, without the literal's terminating zero.
        hump->AddAttribute(QvTOLVEXTAG("USID"), reinterpret_cast<const u8*>("42"), 2);
        return hump;
    }
};

// The application's side of the pings: it keeps the WAIT and counts the
// messages, as the programs' listeners store a value or post an event.
class PingListener : public IQvTolvexClientApp {
public:
    void TolvexWaiting() override {}
    void TolvexAuthenticationStarted() override {}
    void TolvexAuthenticationCompleted(QvResult, const char*) override {}
    void TolvexFirmwareAccessRequest(u32, const char*) override {}
    void TolvexFirmwareAccessDone(QvResult) override {}
    void TolvexMessageBox(const char*) override { ++messages; }
    void TolvexCommandRequest(u32, u32, const char*, const char*, const char*) override {}
    void TolvexSetPingWait(u32 value) override { pingWait = value; }

    // Both values are atomic, so the session may call the listener from another thread while the
    // benchmark thread reads them.
    std::atomic<u32> messages{0};
    std::atomic<u32> pingWait{0};
};

// One request's end, awaited by the benchmark thread.
struct Answer {
    // Fits the session's plain function callback: the context is the Answer whose address was
    // passed with the request, so that Answer has to be alive when this runs.
    static void Callback(i32 result, QvTolvexSystem::TOLVEXREQUEST*, void* context)
    {
        auto* self = static_cast<Answer*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->result = result;
        self->done = true;
        // Notifying under the lock matters: the waiter cannot return and destroy the Answer until
        // the mutex is released, and by then the condition variable is no longer in use here.
        self->changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    // The wait tests this flag, so an answer that arrives before the waiting begins is not missed,
    // and a spurious wake-up is not taken for an answer.
    bool done = false;
    i32 result = 0;
};

void RoundTripsOurs(benchmark::State& state)
{
    Setup& setup = Setup::Get();
    QvNetworkMac network(std::make_shared<qvsecrets::MemoryStore>());
    network.SetProxy("", 0, false);
    // OpenSSL's variable for the file of trusted authorities; the 1 replaces an inherited value.
    // It is set before Init so that the test authority is in place before the network is used.
    setenv("SSL_CERT_FILE", (setup.certs + "/ca.pem").c_str(), 1);
    if (network.Init(nullptr) != kQvOK) {
        state.SkipWithError("network Init failed");
        return;
    }
    std::vector<double> trips;
    // Lives outside the loop, so it outlasts each session and its count runs on over all
    // iterations, as trips does; the check at the end compares the two totals.
    PingListener listener;
    for (auto _ : state) {
        QvTolvexSystem session(&network, "TNDR", 0x03900000, 3, 300);
        if (session.Initialize(setup.Url("tolvexs").c_str()) != kQvOK) {
            state.SkipWithError("session Initialize failed");
            break;
        }
        session.SetClientApp(&listener);
        // The clock starts once the session is initialised and stops before it is closed, so
        // neither step is counted.
        const auto start = Clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            Answer answer;
            const auto sent = Clock::now();
            if (session.TNDRPing2("42", 0, nullptr, Answer::Callback, &answer) != kQvOK) {
                state.SkipWithError("queueing failed");
                // Leaves only the loop of pings; the session is still closed below before the
                // outer loop goes on.
                break;
            }
            std::unique_lock<std::mutex> lock(answer.mutex);
            // The result is read only when the wait ended with done set, and still under the lock.
            // Waiting here before the next ping keeps a single request in flight.
            if (!answer.changed.wait_for(lock, std::chrono::seconds(30), [&] { return answer.done; }) ||
                answer.result != kQvOK) {
                state.SkipWithError("no answer");
                break;
            }
            trips.push_back(qvbench::SecondsSince(sent));
        }
        state.SetIterationTime(qvbench::SecondsSince(start));
        static_cast<void>(session.UnInitialize());
    }
    // Each completed trip has to have brought one message: three full iterations give 600 trips
    // and need 600 messages. The last WAIT is checked only if a trip completed.
    if (listener.messages.load() != trips.size() || (!trips.empty() && listener.pingWait.load() != 60))
        state.SkipWithError("the pings' WAIT or messages did not reach the listener");
    // A median needs at least one value, so nothing is printed when the first ping already failed.
    if (!trips.empty())
        std::printf("median Tolvex round trip: %.3f ms\n", qvbench::Median(trips) * 1000);
    static_cast<void>(network.UnInit());
}

void RoundTripsPeer(benchmark::State& state)
{
    Setup& setup = Setup::Get();
    for (auto _ : state) {
        const auto start = Clock::now();
        // One curl process makes all the requests from one config, which lets it keep its
        // connection; its start and exit are inside the measured time.
        const int status = QvRunProgram("curl", {"-K", setup.config}, QvChildProcess::Output::kDiscarded,
                                        qvbench::kProgramBoundMs);
        state.SetIterationTime(qvbench::SecondsSince(start));
        if (status != 0)
            state.SkipWithError("curl failed");
    }
}

// With manual time the library reports what SetIterationTime was given, so set-up inside the loop
// body is left out. Each of the three iterations is a full series of pings.
BENCHMARK(RoundTripsOurs)->Name("tolvex_200_round_trips:ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTripsPeer)->Name("tolvex_200_round_trips:peer")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A device whose store is memory: the session's reads and writes, with
// progress every 256 bytes as a secure element reports it.
class MemoryDevice : public IQvTolvexClientStelkoHW {
public:
    // The store is taken by value, so the device writes to its own copy and the image in
    // AccessSetup stays as it was for the next benchmark.
    explicit MemoryDevice(std::vector<u8> store) : store(std::move(store)) {}
    void TolvexCloseHW() override {}
    QvVersion TolvexGetHWVersion() override { return QvVersion(0x02100062); }  // 2.10b
    u32 TolvexGetHWESN() override { return kSerial; }
    bool TolvexHWHasValidESN() override { return true; }
    bool TolvexIsHWPresent() override { return true; }
    bool TolvexLockHW(u32) override { return true; }
    void TolvexUnlockHW() override {}
    bool TolvexIsHWLocked() override { return false; }
    QvResult TolvexWriteFirmware(u32 address, const u8* data, u32 length, u32& done, ProgressCallback progress,
                                 void* context) override
    {
        // The sum is made in 64 bits because a 32-bit one could wrap: address 0xFFFFFFF0 with
        // length 0x20 would come to 0x10 and pass. A refusal leaves done and the store unchanged.
        if (u64(address) + length > store.size())
            return kRefused;
        std::copy_n(data, length, store.begin() + address);
        Report(length, done, progress, context);
        return kQvOK;
    }
    QvResult TolvexWriteFirmwareAndVerify(u32 address, const u8* data, u32 length, u32& done,
                                          ProgressCallback progress, void* context) override
    {
        // A copy in memory has nothing to read back, so the verified write is the plain one.
        return TolvexWriteFirmware(address, data, length, done, progress, context);
    }
    QvResult TolvexReadFirmware(u32 address, u8* buffer, u32 length, u32& done, ProgressCallback progress,
                                void* context) override
    {
        if (u64(address) + length > store.size())
            return kRefused;
        std::copy_n(store.begin() + address, length, buffer);
        Report(length, done, progress, context);
        return kQvOK;
    }

    // The server model's configuration lists a device with this same serial number, so both sides
    // take it from here.
    static constexpr u32 kSerial = 0x12345678;

private:
    static constexpr QvResult kRefused = QvFailureCode(0x80007301u);
    // Runs after the copy is finished and only reports it in steps. A length of 600 gives calls of
    // 256, 256 and 88, with done at 256, 512 and 600; a length of zero sets done to 0 and makes no
    // call.
    static void Report(u32 length, u32& done, ProgressCallback progress, void* context)
    {
        for (done = 0; done < length;) {
            const u32 step = std::min(256u, length - done);
            done += step;
            progress(step, done, length, context);
        }
    }

    std::vector<u8> store;
};

// Used both as the scripts' target address and for the size of the store, so the 2 MiB image ends
// exactly at the store's end, 0x201000.
constexpr u32 kFirmwareAddress = 0x1000;

// The stand-in with its server model: the device's store image and one
// firmware script per size; and, once ours ran, the peer's curl configs.
class AccessSetup {
public:
    static AccessSetup& Get()
    {
        static AccessSetup setup;
        return setup;
    }
    std::string Url() const { return "tolvexs://localhost:" + std::to_string(origin.TlsPort()) + "/tolvex/"; }
    std::string Script(u32 mebibytes) const { return "write-" + std::to_string(mebibytes) + "m"; }
    bool UseScript(u32 mebibytes)
    {
        const auto answer = origin.Control(R"({"cmd": "config", "access_script": ")" + Script(mebibytes) + "\"}");
        return answer.has_value() && answer->find("\"ok\": true") != std::string::npos;
    }
    std::string CurlConfig(u32 mebibytes) const { return scratch.Path() + "/replay-" + Script(mebibytes) + ".conf"; }

    // Writes the peer's config from the bodies the stand-in logged from
    // record first on.
    void WriteReplay(u32 mebibytes, std::size_t first, const std::string& cookie)
    {
        const std::vector<QvStandInRecord> records = origin.Records();
        std::ofstream file(CurlConfig(mebibytes));
        for (std::size_t i = first; i < records.size(); ++i) {
            const std::string body = scratch.Path() + "/body-" + Script(mebibytes) + "-" + std::to_string(i) + ".bin";
            std::ofstream(body, std::ios::binary).write(records[i].body.data(), long(records[i].body.size()));
            // The first 7 characters, the scheme tolvexs, are replaced, which leaves an https
            // address with the same port and path. The cookie sends the replayed bodies under the
            // session that our client had.
            file << "url = \"" << Url().replace(0, 7, "https") << "\"\ndata-binary = \"@" << body
                 << "\"\noutput = \"/dev/null\"\ncacert = \"" << Setup::Get().certs << "/ca.pem\"\nnoproxy = \"*\"\n"
                 << "header = \"Content-Type:\"\nheader = \"Cookie: " << cookie << "\"\nsilent\nfail\n";
            if (i + 1 < records.size())
                file << "next\n";
        }
    }

    QvTempFolder scratch;
    QvStandInServer origin;
    std::vector<u8> store;

private:
    AccessSetup()
    {
        const std::string& certs = Setup::Get().certs;
        // Room for the larger image after the target address, filled with 0xFF. Only the first
        // 0x110 bytes get a pattern, and they lie below the address the scripts write to.
        store.assign(kFirmwareAddress + (2u << 20), 0xFF);
        for (u32 i = 0; i < 0x110; ++i)
            store[i] = static_cast<u8>(i * 7);
        Save("store.bin", store);
        std::string scripts;
        for (u32 mebibytes : {1u, 2u}) {
            std::vector<u8> image(mebibytes << 20);
            // Mixes the block number into the bytes, so that neighbouring 1 KiB blocks differ:
            // byte 0 is 0, byte 1024 is 1 and byte 2048 is 2.
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<u8>(i ^ (i >> 10));
            Save(Script(mebibytes) + ".bin", image);
            // Adds one entry to a JSON object, with a comma before all but the first. At 64 blocks
            // of 1,024 bytes an answer, 1 MiB takes 16 answers of writes and 2 MiB takes 32.
            scripts += (scripts.empty() ? "" : ", ") + std::string("\"") + Script(mebibytes) + "\": {\"image\": \"" +
                       Script(mebibytes) + ".bin\", \"address\": " + std::to_string(kFirmwareAddress) +
                       ", \"block\": 1024, \"per_answer\": 64, \"write\": \"WRTE\", \"finish\": true}";
        }
        std::ofstream(scratch.Path() + "/tolvex.json")
            << "{\"auth\": \"device\", \"devices\": [{\"esn\": " << MemoryDevice::kSerial
            << ", \"firmware\": \"2.10B\", \"image\": \"store.bin\"}], \"scripts\": {" << scripts << "}}";
        if (!origin.Start(QvStandInScript("origin.py"),
                          {"--port", "0", "--tls-port", "0", "--cert", certs + "/localhost.pem", "--key",
                           certs + "/localhost.key", "--tolvex", scratch.Path() + "/tolvex.json"}))
            throw std::runtime_error("the server stand-in with its model did not start");
    }
    void Save(const std::string& name, const std::vector<u8>& bytes)
    {
        std::ofstream(scratch.Path() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
};

void AccessOurs(benchmark::State& state, u32 mebibytes)
{
    AccessSetup& setup = AccessSetup::Get();
    setenv("SSL_CERT_FILE", (Setup::Get().certs + "/ca.pem").c_str(), 1);
    QvNetworkMac network(std::make_shared<qvsecrets::MemoryStore>());
    network.SetProxy("", 0, false);
    MemoryDevice device(setup.store);
    // Declared after the network and the device, so on an early return the session is destroyed
    // before both.
    QvTolvexSystem session(&network, "TNDR", 0x03900000, 3, 300);
    // The order counts: the network is initialised before the session that uses it, and a failure
    // skips the steps after it.
    if (network.Init(nullptr) != kQvOK || session.Initialize(setup.Url().c_str()) != kQvOK ||
        !setup.UseScript(mebibytes)) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The device is attached before authentication because the server model is set to authenticate
    // by device.
    session.SetHWClient(&device);
    // Done once, outside the loop, so the iterations share one authenticated session and its cost
    // is not measured.
    if (session.StartAuthentication(false, false) != kQvOK || session.WaitAuthenticationComplete(true) != kQvOK) {
        state.SkipWithError("authentication failed");
        return;
    }
    std::vector<double> seconds;
    std::size_t trips = 0;
    for (auto _ : state) {
        Answer query;
        if (session.TNDRUpdateFirmware(QvVersion(0x02100000), Answer::Callback, &query) != kQvOK) {
            state.SkipWithError("firmware query failed");
            break;
        }
        u32 operation = 0;
        QvStringEx notice;
        if (session.WaitForServerFirmwareAccessRequest(30'000, operation, notice) != kQvOK) {
            state.SkipWithError("no access request");
            break;
        }
        // Taken after the query and the server's request, so those exchanges are in neither the
        // trip count nor the replay.
        const std::size_t first = setup.origin.Records().size();
        const auto start = Clock::now();
        // The wait for the end is made only if the access was allowed; the time covers both calls.
        const bool written = session.AllowServerFirmwareAccess(nullptr, nullptr) == kQvOK &&
                             session.WaitServerFirmwareAccess(true) == kQvOK;
        seconds.push_back(qvbench::SecondsSince(start));
        state.SetIterationTime(seconds.back());
        if (!written) {
            state.SkipWithError("the access failed");
            break;
        }
        trips = setup.origin.Records().size() - first;
        // Runs after the clock has stopped, so writing the files costs nothing in the result. Each
        // iteration replaces the config, and the peer replays the last one.
        setup.WriteReplay(mebibytes, first, static_cast<const char*>(network.GetSessionIdString()));
    }
    // The rate is the size over the median time: 1 MiB in 0.05 s prints as 50.0 ms and 20.0 MiB/s.
    // The trip count is that of the last completed access.
    if (!seconds.empty())
        std::printf("server-driven write of %u MiB: %.1f ms, %.1f MiB/s, %zu round trips\n", mebibytes,
                    qvbench::Median(seconds) * 1000, mebibytes / qvbench::Median(seconds), trips);
    static_cast<void>(session.UnInitialize());
    // The device is a local of this function, so the session's pointer to it is cleared before it
    // goes away.
    session.SetHWClient(nullptr);
    static_cast<void>(network.UnInit());
}

// Needs the config that AccessOurs wrote for the same size in this process; without it curl has
// nothing to replay.
void AccessPeer(benchmark::State& state, u32 mebibytes)
{
    AccessSetup& setup = AccessSetup::Get();
    if (!setup.UseScript(mebibytes)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const int status = QvRunProgram("curl", {"-K", setup.CurlConfig(mebibytes)},
                                        QvChildProcess::Output::kDiscarded, qvbench::kProgramBoundMs);
        state.SetIterationTime(qvbench::SecondsSince(start));
        if (status != 0)
            state.SkipWithError("curl failed");
    }
}

// Benchmarks run in the order of registration, so each session run comes before the peer that
// replays its bodies.
BENCHMARK_CAPTURE(AccessOurs, 1m, 1u)->Name("tolvex_access_1MiB:ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AccessPeer, 1m, 1u)->Name("tolvex_access_1MiB:peer")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AccessOurs, 2m, 2u)->Name("tolvex_access_2MiB:ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AccessPeer, 2m, 2u)->Name("tolvex_access_2MiB:peer")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    try {
        // Made here rather than in the first benchmark, so a failed set-up ends the program with a
        // message and status 1 before anything is measured.
        static_cast<void>(Setup::Get());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_tolvex: %s\n", failure.what());
        return 1;
    }
    return qvbench::QvBenchMain(argc, argv);
}
