// The updater's main window against what it stands on, in an application
// started in process over a simulated world with one unit of the maker on
// USB (its MIDI on the platform's ports), with the clock at the suites' scale
// (0.01 in an optimised build). Needs a display: without DISPLAY a private
// Xvfb is started.
//   plug: ours, from the world plugging the current unit back in to the
//     window's device panel showing it connected again; the peer,
//     QueryVersions on the same device, called directly. Target: at most 1.2.
//   update_list: ours, BuildUpdateList plus RefreshControls(false) over 300
//     entries with 20 releases each, until the list is drawn (each row is
//     traced to the console and the day's log, as in the program); the peer, a bare
//     GtkTreeStore in a tree view of the same size, filled with the same rows
//     and texts. Target: at most 1.5.
// The program's console trace (standard output) goes to a file while the
// benchmarks run, written just as a terminal would be; the table and the
// ratio lines go to the terminal. The file's path is printed on stderr.
#include "DeviceNameTable.h"
#include "QvBenchRatio.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrItemState.h"
#include "QvWindowTestDriver.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include "support/QvMainWindowTest.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// A model whose arrival has no settle wait before its versions are read, so
// that a plug costs what the window adds to QueryVersions.
constexpr const char* kUnitName = "Vendrel Desk Plus";
constexpr const char* kUnitKey = "vendrel";
constexpr u16 kUnitProduct = 0x4750;
constexpr u32 kUnitId = 0x80001;
constexpr int kEntries = 300;
constexpr int kReleases = 20;

const char kWorld[] = R"(<quorvel-sim>
<device id="vendrel">
  <usb product="0x4750" location="0x14100000" name="Vendrel Desk Plus" serial="VD100042"/>
  <midi device-id="0x80001" version="1.20">
    <platform-port device="Vendrel Desk Plus" source="Vendrel Desk Plus Out" destination="Vendrel Desk Plus In"/>
  </midi>
</device>
</quorvel-sim>
)";

// 300 firmware entries for the unit, each with 20 releases around its
// version 1.20, so that the rows differ in state.
std::string ListText()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tandrel>\n<softwaredef_list>\n";
    for (int entry = 0; entry < kEntries; ++entry) {
        text += "<softwaredef name=\"Entry " + std::to_string(entry) + "\" type=\"flash\"><release_list>\n";
        for (int release = 0; release < kReleases; ++release) {
            char version[16];
            std::snprintf(version, sizeof version, "1.%02d", (entry + release) % 40);
            text += "<release id=\"" + std::to_string(entry * kReleases + release + 1) + "\"><version>" + version +
                    "</version><hardware_list><hardware midi_id=\"0x00080001\"/></hardware_list>"
                    "<os_list><os name=\"Mac OS X\"/></os_list></release>\n";
        }
        text += "</release_list></softwaredef>\n";
    }
    text += "</softwaredef_list>\n<hardwaredef_list><hardwaredef midi_id=\"0x00080001\"><hw_os_list>"
            "<hw_os name=\"Mac OS X\"/></hw_os_list></hardwaredef></hardwaredef_list>\n</tandrel>\n";
    return text;
}

void RunUntilIdle()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

// The application fixture of the window suites, driven from the benchmarks:
// the program's start-up with the list above, the unit taken as the device
// start-up would, and the main window shown.
class MainWindowBench : public QvMainWindowTest {
public:
    void TestBody() override {}

    bool Start(std::string& problem)
    {
        if (!QvStartTestDisplay(&problem))
            return false;
        if (const ::testing::AssertionResult started = StartWorld(kWorld, true); !started) {
            problem = started.message();
            return false;
        }
        if (const ::testing::AssertionResult started = StartDialogLayer(); !started) {
            problem = started.message();
            return false;
        }
        const std::string list = std::string(home / "bench-list.cfg");
        std::ofstream(list) << ListText();
        if (StartUp(app, {"-localxml=" + list}) != kQvOK) {
            problem = "the start-up failed";
            return false;
        }
        QvUSBDevice* usb = UnitUSBDevice();
        std::vector<std::unique_ptr<QvTandrelDevice>> made;
        if (usb != nullptr)
            app.GetHWMgr().CreateDevice(usb, made);
        if (made.size() != 1) {
            problem = "the unit was not found";
            return false;
        }
        app.GetHWMgr().ConnectDevice(std::move(made.front()));
        if (const ::testing::AssertionResult shown = ShowWindow(&devices); !shown) {
            problem = shown.message();
            return false;
        }
        if (!PanelShows(kUnitName)) {
            problem = "the window did not show the unit";
            return false;
        }
        return true;
    }

    void Stop()
    {
        EndWindow();
        EndApplication();
    }

    QvUSBDevice* UnitUSBDevice()
    {
        QvArray<QvUSBDevice*> list(8, 8);
        PzDevice::GetUSBDeviceManager()->GetDeviceList(list);
        for (u32 i = 0; i < list.GetCount(); ++i)
            if ((*list.Get(i))->info.productId == kUnitProduct)
                return *list.Get(i);
        return nullptr;
    }

    std::string DeviceName() const { return LabelOf("7TDR.11"); }
    bool PanelShows(const std::string& text)
    {
        return driver->WaitUntil([&] { return DeviceName() == text && window->GetEventNesting() == 0; });
    }

    QvTndrTestApp& App() { return app; }

    using QvMainWindowTest::driver;
    using QvMainWindowTest::window;
    using QvMainWindowTest::world;
    QvTndrHWDeviceSource devices{app};
};

MainWindowBench* bench = nullptr;

void PlugOurs(benchmark::State& state)
{
    SimWorld& world = bench->world->World();
    const std::string away = std::string(kUnitName) + "\n(Not Connected)";
    for (auto _ : state) {
        state.PauseTiming();
        if (!world.Unplug(kUnitKey) || !bench->PanelShows(away)) {
            state.SkipWithError("the unit did not leave");
            break;
        }
        state.ResumeTiming();
        if (!world.Plug(kUnitKey) || !bench->PanelShows(kUnitName)) {
            state.SkipWithError("the unit did not come back");
            break;
        }
    }
}

void PlugPeer(benchmark::State& state)
{
    QvTandrelDevice* current = bench->App().GetHWMgr().GetCurrentDevice();
    for (auto _ : state) {
        current->QueryVersions();
        if (current->GetCommError() != kQvOK) {
            state.SkipWithError("the unit did not answer");
            break;
        }
    }
}

// The unit's 300 entries, as the device start-up lists them; until then the
// unit has none, so the plugs above rebuild an empty list.
void ListTheEntries()
{
    bench->App().GetReleaseDB().BuildLists(kUnitId, QvTndrReleaseDB::kNoDevice);
}

void UpdateListOurs(benchmark::State& state)
{
    ListTheEntries();
    QvDialogTndr_Main& window = *bench->window;
    for (auto _ : state) {
        window.BuildUpdateList(false);
        window.RefreshControls(false);
        RunUntilIdle();
    }
    state.counters["rows"] = static_cast<double>(bench->App().GetReleaseDB().GetSoftwareCount());
}

// --- The peer: a bare tree store with the texts the window shows -------------

struct PeerRow {
    std::string name;
    std::string installed;
    std::string newest;
};

enum { kPeerName, kPeerInstalled, kPeerNewest, kPeerColumns };

void UpdateListPeer(benchmark::State& state)
{
    namespace States = QvTndrItemState;
    ListTheEntries();
    QvTndrReleaseDB& releases = bench->App().GetReleaseDB();
    std::vector<PeerRow> rows;
    for (u32 index = 0; index < releases.GetSoftwareCount(); ++index) {
        const QvTndrReleaseDB::SOFTWARE* entry = releases.GetSoftware(index);
        rows.push_back({std::string(entry->name), std::string(States::InstalledText(*entry)),
                        std::string(States::NewestText(*entry))});
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    GtkAllocation size;
    gtk_widget_get_allocation(gtk_widget_get_parent(bench->driver->FindControl(bench->window->GetWndRef(), "7PN1.4")),
                              &size);
    gtk_widget_set_size_request(scrolled, size.width, size.height);
    GtkTreeView* list = GTK_TREE_VIEW(gtk_tree_view_new());
    GtkTreeStore* store = gtk_tree_store_new(kPeerColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    gtk_tree_view_set_model(list, GTK_TREE_MODEL(store));
    for (const int column : {kPeerName, kPeerInstalled, kPeerNewest})
        gtk_tree_view_insert_column_with_attributes(list, -1, "", gtk_cell_renderer_text_new(), "text", column,
                                                    nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), GTK_WIDGET(list));
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    gtk_widget_show_all(window);
    RunUntilIdle();
    for (auto _ : state) {
        gtk_tree_store_clear(store);
        GtkTreeIter category;
        gtk_tree_store_append(store, &category, nullptr);
        gtk_tree_store_set(store, &category, kPeerName, "Firmware", -1);
        for (const PeerRow& row : rows) {
            GtkTreeIter item;
            gtk_tree_store_append(store, &item, &category);
            gtk_tree_store_set(store, &item, kPeerName, row.name.c_str(), kPeerInstalled, row.installed.c_str(),
                               kPeerNewest, row.newest.c_str(), -1);
        }
        gtk_tree_view_expand_all(list);
        RunUntilIdle();
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    gtk_widget_destroy(window);
    g_object_unref(store);
    RunUntilIdle();
}

// Standard output goes to a file from construction to destruction; the
// stream Out() writes to what standard output was before.
class ConsoleToFile {
public:
    explicit ConsoleToFile(const std::string& path)
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int terminal = saved >= 0 ? dup(saved) : -1;
        if (file >= 0 && terminal >= 0 && dup2(file, STDOUT_FILENO) >= 0) {
            buffer.emplace(terminal, std::ios::out);
            out.rdbuf(&*buffer);
        } else if (terminal >= 0) {
            close(terminal);
        }
        if (file >= 0)
            close(file);
    }
    ~ConsoleToFile()
    {
        std::fflush(stdout);
        out.flush();
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
    ConsoleToFile(const ConsoleToFile&) = delete;
    ConsoleToFile& operator=(const ConsoleToFile&) = delete;

    std::ostream& Out() { return out; }

private:
    int saved = -1;
    std::optional<__gnu_cxx::stdio_filebuf<char>> buffer;  // owns its own copy of the terminal
    std::ostream out{std::cout.rdbuf()};
};

BENCHMARK(PlugOurs)->Name("plug:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlugPeer)->Name("plug:peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UpdateListOurs)->Name("update_list:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UpdateListPeer)->Name("update_list:peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const std::string tracePath = std::filesystem::temp_directory_path() / "bench_main_window.trace";
    std::fprintf(stderr, "bench_main_window: the program's trace goes to %s\n", tracePath.c_str());
    ConsoleToFile console(tracePath);
    MainWindowBench fixture;
    return qvbench::QvBenchMainWith("bench_main_window", fixture, bench, argc, argv, console.Out());
}
