/*
 * Keeps an ordered array of heap-allocated rows and draws, selects, scrolls and edits them.
 * Selection lives in each row's selected flag, while cursorRow, anchorRow and rangeEndRow hold the
 * keyboard position and the two ends of a Shift range. Adding or removing rows goes through
 * ItemsChanged, which refits the scroll bar. Scroll repaints and click-to-edit are deferred:
 * handlers set scrollChanged or armedItem, and OnTimer acts on them at a later tick. One rowCell
 * paints all rows in turn, and one hidden editor child is moved over the row being edited.
 */
#include "ZVListBoxWidget.h"

#include "ZVDrawContext.h"
#include "ZVRootWidget.h"
#include "ZVScrollThumb.h"
#include "ZVScrollWidget.h"
#include "ZVTextEditWidget.h"
#include "ZVToolkit.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u8 kRowAlignment = ZVTextCell::kMiddle | ZVTextCell::kLeft;
// F2 edits the cursor row at once.
constexpr eZVKey kEditKey = static_cast<eZVKey>(kZVKeyF1 + 1);

// UTF-8 continuation bytes have the form 10xxxxxx, so masking the top two bits and comparing with
// 0x80 tells them from lead bytes and ASCII.
bool IsContinuationByte(char byte)
{
    return (static_cast<u8>(byte) & 0xC0) == 0x80;
}

// Keeps at most kTextBytes - 1 bytes; a longer text is cut before the
// character that would not fit whole. Bytes that are not UTF-8 are kept as
// they are.
void CopyRowText(char (&row)[ZVListBoxWidget::kTextBytes], const char* text)
{
    constexpr size_t kKeep = ZVListBoxWidget::kTextBytes - 1;
    // Looking one byte past kKeep is enough to learn whether the text is too long, without
    // measuring the whole of it. A null text counts as empty.
    const size_t length = text != nullptr ? strnlen(text, kKeep + 1) : 0;
    size_t cut = std::min(length, kKeep);
    // The cut splits a character only if the first dropped byte is a continuation byte. For a
    // three-byte character starting at kKeep - 1, text[kKeep] is its second byte; lead steps back
    // once and the cut becomes kKeep - 1, dropping the character whole.
    if (length > kKeep && IsContinuationByte(text[cut])) {
        // A UTF-8 character has at most five continuation bytes.
        size_t lead = cut;
        while (lead > 0 && cut - lead < 5 && IsContinuationByte(text[lead]))
            --lead;
        // If five steps back still find no lead byte, the bytes are not UTF-8 and the cut stays at
        // kKeep.
        if (!IsContinuationByte(text[lead]))
            cut = lead;
    }
    // A null text arrives here with cut 0, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (cut != 0)
        std::memcpy(row, text, cut);
    row[cut] = '\0';
}

}  // namespace

// The row height is held at 1 or more, here and in SetItemHeight, because scrolling, hit testing
// and drawing all divide by it. The click-to-edit delay is read once, at construction.
ZVListBoxWidget::ZVListBoxWidget(u32 id, const ZVRect& rect, u32 rowHeight, const ZVFont& font, u32 fontSize,
                                 const ZVColor& text, const ZVColor& line, const ZVColor& background,
                                 const ZVColor& alternate, const ZVColor& selectedText,
                                 const ZVColor& selectedBackground, const ZVColor& hoverFrame)
    : ZVPanelWidget(id, rect, background, nullptr),
      rowHeight(std::max<u32>(rowHeight, 1)),
      textColour(text),
      lineColour(line),
      alternateColour(alternate),
      selectedTextColour(selectedText),
      selectedBgColour(selectedBackground),
      hoverColour(hoverFrame),
      rowCell(this, "", font, fontSize, text, kRowAlignment),
      editDelayMs(ZVGetDelayClickEditTime())
{
    rowCell.SetOffset(2, -1, false);
    SetAttr(kAttrFocusable | kAttrWheel | kAttrTimer, true);
    const i32 width = rect.Width();
    scrollBar = new ZVScrollWidget(kScrollBarID, {width - kScrollBarWidth, 0, width, rect.Height()}, line, background,
                                   ZVScrollWidget::kOptionNone);
    // The 1 by 1 rect is only a placeholder; EngageEditBoxForItem gives the editor its real place
    // each time an edit starts.
    editor = new ZVTextEditWidget(kEditorID, {0, 0, 1, 1}, "", font, fontSize, text, background, nullptr, false);
    editor->Show(false, false);
    AddChild(scrollBar, false);
    AddChild(editor, false);
    // Must follow the creation of the scroll bar, since it sets that widget's range and
    // visibility.
    ResetScrollbar(false);
}

ZVListBoxWidget::~ZVListBoxWidget()
{
    // Removing from the end keeps the index valid as the array shrinks, and each removed pointer
    // is deleted here because the list owns its rows.
    while (items.GetCount() != 0)
        delete items.Remove(items.GetCount() - 1);
}

u32 ZVListBoxWidget::GetTypeID() const
{
    return QvFourCC("list");
}

// Answers true during a hover repaint even if the background is see-through: that pass fills only
// the rows concerned and leaves the list's other pixels as they are.
bool ZVListBoxWidget::IsOpaque()
{
    return drawHoverRowsOnly || ZVPanelWidget::IsOpaque();
}

// Rows.

ZVListBoxWidget::LISTBOXITEM* ZVListBoxWidget::InsertItem(i32 index, const char* text, i32 id, void* data, u32 flags,
                                                          bool redraw)
{
    auto* item = new LISTBOXITEM;
    CopyRowText(item->text, text);
    item->id = id;
    item->data = data;
    item->flags = flags;
    // A negative index, or one at or past the count, appends. With three rows, index 1 inserts
    // before the second row, while -1 and 3 both add at the end.
    if (index < 0 || static_cast<u32>(index) >= items.GetCount())
        items.Append(item);
    else
        items.InsertAt(static_cast<u32>(index), item);
    ItemsChanged(redraw);
    return item;
}

void ZVListBoxWidget::DeleteItem(i32 index, bool redraw)
{
    LISTBOXITEM* item = GetItemByIndex(index);
    if (item == nullptr)
        return;
    // Has to come before the delete, since armedItem or editingItem may point to this row and
    // would be left dangling.
    AbandonEditOf(item);
    delete items.Remove(static_cast<u32>(index));
    ItemsChanged(redraw);
}

void ZVListBoxWidget::Clear(bool redraw)
{
    AbandonEditOf(nullptr);
    while (items.GetCount() != 0)
        delete items.Remove(items.GetCount() - 1);
    ItemsChanged(redraw);
}

void ZVListBoxWidget::ItemsChanged(bool redraw)
{
    ResetScrollbar(false);
    if (redraw)
        Redraw();
}

// Drops a pending or running edit when its row is about to be deleted. Null means that all rows
// are leaving, so whatever edit there is gets dropped; otherwise only an edit of that very row is
// touched.
void ZVListBoxWidget::AbandonEditOf(const LISTBOXITEM* leaving)
{
    if (leaving == nullptr || leaving == armedItem)
        Disarm();
    if (editingItem == nullptr || (leaving != nullptr && leaving != editingItem))
        return;
    // Cleared before the edit box is ended, so that a value notification raised by the ending
    // finds no row to write to in OnChildWidgetNotify.
    editingItem = nullptr;
    if (ZVRootWidget* root = GetRootWidget())
        root->GetWindowPort()->EndEditBox(editor);
    editor->Show(false, false);
}

void ZVListBoxWidget::SetItemText(i32 index, const char* text, bool redraw)
{
    LISTBOXITEM* item = GetItemByIndex(index);
    if (item == nullptr)
        return;
    CopyRowText(item->text, text);
    if (redraw)
        Redraw();
}

ZVListBoxWidget::LISTBOXITEM* ZVListBoxWidget::GetItemByIndex(i32 index) const
{
    if (index < 0 || static_cast<u32>(index) >= items.GetCount())
        return nullptr;
    return items[static_cast<u32>(index)];
}

// An unknown id becomes index -1, which GetItemByIndex turns into null. If several rows share an
// id, the first one is returned.
ZVListBoxWidget::LISTBOXITEM* ZVListBoxWidget::GetItemByID(i32 id) const
{
    return GetItemByIndex(GetIndexOfItemID(id));
}

i32 ZVListBoxWidget::GetIndexOfItem(const LISTBOXITEM* item) const
{
    return item != nullptr ? items.IndexOf(item) : -1;
}

i32 ZVListBoxWidget::GetIndexOfItemID(i32 id) const
{
    for (u32 i = 0; i < items.GetCount(); ++i) {
        if (items[i]->id == id)
            return static_cast<i32>(i);
    }
    return -1;
}

void ZVListBoxWidget::SetItemFlag(i32 index, u32 bits, bool on, bool redraw)
{
    LISTBOXITEM* item = GetItemByIndex(index);
    if (item == nullptr)
        return;
    item->flags = on ? item->flags | bits : item->flags & ~bits;
    if (redraw)
        Redraw();
}

bool ZVListBoxWidget::GetItemFlag(i32 index, u32 bits) const
{
    const LISTBOXITEM* item = GetItemByIndex(index);
    return item != nullptr && (item->flags & bits) != 0;
}

void ZVListBoxWidget::SetItemEnabled(i32 index, bool enabled, bool redraw)
{
    SetItemFlag(index, kItemDisabled, !enabled, redraw);
}

// The flag is stored in the negative, so an index without a row counts as enabled; check the index
// first where that matters.
bool ZVListBoxWidget::IsItemEnabled(i32 index) const
{
    return !GetItemFlag(index, kItemDisabled);
}

void ZVListBoxWidget::SetSeparatorAfterItem(i32 index, bool separator, bool redraw)
{
    SetItemFlag(index, kItemSeparator, separator, redraw);
}

// Coordinates are relative to the scrolled view: with rows 20 high and scroll position 3, row 5
// spans 40 to 60, and row 2 has a top of -20. No check is made that the row exists or is in view.
ZVRect ZVListBoxWidget::GetItemRect(i32 index) const
{
    const i32 top = (index - GetScrollPos()) * static_cast<i32>(rowHeight);
    return {0, top, GetClientRect().Width(), top + static_cast<i32>(rowHeight)};
}

// Selection.

void ZVListBoxWidget::SetSelectionBehavior(eSelType type)
{
    if (type == selType)
        return;
    selType = type;
    // Selections made under the old behaviour might break the new one, such as several rows in
    // single mode, so all are cleared. No selection notification is sent.
    ClearSelection(false, true);
}

// Asking for the state a row already has does nothing and notifies nobody. Unlike SelectOnly, this
// leaves cursorRow, anchorRow and rangeEndRow where they were.
void ZVListBoxWidget::SelectItem(bool select, i32 index, bool notify, bool redraw)
{
    LISTBOXITEM* item = GetItemByIndex(index);
    if (selType == kSelectNone || item == nullptr || item->selected == select)
        return;
    // Single mode holds at most one selected row, so the old one is cleared first, silently, and
    // the caller gets one notification for the whole change.
    if (selType == kSelectSingle && select)
        ClearSelection(false, false);
    item->selected = select;
    if (notify)
        SignalWidgetNotification(kNotifySelectionChanged, nullptr);
    if (redraw)
        Redraw();
}

void ZVListBoxWidget::ClearSelection(bool notify, bool redraw)
{
    bool changed = false;
    for (u32 i = 0; i < items.GetCount(); ++i) {
        // The old state must be read before the next line resets it; changed stays true once any
        // row was selected.
        changed = changed || items[i]->selected;
        items[i]->selected = false;
    }
    if (!changed)
        return;
    if (notify)
        SignalWidgetNotification(kNotifySelectionChanged, nullptr);
    if (redraw)
        Redraw();
}

bool ZVListBoxWidget::IsItemSelected(i32 index) const
{
    const LISTBOXITEM* item = GetItemByIndex(index);
    return item != nullptr && item->selected;
}

u32 ZVListBoxWidget::GetNumSelectedItems() const
{
    u32 count = 0;
    for (u32 i = 0; i < items.GetCount(); ++i)
        count += items[i]->selected ? 1 : 0;
    return count;
}

// Stores at most max rows in list order and returns how many were stored, which can be less than
// GetNumSelectedItems. Entries of out past that number are not written.
u32 ZVListBoxWidget::GetSelectedItems(LISTBOXITEM** out, u32 max) const
{
    u32 stored = 0;
    for (u32 i = 0; i < items.GetCount() && stored < max; ++i) {
        if (items[i]->selected)
            out[stored++] = items[i];
    }
    return stored;
}

u32 ZVListBoxWidget::GetSelectedItems(u32* indexes, u32 max) const
{
    u32 stored = 0;
    for (u32 i = 0; i < items.GetCount() && stored < max; ++i) {
        if (items[i]->selected)
            indexes[stored++] = i;
    }
    return stored;
}

// Makes row the sole selection and restarts the Shift range there. It neither notifies nor
// redraws; the callers do both, once their own changes are complete.
void ZVListBoxWidget::SelectOnly(i32 row)
{
    ClearSelection(false, false);
    if (LISTBOXITEM* item = GetItemByIndex(row))
        item->selected = true;
    cursorRow = anchorRow = rangeEndRow = row;
}

// Layout and look.

void ZVListBoxWidget::SetItemHeight(u32 height, bool redraw)
{
    rowHeight = std::max<u32>(height, 1);
    ItemsChanged(redraw);
}

void ZVListBoxWidget::SetLeftMargin(u32 margin, bool redraw)
{
    leftMargin = margin;
    if (redraw)
        Redraw();
}

void ZVListBoxWidget::SetFont(const ZVFont& font, u32 size, bool redraw)
{
    // The row cell and the editor's cell get the same font, so that text keeps its look when an
    // edit opens over it.
    rowCell.SetFont(font, false);
    rowCell.SetFontSize(size, false);
    editor->GetCell().SetFont(font, false);
    editor->GetCell().SetFontSize(size, false);
    if (redraw)
        Redraw();
}

void ZVListBoxWidget::SetTextLimit(u32 limit)
{
    rowCell.SetTextLimit(limit);
    editor->GetCell().SetTextLimit(limit);
}

void ZVListBoxWidget::SetColors(const ZVColor& text, const ZVColor& line, const ZVColor& background,
                                const ZVColor& alternate, const ZVColor& selectedText,
                                const ZVColor& selectedBackground, const ZVColor& hoverFrame, bool redraw)
{
    textColour = text;
    lineColour = line;
    alternateColour = alternate;
    selectedTextColour = selectedText;
    selectedBgColour = selectedBackground;
    hoverColour = hoverFrame;
    scrollBar->SetForegroundColor(line, false);
    scrollBar->SetBgColor(background, false);
    // The background goes last because this call alone passes redraw on, giving one repaint with
    // all colours in place.
    SetBgColor(background, redraw);
}

void ZVListBoxWidget::SetAutoHideScroll(bool autoHide)
{
    // Takes effect the next time ResetScrollbar runs, for example after a row is added or removed.
    autoHideScroll = autoHide;
}

i32 ZVListBoxWidget::VisibleRows() const
{
    return GetClientRect().Height() / static_cast<i32>(rowHeight);
}

void ZVListBoxWidget::ResetScrollbar(bool redraw)
{
    const i32 visible = VisibleRows();
    scrollBar->SetScrollRange(visible, static_cast<i32>(items.GetCount()), 1, visible, 0, redraw);
    // An empty scroll range means there is nothing to scroll, and only then may auto-hide remove
    // the bar.
    const bool allFit = scrollBar->GetMaxVal() == scrollBar->GetMinVal();
    scrollBar->Show(!(autoHideScroll && allFit), false);
    if (redraw)
        Redraw();
}

i32 ZVListBoxWidget::GetScrollPos() const
{
    return scrollBar->GetVal();
}

void ZVListBoxWidget::ScrollItemToVisibleArea(i32 index, bool firstRow, bool redraw)
{
    // The page size is recovered from the bar's range. With 100 rows and a range of 0 to 90 it is
    // 10; at scroll position 20, rows 20 to 29 show. Asking for row 35 scrolls to 26, which makes
    // it the bottom row, or to 35 with firstRow. A row already in view causes no scrolling.
    const i32 visible = static_cast<i32>(items.GetCount()) - (scrollBar->GetMaxVal() - scrollBar->GetMinVal());
    const i32 first = GetScrollPos();
    i32 target = first;
    if (index < first)
        target = index;
    else if (index > first + visible - 1)
        target = firstRow ? index : index - visible + 1;
    if (target != first)
        scrollBar->SetVal(target, redraw, true);
}

ZVListBoxWidget::LISTBOXITEM* ZVListBoxWidget::ItemFromPoint(const ZVPoint& point, i32* index) const
{
    i32 row = GetScrollPos() + point.y / static_cast<i32>(rowHeight);
    // Integer division rounds toward zero, so with rows 20 high a y of -5 would land on the first
    // visible row; the sign test rules that out.
    LISTBOXITEM* item = point.y >= 0 ? GetItemByIndex(row) : nullptr;
    if (item == nullptr)
        row = -1;
    if (index != nullptr)
        *index = row;
    return item;
}

void ZVListBoxWidget::SetAllowsEditing(bool allows)
{
    allowsEditing = allows;
}

void ZVListBoxWidget::SetRect(const ZVRect& rect, bool redraw)
{
    ZVPanelWidget::SetRect(rect, false);
    scrollBar->SetRect({rect.Width() - kScrollBarWidth, 0, rect.Width(), rect.Height()}, false);
    if (redraw)
        Redraw();
}

// Drawing.

ZVRect ZVListBoxWidget::RowsArea() const
{
    ZVRect area = GetClientRect();
    if (scrollBar->IsVisible())
        area.right -= scrollBar->GetRect().Width() - 1;
    return area;
}

void ZVListBoxWidget::OnDraw(ZVDrawContext* context)
{
    const ZVRect area = RowsArea();
    context->PushClipRect(area);
    // Every row is drawn in this one rect, with the origin moved for each. It is a pixel shorter
    // than the row height, which leaves a gap line between neighbours.
    const ZVRect row{0, 0, area.right - 3, static_cast<i32>(rowHeight) - 1};
    const i32 first = GetScrollPos();
    if (drawHoverRowsOnly) {
        // Repaints the row losing the hover frame and the one gaining it; -1 stands for no row.
        for (i32 index : {previousHoverRow, hoverRow}) {
            if (index >= 0)
                DrawItemAtIndex(context, row, static_cast<u32>(index), first);
        }
    } else {
        ZVPanelWidget::OnDraw(context);
        // The bound is inclusive to cover a partly visible bottom row: an area 105 high with rows
        // of 20 draws first to first + 5, six rows. Indexes past the last item are drawn too, as
        // blank bands.
        const i32 last = first + area.Height() / static_cast<i32>(rowHeight);
        for (i32 index = std::max(first, 0); index <= last; ++index)
            DrawItemAtIndex(context, row, static_cast<u32>(index), first);
    }
    context->FrameRect({area.left, area.top, area.right - 1, area.bottom - 1}, lineColour, 1);
    context->PopClip();
}

void ZVListBoxWidget::DrawItemAtIndex(ZVDrawContext* context, const ZVRect& row, u32 index, i32 first)
{
    const ZVPoint offset{1, (static_cast<i32>(index) - first) * static_cast<i32>(rowHeight) + 1};
    context->OffsetOrigin(offset);
    const i32 signedIndex = static_cast<i32>(index);
    if (const LISTBOXITEM* item = GetItemByIndex(signedIndex))
        DrawItem(context, row, item, signedIndex);
    else
        ZVListBoxWidget::DrawItem(context, row, nullptr, signedIndex);
    // Undoes the shift exactly, since the next row's offset is counted from the list's own origin.
    context->OffsetOrigin({-offset.x, -offset.y});
}

void ZVListBoxWidget::DrawItem(ZVDrawContext* context, const ZVRect& row, const LISTBOXITEM* item, i32 index)
{
    // Banding goes by the row's index, not its place on screen, so colours move with the rows when
    // scrolling. An alternate colour with alpha 0 turns banding off.
    const ZVColor base = (index % 2 != 0 && alternateColour.alpha != 0) ? alternateColour : bgColor;
    const bool selected = item != nullptr && item->selected;
    context->FillRect(row, selected ? selectedBgColour : base);
    if (item == nullptr)
        return;
    ZVRect textRect = row;
    textRect.left += static_cast<i32>(leftMargin);
    textRect.bottom += 1;
    // All rows share rowCell, so colour and text must be set before each draw or the previous
    // row's would show.
    rowCell.SetTextColor(selected ? selectedTextColour : textColour, false);
    rowCell.SetText(item->text, false);
    rowCell.Draw(context, textRect, (item->flags & kItemDisabled) == 0);
    // The line falls in the gap under the row: with rows 20 high, row.bottom is 19 and the next
    // row starts at 20.
    if ((item->flags & kItemSeparator) != 0)
        context->Line({row.left - 1, row.bottom}, {row.right + 1, row.bottom}, lineColour, 1);
    if (index == hoverRow)
        context->FrameRect(row, hoverColour, 1);
}

// Hover.

bool ZVListBoxWidget::CanHover() const
{
    return IsEnabled() && !editor->IsVisible();
}

void ZVListBoxWidget::RedrawHoverRows()
{
    // OnDraw must run inside this Redraw call, because the flag is dropped straight after; a paint
    // that comes later would be a full one.
    drawHoverRowsOnly = true;
    Redraw();
    drawHoverRowsOnly = false;
}

void ZVListBoxWidget::SetHoverRow(i32 row)
{
    if (row == hoverRow)
        return;
    // Remembered so that the repaint can also erase the frame from the row being left.
    previousHoverRow = hoverRow;
    hoverRow = row;
    RedrawHoverRows();
}

void ZVListBoxWidget::OnMouseMove(const ZVPoint& point, u8)
{
    if (!CanHover())
        return;
    i32 index = -1;
    const LISTBOXITEM* item = ItemFromPoint(point, &index);
    // Over a disabled row or below the last one, the previous hover row keeps its frame.
    if (item != nullptr && (item->flags & kItemDisabled) == 0)
        SetHoverRow(index);
}

void ZVListBoxWidget::OnMouseEnter(const ZVPoint&, u8)
{
    if (CanHover())
        SetHoverRow(-1);
}

void ZVListBoxWidget::OnMouseLeave(const ZVPoint&, u8)
{
    if (!CanHover())
        return;
    SetHoverRow(-1);
    Disarm();
}

// Mouse selection.

void ZVListBoxWidget::OnMouseDown(const ZVPoint& point, u32, u8 modifiers)
{
    Disarm();
    i32 row = -1;
    LISTBOXITEM* item = ItemFromPoint(point, &row);
    if (item == nullptr)
        return;
    // A plain press on the row that is already the sole selection asks for an edit. It only arms
    // here; OnTimer opens the editor after the delay, leaving time for a double click to cancel
    // it.
    if (item->selected && GetNumSelectedItems() == 1 && modifiers == 0 && allowsEditing) {
        armedItem = item;
        editArmMs = lastTickMs;
        return;
    }
    if (selType == kSelectNone)
        return;
    if (modifiers == 0) {
        // A press on one of several selected rows changes nothing yet; OnMouseUp reduces the
        // selection to that row.
        if (item->selected)
            return;
        SelectOnly(row);
        SignalWidgetNotification(kNotifySelectionChanged, nullptr);
        Redraw();
        return;
    }
    if (modifiers != kZVModShift || selType != kSelectMultiple || anchorRow < 0 || rangeEndRow < 0)
        return;
    // Shift selects exactly the rows between the anchor and the pressed one. With the anchor at 4,
    // a press on row 2 selects 2 to 4 and deselects all others; the anchor stays, so a later press
    // on 6 gives 4 to 6.
    bool changed = false;
    const i32 low = std::min(anchorRow, row);
    const i32 high = std::max(anchorRow, row);
    for (u32 i = 0; i < items.GetCount(); ++i) {
        const bool inRange = static_cast<i32>(i) >= low && static_cast<i32>(i) <= high;
        changed = changed || items[i]->selected != inRange;
        items[i]->selected = inRange;
    }
    rangeEndRow = cursorRow = row;
    if (changed) {
        SignalWidgetNotification(kNotifySelectionChanged, nullptr);
        Redraw();
    }
}

void ZVListBoxWidget::OnMouseUp(bool, const ZVPoint& point, u32, u8 modifiers)
{
    i32 row = -1;
    LISTBOXITEM* item = ItemFromPoint(point, &row);
    if (item == nullptr || selType == kSelectNone)
        return;
    // Command toggles a single row and leaves the others alone, and that row then becomes the
    // anchor of the next Shift range, even if it was just deselected.
    if (modifiers == kZVModCommand && selType == kSelectMultiple) {
        item->selected = !item->selected;
    } else if (modifiers == 0 && item->selected && GetNumSelectedItems() > 1) {
        SelectOnly(row);
    } else {
        return;
    }
    cursorRow = anchorRow = rangeEndRow = row;
    SignalWidgetNotification(kNotifySelectionChanged, nullptr);
    Redraw();
}

void ZVListBoxWidget::OnMouseDblClk(const ZVPoint& point, u32, u8)
{
    if (LISTBOXITEM* item = ItemFromPoint(point, nullptr))
        SignalWidgetNotification(kNotifyItemActivated, item);
    // The presses of the double click may have armed an edit, which must not open after the
    // activation.
    Disarm();
}

void ZVListBoxWidget::OnMouseWheel(const ZVPoint&, i32 delta, u8)
{
    scrollBar->ScrollByWheel(delta);
}

// Keyboard.

bool ZVListBoxWidget::ExtendRange(i32 step)
{
    const i32 last = static_cast<i32>(items.GetCount()) - 1;
    // An empty list gives last = -1; raising the upper bound to 0 keeps it from falling below the
    // lower one, which std::clamp does not allow.
    const i32 moved = std::clamp(rangeEndRow + step, 0, std::max(last, 0));
    if (moved == rangeEndRow)
        return false;
    // Several rows selected with both range ends on one row is no Shift range but, say, the result
    // of Command clicks. It is reduced to the anchor before the range grows.
    if (anchorRow == rangeEndRow && GetNumSelectedItems() > 1) {
        ClearSelection(false, false);
        if (LISTBOXITEM* anchor = GetItemByIndex(anchorRow))
            anchor->selected = true;
    }
    // If the row moved to is already selected, the range is shrinking. With anchor 2 and end 5, a
    // step up moves to 4 and deselects 5; at anchor 2 and end 2, a step down finds 3 unselected
    // and just adds it.
    if (IsItemSelected(moved)) {
        if (LISTBOXITEM* old = GetItemByIndex(rangeEndRow))
            old->selected = false;
    }
    if (LISTBOXITEM* item = GetItemByIndex(moved))
        item->selected = true;
    cursorRow = rangeEndRow = moved;
    return true;
}

bool ZVListBoxWidget::MoveCursor(i32 step)
{
    if (cursorRow < 0)
        return false;
    const i32 last = static_cast<i32>(items.GetCount()) - 1;
    const i32 moved = std::clamp(cursorRow + step, 0, std::max(last, 0));
    // At either end of the list a lone selection stays as it is and no change is reported, but a
    // multiple selection is still reduced to the cursor row.
    if (moved == cursorRow && GetNumSelectedItems() <= 1)
        return false;
    SelectOnly(moved);
    return true;
}

// Moves the view by one row per call instead of jumping: with ten visible rows from 10 on and the
// cursor at 30, the position becomes 11.
void ZVListBoxWidget::ScrollTowardCursor()
{
    if (cursorRow < 0)
        return;
    const i32 first = GetScrollPos();
    if (cursorRow < first)
        scrollBar->SetVal(first - 1, false, false);
    else if (cursorRow > first + VisibleRows() - 1)
        scrollBar->SetVal(first + 1, false, false);
}

void ZVListBoxWidget::OnKeyDown(eZVKey key, u8 modifiers, bool repeat)
{
    if (key == kZVKeyReturn) {
        LISTBOXITEM* selected = nullptr;
        // Return activates a row only when exactly one is selected, so a multiple selection is
        // ignored.
        if (GetNumSelectedItems() == 1 && GetSelectedItems(&selected, 1) == 1)
            SignalWidgetNotification(kNotifyItemActivated, selected);
        return;
    }
    if (key == kEditKey) {
        if (allowsEditing)
            EngageEditBoxForItem(GetItemByIndex(cursorRow));
        return;
    }
    if (key == kZVKeyPageUp || key == kZVKeyPageDown) {
        scrollBar->GetThumb()->OnKeyDown(key, modifiers, repeat);
        return;
    }
    if ((key != kZVKeyUp && key != kZVKeyDown) || selType == kSelectNone)
        return;
    const i32 step = key == kZVKeyUp ? -1 : 1;
    bool changed = false;
    // Shift with an arrow key in single mode, or before a range has a start, matches neither
    // branch and leaves the selection unchanged.
    if (modifiers == kZVModShift && selType == kSelectMultiple && anchorRow >= 0 && rangeEndRow >= 0)
        changed = ExtendRange(step);
    else if (modifiers == 0)
        changed = MoveCursor(step);
    ScrollTowardCursor();
    if (changed) {
        Redraw();
        SignalWidgetNotification(kNotifySelectionChanged, nullptr);
    }
}

// In-place editing and ticks.

void ZVListBoxWidget::OnTimer(u32 nowMs)
{
    // However many scroll notifications arrive between ticks, they lead to one redraw, and redraws
    // are kept more than kScrollRedrawIntervalMs apart.
    if (scrollChanged && nowMs - lastScrollRedrawMs > kScrollRedrawIntervalMs) {
        scrollChanged = false;
        lastScrollRedrawMs = nowMs;
        Redraw();
    }
    if (armedItem != nullptr && nowMs - editArmMs > editDelayMs && HasFocus()) {
        // Copied first, so that the call below does not depend on what Disarm leaves in armedItem.
        LISTBOXITEM* item = armedItem;
        Disarm();
        EngageEditBoxForItem(item);
    }
    // OnMouseDown uses this as the time of the press, so the delay counts from the last tick
    // before it. With a tick at 1000, a press at 1015 and a delay of 500, the edit opens on the
    // first tick after 1500.
    lastTickMs = nowMs;
    ZVPanelWidget::OnTimer(nowMs);
}

void ZVListBoxWidget::EngageEditBoxForItem(LISTBOXITEM* item)
{
    // Gives -1 for null, as when F2 is pressed with no cursor row, and for a pointer that is not
    // in the list, so neither opens an editor.
    const i32 index = GetIndexOfItem(item);
    if (index < 0)
        return;
    editingItem = item;
    ZVRect box = GetClientRect();
    box.left += static_cast<i32>(leftMargin) + 2;
    if (scrollBar->IsVisible())
        box.right -= scrollBar->GetRect().Width() - 1;
    box.right -= 1;
    // The top matches the offset used in DrawItemAtIndex: with rows 20 high and scroll position 3,
    // row 5 is edited from 41 to 61.
    box.top = (index - GetScrollPos()) * static_cast<i32>(rowHeight) + 1;
    box.bottom = box.top + static_cast<i32>(rowHeight);
    editor->SetText(item->text, false);
    editor->SetRect(box, false);
    editor->Show(true, true);
    editor->EngageEditBox();
}

void ZVListBoxWidget::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    if (child == editor) {
        // The text is stored and reported only if it differs from the row's, so confirming an
        // unchanged text raises no edit notification.
        if (notify == kNotifyValueByUser && editingItem != nullptr &&
            std::strcmp(editor->GetText(), editingItem->text) != 0) {
            CopyRowText(editingItem->text, editor->GetText());
            SignalWidgetNotification(kNotifyItemEdited, editingItem);
        } else if (notify == kNotifyEditEnded) {
            editingItem = nullptr;
            editor->Show(false, false);
            Redraw();
        }
    } else if ((child == scrollBar || scrollBar->IsAncestorOf(child)) && notify >= kNotifyValueByUser &&
               notify <= kNotifyBuddySync) {
        scrollChanged = true;
    }
    ZVPanelWidget::OnChildWidgetNotify(notify, child, data);
}
