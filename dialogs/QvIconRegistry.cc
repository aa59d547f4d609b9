/*
 * Keeps decoded icon images in one map, keyed by creator and type. RegisterBundleIcons lists a
 * bundle's icon folder, derives a type from each file name and hands the file to Register, which
 * decodes it on the first registration and afterwards just counts. Unregister counts down and
 * releases the image at zero. LoadIcon looks in that map first and turns to the icon theme for
 * system types.
 */
#include "QvIconRegistry.h"

#include "PzDialog.h"
#include "QvBundle.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace {

constexpr const char* kIconFolder = "/Contents/Resources/icons";
constexpr const char* kIconExtension = ".png";

struct SystemIcon {
    u32 type;
    const char* name;
};
constexpr SystemIcon kSystemIcons[] = {
    {QvFourCC("stop"), "dialog-error"},
    {QvFourCC("caut"), "dialog-warning"},
    {QvFourCC("note"), "dialog-information"},
    {QvFourCC("ques"), "dialog-question"},
};

// The icon files of the folder, sorted so that registration order is stable.
std::vector<std::string> IconFileNames(const std::string& folder)
{
    std::vector<std::string> names;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (dir == nullptr)
        return names;
    while (const gchar* name = g_dir_read_name(dir)) {
        if (g_str_has_suffix(name, kIconExtension))
            names.emplace_back(name);
    }
    g_dir_close(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

QvIconRegistry& QvIconRegistry::Instance()
{
    // Allocated once and never destroyed, so the registry stays usable while other static objects
    // are torn down at exit.
    static QvIconRegistry& registry = *new QvIconRegistry;
    return registry;
}

u32 QvIconRegistry::TypeOfFileName(const std::string& name)
{
    if (name.empty() || name[0] < 'A' || name[0] > 'Z')
        return 0;
    u8 bytes[4] = {};
    // "Doc" gives 'D', 'o', 'c', 0, while "Document" is cut to "Docu".
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 4), bytes);
    return QvFourCCFromBytes(bytes);
}

u32 QvIconRegistry::CreatorOfType(u32 type)
{
    const u32 first = type >> 24;
    return first >= 'A' && first <= 'Z' ? PzDialog::GetCreatorCode() : kQvSystemIconCreator;
}

const char* QvIconRegistry::SystemIconName(u32 type)
{
    for (const SystemIcon& icon : kSystemIcons) {
        if (icon.type == type)
            return icon.name;
    }
    return nullptr;
}

bool QvIconRegistry::Register(u32 creator, u32 type, const std::string& file)
{
    // The lookup creates an empty entry for a new pair. If decoding fails it must go again, or
    // LoadIcon would take a reference to a null image.
    Entry& entry = icons[{creator, type}];
    if (entry.registrations == 0) {
        entry.image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        if (entry.image == nullptr) {
            icons.erase({creator, type});
            return false;
        }
    }
    ++entry.registrations;
    return true;
}

void QvIconRegistry::Unregister(u32 creator, u32 type)
{
    const auto found = icons.find({creator, type});
    if (found == icons.end() || --found->second.registrations != 0)
        return;
    g_object_unref(found->second.image);
    icons.erase(found);
}

bool QvIconRegistry::IsRegistered(u32 creator, u32 type) const
{
    return icons.count({creator, type}) != 0;
}

std::vector<u32> QvIconRegistry::RegisterBundleIcons(const QvBundle& bundle, u32 creator)
{
    const std::string folder = bundle.GetPath() + kIconFolder;
    std::vector<u32> types;
    for (const std::string& file : IconFileNames(folder)) {
        const u32 type = TypeOfFileName(file.substr(0, file.size() - std::char_traits<char>::length(kIconExtension)));
        // "Docs.png" and "DocsLarge.png" both give "Docs"; the first in sorted order wins.
        // Registering the second too would count two for a type returned once, so a single
        // Unregister would leave the icon behind.
        if (type != 0 && std::find(types.begin(), types.end(), type) == types.end() &&
            Register(creator, type, folder + "/" + file))
            types.push_back(type);
    }
    return types;
}

GdkPixbuf* QvIconRegistry::LoadIcon(u32 creator, u32 type, int size) const
{
    // A registered image comes at its own size, since size applies just to the theme lookup, and
    // it takes precedence over a theme icon.
    if (const auto found = icons.find({creator, type}); found != icons.end())
        return GDK_PIXBUF(g_object_ref(found->second.image));
    const char* themeName = creator == kQvSystemIconCreator ? SystemIconName(type) : nullptr;
    if (themeName == nullptr)
        return nullptr;
    return gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), themeName, size, GtkIconLookupFlags(0), nullptr);
}
