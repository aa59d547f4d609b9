// The hold on system sleep while busy, the logind backend without a system
// bus, and the sleep-timer check over compiled test schemas in memory.
#include "QvCaptureSink.h"
#include "QvScopedVariables.h"
#include "QvTndrPower.h"
#include "QvTndrSleepTimer.h"
#include "TandrelApp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class FakePower : public IQvTndrPowerBackend {
public:
    explicit FakePower(int& held) : held(held) {}
    bool Inhibit() override
    {
        ++held;
        return true;
    }
    void Release() override { --held; }

private:
    int& held;
};

TEST(TandrelPowerTest, BusyHoldsOneInhibitorUntilIdle)
{
    TandrelApp app;
    int held = 0;
    app.SetPowerBackend(std::make_unique<FakePower>(held));
    app.SetBusy(true);
    app.SetBusy(true);
    EXPECT_EQ(held, 1);
    EXPECT_TRUE(app.GetOptions().busy);
    app.SetBusy(false);
    EXPECT_EQ(held, 0);
    EXPECT_FALSE(app.GetOptions().busy);
    app.SetBusy(false);
    EXPECT_EQ(held, 0);
    // Replacing the backend gives back what the old one holds.
    app.SetBusy(true);
    app.SetPowerBackend(nullptr);
    EXPECT_EQ(held, 0);
}

TEST(TandrelPowerTest, WithoutSystemBusThereIsNoSleepControlSaidOnce)
{
    QvScopedVariables bus("DBUS_SYSTEM_BUS_ADDRESS", std::string("unix:path=/nonexistent/quorvel-test-bus"));
    QvCaptureSink capture;
    TandrelApp app;
    app.SetPowerBackend(std::make_unique<QvTndrLogindPower>());
    app.SetBusy(true);
    app.SetBusy(false);
    app.SetBusy(true);
    app.SetPowerBackend(nullptr);
    const auto warnings = capture.LinesAtLevel(2);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("No sleep control", 0), 0u) << warnings[0];
}

GSettingsSchemaSource* CompiledSource(const char* name)
{
    GError* error = nullptr;
    GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(
        (std::string(QV_TANDREL_SCHEMA_DIR "/") + name).c_str(), nullptr, TRUE, &error);
    EXPECT_NE(source, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return source;
}

// Sets the memory backend's values of the power settings in source.
void SetPower(GSettingsSchemaSource* source, const char* type, int timeout)
{
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, QvTndrSleepTimer::kSchema, FALSE);
    ASSERT_NE(schema, nullptr);
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_set_string(settings, "sleep-inactive-ac-type", type);
    g_settings_set_int(settings, "sleep-inactive-ac-timeout", timeout);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
}

TEST(TandrelSleepTimerTest, ShortTimersOnMainsPowerAreWarnedAbout)
{
    struct Case {
        const char* name;
        const char* schemas;
        const char* type;
        int timeout;
        u32 minutes;
        bool warned;
    };
    const Case cases[] = {
        {"schema missing", "other", nullptr, 0, 0, false},
        {"timeout of another type", "wrongtype", nullptr, 0, 0, false},
        {"never sleeps", "power", "nothing", 600, 0, false},
        {"timeout 0", "power", "suspend", 0, 0, false},
        {"19 minutes", "power", "suspend", 1140, 19, true},
        {"20 minutes", "power", "suspend", 1200, 20, false},
        {"hibernates after 5 minutes", "power", "hibernate", 300, 5, true},
    };
    EXPECT_EQ(QvTndrSleepTimer::ReadMinutes(nullptr), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GSettingsSchemaSource* source = CompiledSource(c.schemas);
        ASSERT_NE(source, nullptr);
        if (c.type != nullptr)
            SetPower(source, c.type, c.timeout);
        EXPECT_EQ(QvTndrSleepTimer::ReadMinutes(source), c.minutes);
        std::vector<std::string> shown;
        QvTndrSleepTimer::Check(source, [&shown](const QvPlatformAlert& alert) {
            shown.push_back(alert.message);
            return 0;
        });
        EXPECT_EQ(shown.size(), c.warned ? 1u : 0u);
        g_settings_schema_source_unref(source);
    }
}

TEST(TandrelSleepTimerTest, WarningOffersThePowerSettingsAndSaysWhenTheyCannotOpen)
{
    GSettingsSchemaSource* source = CompiledSource("power");
    ASSERT_NE(source, nullptr);
    SetPower(source, "suspend", 60);
    QvScopedVariables path("PATH", std::string("/nonexistent"));
    std::vector<QvPlatformAlert> shown;
    QvTndrSleepTimer::Check(source, [&shown](const QvPlatformAlert& alert) {
        shown.push_back(alert);
        return 1;  // "Energy Saver Preferences..."
    });
    g_settings_schema_source_unref(source);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].style, QvAlertStyle::kCaution);
    EXPECT_EQ(shown[0].message,
              "Quorvel Tandrel has determined that your system is set to sleep after a short period of inactivity.");
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"OK", "Energy Saver Preferences..."}));
    EXPECT_EQ(shown[0].defaultButton, 0);
    EXPECT_EQ(shown[1].style, QvAlertStyle::kCaution);
    EXPECT_EQ(shown[1].message, "Failed to launch Energy Saver Preferences.\n\nPlease go to your System Preferences "
                                "in your main Apple menu to launch manually.");
}

}  // namespace
