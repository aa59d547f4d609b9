/*
 * Runs a pop-up menu with nested submenus, from item storage to tracking, input and drawing. Each
 * menu owns its items, an item may own a submenu, and a submenu points back to its parent.
 * TrackPopup puts the top menu on a modal layer and Track places it; mouse and key handlers then
 * move the current item, open or end submenus, and finish through EndPopup, whose modal end comes
 * back as OnEndModal and notifies the receiver. While a menu is tracking, its items and sizes
 * refuse changes, because the layout was worked out from them. Apart from tracking, the widget
 * value of each menu records a lasting choice, and following those values from the top menu down
 * leads to the chosen leaf.
 */
#include "ZVPopupMenuWidget.h"

#include "ZVArrowTick.h"
#include "ZVDrawContext.h"
#include "ZVMemoryDrawContextCG.h"
#include "ZVModalLayer.h"
#include "ZVRootWidget.h"
#include "ZVScrollWidget.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr u8 kItemAlignment = ZVTextCell::kMiddle | ZVTextCell::kLeft;
// The client area left of a scroll bar; the bar's own frame line is shared.
constexpr i32 kScrollBarInset = 15;
// Bytes read of a caller's text: every input byte gives at least one output
// byte, so a character cut short past the kept length never reaches it.
constexpr size_t kTextReadBytes = ZVPopupMenuWidget::kTextBytes + 4;

ZVColor Opaque(ZVColor colour)
{
    colour.alpha = 255;
    return colour;
}

// Any bytes in, valid UTF-8 of at most kTextBytes - 1 bytes out: invalid
// sequences become U+FFFD, and a longer text is cut before the character
// that would not fit whole.
void CopyItemText(char (&out)[ZVPopupMenuWidget::kTextBytes], const char* text)
{
    // The read is bounded, so text need not end in a NUL within the limit, and null counts as an
    // empty text.
    const size_t length = text != nullptr ? strnlen(text, kTextReadBytes) : 0;
    gchar* valid = g_utf8_make_valid(text != nullptr ? text : "", static_cast<gssize>(length));
    constexpr size_t kKeep = ZVPopupMenuWidget::kTextBytes - 1;
    size_t cut = std::strlen(valid);
    if (cut > kKeep) {
        cut = kKeep;
        // Bytes of the form 10xxxxxx continue a character, so the cut steps back to the lead byte.
        // If the limit falls on the third byte of a three-byte character, cut moves back two and
        // the whole character is dropped.
        while (cut > 0 && (static_cast<u8>(valid[cut]) & 0xC0) == 0x80)
            --cut;
    }
    std::memcpy(out, valid, cut);
    out[cut] = '\0';
    g_free(valid);
}

// Bit 1 of a position means leftward and bit 0 upward, so toggling one bit mirrors the menu on one
// axis and keeps the other.
ZVPopupMenuWidget::eMenuPos FlipSide(ZVPopupMenuWidget::eMenuPos pos)
{
    return static_cast<ZVPopupMenuWidget::eMenuPos>(pos ^ 2);
}

ZVPopupMenuWidget::eMenuPos FlipVertically(ZVPopupMenuWidget::eMenuPos pos)
{
    return static_cast<ZVPopupMenuWidget::eMenuPos>(pos ^ 1);
}

bool IsUpward(ZVPopupMenuWidget::eMenuPos pos)
{
    return (pos & 1) != 0;
}

bool IsLeftward(ZVPopupMenuWidget::eMenuPos pos)
{
    return (pos & 2) != 0;
}

}  // namespace

// The 1 by 1 rectangle is a placeholder until Track sets the real one. The item height is kept at
// 1 or more because row arithmetic divides by it. The value range of -1 to -1 means no items and
// no choice.
ZVPopupMenuWidget::ZVPopupMenuWidget(u32 id, u32 menuWidth, i32 maxMenuHeight, u32 itemHeight, u32 minVisibleItems,
                                     const ZVFont& font, u32 fontSize, const ZVColor& text, const ZVColor& background,
                                     const ZVColor& hiliteText, const ZVColor& hiliteBackground)
    : ZVPanelWidget(id, ZVRect{0, 0, 1, 1}, Opaque(background), nullptr),
      menuWidth(menuWidth),
      maxMenuHeight(maxMenuHeight),
      itemHeight(std::max<u32>(itemHeight, 1)),
      minVisibleItems(minVisibleItems),
      textColour(text),
      hiliteTextColour(hiliteText),
      hiliteBgColour(hiliteBackground),
      itemCell(this, "", font, fontSize, text, kItemAlignment)
{
    itemCell.SetOffset(2, 0, false);
    SetAttr(kAttrFocusable | kAttrWheel, true);
    SetValRange(-1, -1, false);
    Show(false, false);
}

// Makes a submenu with the parent's look and limits as they are at this moment. Nothing links them
// afterwards, so a later change of font, colour, size or gutter on the parent does not reach
// submenus that already exist.
ZVPopupMenuWidget::ZVPopupMenuWidget(u32 id, ZVPopupMenuWidget* parent)
    : ZVPanelWidget(id, ZVRect{0, 0, 1, 1}, parent->GetBgColor(), nullptr),
      menuWidth(parent->menuWidth),
      maxMenuHeight(parent->maxMenuHeight),
      itemHeight(parent->itemHeight),
      minVisibleItems(parent->minVisibleItems),
      textColour(parent->textColour),
      hiliteTextColour(parent->hiliteTextColour),
      hiliteBgColour(parent->hiliteBgColour),
      itemCell(this, "", parent->itemCell.GetFont(), parent->itemCell.GetFontSize(), parent->textColour,
               parent->itemCell.GetAlignment()),
      parentMenu(parent),
      gutterWidth(parent->gutterWidth),
      drawDelegate(parent->drawDelegate)
{
    i32 x = 0;
    i32 y = 0;
    parent->itemCell.GetOffset(&x, &y);
    itemCell.SetOffset(x, y, false);
    SetAttr(kAttrFocusable, true);
    SetValRange(-1, -1, false);
    Show(false, false);
}

// Items go from the last to the first, and each takes its submenu along, so the whole tree below
// this menu is freed.
ZVPopupMenuWidget::~ZVPopupMenuWidget()
{
    while (items.GetCount() > 0)
        DeleteItemAt(items.GetCount() - 1);
}

// Items.

ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::InsertItem(i32 index, const char* text, i32 id, void* data, u32 flags)
{
    if (tracking)
        return nullptr;
    auto* item = new MENUITEM;
    CopyItemText(item->text, text);
    item->id = id;
    item->data = data;
    item->flags = flags;
    item->owner = this;
    // The submenu exists from here on if the flag was given, since SetItemFlag cannot add or drop
    // that bit later.
    if ((flags & kItemSubmenu) != 0)
        item->submenu = new ZVPopupMenuWidget(static_cast<u32>(id), this);
    if (index < 0 || static_cast<u32>(index) >= items.GetCount())
        items.Append(item);
    else
        items.InsertAt(static_cast<u32>(index), item);
    ItemsChanged();
    return item;
}

// Checks neither the index nor tracking: callers must pass an index in range and must not free
// items of an open menu. Deleting the submenu deletes its own items in turn.
void ZVPopupMenuWidget::DeleteItemAt(u32 index)
{
    MENUITEM* item = items.Remove(index);
    delete item->submenu;
    delete item;
}

void ZVPopupMenuWidget::DeleteItem(i32 index)
{
    if (tracking || index < 0 || static_cast<u32>(index) >= items.GetCount())
        return;
    DeleteItemAt(static_cast<u32>(index));
    ItemsChanged();
}

void ZVPopupMenuWidget::Clear()
{
    if (tracking)
        return;
    while (items.GetCount() > 0)
        DeleteItemAt(items.GetCount() - 1);
    ItemsChanged();
}

// Must follow every change in the number of items. The value is an item index with -1 for no
// choice, so five items give the range -1 to 4 and an empty menu -1 to -1.
void ZVPopupMenuWidget::ItemsChanged()
{
    SetValRange(-1, static_cast<i32>(items.GetCount()) - 1, false);
}

ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::GetItemByIndex(i32 index) const
{
    if (index < 0 || static_cast<u32>(index) >= items.GetCount())
        return nullptr;
    return items[static_cast<u32>(index)];
}

i32 ZVPopupMenuWidget::GetIndexOfItemID(i32 id) const
{
    for (u32 i = 0; i < items.GetCount(); ++i) {
        if (items[i]->id == id)
            return static_cast<i32>(i);
    }
    return -1;
}

// Searches depth first, each item before its own submenu, so with duplicate ids the first in that
// order is found. Without deep, only this menu's items count.
ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::GetItemByID(i32 id, bool deep) const
{
    for (u32 i = 0; i < items.GetCount(); ++i) {
        MENUITEM* item = items[i];
        if (item->id == id)
            return item;
        if (deep && item->submenu != nullptr) {
            if (MENUITEM* found = item->submenu->GetItemByID(id, true))
                return found;
        }
    }
    return nullptr;
}

void ZVPopupMenuWidget::SetItemFlag(i32 index, u32 bits, bool on)
{
    MENUITEM* item = GetItemByIndex(index);
    if (item == nullptr)
        return;
    // The submenu bit is masked out because it goes with the submenu pointer set at insertion;
    // changing the bit alone would make the two disagree.
    bits &= ~u32(kItemSubmenu);
    item->flags = on ? (item->flags | bits) : (item->flags & ~bits);
}

bool ZVPopupMenuWidget::GetItemFlag(i32 index, u32 bits) const
{
    const MENUITEM* item = GetItemByIndex(index);
    return item != nullptr && (item->flags & bits) != 0;
}

void ZVPopupMenuWidget::SetEnabled(i32 index, bool enabled)
{
    if (!tracking)
        SetItemFlag(index, kItemDisabled, !enabled);
}

void ZVPopupMenuWidget::SetChecked(i32 index, bool checked)
{
    if (!tracking)
        SetItemFlag(index, kItemChecked, checked);
}

void ZVPopupMenuWidget::SetSeparatorAfterItem(i32 index, bool separator)
{
    if (!tracking)
        SetItemFlag(index, kItemSeparator, separator);
}

bool ZVPopupMenuWidget::IsEnabled(i32 index) const
{
    return GetItemByIndex(index) != nullptr && !GetItemFlag(index, kItemDisabled);
}

bool ZVPopupMenuWidget::IsChecked(i32 index) const
{
    return GetItemFlag(index, kItemChecked);
}

// Goes by the pointer and not the flag, since the pointer is what BeginSubMenu opens.
bool ZVPopupMenuWidget::IsSubmenu(i32 index) const
{
    const MENUITEM* item = GetItemByIndex(index);
    return item != nullptr && item->submenu != nullptr;
}

// Settings.

void ZVPopupMenuWidget::SetItemHeight(u32 height)
{
    if (!tracking)
        itemHeight = std::max<u32>(height, 1);
}

void ZVPopupMenuWidget::SetMenuWidth(u32 width)
{
    if (!tracking)
        menuWidth = width;
}

void ZVPopupMenuWidget::SetMaxMenuHeight(i32 height)
{
    if (!tracking)
        maxMenuHeight = height;
}

void ZVPopupMenuWidget::SetMinVisibleItems(u32 count)
{
    if (!tracking)
        minVisibleItems = count;
}

// Measures the texts with this menu's font in a 1 by 1 memory context, as no window is needed for
// that. A widest text of 100 with a gutter of 16 gives 100 + 16 + 21 = 137, or minimum if that is
// larger. Submenus keep their own width.
void ZVPopupMenuWidget::AutoSetMenuWidth(u32 minimum)
{
    if (tracking)
        return;
    ZVMemoryDrawContextCG context(ZVSize{1, 1});
    context.SetFont(itemCell.GetFont(), itemCell.GetFontSize());
    u32 widest = 0;
    for (u32 i = 0; i < items.GetCount(); ++i) {
        const char* text = items[i]->text;
        widest = std::max(widest, context.GetTextWidth(text, static_cast<u32>(std::strlen(text))));
    }
    menuWidth = std::max(widest + gutterWidth + 21, minimum);
}

void ZVPopupMenuWidget::SetFont(const ZVFont& font, u32 size)
{
    itemCell.SetFont(font, false);
    itemCell.SetFontSize(size, false);
}

void ZVPopupMenuWidget::SetGutterWidth(u32 width)
{
    gutterWidth = width;
}

void ZVPopupMenuWidget::SetColor(const ZVColor& text, const ZVColor& background)
{
    textColour = text;
    SetBgColor(Opaque(background), false);
}

void ZVPopupMenuWidget::SetHiliteColor(const ZVColor& text, const ZVColor& background)
{
    hiliteTextColour = text;
    hiliteBgColour = background;
}

// Tracking.

void ZVPopupMenuWidget::TrackPopup(ZVRootWidget* root, INotifyReceiver* receiver, const ZVPoint& point, eMenuPos pos,
                                   i32 dx, i32 dy, i32 preselectedId)
{
    // Only a closed top menu with at least one item can be started this way; submenus are opened
    // by BeginSubMenu on the layer their parent is already on.
    if (root == nullptr || tracking || parentMenu != nullptr || items.GetCount() == 0)
        return;
    lastSelectionID = -1;
    RegisterNotificationReceiver(receiver, nullptr);
    root->BeginModal(1)->AddChild(this, false);
    Track(point, pos, dx, dy, true, true, preselectedId);
}

// Places and shows the menu. A placement that does not fit calls Track again with the mirrored
// position, the point moved by dx or dy, and the matching permission cleared. Each axis therefore
// flips at most once and the recursion ends after two retries; the last attempt takes whatever
// room there is.
void ZVPopupMenuWidget::Track(const ZVPoint& point, eMenuPos pos, i32 dx, i32 dy, bool mayFlipSide,
                              bool mayFlipVertically, i32 preselectedId)
{
    // Keeps just the two direction bits that the flip helpers toggle.
    pos = static_cast<eMenuPos>(pos & 3);
    preselectedID = preselectedId;
    hasSubmenuItems = false;
    hasCheckedItems = false;
    // Gathered once per opening: DrawItem reserves the tick and arrow columns for all rows alike,
    // so that the texts line up.
    for (u32 i = 0; i < items.GetCount(); ++i) {
        hasSubmenuItems = hasSubmenuItems || items[i]->submenu != nullptr;
        hasCheckedItems = hasCheckedItems || (items[i]->flags & kItemChecked) != 0;
    }
    tracking = true;
    // Every open menu is a sibling on the modal layer.
    if (parentMenu != nullptr && parentMenu->GetParent() != nullptr && GetParent() != parentMenu->GetParent())
        parentMenu->GetParent()->AddChild(this, true);

    const i64 count = items.GetCount();
    // Computed in 64 bits so that many or tall items do not wrap before the limits below apply.
    // Capping both sizes at half the i32 range leaves room for adding the point's coordinates.
    i64 height = count * itemHeight;
    if (maxMenuHeight > 0)
        height = std::min<i64>(height, maxMenuHeight);
    const i32 width = static_cast<i32>(std::min<u32>(menuWidth, INT32_MAX / 2));
    const i32 tall = static_cast<i32>(std::min<i64>(height, INT32_MAX / 2));
    ZVRect rect{point.x, point.y, point.x + width, point.y + tall};
    if (IsLeftward(pos)) {
        rect.left -= width;
        rect.right -= width;
    }
    if (IsUpward(pos)) {
        rect.top -= tall;
        rect.bottom -= tall;
    }

    if (const ZVRootWidget* root = GetRootWidget()) {
        const ZVRect bounds = root->GetClientRect();
        const bool pastSide = IsLeftward(pos) ? rect.left < bounds.left : rect.right > bounds.right;
        // For a submenu dx is minus the parent's width. With the parent at 180 to 300, a width of
        // 120 and a root 400 wide, the first try ends at 420; the retry starts from 300 - 120 =
        // 180 and extends left to 60, on the parent's other side.
        if (pastSide && mayFlipSide) {
            Track({point.x + dx, point.y}, FlipSide(pos), 0, dy, false, mayFlipVertically, preselectedId);
            return;
        }
        if (IsUpward(pos))
            rect.top = std::max(rect.top, bounds.top);
        else
            rect.bottom = std::min(rect.bottom, bounds.bottom);
    }

    // Only whole rows count. With ten items of height 20 and room for 70, three rows fit; if
    // minVisibleItems is 4 the menu tries the other vertical direction, otherwise it shrinks to 60
    // and gets a scroll bar.
    const u32 visible = rect.Height() > 0 ? static_cast<u32>(rect.Height()) / itemHeight : 0;
    if (visible < count) {
        if (visible < minVisibleItems && mayFlipVertically) {
            Track({point.x, point.y + dy}, FlipVertically(pos), dx, 0, mayFlipSide, false, preselectedId);
            return;
        }
        // The edge at the anchor point stays put and the far edge moves, so a shortened menu still
        // touches the point it was opened from.
        const i32 shown = static_cast<i32>(visible * itemHeight);
        if (IsUpward(pos))
            rect.top = rect.bottom - shown;
        else
            rect.bottom = rect.top + shown;
        // Reached only in the final placement, since both flips return earlier. The bar counts in
        // rows: its value is the index of the first visible item, and it starts at the preselected
        // item if this menu has it.
        if (scrollBar == nullptr) {
            scrollBar = new ZVScrollWidget(kScrollBarID, {width - kScrollBarWidth, 0, width, rect.Height()}, textColour,
                                           GetBgColor(), ZVScrollWidget::kOptionNone);
            scrollBar->SetScrollRange(static_cast<i32>(visible), static_cast<i32>(count), 1, static_cast<i32>(visible),
                                      std::max(GetIndexOfItemID(preselectedId), 0), false);
            AddChild(scrollBar, false);
        }
    }

    SetRect(rect, false);
    // An id of 0 stands for no preselection, and an id that is not in this menu also gives -1.
    currentItem = preselectedId != 0 ? GetIndexOfItemID(preselectedId) : -1;
    previousItem = -1;
    SetFocus(true, false);
    Show(true, false);
    Redraw();
}

// Opens the submenu of an item beside its row. With item 5, scroll position 3 and height 20, its
// top is 40 below the menu's top.
void ZVPopupMenuWidget::BeginSubMenu(i32 index)
{
    const MENUITEM* item = GetItemByIndex(index);
    // A submenu that is already open is left alone, so mouse moves within its row do not close and
    // reopen it.
    if (!tracking || item == nullptr || item->submenu == nullptr ||
        (item->submenu == openSubmenu && openSubmenu->tracking))
        return;
    EndOpenSubmenu();
    openSubmenu = item->submenu;
    const ZVRect rect = GetRect();
    const i32 height = static_cast<i32>(itemHeight);
    const ZVPoint at{rect.right, rect.top + (index - GetScrollPos(nullptr)) * height};
    // If the submenu must flip, dx takes it to the parent's left edge and dy to the bottom of the
    // row, from which it then grows upward. The preselected id is handed down so that deeper
    // levels can highlight it too.
    openSubmenu->Track(at, kBelowRight, -static_cast<i32>(menuWidth), height, true, true, preselectedID);
}

// Ending the submenu already resets openSubmenu through its parent pointer; the assignment below
// covers a submenu that was no longer tracking.
void ZVPopupMenuWidget::EndOpenSubmenu()
{
    if (openSubmenu != nullptr && openSubmenu->tracking)
        openSubmenu->EndTrack();
    openSubmenu = nullptr;
}

// Closes this menu and the submenus open under it, without any notification. Calling it on a
// closed menu does nothing.
void ZVPopupMenuWidget::EndTrack()
{
    if (!tracking)
        return;
    if (scrollBar != nullptr) {
        RemoveChild(scrollBar, false);
        delete scrollBar;
        scrollBar = nullptr;
    }
    // Deeper menus close first, while this one is still tracking and attached to the layer,
    // because each of them hands the focus back to a parent that is tracking.
    EndOpenSubmenu();
    Show(false, true);
    if (ZVWidget* holder = GetParent())
        holder->RemoveChild(this, false);
    tracking = false;
    if (parentMenu != nullptr) {
        // A submenu that ends itself (Escape, Left) is no longer the open one.
        if (parentMenu->openSubmenu == this)
            parentMenu->openSubmenu = nullptr;
        // The focus goes up one level only when the parent stays open.
        if (parentMenu->tracking)
            parentMenu->SetFocus(true, false);
    }
}

ZVPopupMenuWidget* ZVPopupMenuWidget::TopMenu()
{
    ZVPopupMenuWidget* top = this;
    while (top->parentMenu != nullptr)
        top = top->parentMenu;
    return top;
}

// The id is stored in the top menu whatever level it was chosen on, because only the top menu
// notifies the receiver.
void ZVPopupMenuWidget::HandleSelection()
{
    const MENUITEM* item = GetItemByIndex(currentItem);
    ZVPopupMenuWidget* top = TopMenu();
    top->lastSelectionID = item != nullptr ? item->id : -1;
    top->EndPopup(true);
}

void ZVPopupMenuWidget::EndPopup(bool withSelection)
{
    ZVRootWidget* root = GetRootWidget();
    // Only a top menu that sits on the topmost modal layer may end it. With another layer above,
    // EndModal would end that one instead, so the call does nothing.
    if (parentMenu != nullptr || GetParent() == nullptr || root == nullptr || GetParent() != root->GetTopModalLayer())
        return;
    endedWithSelection = withSelection;
    // OnEndModal takes the flag back.
    root->EndModal(1);
}

// Runs when the modal layer ends, whether through EndPopup or otherwise; without EndPopup(true)
// the flag is false and the result is a dismissal. Tracking has stopped before the receiver is
// told, so the receiver may change the menu or open it again.
void ZVPopupMenuWidget::OnEndModal()
{
    const bool selected = endedWithSelection;
    endedWithSelection = false;
    EndTrack();
    if (parentMenu != nullptr)
        return;
    if (!selected)
        lastSelectionID = -1;
    // The receiver gets a pointer to the id, which is -1 after a dismissal. It points into this
    // menu, so the next TrackPopup overwrites it.
    SignalWidgetNotification(selected ? kNotifySelected : kNotifyDismissed, &lastSelectionID);
}

void ZVPopupMenuWidget::ScrollToIndex(i32 index)
{
    if (scrollBar != nullptr)
        scrollBar->SetVal(index, true, false);
}

i32 ZVPopupMenuWidget::GetScrollPos(bool* hasScrollBar) const
{
    if (hasScrollBar != nullptr)
        *hasScrollBar = scrollBar != nullptr;
    return scrollBar != nullptr ? scrollBar->GetVal() : 0;
}

i32 ZVPopupMenuWidget::VisibleItems() const
{
    return GetRect().Height() / static_cast<i32>(itemHeight);
}

// In the menu's own coordinates, clipped to the area left of the scroll bar. With scroll position
// 3 and height 20, item 5 spans 40 to 60; a row scrolled out of view has no positive height left,
// which callers must test.
ZVRect ZVPopupMenuWidget::GetItemRect(i32 index) const
{
    ZVRect area = GetClientRect();
    if (scrollBar != nullptr)
        area.right -= kScrollBarInset;
    const i32 top = (index - GetScrollPos(nullptr)) * static_cast<i32>(itemHeight);
    ZVRect rect{area.left, top, area.right, top + static_cast<i32>(itemHeight)};
    rect.IntersectWith(area);
    return rect;
}

// Current item.

void ZVPopupMenuWidget::SetCurrent(i32 index)
{
    if (index == currentItem)
        return;
    // The old index is kept so that just two rows need drawing: the one losing the highlight and
    // the one gaining it.
    previousItem = currentItem;
    currentItem = index;
    RedrawCurrentItems();
}

// Draws the two changed rows at once through the window port instead of waiting for a full redraw,
// then invalidates their rectangles.
void ZVPopupMenuWidget::RedrawCurrentItems()
{
    ZVRootWidget* root = GetRootWidget();
    ZVWindowPort* port = root != nullptr ? root->GetWindowPort() : nullptr;
    if (port == nullptr || !IsVisible())
        return;
    ZVDrawContext* context = port->AcquireDrawContext();
    if (context == nullptr)
        return;
    // The call may push clips for the modal state and returns how many; exactly that many must be
    // popped before the context is released.
    const u32 modalClips = root->PrepareDrawContextForModal(context, this);
    context->SetOrigin(GetAbsPos());
    // Makes OnDraw skip the background and all other rows. It must be false again afterwards, or
    // the next full redraw would draw only these two.
    drawCurrentItemsOnly = true;
    OnDraw(context);
    drawCurrentItemsOnly = false;
    context->ResetOrigin();
    for (u32 i = 0; i < modalClips; ++i)
        context->PopClip();
    port->ReleaseDrawContext();
    const ZVPoint at = GetAbsPos();
    for (i32 index : {previousItem, currentItem}) {
        ZVRect rect = GetItemRect(index);
        if (index < 0 || rect.Height() <= 0)
            continue;
        // Invalidate takes window coordinates, so the menu's absolute position is added. An index
        // of -1, for no item, was skipped above.
        rect = {rect.left + at.x, rect.top + at.y, rect.right + at.x, rect.bottom + at.y};
        port->Invalidate(&rect);
    }
}

// Mouse and keys.

void ZVPopupMenuWidget::OnMouseMove(const ZVPoint& point, u8)
{
    if (!tracking)
        return;
    // Unsigned: a point above the menu gives no item.
    const u64 index = u64(GetScrollPos(nullptr)) + static_cast<u32>(point.y) / itemHeight;
    // With height 20 and scroll position 3, a y of 45 gives 3 + 2 = 5. A y of -1 becomes
    // 4294967295 and, divided by 20, an index over 214 million, which this test rejects; the
    // 64-bit sum cannot wrap back into range.
    if (index >= items.GetCount())
        return;
    const i32 at = static_cast<i32>(index);
    // A disabled row changes nothing: the current item and an open submenu stay as they were.
    if (GetItemFlag(at, kItemDisabled))
        return;
    SetCurrent(at);
    if (IsSubmenu(at))
        BeginSubMenu(at);
    else
        EndOpenSubmenu();
}

// Dragging with the button down acts like hovering, so an item can be chosen by press, drag and
// release.
void ZVPopupMenuWidget::OnMouseDrag(bool inside, const ZVPoint&, const ZVPoint& current, u8 modifiers)
{
    if (inside)
        OnMouseMove(current, modifiers);
}

void ZVPopupMenuWidget::OnMouseUp(bool inside, const ZVPoint&, u32, u8)
{
    // A disabled item made current with the keys is not chosen by a release either.
    if (inside && currentItem >= 0 && !IsSubmenu(currentItem) && IsEnabled(currentItem))
        HandleSelection();
}

void ZVPopupMenuWidget::OnMouseWheel(const ZVPoint&, i32 delta, u8)
{
    if (scrollBar != nullptr)
        scrollBar->ScrollByWheel(delta);
}

// Keys work on this menu's own current item; the open submenu has the focus and handles them
// itself until it ends and returns the focus.
void ZVPopupMenuWidget::OnKeyDown(eZVKey key, u8, bool)
{
    if (!tracking)
        return;
    switch (key) {
    // In a submenu Escape closes one level, in the top menu it dismisses the whole pop-up.
    case kZVKeyEscape:
        if (parentMenu != nullptr)
            EndTrack();
        else
            EndPopup(false);
        break;
    case kZVKeyReturn:
        if (IsSubmenu(currentItem))
            BeginSubMenu(currentItem);
        else if (IsEnabled(currentItem))
            HandleSelection();
        break;
    case kZVKeyUp:
    case kZVKeyDown: {
        const i32 last = static_cast<i32>(items.GetCount()) - 1;
        // With no current item either key goes to the first one. The ends do not wrap: of five
        // items, Down on index 4 stays at 4. Disabled items are stepped onto, which is why Return
        // checks IsEnabled.
        const i32 next = currentItem < 0 ? 0 : std::clamp(currentItem + (key == kZVKeyUp ? -1 : 1), 0, last);
        if (next == currentItem)
            break;
        SetCurrent(next);
        // Scrolls by one row when the new item lies outside the view. With first row 3 and four
        // rows visible, rows 3 to 6 show, so moving to 7 sets the first row to 4.
        if (scrollBar != nullptr) {
            const i32 first = scrollBar->GetVal();
            if (next < first)
                scrollBar->SetVal(first - 1, true, false);
            else if (next > first + VisibleItems() - 1)
                scrollBar->SetVal(first + 1, true, false);
        }
        break;
    }
    case kZVKeyLeft:
        if (parentMenu != nullptr)
            EndTrack();
        break;
    case kZVKeyRight: BeginSubMenu(currentItem); break;
    default: break;
    }
}

void ZVPopupMenuWidget::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    // The notice may come from the scroll bar or from a part inside it; either way the first
    // visible row may have changed, so the whole menu is redrawn.
    if (scrollBar != nullptr && (child == scrollBar || scrollBar->IsAncestorOf(child)))
        Redraw();
    ZVPanelWidget::OnChildWidgetNotify(notify, child, data);
}

// Current choice.

void ZVPopupMenuWidget::SetValueToID(i32 id)
{
    SetVal(GetIndexOfItemID(id), true, false);
    if (parentMenu != nullptr)
        parentMenu->SetValueToSubmenu(this);
}

void ZVPopupMenuWidget::SetValueToSubmenu(ZVPopupMenuWidget* submenu)
{
    for (u32 i = 0; i < items.GetCount(); ++i) {
        if (items[i]->submenu == submenu) {
            SetVal(static_cast<i32>(i), true, false);
            break;
        }
    }
    if (parentMenu != nullptr)
        parentMenu->SetValueToSubmenu(this);
}

void ZVPopupMenuWidget::SetCurrentItemByID(i32 id)
{
    if (parentMenu != nullptr || tracking)
        return;
    // The search covers all levels, and the owner found is the menu whose value must change. An
    // unknown id leaves the choice as it was.
    if (MENUITEM* item = GetItemByID(id, true))
        item->owner->SetValueToID(id);
}

// Like SetValueToID but by pointer, so items that share an id are told apart.
void ZVPopupMenuWidget::ChooseItem(const MENUITEM* item)
{
    ZVPopupMenuWidget* owner = item->owner;
    owner->SetVal(owner->items.IndexOf(item), true, false);
    if (owner->parentMenu != nullptr)
        owner->parentMenu->SetValueToSubmenu(owner);
}

// Follows the values down through the submenus to a leaf. The result is null if a menu on the way
// has no choice.
ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::GetItemFromValue() const
{
    MENUITEM* item = GetItemByIndex(GetVal());
    if (item != nullptr && item->submenu != nullptr)
        return item->submenu->GetItemFromValue();
    return item;
}

// Descends through first items until one without a submenu, and changes no value. An empty submenu
// on that path gives null.
ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::FindFirstItem() const
{
    MENUITEM* item = GetItemByIndex(0);
    if (item != nullptr && item->submenu != nullptr)
        return item->submenu->FindFirstItem();
    return item;
}

ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::FindLastItem() const
{
    MENUITEM* item = GetItemByIndex(static_cast<i32>(items.GetCount()) - 1);
    if (item != nullptr && item->submenu != nullptr)
        return item->submenu->FindLastItem();
    return item;
}

// The item at index becomes this menu's value; the answer is it, or the
// first or last leaf of its submenu, which then becomes the chosen one.
ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::ChooseAt(i32 index)
{
    // Must be read before SetVal, which overwrites the value it compares with. Moving forward
    // enters a submenu at its first leaf, moving backward at its last.
    const bool forward = index > GetVal();
    SetVal(index, true, false);
    MENUITEM* item = GetItemByIndex(index);
    if (item == nullptr || item->submenu == nullptr)
        return item;
    MENUITEM* leaf = forward ? item->submenu->FindFirstItem() : item->submenu->FindLastItem();
    if (leaf != nullptr)
        ChooseItem(leaf);
    return leaf;
}

// In a top menu of A, B with submenu x and y, and C, going on from y finds the submenu at its end,
// so the parent moves from B to C. Past the last item of the top menu the result is null and no
// value changes.
ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::GoForward()
{
    if (GetVal() < GetMaxVal())
        return ChooseAt(GetVal() + 1);
    return parentMenu != nullptr ? parentMenu->GoForward() : nullptr;
}

ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::GoBackward()
{
    ZVPopupMenuWidget* menu = this;
    // A value of 0 or -1 has nothing before it, so the search climbs to the first ancestor that
    // can step back. Its new item may have a submenu, which ChooseAt then enters from the end.
    while (menu->GetVal() <= 0) {
        menu = menu->parentMenu;
        if (menu == nullptr)
            return nullptr;
    }
    return menu->ChooseAt(menu->GetVal() - 1);
}

ZVPopupMenuWidget::MENUITEM* ZVPopupMenuWidget::AdvanceCurrentItem(bool forward)
{
    if (parentMenu != nullptr || tracking)
        return nullptr;
    const MENUITEM* chosen = GetItemFromValue();
    if (chosen == nullptr)
        return forward ? FindFirstItem() : FindLastItem();
    // The step starts in the menu that holds the chosen leaf, not in the top menu, so siblings in
    // a submenu come before the parent's next item.
    return forward ? chosen->owner->GoForward() : chosen->owner->GoBackward();
}

// Drawing.

void ZVPopupMenuWidget::DrawArrowTick(ZVDrawContext* context, const ZVPoint& origin, eOrientation orientation, i32 size,
                                      const ZVColor& colour)
{
    ZVDrawArrowTick(context, origin, orientation, size, colour);
}

void ZVPopupMenuWidget::OnDraw(ZVDrawContext* context)
{
    ZVRect area = GetClientRect();
    if (scrollBar != nullptr)
        area.right -= kScrollBarInset;
    // Keeps rows and frame out from under the scroll bar.
    context->PushClipRect(area);
    const bool hasScrollBar = scrollBar != nullptr;
    const i32 first = GetScrollPos(nullptr);
    if (drawCurrentItemsOnly) {
        for (i32 index : {previousItem, currentItem})
            DrawItem(context, index, hasScrollBar, first);
    } else {
        ZVPanelWidget::OnDraw(context);
        // One row more than fits covers a partly visible last row: an area of 70 with height 20
        // gives 4.5, so up to five rows are drawn and the clip cuts off the excess.
        const double rows = double(area.Height()) / double(itemHeight) + 1;
        for (i32 i = first; i - first < rows && i < static_cast<i32>(items.GetCount()); ++i)
            DrawItem(context, i, hasScrollBar, first);
        // Drawn after the rows so that they cannot paint over it.
        context->FrameRect({area.left, area.top, area.right - 1, area.bottom - 1}, textColour, 1);
    }
    context->PopClip();
}

void ZVPopupMenuWidget::DrawItem(ZVDrawContext* context, i32 index, bool hasScrollBar, i32 firstVisible)
{
    MENUITEM* item = GetItemByIndex(index);
    if (item == nullptr)
        return;
    const i32 height = static_cast<i32>(itemHeight);
    ZVRect client = GetClientRect();
    if (hasScrollBar)
        client.right -= kScrollBarInset;
    const ZVPoint offset{0, (index - firstVisible) * height};
    // From here on coordinates are relative to the row, for the delegate as well; the opposite
    // offset at the end must be reached on every path, or the next row would be misplaced.
    context->OffsetOrigin(offset);
    // The inset leaves the outer pixels to the frame and the separator. At height 20 the rectangle
    // runs from 1 to 18 and the separator is drawn at 19.
    const ZVRect rect{1, 1, client.right - 2, height - 2};
    const bool current = index == currentItem;
    const ZVColor& colour = current ? hiliteTextColour : textColour;
    // One text cell serves all rows, so colour and text must be set anew for each before the
    // delegate or the default drawing uses it.
    itemCell.SetTextColor(colour, false);
    itemCell.SetText(item->text, false);
    ZVRect textRect = rect;
    if (hasCheckedItems)
        textRect.left += static_cast<i32>(gutterWidth);
    if (hasSubmenuItems)
        textRect.right -= static_cast<i32>(gutterWidth);

    bool drawn = false;
    // The delegate may draw the whole row and return true. On false the default drawing follows
    // and fills the row first, covering what the delegate drew inside the rectangle.
    if (drawDelegate != nullptr) {
        DrawItemInfo info{context, index,      item,         &itemCell,        rect,          textRect,
                          current, textColour, GetBgColor(), hiliteTextColour, hiliteBgColour};
        drawn = drawDelegate->DrawItem(this, info);
    }
    if (!drawn) {
        context->FillRect(rect, current ? hiliteBgColour : GetBgColor());
        itemCell.Draw(context, textRect, (item->flags & kItemDisabled) == 0);
        if ((item->flags & kItemChecked) != 0) {
            // Roughly centres the 3-pixel tick in the gutter: a width of 16 gives (16 - 3) / 2 =
            // 6, so x is 7. The lower limit of 1 keeps it inside the row when the gutter is narrow
            // or 0.
            const i32 x = rect.left + std::max((static_cast<i32>(gutterWidth) - 3) / 2, 1);
            DrawArrowTick(context, {x, height / 2 - 3}, kOrientRight, 3, colour);
        }
        if (item->submenu != nullptr)
            DrawArrowTick(context, {rect.right - 7, height / 2 - 4}, kOrientRight, 3, colour);
        if ((item->flags & kItemSeparator) != 0)
            context->Line({rect.left - 1, rect.bottom + 1}, {rect.right + 1, rect.bottom + 1}, textColour, 1);
    }
    context->OffsetOrigin({-offset.x, -offset.y});
}
