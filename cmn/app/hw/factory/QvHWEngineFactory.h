// The one choice of update engine: by device id and kind of firmware item for
// the flash and file flows and the file dialogs, by the device's USB side for
// the USB firmware flow. The table is data here, so no caller keeps a copy.
// Any thread; the engines made belong to the caller.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWEngineTransports.h"
#include "QvHWUpdateEngine.h"

#include <memory>
#include <optional>

// The release list's kinds of firmware item.
enum class QvHWItemKind : u32 {
    kUsbFirmware = 2,
    kFlash = 3,
};

// The engine class of a device id and kind, and the extension of its files.
struct QvHWEngineChoice {
    const char* className;
    const char* extension;
};

// Nothing for a device id and kind without an engine.
std::optional<QvHWEngineChoice> FindEngineChoice(u32 deviceID, QvHWItemKind kind);
inline std::optional<QvHWEngineChoice> FindFlashEngineChoice(u32 deviceID)
{
    return FindEngineChoice(deviceID, QvHWItemKind::kFlash);
}

// The USB firmware engine's class: a device whose USB firmware comes from the
// server gets the server-driven engine, otherwise the USB product id
// decides; null for none.
const char* FindUsbFirmwareEngineClass(bool firmwareFromServer, u16 usbProductID);

// The engine of a device id and kind, or null when the pair has none. Built
// without transports it serves only GetFileFilter.
std::unique_ptr<QvHWUpdateEngine> MakeEngine(u32 deviceID, QvHWItemKind kind, const QvHWEngineTransports& transports);
// The flash engine of the device id, or null when the id has none.
std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32 deviceID, const QvHWEngineTransports& transports);
// The USB firmware engine, or null as above.
std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool firmwareFromServer, u16 usbProductID,
                                                        const QvHWEngineTransports& transports);

// The phases of a device whose update takes several runs of one engine; null
// for a device updated in one run.
const IQvHWUpdatePhases* FindUpdatePhases(u32 deviceID);
