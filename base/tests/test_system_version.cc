// The system version: the kernel's release numbers and the text that names
// the system.
#include "QvSystemUtils.h"
#include "system/QvSysInfo.h"

#include "support/QvSystemChecks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <sys/utsname.h>

namespace {

// --- System version ------------------------------------------------------------------------------

TEST(SystemVersion, AnswersThirtyWithTheKernelsReleaseNumbers)
{
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    int expected[3] = {0, 0, 0};
    // sscanf answers how many fields it filled. Two are enough: a release such as "6.8-generic"
    // stops after 8 and leaves expected[2] at its initial 0, which the third number must then be
    // as well.
    ASSERT_GE(std::sscanf(names.release, "%d.%d.%d", &expected[0], &expected[1], &expected[2]), 2);

    int major = -1;
    int minor = -1;
    int bugFix = -1;
    EXPECT_EQ(QvSystemUtils::GetOSVersion(&major, &minor, &bugFix), 30);
    EXPECT_EQ(major, expected[0]);
    EXPECT_EQ(minor, expected[1]);
    EXPECT_EQ(bugFix, expected[2]);
    // Null outputs are allowed, and the answer is still 30.
    EXPECT_EQ(QvSystemUtils::GetOSVersion(nullptr, nullptr, nullptr), 30);

    EXPECT_EQ(Text(QvSystemUtils::GetOSDescription()),
              std::string("Linux ") + names.release + " " + names.machine);
}

TEST(SystemVersion, ReadsTheLeadingNumbersOfAReleaseText)
{
    struct Case {
        const char* release;
        int major, minor, patch;
    };
    // Reading stops at the first place where a number is missing, and the rest stay 0: "6..2"
    // gives 6, 0, 0, so the 2 does not slip into minor or patch. A fourth number is ignored. A
    // number too big for int is held at the maximum and reading goes on, so 2 and 3 still arrive.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"6.8", 6, 8, 0},
        {"4.19.0+", 4, 19, 0},
        {"6.10.0rc3", 6, 10, 0},
        {"3", 3, 0, 0},
        {"", 0, 0, 0},
        {"linux", 0, 0, 0},
        {"6..2", 6, 0, 0},
        {"99999999999.2.3", std::numeric_limits<int>::max(), 2, 3},
    };
    for (const Case& c : cases) {
        const qvsys::ReleaseNumbers numbers = qvsys::ParseKernelRelease(c.release);
        EXPECT_EQ(numbers.major, c.major) << c.release;
        EXPECT_EQ(numbers.minor, c.minor) << c.release;
        EXPECT_EQ(numbers.patch, c.patch) << c.release;
    }
}

}  // namespace
