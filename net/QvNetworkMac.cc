/*
 * Answers name, address, service and byte-order questions through the POSIX socket calls.
 * Addresses and ports cross this interface as integers in host byte order, and each method
 * converts them at the system call. Both forward look-ups go through LookUp, which turns hopeless
 * names away before the resolver is asked. An out parameter is written only after its call has
 * succeeded, so a false return leaves the caller's value as it was.
 */
#include "QvNetworkMac.h"

#include "QvNetUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Names under the reserved top-level domain "invalid" never resolve, and
// names with blanks or control characters are no host names: both fail
// here, without asking the resolver.
bool IsResolvableName(const QvStringEx& host)
{
    if (host.IsEmpty() || QvNetUtils::HasControlOrBlank(host))
        return false;
    QvStringEx name = host.ToLower();
    // One trailing root dot is dropped, so "host.invalid." is judged like "host.invalid".
    if (name.LengthBytes() > 0 && static_cast<const char*>(name)[name.LengthBytes() - 1] == '.')
        name = name.Left(name.LengthChars() - 1);
    const QvStringEx reserved("invalid");
    const u32 length = name.LengthBytes();
    if (length < reserved.LengthBytes())
        return true;
    const char* tail = static_cast<const char*>(name) + length - reserved.LengthBytes();
    const bool endsReserved = QvStringEx(tail).Compare(reserved) == 0;
    // The length test must come first: for the bare name "invalid", tail[-1] would lie before the
    // text. "a.invalid" has 9 bytes, so the tail starts at 2 behind a dot and the name is refused;
    // in "xinvalid" an 'x' precedes the tail and the resolver is asked.
    return !(endsReserved && (length == reserved.LengthBytes() || tail[-1] == '.'));
}

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

AddrInfoPtr LookUp(const QvStringEx& host, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    // After a failure found is not to be relied on, so it is reset; the smart pointer does not
    // call freeaddrinfo for null.
    if (!IsResolvableName(host) || getaddrinfo(static_cast<const char*>(host), nullptr, &hints, &found) != 0)
        found = nullptr;
    return AddrInfoPtr(found, freeaddrinfo);
}

}  // namespace

QvNetworkMac::~QvNetworkMac()
{
    static_cast<void>(UnInit());
}

bool QvNetworkMac::GetOfficialName(const QvStringEx& host, QvStringEx& name)
{
    AddrInfoPtr found = LookUp(host, AI_CANONNAME);
    if (found == nullptr || found->ai_canonname == nullptr)
        return false;
    name = found->ai_canonname;
    return true;
}

bool QvNetworkMac::GetHostNameFromAddress(u32 address, QvStringEx& name)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    char text[NI_MAXHOST];
    // NI_NAMEREQD turns an address without a name into a failure; otherwise the numeric text would
    // come back as if it were a name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress, text, sizeof text, nullptr,
                    0, NI_NAMEREQD) != 0)
        return false;
    name = text;
    return true;
}

bool QvNetworkMac::GetAddressFromHostName(const QvStringEx& host, u32& address)
{
    AddrInfoPtr found = LookUp(host, 0);
    if (found == nullptr || found->ai_addr == nullptr)
        return false;
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    return true;
}

bool QvNetworkMac::InetAddrToString(u32 address, QvStringEx& text)
{
    in_addr networkAddress{};
    networkAddress.s_addr = htonl(address);
    char buffer[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &networkAddress, buffer, sizeof buffer) == nullptr)
        return false;
    text = buffer;
    return true;
}

bool QvNetworkMac::InetStringToAddr(const QvStringEx& text, u32& address)
{
    in_addr networkAddress{};
    // inet_pton reports malformed text with 0 and not with an error, hence the test against 1. It
    // wants all four decimal parts: "127.1" fails.
    if (inet_pton(AF_INET, static_cast<const char*>(text), &networkAddress) != 1)
        return false;
    address = ntohl(networkAddress.s_addr);
    return true;
}

bool QvNetworkMac::GetLocalHostName(QvStringEx& name)
{
    char buffer[1024] = {};
    // The last byte stays zero, because a truncated name may come back without a terminator.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return false;
    name = buffer;
    return true;
}

bool QvNetworkMac::GetServiceName(u16 port, QvStringEx& name, bool tcp)
{
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    // A port without an entry can still return 0, with found left null, so both are tested.
    if (getservbyport_r(htons(port), tcp ? "tcp" : "udp", &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr)
        return false;
    name = found->s_name;
    return true;
}

u32 QvNetworkMac::NetworkToHost(u32 value)
{
    return ntohl(value);
}

u32 QvNetworkMac::HostToNetwork(u32 value)
{
    return htonl(value);
}

u16 QvNetworkMac::NetworkToHost(u16 value)
{
    return ntohs(value);
}

u16 QvNetworkMac::HostToNetwork(u16 value)
{
    return htons(value);
}
