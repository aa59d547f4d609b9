/*
 * Shows the user how to read the version number off a wireless unit, with wording picked by
 * hardware id. StepsFor finds the id's group in kGroups and returns its step templates. OnInit
 * attaches the text controls, then passes the lead and each step through WithModel with deviceId
 * before showing them. The table and the window have to agree on a limit of five steps, because
 * OnInit writes just that many.
 */
#include "QvDialogTndr_CheckWirelessVersion.h"

#include "QvTndrWireless.h"

#include <algorithm>
#include <initializer_list>

namespace {

// The step number is part of the text, so a shared constant fits only a list where it lands in
// that place: kPowerOn has to be third and kAudioLed fifth.
constexpr const char* kPowerOff = "1. Disconnect the power cord on the %s.";
constexpr const char* kChannel1 = "2. Set the Channel Switch to 1.";
constexpr const char* kPowerOn = "3. Reconnect the power cord back on the %s.";
constexpr const char* kBlinkChannel =
    "4. Quickly switch the Channel Switch From 1 to 6 and then back to 1 three times: (1->6->1->6->1->6->1)";
constexpr const char* kAudioLed = "5. The AUDIO LED will blink the version number - Green for the major number, and "
                                  "red for the minor. (Example: 1 green blink, 2 red blinks indicate v1.02)";
constexpr const char* kRotateKnob =
    "4. Quickly rotate the Channel Knob From 1 to 2 and then back to 1 three times: (1->2->1->2->1->2->1)";
constexpr const char* kScroll = "2. The display will scroll the version number across the LCD.";

// The arrays behind both lists live as long as the Group itself. As kGroups is at namespace scope,
// they stay valid for the whole run.
struct Group {
    std::initializer_list<u32> ids;
    std::initializer_list<const char*> steps;
};

// No id is in two groups, so the order of the groups does not affect the result. The ids 0x190016
// to 0x19001A are in none and get no steps.
const Group kGroups[] = {
    {{0x190000}, {kPowerOff, kChannel1, kPowerOn, kBlinkChannel, kAudioLed}},
    {{0x190001, 0x190006, 0x190009, 0x190015},
     {"1. Slide the Channel Switch to channel 1, then turn on the %s.",
      "2. Wait for the LEDs to settle and immediately switch the Channel Switch From 1 to 6 and then back to 1 three "
      "times (1->6->1->6->1->6->1)",
      "3. The AUDIO LED will blink the version number - Green for the major number, and red for the minor. "
      "(Example: 1 green blink, 2 red blinks indicate v1.02)"}},
    {{0x190002},
     {kPowerOff, "2. Set the Cable tone knob to OFF and the Channel Switch to 1.", kPowerOn, kRotateKnob, kAudioLed}},
    {{0x190008, 0x19000B}, {kPowerOff, kChannel1, kPowerOn, kRotateKnob, kAudioLed}},
    {{0x190003, 0x190005, 0x19000C, 0x19000F, 0x190012, 0x19001C},
     {"1. Turn on the %s while holding the SELECT button.", kScroll}},
    {{0x190004},
     {"1. Disconnect and reconnect the power cord on the %s.", "2. Turn on the %s while holding down the encoder knob.",
      "3. The LCD will display the version."}},
    {{0x190007, 0x19000A},
     {"1. Turn on the %s and continue to hold down the power button.",
      "2. Do so until the channel indicator LEDs turn off except for a blinking channel 6 LED: Blue for the major "
      "number, and red for the minor. (Example: 1 blue blink, 1 red blinks indicate v1.01)",
      "3. It will repeat this three times and then enter normal operation."}},
    {{0x19000D, 0x190010, 0x190013}, {"1. Turn on the %s and continue to hold down the power button.", kScroll}},
    {{0x19000E, 0x19001B},
     {kPowerOff, "2. Make sure the power button is in the OFF position on the %s.", kPowerOn,
      "4. While holding the DYNAMIC FILTER button on the %s, push the power button to the ON position.",
      "5. The BATTERY LEDs will blink the MCU version number and the RF LEDs will blink the FPGA version number. "
      "(Example: 2 green blinks on the BATTERY LEDS, 1 green blink on the RF LEDs indicates MCU v2.0 and FPGA v1.0)"}},
    {{0x190011, 0x190014},
     {"1. Unplug the power cable from the %s and then plug is back in.", "2. Turn on the %s.",
      "3. Push the encoder knob in to access the options menu.",
      "4. Scroll to the \"VERSION\" menu option, push in the encoder knob and verify version number."}},
};

}  // namespace

QvDialogTndr_CheckWirelessVersion::QvDialogTndr_CheckWirelessVersion(u32 deviceId, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "CheckWirelessVersion", kSignature, parent), deviceId(deviceId)
{
}

// The vector is a fresh copy, but its pointers lead to string literals, so the caller may keep
// them without owning anything.
std::vector<const char*> QvDialogTndr_CheckWirelessVersion::StepsFor(u32 id)
{
    for (const Group& group : kGroups)
        if (std::find(group.ids.begin(), group.ids.end(), id) != group.ids.end())
            return std::vector<const char*>(group.steps);
    return {};
}

bool QvDialogTndr_CheckWirelessVersion::OnInit()
{
    // Control ids run in step with the array: texts[0] is control 2, the lead, and texts[5] is
    // control 7. A new text needs both a larger array and a control with the next id.
    for (u32 i = 0; i < texts.size(); ++i)
        texts[i].Attach(GetControl(kLead + i));
    static_cast<void>(texts[0].SetText(QvTndrWireless::WithModel(
        "Tandrel will now prompt you to connect to another Quorvel device.\n\nTo verify the new version is "
        "programmed in your %s:",
        deviceId)));
    const std::vector<const char*> steps = StepsFor(deviceId);
    // Step i goes to texts[i + 1], because texts[0] holds the lead. Places without a step are set
    // to an empty string: 0x190004 has three steps, so texts[1] to texts[3] are filled and
    // texts[4] and texts[5] are blanked. A sixth step in the table would not be shown.
    for (size_t i = 0; i < 5; ++i)
        static_cast<void>(texts[i + 1].SetText(i < steps.size() ? QvTndrWireless::WithModel(steps[i], deviceId)
                                                                : QvStringEx()));
    SetInitialised(true);
    return true;
}

void QvDialogTndr_CheckWirelessVersion::OnDestroy()
{
    for (QvDlgCtrl_StaticText& text : texts)
        text.Detach();
}
