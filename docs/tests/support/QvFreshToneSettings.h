// QvFreshToneSettings: puts the tone document's process-wide settings (the
// translate target and the creating program) as a fresh program has them, and
// puts them back so again when it goes. QvFreshToneTest is the fixture form,
// with the calendar pinned as well. Used on the test's thread.
#pragma once

#include "QvDocPatch.h"
#include "support/QvPinnedCalendar.h"

class QvFreshToneSettings {
public:
    QvFreshToneSettings() { Reset(); }
    ~QvFreshToneSettings() { Reset(); }
    QvFreshToneSettings(const QvFreshToneSettings&) = delete;
    QvFreshToneSettings& operator=(const QvFreshToneSettings&) = delete;

private:
    static void Reset()
    {
        QvDocPatch::SetTranslateTargetProps(0xFFFFFFFF, QvVersion(0));
        QvDocPatch::SetAppCreatorProps("", QvVersion(0));
    }
};

class QvFreshToneTest : public QvPinnedCalendarTest {
private:
    QvFreshToneSettings settings;
};
