// Proxy passwords in the user's keyring, through libsecret (the Secret
// Service on the session bus): schema "com.quorvel.RiDezavid.ProxyPassword",
// one item per value of its attribute "user", in the default collection.
// Each call runs on the caller's thread on a private main context and is
// cancelled when its time-out passes, so a keyring that does not answer, or
// waits on an unlock prompt, holds the caller up for a bounded time and the
// call answers kFailed. Any thread.
#pragma once

#include "QvSecretsStore.h"

#include <chrono>

namespace qvsecrets {

class KeyringStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
    // How long a cancelled call may take to report before it is abandoned.
    static constexpr std::chrono::milliseconds kCancelGrace{1000};

    explicit KeyringStore(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout(timeout) {}

    bool KeepsAcrossRuns() const override { return true; }
    [[nodiscard]] Answer Lookup(const std::string& user, std::string& password) override;
    [[nodiscard]] Answer Save(const std::string& user, const std::string& password) override;
    [[nodiscard]] Answer Remove(const std::string& user) override;

private:
    const std::chrono::milliseconds timeout;
};

}  // namespace qvsecrets
