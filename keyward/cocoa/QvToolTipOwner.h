// QvToolTipOwner: a widget that shows a value tip of its own (the detent
// slider). The widget carries its owner as object data under
// kQvToolTipOwnerKey; the adapters find it with QvToolTipOwnerOf. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <string>

class QvToolTipOwner {
public:
    static constexpr const char* kQvToolTipOwnerKey = "qv-tooltip-owner";

    virtual ~QvToolTipOwner() = default;
    virtual void SetToolTipString(const std::string& text) = 0;
    virtual std::string ToolTipString() const = 0;
    virtual void SetToolTipEnabled(bool enabled) = 0;
    virtual bool IsToolTipEnabled() const = 0;
    // Whether the tip shows for a press at (x, y) of the widget.
    virtual bool WillShowToolTipAt(double x, double y) const = 0;
};

// The owner the widget carries, or null.
inline QvToolTipOwner* QvToolTipOwnerOf(GtkWidget* widget)
{
    return static_cast<QvToolTipOwner*>(g_object_get_data(G_OBJECT(widget), QvToolTipOwner::kQvToolTipOwnerKey));
}
