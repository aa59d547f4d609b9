/*
 * Passes a dialog item's text to and from a GtkFrame's label; a null text or a missing label
 * counts as the empty string.
 */
#include "QvNSBoxAdapter.h"

#include "QvTextCopy.h"
#include "QvUtf8ForGtk.h"

QvResult QvNSBoxAdapter::SetText(const char* text)
{
    gtk_frame_set_label(GTK_FRAME(View()), QvUtf8ForGtk(text != nullptr ? text : "").c_str());
    SignalProgramChange();
    return kQvOK;
}

QvResult QvNSBoxAdapter::GetText(char* buffer, u32& length)
{
    const char* title = gtk_frame_get_label(GTK_FRAME(View()));
    return QvCopyTextOut(title != nullptr ? title : "", buffer, length);
}
