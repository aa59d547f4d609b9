// ZVListBoxWidget: a vertical list of text rows of equal height with a scroll
// bar at its right edge. It offers no, single or multiple selection (Shift
// ranges, Command toggles), a hover frame, keyboard navigation, activation by
// double click or Return, paging by Page Up and Page Down, disabled rows, separator lines, alternating row
// colours and in-place editing of a row's text through a hidden edit widget.
// Rows are drawn by the virtual DrawItem, which the program's own lists
// override. The list owns its rows; its parent owns the list. User-interface
// thread only.
#pragma once

#include "ZVPanelWidget.h"
#include "ZVPtrArray.h"
#include "ZVTextCell.h"

class ZVScrollWidget;
class ZVTextEditWidget;

class ZVListBoxWidget : public ZVPanelWidget {
public:
    static constexpr u32 kTextBytes = 256;  // with the terminating NUL
    static constexpr u32 kScrollBarID = QvFourCC("scrl");
    static constexpr u32 kEditorID = QvFourCC("text");
    static constexpr i32 kScrollBarWidth = 16;
    static constexpr u32 kScrollRedrawIntervalMs = 40;

    enum eItemFlag : u32 {
        kItemDisabled = 1,
        kItemSeparator = 2,
    };
    enum eSelType : i32 {
        kSelectNone = 0,
        kSelectSingle = 1,
        kSelectMultiple = 2,
    };

    struct LISTBOXITEM {
        char text[kTextBytes] = {};
        i32 id = 0;
        void* data = nullptr;  // the caller's
        bool selected = false;
        u32 flags = 0;
    };

    ZVListBoxWidget(u32 id, const ZVRect& rect, u32 rowHeight, const ZVFont& font, u32 fontSize, const ZVColor& text,
                    const ZVColor& line, const ZVColor& background, const ZVColor& alternate,
                    const ZVColor& selectedText, const ZVColor& selectedBackground, const ZVColor& hoverFrame);
    ~ZVListBoxWidget() override;
    ZVListBoxWidget(const ZVListBoxWidget&) = delete;
    ZVListBoxWidget& operator=(const ZVListBoxWidget&) = delete;

    // Draws one row with the origin at its corner; item is null past the end.
    virtual void DrawItem(ZVDrawContext* context, const ZVRect& row, const LISTBOXITEM* item, i32 index);

    // Rows. An index below 0 or past the end appends. Texts longer than 255
    // bytes are cut after the last whole character that fits. Changing the
    // rows scrolls back to the top.
    LISTBOXITEM* InsertItem(i32 index, const char* text, i32 id, void* data, u32 flags, bool redraw);
    void DeleteItem(i32 index, bool redraw);
    void Clear(bool redraw);
    void SetItemText(i32 index, const char* text, bool redraw);
    u32 GetNumItems() const { return items.GetCount(); }
    LISTBOXITEM* GetItemByIndex(i32 index) const;  // null out of range
    LISTBOXITEM* GetItemByID(i32 id) const;
    i32 GetIndexOfItem(const LISTBOXITEM* item) const;
    i32 GetIndexOfItemID(i32 id) const;
    void SetItemFlag(i32 index, u32 bits, bool on, bool redraw);
    bool GetItemFlag(i32 index, u32 bits) const;  // any of bits
    void SetItemEnabled(i32 index, bool enabled, bool redraw);
    bool IsItemEnabled(i32 index) const;
    void SetSeparatorAfterItem(i32 index, bool separator, bool redraw);
    ZVRect GetItemRect(i32 index) const;

    // Selection.
    void SetSelectionBehavior(eSelType type);
    eSelType GetSelectionBehavior() const { return selType; }
    void SelectItem(bool select, i32 index, bool notify, bool redraw);
    void ClearSelection(bool notify, bool redraw);
    bool IsItemSelected(i32 index) const;
    u32 GetNumSelectedItems() const;
    // In list order, at most max; answer how many were stored.
    u32 GetSelectedItems(LISTBOXITEM** out, u32 max) const;
    u32 GetSelectedItems(u32* indexes, u32 max) const;

    // Layout and look.
    void SetItemHeight(u32 height, bool redraw);
    u32 GetItemHeight() const { return rowHeight; }
    void SetLeftMargin(u32 margin, bool redraw);
    void SetFont(const ZVFont& font, u32 size, bool redraw);
    // In UTF-8 characters, for the rows and the editor.
    void SetTextLimit(u32 limit);
    void SetColors(const ZVColor& text, const ZVColor& line, const ZVColor& background, const ZVColor& alternate,
                   const ZVColor& selectedText, const ZVColor& selectedBackground, const ZVColor& hoverFrame,
                   bool redraw);
    void SetAutoHideScroll(bool autoHide);
    void ResetScrollbar(bool redraw);
    i32 GetScrollPos() const;  // the first visible row
    // Scrolls the row into view: to the top when above; when below, to the
    // bottom, or with firstRow set to the top.
    void ScrollItemToVisibleArea(i32 index, bool firstRow, bool redraw);
    LISTBOXITEM* ItemFromPoint(const ZVPoint& point, i32* index) const;
    void SetAllowsEditing(bool allows);
    void EngageEditBoxForItem(LISTBOXITEM* item);
    void DrawItemAtIndex(ZVDrawContext* context, const ZVRect& row, u32 index, i32 first);

    i32 GetHoverRow() const { return hoverRow; }
    i32 GetCursorRow() const { return cursorRow; }
    // The row being edited, or null.
    LISTBOXITEM* GetEditingItem() const { return editingItem; }
    bool IsEditArmed() const { return armedItem != nullptr; }
    ZVScrollWidget* GetScrollBar() const { return scrollBar; }
    ZVTextEditWidget* GetEditor() const { return editor; }

    u32 GetTypeID() const override;
    // Opaque while only hover rows are drawn, so nothing beneath repaints the rest.
    bool IsOpaque() override;
    void SetRect(const ZVRect& rect, bool redraw) override;
    void OnDraw(ZVDrawContext* context) override;
    void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseUp(bool inside, const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseDblClk(const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseWheel(const ZVPoint& point, i32 delta, u8 modifiers) override;
    void OnMouseEnter(const ZVPoint& point, u8 modifiers) override;
    void OnMouseMove(const ZVPoint& point, u8 modifiers) override;
    void OnMouseLeave(const ZVPoint& point, u8 modifiers) override;
    void OnKeyDown(eZVKey key, u8 modifiers, bool repeat) override;
    void OnTimer(u32 nowMs) override;
    void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data) override;

private:
    // The client rect without the scroll bar.
    ZVRect RowsArea() const;
    i32 VisibleRows() const;
    bool CanHover() const;
    void SetHoverRow(i32 row);
    void RedrawHoverRows();
    void Disarm() { armedItem = nullptr; }
    // Ends an edit whose row goes away: no commit reaches any row.
    void AbandonEditOf(const LISTBOXITEM* leaving);
    // Selects only row; cursor, anchor and range end become it.
    void SelectOnly(i32 row);
    bool ExtendRange(i32 step);
    bool MoveCursor(i32 step);
    void ScrollTowardCursor();
    void ItemsChanged(bool redraw);

    ZVPtrArray<LISTBOXITEM> items;
    u32 rowHeight;
    u32 leftMargin = 0;
    ZVColor textColour;
    ZVColor lineColour;
    ZVColor alternateColour;
    ZVColor selectedTextColour;
    ZVColor selectedBgColour;
    ZVColor hoverColour;
    ZVTextCell rowCell;
    i32 hoverRow = -1;
    i32 previousHoverRow = -1;
    bool drawHoverRowsOnly = false;
    ZVScrollWidget* scrollBar = nullptr;
    bool autoHideScroll = false;
    ZVTextEditWidget* editor = nullptr;
    // An edit belongs to its row: it follows the row when others come and go.
    LISTBOXITEM* editingItem = nullptr;
    LISTBOXITEM* armedItem = nullptr;  // clicked while selected, edited after the delay
    u32 editArmMs = 0;
    u32 lastTickMs = 0;
    i32 cursorRow = -1;
    i32 anchorRow = -1;
    i32 rangeEndRow = -1;
    bool scrollChanged = false;
    u32 lastScrollRedrawMs = 0;
    eSelType selType = kSelectMultiple;
    bool allowsEditing = true;
    u32 editDelayMs;
};
