// QvUserPane: the user pane of the interface files, a box that a program
// fills itself. Its "command" property, four characters, says what it
// becomes: "QvTX" a text pane (QvTextPane), "QvIM" an image pane. It posts
// no command. The dialog layer registers the type when it starts, so that
// GtkBuilder knows it. UI thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

#include <optional>

constexpr u32 kQvPaneKindText = QvFourCC("QvTX");
constexpr u32 kQvPaneKindImage = QvFourCC("QvIM");

G_BEGIN_DECLS
#define QV_TYPE_USER_PANE (qv_user_pane_get_type())
G_DECLARE_FINAL_TYPE(QvUserPane, qv_user_pane, QV, USER_PANE, GtkBox)
G_END_DECLS

// The kind that widget's command gives; none for a widget that is not a user
// pane or whose command is unset.
std::optional<u32> QvUserPaneKind(GtkWidget* widget);
