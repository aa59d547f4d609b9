#include "QvSecretsKeyring.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace qvsecrets {

namespace {

constexpr const char* kUserAttribute = "user";

// libsecret's form of a schema; it points into name.
SecretSchema LibsecretSchema(const std::string& name)
{
    SecretSchema made{};
    made.name = name.c_str();
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;

// Where a call's completion callback leaves its result.
struct Completion {
    GAsyncResult* result = nullptr;
};

void OnCompleted(GObject*, GAsyncResult* result, gpointer data)
{
    static_cast<Completion*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean OnDeadline(gpointer expired)
{
    *static_cast<bool*>(expired) = true;
    return G_SOURCE_REMOVE;
}

// Dispatches the context until the call completes or the time passes.
bool IterateUntilCompleted(GMainContext* context, const Completion& completion, std::chrono::milliseconds time)
{
    bool expired = false;
    GSource* deadline = g_timeout_source_new(static_cast<guint>(time.count()));
    g_source_set_callback(deadline, OnDeadline, &expired, nullptr);
    g_source_attach(deadline, context);
    while (completion.result == nullptr && !expired)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    return completion.result != nullptr;
}

// Starts one asynchronous libsecret call on a private main context and runs
// that context until the call completes; at the time-out the call is
// cancelled and given a short grace to report. Null when it never did: the
// call is then abandoned with its completion record, which it may still
// write to, so that record is left allocated.
template <typename Start>
ResultPtr RunBounded(std::chrono::milliseconds timeout, Start start)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* completion = new Completion;
    start(cancellable, OnCompleted, completion);
    bool completed = IterateUntilCompleted(context, *completion, timeout);
    if (!completed) {
        g_cancellable_cancel(cancellable);
        completed = IterateUntilCompleted(context, *completion, KeyringStore::kCancelGrace);
    }
    ResultPtr result;
    if (completed) {
        result.reset(completion->result);
        delete completion;
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
}

// True, with the error freed, when there was one.
bool Failed(GError* error)
{
    if (error == nullptr)
        return false;
    g_error_free(error);
    return true;
}

}  // namespace

KeyringSchema ProxyPasswordSchema()
{
    return {"com.quorvel.RiDezavid.ProxyPassword", "Quorvel network proxy password"};
}

KeyringStore::KeyringStore(KeyringSchema schema, std::chrono::milliseconds timeout)
    : schema(std::move(schema)), timeout(timeout)
{
}

Answer KeyringStore::Lookup(const std::string& user, std::string& password)
{
    const SecretSchema filed = LibsecretSchema(schema.name);
    const ResultPtr result = RunBounded(timeout, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookup(&filed, cancel, done, data, kUserAttribute, user.c_str(), nullptr);
    });
    if (!result)
        return Answer::kFailed;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_finish(result.get(), &error);
    if (Failed(error))
        return Answer::kFailed;
    if (found == nullptr)
        return Answer::kNotFound;
    password = found;
    secret_password_free(found);
    return Answer::kDone;
}

Answer KeyringStore::Save(const std::string& user, const std::string& password)
{
    const SecretSchema filed = LibsecretSchema(schema.name);
    const ResultPtr result = RunBounded(timeout, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        secret_password_store(&filed, SECRET_COLLECTION_DEFAULT, schema.itemLabel.c_str(), password.c_str(), cancel,
                              done, data, kUserAttribute, user.c_str(), nullptr);
    });
    if (!result)
        return Answer::kFailed;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_finish(result.get(), &error);
    return Failed(error) || !stored ? Answer::kFailed : Answer::kDone;
}

Answer KeyringStore::Remove(const std::string& user)
{
    const SecretSchema filed = LibsecretSchema(schema.name);
    const ResultPtr result = RunBounded(timeout, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
        secret_password_clear(&filed, cancel, done, data, kUserAttribute, user.c_str(), nullptr);
    });
    if (!result)
        return Answer::kFailed;
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_finish(result.get(), &error);
    if (Failed(error))
        return Answer::kFailed;
    return removed ? Answer::kDone : Answer::kNotFound;
}

}  // namespace qvsecrets
