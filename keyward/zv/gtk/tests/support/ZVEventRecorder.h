// A focusable widget that takes wheel input and writes down every event the
// root hands it, one line each ("down 0 30,40 m0", "wheel 1", "key-down 52
// m1", "char é"), so a suite compares what the tree received with a table.
// Owned by its parent; test thread only.
#pragma once

#include "ZVWidget.h"

#include <string>
#include <vector>

class ZVEventRecorder : public ZVWidget {
public:
    explicit ZVEventRecorder(const ZVRect& rect) : ZVWidget(1, rect, ZVColor{250, 250, 250, 255}, nullptr)
    {
        SetAttr(kAttrFocusable | kAttrWheel, true);
    }

    u32 GetTypeID() const override { return 0x72656364; }  // 'recd'

    void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers) override
    {
        Mouse("down", point, button, modifiers);
    }
    void OnMouseUp(bool, const ZVPoint& point, u32 button, u8 modifiers) override
    {
        Mouse("up", point, button, modifiers);
    }
    void OnMouseDblClk(const ZVPoint& point, u32 button, u8 modifiers) override
    {
        Mouse("double", point, button, modifiers);
    }
    void OnMouseWheel(const ZVPoint&, i32 delta, u8) override { events.push_back("wheel " + std::to_string(delta)); }
    void OnMouseDrag(bool, const ZVPoint&, const ZVPoint& current, u8) override
    {
        events.push_back("drag " + std::to_string(current.x) + "," + std::to_string(current.y));
    }
    void OnKeyDown(eZVKey key, u8 modifiers, bool repeat) override
    {
        Key(repeat ? "key-repeat" : "key-down", key, modifiers);
    }
    void OnKeyUp(eZVKey key, u8 modifiers) override { Key("key-up", key, modifiers); }
    void OnChar(const char* utf8, i32 length) override
    {
        events.push_back("char " + std::string(utf8, static_cast<size_t>(length)));
    }
    void OnMessageBroadcast(u32 message, void*) override { messages.push_back(message); }
    void OnTimer(u32 nowMs) override { ticks.push_back(nowMs); }

    std::vector<std::string> events;
    std::vector<u32> messages;
    std::vector<u32> ticks;

private:
    void Mouse(const char* what, const ZVPoint& point, u32 button, u8 modifiers)
    {
        events.push_back(std::string(what) + " " + std::to_string(button) + " " + std::to_string(point.x) + "," +
                         std::to_string(point.y) + " m" + std::to_string(modifiers));
    }
    void Key(const char* what, eZVKey key, u8 modifiers)
    {
        events.push_back(std::string(what) + " " + std::to_string(key) + " m" + std::to_string(modifiers));
    }
};
