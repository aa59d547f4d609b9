// Secrets in the user's keyring, through libsecret (the Secret Service on
// the session bus): one item per value of the attribute "user" under a
// schema of the caller's (by default the proxy passwords'), in the default
// collection.
// Each call runs on the caller's thread on a private main context and is
// cancelled when its time-out passes, so a keyring that does not answer, or
// waits on an unlock prompt, holds the caller up for a bounded time and the
// call answers kFailed. Any thread.
#pragma once

#include "QvSecretsStore.h"

#include <chrono>
#include <string>

namespace qvsecrets {

// What a keyring item is filed under and how the keyring shows it.
struct KeyringSchema {
    std::string name;
    std::string itemLabel;
};

// The network proxy's passwords.
KeyringSchema ProxyPasswordSchema();

class KeyringStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
    // How long a cancelled call may take to report before it is abandoned.
    static constexpr std::chrono::milliseconds kCancelGrace{1000};

    explicit KeyringStore(std::chrono::milliseconds timeout = kDefaultTimeout)
        : KeyringStore(ProxyPasswordSchema(), timeout)
    {
    }
    explicit KeyringStore(KeyringSchema schema, std::chrono::milliseconds timeout = kDefaultTimeout);

    bool KeepsAcrossRuns() const override { return true; }
    [[nodiscard]] Answer Lookup(const std::string& user, std::string& password) override;
    [[nodiscard]] Answer Save(const std::string& user, const std::string& password) override;
    [[nodiscard]] Answer Remove(const std::string& user) override;

private:
    const KeyringSchema schema;
    const std::chrono::milliseconds timeout;
};

}  // namespace qvsecrets
