// A credential store for tests: passwords in a map the test can read and
// fill, a switch for whether it keeps them across runs (like the keyring) or
// not (like memory), a switch that makes every call fail, and a count of
// calls. One test thread.
#pragma once

#include "QvSecretsStore.h"

#include <map>
#include <string>

class QvTestSecretStore : public qvsecrets::SecretStore {
public:
    bool KeepsAcrossRuns() const override { return keepsAcrossRuns; }

    qvsecrets::Answer Lookup(const std::string& user, std::string& password) override
    {
        ++calls;
        if (failing)
            return qvsecrets::Answer::kFailed;
        const auto found = passwords.find(user);
        if (found == passwords.end())
            return qvsecrets::Answer::kNotFound;
        password = found->second;
        return qvsecrets::Answer::kDone;
    }

    qvsecrets::Answer Save(const std::string& user, const std::string& password) override
    {
        ++calls;
        if (failing)
            return qvsecrets::Answer::kFailed;
        passwords[user] = password;
        return qvsecrets::Answer::kDone;
    }

    qvsecrets::Answer Remove(const std::string& user) override
    {
        ++calls;
        if (failing)
            return qvsecrets::Answer::kFailed;
        return passwords.erase(user) != 0 ? qvsecrets::Answer::kDone : qvsecrets::Answer::kNotFound;
    }

    std::map<std::string, std::string> passwords;
    bool keepsAcrossRuns = true;
    bool failing = false;
    int calls = 0;
};
