/*
 * Turns the desktop's idle-sleep settings into one number and warns when it is too low. Check
 * drives this: ReadSeconds opens the schema and asks ReadTimer about each power source, and the
 * answer to the alert may lead on to OpenPowerSettings. Zero stands for "no timer" throughout, so
 * unreadable settings end without an alert.
 */
#include "QvTndrSleepTimer.h"

#include "QvMessageBox.h"

namespace {

// An index into the button list that Check builds, so the two must change together.
constexpr int kPowerSettingsButton = 1;

// The keys of one power source's timer: what sleeping does ("nothing" never
// sleeps) and after how many idle seconds.
struct PowerSource {
    const char* typeKey;
    const char* timeoutKey;
};
constexpr PowerSource kPowerSources[] = {
    {"sleep-inactive-ac-type", "sleep-inactive-ac-timeout"},
    {"sleep-inactive-battery-type", "sleep-inactive-battery-timeout"},
};

// The source's timer in seconds; 0 when it is off, missing or of another type.
u32 ReadTimer(GSettingsSchema* schema, GSettings* settings, const PowerSource& power)
{
    // g_settings_get_value aborts the program on a key the schema lacks, so both are looked up
    // first.
    if (!g_settings_schema_has_key(schema, power.typeKey) || !g_settings_schema_has_key(schema, power.timeoutKey))
        return 0;
    GVariant* type = g_settings_get_value(settings, power.typeKey);
    GVariant* timeout = g_settings_get_value(settings, power.timeoutKey);
    u32 seconds = 0;
    // The getters demand a matching variant, so types are tested first. "suspend" with 900 gives
    // 900; "nothing" with 900 leaves 0.
    if (g_variant_is_of_type(type, G_VARIANT_TYPE_STRING) && g_variant_is_of_type(timeout, G_VARIANT_TYPE_INT32) &&
        g_strcmp0(g_variant_get_string(type, nullptr), "nothing") != 0 && g_variant_get_int32(timeout) > 0)
        seconds = u32(g_variant_get_int32(timeout));
    g_variant_unref(type);
    g_variant_unref(timeout);
    return seconds;
}

}  // namespace

u32 QvTndrSleepTimer::ReadSeconds(GSettingsSchemaSource* source)
{
    if (source == nullptr)
        return 0;
    // TRUE searches parent sources too. A schema that is not installed gives null here, where
    // g_settings_new would abort.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (schema == nullptr)
        return 0;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    u32 shortest = 0;
    for (const PowerSource& power : kPowerSources) {
        const u32 seconds = ReadTimer(schema, settings, power);
        // Zero must not win as the minimum: 0 on mains and 900 on battery gives 900.
        if (seconds > 0 && (shortest == 0 || seconds < shortest))
            shortest = seconds;
    }
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return shortest;
}

void QvTndrSleepTimer::Check(GSettingsSchemaSource* source, const char* productName, const ShowAlert& show)
{
    const u32 seconds = ReadSeconds(source);
    // The limit is 1200 seconds: 1199 warns, 1200 does not.
    if (seconds == 0 || seconds >= kShortestMinutes * 60)
        return;
    QvPlatformAlert warning;
    warning.style = QvAlertStyle::kCaution;
    warning.message = "Quorvel Tandrel has determined that your system is set to sleep after a short period of "
                      "inactivity.";
    warning.explanation = "Please increase the system sleep time interval in your Energy Saver System Preferences "
                          "to at least 20 minutes while Quorvel Tandrel is running to ensure the stability of "
                          "hardware updates.";
    warning.buttons = {"OK", "Energy Saver Preferences..."};
    warning.defaultButton = 0;
    if (show(warning) != kPowerSettingsButton || OpenPowerSettings())
        return;
    ShowMessageBox(productName,
                   "Failed to launch Energy Saver Preferences.\n\nPlease go to your System Preferences in your main "
                   "Apple menu to launch manually.",
                   kQvAlertCaution);
}

bool QvTndrSleepTimer::OpenPowerSettings()
{
    gchar* program = g_find_program_in_path("gnome-control-center");
    if (program == nullptr)
        return false;
    // The path found is used as it is, without a search flag, and must stay allocated until the
    // spawn returns.
    gchar* arguments[] = {program, const_cast<gchar*>("power"), nullptr};
    const gboolean started =
        g_spawn_async(nullptr, arguments, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, nullptr);
    g_free(program);
    return started;
}
