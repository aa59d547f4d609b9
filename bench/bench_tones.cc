// The updater's tone work through its window against the parts it drives,
// at clock scale 0.1 (unless QUORVEL_TIME_SCALE says otherwise). Needs a
// display: without DISPLAY a private Xvfb is started. Median of five runs
// each:
//   bundle_save_job: ours, Save Bundle through the main window on a ZR
//     device (0x30002 at 1.05, its tones from tools/gen_zr_fixture.py), the
//     save dialog answered with a name in the tones folder, until the job
//     has ended and the success box has been answered, less the save
//     dialog's time (from the command until the toolkit's chooser hands the
//     chosen name back: its own start, the user's choice and its checks of
//     the name), which the counter user_ms shows; the peer, the ZR engine
//     alone on the same device, Open + StartUpdate with NOCODE and
//     SAVEPATCHES and the same bundle path, until its final report. Every
//     run starts a fresh world and writes a new bundle. Target: at most 1.05.
//   j4_transfer: ours, the tone transfer dialog on a J4 device behind the
//     simulated driver (in the same world) with a memory file of 128 tones
//     as its source, from the press on Start until the outcome box
//     ("Transfer complete.") comes: the worker, its events and the bar; the
//     peer, the command channel alone on the same device, Open and its 128
//     WriteBlock calls with the same blocks. The device's driver link
//     carries 100,000 bytes/s, as in bench_si_engine, so each block has the
//     same reply delay in both. Target: at most 1.1.
#include "QvBenchMidiWindow.h"
#include "QvBenchRatio.h"
#include "QvDialogTndr_J4Patches.h"
#include "QvFileSystem.h"
#include "QvHWEngineFactory.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngine.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDIDeviceIO.h"
#include "QvRDCIComm.h"
#include "QvRDCIProtocol.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qvbench::Median;
using qvbench::RunClock;
using qvbench::SecondsSince;
constexpr int kRuns = 5;
constexpr u32 kZR = 0x30002;
constexpr u32 kJ4 = 0xC0002;
constexpr u32 kJ4Location = 0x35000000;
constexpr u32 kDsp200 = 0x02000000;
// The J4 device beside the ZR device in every world, on a paced driver link.
constexpr char kJ4Device[] = R"(<device id="j4">
  <usb product="0x414C" location="0x35000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-B" dsp-version="0x02000000" memory-blocks="j4.bin" link-bytes-per-second="100000"/>
</device>
)";

// Block n of the transfer's source: bytes of its own.
std::vector<u8> SourceBlock(u32 n)
{
    std::vector<u8> block(kQvRDCIBlockBytes);
    for (u32 i = 0; i < block.size(); ++i)
        block[i] = u8((i * 13 + n * 7) ^ n);
    return block;
}

// The window benchmarks' fixture with a ZR fixture, and a J4 device beside
// it in every world.
class TonesBench : public qvbench::MidiWindowBench {
public:
    TonesBench() : MidiWindowBench("bench_tones", kZR, "ZR:ZR Out", "ZR:ZR In") {}

    bool Start(std::string& problem)
    {
        if (!StartWith({QV_ZR_FIXTURE_GENERATOR}, problem))
            return false;
        tones = static_cast<const char*>(app.GetTonesFolder());
        return true;
    }

    // A new bundle's path in the tones folder.
    std::string NextBundle() { return tones + "bench-" + std::to_string(++bundles) + ".qvb"; }
    static bool Exists(const std::string& path) { return QvFileSystem::GetInstance()->FileExists(path.c_str()); }

    // Save Bundle through the window, from the command until the job ended;
    // the save dialog's time until it hands the name back is the user's.
    bool SaveThroughWindow(const std::string& path)
    {
        const std::string name = path.substr(tones.size());
        const auto command = RunClock::now();
        std::optional<RunClock::time_point> answered;
        driver->ExpectModal("Save As", [this, name, &answered](GtkWindow* dialog) {
            // The chooser holds back the accept while it checks the name;
            // the emission that reaches this handler is the one it lets go.
            g_signal_connect(dialog, "response", G_CALLBACK(&NoteAccept), &answered);
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
            static_cast<void>(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog),
                                                                               GTK_RESPONSE_ACCEPT)));
        });
        static_cast<void>(window->OnCommand(QvFourCC("7TSB")));
        const bool ended =
            driver->WaitUntil([this] { return Idle() && window->GetEventNesting() == 0; }, qvbench::kProgramBoundMs);
        if (answered)
            userSeconds += std::chrono::duration<double>(*answered - command).count();
        return ended && answered && window->GetEngineResult() == kQvOK && Exists(path);
    }

    // The ZR engine's save run alone on the same device.
    bool SaveWithEngine(const std::string& path) const
    {
        QvMIDIDeviceIO link(kQvMIDISysExRingSize);
        if (link.AttachSysIOPorts(&hostOut, &hostIn) != kQvOK)
            return false;
        QvHWEngineTransports transports;
        transports.midiLink = &link;
        std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(kZR, transports);
        auto* paths = dynamic_cast<IQvHWTonePaths*>(engine.get());
        if (paths == nullptr || QvFailed(engine->Open(QvHWUpdateEngine::kUnknownDevice)))
            return false;
        paths->SetTonePaths(QvStringEx(), path.c_str());
        qvbench::FinalReport report;
        if (QvFailed(engine->StartUpdate(QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_SAVEPATCHES,
                                         qvbench::FinalReport::StartYes, nullptr, &qvbench::FinalReport::Callback,
                                         &report)))
            return false;
        const QvResult result = report.Wait();
        static_cast<void>(engine->Close());
        return result == kQvOK && Exists(path);
    }

    // The memory file of 128 source blocks: tag, family, DSP version, zero,
    // each a big-endian word, then the blocks.
    bool WriteMemoryFile()
    {
        std::string bytes = "J4MM";
        for (const u32 word : {kJ4, kDsp200, 0u})
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(char(word >> shift));
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n) {
            const std::vector<u8> block = SourceBlock(n);
            bytes.append(block.begin(), block.end());
        }
        return QvWriteTestFile(MemoryFilePath(), bytes);
    }
    std::string MemoryFilePath() const { return fixture / "bench.j4m"; }

    // The J4 device as the USB list has it.
    QvUSBDevice* J4Device()
    {
        QvUSBDevice* usb = nullptr;
        static_cast<void>(driver->WaitUntil(
            [&] {
                QvArray<QvUSBDevice*> list(8, 8);
                PzDevice::GetUSBDeviceManager()->GetDeviceList(list);
                for (u32 i = 0; i < list.GetCount(); ++i) {
                    if ((*list.Get(i))->info.locationId == kJ4Location)
                        usb = *list.Get(i);
                }
                return usb != nullptr;
            },
            qvbench::kProgramBoundMs));
        return usb;
    }

    // The dialog's transfer from Start to the outcome box; its seconds, or
    // nothing when it did not complete.
    std::optional<double> TransferThroughDialog()
    {
        QvUSBDevice* usb = J4Device();
        if (usb == nullptr)
            return std::nullopt;
        QvDialogTndr_J4Patches dialog(usb, QvStringEx(fixture.Path().c_str()), nullptr);
        std::optional<double> seconds;
        driver->ExpectModal("J4Patches", [&](GtkWindow* shown) {
            if (dialog.LoadSource(QvStringEx(MemoryFilePath().c_str()))) {
                const int before = alertsShown;
                const std::optional<RunClock::time_point> pressed = ClickNotingPress(
                    driver->FindControl(shown, "7TJP." + std::to_string(QvDialogTndr_J4Patches::kStartStop)));
                if (pressed && driver->WaitUntil([&] { return alertsShown > before; }, qvbench::kProgramBoundMs) &&
                    lastAlert == "Transfer complete.")
                    seconds = std::chrono::duration<double>(lastAlertAt - *pressed).count();
            }
            static_cast<void>(driver->Click(driver->FindControl(shown, "7TJP.13")));
        });
        static_cast<void>(driver->RunModal([&] { return dialog.DoModal(true); }, qvbench::kProgramBoundMs));
        return seconds;
    }

    // The channel alone: Open and the 128 writes of the same blocks.
    std::optional<double> TransferWithChannel()
    {
        QvUSBDevice* usb = J4Device();
        if (usb == nullptr)
            return std::nullopt;
        std::vector<std::vector<u8>> blocks;
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
            blocks.push_back(SourceBlock(n));
        const auto start = RunClock::now();
        QvRDCIComm channel;
        if (QvFailed(channel.Open(usb, kQvRDCIHostAddress, 0)))
            return std::nullopt;
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n) {
            if (QvFailed(channel.WriteBlock(n, blocks[n].data())))
                return std::nullopt;
        }
        const double seconds = SecondsSince(start);
        static_cast<void>(channel.Close());
        return seconds;
    }

protected:
    // The J4 device joins the world, and the transfer's source is written.
    bool AdjustScenario(std::string& problem) override
    {
        const size_t end = scenario.rfind("</quorvel-sim>");
        if (end == std::string::npos) {
            problem = "the fixture's scenario has no end";
            return false;
        }
        scenario.insert(end, kJ4Device);
        if (!WriteMemoryFile()) {
            problem = "the memory file was not written";
            return false;
        }
        return true;
    }

private:
    static void NoteAccept(GtkDialog*, gint response, gpointer at)
    {
        auto& answered = *static_cast<std::optional<RunClock::time_point>*>(at);
        if (response == GTK_RESPONSE_ACCEPT && !answered)
            answered = RunClock::now();
    }

    std::string tones;
    int bundles = 0;
};

TonesBench* bench = nullptr;

// kRuns timed transfers on one world; the median is the iteration time.
template <typename Run>
void TimeTransfers(benchmark::State& state, Run run)
{
    for (auto _ : state) {
        std::vector<double> runs;
        if (!bench->StartWorld()) {
            state.SkipWithError("the simulated world did not start");
            break;
        }
        for (int i = 0; i < kRuns; ++i) {
            const std::optional<double> seconds = run();
            if (!seconds) {
                state.SkipWithError("the transfer did not complete");
                break;
            }
            runs.push_back(*seconds);
        }
        bench->EndWorld();
        if (!runs.empty())
            state.SetIterationTime(Median(runs));
    }
}

void J4TransferOurs(benchmark::State& state)
{
    TimeTransfers(state, [] { return bench->TransferThroughDialog(); });
}

void J4TransferPeer(benchmark::State& state)
{
    TimeTransfers(state, [] { return bench->TransferWithChannel(); });
}

void BundleSaveOurs(benchmark::State& state)
{
    qvbench::TimeRunsOnFreshWorlds(state, *bench, kRuns, true, "the save job did not end in success",
                                   [] { return bench->SaveThroughWindow(bench->NextBundle()); });
}

void BundleSavePeer(benchmark::State& state)
{
    qvbench::TimeRunsOnFreshWorlds(state, *bench, kRuns, false, "the engine's save failed",
                                   [] { return bench->SaveWithEngine(bench->NextBundle()); });
}

}  // namespace

BENCHMARK(J4TransferOurs)->Name("j4_transfer:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(J4TransferPeer)->Name("j4_transfer:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BundleSaveOurs)->Name("bundle_save_job:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BundleSavePeer)->Name("bundle_save_job:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    TonesBench fixture;
    return qvbench::QvBenchMainWith("bench_tones", fixture, bench, argc, argv);
}
