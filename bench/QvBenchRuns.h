// Helpers of the benchmarks that time repeated runs or a peer program: a
// child program started with an argument vector (no shell) and waited for,
// the median of the run times, and the test certificates of the TLS
// benchmarks, made by tools/make_test_certs.py and trusted for the process
// through SSL_CERT_FILE. Benchmark thread only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qvbench {

using RunClock = std::chrono::steady_clock;

enum class ChildOutput { kShown, kDiscarded };

// Runs a program found on PATH with its input from /dev/null and waits for
// it; its exit status, or -1 when it did not start or did not exit.
inline int RunProgram(std::vector<std::string> args, ChildOutput output)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == ChildOutput::kDiscarded) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The middle value; the upper middle one of an even count.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double SecondsSince(RunClock::time_point start)
{
    return std::chrono::duration<double>(RunClock::now() - start).count();
}

// Makes the test authority and certificates in folder and points
// SSL_CERT_FILE at the authority; false when the script failed.
inline bool MakeTestCertificates(const std::string& folder)
{
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tools" / "make_test_certs.py";
    if (RunProgram({"python3", script.string(), folder}, ChildOutput::kShown) != 0)
        return false;
    ::setenv("SSL_CERT_FILE", (folder + "/ca.pem").c_str(), 1);
    return true;
}

}  // namespace qvbench
