// ZVWindowPortZVView: the window port of a ZVView. It owns the tree's root
// widget, the off-screen bitmap of the view's size with the draw context on
// it, the message channel, the custom cursor and the two drag cursors, and
// turns the view's input into root widget calls; drags run through the view
// (ZVViewDrag) with the drop rules of ZVDragDropPort. The view owns it. User-interface thread only,
// except PostMsg, which goes through the channel any thread may hold.
#pragma once

#include "BitmapContext.h"
#include "ZVDragDropPort.h"
#include "ZVDrawContextCG.h"
#include "ZVMsgChannel.h"
#include "ZVRootWidget.h"

#include <gdk/gdk.h>

#include <memory>

class ZVView;

class ZVWindowPortZVView final : public ZVDragDropPort {
public:
    ZVWindowPortZVView(ZVView& view, i32 width, i32 height);
    ~ZVWindowPortZVView() override;
    ZVWindowPortZVView(const ZVWindowPortZVView&) = delete;
    ZVWindowPortZVView& operator=(const ZVWindowPortZVView&) = delete;

    // The view's overlay widget, and its toplevel window (null when none).
    void* GetPlatformHandle() override;
    void* GetPlatformWindowHandle() override;
    ZVRootWidget* GetRootWidget() override { return root.get(); }
    void SetSize(i32 width, i32 height) override;
    ZVDrawContext* AcquireDrawContext() override;
    void ReleaseDrawContext() override;
    void Invalidate(const ZVRect* rect) override;
    // Runs a GTK drag from the last press or drag over the view, with the
    // image at alpha 0.35 under the pointer at its grab point; returns when
    // the drag is over.
    bool DoDragDrop(ZVDragDropData& localData, ZVDragDropData& pasteboardData, u8 allowedActions, ZVImage* image,
                    const ZVPoint& grabPoint, ZVDragAction* action, DragCursorCallback cursorCallback,
                    void* context) override;
    void AcceptDrops(bool accept) override;
    bool PostMsg(u32 message, void* data) override;
    void SetMsgHandler(MsgCallback callback, void* context) override;
    void SetMsgHandler(IMsgHandler* handler, void* context) override;
    [[nodiscard]] ZVImage* CaptureImage(const ZVRect& rect) override;
    void EngageEditBox(ZVTextEditWidget* widget) override;
    void EndEditBox(const ZVWidget* removed) override;
    void SetCursor(ZVCursorType type) override;

    // The channel posters on other threads keep; it drops posts once the
    // port is gone.
    std::shared_ptr<ZVMsgChannel> GetMsgChannel() const { return channel; }
    ZVTextEditWidget* GetEngagedEditWidget() const { return editWidget; }
    const BitmapContext* GetBitmap() const { return bitmap.get(); }

    // The view's input, in toolkit pixels.
    void HandleMouseDown(u32 clickCount, bool secondary, const ZVPoint& point, u8 modifiers);
    void HandleMouseUp(bool secondary, const ZVPoint& point, u8 modifiers);
    void HandleMouseMove(const ZVPoint& point, u8 modifiers);
    void HandleMouseWheel(i32 steps, const ZVPoint& point, u8 modifiers);
    void HandleKeyDown(eZVKey key, u8 modifiers, bool repeat);
    void HandleKeyUp(eZVKey key, u8 modifiers);
    void HandleCharEvent(const char* utf8, i32 length);
    void HandleTimer(u32 milliseconds);
    void HandleTextEntered(const char* text);
    void HandleTextUpdated(const char* text);
    void HandleTextSessionEnded();
    i32 HandleMsg(const MsgDataObj& message);
    // The view's new size: a new bitmap, the root resized and redrawn, and
    // kMsgSizeChanged broadcast to the tree.
    void HandleSizeChange();
    // Paints the bitmap into the view's Cairo context (GTK clips it to
    // what needs drawing).
    void Draw(cairo_t* cr);

    static constexpr u32 kMsgSizeChanged = 0x80000000;

    // A new surface of the image's size holding it drawn at alpha (an empty
    // 1 x 1 one without an image); the caller destroys it.
    static cairo_surface_t* CreateNSImageFromZVImage(ZVImage* image, double alpha);

private:
    void MakeBitmap(i32 width, i32 height);
    void ShowDragCursor(eDragCursor picture, ZVCursorType type) override;
    // A new reference to the cursor of the type (the custom one made once).
    GdkCursor* NewCursor(ZVCursorType type);

    ZVView& view;
    std::unique_ptr<BitmapContext> bitmap;
    ZVDrawContextCG drawContext;
    bool contextTaken = false;
    std::unique_ptr<ZVRootWidget> root;
    ZVTextEditWidget* editWidget = nullptr;
    GdkCursor* customCursor = nullptr;
    GdkCursor* copyCursor = nullptr;
    GdkCursor* noDropCursor = nullptr;
    MsgCallback msgCallback = nullptr;
    void* msgCallbackContext = nullptr;
    IMsgHandler* msgHandler = nullptr;
    void* msgHandlerContext = nullptr;
    std::shared_ptr<ZVMsgChannel> channel;
};
