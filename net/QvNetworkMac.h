// QvNetworkMac: the network object of this platform: the resolver (IPv4,
// first address) and byte order over the POSIX calls. Made by
// QvNetwork::Create; any thread may resolve.
#pragma once

#include "QvNetwork.h"

class QvNetworkMac : public QvNetwork {
public:
    QvNetworkMac() = default;
    // UnInit, then the base destruction stops the disposer.
    ~QvNetworkMac() override;

    // Names of the reserved top-level domain "invalid", and names holding
    // blanks or control characters, fail without a look-up.
    bool GetOfficialName(const QvStringEx& host, QvStringEx& name) override;
    bool GetHostNameFromAddress(u32 address, QvStringEx& name) override;
    bool GetAddressFromHostName(const QvStringEx& host, u32& address) override;
    bool InetAddrToString(u32 address, QvStringEx& text) override;
    bool InetStringToAddr(const QvStringEx& text, u32& address) override;
    // At most 1023 bytes.
    bool GetLocalHostName(QvStringEx& name) override;
    bool GetServiceName(u16 port, QvStringEx& name, bool tcp) override;
    u32 NetworkToHost(u32 value) override;
    u32 HostToNetwork(u32 value) override;
    u16 NetworkToHost(u16 value) override;
    u16 HostToNetwork(u16 value) override;
};
