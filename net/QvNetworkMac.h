// QvNetworkMac: the network object of this platform: the resolver (IPv4,
// first address) and byte order over the POSIX calls. Made by
// QvNetwork::Create; any thread may resolve.
#pragma once

#include "QvNetwork.h"
#include "QvSecretsStore.h"

#include <memory>

class QvNetworkMac : public QvNetwork {
public:
    // Keeps the proxy password in the process's store: the keyring, or
    // memory where no keyring answers.
    QvNetworkMac();
    // Keeps it in the given store instead (tests give their own).
    explicit QvNetworkMac(std::shared_ptr<qvsecrets::SecretStore> secrets);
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

    // The system proxy for the target URL's scheme: the proxy variables,
    // then GNOME's proxy settings.
    bool ApiGetProxyHostAndPort(const QvStringEx& targetUrl, QvStringEx& host, u32& port) override;
    // The proxy user lives in the per-user settings file, the password in
    // the credential store. An older file's password moves into the store,
    // and out of the file, only when the store keeps it across runs. Saving
    // writes only when the pair differs from the stored one, and a replaced
    // user's password leaves the store.
    [[nodiscard]] QvResult ApiGetUserAndPassword(QvStringEx& user, QvStringEx& password) override;
    void ApiSaveUserAndPassword(const QvStringEx& user, const QvStringEx& password) override;
    // The application keeps the cookie; nothing to do here.
    void ApiSetCookie(const QvStringEx&, const QvStringEx&) override {}

private:
    std::shared_ptr<qvsecrets::SecretStore> secrets;
};
