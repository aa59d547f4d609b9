// The registry against the simulated bus: matching, property search, first
// match and interest notifications, and where and in which order they arrive.
#include "QvIOHID.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"

#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimUsbBus.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The simulated world all RegistryTest cases start from. The devices' order here is the order in
// which matches are expected. The pedal starts unplugged, so that tests can plug it, and a usb
// element without a vendor gets 0x3F2A, as the matching test shows.
const char kScenario[] = R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<driver-bundle id="com.quorvel.iokit.Other" version="1.0b7"/>
<device id="box">
  <usb product="0x534D" location="0x14300000" name="Quorvel Guitar Box" serial="GB0001"/>
  <secure-element esn="1" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="S1"/>
  <guitar-interface><midi device-id="0x70001" version="1.02b"/></guitar-interface>
</device>
<device id="receiver">
  <usb vendor="0x046D" product="0xC52B" location="0x14400000" name="Receiver"/>
  <hid in-size="32" out-size="16"/>
</device>
<device id="pedal" present="false">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal"/>
  <secure-element esn="2" version="1.10" iop-version="0.20" iop-checksum="0x4C2A"/>
</device>
<device id="hub">
  <usb vendor="0x05E3" product="0x0610" location="0x14000000" name="USB2.0 Hub" class="9"/>
</device>
</quorvel-sim>
)";

// Reads the iterator to its end, which uses it up. For an iterator from AddMatchingNotification
// this also arms the registration, so some tests call it just for that and ignore the names.
std::vector<std::string> Drain(const std::shared_ptr<QvIOIterator>& iterator)
{
    std::vector<std::string> names;
    while (std::shared_ptr<QvIORegistryEntry> entry = iterator->Next())
        names.push_back(entry->Name());
    return names;
}

// What the handlers of one test saw, with the threads they ran on.
class Seen {
public:
    // Handlers call this on run loop threads while the test thread reads. Both vectors grow under
    // one lock, so the same index in each belongs to the same event.
    void Add(std::string what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy, since a reference would be read after the lock is released while a handler
    // may still append.
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }
    // Takes the lock anew for each look, so handlers can get in between. It is satisfied by at
    // least this many events; tests that must rule out extra ones compare the whole list
    // afterwards.
    bool WaitFor(size_t count) const
    {
        return QvWaitUntil([&] { return Events().size() >= count; });
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
};

// A first-match handler that drains its iterator (which re-arms it) and
// records every entry as "tag:name".
QvIORegistry::MatchHandler Recorder(Seen& seen, std::string tag)
{
    // Captures seen by reference, so it has to outlive the registration. Tests therefore declare
    // Seen before their iterators, which are then destroyed first. The tag is copied.
    return [&seen, tag](const std::shared_ptr<QvIOIterator>& iterator) {
        while (std::shared_ptr<QvIORegistryEntry> entry = iterator->Next())
            seen.Add(tag + ":" + entry->Name());
    };
}

class RegistryTest : public QvClockScaleTest {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works against a world
    // that didn't start.
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }

    QvSimTestWorld world{kScenario};
    // The process's registry chooses its backend at the first call, once QUORVEL_SIM is set.
    QvIORegistry& registry = QvIORegistry::Get();
    // Declared before the port, which is created on this thread's loop; on the way out the port
    // goes first, then the thread, then the world.
    QvRunLoopThread loopThread;
    std::shared_ptr<QvIONotificationPort> port = QvIONotificationPort::Create(loopThread.Loop());
};

struct MatchCase {
    const char* what;
    QvIOMatching matching;
    std::vector<std::string> names;
};

// All conditions of a matching have to hold at once, and a value of another kind is a mismatch,
// not an error.
TEST_F(RegistryTest, MatchingFindsTheEntriesPresentInTreeOrder)
{
    // The pedal is missing from the first row because it isn't plugged in. The third row has the
    // right product id and only the location wrong, so it fails if any one condition is ignored.
    const MatchCase cases[] = {
        {"a class alone",
         QvIOMatching::Class(kQvIOUSBDeviceClass),
         {"Quorvel Guitar Box", "Quorvel Studio", "Receiver", "USB2.0 Hub"}},
        {"a USB device by its ids and location",
         QvIOMatching::Class(kQvIOUSBDeviceClass)
             .Set(kQvUSBVendorID, std::uint64_t{0x3F2A})
             .Set(kQvUSBProductID, std::uint64_t{0x414B})
             .Set(kQvUSBLocationID, std::uint64_t{0x14100000}),
         {"Quorvel Studio"}},
        {"the same at another location",
         QvIOMatching::Class(kQvIOUSBDeviceClass)
             .Set(kQvUSBProductID, std::uint64_t{0x414B})
             .Set(kQvUSBLocationID, std::uint64_t{0x14200000}),
         {}},
        {"a guitar interface: configuration 1, interface 1",
         QvIOMatching::Class(kQvIOUSBInterfaceClass)
             .Set(kQvUSBVendorID, std::uint64_t{0x3F2A})
             .Set(kQvUSBProductID, std::uint64_t{0x414B})
             .Set(kQvUSBConfigurationValue, std::uint64_t{1})
             .Set(kQvUSBInterfaceNumber, std::uint64_t{1}),
         {"Guitar Interface"}},
        {"an HID device by its ids and location",
         QvIOMatching::Class(kQvIOHIDDeviceClass)
             .Set(kQvHIDVendorID, std::uint64_t{0x046D})
             .Set(kQvHIDProductID, std::uint64_t{0xC52B})
             .Set(kQvHIDLocationID, std::uint64_t{0x14400000}),
         {"Receiver"}},
        {"a number wanted where the entry has a text",
         QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBProductName, std::uint64_t{1}),
         {}},
        {"a property no entry has", QvIOMatching::Class(kQvIOUSBDeviceClass).Set("nothing", true), {}},
        {"a class nobody has", QvIOMatching::Class("IOSomethingElse"), {}},
    };
    for (const MatchCase& test : cases) {
        SCOPED_TRACE(test.what);
        std::shared_ptr<QvIOIterator> iterator;
        // Finding nothing still counts as success; the caller gets an iterator that is simply
        // empty.
        ASSERT_EQ(registry.GetMatchingServices(test.matching, iterator), kQvIOReturnSuccess);
        EXPECT_EQ(Drain(iterator), test.names);
    }
}

// The typed getters return an empty optional both for a missing property and for one of another
// kind, so callers can't tell the two apart.
TEST_F(RegistryTest, PropertiesNamesAndChildren)
{
    const std::shared_ptr<QvIORegistryEntry> studio = registry.GetMatchingService(
        QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBProductID, std::uint64_t{0x414B}));
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->NumberProperty(kQvUSBLocationID), 0x14100000u);
    EXPECT_EQ(studio->TextProperty(kQvUSBProductName), "Quorvel Studio");
    // A property of another kind counts as absent.
    EXPECT_FALSE(studio->TextProperty(kQvUSBLocationID));
    EXPECT_FALSE(studio->NumberProperty(kQvUSBProductName));
    EXPECT_FALSE(studio->BooleanProperty(kQvUSBProductName));

    const std::shared_ptr<QvIORegistryEntry> box = registry.GetMatchingService(
        QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBProductID, std::uint64_t{0x534D}));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->TextProperty(kQvUSBSerialNumber), "GB0001");
    std::vector<std::string> children;
    for (const std::shared_ptr<QvIORegistryEntry>& child : box->Children())
        children.push_back(child->ClassName() + " " + child->Name());
    // The scenario declares no interface for the box, only a secure element, yet the simulated
    // device has one MIDI interface.
    EXPECT_EQ(children, std::vector<std::string>{"IOUSBInterface MIDI"});

    const std::shared_ptr<QvIORegistryEntry> guitar = studio->Children().at(0);
    EXPECT_EQ(guitar->Parent(), studio);
    EXPECT_FALSE(guitar->Property(kQvUSBProductName));
    // The interface has no product name of its own. This scope stops there, while the next search
    // climbs to the device and finds it.
    EXPECT_FALSE(guitar->SearchProperty(kQvUSBProductName, QvIOSearch::kEntryOnly));
    EXPECT_EQ(guitar->SearchProperty(kQvUSBProductName, QvIOSearch::kParents),
              QvIOPropertyValue{std::string("Quorvel Studio")});
    // Searching down finds a child's property; the entry's own comes first.
    EXPECT_EQ(studio->SearchProperty(kQvUSBInterfaceNumber, QvIOSearch::kChildren),
              QvIOPropertyValue{std::uint64_t{1}});
    // The same property that was just found by searching down is absent going up, so the direction
    // really limits the search.
    EXPECT_FALSE(studio->SearchProperty(kQvUSBInterfaceNumber, QvIOSearch::kParents));
    EXPECT_EQ(guitar->SearchProperty(kQvUSBLocationID, QvIOSearch::kParents),
              QvIOPropertyValue{std::uint64_t{0x14100000}});
}

// The iterator handed back already holds the entries present. They are never passed to the
// handler; reading them to the end arms it for later arrivals.
TEST_F(RegistryTest, FirstMatchDrainedOnceSeesThePresentAndThenThePluggedOnTheLoopThread)
{
    Seen seen;
    std::shared_ptr<QvIOIterator> iterator;
    ASSERT_EQ(registry.AddMatchingNotification(port, QvIOMatching::Class(kQvIOUSBDeviceClass), Recorder(seen, "usb"),
                                               iterator),
              kQvIOReturnSuccess);
    EXPECT_EQ(Drain(iterator),
              (std::vector<std::string>{"Quorvel Guitar Box", "Quorvel Studio", "Receiver", "USB2.0 Hub"}));

    // Plugging goes through the simulated bus and the handler runs on the loop thread, hence the
    // wait before anything is checked.
    ASSERT_TRUE(world.World().Plug("pedal"));
    ASSERT_TRUE(seen.WaitFor(1));
    // The handler drained its iterator, so the next plug calls it again.
    ASSERT_TRUE(world.World().Replug("box", 0x14500000));
    ASSERT_TRUE(seen.WaitFor(2));
    // Two events in all: the entries found at registration are not among them, and neither is the
    // removal half of the replug, since a first match only reports arrivals.
    EXPECT_EQ(seen.Events(), (std::vector<std::string>{"usb:Quorvel Pedal", "usb:Quorvel Guitar Box"}));
    for (const std::thread::id thread : seen.Threads())
        EXPECT_EQ(thread, loopThread.Id());
    // The replug made a new entry at the new location.
    EXPECT_TRUE(registry.GetMatchingService(
        QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBLocationID, std::uint64_t{0x14500000})));
    EXPECT_FALSE(registry.GetMatchingService(
        QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBLocationID, std::uint64_t{0x14300000})));
}

// The registration lives as long as its iterator and fires only while armed. Three identical
// registrations differ just in whether the iterator was drained and whether it was kept.
TEST_F(RegistryTest, AnUndrainedOrReleasedIteratorGetsNothingMore)
{
    Seen seen;
    std::shared_ptr<QvIOIterator> undrained;
    std::shared_ptr<QvIOIterator> released;
    std::shared_ptr<QvIOIterator> armed;
    const QvIOMatching usb = QvIOMatching::Class(kQvIOUSBDeviceClass);
    ASSERT_EQ(registry.AddMatchingNotification(port, usb, Recorder(seen, "undrained"), undrained), kQvIOReturnSuccess);
    ASSERT_EQ(registry.AddMatchingNotification(port, usb, Recorder(seen, "released"), released), kQvIOReturnSuccess);
    ASSERT_EQ(registry.AddMatchingNotification(port, usb, Recorder(seen, "armed"), armed), kQvIOReturnSuccess);
    // Drained first, so this one is armed: its silence later comes from the release and not from a
    // missing drain.
    Drain(released);
    released.reset();
    Drain(armed);

    ASSERT_TRUE(world.World().Plug("pedal"));
    ASSERT_TRUE(seen.WaitFor(1));
    // A notification that would come later than armed's runs before this marker.
    ASSERT_TRUE(loopThread.RunAndWait([] {}));
    EXPECT_EQ(seen.Events(), std::vector<std::string>{"armed:Quorvel Pedal"});
    // The unarmed iterator kept the new match for its owner.
    EXPECT_EQ(Drain(undrained), (std::vector<std::string>{"Quorvel Guitar Box", "Quorvel Studio", "Receiver",
                                                          "USB2.0 Hub", "Quorvel Pedal"}));
}

// Unplugging ends each entry of the device, and each registration hears only about its own
// service.
TEST_F(RegistryTest, InterestNotificationGetsTerminatedWhenItsDeviceIsUnplugged)
{
    Seen seen;
    const std::shared_ptr<QvIORegistryEntry> studio = registry.GetMatchingService(
        QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBProductID, std::uint64_t{0x414B}));
    ASSERT_TRUE(studio);
    const std::shared_ptr<QvIORegistryEntry> guitar = studio->Children().at(0);
    // These hold the registrations, so they stay in scope until the end of the test.
    std::shared_ptr<QvIONotification> onDevice;
    std::shared_ptr<QvIONotification> onInterface;
    const auto record = [&seen](const std::shared_ptr<QvIORegistryEntry>& service, std::uint32_t message) {
        seen.Add(service->Name() + " " + std::to_string(message));
    };
    ASSERT_EQ(registry.AddInterestNotification(port, studio, record, onDevice), kQvIOReturnSuccess);
    ASSERT_EQ(registry.AddInterestNotification(port, guitar, record, onInterface), kQvIOReturnSuccess);

    ASSERT_TRUE(world.World().Unplug("studio"));
    ASSERT_TRUE(seen.WaitFor(2));
    const std::string terminated = std::to_string(kQvIOMessageServiceIsTerminated);
    // The interface reports before the device, although the device's registration was made first:
    // on the way out children go before their parent, the reverse of plugging.
    EXPECT_EQ(seen.Events(),
              (std::vector<std::string>{"Guitar Interface " + terminated, "Quorvel Studio " + terminated}));
    EXPECT_EQ(seen.Threads().at(0), loopThread.Id());
    // The entry stays usable through the pointer held here, even though the registry no longer
    // finds it.
    EXPECT_TRUE(studio->IsTerminated());
    EXPECT_FALSE(registry.GetMatchingService(
        QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBProductID, std::uint64_t{0x414B})));
    // A service already gone takes no registration.
    std::shared_ptr<QvIONotification> late;
    EXPECT_EQ(registry.AddInterestNotification(port, studio, record, late), kQvIOReturnNoDevice);
}

TEST_F(RegistryTest, PluggingPostsTheDeviceBeforeItsChildren)
{
    Seen seen;
    std::shared_ptr<QvIOIterator> interfaces;
    std::shared_ptr<QvIOIterator> devices;
    // The interface registration is made first, yet the device's match comes first.
    ASSERT_EQ(registry.AddMatchingNotification(port, QvIOMatching::Class(kQvIOUSBInterfaceClass),
                                               Recorder(seen, "interface"), interfaces),
              kQvIOReturnSuccess);
    ASSERT_EQ(registry.AddMatchingNotification(port, QvIOMatching::Class(kQvIOUSBDeviceClass), Recorder(seen, "device"),
                                               devices),
              kQvIOReturnSuccess);
    // Both iterators need draining, or one handler would stay silent and the wait for two events
    // would fail. The interface one is read first, so the arming order can't explain the result
    // either.
    Drain(interfaces);
    Drain(devices);
    ASSERT_TRUE(world.World().Plug("pedal"));
    ASSERT_TRUE(seen.WaitFor(2));
    EXPECT_EQ(seen.Events(), (std::vector<std::string>{"device:Quorvel Pedal", "interface:MIDI"}));
}

// Each port delivers on its own thread, so without a hold the order between two ports is left to
// the scheduler. Holding one port makes the order certain, and running both ways shows that
// neither port is favoured.
TEST_F(RegistryTest, HoldingOnePortOrdersTwoPortsEitherWay)
{
    QvRunLoopThread otherThread;
    const std::shared_ptr<QvIONotificationPort> other = QvIONotificationPort::Create(otherThread.Loop());
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    ASSERT_TRUE(bus);
    for (const bool holdFirst : {true, false}) {
        SCOPED_TRACE(holdFirst ? "first port held" : "second port held");
        // Made anew in each round. The iterators end with the round and take their registrations
        // along, so the second round doesn't hear the first one's handlers.
        Seen seen;
        std::shared_ptr<QvIOIterator> first;
        std::shared_ptr<QvIOIterator> second;
        const QvIOMatching pedal = QvIOMatching::Class(kQvIOUSBDeviceClass).Set(kQvUSBProductID, std::uint64_t{0x5057});
        ASSERT_EQ(registry.AddMatchingNotification(port, pedal, Recorder(seen, "first"), first), kQvIOReturnSuccess);
        ASSERT_EQ(registry.AddMatchingNotification(other, pedal, Recorder(seen, "second"), second), kQvIOReturnSuccess);
        // The pedal is absent, so there is nothing to read, but reaching the end is still what
        // arms the iterator.
        Drain(first);
        Drain(second);
        const std::shared_ptr<QvIONotificationPort>& held = holdFirst ? port : other;
        // The hold has to be in place before the plug, or the notification could already be on its
        // way.
        bus->HoldNotifications(held, true);
        ASSERT_TRUE(world.World().Plug("pedal"));
        // Waits for the port that isn't held. Only then is the other one let go, which delivers
        // the notification kept back for it.
        ASSERT_TRUE(seen.WaitFor(1));
        bus->HoldNotifications(held, false);
        ASSERT_TRUE(seen.WaitFor(2));
        EXPECT_EQ(seen.Events(), holdFirst ? (std::vector<std::string>{"second:Quorvel Pedal", "first:Quorvel Pedal"})
                                           : (std::vector<std::string>{"first:Quorvel Pedal", "second:Quorvel Pedal"}));
        ASSERT_TRUE(world.World().Unplug("pedal"));
        // The unplug must have gone through before the next round, whose plug needs the pedal to
        // be absent.
        ASSERT_TRUE(QvWaitUntil([&] { return !bus->DeviceEntry("pedal"); }));
    }
}

TEST_F(RegistryTest, NothingReachesAPortThatIsGoneOrALoopThatEnded)
{
    Seen seen;
    std::shared_ptr<QvIOIterator> iterator;
    {
        // Declared before its port, so at the end of the block the port goes first and the thread
        // after it. The iterator lies outside and is drained, so the registration's owner is still
        // there and armed when the plug comes.
        QvRunLoopThread ending;
        std::shared_ptr<QvIONotificationPort> endingPort = QvIONotificationPort::Create(ending.Loop());
        ASSERT_EQ(registry.AddMatchingNotification(endingPort, QvIOMatching::Class(kQvIOUSBDeviceClass),
                                                   Recorder(seen, "ended"), iterator),
                  kQvIOReturnSuccess);
        Drain(iterator);
    }
    std::shared_ptr<QvIOIterator> gone;
    {
        // Here only the port goes away; its loop belongs to the fixture and keeps running, so a
        // stray call could really arrive.
        std::shared_ptr<QvIONotificationPort> gonePort = QvIONotificationPort::Create(loopThread.Loop());
        ASSERT_EQ(registry.AddMatchingNotification(gonePort, QvIOMatching::Class(kQvIOUSBDeviceClass),
                                                   Recorder(seen, "gone"), gone),
                  kQvIOReturnSuccess);
        Drain(gone);
    }
    std::shared_ptr<QvIOIterator> live;
    ASSERT_EQ(registry.AddMatchingNotification(port, QvIOMatching::Class(kQvIOUSBDeviceClass), Recorder(seen, "live"),
                                               live),
              kQvIOReturnSuccess);
    Drain(live);
    ASSERT_TRUE(world.World().Plug("pedal"));
    ASSERT_TRUE(seen.WaitFor(1));
    // Runs through the same loop the "gone" port used, so anything queued there ahead of this call
    // would be in the list by now.
    ASSERT_TRUE(loopThread.RunAndWait([] {}));
    EXPECT_EQ(seen.Events(), std::vector<std::string>{"live:Quorvel Pedal"});
}

// The lookup compares the whole id, so a known id with ".extra" behind it isn't found.
TEST_F(RegistryTest, DriverBundleVersionsComeFromTheSimulatedWorld)
{
    EXPECT_TRUE(registry.HasBackend());
    struct Case {
        const char* bundleId;
        QvIOReturn result;
        // On failure the output argument keeps what the caller put in, which the "untouched" rows
        // check.
        std::string version;
    };
    const Case cases[] = {
        {"com.quorvel.driver.zraudio", kQvIOReturnSuccess, "4.2.1"},
        {"com.quorvel.iokit.Other", kQvIOReturnSuccess, "1.0b7"},
        {"com.quorvel.driver.zraudio.extra", kQvIOReturnNotFound, "untouched"},
        {"", kQvIOReturnNotFound, "untouched"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bundleId);
        std::string version = "untouched";
        EXPECT_EQ(registry.DriverBundleVersion(test.bundleId, version), test.result);
        EXPECT_EQ(version, test.version);
    }
}

TEST(RegistryBackendTest, ARegistryWithoutBackendHasNoDriverBundle)
{
    // An instance of its own and not the shared one from Get(), which has a backend under the
    // simulation. Without a backend a lookup reports "not found" like any unknown id.
    QvIORegistry alone;
    EXPECT_FALSE(alone.HasBackend());
    std::string version = "untouched";
    EXPECT_EQ(alone.DriverBundleVersion("com.quorvel.driver.zraudio", version), kQvIOReturnNotFound);
    EXPECT_EQ(version, "untouched");
}

// Two rules act together: invalid bytes turn into U+FFFD one by one, and the result has to fit a
// limit counted in bytes without splitting a character.
TEST(RegistryTextTest, TextsAreCutOnCharacterBoundariesAndMadeValid)
{
    struct Case {
        const char* what;
        std::string text;
        // A limit in bytes, not characters, and it applies to the text after replacement, which
        // can be longer than the input.
        size_t most;
        std::string cut;
    };
    // U+FFFD takes three bytes, so "ab" and one bad byte need 5; with a limit of 4 the replacement
    // is dropped whole and "ab" stays. The two bytes left of a cut sequence give two replacements,
    // not one. The literals "a\xFF" and "b" are kept apart because a hex escape would take the b
    // as another digit.
    const Case cases[] = {
        {"short enough", "Guitar", 254, "Guitar"},
        {"cut in ASCII", "abcdef", 4, "abcd"},
        {"a two-byte character that would not fit whole", "ab\xC3\xA9", 3, "ab"},
        {"a four-byte character that fits", "\xF0\x9F\x8E\xB8x", 4, "\xF0\x9F\x8E\xB8"},
        {"an invalid byte becomes U+FFFD",
         "a\xFF"
         "b",
         10,
         "a\xEF\xBF\xBD"
         "b"},
        {"a truncated sequence at the end", "a\xE2\x82", 10, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong encoding", "\xC0\xAF", 10, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", 10, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a replacement that would not fit", "ab\xFF", 4, "ab"},
        {"nothing", "", 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(QvIOCutText(test.text, test.most), test.cut);
    }
    // Entries keep names and texts valid and bounded.
    const std::shared_ptr<QvIORegistryEntry> entry =
        QvIORegistryEntry::Create("IOUSBDevice", std::string(3000, 'n') + "\xFF");
    // 0xC3 announces a two-byte character, but 't' can't continue one, so only the first byte is
    // replaced and the 't' survives.
    entry->SetProperty("text", std::string("\xC3") + std::string(3000, 't'));
    // The 3000 letters already exceed the limit, so the bad byte at the end is cut away and leaves
    // no trace.
    EXPECT_EQ(entry->Name(), std::string(QvIORegistryEntry::kMaxTextBytes, 'n'));
    EXPECT_EQ(entry->TextProperty("text")->substr(0, 4), "\xEF\xBF\xBDt");
    // The replacement counts towards the limit: three bytes for it and letters up to exactly
    // kMaxTextBytes.
    EXPECT_EQ(entry->TextProperty("text")->size(), QvIORegistryEntry::kMaxTextBytes);
}

}  // namespace
