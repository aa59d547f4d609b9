// Starts one of the Python server stand-ins of sim/server/ (origin.py, the
// HTTP/1.1 origin, also the Tolvex server with --tolvex; proxy.py, the proxy)
// for a test, learns its ports from its ready line, sends it control lines
// and reads back what it logged, one JSON object a line, in a private
// temporary folder. A stand-in also ends by itself when the test process goes
// away, as its input pipe closes. Start, Control and Stop belong to the test's
// main thread; Records and WaitForRecords may be called from any thread.
#pragma once

#include "QvChildProcess.h"
#include "QvTypes.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// One hump of a logged Tolvex packet; attribute data hold the bytes.
struct QvStandInHump {
    std::string system;
    std::string command;
    u64 result = 0;
    std::vector<std::pair<std::string, std::string>> attributes;  // (tag, data) in packet order

    bool operator==(const QvStandInHump&) const = default;
};

// One logged event. Texts hold exactly the bytes the stand-in received: it
// logs them as Latin-1 text, which is read back one byte a character.
struct QvStandInRecord {
    std::string kind;          // "request", "forward", "connect", "relay", "tolvex", "dispatch"; "unparsed" for a line
                               // that is not a record (the line is then in body)
    std::string listener;      // "plain" or "tls" (origin requests)
    std::string address;       // origin: local address reached
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
    u64 bodyLength = 0;
    std::string body;          // first 4096 bytes
    std::string target;        // relay
    u64 bytesUp = 0, bytesDown = 0;  // relay
    u64 connection = 0;        // tolvex: the connection's number, from 1 in the order accepted
    std::vector<QvStandInHump> humps;  // tolvex: the request's humps, none when it was refused
    std::vector<QvStandInHump> answerHumps;  // tolvex: the humps of the answer packet
    std::vector<std::string> notes;          // tolvex: what the server model checked and decided
    std::vector<std::string> faults;         // tolvex, dispatch: the faults that hit the request
    std::string query;                       // dispatch: the raw query as received, without "?"
    std::optional<std::string> group;        // dispatch: the decoded "group" value, when there is one
    // The value of the first header with this name (case-insensitive), if any.
    std::optional<std::string> Header(const std::string& name) const;
};

class QvStandInServer {
public:
    static constexpr int kStopBoundMs = 5000;

    QvStandInServer() = default;
    ~QvStandInServer();
    QvStandInServer(const QvStandInServer&) = delete;
    QvStandInServer& operator=(const QvStandInServer&) = delete;

    // Starts `python3 <script> <arguments...> --log <a log file in a private temporary folder>` with an
    // argument vector (no shell) and waits at most readyMs (real time) for the READY line.
    // False, with nothing left running, when the script ends or stays silent, or when this
    // server is running already.
    [[nodiscard]] bool Start(const std::string& script, const std::vector<std::string>& arguments, int readyMs = 10000);
    u16 Port() const;
    u16 TlsPort() const;   // 0 when the ready line had none
    // SIGTERM, a bounded wait, then SIGKILL; also run by the destructor.
    void Stop();
    // True when the last Stop saw the stand-in end by itself with status 0.
    bool StoppedCleanly() const { return stoppedCleanly; }
    std::vector<QvStandInRecord> Records() const;   // parses the log's JSON lines
    // Sends one control line and returns the stand-in's answer line; nothing
    // when it was not written or answered within realMs (real time).
    std::optional<std::string> Control(const std::string& line, int realMs = 5000);
    // Waits (real time, bounded) until at least count records were logged.
    [[nodiscard]] bool WaitForRecords(size_t count, int realMs = 5000) const;

private:
    bool ReadReadyLine(int readyMs);
    void RemoveLogFolder();

    QvChildProcess process;
    std::string logFolder;
    std::string logPath;
    u16 port = 0;
    u16 tlsPort = 0;
    bool stoppedCleanly = false;
};

// Absolute path of a stand-in script: QvStandInScript("origin.py") -> <source>/sim/server/origin.py
std::string QvStandInScript(const std::string& name);
