// QvNSTabViewAdapter: a GtkNotebook in a tagged view. Its value is a page's
// index in the page list the notebook had when the adapter was made (the
// initial list); pages can be hidden and shown again (message 1) and asked
// after (message 2). The user's choice of a page is the user's change, the
// program's is reported as its own. Going, it shows every initial page
// again, so the next run finds them all. Owned by the dialog core; UI thread.
#pragma once

#include "QvNSViewAdapter.h"

#include <vector>

class QvTabViewDelegate;

class QvNSTabViewAdapter : public QvNSViewAdapter {
public:
    QvNSTabViewAdapter(GtkWidget* notebook, QvDlgImplCocoa* impl, u32 id);
    ~QvNSTabViewAdapter() override;

    [[nodiscard]] QvResult SetVal(i32 value) override;
    i32 GetVal() override;
    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

    [[nodiscard]] QvResult HideTab(i32 index);
    [[nodiscard]] QvResult ShowTab(i32 index);
    bool IsBusy() const { return busy; }

private:
    friend class QvTabViewDelegate;

    bool IsShown(i32 index) const;
    // Hides or shows a page inside a program change, reporting a move of the
    // selection it caused as the program's.
    void SetPageShown(i32 index, bool shown);
    static void OnSwitchPage(GtkNotebook* notebook, GtkWidget* page, guint number, gpointer adapter);

    GtkNotebook* Notebook() const { return GTK_NOTEBOOK(View()); }

    std::vector<GtkWidget*> initialPages;  // referenced
    bool busy = false;
};

// QvTabViewDelegate: tells the notebook's page changes to the dialog as the
// user's, unless its adapter is changing the page itself.
class QvTabViewDelegate {
public:
    static void DidSelectTabViewItem(QvNSTabViewAdapter& adapter);
};
