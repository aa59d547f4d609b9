// QvControlChangeGuard: a scope in which the program changes a control
// (sets a value, a check, a choice, a page) without the change reaching the
// dialog as the user's: the layer's change handlers are blocked on the
// control and, for a radio group or one of its buttons, on every button of
// the group. Every wrapper setter changes its control inside one. Lives on
// the UI thread's stack.
#pragma once

#include <gtk/gtk.h>

#include <vector>

class QvControlChangeGuard {
public:
    explicit QvControlChangeGuard(GtkWidget* control);
    ~QvControlChangeGuard();
    QvControlChangeGuard(const QvControlChangeGuard&) = delete;
    QvControlChangeGuard& operator=(const QvControlChangeGuard&) = delete;

private:
    void Block(GtkWidget* widget);

    std::vector<GtkWidget*> blocked;  // each held by a reference until unblocked
};
