// QvNSMatrixAdapter: a radio group, a GtkBox whose radio buttons are named
// "<window>.cell<tag>". Its value is the tag of the active button (-1 when
// none is); a button becoming active is the user's change, once per click.
// Owned by the dialog core; UI thread.
#pragma once

#include "QvNSControlAdapter.h"

#include <vector>

class QvNSMatrixAdapter : public QvNSControlAdapter {
public:
    QvNSMatrixAdapter(GtkWidget* group, QvDlgImplCocoa* impl, u32 tag);

    // The radio buttons of a group, in order, with their cell tags.
    struct Cell {
        GtkWidget* button;
        i32 tag;
    };
    static std::vector<Cell> CellsOf(GtkWidget* group);

protected:
    i32 IntValue() override;
    void SetIntValue(i32 tag) override;

private:
    static void OnToggled(GtkToggleButton* button, gpointer adapter);

    std::vector<Cell> cells;
};
