// The memory store, the fallback from a failing keyring to memory, and the
// choice of the process's store by whether a session bus can be reached.
#include "QvScopedVariables.h"
#include "QvSecretsSystem.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using qvsecrets::Answer;
using qvsecrets::SecretStore;

// Two users are kept side by side, so that replacing and removing ann's password can be seen to
// leave bob's alone.
TEST(MemoryStoreTest, KeepsOnePasswordPerUserForThisRunOnly)
{
    qvsecrets::MemoryStore store;
    EXPECT_FALSE(store.KeepsAcrossRuns());
    std::string password = "unchanged";
    EXPECT_EQ(store.Lookup("ann", password), Answer::kNotFound);
    EXPECT_EQ(password, "unchanged");

    ASSERT_EQ(store.Save("ann", "first"), Answer::kDone);
    ASSERT_EQ(store.Save("bob", "other"), Answer::kDone);
    ASSERT_EQ(store.Save("ann", "second"), Answer::kDone);
    ASSERT_EQ(store.Lookup("ann", password), Answer::kDone);
    // The second Save replaced "first" instead of adding an entry beside it.
    EXPECT_EQ(password, "second");

    EXPECT_EQ(store.Remove("ann"), Answer::kDone);
    EXPECT_EQ(store.Remove("ann"), Answer::kNotFound);
    EXPECT_EQ(store.Lookup("ann", password), Answer::kNotFound);
    ASSERT_EQ(store.Lookup("bob", password), Answer::kDone);
    EXPECT_EQ(password, "other");
}

// A primary store that answers as told and counts its calls.
class ScriptedStore : public SecretStore {
public:
    // The counter belongs to the test, not to this store, because the fallback store destroys its
    // primary on the first failure and the count is read after that.
    explicit ScriptedStore(Answer answer, int* calls) : answer(answer), calls(calls) {}
    bool KeepsAcrossRuns() const override { return true; }
    Answer Lookup(const std::string&, std::string& password) override
    {
        ++*calls;
        // Writes the password only on kDone, as the SecretStore interface demands of a Lookup.
        if (answer == Answer::kDone)
            password = "from primary";
        return answer;
    }
    // The comma counts the call first and then gives the scripted answer.
    Answer Save(const std::string&, const std::string&) override { return ++*calls, answer; }
    Answer Remove(const std::string&) override { return ++*calls, answer; }

private:
    Answer answer;
    int* calls;
};

TEST(FallbackStoreTest, UsesThePrimaryWhileItAnswers)
{
    int calls = 0;
    qvsecrets::FallbackStore store(std::make_unique<ScriptedStore>(Answer::kDone, &calls));
    EXPECT_TRUE(store.KeepsAcrossRuns());
    std::string password;
    EXPECT_EQ(store.Lookup("ann", password), Answer::kDone);
    EXPECT_EQ(password, "from primary");
    EXPECT_EQ(store.Save("ann", "secret"), Answer::kDone);
    // One Lookup and one Save reached the primary; KeepsAcrossRuns is not counted.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(store.KeepsAcrossRuns());
}

// If kNotFound dropped the primary, looking up a user not yet saved would be enough to lose the
// keyring for the rest of the run.
TEST(FallbackStoreTest, NotFoundIsAnAnswerNotAFailure)
{
    int calls = 0;
    qvsecrets::FallbackStore store(std::make_unique<ScriptedStore>(Answer::kNotFound, &calls));
    std::string password;
    EXPECT_EQ(store.Lookup("ann", password), Answer::kNotFound);
    EXPECT_EQ(store.Remove("ann"), Answer::kNotFound);
    // Both calls reached the primary, so the first kNotFound did not drop it.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(store.KeepsAcrossRuns());
}

TEST(FallbackStoreTest, TheFirstFailureMovesEveryLaterCallToMemory)
{
    int calls = 0;
    qvsecrets::FallbackStore store(std::make_unique<ScriptedStore>(Answer::kFailed, &calls));
    EXPECT_EQ(store.Save("ann", "secret"), Answer::kDone) << "the failed save lands in memory";
    // Dropping the primary changes this answer too: what is saved from here on lasts only for this
    // run.
    EXPECT_FALSE(store.KeepsAcrossRuns());
    std::string password;
    ASSERT_EQ(store.Lookup("ann", password), Answer::kDone);
    EXPECT_EQ(password, "secret");
    EXPECT_EQ(store.Remove("ann"), Answer::kDone);
    // Only the Save was counted; the Lookup and the Remove after it went straight to memory.
    EXPECT_EQ(calls, 1) << "a failed primary is not asked again";
}

TEST(FallbackStoreTest, WithoutPrimaryItIsMemory)
{
    qvsecrets::FallbackStore store(nullptr);
    EXPECT_FALSE(store.KeepsAcrossRuns());
    ASSERT_EQ(store.Save("ann", "secret"), Answer::kDone);
    std::string password;
    ASSERT_EQ(store.Lookup("ann", password), Answer::kDone);
    EXPECT_EQ(password, "secret");
}

// A Unix socket that listens and never answers: a session bus that hangs.
class SilentSocket {
public:
    explicit SilentSocket(const std::string& path)
    {
        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address and the byte left free keep the path terminated. On Linux sun_path
        // has 108 bytes, so a path may have up to 107.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // The steps run in order and stop at the first that fails. Once the socket listens, the
        // kernel completes connections up to the backlog without an accept, so a client connects
        // and then waits for a reply.
        listening = descriptor >= 0 && ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(descriptor, 8) == 0;
    }
    // Closing the descriptor does not remove the socket file that bind made; that stays in its
    // folder.
    ~SilentSocket()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    // The test must assert this after construction, since GoogleTest's ASSERT macros return from
    // the function and cannot be used in a constructor.
    bool Listening() const { return listening; }

private:
    int descriptor = -1;
    bool listening = false;
};

enum class Runtime { kUnset, kRelative, kFolder };
enum class BusEntry { kNone, kSocket, kFile };

// One row of the table below: the environment to set up and the answer SessionBusReachable must
// give for it.
struct BusCase {
    const char* name;
    const char* address;  // DBUS_SESSION_BUS_ADDRESS; null: unset
    Runtime runtime;      // XDG_RUNTIME_DIR
    BusEntry busEntry;    // what <runtime folder>/bus is
    bool reachable;
};

TEST(SessionBusTest, ReachableThroughTheAddressOrTheRuntimeSocket)
{
    // The first row names a socket that does not exist and still counts as reachable, since any
    // address that is not empty is taken at its word. An empty one counts as unset, and the
    // runtime folder decides.
    const BusCase cases[] = {
        {"address set", "unix:path=/nonexistent/bus", Runtime::kUnset, BusEntry::kNone, true},
        {"empty address, nothing else", "", Runtime::kUnset, BusEntry::kNone, false},
        {"nothing at all", nullptr, Runtime::kUnset, BusEntry::kNone, false},
        {"runtime socket", nullptr, Runtime::kFolder, BusEntry::kSocket, true},
        {"runtime file named bus", nullptr, Runtime::kFolder, BusEntry::kFile, false},
        {"runtime folder without bus", nullptr, Runtime::kFolder, BusEntry::kNone, false},
        {"relative runtime folder", nullptr, Runtime::kRelative, BusEntry::kNone, false},
    };
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder, variables and socket are made anew for each row, so a "bus" entry from one row
        // cannot answer for the next. They are destroyed in reverse order, the socket before its
        // folder.
        QvTempFolder scratch;
        QvScopedVariables environment;
        environment.Set("DBUS_SESSION_BUS_ADDRESS", c.address);
        const std::string folder = scratch.Path();
        environment.Set("XDG_RUNTIME_DIR", c.runtime == Runtime::kUnset      ? nullptr
                                           : c.runtime == Runtime::kRelative ? "run"
                                                                             : folder.c_str());
        std::unique_ptr<SilentSocket> socket;
        if (c.busEntry == BusEntry::kSocket) {
            socket = std::make_unique<SilentSocket>(scratch / "bus");
            ASSERT_TRUE(socket->Listening());
        } else if (c.busEntry == BusEntry::kFile) {
            // An ordinary file passes stat but not S_ISSOCK, so existing under the right name is
            // not enough.
            ASSERT_TRUE(QvWriteTestFile(scratch / "bus", ""));
        }
        EXPECT_EQ(qvsecrets::SessionBusReachable(), c.reachable);
    }
}

TEST(SystemStoreTest, WithoutASessionBusItIsMemoryAtOnce)
{
    QvScopedVariables environment;
    // Both variables have to go, because either one alone can make the bus count as reachable.
    environment.Set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    environment.Set("XDG_RUNTIME_DIR", nullptr);
    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<SecretStore> store = qvsecrets::MakeSystemStore();
    EXPECT_FALSE(store->KeepsAcrossRuns());
    ASSERT_EQ(store->Save("ann", "secret"), Answer::kDone);
    std::string password;
    ASSERT_EQ(store->Lookup("ann", password), Answer::kDone);
    EXPECT_EQ(password, "secret");
    // One second is well below the keyring's default time-out of 5 seconds, so waiting for a
    // keyring to time out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A bus that accepts the connection and then never answers must cost the
// caller no more than the time-out and the grace of the cancelled call. This
// is the only test of the program that talks to a bus, so the bus connection
// GLib keeps per process is the silent one.
TEST(SystemStoreTest, AKeyringThatNeverAnswersFallsBackToMemoryInBoundedTime)
{
    // Declared before the socket, so the folder is destroyed after the socket is closed.
    QvTempFolder scratch;
    SilentSocket silent(scratch / "bus");
    ASSERT_TRUE(silent.Listening());
    QvScopedVariables environment;
    // The slash binds tighter than the plus, so the path is joined first and the prefix is put
    // before it.
    environment.Set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + scratch / "bus").c_str());

    constexpr std::chrono::milliseconds kTimeout{200};
    const std::unique_ptr<SecretStore> store = qvsecrets::MakeSystemStore(kTimeout);
    EXPECT_TRUE(store->KeepsAcrossRuns()) << "a bus is there, so the keyring is tried first";
    const auto started = std::chrono::steady_clock::now();
    std::string password;
    // The keyring's kFailed never reaches the caller: the fallback store repeats the Lookup in
    // memory, which knows no users yet.
    EXPECT_EQ(store->Lookup("ann", password), Answer::kNotFound) << "answered from the empty memory store";
    const auto took = std::chrono::steady_clock::now() - started;
    // Taking at least the time-out shows that the keyring was really waited for and did not fail
    // at once.
    EXPECT_GE(took, kTimeout);
    // The limit is 200 ms of time-out, 1000 ms of grace and 2000 ms of slack for a slow machine,
    // 3200 ms in all.
    EXPECT_LT(took, kTimeout + qvsecrets::KeyringStore::kCancelGrace + std::chrono::seconds(2));
    EXPECT_FALSE(store->KeepsAcrossRuns());

    // The primary is gone by now, so these calls are served from memory and do not wait on the bus
    // again.
    ASSERT_EQ(store->Save("ann", "secret"), Answer::kDone);
    ASSERT_EQ(store->Lookup("ann", password), Answer::kDone);
    EXPECT_EQ(password, "secret");
}

}  // namespace
