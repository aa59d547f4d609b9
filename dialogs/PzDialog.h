// PzDialog: the dialog library's unit. Start-up initialises it once and exit
// terminates it; the first Init keeps what the dialog layers take from the
// application bundle (the bundle, its creator code, its icons registered in
// QvIconRegistry) and the control factory that the dialog core offers every
// control to first. Counted: only the first Init and the last Terminate act.
// UI thread.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

#include <gtk/gtk.h>

class IQvDlgCtrl;
class QvBundle;

// Makes the dialog core's wrapper for a control; null to leave it to the core.
using QvControlFactory = IQvDlgCtrl* (*)(GtkWidget* control, void* context);

constexpr u32 kQvDefaultCreatorCode = QvFourCC("QUOR");

// The code of the first four bytes of text, a shorter text padded with zero
// bytes; 0 for null.
u32 StringToOSType(const char* text);

// The bundle's CFBundleSignature when it is a text of one to four
// characters, else 'QUOR'; 'QUOR' for null.
u32 QvCreatorCodeOf(const QvBundle* bundle);

class PzDialog {
public:
    // One more user; the first keeps factory and context, the bundle (null:
    // the running program's) with its creator code, and registers the
    // bundle's icons. Answers 0.
    [[nodiscard]] static QvResult Init(const QvBundle* bundle, QvControlFactory factory, void* context);
    // One user fewer; the last forgets factory, context and bundle and
    // unregisters the icons. Without a user it does nothing. Answers 0.
    [[nodiscard]] static QvResult Terminate();
    // The unit's version, 3.90.
    static QvVersion GetVersion();

    static u32 GetUserCount();
    static QvControlFactory GetControlFactory();
    static void* GetControlFactoryContext();
    static const QvBundle* GetBundle();
    static u32 GetCreatorCode();
};
