/*
 * Chooses where secrets are kept: a look at the environment decides whether a keyring store is
 * made, and a fallback store wraps it, or null. Lookup, Save and Remove then go through one
 * template that asks the primary first and memory once it has failed, with the mutex held
 * throughout.
 */
#include "QvSecretsSystem.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace qvsecrets {

bool FallbackStore::KeepsAcrossRuns() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return primary != nullptr && primary->KeepsAcrossRuns();
}

template <typename Call>
Answer FallbackStore::FromPrimaryOrMemory(Call call)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (primary != nullptr) {
        const Answer answer = call(*primary);
        if (answer != Answer::kFailed)
            return answer;
        // Nothing is copied out of the primary, so a user saved only there is kNotFound in memory
        // from now on.
        primary.reset();
    }
    // The same call runs again here after a failure, so a Save the primary refused still lands in
    // memory.
    return call(memory);
}

Answer FallbackStore::Lookup(const std::string& user, std::string& password)
{
    return FromPrimaryOrMemory([&](SecretStore& store) { return store.Lookup(user, password); });
}

Answer FallbackStore::Save(const std::string& user, const std::string& password)
{
    return FromPrimaryOrMemory([&](SecretStore& store) { return store.Save(user, password); });
}

Answer FallbackStore::Remove(const std::string& user)
{
    return FromPrimaryOrMemory([&](SecretStore& store) { return store.Remove(user); });
}

bool SessionBusReachable()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute folder counts: "run" is refused before any file is looked at.
    if (runtime == nullptr || runtime[0] != '/')
        return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::unique_ptr<SecretStore> MakeSystemStore(KeyringSchema schema, std::chrono::milliseconds timeout)
{
    std::unique_ptr<SecretStore> keyring;
    if (SessionBusReachable())
        keyring = std::make_unique<KeyringStore>(std::move(schema), timeout);
    return std::make_unique<FallbackStore>(std::move(keyring));
}

std::unique_ptr<SecretStore> MakeSystemStore(std::chrono::milliseconds timeout)
{
    return MakeSystemStore(ProxyPasswordSchema(), timeout);
}

std::shared_ptr<SecretStore> ProcessStore()
{
    // C++ initialises a local static once, even when several threads arrive first together.
    static const std::shared_ptr<SecretStore> store = MakeSystemStore();
    return store;
}

}  // namespace qvsecrets
