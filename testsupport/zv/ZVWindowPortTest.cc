/*
 * Stands in for a platform window: requests from the widget tree are recorded or answered from
 * state the test has set, and drawing lands in one memory bitmap that pixel reads, captures and
 * screenshots share. Drawing is a strict acquire and release pair over that bitmap. Messages move
 * through a locked queue and reach the handlers only when the test pumps it. A drag runs
 * synchronously, playing the test's callback between its begin and end before the preset outcome
 * is returned.
 */
#include "ZVWindowPortTest.h"

#include "ZVBitmapCapture.h"
#include "ZVTextEditWidget.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

ZVWindowPortTest::ZVWindowPortTest(i32 width, i32 height)
    : context(ZVAcquireMemoryDrawContext(ZVSize{width, height})),
      root(std::make_unique<ZVRootWidget>(this, width, height))
{
    root->Show(true, false);
}

ZVWindowPortTest::~ZVWindowPortTest()
{
    // The tree may still draw while it comes down, so it goes before the bitmap.
    root.reset();
}

void ZVWindowPortTest::SetSize(i32 width, i32 height)
{
    // Only the request is noted; the bitmap and the root keep their sizes.
    sizes.push_back(ZVSize{width, height});
}

ZVDrawContext* ZVWindowPortTest::AcquireDrawContext()
{
    // One holder at a time: a nested acquire gets null and isn't counted, until ReleaseDrawContext
    // clears the flag.
    if (contextTaken || context == nullptr)
        return nullptr;
    contextTaken = true;
    ++acquisitions;
    context->ResetOrigin();
    return context.get();
}

void ZVWindowPortTest::ReleaseDrawContext()
{
    contextTaken = false;
}

void ZVWindowPortTest::Invalidate(const ZVRect* rect)
{
    if (rect == nullptr)
        ++wholeInvalidations;
    else
        invalidations.push_back(*rect);
}

bool ZVWindowPortTest::DoDragDrop(ZVDragDropData& localData, ZVDragDropData& pasteboardData, u8, ZVImage*,
                                  const ZVPoint&, ZVDragAction* action, DragCursorCallback cursorCallback,
                                  void* cursorContext)
{
    ++dragCount;
    // The outcome is read after this callback, so a SetDragOutcome call made inside it already
    // applies to the current drag.
    if (duringDrag) {
        BeginDrag(localData, pasteboardData, cursorCallback, cursorContext);
        duringDrag();
        EndDrag();
    }
    // After a failed drag the caller's action stays untouched.
    if (dragSucceeds && action != nullptr)
        *action = dragAction;
    return dragSucceeds;
}

void ZVWindowPortTest::SetDragOutcome(bool succeeded, const ZVDragAction& action)
{
    dragSucceeds = succeeded;
    dragAction = action;
}

bool ZVWindowPortTest::PostMsg(u32 message, void* data)
{
    std::lock_guard<std::mutex> hold(queueLock);
    queue.push_back(Message{message, data});
    return true;
}

void ZVWindowPortTest::SetMsgHandler(MsgCallback callback, void* callbackContext)
{
    msgCallback = callback;
    msgCallbackContext = callbackContext;
}

void ZVWindowPortTest::SetMsgHandler(IMsgHandler* handler, void* handlerContext)
{
    msgHandler = handler;
    msgHandlerContext = handlerContext;
}

u32 ZVWindowPortTest::Pump()
{
    // Handlers run on a swapped-out batch with the lock released, so they can call PostMsg without
    // deadlocking; what they post waits for the next Pump and isn't in this count.
    std::deque<Message> waiting;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        waiting.swap(queue);
    }
    for (const Message& message : waiting) {
        // With both kinds of handler set, each message goes to both, callback first.
        if (msgCallback != nullptr)
            msgCallback(message.id, message.data, msgCallbackContext);
        if (msgHandler != nullptr)
            msgHandler->OnWindowMsg(message.id, message.data, msgHandlerContext);
    }
    return static_cast<u32>(waiting.size());
}

ZVImage* ZVWindowPortTest::CaptureImage(const ZVRect& rect)
{
    return context == nullptr ? nullptr : ZVCaptureBitmapRect(context->GetBitmap(), rect);
}

void ZVWindowPortTest::EngageEditBox(ZVTextEditWidget* widget)
{
    editBoxRequests.push_back(widget);
    // The first widget keeps the box; a later request is recorded but doesn't replace it.
    if (engagedEditWidget == nullptr)
        engagedEditWidget = widget;
}

void ZVWindowPortTest::EndEditBox(const ZVWidget* removed)
{
    // Walks up from the engaged widget, so removing any of its ancestors ends the session too.
    for (const ZVWidget* at = engagedEditWidget; at != nullptr; at = at->GetParent()) {
        if (at == removed) {
            engagedEditWidget = nullptr;
            return;
        }
    }
}

void ZVWindowPortTest::ClearRecord()
{
    // Clears the record only: queued messages, the engaged widget, the drag outcome and a taken
    // context survive.
    invalidations.clear();
    wholeInvalidations = 0;
    cursors.clear();
    sizes.clear();
    acquisitions = 0;
    editBoxRequests.clear();
    dragCount = 0;
    dragCursors.clear();
}

u32 ZVWindowPortTest::GetPixel(const ZVPoint& at) const
{
    u8* pixels = nullptr;
    if (context == nullptr || at.x < 0 || at.y < 0 ||
        context->GetBitmap().GetSubImageBits(static_cast<u32>(at.x), static_cast<u32>(at.y), 1, 1, &pixels) != 1) {
        delete[] pixels;
        // A failed read looks the same as a fully transparent pixel.
        return 0;
    }
    // Bytes arrive as alpha, red, green, blue: FF 28 5A C8 becomes 0xFF285AC8.
    const u32 argb = (u32(pixels[0]) << 24) | (u32(pixels[1]) << 16) | (u32(pixels[2]) << 8) | u32(pixels[3]);
    delete[] pixels;
    return argb;
}

std::string ZVWindowPortTest::SaveScreenshot(const char* name) const
{
    if (context == nullptr || name == nullptr)
        return {};
    const char* fromEnvironment = std::getenv("QUORVEL_SCREENSHOT_DIR");
    // A variable set to an empty string counts as unset.
    const std::filesystem::path folder =
        fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : QV_SCREENSHOT_DIR;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return {};
    const std::string path = (folder / (std::string(name) + ".png")).string();
    cairo_surface_t* surface = context->GetBitmap().CreateImage();
    if (surface == nullptr)
        return {};
    // Pending drawing must reach the surface before its pixels are written out.
    cairo_surface_flush(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? path : std::string();
}
