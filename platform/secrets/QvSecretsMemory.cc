/*
 * Serves the store calls from one map of user name to password, each under the same mutex, so
 * calls from several threads take turns.
 */
#include "QvSecretsMemory.h"

namespace qvsecrets {

Answer MemoryStore::Lookup(const std::string& user, std::string& password)
{
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = passwords.find(user);
    if (found == passwords.end())
        return Answer::kNotFound;
    password = found->second;
    return Answer::kDone;
}

Answer MemoryStore::Save(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> hold(mutex);
    passwords[user] = password;
    return Answer::kDone;
}

Answer MemoryStore::Remove(const std::string& user)
{
    std::lock_guard<std::mutex> hold(mutex);
    // A map holds at most one entry per user, so erase gives 1 or 0, and a second Remove answers
    // kNotFound.
    return passwords.erase(user) != 0 ? Answer::kDone : Answer::kNotFound;
}

}  // namespace qvsecrets
