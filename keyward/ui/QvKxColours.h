// The colours of the main window's panels, and the table of every caption
// and label colour over the ground it is drawn on (a panel's colour, a
// list's, a button face of tools/make_keyward_images.py in each state), which
// the suite holds to readable contrast.
#pragma once

#include "ZVTypes.h"

constexpr ZVColor kQvKxWhite{255, 255, 255, 255};
constexpr ZVColor kQvKxBlack{0, 0, 0, 255};
constexpr ZVColor kQvKxClear{0, 0, 0, 0};
constexpr ZVColor kQvKxFrame{128, 128, 128, 255};

// Panels.
constexpr ZVColor kQvKxTopGround{96, 0, 0, 255};
constexpr ZVColor kQvKxNavGround{214, 214, 214, 255};
constexpr ZVColor kQvKxDeviceGround{0xE8, 0xE4, 0xDC, 255};  // the device panel's picture

// The device and web lists: dark red entries on white; the selected entry
// white on dark red; the hovered link bright red.
constexpr ZVColor kQvKxListGround{255, 255, 255, 255};
constexpr ZVColor kQvKxListText{137, 2, 15, 255};
constexpr ZVColor kQvKxSelectedText{255, 255, 255, 255};
constexpr ZVColor kQvKxSelectedGround{137, 2, 15, 255};
constexpr ZVColor kQvKxHoverText{232, 0, 0, 255};

// Button faces by state (normal, pressed, focused, highlighted), as the
// pictures draw them: focus adds a ring, never a brighter face.
struct QvKxButtonFaces {
    ZVColor states[4];
};
constexpr QvKxButtonFaces kQvKxScanFaces{
    {{236, 236, 236, 255}, {204, 204, 204, 255}, {236, 236, 236, 255}, {250, 250, 250, 255}}};
constexpr QvKxButtonFaces kQvKxNoticeFaces{
    {{30, 70, 140, 255}, {20, 50, 105, 255}, {30, 70, 140, 255}, {44, 88, 166, 255}}};
constexpr QvKxButtonFaces kQvKxTopFaces{
    {{150, 20, 30, 255}, {110, 10, 20, 255}, {150, 20, 30, 255}, {172, 34, 44, 255}}};

// A text colour over its ground, by what it is.
struct QvKxTextOnGround {
    const char* what;
    ZVColor text;
    ZVColor ground;
};

// The button strips' picture ids with their faces and caption colour.
struct QvKxButtonLook {
    const char* what;
    u32 pictureId;
    const QvKxButtonFaces& faces;
    ZVColor caption;
};
constexpr QvKxButtonLook kQvKxButtonLooks[] = {
    {"Scan", 0x10021, kQvKxScanFaces, kQvKxBlack},
    {"Update Now", 0x10022, kQvKxNoticeFaces, kQvKxWhite},
    {"top panel", 0x10023, kQvKxTopFaces, kQvKxWhite},
};

// Every label that is not a button caption.
constexpr QvKxTextOnGround kQvKxLabels[] = {
    {"status and progress", kQvKxWhite, kQvKxTopGround}, {"list titles", kQvKxBlack, kQvKxNavGround},
    {"list entry", kQvKxListText, kQvKxListGround},      {"selected entry", kQvKxSelectedText, kQvKxSelectedGround},
    {"hovered link", kQvKxHoverText, kQvKxListGround},   {"device rows and notice", kQvKxBlack, kQvKxDeviceGround},
};
