/*
 * Checks which MIDI system the program chooses and how the ALSA one answers when its sequencer
 * device is missing. Both tests install Capture as the log hook, which appends to the shared list
 * logged, clear that list before the part whose messages they compare, and remove the hook at the
 * end. Failure has to show as error codes, zeroed refs, empty lists, a reason text and a single
 * log line.
 */
#include "QvAlsaMidiSystem.h"
#include "QvMidiPlatform.h"
#include "QvScopedVariables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<std::string> logged;

// Puts the level before the text so that one string comparison checks both: level 2 with "x" is
// stored as "2 x".
void Capture(const char* text, std::uint32_t level) { logged.push_back(std::to_string(level) + " " + text); }

// Without a registered simulation: the ALSA sequencer when QUORVEL_SIM is
// unset; with it set, never real hardware but a system whose clients fail,
// said once.
TEST(MidiPlatformChoice, NeverFallsBackToHardwareAndSaysWhyOnlyForASetVariable)
{
    QvMidiPlatform::SetLogHook(Capture);
    {
        const QvScopedVariables unset("QUORVEL_SIM", std::nullopt);
        EXPECT_NE(dynamic_cast<QvAlsaMidiSystem*>(QvMidiPlatform::Choose().get()), nullptr);
    }
    // The whole list is compared below, so anything logged while the variable was unset has to go
    // first.
    logged.clear();
    {
        const QvScopedVariables set("QUORVEL_SIM", "/nowhere/scenario.xml");
        const std::unique_ptr<QvMidiPlatform> chosen = QvMidiPlatform::Choose();
        EXPECT_EQ(dynamic_cast<QvAlsaMidiSystem*>(chosen.get()), nullptr);
        // Starts nonzero, so the zero expected below shows that the failing call wrote to it.
        QvMidiRef client = 77;
        EXPECT_EQ(chosen->ClientCreate("test", client), kQvMidiErrNoBackend);
        EXPECT_EQ(client, 0u);
        EXPECT_EQ(chosen->GetNumberOfDevices(), 0u);
        EXPECT_EQ(chosen->GetNumberOfSources(), 0u);
        EXPECT_EQ(chosen->GetNumberOfDestinations(), 0u);
        EXPECT_EQ(chosen->WhyUnavailable(), "this program has no simulated MIDI world");
        EXPECT_EQ(logged, (std::vector<std::string>{
                              "2 QUORVEL_SIM is set, but this program has no simulated MIDI world: no MIDI device\n"}));
    }
    // Choose hands its caller a unique_ptr, whereas Get must give the same object on both calls.
    EXPECT_EQ(&QvMidiPlatform::Get(), &QvMidiPlatform::Get());
    QvMidiPlatform::SetLogHook(nullptr);
}

// A machine without the sequencer device: every list is empty, no client
// can be made, nothing waits, and the reason is logged once at level 2.
TEST(AlsaMidiSystem, WithoutTheSequencerListsNothingAndSaysWhyOnce)
{
    QvMidiPlatform::SetLogHook(Capture);
    logged.clear();
    QvAlsaMidiSystem alsa("/nowhere/snd/seq");
    // The second round repeats every call, so the single entry expected after the loop shows that
    // the reason is not logged again.
    for (int round = 0; round < 2; ++round) {
        QvMidiRef client = 77;
        EXPECT_EQ(alsa.ClientCreate("Qv_CoreMIDIClient", client), kQvMidiErrNoBackend);
        EXPECT_EQ(client, 0u);
        EXPECT_EQ(alsa.GetNumberOfDevices(), 0u);
        EXPECT_EQ(alsa.GetNumberOfSources(), 0u);
        EXPECT_EQ(alsa.GetNumberOfDestinations(), 0u);
        EXPECT_EQ(alsa.GetSource(0), 0u);
        EXPECT_EQ(alsa.GetDestination(0), 0u);
        QvMidiRef port = 77;
        // The failed ClientCreate left client at 0, so this asks for a port on a null ref and gets
        // the invalid ref error.
        EXPECT_EQ(alsa.OutputPortCreate(client, "QvMIDI_OUT", port), kQvMidiErrInvalidRef);
        EXPECT_EQ(port, 0u);
        QvMidiSysExRequest request;
        EXPECT_EQ(alsa.SendSysEx(&request), kQvMidiErrInvalidRef);
        EXPECT_EQ(alsa.WhyUnavailable(), "the ALSA sequencer is not available (/nowhere/snd/seq is missing)");
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"2 ALSA MIDI: the ALSA sequencer is not available (/nowhere/snd/seq "
                                                "is missing): no MIDI ports\n"}));
    QvMidiPlatform::SetLogHook(nullptr);
}

}  // namespace
