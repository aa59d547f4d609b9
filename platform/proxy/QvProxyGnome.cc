/*
 * Reads the desktop's proxy settings through GSettings and turns them into a verdict. Each schema
 * passes LookupSchema before Open creates a settings object from it, because GLib aborts the
 * process on a missing schema or key instead of returning an error. GnomeProxyFor checks the mode,
 * then the ignored hosts, and only then asks ChildProxy for an address. Smart pointers release the
 * schemas and settings objects on every return path.
 */
#include "QvProxyGnome.h"

#include <gio/gio.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace qvproxy {

namespace {

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct ObjectUnref {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using SchemaHandle = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using SettingsHandle = std::unique_ptr<GSettings, ObjectUnref>;

using KeyTypes = std::initializer_list<std::pair<const char*, const GVariantType*>>;

// The installed schema, when it has a fixed path and every key with its
// type: reading a key that is missing or of another type would abort.
SchemaHandle LookupSchema(const char* id, KeyTypes keys)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    // TRUE also searches the parent sources, so schemas outside the first directory are found.
    SchemaHandle schema(g_settings_schema_source_lookup(source, id, TRUE));
    // A schema without a path is relocatable, and Open, which passes no path, could not create
    // settings for it.
    if (schema == nullptr || g_settings_schema_get_path(schema.get()) == nullptr)
        return nullptr;
    for (const auto& [name, type] : keys) {
        if (!g_settings_schema_has_key(schema.get(), name))
            return nullptr;
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema.get(), name);
        // The type belongs to the key, so it is compared before the key is released; the key is
        // released before the early return.
        const bool typed = g_variant_type_equal(g_settings_schema_key_get_value_type(key), type);
        g_settings_schema_key_unref(key);
        if (!typed)
            return nullptr;
    }
    return schema;
}

SettingsHandle Open(const SchemaHandle& schema)
{
    // The schema must not be null. The two null arguments select the default backend and the
    // schema's own path.
    return SettingsHandle(g_settings_new_full(schema.get(), nullptr, nullptr));
}

std::string ReadString(GSettings* settings, const char* key)
{
    // GLib hands over an allocated string, so it is copied and then freed.
    gchar* value = g_settings_get_string(settings, key);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

std::vector<std::string> ReadStrings(GSettings* settings, const char* key)
{
    gchar** values = g_settings_get_strv(settings, key);
    std::vector<std::string> texts;
    for (gchar** value = values; value != nullptr && *value != nullptr; ++value)
        texts.emplace_back(*value);
    g_strfreev(values);
    return texts;
}

// The proxy of one child schema; nothing without a usable host and port.
std::optional<ProxyAddress> ChildProxy(const char* id)
{
    const SchemaHandle schema = LookupSchema(id, {{"host", G_VARIANT_TYPE_STRING}, {"port", G_VARIANT_TYPE_INT32}});
    if (schema == nullptr)
        return std::nullopt;
    const SettingsHandle settings = Open(schema);
    const std::string host = ReadString(settings.get(), "host");
    const gint port = g_settings_get_int(settings.get(), "port");
    // The range is checked while the port is still a signed int; the cast alone would turn 65536
    // into 0.
    if (!IsProxyHostName(host) || port <= 0 || port > 0xFFFF)
        return std::nullopt;
    return ProxyAddress{host, static_cast<std::uint16_t>(port)};
}

}  // namespace

ProxyVerdict GnomeProxyFor(TargetKind target, std::string_view host)
{
    const SchemaHandle schema = LookupSchema(
        "org.gnome.system.proxy", {{"mode", G_VARIANT_TYPE_STRING}, {"ignore-hosts", G_VARIANT_TYPE_STRING_ARRAY}});
    if (schema == nullptr)
        return {};
    const SettingsHandle settings = Open(schema);
    if (ReadString(settings.get(), "mode") != "manual")
        return {};
    if (HostListMatches(host, ReadStrings(settings.get(), "ignore-hosts")))
        return {ProxyVerdict::Kind::kDirect, {}};
    std::optional<ProxyAddress> address;
    if (target == TargetKind::kHttps)
        address = ChildProxy("org.gnome.system.proxy.https");
    // Serves two cases: an http target, which has looked up nothing yet, and an https target whose
    // own child schema gave no usable proxy.
    if (!address)
        address = ChildProxy("org.gnome.system.proxy.http");
    if (!address)
        return {};
    return {ProxyVerdict::Kind::kProxy, *address};
}

}  // namespace qvproxy
