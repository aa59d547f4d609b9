/*
 * Keeps a tree of device entries and tells callers which entries match, which appear later and
 * which go away. A lookup first lets a simulated bus update the tree through Follow(), then
 * flattens it with CollectTree and filters it with QvIOMatching::Matches. Publish() and
 * Terminate() change the tree under the registry's mutex and hand handler calls to notification
 * ports, whose run loop source runs them later. Watches refer weakly to what their callers hold,
 * so a released handle silences its watch. Locks nest one way: the registry's mutex first, then
 * that of an entry, iterator or port.
 */
#include "QvIORegistry.h"

#include "QvLibusbDevice.h"
#include "QvLinuxUsbBackend.h"
#include "QvRunLoop.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

// These hooks belong to the process, not to a registry, and are atomic because they may be set
// from one thread while another reads them.
std::atomic<QvIORegistry::LogHook> logHook{nullptr};
std::atomic<QvIORegistry::SimulationFollower> simulation{nullptr};
std::atomic<QvIORegistry::BundleLookup> simulatedBundles{nullptr};
// Shared by all registries of the process, so no two entries get the same id. Counting starts at
// 2^32, so an id does not fit in 32 bits and must be kept in a 64-bit type.
std::atomic<std::uint64_t> nextEntryId{0x100000000ULL};

// The length of the valid UTF-8 sequence at text[at], or 0.
std::size_t ValidSequence(std::string_view text, std::size_t at)
{
    // Plain char may be signed; without the cast a byte such as 0xE2 could turn negative and fail
    // the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint32_t low = 0;
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    // The shift leaves the payload bits of the lead byte: mask 0x1F for length 2, 0x0F for 3, 0x07
    // for 4. For E2 82 AC the lead gives 2, and the two continuation bytes make it 0x20AC.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode range
    // (F4 90 80 80 gives 0x110000) and UTF-16 surrogates.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// A held 0x100000005 thus equals a wanted 5. Values of different kinds are unequal, since
// comparing variants also compares which alternative they hold.
bool SameValue(const QvIOPropertyValue& wanted, const QvIOPropertyValue& held)
{
    // Matching numbers are 32-bit numbers: compare their low 32 bits.
    if (std::holds_alternative<std::uint64_t>(wanted) && std::holds_alternative<std::uint64_t>(held))
        return static_cast<std::uint32_t>(std::get<std::uint64_t>(wanted)) ==
               static_cast<std::uint32_t>(std::get<std::uint64_t>(held));
    return wanted == held;
}

// The entry and its descendants, parents before children.
void CollectTree(const std::shared_ptr<QvIORegistryEntry>& entry, std::vector<std::shared_ptr<QvIORegistryEntry>>& out)
{
    out.push_back(entry);
    // Children() returns a copy, so no entry's lock is held during the recursion.
    for (const std::shared_ptr<QvIORegistryEntry>& child : entry->Children())
        CollectTree(child, out);
}

}  // namespace

// Copies whole characters until the next one would pass maxBytes. With a limit of 4, "ab" followed
// by a three-byte character gives "ab", as 2 + 3 > 4. It stops there even if a later, shorter
// character would fit, so the result stays a prefix.
std::string QvIOCutText(std::string_view text, std::size_t maxBytes)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string cut;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = ValidSequence(text, at);
        const std::string_view piece = length > 0 ? text.substr(at, length) : std::string_view(kReplacement, 3);
        if (cut.size() + piece.size() > maxBytes)
            break;
        cut += piece;
        // An invalid sequence is skipped one byte at a time, each such byte becoming a three-byte
        // U+FFFD. The result can therefore be longer than the input, which is why the limit is
        // tested against the output.
        at += length > 0 ? length : 1;
    }
    return cut;
}

// ---- entries

std::shared_ptr<QvIORegistryEntry> QvIORegistryEntry::Create(std::string className, std::string name)
{
    return std::make_shared<QvIORegistryEntry>(Key{}, std::move(className), std::move(name));
}

// Only the name is cut and repaired; the class name is kept exactly as given, since matching
// compares it whole.
QvIORegistryEntry::QvIORegistryEntry(Key, std::string classNameIn, std::string nameIn)
    : className(std::move(classNameIn)), name(QvIOCutText(nameIn, kMaxTextBytes)), entryId(nextEntryId++)
{
}

// Returns a copy, so the caller can use the value after the lock is gone, whatever SetProperty
// does meanwhile.
std::optional<QvIOPropertyValue> QvIORegistryEntry::Property(std::string_view key) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [held, value] : properties) {
        if (held == key)
            return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> QvIORegistryEntry::NumberProperty(std::string_view key) const
{
    const std::optional<QvIOPropertyValue> value = Property(key);
    if (!value || !std::holds_alternative<std::uint64_t>(*value))
        return std::nullopt;
    return std::get<std::uint64_t>(*value);
}

std::optional<std::string> QvIORegistryEntry::TextProperty(std::string_view key) const
{
    std::optional<QvIOPropertyValue> value = Property(key);
    if (!value || !std::holds_alternative<std::string>(*value))
        return std::nullopt;
    // Moves out of the local copy that Property() returned; the entry's own text is untouched.
    return std::get<std::string>(std::move(*value));
}

std::optional<bool> QvIORegistryEntry::BooleanProperty(std::string_view key) const
{
    const std::optional<QvIOPropertyValue> value = Property(key);
    if (!value || !std::holds_alternative<bool>(*value))
        return std::nullopt;
    return std::get<bool>(*value);
}

std::vector<std::pair<std::string, QvIOPropertyValue>> QvIORegistryEntry::Properties() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return properties;
}

// Locks one entry at a time, so the search is not a snapshot of the tree: entries attached or
// removed meanwhile may or may not be seen.
std::optional<QvIOPropertyValue> QvIORegistryEntry::SearchProperty(std::string_view key, QvIOSearch where) const
{
    if (std::optional<QvIOPropertyValue> own = Property(key))
        return own;
    if (where == QvIOSearch::kParents) {
        for (std::shared_ptr<QvIORegistryEntry> up = Parent(); up; up = up->Parent()) {
            if (std::optional<QvIOPropertyValue> found = up->Property(key))
                return found;
        }
    } else if (where == QvIOSearch::kChildren) {
        for (const std::shared_ptr<QvIORegistryEntry>& child : Children()) {
            // The recursion finishes a child's whole subtree before the next sibling is tried, so
            // a grandchild under the first child wins over the second child.
            if (std::optional<QvIOPropertyValue> found = child->SearchProperty(key, QvIOSearch::kChildren))
                return found;
        }
    }
    return std::nullopt;
}

std::shared_ptr<QvIORegistryEntry> QvIORegistryEntry::Parent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The link upwards is weak because the parent owns its children; a strong one would make a
    // cycle that keeps both alive. Null therefore means a top entry or a parent already destroyed.
    return parent.lock();
}

std::vector<std::shared_ptr<QvIORegistryEntry>> QvIORegistryEntry::Children() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return children;
}

bool QvIORegistryEntry::IsTerminated() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return terminated;
}

std::shared_ptr<QvIOTarget> QvIORegistryEntry::Target() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return target;
}

void QvIORegistryEntry::SetProperty(std::string key, QvIOPropertyValue value)
{
    if (std::holds_alternative<std::string>(value))
        value = QvIOCutText(std::get<std::string>(value), kMaxTextBytes);
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces a value in place, so a key occurs once, keeps its position in Properties(), and
    // Property() may stop at its first hit.
    for (auto& [held, heldValue] : properties) {
        if (held == key) {
            heldValue = std::move(value);
            return;
        }
    }
    properties.emplace_back(std::move(key), std::move(value));
}

void QvIORegistryEntry::SetTarget(std::shared_ptr<QvIOTarget> targetIn)
{
    std::lock_guard<std::mutex> lock(mutex);
    target = std::move(targetIn);
}

void QvIORegistryEntry::AddChild(const std::shared_ptr<QvIORegistryEntry>& child)
{
    {
        // The child's lock is released before the parent's is taken, so this method imposes no
        // lock order between entries. weak_from_this() gives a usable link only when this entry is
        // owned by a shared_ptr, as Create() ensures.
        std::lock_guard<std::mutex> lock(child->mutex);
        child->parent = weak_from_this();
    }
    std::lock_guard<std::mutex> lock(mutex);
    children.push_back(child);
}

// With no properties wanted, every entry of the class matches. A wanted property that the entry
// lacks is a mismatch.
bool QvIOMatching::Matches(const QvIORegistryEntry& entry) const
{
    if (entry.ClassName() != className)
        return false;
    for (const auto& [key, wanted] : properties) {
        const std::optional<QvIOPropertyValue> held = entry.Property(key);
        if (!held || !SameValue(wanted, *held))
            return false;
    }
    return true;
}

// ---- iterators

QvIOIterator::QvIOIterator(std::vector<std::shared_ptr<QvIORegistryEntry>> entriesIn) : entries(std::move(entriesIn)) {}

std::shared_ptr<QvIORegistryEntry> QvIOIterator::Next()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Entries already handed out stay referenced here until this point; clearing lets go of them
    // and makes room for later matches. After A and B the third call answers null and arms the
    // iterator.
    if (next == entries.size()) {
        entries.clear();
        next = 0;
        armed = true;
        return nullptr;
    }
    return entries[next++];
}

bool QvIOIterator::AddMatch(const std::shared_ptr<QvIORegistryEntry>& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
    // Disarming with the first new entry gives one handler call per drain: if C and D arrive after
    // a drain, C returns true and D false, and the handler finds both in the iterator.
    const bool wasArmed = armed;
    armed = false;
    return wasArmed;
}

// ---- notification ports

std::shared_ptr<QvIONotificationPort> QvIONotificationPort::Create(const std::shared_ptr<QvRunLoop>& loop)
{
    // A null loop gives a null port as well.
    if (!loop)
        return nullptr;
    std::shared_ptr<QvRunLoopSource> source = QvRunLoopSource::Create();
    if (!loop->AddSource(source))
        return nullptr;
    return std::make_shared<QvIONotificationPort>(Key{}, loop, std::move(source));
}

QvIONotificationPort::QvIONotificationPort(Key, std::shared_ptr<QvRunLoop> loopIn,
                                           std::shared_ptr<QvRunLoopSource> sourceIn)
    : loop(loopIn), source(std::move(sourceIn))
{
}

QvIONotificationPort::~QvIONotificationPort()
{
    // The port holds its loop weakly and does not keep it alive; a loop already destroyed needs no
    // detaching.
    if (const std::shared_ptr<QvRunLoop> owner = loop.lock())
        owner->RemoveSource(source);
}

bool QvIONotificationPort::Deliver(std::function<void()> work)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (isHeld) {
        // True here means queued, not posted: the work can still be dropped when SetHeld(false)
        // passes it to the source.
        waiting.push_back(std::move(work));
        return true;
    }
    // The port's lock is released before the source is called, so it guards only the held state
    // and the queue.
    lock.unlock();
    return source->Deliver(std::move(work));
}

void QvIONotificationPort::RemoveFromRunLoop()
{
    if (const std::shared_ptr<QvRunLoop> owner = loop.lock())
        owner->RemoveSource(source);
}

void QvIONotificationPort::SetHeld(bool held)
{
    std::vector<std::function<void()>> released;
    {
        std::lock_guard<std::mutex> lock(mutex);
        isHeld = held;
        if (held)
            return;
        // The swap leaves the queue empty, so a later hold starts afresh and no work is posted
        // twice.
        released.swap(waiting);
    }
    for (std::function<void()>& work : released)
        static_cast<void>(source->Deliver(std::move(work)));  // dropped once the port's loop has ended
}

// ---- the registry

struct QvIORegistry::MatchWatch {
    // Weak, so that the registry does not prolong the life of the caller's port or iterator. The
    // handler is shared instead, because posted work keeps its own reference and may run after
    // this watch is erased.
    std::weak_ptr<QvIONotificationPort> port;
    QvIOMatching matching;
    std::shared_ptr<MatchHandler> handler;
    std::weak_ptr<QvIOIterator> iterator;
};

// Follows the same ownership as MatchWatch, with the notification handle in the iterator's place:
// once the caller releases it, the watch is dead.
struct QvIORegistry::InterestWatch {
    std::weak_ptr<QvIONotificationPort> port;
    std::weak_ptr<QvIORegistryEntry> service;
    std::shared_ptr<InterestHandler> handler;
    std::weak_ptr<QvIONotification> notification;
};

// The initializer runs once, and other threads calling meanwhile wait for it. RegisterSimulation()
// must come before the first call, because the hooks are copied into the registry here and not
// read again.
QvIORegistry& QvIORegistry::Get()
{
    // Never destroyed: backends and late notifications may reach it during exit.
    static QvIORegistry* const process = [] {
        auto* registry = new QvIORegistry;
        if (std::getenv("QUORVEL_SIM") != nullptr) {
            registry->follower = simulation.load();
            registry->bundles = simulatedBundles.load();
            if (registry->follower == nullptr) {
                registry->problem = "QUORVEL_SIM is set, but this program has no simulated USB bus";
                // Reaches only a log hook set before the first Get(); BackendProblem() gives the
                // same reason later.
                Log(registry->problem + ": no USB device\n", 2);
            }
        } else {
            std::string problem;
            registry->hardware = QvLinuxUsbBackend::Start(*registry, problem);
            registry->problem = std::move(problem);
        }
        return registry;
    }();
    return *process;
}

void QvIORegistry::RegisterSimulation(SimulationFollower followerIn, BundleLookup bundlesIn)
{
    simulation.store(followerIn);
    simulatedBundles.store(bundlesIn);
}

void QvIORegistry::SetDetachableVendor(std::uint16_t vendor)
{
    QvLibusbAllowDetaching(vendor);
}

// Constructor and destructor are defined here, where QvLinuxUsbBackend is a complete type, as the
// unique_ptr member needs to destroy it. A registry made directly starts without a backend.
QvIORegistry::QvIORegistry() = default;

// Only registries of tests end; their backend, if any, goes first.
QvIORegistry::~QvIORegistry() = default;

void QvIORegistry::SetLogHook(LogHook hook)
{
    logHook.store(hook);
}

void QvIORegistry::Log(const std::string& text, std::uint32_t level)
{
    // Loaded once into a local, so a hook cleared by another thread between the test and the call
    // cannot become a null call. The text pointer is valid only during the call.
    if (const LogHook hook = logHook.load())
        hook(text.c_str(), level);
}

// The follower is called without the mutex because it may call Publish() or Terminate(), which
// lock it, and the mutex is not recursive. For the same reason callers must run Follow() before
// they lock.
void QvIORegistry::Follow()
{
    SimulationFollower current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = follower;
    }
    if (current != nullptr)
        current(*this);
}

bool QvIORegistry::HasBackend()
{
    std::lock_guard<std::mutex> lock(mutex);
    return follower != nullptr || hardware != nullptr;
}

std::string QvIORegistry::BackendProblem()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (follower != nullptr || hardware != nullptr)
        return {};
    // The fixed text serves a registry made without Get(), which has no recorded problem.
    return problem.empty() ? "no device backend" : problem;
}

QvIOReturn QvIORegistry::DriverBundleVersion(std::string_view bundleId, std::string& version)
{
    BundleLookup lookup;
    {
        std::lock_guard<std::mutex> lock(mutex);
        lookup = bundles;
    }
    std::string found;
    // A simulated lookup takes precedence over the hardware, and its "not installed" is final. The
    // caller's version is written only on success.
    const bool installed =
        lookup != nullptr ? lookup(bundleId, found) : hardware != nullptr && hardware->ModuleVersion(bundleId, found);
    if (!installed)
        return kQvIOReturnNotFound;
    version = std::move(found);
    return kQvIOReturnSuccess;
}

// The tree is copied under the mutex and matched after it is released, so an entry may be
// terminated before the caller gets it. Finding nothing is still a success, with an empty
// iterator.
QvIOReturn QvIORegistry::GetMatchingServices(const QvIOMatching& matching, std::shared_ptr<QvIOIterator>& iterator)
{
    Follow();
    std::vector<std::shared_ptr<QvIORegistryEntry>> tree;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::shared_ptr<QvIORegistryEntry>& root : roots)
            CollectTree(root, tree);
    }
    std::vector<std::shared_ptr<QvIORegistryEntry>> found;
    for (const std::shared_ptr<QvIORegistryEntry>& entry : tree) {
        if (matching.Matches(*entry))
            found.push_back(entry);
    }
    iterator = std::make_shared<QvIOIterator>(std::move(found));
    return kQvIOReturnSuccess;
}

std::shared_ptr<QvIORegistryEntry> QvIORegistry::GetMatchingService(const QvIOMatching& matching)
{
    std::shared_ptr<QvIOIterator> iterator;
    if (GetMatchingServices(matching, iterator) != kQvIOReturnSuccess)
        return nullptr;
    return iterator->Next();
}

std::vector<std::shared_ptr<QvIORegistryEntry>> QvIORegistry::RootEntries()
{
    Follow();
    std::lock_guard<std::mutex> lock(mutex);
    return roots;
}

// Listing the present entries and adding the watch happen under one lock. Otherwise an entry
// published in between would be in neither the list nor a notification. The handler is not called
// for entries already present, so the caller must drain the iterator itself.
QvIOReturn QvIORegistry::AddMatchingNotification(const std::shared_ptr<QvIONotificationPort>& port,
                                                 const QvIOMatching& matching, MatchHandler handler,
                                                 std::shared_ptr<QvIOIterator>& iterator)
{
    if (!port || !handler)
        return kQvIOReturnBadArgument;
    Follow();
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::shared_ptr<QvIORegistryEntry>> tree;
    for (const std::shared_ptr<QvIORegistryEntry>& root : roots)
        CollectTree(root, tree);
    std::vector<std::shared_ptr<QvIORegistryEntry>> present;
    for (const std::shared_ptr<QvIORegistryEntry>& entry : tree) {
        if (matching.Matches(*entry))
            present.push_back(entry);
    }
    auto made = std::make_shared<QvIOIterator>(std::move(present));
    // Watches whose iterator was released are swept out here; until then NotifyMatches skips them.
    std::erase_if(matchWatches, [](const std::shared_ptr<MatchWatch>& watch) { return watch->iterator.expired(); });
    matchWatches.push_back(std::make_shared<MatchWatch>(MatchWatch{
        port, matching, std::make_shared<MatchHandler>(std::move(handler)), made}));
    iterator = std::move(made);
    return kQvIOReturnSuccess;
}

QvIOReturn QvIORegistry::AddInterestNotification(const std::shared_ptr<QvIONotificationPort>& port,
                                                 const std::shared_ptr<QvIORegistryEntry>& service,
                                                 InterestHandler handler,
                                                 std::shared_ptr<QvIONotification>& notification)
{
    if (!port || !service || !handler)
        return kQvIOReturnBadArgument;
    std::lock_guard<std::mutex> lock(mutex);
    // Terminate() sets this flag under the same mutex, so a service going away at this moment
    // either is refused here or finds the new watch in the list. Checking before the lock could
    // miss the termination for good.
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    auto made = std::make_shared<QvIONotification>();
    std::erase_if(interestWatches,
                  [](const std::shared_ptr<InterestWatch>& watch) { return watch->notification.expired(); });
    interestWatches.push_back(std::make_shared<InterestWatch>(InterestWatch{
        port, service, std::make_shared<InterestHandler>(std::move(handler)), made}));
    notification = std::move(made);
    return kQvIOReturnSuccess;
}

// The whole subtree is attached before the first match is announced. Children must already hang on
// the entry, as CollectTree finds them from there: an entry with children X and Y is announced as
// entry, X, Y.
void QvIORegistry::Publish(const std::shared_ptr<QvIORegistryEntry>& entry,
                           const std::shared_ptr<QvIORegistryEntry>& parent)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (parent)
        parent->AddChild(entry);
    else
        roots.push_back(entry);
    std::vector<std::shared_ptr<QvIORegistryEntry>> tree;
    CollectTree(entry, tree);
    for (const std::shared_ptr<QvIORegistryEntry>& published : tree)
        NotifyMatches(published);
}

void QvIORegistry::NotifyMatches(const std::shared_ptr<QvIORegistryEntry>& entry)
{
    // The caller holds the registry's mutex, which guards the watch list.
    for (const std::shared_ptr<MatchWatch>& watch : matchWatches) {
        const std::shared_ptr<QvIOIterator> iterator = watch->iterator.lock();
        const std::shared_ptr<QvIONotificationPort> port = watch->port.lock();
        // AddMatch comes last because it queues the entry and disarms the iterator; it must happen
        // only for a live watch that matches. When it answers false the entry may still have been
        // queued, without a new handler call.
        if (!iterator || !port || !watch->matching.Matches(*entry) || !iterator->AddMatch(entry))
            continue;
        // The handler runs only while its iterator is still held.
        static_cast<void>(port->Deliver([handler = watch->handler, weak = watch->iterator] {
            if (const std::shared_ptr<QvIOIterator> held = weak.lock())
                (*handler)(held);
        }));
    }
}

void QvIORegistry::Terminate(const std::shared_ptr<QvIORegistryEntry>& entry)
{
    std::vector<std::shared_ptr<QvIORegistryEntry>> tree;
    CollectTree(entry, tree);
    std::lock_guard<std::mutex> lock(mutex);
    // CollectTree lists parents before children, so walking it backwards reaches every child
    // before its parent.
    for (auto gone = tree.rbegin(); gone != tree.rend(); ++gone) {
        {
            std::lock_guard<std::mutex> entryLock((*gone)->mutex);
            // An entry already marked is passed over, so terminating a subtree and later its
            // parent posts no second message for it.
            if ((*gone)->terminated)
                continue;
            (*gone)->terminated = true;
        }
        for (const std::shared_ptr<InterestWatch>& watch : interestWatches) {
            const std::shared_ptr<QvIONotificationPort> port = watch->port.lock();
            if (!port || watch->notification.expired() || watch->service.lock() != *gone)
                continue;
            // The captured service keeps the entry alive until the handler has run, even if the
            // tree held its last reference. The notification is captured weakly, so releasing it
            // also silences a message already posted.
            static_cast<void>(port->Deliver([handler = watch->handler, weak = watch->notification, service = *gone] {
                if (!weak.expired())
                    (*handler)(service, kQvIOMessageServiceIsTerminated);
            }));
        }
    }
    // Does nothing for an entry below the top, which is removed from its parent's list instead.
    // The entry keeps its own children and parent link, so holders of a terminated entry can still
    // read properties through them.
    std::erase(roots, entry);
    if (const std::shared_ptr<QvIORegistryEntry> parent = entry->Parent()) {
        std::lock_guard<std::mutex> parentLock(parent->mutex);
        std::erase(parent->children, entry);
    }
    // IsTerminated() locks the entry, so no entry lock may be held here. Erasing comes after
    // posting, and the posted work has its own reference to the handler.
    std::erase_if(interestWatches, [](const std::shared_ptr<InterestWatch>& watch) {
        const std::shared_ptr<QvIORegistryEntry> service = watch->service.lock();
        return !service || service->IsTerminated() || watch->notification.expired();
    });
}
