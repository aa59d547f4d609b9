// ZVProbeWidget: a widget for the toolkit's suites that writes every handler
// call it receives into a shared log, fills itself with its background colour
// and counts its draws. ZVNotifyLog records notifications seen by a callback.
#pragma once

#include "ZVDrawContext.h"
#include "ZVWidget.h"

#include <string>
#include <vector>

// Turns handler calls into lines of text made of widget id, event and detail, so a test can
// compare one string with the sequence it expects. The test owns a ZVEventLog and hands its
// address to one or more widgets; their handlers go through the private Log, and
// ZVLogNotifications adds notification lines to the same log, which keeps the order of events
// across widgets. Drawing leaves no line, only a count. The log must outlive the widgets and
// callbacks that point at it.
struct ZVEventLog {
    std::vector<std::string> lines;

    void Add(const std::string& line) { lines.push_back(line); }
    std::string Joined() const
    {
        std::string all;
        // The separator is added only once all holds text, so the lines a and b give "a | b" and
        // an empty log gives an empty string.
        for (const std::string& line : lines)
            all += (all.empty() ? "" : " | ") + line;
        return all;
    }
};

inline std::string ZVPointText(const ZVPoint& p)
{
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

class ZVProbeWidget : public ZVWidget {
public:
    ZVProbeWidget(u32 id, const ZVRect& rect, ZVEventLog* log, const ZVColor& bg = ZVColor{0, 0, 0, 0})
        : ZVWidget(id, rect, bg, nullptr), log(log)
    {
    }

    u32 GetTypeID() const override { return QvFourCC("prob"); }
    void OnDraw(ZVDrawContext* context) override
    {
        // Counted before the alpha test, so a widget with the default transparent background still
        // counts its draws.
        ++draws;
        if (bgColor.alpha != 0)
            context->FillRect(GetClientRect(), bgColor);
    }
    void OnMouseDown(const ZVPoint& p, u32 button, u8) override
    {
        Log("down", ZVPointText(p) + " b" + std::to_string(button));
    }
    void OnMouseUp(bool inside, const ZVPoint& p, u32 button, u8) override
    {
        Log("up", std::string(inside ? "in " : "out ") + ZVPointText(p) + " b" + std::to_string(button));
    }
    void OnMouseDblClk(const ZVPoint& p, u32, u8) override { Log("dbl", ZVPointText(p)); }
    void OnMouseWheel(const ZVPoint& p, i32 delta, u8) override
    {
        Log("wheel", ZVPointText(p) + " " + std::to_string(delta));
    }
    void OnMouseEnter(const ZVPoint& p, u8) override { Log("enter", ZVPointText(p)); }
    void OnMouseMove(const ZVPoint& p, u8) override { Log("move", ZVPointText(p)); }
    void OnMouseLeave(const ZVPoint& p, u8) override { Log("leave", ZVPointText(p)); }
    void OnMouseDrag(bool inside, const ZVPoint& press, const ZVPoint& now, u8) override
    {
        Log("drag", std::string(inside ? "in " : "out ") + ZVPointText(press) + " " + ZVPointText(now));
    }
    void OnKeyDown(eZVKey key, u8, bool repeat) override
    {
        Log("keydown", std::to_string(key) + (repeat ? " repeat" : ""));
    }
    void OnKeyUp(eZVKey key, u8) override { Log("keyup", std::to_string(key)); }
    // Takes length bytes and needs no closing NUL; length must not be negative, as the cast would
    // make it huge.
    void OnChar(const char* utf8, i32 length) override { Log("char", std::string(utf8, static_cast<size_t>(length))); }
    void OnTimer(u32 nowMs) override
    {
        Log("timer", std::to_string(nowMs));
        // The base handler runs after the line is added, so anything it sets off is logged later.
        ZVWidget::OnTimer(nowMs);
    }
    void OnFocusChange(bool focused) override { Log("focus", focused ? "on" : "off"); }
    void OnEndModal() override { Log("endmodal", ""); }
    void OnMessageBroadcast(u32 message, void*) override { Log("broadcast", std::to_string(message)); }
    void OnDropTracking(bool entered, const ZVPoint& p, u8, ZVDragDropData&, ZVDragDropData&, u8,
                        ZVDragAction& action) override
    {
        Log("droptrack", std::string(entered ? "entered " : "") + ZVPointText(p));
        // Offers a copy on each call, entered or not, whatever the data; OnDrop likewise answers
        // true.
        action.action = ZVDragAction::kCopy;
    }
    void OnDropLeaving(ZVDragDropData&, ZVDragDropData&) override { Log("dropleave", ""); }
    bool OnDrop(const ZVPoint& p, ZVDragDropData&, ZVDragDropData&, const ZVDragAction&) override
    {
        Log("drop", ZVPointText(p));
        return true;
    }

    int draws = 0;

private:
    void Log(const char* what, const std::string& detail)
    {
        // A null log drops the line. An event without detail gets no trailing space: widget 7
        // gives "7 endmodal".
        if (log != nullptr)
            log->Add(std::to_string(GetID()) + " " + what + (detail.empty() ? "" : " " + detail));
    }

    ZVEventLog* log;
};

// Registers on a widget a callback that writes "n<notify> <sender id>".
inline void ZVLogNotifications(ZVWidget* widget, ZVEventLog* log)
{
    // The lambda captures nothing; the log reaches it as the context pointer, so log must not be
    // null here.
    widget->RegisterNotificationCallback(
        [](ZVWidget::eNotify notify, ZVWidget* sender, void*, void* context) {
            static_cast<ZVEventLog*>(context)->Add("n" + std::to_string(notify) + " " +
                                                   std::to_string(sender->GetID()));
        },
        log);
}
