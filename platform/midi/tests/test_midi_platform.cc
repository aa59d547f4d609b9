#include "QvMidiPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> logged;

void Capture(const char* text, std::uint32_t level) { logged.push_back(std::to_string(level) + " " + text); }

// Without a registered simulation: the Linux backend (none yet) when
// QUORVEL_SIM is unset; with it set, a system whose clients fail, said once.
TEST(MidiPlatformChoice, NeverFallsBackToHardwareAndSaysWhyOnlyForASetVariable)
{
    QvMidiPlatform::SetLogHook(Capture);
    struct Case {
        const char* variable;
        std::vector<std::string> log;
    };
    for (const Case& c :
         {Case{nullptr, {}},
          Case{"/nowhere/scenario.xml",
               {"2 QUORVEL_SIM is set, but this program has no simulated MIDI world: no MIDI device\n"}}}) {
        logged.clear();
        if (c.variable != nullptr)
            ::setenv("QUORVEL_SIM", c.variable, 1);
        else
            ::unsetenv("QUORVEL_SIM");
        const std::unique_ptr<QvMidiPlatform> chosen = QvMidiPlatform::Choose();
        QvMidiRef client = 77;
        EXPECT_EQ(chosen->ClientCreate("test", client), kQvMidiErrNoBackend);
        EXPECT_EQ(client, 0u);
        EXPECT_EQ(chosen->GetNumberOfDevices(), 0u);
        EXPECT_EQ(chosen->GetNumberOfSources(), 0u);
        EXPECT_EQ(chosen->GetNumberOfDestinations(), 0u);
        EXPECT_EQ(logged, c.log);
    }
    ::unsetenv("QUORVEL_SIM");
    EXPECT_EQ(&QvMidiPlatform::Get(), &QvMidiPlatform::Get());
    QvMidiPlatform::SetLogHook(nullptr);
}

}  // namespace
