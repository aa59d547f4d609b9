// A store of secrets, one per user name: the network object keeps its proxy
// user's password there, the updater its users' server ids, never in a
// plain file. Stores are
// shared by every network object of the process; each guards itself, so any
// thread may call, one call at a time per store being the usual case (the
// main thread at Init and when the credentials change).
#pragma once

#include <string>

namespace qvsecrets {

enum class Answer {
    kDone,
    kNotFound,  // Lookup and Remove: no password for that user
    kFailed,    // the store could not be asked (no service, no answer in time, refused)
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether what it keeps is still there for the next run of the program.
    virtual bool KeepsAcrossRuns() const = 0;
    // On kDone password is the user's password; otherwise it is unchanged.
    [[nodiscard]] virtual Answer Lookup(const std::string& user, std::string& password) = 0;
    // Keeps password for user, replacing an earlier one.
    [[nodiscard]] virtual Answer Save(const std::string& user, const std::string& password) = 0;
    [[nodiscard]] virtual Answer Remove(const std::string& user) = 0;
};

}  // namespace qvsecrets
