/*
 * Picks the process's MIDI backend and keeps the hooks that other layers hand in. Get() fixes the
 * backend at its first call, so a simulation has to be registered before that. The log hook and
 * the factory are single pointers held in atomics; the USB naming and the clock have two fields
 * each, so a mutex keeps readers from seeing half of an update.
 */
#include "QvMidiPlatform.h"

#include "QvAlsaMidiSystem.h"
#include "QvMidiNoSystem.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<QvMidiPlatform::LogHook> logHook{nullptr};
std::atomic<QvMidiPlatform::SimulationFactory> simulation{nullptr};
std::mutex usbNamingMutex;
QvMidiPlatform::UsbNaming usbNaming;

std::uint64_t MonotonicMs()
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

double UnitScale() { return 1.0; }

std::mutex clockMutex;
QvMidiPlatform::Clock platformClock{&MonotonicMs, &UnitScale};

}  // namespace

QvMidiPlatform& QvMidiPlatform::Get()
{
    // Initialised once even if several threads arrive together; the others wait. A backend's
    // constructor must therefore not call Get() itself.
    static const std::unique_ptr<QvMidiPlatform> chosen = Choose();
    return *chosen;
}

std::unique_ptr<QvMidiPlatform> QvMidiPlatform::Choose()
{
    // Only the variable's presence counts: an empty value or "0" selects the simulation too.
    if (std::getenv("QUORVEL_SIM") == nullptr)
        return std::make_unique<QvAlsaMidiSystem>();
    const SimulationFactory factory = simulation.load();
    if (factory == nullptr) {
        // A set but unusable QUORVEL_SIM never falls back to real hardware.
        Log("QUORVEL_SIM is set, but this program has no simulated MIDI world: no MIDI device\n", 2);
        return std::make_unique<QvMidiNoSystem>();
    }
    return factory();
}

void QvMidiPlatform::SetLogHook(LogHook hook) { logHook.store(hook); }

void QvMidiPlatform::Log(const std::string& text, std::uint32_t level)
{
    // Loaded once into a local, so a concurrent change to null cannot fall between the test and
    // the call.
    if (const LogHook hook = logHook.load())
        hook(text.c_str(), level);
}

void QvMidiPlatform::RegisterSimulation(SimulationFactory factory) { simulation.store(factory); }

void QvMidiPlatform::SetUsbNaming(const UsbNaming& naming)
{
    std::lock_guard<std::mutex> lock(usbNamingMutex);
    usbNaming = naming;
}

QvMidiPlatform::UsbNaming QvMidiPlatform::GetUsbNaming()
{
    std::lock_guard<std::mutex> lock(usbNamingMutex);
    return usbNaming;
}

void QvMidiPlatform::SetClock(const Clock& clock)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    // A clock lacking either function is ignored and the former one stays, so both pointers from
    // GetClock() can be called.
    if (clock.nowMs != nullptr && clock.timeScale != nullptr)
        platformClock = clock;
}

QvMidiPlatform::Clock QvMidiPlatform::GetClock()
{
    std::lock_guard<std::mutex> lock(clockMutex);
    return platformClock;
}
