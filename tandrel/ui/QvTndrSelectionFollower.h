// QvTndrSelectionFollower: runs a window's refresh after every change of a
// list's selection, whether a click, a key or the program made it, so that
// what the window shows of the selection reads the rows GTK has selected.
// The window holds it while it changes the list itself and refreshes once
// afterwards; the refresh runs held too, so nothing it changes comes back to
// it. A member of the window, following its list while it is attached; UI
// thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

#include <functional>

class QvTndrSelectionFollower {
public:
    explicit QvTndrSelectionFollower(std::function<void()> refresh);
    ~QvTndrSelectionFollower() { Stop(); }
    QvTndrSelectionFollower(const QvTndrSelectionFollower&) = delete;
    QvTndrSelectionFollower& operator=(const QvTndrSelectionFollower&) = delete;

    // Follows list's selection (and no other list's) until Stop.
    void Follow(GtkTreeView* list);
    void Stop();

    // While one lives, selection changes run no refresh.
    class Hold {
    public:
        explicit Hold(QvTndrSelectionFollower& follower) : follower(follower) { ++follower.holds; }
        ~Hold() { --follower.holds; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        QvTndrSelectionFollower& follower;
    };

private:
    static void OnChanged(GtkTreeSelection* selection, gpointer self);

    std::function<void()> refresh;
    GtkTreeSelection* selection = nullptr;  // referenced while followed
    gulong handler = 0;
    u32 holds = 0;
};
