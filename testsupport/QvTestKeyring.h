// Whether the private keyring that testsupport/helpers/run_with_keyring.sh
// makes is ready: the script tells the program through QUORVEL_TEST_KEYRING
// ("ready", or why not). For the set-up of tests that need it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Why the keyring cannot be used, or nothing when it is ready.
inline std::optional<std::string> QvTestKeyringMissing()
{
    const char* state = std::getenv("QUORVEL_TEST_KEYRING");
    if (state == nullptr)
        return "needs the private keyring of run_with_keyring.sh, as the test's CTest entry runs it";
    if (std::string(state) != "ready")
        return std::string(state);
    return std::nullopt;
}
