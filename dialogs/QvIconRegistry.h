// QvIconRegistry: the process-wide table of icons that image controls and
// list cells find by a creator code and a four-character type. A program's
// bundle icons are PNG files in "Contents/Resources/icons/", each registered
// under the type its name gives; the system types under the creator 'macs'
// ('stop', 'caut', 'note', 'ques') are the icon theme's dialog icons.
// Registrations are counted per icon, so two owners that register the same
// files unregister in balance. UI thread.
#pragma once

#include "QvTypes.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class QvBundle;

constexpr u32 kQvSystemIconCreator = QvFourCC("macs");

class QvIconRegistry {
public:
    static QvIconRegistry& Instance();

    // The type that an icon file's name (no folder, no extension) gives: its
    // first up to four bytes, padded with zero bytes; 0 unless the first is
    // an upper-case letter.
    static u32 TypeOfFileName(const std::string& name);

    // The creator under which a control finds the icon of type: the
    // program's (PzDialog's) when the type's first character is an upper-case
    // letter, the system's otherwise.
    static u32 CreatorOfType(u32 type);

    // The theme icon name of a system type ("dialog-warning" for 'caut');
    // null for another type.
    static const char* SystemIconName(u32 type);

    // Registers the image of file once more under creator and type; false
    // (nothing registered) when the file does not decode as an image.
    [[nodiscard]] bool Register(u32 creator, u32 type, const std::string& file);
    // Takes one registration away; the icon goes with the last.
    void Unregister(u32 creator, u32 type);
    bool IsRegistered(u32 creator, u32 type) const;

    // Registers every icon file of bundle under creator; the types registered.
    [[nodiscard]] std::vector<u32> RegisterBundleIcons(const QvBundle& bundle, u32 creator);

    // A new reference to the icon: a registered one, or for a system type the
    // theme's icon at size pixels; null when there is none.
    GdkPixbuf* LoadIcon(u32 creator, u32 type, int size) const;

private:
    struct Entry {
        GdkPixbuf* image = nullptr;  // owned
        u32 registrations = 0;
    };
    QvIconRegistry() = default;

    std::map<std::pair<u32, u32>, Entry> icons;
};
