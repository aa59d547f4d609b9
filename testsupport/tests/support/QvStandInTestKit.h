// The stand-in suites' kit: raw loopback connections, curl as an
// independent client, the pattern and chunked bodies, and the Tolvex
// packets as the suites write them with the shared codec vectors. For the
// self-tests of testsupport; one test thread.
#pragma once

#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::string_literals;

inline constexpr int kWaitMs = 20'000;
inline const std::string kCerts = QV_TEST_CERTS_DIR;
inline const std::string kProxyUser = "user:pa ss";
inline const std::string kProxyUserBasic = "Basic dXNlcjpwYSBzcw==";  // base64 of kProxyUser
inline const std::string kFileContent = "file content\r\n\0\xff end"s;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Byte i of the stand-in's pattern bodies is i % 251.
inline std::string Pattern(size_t offset, size_t size)
{
    std::string bytes;
    for (size_t i = offset; i < offset + size; ++i)
        bytes += static_cast<char>(i % 251);
    return bytes;
}

// A response head that ends the connection: "HTTP/1.1 <status>", the fields,
// then "Connection: close".
inline std::string HeadClosing(const std::string& status, const std::vector<std::string>& fields = {})
{
    std::string head = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& field : fields)
        head += field + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

inline std::string Chunked(size_t size, size_t chunk)
{
    std::string body;
    for (size_t offset = 0; offset < size; offset += chunk) {
        const size_t length = std::min(chunk, size - offset);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", length);
        body += line + Pattern(offset, length) + "\r\n";
    }
    return body + "0\r\nX-Trailer: done\r\n\r\n";
}

// Equal byte strings; on a difference, where it starts and a little of both
// sides instead of two long bodies.
inline testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    const size_t at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
                      actual.begin();
    const size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at " << at << ":\n  got      "
                                       << testing::PrintToString(actual.substr(from, 80)) << "\n  expected "
                                       << testing::PrintToString(expected.substr(from, 80));
}

inline std::string StatusReply(const std::string& status, const std::string& body)
{
    return HeadClosing(status, {"Content-Length: " + std::to_string(body.size())}) + body;
}

// A client connection over loopback TCP whose every read and send is bounded.
class Connection {
public:
    Connection(const char* address, u16 port)
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, address, &peer.sin_addr);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval sendBound{kWaitMs / 1000, 0};
        if (fd >= 0 && (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound) != 0 ||
                        ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return fd >= 0; }
    int Reads() const { return reads; }

    bool Send(const std::string& data)
    {
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t done = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (done <= 0)
                return false;
            sent += size_t(done);
        }
        return true;
    }

    // Everything until the peer closes (or the bound passes: then Closed()
    // stays false).
    std::string ReadUntilClosed(int realMs = kWaitMs)
    {
        const auto giveUp = Deadline(realMs);
        while (ReadMore(giveUp)) {
        }
        return Take(pending.size());
    }

    // count bytes, or fewer when the peer closed or the bound passed.
    std::string ReadExactly(size_t count, int realMs = kWaitMs)
    {
        const auto giveUp = Deadline(realMs);
        while (pending.size() < count && ReadMore(giveUp)) {
        }
        return Take(std::min(count, pending.size()));
    }

    // One response whose body is delimited by Content-Length (or that has
    // none); what follows stays for the next read.
    std::string ReadResponse(int realMs = kWaitMs)
    {
        const auto giveUp = Deadline(realMs);
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos && ReadMore(giveUp)) {
        }
        if (headEnd == std::string::npos)
            return Take(pending.size());
        const std::string head = pending.substr(0, headEnd + 4);
        const size_t field = head.find("\r\nContent-Length: ");
        const size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 18));
        while (pending.size() < head.size() + length && ReadMore(giveUp)) {
        }
        return Take(std::min(pending.size(), head.size() + length));
    }

    bool Closed() const { return closed; }

private:
    using Clock = std::chrono::steady_clock;

    static Clock::time_point Deadline(int realMs) { return Clock::now() + std::chrono::milliseconds(realMs); }

    // Appends what one read gives; false at the end of the stream or the bound.
    bool ReadMore(Clock::time_point giveUp)
    {
        if (fd < 0 || closed)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        pollfd watch{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&watch, 1, int(left)) <= 0)
            return false;
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closed = true;
            return false;
        }
        ++reads;
        pending.append(chunk, size_t(got));
        return true;
    }

    std::string Take(size_t count)
    {
        std::string taken = pending.substr(0, count);
        pending.erase(0, count);
        return taken;
    }

    int fd = -1;
    int reads = 0;
    bool closed = false;
    std::string pending;
};

// curl as an independent client: downloads url into a file and reports
// "<status> <bytes> <exit code>". Options name the proxy, or "--noproxy *".
struct CurlResult {
    std::string summary;
    std::string body;
};

inline CurlResult Curl(const QvTempFolder& folder, const std::string& url, const std::vector<std::string>& options = {})
{
    const std::string output = folder / "curl-body";
    std::vector<std::string> arguments{"-q", "--silent", "--max-time", "20", "--cacert",
                                       kCerts + "/ca.pem", "--output", output, "--write-out",
                                       "%{http_code} %{size_download} %{exitcode}\\n"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(url);
    ::unlink(output.c_str());
    QvChildProcess curl;
    if (!curl.Start("curl", arguments))
        return {"curl did not start", ""};
    CurlResult result{curl.ReadLine(kWaitMs).value_or("no summary from curl"), ""};
    // The body file is complete once curl has ended.
    if (!curl.Reap(kWaitMs))
        return {"curl did not end", ""};
    result.body = QvReadTestFile(output).value_or("");
    return result;
}

// Each test gets an origin of its own with both listeners and a folder of
// files ("data.bin" inside, "secret" beside it); proxies start on demand.

struct TestHump {
    std::string system;
    std::string command;
    std::vector<std::pair<std::string, std::string>> attributes;
    u8 result = 0;

    bool operator==(const TestHump&) const = default;
    // The data of the first attribute with this tag.
    std::optional<std::string> Attribute(const std::string& tag) const
    {
        for (const auto& [name, data] : attributes) {
            if (name == tag)
                return data;
        }
        return std::nullopt;
    }
};
using Humps = std::vector<TestHump>;

inline constexpr u32 kAppVersion = 0x03900000;  // 3.90, as the vectors carry it

inline std::string Tag(const std::string& text)
{
    std::string tag = text.substr(0, 4);
    tag.resize(4, '\0');
    return tag;
}

inline std::string U32(u32 value)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// Bytes 8 on of a packet of n bytes, m = n - 8: byte 8 + i is XORed with
// (((i ^ m) + i) & 0xFF) ^ 0x5A.
inline std::string Scrambled(std::string packet)
{
    const size_t m = packet.size() - 8;
    for (size_t i = 0; i < m; ++i)
        packet[8 + i] = static_cast<char>(u8(packet[8 + i]) ^ ((((i ^ m) + i) & 0xFF) ^ 0x5A));
    return packet;
}

// A packet as it travels: versions 1 and 2 without the app header, 3 and 5 scrambled.
inline std::string TolvexPacket(int version, const Humps& humps, u8 packetByte = 0, const std::string& appId = "TNDR",
                         u32 appVersion = kAppVersion)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", version);
    std::string packet = "QvCL"s + digits;
    if (version != 1 && version != 2) {
        packet += Tag(appId);
        for (int shift = 24; shift >= 0; shift -= 8)
            packet += static_cast<char>((appVersion >> shift) & 0xFF);
    }
    for (const TestHump& hump : humps) {
        packet += Tag(hump.system) + Tag(hump.command);
        for (const auto& [tag, data] : hump.attributes)
            packet += Tag(tag) + U32(u32(data.size())) + data;
        packet += "END"s + static_cast<char>(hump.result);
    }
    packet += "END"s + static_cast<char>(packetByte);
    return version == 3 || version == 5 ? Scrambled(packet) : packet;
}

inline std::vector<QvStandInHump> Logged(const Humps& humps)
{
    std::vector<QvStandInHump> logged;
    for (const TestHump& hump : humps)
        logged.push_back({hump.system, hump.command, hump.result, hump.attributes});
    return logged;
}

struct Vector {
    std::string name;
    std::string outcome;  // "packet", "accepted", "plain" or the reader's result code
    std::string bytes;
};

// The shared codec vectors: "NAME OUTCOME HEX..." a line, '#' comments.
inline std::vector<Vector> ReadVectors()
{
    std::vector<Vector> vectors;
    const std::string text = QvReadTestFile(QV_TOLVEX_VECTORS).value_or("");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> words;
        for (size_t at = 0, space; at < line.size(); at = space + 1) {
            space = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, space - at));
        }
        Vector vector{words.at(0), words.at(1), ""};
        for (size_t word = 2; word < words.size(); ++word) {
            for (size_t digit = 0; digit + 1 < words[word].size(); digit += 2)
                vector.bytes += static_cast<char>(std::stoi(words[word].substr(digit, 2), nullptr, 16));
        }
        vectors.push_back(vector);
    }
    return vectors;
}

inline const Vector& VectorNamed(const std::vector<Vector>& vectors, const std::string& name)
{
    static const Vector none{"missing " + name, "", ""};
    for (const Vector& vector : vectors) {
        if (vector.name == name)
            return vector;
    }
    ADD_FAILURE() << "no vector " << name;
    return none;
}

inline std::string TolvexPost(const std::string& body, const std::string& fields = "")
{
    return "POST /tolvex/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           fields + "\r\n" + body;
}

inline std::string Answer(const std::string& body, const std::string& fields = "", const std::string& connection = "keep-alive")
{
    return "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + connection + "\r\n\r\n" + body;
}

inline const std::string kRefused = "HTTP/1.1 400 Bad Request\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\nstatus 400";
const TestHump kLogn{"TNDR", "LOGN", {{"USID", "42"}}};
const TestHump kBegin{"AUTH", "BEGN", {{"BARC", U32(0x12345678)}, {"FWVR", "2.10B"}}};
// What the stand-in answers to AUTH BEGN by default: a device read of 16 bytes at 0x100.
const Humps kBeginAnswer{{"AUTH", "BEGN", {}}, {"AUTH", "READ", {{"ADDR", U32(0x100)}, {"DATA", U32(16)}}}};
// Control lines that answer the next request with kLogn.
inline const std::string kAnswerLogn =
    R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "attributes": [{"tag": "USID", "text": "42"}]}]})";

// Each test gets an origin with the Tolvex endpoint at the test time scale,
// whose cookie is "cookie-7".

inline void PrintTo(const TestHump& hump, std::ostream* out)
{
    *out << hump.system << " " << hump.command << " result " << int(hump.result);
    for (const auto& [tag, data] : hump.attributes)
        *out << " " << tag << "(" << data.size() << " bytes)";
}
