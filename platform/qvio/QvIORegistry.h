// The device registry of the IOKit-shaped layer: entries with a class, a name,
// properties, a parent and children; matching; first-match notifications
// whose iterator is drained once to arm them; interest notifications that
// deliver kQvIOMessageServiceIsTerminated when a service goes; the versions
// of installed driver bundles. Get() is the process's registry, filled by the
// backend chosen once: the simulated bus when QUORVEL_SIM is set (registered
// by the simulation library, which this layer never links), otherwise the
// Linux backend (udev, libusb and hidraw; QvLinuxUsbBackend.h) when the
// machine gives USB access, else none: nothing matches and no driver bundle
// is installed.
// Any thread may call; handlers run on the loop of their notification port,
// never on the caller's thread. Entries, iterators, ports and notifications
// are reference-counted handles: releasing the last one ends what it stands for.
#pragma once

#include "QvIOReturn.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class QvRunLoop;
class QvRunLoopSource;
class QvIORegistry;
class QvLinuxUsbBackend;

// A property value: a number, a UTF-8 text or a boolean.
using QvIOPropertyValue = std::variant<std::uint64_t, std::string, bool>;

// Where a property search looks besides the entry itself.
enum class QvIOSearch {
    kEntryOnly,
    kParents,   // the entry, then its parent, up to the root
    kChildren,  // the entry, then its children depth first, in order
};

// What a backend attaches to an entry to serve its device calls
// (QvIOUSBDeviceTarget, QvIOUSBInterfaceTarget, QvIOHIDTarget in QvIOBackend.h).
class QvIOTarget {
public:
    virtual ~QvIOTarget() = default;
};

// The longest prefix of text of at most maxBytes bytes that ends on a
// character boundary; invalid UTF-8 sequences become U+FFFD first.
std::string QvIOCutText(std::string_view text, std::size_t maxBytes);

class QvIORegistryEntry : public std::enable_shared_from_this<QvIORegistryEntry> {
    struct Key {};

public:
    // Backends make entries and attach children before they publish them.
    // Names and texts are kept as valid UTF-8 of at most kMaxTextBytes.
    static constexpr std::size_t kMaxTextBytes = 1024;
    static std::shared_ptr<QvIORegistryEntry> Create(std::string className, std::string name);
    QvIORegistryEntry(Key, std::string className, std::string name);

    const std::string& ClassName() const { return className; }
    const std::string& Name() const { return name; }
    std::uint64_t EntryId() const { return entryId; }

    // A property of another kind than the one asked for counts as absent.
    std::optional<QvIOPropertyValue> Property(std::string_view key) const;
    std::optional<std::uint64_t> NumberProperty(std::string_view key) const;
    std::optional<std::string> TextProperty(std::string_view key) const;
    std::optional<bool> BooleanProperty(std::string_view key) const;
    std::vector<std::pair<std::string, QvIOPropertyValue>> Properties() const;
    // The first entry on the search path that has the property.
    std::optional<QvIOPropertyValue> SearchProperty(std::string_view key, QvIOSearch where) const;

    std::shared_ptr<QvIORegistryEntry> Parent() const;
    std::vector<std::shared_ptr<QvIORegistryEntry>> Children() const;
    bool IsTerminated() const;
    std::shared_ptr<QvIOTarget> Target() const;

    // For backends, before the entry is published.
    void SetProperty(std::string key, QvIOPropertyValue value);
    void SetTarget(std::shared_ptr<QvIOTarget> target);
    void AddChild(const std::shared_ptr<QvIORegistryEntry>& child);

private:
    friend class QvIORegistry;

    const std::string className;
    const std::string name;
    const std::uint64_t entryId;
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, QvIOPropertyValue>> properties;
    std::weak_ptr<QvIORegistryEntry> parent;
    std::vector<std::shared_ptr<QvIORegistryEntry>> children;
    std::shared_ptr<QvIOTarget> target;
    bool terminated = false;
};

// A matching dictionary: a class and properties that must all be equal.
struct QvIOMatching {
    std::string className;
    std::vector<std::pair<std::string, QvIOPropertyValue>> properties;

    static QvIOMatching Class(std::string className) { return QvIOMatching{std::move(className), {}}; }
    QvIOMatching& Set(std::string key, QvIOPropertyValue value)
    {
        properties.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    bool Matches(const QvIORegistryEntry& entry) const;
};

// Entries handed out one at a time. The iterator of a first-match
// notification is armed when Next() has answered null: only then does a new
// match call its handler again (the new entries wait in it until drained).
class QvIOIterator {
public:
    explicit QvIOIterator(std::vector<std::shared_ptr<QvIORegistryEntry>> entries = {});
    QvIOIterator(const QvIOIterator&) = delete;
    QvIOIterator& operator=(const QvIOIterator&) = delete;

    // The next entry, or null at the end (which arms the notification).
    std::shared_ptr<QvIORegistryEntry> Next();

private:
    friend class QvIORegistry;

    // True when the iterator was armed: the caller then posts its handler.
    bool AddMatch(const std::shared_ptr<QvIORegistryEntry>& entry);

    std::mutex mutex;
    std::vector<std::shared_ptr<QvIORegistryEntry>> entries;
    std::size_t next = 0;
    bool armed = false;
};

// Where notifications are delivered: the run loop it was created for,
// through a source of its own. Destroying the port (its last handle) detaches
// the source, so later deliveries are dropped. Any thread.
class QvIONotificationPort {
    struct Key {};

public:
    // Null when the loop has ended.
    static std::shared_ptr<QvIONotificationPort> Create(const std::shared_ptr<QvRunLoop>& loop);
    QvIONotificationPort(Key, std::shared_ptr<QvRunLoop> loop, std::shared_ptr<QvRunLoopSource> source);
    ~QvIONotificationPort();
    QvIONotificationPort(const QvIONotificationPort&) = delete;
    QvIONotificationPort& operator=(const QvIONotificationPort&) = delete;

    // Posts work to the port's loop; false when it was dropped.
    bool Deliver(std::function<void()> work);
    // Takes the port's source off its loop: later deliveries are dropped.
    void RemoveFromRunLoop();
    // While held, deliveries wait in order; releasing posts them (the
    // simulated bus's hook for ordering two ports' notifications in tests).
    void SetHeld(bool held);

private:
    const std::weak_ptr<QvRunLoop> loop;
    const std::shared_ptr<QvRunLoopSource> source;
    std::mutex mutex;
    bool isHeld = false;
    std::vector<std::function<void()>> waiting;
};

// An interest registration; releasing its last handle ends it.
class QvIONotification {
public:
    QvIONotification() = default;
    QvIONotification(const QvIONotification&) = delete;
    QvIONotification& operator=(const QvIONotification&) = delete;
};

class QvIORegistry {
public:
    using MatchHandler = std::function<void(const std::shared_ptr<QvIOIterator>& iterator)>;
    using InterestHandler =
        std::function<void(const std::shared_ptr<QvIORegistryEntry>& service, std::uint32_t message)>;
    using LogHook = void (*)(const char* text, std::uint32_t level);
    // Called before every lookup and registration of the process's registry,
    // so that the simulated bus can follow the running simulated world.
    using SimulationFollower = void (*)(QvIORegistry& registry);
    // The version text of an installed driver bundle; false when the bundle
    // is not installed.
    using BundleLookup = bool (*)(std::string_view bundleId, std::string& version);

    // The process's registry; its backend is chosen at the first call.
    static QvIORegistry& Get();
    // Called by the simulation library's registration; idempotent.
    static void RegisterSimulation(SimulationFollower follower, BundleLookup bundles);
    // Where this layer reports its troubles (nowhere by default); level 2 is a warning.
    static void SetLogHook(LogHook hook);
    static void Log(const std::string& text, std::uint32_t level);

    // Kernel drivers may be detached from this vendor's devices, when
    // QUORVEL_USB_DETACH is "1" as this is called; from no other's.
    static void SetDetachableVendor(std::uint16_t vendor);

    QvIORegistry();
    ~QvIORegistry();
    QvIORegistry(const QvIORegistry&) = delete;
    QvIORegistry& operator=(const QvIORegistry&) = delete;

    // The published entries that match, in tree order.
    [[nodiscard]] QvIOReturn GetMatchingServices(const QvIOMatching& matching, std::shared_ptr<QvIOIterator>& iterator);
    // The first match, or null.
    std::shared_ptr<QvIORegistryEntry> GetMatchingService(const QvIOMatching& matching);
    // The top entries, in order of publication.
    std::vector<std::shared_ptr<QvIORegistryEntry>> RootEntries();

    // Whether a backend serves this registry (IOKit's master port).
    bool HasBackend();
    // Why no backend serves it (for a warning); empty when one does.
    std::string BackendProblem();
    // The "CFBundleVersion" text of the installed driver bundle with that
    // identifier (on Linux a kernel module and its version); kQvIOReturnNotFound
    // when it is not installed (always without a backend).
    [[nodiscard]] QvIOReturn DriverBundleVersion(std::string_view bundleId, std::string& version);

    // A first-match notification: the iterator holds the entries present now
    // and is not armed until drained. Each later match, once armed, posts the
    // handler to the port's loop; a released iterator gets nothing more.
    [[nodiscard]] QvIOReturn AddMatchingNotification(const std::shared_ptr<QvIONotificationPort>& port,
                                                     const QvIOMatching& matching, MatchHandler handler,
                                                     std::shared_ptr<QvIOIterator>& iterator);
    // An interest notification on a service: kQvIOMessageServiceIsTerminated
    // is posted to the port's loop when the service goes. kQvIOReturnNoDevice
    // for a service already gone.
    [[nodiscard]] QvIOReturn AddInterestNotification(const std::shared_ptr<QvIONotificationPort>& port,
                                                     const std::shared_ptr<QvIORegistryEntry>& service,
                                                     InterestHandler handler,
                                                     std::shared_ptr<QvIONotification>& notification);

    // For backends: publishes an entry with its children under parent (null:
    // at the top), posting the first matches of each entry in tree order.
    void Publish(const std::shared_ptr<QvIORegistryEntry>& entry, const std::shared_ptr<QvIORegistryEntry>& parent);
    // Takes an entry and its children out, children first, posting their
    // interest notifications.
    void Terminate(const std::shared_ptr<QvIORegistryEntry>& entry);

private:
    struct MatchWatch;
    struct InterestWatch;

    void Follow();
    void NotifyMatches(const std::shared_ptr<QvIORegistryEntry>& entry);

    std::mutex mutex;
    std::vector<std::shared_ptr<QvIORegistryEntry>> roots;
    std::vector<std::shared_ptr<MatchWatch>> matchWatches;
    std::vector<std::shared_ptr<InterestWatch>> interestWatches;
    SimulationFollower follower = nullptr;
    BundleLookup bundles = nullptr;
    std::unique_ptr<QvLinuxUsbBackend> hardware;
    std::string problem;
};
