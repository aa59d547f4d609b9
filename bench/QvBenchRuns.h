// Helpers of the benchmarks that time repeated runs or a peer program: the
// bound on one program run, the median of the run times, and the test
// certificates of the TLS benchmarks, made by tools/make_test_certs.py and
// trusted for the process through SSL_CERT_FILE. Programs run through the
// shared test support's QvRunProgram. Benchmark thread only.
#pragma once

#include "QvChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qvbench {

using RunClock = std::chrono::steady_clock;

// A peer program or generator still running after this long is killed, and
// its run fails.
inline constexpr int kProgramBoundMs = 120'000;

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
    const std::filesystem::path script = std::filesystem::path(QV_SOURCE_DIR) / "tools" / "make_test_certs.py";
    if (QvRunProgram("python3", {script.string(), folder}, QvChildProcess::Output::kInherited, kProgramBoundMs) != 0)
        return false;
    ::setenv("SSL_CERT_FILE", (folder + "/ca.pem").c_str(), 1);
    return true;
}

}  // namespace qvbench
