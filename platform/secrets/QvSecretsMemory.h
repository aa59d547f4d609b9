// The store of last resort: passwords kept in this process's memory only, so
// they are gone when the program ends. Any thread.
#pragma once

#include "QvSecretsStore.h"

#include <map>
#include <mutex>

namespace qvsecrets {

class MemoryStore final : public SecretStore {
public:
    bool KeepsAcrossRuns() const override { return false; }
    [[nodiscard]] Answer Lookup(const std::string& user, std::string& password) override;
    [[nodiscard]] Answer Save(const std::string& user, const std::string& password) override;
    [[nodiscard]] Answer Remove(const std::string& user) override;

private:
    std::mutex mutex;
    std::map<std::string, std::string> passwords;
};

}  // namespace qvsecrets
