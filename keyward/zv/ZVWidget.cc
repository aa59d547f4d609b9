/*
 * Implements the base of the widget tree: children and their ownership, geometry, values, focus,
 * drawing and notifications. A rect is in the parent's coordinates and child order is paint order,
 * so drawing runs forwards through the children and hit testing backwards. Setters such as Show
 * store the new state and then call Redraw, which finds the root, borrows a draw context from its
 * port and paints the background, the widget and the siblings above it. Notifications start at the
 * changed widget and climb parent by parent, stopping when a hook deletes the sender or the widget
 * being told.
 */
#include "ZVWidget.h"

#include "ZVDrawContext.h"
#include "ZVImage.h"
#include "ZVMap.h"
#include "ZVRootWidget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Swaps edges given in reverse, so that left <= right and top <= bottom: {30, 5, 10, 25} becomes
// {10, 5, 30, 25}.
ZVRect Normalised(const ZVRect& rect)
{
    return {std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::max(rect.left, rect.right),
            std::max(rect.top, rect.bottom)};
}

// All four edges count as inside, so a rect from 0 to 10 holds x = 10 too, and neighbours sharing
// an edge both contain the points on it.
bool ContainsInclusive(const ZVRect& rect, const ZVPoint& point)
{
    return point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;
}

// Float to widget value without undefined conversions: NaN gives 0, values
// beyond the range give its ends.
i32 ToWidgetValue(double value)
{
    // NaN fails both range tests below, so it has to be caught first. 3e9 gives INT32_MAX, and
    // values within the range lose their fraction towards zero, 2.9 becoming 2.
    if (std::isnan(value))
        return 0;
    if (value <= -2147483648.0)
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<i32>(value);
}

// Packs both numbers into one map key with group in the high half, so different pairs cannot
// collide: group 1, item 2 gives 0x0000000100000002. The cast comes before the shift because
// shifting a u32 by 32 is undefined.
u64 KVPKey(u32 group, u32 item)
{
    return (u64(group) << 32) | item;
}

// A widget a notification is passing through, marked gone when a hook deletes
// it, so the walk up the tree stops instead of reading freed memory. The
// guards of the notifications under way form a stack on the thread.
class NotifyGuard {
public:
    // Guards have to be local variables: each destructor puts the outer guard back, which is right
    // only when they end in the reverse of the order they began.
    explicit NotifyGuard(const ZVWidget* widget) : widget(widget), outer(innermost) { innermost = this; }
    ~NotifyGuard() { innermost = outer; }
    NotifyGuard(const NotifyGuard&) = delete;
    NotifyGuard& operator=(const NotifyGuard&) = delete;

    bool Alive() const { return widget != nullptr; }
    // Called as a widget is deleted.
    static void Forget(const ZVWidget* gone)
    {
        // Nested notifications can guard the same widget several times, so the walk covers the
        // whole stack and does not stop at the first match.
        for (NotifyGuard* guard = innermost; guard != nullptr; guard = guard->outer)
            if (guard->widget == gone)
                guard->widget = nullptr;
    }

private:
    const ZVWidget* widget;
    NotifyGuard* outer;
    static thread_local NotifyGuard* innermost;
};

thread_local NotifyGuard* NotifyGuard::innermost = nullptr;

}  // namespace

// Later children lie on top of earlier ones, and deleting the widget deletes them. parent and
// buddy are links without ownership, which the destructor undoes on the other side as well.
struct ZVWidget::_impl {
    u32 id = 0;
    ZVRect rect{0, 0, 1, 1};
    ZVWidget* parent = nullptr;
    ZVPtrArray<ZVWidget> children;
    i32 value = 0;
    i32 minimum = 0;
    i32 maximum = 32767;
    // A null curve means that the outer value is the widget value itself, merely converted between
    // float and integer; the two limits beside it then go unused.
    Curve paramCurve = nullptr;
    float paramMin = 0.0f;
    float paramMax = 1.0f;
    Curve displayCurve = nullptr;
    float displayMin = 0.0f;
    float displayMax = 1.0f;
    DisplayFormat displayFormat = nullptr;
    ZVWidget* buddy = nullptr;
    // Starts true so that the first SetValInternal signals even when the value equals the initial
    // 0.
    bool valueInvalidated = true;
    bool enabled = true;
    bool visible = true;
    bool focused = false;
    u32 attributes = 0;
    NotifyCallback callback = nullptr;
    void* callbackContext = nullptr;
    INotifyReceiver* receiver = nullptr;
    void* receiverContext = nullptr;
    ZVMap<u64, ZVVariant> keyValues;
    ZVWidgetAnimator* animator = nullptr;
    bool ownsAnimator = false;
    bool enabledBeforeAnimation = true;
};

ZVWidget::ZVWidget(u32 id, const ZVRect& rect, const ZVColor& bg, ZVImage* image)
    : image(image), bgColor(bg), impl(new _impl)
{
    impl->id = id;
    // Taken as given, without the edge swapping of SetRect, so the caller has to pass the edges in
    // order.
    impl->rect = rect;
    // The widget holds a reference of its own, given back in SetImage or the destructor.
    if (image != nullptr)
        image->Retain();
}

// Takes its size from the image: one reporting 40 by 20 at {5, 5} gives {5, 5, 45, 25}. Without an
// image the widget is 1 by 1.
ZVWidget::ZVWidget(u32 id, const ZVPoint& point, ZVImage* image) : image(image), impl(new _impl)
{
    impl->id = id;
    const i32 width = image != nullptr ? static_cast<i32>(image->GetIndexedImgWidth()) : 1;
    const i32 height = image != nullptr ? static_cast<i32>(image->GetIndexedImgHeight()) : 1;
    impl->rect = {point.x, point.y, point.x + width, point.y + height};
    if (image != nullptr)
        image->Retain();
}

ZVWidget::~ZVWidget()
{
    // The guards learn of the deletion first, so that SignalWidgetNotification and
    // OnChildWidgetNotify, further up the call stack, stop climbing when control returns to them.
    NotifyGuard::Forget(this);
    UnlinkBuddy();
    // The derived parts are gone, so losing the focus now is not signalled:
    // receivers would see only the base of this widget.
    impl->focused = false;
    // Taking the widget out tells the root, so nothing there keeps pointing
    // here, and repaints the area it covered.
    if (impl->parent != nullptr)
        impl->parent->RemoveChild(this, true);
    if (impl->ownsAnimator)
        delete impl->animator;
    if (image != nullptr)
        image->Release();
    // Children go from the last to the first. Each is unlinked before it is deleted, otherwise its
    // destructor would call RemoveChild on this half-destroyed parent.
    while (impl->children.GetCount() > 0) {
        ZVWidget* child = impl->children.Remove(impl->children.GetCount() - 1);
        if (child == nullptr)
            continue;
        child->impl->parent = nullptr;
        delete child;
    }
    // Goes last, since the steps above still read it.
    delete impl;
}

u32 ZVWidget::GetID() const
{
    return impl->id;
}
void ZVWidget::SetID(u32 id)
{
    impl->id = id;
}
ZVWidget* ZVWidget::GetParent() const
{
    return impl->parent;
}

// Walks to the topmost widget and answers null when that is no root, as in a tree not attached
// yet. The id test spares such trees the dynamic_cast.
ZVRootWidget* ZVWidget::GetRootWidget() const
{
    const ZVWidget* top = this;
    while (top->impl->parent != nullptr)
        top = top->impl->parent;
    if (top->impl->id != kRootID)
        return nullptr;
    // While a root is being destroyed it is no longer one.
    return dynamic_cast<ZVRootWidget*>(const_cast<ZVWidget*>(top));
}

u32 ZVWidget::GetNumChildren() const
{
    return impl->children.GetCount();
}

ZVWidget* ZVWidget::GetChildByIndex(i32 index) const
{
    if (index < 0 || static_cast<u32>(index) >= impl->children.GetCount())
        return nullptr;
    return impl->children[static_cast<u32>(index)];
}

i32 ZVWidget::GetIndexOfChild(const ZVWidget* child) const
{
    return child == nullptr ? -1 : impl->children.IndexOf(child);
}

ZVWidget* ZVWidget::GetPrevSibling() const
{
    if (impl->parent == nullptr)
        return nullptr;
    // A first child asks for index -1, which GetChildByIndex answers with null.
    return impl->parent->GetChildByIndex(impl->parent->GetIndexOfChild(this) - 1);
}

ZVWidget* ZVWidget::GetNextSibling() const
{
    if (impl->parent == nullptr)
        return nullptr;
    return impl->parent->GetChildByIndex(impl->parent->GetIndexOfChild(this) + 1);
}

bool ZVWidget::IsParentOf(const ZVWidget* widget) const
{
    return widget != nullptr && widget->impl->parent == this;
}

// Starts at the parent, so a widget is not its own ancestor.
bool ZVWidget::IsAncestorOf(const ZVWidget* widget) const
{
    for (const ZVWidget* at = widget != nullptr ? widget->impl->parent : nullptr; at != nullptr;
         at = at->impl->parent) {
        if (at == this)
            return true;
    }
    return false;
}

// Depth first: a child is tested, then its whole subtree, before the next child. With duplicate
// ids the first in that order wins, even when a shallower match follows. The widget itself is not
// tested.
ZVWidget* ZVWidget::FindChild(u32 id, bool deep) const
{
    for (u32 i = 0; i < impl->children.GetCount(); ++i) {
        ZVWidget* child = impl->children[i];
        if (child == nullptr)
            continue;
        if (child->impl->id == id)
            return child;
        if (deep) {
            if (ZVWidget* found = child->FindChild(id, true))
                return found;
        }
    }
    return nullptr;
}

// Searches all the parent's children, this widget included, so asking for its own id can return
// the widget itself.
ZVWidget* ZVWidget::FindSibling(u32 id) const
{
    return impl->parent != nullptr ? impl->parent->FindChild(id, false) : nullptr;
}

ZVWidget* ZVWidget::FindAncestor(u32 id) const
{
    for (ZVWidget* at = impl->parent; at != nullptr; at = at->impl->parent) {
        if (at->impl->id == id)
            return at;
    }
    return nullptr;
}

ZVWidget* ZVWidget::GetAncestorOfType(u32 typeId) const
{
    for (ZVWidget* at = impl->parent; at != nullptr; at = at->impl->parent) {
        if (at->GetTypeID() == typeId)
            return at;
    }
    return nullptr;
}

// Refuses null, the widget itself and its ancestors. Adopting an ancestor would close a loop, and
// the walks along the parent links would not end.
bool ZVWidget::CanAdopt(const ZVWidget* child) const
{
    return child != nullptr && child != this && !child->IsAncestorOf(this);
}

// Has to run before the child enters the new list: a child stands in one parent's list at a time,
// and RemoveChild resets the parent link that AdoptChild sets afterwards.
void ZVWidget::TakeFromOldParent(ZVWidget* child, bool redraw)
{
    if (child->impl->parent != nullptr && child->impl->parent != this)
        child->impl->parent->RemoveChild(child, redraw);
}

// Second half of an insertion; the caller has already put the child into the list. Redraw comes
// last, so the painting finds the child fully linked.
void ZVWidget::AdoptChild(ZVWidget* child, bool redraw)
{
    child->impl->parent = this;
    // Widgets in the child's subtree may have got the timer attribute while they had no root.
    // SetAttr could not register them then, so it is made up for here.
    if (ZVRootWidget* root = GetRootWidget())
        root->RegisterTimersForAllWidgetsOf(child, true);
    if (redraw)
        Redraw();
}

// Appends the child above its siblings, and from then on this widget's destructor deletes it. A
// child that is already here keeps its place.
void ZVWidget::AddChild(ZVWidget* child, bool redraw)
{
    if (!CanAdopt(child) || child->impl->parent == this)
        return;
    TakeFromOldParent(child, redraw);
    impl->children.Append(child);
    AdoptChild(child, redraw);
}

// Puts the child directly below existing in paint order. The answer is also true when the child is
// already in this widget, but its position then stays as it was.
bool ZVWidget::InsertChildBefore(ZVWidget* existing, ZVWidget* child, bool redraw)
{
    if (existing == nullptr || child == nullptr || existing->impl->parent != this)
        return false;
    if (child->impl->parent == this)
        return true;
    if (!CanAdopt(child))
        return false;
    TakeFromOldParent(child, redraw);
    impl->children.InsertAt(static_cast<u32>(impl->children.IndexOf(existing)), child);
    AdoptChild(child, redraw);
    return true;
}

bool ZVWidget::InsertChildAfter(ZVWidget* existing, ZVWidget* child, bool redraw)
{
    if (existing == nullptr || child == nullptr || existing->impl->parent != this)
        return false;
    if (child->impl->parent == this)
        return true;
    if (!CanAdopt(child))
        return false;
    TakeFromOldParent(child, redraw);
    // With three children and existing the last of them, after is 3, equal to the count, and the
    // child is appended.
    const u32 after = static_cast<u32>(impl->children.IndexOf(existing)) + 1;
    if (after == impl->children.GetCount())
        impl->children.Append(child);
    else
        impl->children.InsertAt(after, child);
    AdoptChild(child, redraw);
    return true;
}

// Unlinks without deleting, so the caller owns the child afterwards.
bool ZVWidget::RemoveChild(ZVWidget* child, bool redraw)
{
    if (child == nullptr || child->impl->parent != this)
        return false;
    // The root is told while the child is still linked, so the parent links above it can still be
    // followed.
    if (ZVRootWidget* root = GetRootWidget())
        root->NotifyWillRemoveWidget(child);
    // A notification sent while the root let go may already have moved it.
    if (child->impl->parent == this) {
        impl->children.Remove(static_cast<u32>(impl->children.IndexOf(child)));
        child->impl->parent = nullptr;
    }
    if (redraw)
        Redraw();
    return true;
}

// The replacement takes over the slot, so paint order is kept; old is unlinked but not deleted and
// passes to the caller. A replacement that is already in this widget gives true without any
// change, and old stays.
bool ZVWidget::ReplaceChild(ZVWidget* old, ZVWidget* replacement, bool redraw)
{
    if (old == nullptr || replacement == nullptr)
        return false;
    if (replacement->impl->parent == this || replacement == old)
        return true;
    if (old->impl->parent != this || !CanAdopt(replacement))
        return false;
    TakeFromOldParent(replacement, redraw);
    if (ZVRootWidget* root = GetRootWidget())
        root->NotifyWillRemoveWidget(old);
    // Looked up only now, since hooks run while the root lets go of old may change the list. If
    // old has vanished from it, the exchange ends here.
    const i32 slot = impl->children.IndexOf(old);
    if (slot < 0)
        return false;
    impl->children[static_cast<u32>(slot)] = replacement;
    old->impl->parent = nullptr;
    AdoptChild(replacement, redraw);
    return true;
}

// Tells this widget first, then each subtree in child order. The count is read anew in each round,
// so children that a handler appends are reached too.
void ZVWidget::BroadcastMessage(u32 message, void* data)
{
    OnMessageBroadcast(message, data);
    for (u32 i = 0; i < impl->children.GetCount(); ++i) {
        if (ZVWidget* child = impl->children[i])
            child->BroadcastMessage(message, data);
    }
}

// In the parent's coordinates, whereas GetClientRect gives the same size with its origin at 0, 0.
ZVRect ZVWidget::GetRect() const
{
    return impl->rect;
}
ZVPoint ZVWidget::GetPos() const
{
    return {impl->rect.left, impl->rect.top};
}
ZVRect ZVWidget::GetClientRect() const
{
    return {0, 0, impl->rect.Width(), impl->rect.Height()};
}
ZVRect ZVWidget::GetContentRect()
{
    return GetClientRect();
}

ZVPoint ZVWidget::GetAbsPos() const
{
    return GetPosRelativeTo(nullptr);
}

ZVRect ZVWidget::GetAbsRect() const
{
    const ZVPoint at = GetAbsPos();
    return {at.x, at.y, at.x + impl->rect.Width(), at.y + impl->rect.Height()};
}

// Adds up the positions from this widget to just below ancestor. Null, or a widget that is not
// above this one, sums to the top, whose own position is included. For a widget at {10, 5} in a
// panel at {100, 50}, the answer relative to the panel is {10, 5}, and relative to the panel's
// parent {110, 55}.
ZVPoint ZVWidget::GetPosRelativeTo(const ZVWidget* ancestor) const
{
    ZVPoint sum;
    for (const ZVWidget* at = this; at != nullptr && at != ancestor; at = at->impl->parent) {
        sum.x += at->impl->rect.left;
        sum.y += at->impl->rect.top;
    }
    return sum;
}

ZVRect ZVWidget::GetRectRelativeTo(const ZVWidget* ancestor) const
{
    const ZVPoint at = GetPosRelativeTo(ancestor);
    return {at.x, at.y, at.x + impl->rect.Width(), at.y + impl->rect.Height()};
}

void ZVWidget::SetRect(const ZVRect& rect, bool redraw)
{
    const ZVRect wanted = Normalised(rect);
    ZVRect common = impl->rect;
    common.IntersectWith(wanted);
    // Equality means that the new rect covers the old one, so nothing below is uncovered and one
    // repaint will do: {10, 10, 20, 20} grown to {0, 0, 30, 30}. Moved to {15, 10, 25, 20} it
    // shares only {15, 10, 20, 20} with the old rect and takes the longer way.
    if (common == impl->rect) {
        impl->rect = wanted;
        if (redraw)
            Redraw();
        return;
    }
    // Shrinking or moving uncovers what lay below: hide, move, show again.
    const bool wasVisible = impl->visible;
    Show(false, redraw);
    impl->rect = wanted;
    if (wasVisible)
        Show(true, redraw);
}

void ZVWidget::SetPos(const ZVPoint& point, bool redraw)
{
    const bool wasVisible = impl->visible;
    // Hidden while the old rect still holds, because Redraw paints at the current rect: after the
    // move, the old place would keep its stale picture.
    Show(false, redraw);
    impl->rect = {point.x, point.y, point.x + impl->rect.Width(), point.y + impl->rect.Height()};
    if (wasVisible)
        Show(true, redraw);
}

void ZVWidget::SetRectToFit(bool redraw)
{
    // Starts as all zeros, so the point 0, 0 is part of the result: a single child at {20, 10, 60,
    // 40} gives {0, 0, 60, 40}. Hidden children count too.
    ZVRect box;
    for (u32 i = 0; i < impl->children.GetCount(); ++i) {
        const ZVWidget* child = impl->children[i];
        if (child == nullptr)
            continue;
        const ZVRect& r = child->impl->rect;
        box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    }
    SetRect(box, redraw);
}

// The point is in this widget's coordinates and is not checked against its own rect. Children are
// tried from the topmost down. Where none qualifies, the widget itself answers if it meets mask,
// so a point on an ineligible child falls through to a lower sibling or to the parent.
ZVWidget* ZVWidget::WidgetFromPoint(const ZVPoint& point, u32 mask)
{
    for (u32 i = impl->children.GetCount(); i-- > 0;) {
        ZVWidget* child = impl->children[i];
        if (child == nullptr || !child->impl->visible || !ContainsInclusive(child->impl->rect, point))
            continue;
        const ZVPoint local{point.x - child->impl->rect.left, point.y - child->impl->rect.top};
        if (ZVWidget* hit = child->WidgetFromPoint(local, mask))
            return hit;
    }
    return IsEligible(mask) ? this : nullptr;
}

void ZVWidget::SetVal(i32 value, bool redraw, bool user)
{
    SetValInternal(value, user ? kNotifyValueByUser : kNotifyValueByProgram, redraw);
}

void ZVWidget::SetValInternal(i32 value, eNotify notify, bool redraw)
{
    // SetVal, SetParamVal, SetDisplayVal and SetValRange all end here. Clamping comes first, 40000
    // becoming 32767 in the default range, so hooks and buddy see the stored value. If minimum
    // exceeds maximum, maximum wins, being applied last.
    value = std::min(std::max(value, impl->minimum), impl->maximum);
    // An unchanged value stays silent unless InvalidateVal was called, which forces one more
    // signal and repaint.
    if (value != impl->value || impl->valueInvalidated) {
        // Stored before the signal, so a hook that sets the same value again finds no change and
        // the recursion ends.
        impl->value = value;
        impl->valueInvalidated = false;
        if (notify != kNotifyNone)
            SignalWidgetNotification(notify == kNotifyBuddySync ? kNotifyValueByProgram : notify, nullptr);
        if (redraw)
            Redraw();
    }
    // The buddy is told even when this value did not change. kNotifyBuddySync keeps it from
    // calling back here, while its own hooks hear of a change by program. It clamps to its own
    // range, so the two values can differ.
    if (impl->buddy != nullptr && notify != kNotifyNone && notify != kNotifyBuddySync)
        impl->buddy->SetValInternal(impl->value, kNotifyBuddySync, true);
}

i32 ZVWidget::GetVal() const
{
    return impl->value;
}
i32 ZVWidget::GetMinVal() const
{
    return impl->minimum;
}
i32 ZVWidget::GetMaxVal() const
{
    return impl->maximum;
}

void ZVWidget::SetValRange(i32 minimum, i32 maximum, bool redraw)
{
    impl->minimum = minimum;
    impl->maximum = maximum;
    // Setting the old value again clamps it to the new range: 80 with a range of 0 to 50 becomes
    // 50 and is signalled.
    SetValInternal(impl->value, kNotifyValueByProgram, redraw);
}

void ZVWidget::InvalidateVal()
{
    impl->valueInvalidated = true;
}
bool ZVWidget::IsValInvalidated() const
{
    return impl->valueInvalidated;
}

// Clears both sides, so neither keeps a pointer to a widget that may be deleted next.
void ZVWidget::UnlinkBuddy()
{
    if (impl->buddy == nullptr)
        return;
    if (impl->buddy->impl->buddy == this)
        impl->buddy->impl->buddy = nullptr;
    impl->buddy = nullptr;
}

void ZVWidget::SetBuddy(ZVWidget* buddy)
{
    if (buddy == impl->buddy || buddy == this)
        return;
    UnlinkBuddy();
    if (buddy == nullptr)
        return;
    // Links are mutual and one to one, so a former partner of the new buddy is released first:
    // with A and B linked, C.SetBuddy(B) leaves A without a buddy.
    buddy->UnlinkBuddy();
    impl->buddy = buddy;
    buddy->impl->buddy = this;
}

ZVWidget* ZVWidget::GetBuddy() const
{
    return impl->buddy;
}

// Maps in a straight line between the value range and the outer range. With values 0 to 127 and
// outer 0 to 1, outer 0.5 gives 63.5, rounded to 64. Double arithmetic keeps the span from
// overflowing when the value range covers all of i32.
void ZVWidget::LinearCurve(bool toOuter, i32& widgetValue, float& outerValue, float outerMin, float outerMax,
                           i32 valueMin, i32 valueMax)
{
    if (toOuter) {
        const double span = double(valueMax) - double(valueMin);
        // An empty value range would divide by zero, so it answers the lower outer limit; the
        // other direction treats an empty outer range likewise.
        outerValue = span == 0.0 ? outerMin
                                 : static_cast<float>(outerMin + (double(widgetValue) - valueMin) / span *
                                                                     (double(outerMax) - outerMin));
        return;
    }
    const double outerSpan = double(outerMax) - double(outerMin);
    if (outerSpan == 0.0) {
        widgetValue = valueMin;
        return;
    }
    // The result is not held to the value range: outer 2.0 in the example gives 254, and it is
    // SetValInternal that clamps it.
    widgetValue =
        ToWidgetValue(valueMin + std::floor((outerValue - outerMin) / outerSpan * (double(valueMax) - valueMin) + 0.5));
}

namespace {

// A curve takes both values by reference and fills in the one asked for; false asks for the widget
// value.
i32 OuterToWidget(ZVWidget::Curve curve, float value, float outerMin, float outerMax, i32 valueMin, i32 valueMax)
{
    if (curve == nullptr)
        return ToWidgetValue(value);
    i32 widgetValue = 0;
    curve(false, widgetValue, value, outerMin, outerMax, valueMin, valueMax);
    return widgetValue;
}

float WidgetToOuter(ZVWidget::Curve curve, i32 value, float outerMin, float outerMax, i32 valueMin, i32 valueMax)
{
    if (curve == nullptr)
        return static_cast<float>(value);
    float outer = 0.0f;
    curve(true, value, outer, outerMin, outerMax, valueMin, valueMax);
    return outer;
}

}  // namespace

// Leaves the stored value alone: only later conversions change, and nothing is signalled or
// repainted.
void ZVWidget::SetParamCurve(Curve curve, float minimum, float maximum)
{
    impl->paramCurve = curve;
    impl->paramMin = minimum;
    impl->paramMax = maximum;
}

// The value is kept as an integer, so it may read back rounded: with a linear curve, 0.5 on a
// range of 0 to 127 is stored as 64 and GetParamVal gives about 0.504.
void ZVWidget::SetParamVal(float value, bool redraw, bool user)
{
    SetValInternal(ParamValToWidgetVal(value), user ? kNotifyValueByUser : kNotifyValueByProgram, redraw);
}

float ZVWidget::GetParamVal() const
{
    return WidgetValToParamVal(impl->value);
}

i32 ZVWidget::ParamValToWidgetVal(float value) const
{
    return OuterToWidget(impl->paramCurve, value, impl->paramMin, impl->paramMax, impl->minimum, impl->maximum);
}

float ZVWidget::WidgetValToParamVal(i32 value) const
{
    return WidgetToOuter(impl->paramCurve, value, impl->paramMin, impl->paramMax, impl->minimum, impl->maximum);
}

// Independent of the parameter curve, so one stored value can have different outer values for the
// parameter and for display.
void ZVWidget::SetDisplayCurve(Curve curve, float minimum, float maximum)
{
    impl->displayCurve = curve;
    impl->displayMin = minimum;
    impl->displayMax = maximum;
}

void ZVWidget::SetDisplayVal(float value, bool redraw, bool user)
{
    SetValInternal(DisplayValToWidgetVal(value), user ? kNotifyValueByUser : kNotifyValueByProgram, redraw);
}

float ZVWidget::GetDisplayVal() const
{
    return WidgetValToDisplayVal(impl->value);
}

i32 ZVWidget::DisplayValToWidgetVal(float value) const
{
    return OuterToWidget(impl->displayCurve, value, impl->displayMin, impl->displayMax, impl->minimum, impl->maximum);
}

float ZVWidget::WidgetValToDisplayVal(i32 value) const
{
    return WidgetToOuter(impl->displayCurve, value, impl->displayMin, impl->displayMax, impl->minimum, impl->maximum);
}

void ZVWidget::SetDisplayFormat(DisplayFormat format)
{
    impl->displayFormat = format;
}

void ZVWidget::GetDisplayString(char* buffer, u32 bufferSize, bool flag) const
{
    if (buffer == nullptr || bufferSize == 0)
        return;
    const float value = GetDisplayVal();
    if (impl->displayFormat != nullptr) {
        // The formatter has to keep within bufferSize itself; the NUL written afterwards merely
        // ends a text that filled the buffer. Without a formatter, 0.5 prints as 0.500000, cut to
        // fit.
        impl->displayFormat(value, flag, buffer, bufferSize);
        buffer[bufferSize - 1] = '\0';
    } else {
        std::snprintf(buffer, bufferSize, "%f", double(value));
    }
}

ZVImage* ZVWidget::GetImage() const
{
    return image;
}

void ZVWidget::SetImage(ZVImage* newImage, bool redraw)
{
    // Retained before the old image is released: if both are the same, releasing first could drop
    // its last reference.
    if (newImage != nullptr)
        newImage->Retain();
    if (image != nullptr)
        image->Release();
    image = newImage;
    if (redraw)
        Redraw();
}

void ZVWidget::SetImageIndex(i32 index, bool redraw)
{
    if (index == imageIndex)
        return;
    imageIndex = index;
    if (redraw)
        Redraw();
}

i32 ZVWidget::GetImageIndex() const
{
    return imageIndex;
}
ZVColor ZVWidget::GetBgColor() const
{
    return bgColor;
}

void ZVWidget::SetBgColor(const ZVColor& colour, bool redraw)
{
    bgColor = colour;
    if (redraw)
        Redraw();
}

// When this is true, PrepareBg does not paint the parents behind, nor does DrawWithBackground for
// a widget that is not hidden, so OnDraw then has to fill the whole rect.
bool ZVWidget::IsOpaque()
{
    return (image != nullptr && image->IsOpaque()) || bgColor.alpha == 255;
}

void ZVWidget::SetFocusColor(const ZVColor& colour, bool redraw)
{
    focusColor = colour;
    if (redraw)
        Redraw();
}

ZVColor ZVWidget::GetFocusColor() const
{
    return focusColor;
}

void ZVWidget::Show(bool visible, bool redraw)
{
    if (visible == impl->visible)
        return;
    impl->visible = visible;
    // Needed for hiding as well: Redraw then paints the background and the overlapping siblings
    // where the widget was.
    if (redraw)
        Redraw();
    // Dropped after the flag has changed, so hooks told of the lost focus already find the widget
    // hidden.
    if (!visible && impl->focused)
        SetFocus(false, redraw);
}

// One hidden ancestor is enough for false; impl->visible is just the widget's own switch.
bool ZVWidget::IsVisible() const
{
    for (const ZVWidget* at = this; at != nullptr; at = at->impl->parent) {
        if (!at->impl->visible)
            return false;
    }
    return true;
}

void ZVWidget::Enable(bool enabled, bool redraw)
{
    if (enabled == impl->enabled)
        return;
    impl->enabled = enabled;
    if (redraw)
        Redraw();
    if (!enabled && impl->focused)
        SetFocus(false, redraw);
}

bool ZVWidget::IsEnabled() const
{
    for (const ZVWidget* at = this; at != nullptr; at = at->impl->parent) {
        if (!at->impl->enabled)
            return false;
    }
    return true;
}

// Ignored without the focusable attribute and outside a root's tree. The flag changes before the
// handler and the hooks run, so a hook that sets the same state again returns at once.
void ZVWidget::SetFocus(bool focused, bool redraw)
{
    if (!IsAttrSet(kAttrFocusable) || focused == impl->focused || GetRootWidget() == nullptr)
        return;
    impl->focused = focused;
    if (redraw)
        Redraw();
    OnFocusChange(focused);
    SignalWidgetNotification(kNotifyFocus, nullptr);
}

bool ZVWidget::HasFocus() const
{
    return impl->focused;
}

void ZVWidget::SetAttr(u32 bits, bool on)
{
    impl->attributes = on ? impl->attributes | bits : impl->attributes & ~bits;
    // Without a root the bit alone is kept, and registration follows when AdoptChild attaches the
    // tree to one.
    if ((bits & kAttrTimer) != 0) {
        if (ZVRootWidget* root = GetRootWidget())
            root->RegisterTimerWidget(this, on);
    }
}

bool ZVWidget::IsAttrSet(u32 bits) const
{
    // All the given bits have to be set, not just one of them.
    return (impl->attributes & bits) == bits;
}

// Each bit in mask adds a condition, and a mask of 0 accepts any widget. Hit testing ignores the
// enabled state, so a disabled widget still takes the point. Focus, drops and wheel need their
// attribute on the widget itself, and it and its ancestors enabled and visible.
bool ZVWidget::IsEligible(u32 mask) const
{
    if ((mask & kEligibleHit) != 0 && (IsAttrSet(kAttrMouseTransparent) || !IsVisible()))
        return false;
    const u32 usable[] = {kEligibleFocus, kEligibleDrop, kEligibleWheel};
    const u32 attrs[] = {kAttrFocusable, kAttrAcceptsDrops, kAttrWheel};
    for (u32 i = 0; i < 3; ++i) {
        if ((mask & usable[i]) != 0 && !(IsAttrSet(attrs[i]) && IsEnabled() && IsVisible()))
            return false;
    }
    return true;
}

void ZVWidget::SetDefaultCursor(bool pressed, ZVCursorType cursor)
{
    defaultCursors[pressed ? 1 : 0] = cursor;
}
ZVCursorType ZVWidget::GetDefaultCursor(bool pressed) const
{
    return defaultCursors[pressed ? 1 : 0];
}

ZVWidget* ZVWidget::GetNextWidget(u32 mask) const
{
    const ZVWidget* at = this;
    for (;;) {
        // Parents come before their children: the first child, else the next sibling of the
        // nearest widget up the chain that has one. Where A holds A1 and is followed by B, the
        // order is A, A1, B. At the end the answer is null, without starting over.
        const ZVWidget* next = at->GetChildByIndex(0);
        for (const ZVWidget* up = at; next == nullptr && up != nullptr; up = up->impl->parent)
            next = up->GetNextSibling();
        if (next == nullptr)
            return nullptr;
        if (next->IsEligible(mask))
            return const_cast<ZVWidget*>(next);
        at = next;
    }
}

// A widget without children is its own last descendant.
ZVWidget* ZVWidget::LastDescendant() const
{
    const ZVWidget* at = this;
    while (at->impl->children.GetCount() > 0 && at->GetChildByIndex(static_cast<i32>(at->GetNumChildren()) - 1))
        at = at->GetChildByIndex(static_cast<i32>(at->GetNumChildren()) - 1);
    return const_cast<ZVWidget*>(at);
}

ZVWidget* ZVWidget::GetPrevWidget(u32 mask) const
{
    const ZVWidget* at = this;
    for (;;) {
        // GetNextWidget in reverse. Where A holds A1 and is followed by B, B leads back to A1,
        // then to A, then to the parent.
        const ZVWidget* previous = at->GetPrevSibling();
        at = previous != nullptr ? previous->LastDescendant() : at->impl->parent;
        if (at == nullptr)
            return nullptr;
        if (at->IsEligible(mask))
            return const_cast<ZVWidget*>(at);
    }
}

void ZVWidget::InternalDraw(ZVDrawContext* context, bool withOverlappingSiblings)
{
    // A running animator paints in the widget's place; if its Draw answers true, the widget, its
    // children and the siblings above are all left out.
    if (impl->visible && impl->animator != nullptr && impl->animator->IsActive() && impl->animator->Draw(context))
        return;
    // Expects the origin at the widget's top left. The clip stays until the end, so children and
    // overlapping siblings paint inside this widget's area only.
    context->PushClipRect(GetClientRect());
    if (impl->visible) {
        OnDraw(context);
        for (u32 i = 0; i < impl->children.GetCount(); ++i) {
            ZVWidget* child = impl->children[i];
            if (child == nullptr)
                continue;
            const ZVPoint at = child->GetPos();
            context->OffsetOrigin(at);
            child->InternalDraw(context, false);
            context->OffsetOrigin({-at.x, -at.y});
        }
        OnPostChildDraw(context);
    }
    // Later siblings lie above, and repainting this widget alone would cover them. Their rects are
    // in the parent's coordinates, hence the step back of the origin. Children are drawn with
    // false, since the loop over them reaches their later siblings anyway.
    if (withOverlappingSiblings && impl->parent != nullptr) {
        const ZVPoint at = GetPos();
        context->OffsetOrigin({-at.x, -at.y});
        const ZVPtrArray<ZVWidget>& siblings = impl->parent->impl->children;
        for (u32 i = static_cast<u32>(siblings.IndexOf(this)) + 1; i < siblings.GetCount(); ++i)
            impl->parent->DrawChildAt(context, siblings[i], impl->rect);
        context->OffsetOrigin(at);
    }
    context->PopClip();
}

// Both rects and the context's origin are in this widget's coordinates. Rectangles that merely
// touch do not overlap and are skipped.
void ZVWidget::DrawChildAt(ZVDrawContext* context, ZVWidget* child, const ZVRect& over)
{
    if (child == nullptr || !child->impl->rect.Overlaps(over))
        return;
    const ZVPoint at = child->GetPos();
    context->OffsetOrigin(at);
    child->InternalDraw(context, false);
    context->OffsetOrigin({-at.x, -at.y});
}

// Climbs until a widget is opaque or has no parent, then paints on the way back down. Each level
// draws itself and then the children below the branch being repainted, as far as they overlap it.
void ZVWidget::PrepareBg(ZVDrawContext* context, ZVWidget* child)
{
    if (!IsOpaque() && impl->parent != nullptr) {
        const ZVPoint at = GetPos();
        context->OffsetOrigin({-at.x, -at.y});
        impl->parent->PrepareBg(context, this);
        context->OffsetOrigin(at);
    }
    OnDraw(context);
    const i32 end = GetIndexOfChild(child);
    for (i32 i = 0; i < end; ++i)
        DrawChildAt(context, impl->children[static_cast<u32>(i)], child->impl->rect);
}

// Expects the origin at the widget's top left and restores it. Paints in layers: what lies behind,
// if the widget is hidden or not opaque, then the widget with the siblings above it, then the
// ancestors' overlays from the nearest outwards.
void ZVWidget::DrawWithBackground(ZVDrawContext* context, const ZVRect& clip, bool visibleAncestorsOnly)
{
    const ZVPoint origin = context->GetOrigin();
    context->PushClipRect(clip);
    if (!(IsOpaque() && impl->visible) && impl->parent != nullptr && impl->parent->IsVisible()) {
        const ZVPoint at = GetPos();
        context->OffsetOrigin({-at.x, -at.y});
        impl->parent->PrepareBg(context, this);
        context->SetOrigin(origin);
    }
    InternalDraw(context, true);
    // Overlays of the ancestors (a disabled panel's veil) cover the widget again.
    for (const ZVWidget* at = this; at->impl->parent != nullptr; at = at->impl->parent) {
        context->OffsetOrigin({-at->impl->rect.left, -at->impl->rect.top});
        if (!visibleAncestorsOnly || at->impl->parent->impl->visible)
            at->impl->parent->OnPostChildDraw(context);
    }
    context->SetOrigin(origin);
    context->PopClip();
}

void ZVWidget::Redraw()
{
    // Without a root or a port there is nothing to paint on, so a tree can be built before it is
    // attached. Only the parent's visibility is tested below, because a widget just hidden still
    // has to be painted over.
    ZVRootWidget* root = GetRootWidget();
    ZVWindowPort* port = root != nullptr ? root->GetWindowPort() : nullptr;
    // Inside a hidden parent there is nothing to show.
    if (port == nullptr || (impl->parent != nullptr && !impl->parent->IsVisible()))
        return;
    ZVDrawContext* context = port->AcquireDrawContext();
    if (context == nullptr)
        return;
    // The answer is the number of clips pushed, and as many have to be popped below to leave the
    // context balanced.
    const u32 modalClips = root != this ? root->PrepareDrawContextForModal(context, this) : 0;
    context->SetOrigin(GetAbsPos());
    // The client rect cut to every ancestor's client area, in this widget's coordinates.
    ZVRect clip = GetClientRect();
    ZVPoint offset = GetPos();
    for (const ZVWidget* up = impl->parent; up != nullptr; up = up->impl->parent) {
        // offset is this widget's position within up, so up's area is shifted back by it. At {20,
        // 10} in a parent of 100 by 50, the parent's area is {-20, -10, 80, 40}, which cuts a
        // widget 90 wide to 80.
        clip.IntersectWith({-offset.x, -offset.y, up->impl->rect.Width() - offset.x,
                            up->impl->rect.Height() - offset.y});
        offset.x += up->impl->rect.left;
        offset.y += up->impl->rect.top;
    }
    DrawWithBackground(context, clip, true);
    context->ResetOrigin();
    for (u32 i = 0; i < modalClips; ++i)
        context->PopClip();
    port->ReleaseDrawContext();
    const ZVRect absolute = GetAbsRect();
    port->Invalidate(&absolute);
}

// The caller has to put the origin at the widget's top left. Unlike Redraw, this neither clips to
// the ancestors nor invalidates the port.
void ZVWidget::DrawToContext(ZVDrawContext* context)
{
    if (context != nullptr)
        DrawWithBackground(context, GetClientRect(), false);
}

// There is one callback slot: registering again replaces the former, and null removes it. The
// receiver below has a slot of its own.
void ZVWidget::RegisterNotificationCallback(NotifyCallback callback, void* context)
{
    impl->callback = callback;
    impl->callbackContext = context;
}

void ZVWidget::RegisterNotificationReceiver(INotifyReceiver* receiver, void* context)
{
    impl->receiver = receiver;
    impl->receiverContext = context;
}

// The callback runs before the receiver. widget is where the notification began, a descendant when
// the call comes from OnChildWidgetNotify.
void ZVWidget::TellOwnHooks(eNotify notify, ZVWidget* widget, void* data)
{
    if (impl->callback != nullptr)
        impl->callback(notify, widget, data, impl->callbackContext);
    if (impl->receiver != nullptr)
        impl->receiver->OnWidgetNotify(notify, widget, data, impl->receiverContext);
}

// A hook may delete the widget, or an ancestor with it: the notification then
// goes no further up, since the ones above would be told of a freed widget.
void ZVWidget::SignalWidgetNotification(eNotify notify, void* data)
{
    const NotifyGuard self(this);
    TellOwnHooks(notify, this, data);
    // Alive has to be asked before impl is read, as impl is freed with the widget.
    if (self.Alive() && impl->parent != nullptr)
        impl->parent->OnChildWidgetNotify(notify, this, data);
}

void ZVWidget::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    const NotifyGuard self(this);
    // The sender can be deleted while this widget lives on, so it needs a guard of its own.
    const NotifyGuard sender(child);
    TellOwnHooks(notify, child, data);
    if (self.Alive() && sender.Alive() && impl->parent != nullptr)
        impl->parent->OnChildWidgetNotify(notify, child, data);
}

void ZVWidget::Animate(ZVWidgetAnimator* animator, bool owns)
{
    // A refused animator is not stored, so it stays with the caller even when owns is true.
    if (animator == nullptr || !IsVisible() || impl->animator != nullptr)
        return;
    impl->animator = animator;
    impl->ownsAnimator = owns;
    animator->Begin(this);
    impl->enabledBeforeAnimation = IsEnabled();
    // Disabling also drops the focus, if the widget has it. The timer attribute registers the
    // widget with the root for the ticks that OnTimer handles.
    Enable(false, false);
    SetAttr(kAttrTimer, true);
}

void ZVWidget::OnTimer(u32 nowMs)
{
    ZVWidgetAnimator* animator = impl->animator;
    // Step answers true while the animation goes on; the tick on which it answers false runs the
    // ending below.
    if (animator == nullptr || !animator->IsActive() || animator->Step(nowMs))
        return;
    SetAttr(kAttrTimer, false);
    // impl->animator is still set during Finish, so an Animate call made from there is refused.
    animator->Finish();
    if (impl->ownsAnimator)
        delete animator;
    impl->animator = nullptr;
    impl->ownsAnimator = false;
    // Comes after the animator is cleared, so that a repaint draws the widget itself again.
    Enable(impl->enabledBeforeAnimation, true);
}

bool ZVWidget::HasKVPAttr(u32 group, u32 item) const
{
    return impl->keyValues.Find(KVPKey(group, item)) != nullptr;
}

// A missing key gives a shared empty variant, whose getters answer zero or null, so HasKVPAttr
// need not be asked first. The result refers to the stored value and is not a copy.
const ZVVariant& ZVWidget::GetKVPAttr(u32 group, u32 item) const
{
    static const ZVVariant empty;
    const ZVVariant* found = impl->keyValues.Find(KVPKey(group, item));
    return found != nullptr ? *found : empty;
}

void ZVWidget::SetKVPAttr(u32 group, u32 item, const ZVVariant& value)
{
    if (ZVVariant* found = impl->keyValues.Find(KVPKey(group, item)))
        *found = value;
    else
        impl->keyValues.Insert(KVPKey(group, item), value);
}

// These handlers do nothing, so a derived widget overrides just those it needs.
void ZVWidget::OnDraw(ZVDrawContext*) {}
void ZVWidget::OnPostChildDraw(ZVDrawContext*) {}
void ZVWidget::OnMouseDown(const ZVPoint&, u32, u8) {}
void ZVWidget::OnMouseUp(bool, const ZVPoint&, u32, u8) {}
void ZVWidget::OnMouseDblClk(const ZVPoint&, u32, u8) {}
void ZVWidget::OnMouseWheel(const ZVPoint&, i32, u8) {}
void ZVWidget::OnMouseEnter(const ZVPoint&, u8) {}
void ZVWidget::OnMouseMove(const ZVPoint&, u8) {}
void ZVWidget::OnMouseLeave(const ZVPoint&, u8) {}
void ZVWidget::OnMouseDrag(bool, const ZVPoint&, const ZVPoint&, u8) {}
void ZVWidget::OnKeyDown(eZVKey, u8, bool) {}
void ZVWidget::OnChar(const char*, i32) {}
void ZVWidget::OnKeyUp(eZVKey, u8) {}
void ZVWidget::OnFocusChange(bool) {}
void ZVWidget::OnDropTracking(bool, const ZVPoint&, u8, ZVDragDropData&, ZVDragDropData&, u8, ZVDragAction& action)
{
    // Cleared, not left alone, so nothing from an earlier use of the object remains as this
    // widget's answer.
    action.Clear();
}
void ZVWidget::OnDropLeaving(ZVDragDropData&, ZVDragDropData&) {}
bool ZVWidget::OnDrop(const ZVPoint&, ZVDragDropData&, ZVDragDropData&, const ZVDragAction&)
{
    return false;
}
void ZVWidget::OnEndModal() {}
void ZVWidget::OnMessageBroadcast(u32, void*) {}
