// The simulation library's registration: programs and test mains that link
// qvsim call QvSim::Register() once at start, so that QvMidiPlatform and
// QvIORegistry can choose the simulated MIDI world and USB bus when
// QUORVEL_SIM is set (the platform layer never links sim/), and the platform
// layer's log lines reach _Trace.
// Idempotent; any thread.
#pragma once

class QvSim {
public:
    static void Register();
};
