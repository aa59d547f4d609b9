// The stores this process keeps secrets in: the user's keyring while it
// answers, memory for the rest of the run from its first failure on, and
// memory at once when there is no session bus to reach a keyring through.
#pragma once

#include "QvSecretsKeyring.h"
#include "QvSecretsMemory.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace qvsecrets {

// A primary store with memory behind it. The first time the primary answers
// kFailed it is dropped for good and that call, and every later one, is
// served from memory. Any thread.
class FallbackStore final : public SecretStore {
public:
    // Without a primary (null) it is memory from the start.
    explicit FallbackStore(std::unique_ptr<SecretStore> primary) : primary(std::move(primary)) {}

    bool KeepsAcrossRuns() const override;
    [[nodiscard]] Answer Lookup(const std::string& user, std::string& password) override;
    [[nodiscard]] Answer Save(const std::string& user, const std::string& password) override;
    [[nodiscard]] Answer Remove(const std::string& user) override;

private:
    // The primary's answer, or the memory store's once the primary has failed.
    template <typename Call>
    [[nodiscard]] Answer FromPrimaryOrMemory(Call call);

    mutable std::mutex mutex;  // serialises calls; guards primary
    std::unique_ptr<SecretStore> primary;
    MemoryStore memory;
};

// Whether a session bus can be reached: DBUS_SESSION_BUS_ADDRESS names one,
// or $XDG_RUNTIME_DIR/bus is a socket. Nothing is connected to.
bool SessionBusReachable();

// A fallback store over the keyring's items of schema (calls bounded by
// timeout) when a session bus is reachable, else over memory alone.
std::unique_ptr<SecretStore> MakeSystemStore(KeyringSchema schema,
                                             std::chrono::milliseconds timeout = KeyringStore::kDefaultTimeout);
// The same for the proxy passwords.
std::unique_ptr<SecretStore> MakeSystemStore(std::chrono::milliseconds timeout = KeyringStore::kDefaultTimeout);

// The process's store of proxy passwords, made by MakeSystemStore on first use.
std::shared_ptr<SecretStore> ProcessStore();

}  // namespace qvsecrets
