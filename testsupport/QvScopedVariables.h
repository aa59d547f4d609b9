// Sets or unsets environment variables for its lifetime and then restores
// what they were, so a test can give code its own environment. Used on the
// test's main thread while no other thread reads the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QvScopedVariables {
public:
    QvScopedVariables() = default;
    // One variable: set to value, or unset without one.
    QvScopedVariables(const std::string& name, const std::optional<std::string>& value)
    {
        Set(name, value ? value->c_str() : nullptr);
    }
    ~QvScopedVariables()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    QvScopedVariables(const QvScopedVariables&) = delete;
    QvScopedVariables& operator=(const QvScopedVariables&) = delete;

    // A null value unsets the variable.
    void Set(const std::string& name, const char* value)
    {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
