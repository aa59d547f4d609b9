// ZVPopupMenuWidget: the toolkit's own popup menu. A panel listing text items
// with check marks, separators, disabled items and nested submenus, tracked
// on a modal layer of the root: it keeps inside the window by flipping sides,
// scrolls with a scroll bar when not every item fits, and tells the receiver
// given to TrackPopup how it ended (6 with a selection, 100 when dismissed).
// Each level also keeps a current choice (its value), so a menu can serve a
// choice button that cycles through its leaf items. A menu owns its items
// and their submenus; while tracking, every open menu is a child of the
// modal layer. User-interface thread only.
#pragma once

#include "ZVPanelWidget.h"
#include "ZVPtrArray.h"
#include "ZVTextCell.h"

class ZVScrollWidget;

class ZVPopupMenuWidget : public ZVPanelWidget {
public:
    static constexpr u32 kTextBytes = 256;  // with the terminating NUL
    static constexpr u32 kScrollBarID = QvFourCC("scrl");
    static constexpr i32 kScrollBarWidth = 16;
    static constexpr u32 kDefaultGutterWidth = 12;
    // What the receiver given to TrackPopup is told; data points to the last
    // selection id.
    static constexpr eNotify kNotifySelected = kNotifyClick;
    static constexpr eNotify kNotifyDismissed = kNotifySelectionChanged;

    enum eItemFlag : u32 {
        kItemDisabled = 1,
        kItemChecked = 2,
        kItemSeparator = 4,  // a line under the item
        kItemSubmenu = 8,
    };

    // Where the menu lies relative to the tracking point.
    enum eMenuPos : i32 {
        kBelowRight = 0,  // the point is the top-left corner
        kAboveRight = 1,  // bottom-left
        kBelowLeft = 2,   // top-right
        kAboveLeft = 3,   // bottom-right
    };

    struct MENUITEM {
        char text[kTextBytes] = {};
        i32 id = 0;
        void* data = nullptr;  // the caller's
        u32 flags = 0;
        ZVPopupMenuWidget* submenu = nullptr;  // owned
        ZVPopupMenuWidget* owner = nullptr;
    };

    struct DrawItemInfo {
        ZVDrawContext* context = nullptr;
        i32 index = -1;
        MENUITEM* item = nullptr;
        ZVTextCell* cell = nullptr;
        ZVRect itemRect;
        ZVRect textRect;
        bool current = false;
        ZVColor textColor;
        ZVColor bgColor;
        ZVColor hiliteTextColor;
        ZVColor hiliteBgColor;
    };

    class IDrawItemDelegate {
    public:
        virtual ~IDrawItemDelegate() = default;
        // True when it drew the item itself.
        virtual bool DrawItem(ZVPopupMenuWidget* menu, DrawItemInfo& info) = 0;
    };

    // A top menu: hidden, focusable, takes the wheel. The background is made opaque.
    ZVPopupMenuWidget(u32 id, u32 menuWidth, i32 maxMenuHeight, u32 itemHeight, u32 minVisibleItems, const ZVFont& font,
                      u32 fontSize, const ZVColor& text, const ZVColor& background, const ZVColor& hiliteText,
                      const ZVColor& hiliteBackground);
    // A submenu with the parent's sizes, colours, font, gutter and delegate.
    ZVPopupMenuWidget(u32 id, ZVPopupMenuWidget* parent);
    ~ZVPopupMenuWidget() override;
    ZVPopupMenuWidget(const ZVPopupMenuWidget&) = delete;
    ZVPopupMenuWidget& operator=(const ZVPopupMenuWidget&) = delete;

    // Items. An index below 0 or past the end appends. Texts are made valid
    // UTF-8 and cut to 255 bytes at a character boundary. Changes are
    // ignored while the menu is tracking (InsertItem then answers null).
    MENUITEM* InsertItem(i32 index, const char* text, i32 id, void* data, u32 flags);
    void DeleteItem(i32 index);
    void Clear();
    u32 GetNumItems() const { return items.GetCount(); }
    MENUITEM* GetItemByIndex(i32 index) const;  // null out of range
    i32 GetIndexOfItemID(i32 id) const;         // -1 when absent
    // With deep, each item's submenu is searched after the item.
    MENUITEM* GetItemByID(i32 id, bool deep) const;
    // The submenu bit stays as the item was made.
    void SetItemFlag(i32 index, u32 bits, bool on);
    bool GetItemFlag(i32 index, u32 bits) const;  // any of bits
    void SetEnabled(i32 index, bool enabled);
    void SetChecked(i32 index, bool checked);
    void SetSeparatorAfterItem(i32 index, bool separator);
    bool IsEnabled(i32 index) const;
    bool IsChecked(i32 index) const;
    bool IsSubmenu(i32 index) const;

    // Settings.
    void SetItemHeight(u32 height);
    void SetMenuWidth(u32 width);
    void SetMaxMenuHeight(i32 height);  // 0 or less: no limit
    void SetMinVisibleItems(u32 count);
    // The widest item text plus the gutter and the margins, at least minimum.
    void AutoSetMenuWidth(u32 minimum);
    void SetFont(const ZVFont& font, u32 size);
    void SetGutterWidth(u32 width);
    void SetCustomDrawDelegate(IDrawItemDelegate* delegate) { drawDelegate = delegate; }
    void SetColor(const ZVColor& text, const ZVColor& background);
    void SetHiliteColor(const ZVColor& text, const ZVColor& background);
    u32 GetMenuWidth() const { return menuWidth; }
    u32 GetItemHeight() const { return itemHeight; }

    // Tracking. TrackPopup opens modal level 1 on root with this top menu on
    // it; nothing while tracking, for a submenu or without items. The
    // receiver is told while the root ends the layer: it must neither delete
    // nor track the menu then (post a message to do so afterwards).
    void TrackPopup(ZVRootWidget* root, INotifyReceiver* receiver, const ZVPoint& point, eMenuPos pos, i32 dx, i32 dy,
                    i32 preselectedId);
    void Track(const ZVPoint& point, eMenuPos pos, i32 dx, i32 dy, bool mayFlipSide, bool mayFlipVertically,
               i32 preselectedId);
    void BeginSubMenu(i32 index);
    void EndTrack();
    void EndPopup(bool withSelection);
    void HandleSelection();
    i32 GetLastSelectionID() const { return lastSelectionID; }
    void ScrollToIndex(i32 index);
    // The first visible item.
    i32 GetScrollPos(bool* hasScrollBar) const;
    bool IsTracking() const { return tracking; }
    i32 GetCurrentItem() const { return currentItem; }
    ZVPopupMenuWidget* GetOpenSubmenu() const { return openSubmenu; }
    ZVPopupMenuWidget* GetParentMenu() const { return parentMenu; }
    ZVScrollWidget* GetScrollBar() const { return scrollBar; }
    // The item's rect in the menu's coordinates as it lies now (empty when
    // scrolled out of view).
    ZVRect GetItemRect(i32 index) const;

    // Current choice.
    void SetCurrentItemByID(i32 id);
    void SetValueToID(i32 id);
    void SetValueToSubmenu(ZVPopupMenuWidget* submenu);
    MENUITEM* GetItemFromValue() const;
    MENUITEM* FindFirstItem() const;
    MENUITEM* FindLastItem() const;
    MENUITEM* GoForward();
    MENUITEM* GoBackward();
    MENUITEM* AdvanceCurrentItem(bool forward);

    // Drawing.
    void DrawItem(ZVDrawContext* context, i32 index, bool hasScrollBar, i32 firstVisible);
    static void DrawArrowTick(ZVDrawContext* context, const ZVPoint& origin, eOrientation orientation, i32 size,
                              const ZVColor& colour);

    void OnDraw(ZVDrawContext* context) override;
    void OnMouseUp(bool inside, const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseWheel(const ZVPoint& point, i32 delta, u8 modifiers) override;
    void OnMouseMove(const ZVPoint& point, u8 modifiers) override;
    void OnMouseDrag(bool inside, const ZVPoint& pressPoint, const ZVPoint& current, u8 modifiers) override;
    void OnKeyDown(eZVKey key, u8 modifiers, bool repeat) override;
    void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data) override;
    void OnEndModal() override;

private:
    void ItemsChanged();
    void DeleteItemAt(u32 index);
    ZVPopupMenuWidget* TopMenu();
    // Makes index current; when that changed, redraws the previous and the
    // new current item only.
    void SetCurrent(i32 index);
    void RedrawCurrentItems();
    void EndOpenSubmenu();
    // Sets this menu's value to item's index and the parents' to the path.
    void ChooseItem(const MENUITEM* item);
    MENUITEM* ChooseAt(i32 index);
    i32 VisibleItems() const;

    ZVPtrArray<MENUITEM> items;
    u32 menuWidth;
    i32 maxMenuHeight;
    u32 itemHeight;
    u32 minVisibleItems;
    ZVColor textColour;
    ZVColor hiliteTextColour;
    ZVColor hiliteBgColour;
    ZVTextCell itemCell;
    ZVPopupMenuWidget* openSubmenu = nullptr;
    ZVPopupMenuWidget* parentMenu = nullptr;
    i32 currentItem = -1;
    i32 previousItem = -1;
    i32 lastSelectionID = -1;
    bool tracking = false;
    bool drawCurrentItemsOnly = false;
    bool hasSubmenuItems = false;
    bool hasCheckedItems = false;
    bool endedWithSelection = false;
    i32 preselectedID = 0;
    u32 gutterWidth = kDefaultGutterWidth;
    IDrawItemDelegate* drawDelegate = nullptr;
    ZVScrollWidget* scrollBar = nullptr;
};
