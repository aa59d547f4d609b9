// Test helper: plays another of the maker's programs. Options, in any order:
//   --older            holds "CWAppMutexFish", as an older program does
//   --current          holds "CWAppMutexFish" and "CWAppMutexFish2"
//   --hold NAME        holds the named semaphore as well
//   --listen ID        listens on <runtime folder>/ID.sock and prints one
//                      line per connection: the decoded frame or "bad"
//   --send ID KIND     sends one frame (KIND "event" or "activate") and ends
//   --as-user UID      sends with that effective user id (needs root)
// It prints "ready" once set up and stays until its standard input ends.
// Its frame code is its own, written from the frame table, so that it checks
// the library's encoder and decoder rather than sharing them.
#include "QvSemaphore.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string RuntimeFolder()
{
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (base != nullptr && base[0] == '/')
        return std::string(base) + "/quorvel";
    return "/tmp/quorvel-" + std::to_string(geteuid());
}

sockaddr_un AddressOf(const std::string& bundleId)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s.sock", RuntimeFolder().c_str(), bundleId.c_str());
    return address;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void AddLe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

float AsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// One line for a whole connection's bytes.
std::string Describe(const std::vector<uint8_t>& b)
{
    if (b.size() < 12 || std::memcmp(b.data(), "QVRL", 4) != 0 || Le32(b, 8) != b.size() - 12)
        return "bad";
    const uint32_t kind = Le32(b, 4);
    if (kind == 2)
        return b.size() == 12 ? "activate" : "bad";
    if (kind != 1 || b.size() < 12 + 24)
        return "bad";
    char head[200];
    std::snprintf(head, sizeof head, "event id=0x%08X a1=%d a2=%d a3=%d f1=%g f2=%g", Le32(b, 12),
                  int32_t(Le32(b, 16)), int32_t(Le32(b, 20)), int32_t(Le32(b, 24)), double(AsFloat(Le32(b, 28))),
                  double(AsFloat(Le32(b, 32))));
    std::string line = head;
    size_t at = 36;
    for (int i = 1; i <= 3; ++i) {
        if (b.size() - at < 4)
            return "bad";
        const uint32_t count = Le32(b, at);
        at += 4;
        if (b.size() - at < count)
            return "bad";
        line += " s" + std::to_string(i) + "=<" + std::string(b.begin() + long(at), b.begin() + long(at + count)) + ">";
        at += count;
    }
    return at == b.size() ? line : "bad";
}

void Listen(const std::string& bundleId)
{
    const sockaddr_un address = AddressOf(bundleId);
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(address.sun_path);
    if (listening < 0 || bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, 8) != 0) {
        std::printf("listen failed\n");
        std::fflush(stdout);
        std::exit(4);
    }
    std::thread([listening] {
        for (;;) {
            const int connection = accept(listening, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::vector<uint8_t> bytes;
            uint8_t chunk[4096];
            ssize_t count;
            while ((count = read(connection, chunk, sizeof chunk)) > 0 && bytes.size() < 70'000)
                bytes.insert(bytes.end(), chunk, chunk + count);
            close(connection);
            if (!bytes.empty()) {
                std::printf("%s\n", Describe(bytes).c_str());
                std::fflush(stdout);
            }
        }
    }).detach();
}

std::vector<uint8_t> EventFrame()
{
    std::vector<uint8_t> payload;
    AddLe32(payload, 0x80017777);
    AddLe32(payload, 7);
    AddLe32(payload, uint32_t(-8));
    AddLe32(payload, 9);
    float f1 = 1.5f, f2 = -2.25f;
    uint32_t bits;
    std::memcpy(&bits, &f1, 4);
    AddLe32(payload, bits);
    std::memcpy(&bits, &f2, 4);
    AddLe32(payload, bits);
    for (const std::string text : {"one", "", "dr\xC3\xA9i"}) {
        AddLe32(payload, uint32_t(text.size()));
        payload.insert(payload.end(), text.begin(), text.end());
    }
    std::vector<uint8_t> frame = {'Q', 'V', 'R', 'L'};
    AddLe32(frame, 1);
    AddLe32(frame, uint32_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

int Send(const std::string& bundleId, const std::string& kind, int asUser)
{
    if (asUser >= 0) {
        // The file-system user stays root so that the socket can be reached;
        // the peer credentials carry the effective user.
        if (seteuid(uid_t(asUser)) != 0)
            return 5;
        setfsuid(0);
    }
    std::vector<uint8_t> frame;
    if (kind == "event") {
        frame = EventFrame();
    } else {
        frame = {'Q', 'V', 'R', 'L'};
        AddLe32(frame, 2);
        AddLe32(frame, 0);
    }
    const sockaddr_un address = AddressOf(bundleId);
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0 || connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 6;
    const bool written = write(connection, frame.data(), frame.size()) == ssize_t(frame.size());
    close(connection);
    std::printf("sent\n");
    return written ? 0 : 7;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::unique_ptr<QvSemaphore>> held;
    auto hold = [&held](const char* name) {
        auto semaphore = std::make_unique<QvSemaphore>();
        if (!semaphore->Init(1, name) || !semaphore->TryWaitSem(0)) {
            std::printf("cannot hold %s\n", name);
            std::fflush(stdout);
            std::exit(3);
        }
        held.push_back(std::move(semaphore));
    };
    std::string sendTo, sendKind;
    int asUser = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--older") {
            hold("CWAppMutexFish");
        } else if (option == "--current") {
            hold("CWAppMutexFish");
            hold("CWAppMutexFish2");
        } else if (option == "--hold" && i + 1 < argc) {
            hold(argv[++i]);
        } else if (option == "--listen" && i + 1 < argc) {
            Listen(argv[++i]);
        } else if (option == "--send" && i + 2 < argc) {
            sendTo = argv[++i];
            sendKind = argv[++i];
        } else if (option == "--as-user" && i + 1 < argc) {
            asUser = std::atoi(argv[++i]);
        } else {
            return 1;
        }
    }
    if (!sendTo.empty()) {
        const int status = Send(sendTo, sendKind, asUser);
        if (status != 0)
            std::printf("send failed %d errno %d\n", status, errno);
        return status;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char ignored;
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    return 0;
}
