// The keyring store against a real Secret Service: a private gnome-keyring on
// a private session bus, made by testsupport/helpers/run_with_keyring.sh,
// which tells the program through QUORVEL_TEST_KEYRING whether the keyring is
// ready.
#include "QvSecretsSystem.h"
#include "QvTestKeyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using qvsecrets::Answer;
using qvsecrets::KeyringStore;

// The name must differ from the proxy passwords' schema name, or both stores would share their
// items and the test of separate schemas would fail.
const qvsecrets::KeyringSchema kOtherSchema{"com.quorvel.Test.OtherSecret", "Quorvel test secret"};

// Skips a test when the keyring is missing and clears the users' items after it, since the keyring
// outlives each test.
class KeyringStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = QvTestKeyringMissing())
            GTEST_SKIP() << *missing;
    }

    void TearDown() override
    {
        // Every user a test saves must be listed here, under both schemas, or the item stays
        // behind for the next test.
        for (const char* user : {"ann", "bob", "Zoë Ünal", ""}) {
            // The answers are dropped on purpose: most tests leave some of these users unsaved,
            // and GoogleTest runs TearDown even when SetUp has skipped the test.
            static_cast<void>(KeyringStore().Remove(user));
            static_cast<void>(KeyringStore(kOtherSchema).Remove(user));
        }
    }

    // The password stored for user, read through a schema written out here,
    // so a wrong schema name or attribute in the store cannot go unnoticed.
    static std::string IndependentLookup(const std::string& user,
                                         const char* schemaName = "com.quorvel.RiDezavid.ProxyPassword")
    {
        // Zeroing the schema leaves the attribute after "user" without a name, which is how
        // libsecret finds the end of the list.
        SecretSchema schema{};
        schema.name = schemaName;
        // Without flags libsecret matches the schema's name as well as the attribute, so an item
        // filed under another name is not found.
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        GError* error = nullptr;
        // The attribute pairs end at the last null. A null result without an error means that no
        // item matched.
        gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "user", user.c_str(), nullptr);
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        const std::string password = found != nullptr ? found : "<none>";
        secret_password_free(found);
        return password;
    }

    KeyringStore store;
};

TEST_F(KeyringStoreTest, SavesLooksUpReplacesAndRemoves)
{
    EXPECT_TRUE(store.KeepsAcrossRuns());
    std::string password = "unchanged";
    EXPECT_EQ(store.Lookup("ann", password), Answer::kNotFound);
    // The marker text shows that a Lookup which finds nothing leaves the caller's string alone.
    EXPECT_EQ(password, "unchanged");

    ASSERT_EQ(store.Save("ann", "first"), Answer::kDone);
    ASSERT_EQ(store.Lookup("ann", password), Answer::kDone);
    EXPECT_EQ(password, "first");
    ASSERT_EQ(store.Save("ann", "second"), Answer::kDone);
    ASSERT_EQ(store.Lookup("ann", password), Answer::kDone);
    EXPECT_EQ(password, "second");
    EXPECT_EQ(IndependentLookup("ann"), "second") << "one item per user, under the schema's name";

    EXPECT_EQ(store.Remove("ann"), Answer::kDone);
    EXPECT_EQ(store.Remove("ann"), Answer::kNotFound);
    EXPECT_EQ(store.Lookup("ann", password), Answer::kNotFound);
    EXPECT_EQ(IndependentLookup("ann"), "<none>");
}

TEST_F(KeyringStoreTest, EachUserHasHisOwnItem)
{
    const struct {
        const char* user;
        // The entries cover a colon and spaces, text beyond ASCII in both user and password, and
        // the empty user name, which is a user like the others.
        const char* password;
    } entries[] = {
        {"ann", "a:b c"}, {"bob", "p\u00e4ss w\u00f6rd \u2603"}, {"Zo\u00eb \u00dcnal", "x"}, {"", "no user"}};
    for (const auto& entry : entries)
        ASSERT_EQ(store.Save(entry.user, entry.password), Answer::kDone) << entry.user;
    // Removing one user after all four are saved shows that Remove takes only the matching item;
    // the loop below expects the other three intact.
    ASSERT_EQ(store.Remove("ann"), Answer::kDone);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.user);
        std::string password;
        if (std::string(entry.user) == "ann") {
            EXPECT_EQ(store.Lookup(entry.user, password), Answer::kNotFound);
            continue;
        }
        ASSERT_EQ(store.Lookup(entry.user, password), Answer::kDone);
        EXPECT_EQ(password, entry.password);
        EXPECT_EQ(IndependentLookup(entry.user), entry.password);
    }
}

TEST_F(KeyringStoreTest, ACallCancelledAtItsTimeOutFailsPromptly)
{
    ASSERT_EQ(store.Save("ann", "secret"), Answer::kDone);
    // With no time allowed at all, both calls below are expected to be cancelled and to answer
    // kFailed.
    KeyringStore impatient(std::chrono::milliseconds(0));
    const auto started = std::chrono::steady_clock::now();
    std::string password = "unchanged";
    EXPECT_EQ(impatient.Lookup("ann", password), Answer::kFailed);
    EXPECT_EQ(password, "unchanged");
    EXPECT_EQ(impatient.Save("ann", "other"), Answer::kFailed);
    // Two calls were made and each may use up its grace of 1000 ms, so together they must stay
    // under 2000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * KeyringStore::kCancelGrace);
    ASSERT_EQ(store.Lookup("ann", password), Answer::kDone) << "the keyring still answers patient callers";
}

TEST_F(KeyringStoreTest, TheProcessStoreUsesTheKeyringOnThisBus)
{
    const std::unique_ptr<qvsecrets::SecretStore> system = qvsecrets::MakeSystemStore();
    EXPECT_TRUE(system->KeepsAcrossRuns());
    ASSERT_EQ(system->Save("bob", "kept"), Answer::kDone);
    // Still true after the Save, so the keyring took it; had it failed, the primary would be gone
    // and the kDone would have come from memory.
    EXPECT_TRUE(system->KeepsAcrossRuns());
    EXPECT_EQ(IndependentLookup("bob"), "kept");
}

TEST_F(KeyringStoreTest, StoresOfOtherSchemasKeepApartItemsOfTheSameUser)
{
    KeyringStore other(kOtherSchema);
    // A second store over the same schema sees what the first one saved, because the item lives in
    // the keyring and not in the store object.
    const std::unique_ptr<qvsecrets::SecretStore> otherSystem = qvsecrets::MakeSystemStore(kOtherSchema);
    ASSERT_EQ(store.Save("ann", "proxy"), Answer::kDone);
    ASSERT_EQ(other.Save("ann", "other"), Answer::kDone);
    EXPECT_EQ(IndependentLookup("ann"), "proxy");
    EXPECT_EQ(IndependentLookup("ann", kOtherSchema.name.c_str()), "other");
    std::string found;
    // The memory behind this store is empty, so kDone can only come from the keyring.
    ASSERT_EQ(otherSystem->Lookup("ann", found), Answer::kDone);
    EXPECT_EQ(found, "other");

    ASSERT_EQ(other.Remove("ann"), Answer::kDone);
    EXPECT_EQ(otherSystem->Lookup("ann", found), Answer::kNotFound);
    EXPECT_EQ(IndependentLookup("ann"), "proxy") << "removing under one schema leaves the other's item";
}

}  // namespace
