/*
 * Each hook first notes its call in the public counters and lists, then returns the answer the
 * test has set, so a test can steer the dialog and afterwards check what reached it and in what
 * order. None of the hooks calls its base class version.
 */
#include "support/QvDemoDialog.h"

#include "TWindowOstrap.h"

#include <algorithm>
#include <iterator>

QvDemoDialog::QvDemoDialog(QvDialogFlags flags, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "DemoWindow", kSignature, parent, flags)
{
}

std::vector<QvDemoDialog::Event> QvDemoDialog::EventsOf(u32 id) const
{
    std::vector<Event> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [id](const Event& event) { return event.id == id; });
    return found;
}

GtkMenuItem* QvDemoDialog::MenuItem(const char* id) const
{
    const TWindowOstrap* window = TWindowOstrap::FromWindow(GetWndRef());
    return window != nullptr ? GTK_MENU_ITEM(gtk_builder_get_object(window->GetBuilder(), id)) : nullptr;
}

bool QvDemoDialog::OnInit()
{
    ++inits;
    return initAnswer;
}

void QvDemoDialog::OnDestroy()
{
    ++destroys;
}

bool QvDemoDialog::OnCommand(u32 command)
{
    commands.push_back(command);
    if (duringCommand)
        duringCommand();
    // Only kMoreCommand is reported as handled; other commands are recorded and answered with
    // false.
    return command == kMoreCommand;
}

bool QvDemoDialog::OnOK()
{
    ++oks;
    return okAnswer;
}

bool QvDemoDialog::OnCancel()
{
    ++cancels;
    if (duringCancel)
        duringCancel();
    // Read after duringCancel has run, so that callback can still change the answer.
    return cancelAnswer;
}

bool QvDemoDialog::OnNo()
{
    ++nos;
    return noAnswer;
}

QvResult QvDemoDialog::OnDlgEvent(const QvEVENT& event)
{
    ++deliveriesEver;
    GtkWidget* field = GetControl(kField);
    GtkWidget* arrows = GetControl(kLittleArrows);
    // A missing field is recorded as empty text and missing arrows as -1, so an event that comes
    // without these controls is still kept.
    events.push_back({event.id, event.a1, event.a2, event.a3, field ? gtk_entry_get_text(GTK_ENTRY(field)) : "",
                      arrows ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(arrows)) : -1.0});
    return kQvOK;
}

bool QvDemoDialog::HandleCarbonEvent(const QvPlatformEvent& event)
{
    platformEvents.push_back(event);
    return false;
}
