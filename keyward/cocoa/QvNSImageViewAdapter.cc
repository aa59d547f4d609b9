/*
 * Loads a PNG from the bundle by name and shows it in either kind of image widget. Both messages
 * run through SetImage, which gets the file from ImagePath and differs only in the frame grid
 * passed on. The value calls reach the frame index of an indexed view; a plain image reads as 0
 * and ignores a set.
 */
#include "QvNSImageViewAdapter.h"

#include "PzDialog.h"
#include "QvBundle.h"
#include "QvDialogCodes.h"
#include "QvDlgCtrlMessages.h"
#include "QvIndexedImageView.h"

#include <algorithm>
#include <cstring>

QvNSImageViewAdapter::QvNSImageViewAdapter(GtkWidget* view, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(view, impl, tag)
{
}

i32 QvNSImageViewAdapter::SendMsg(u32 message, i32 a, i32 b, float, float, void* p, void*)
{
    const char* name = static_cast<const char*>(p);
    if (message == QvImageMsg::kShowPng) {
        // Here a is the number of rows and b the number of columns.
        const bool shown = SetImage(name, a, b);
        SetLastError(shown ? kQvOK : kQvErrCtrlStore);
        return shown ? 0 : -1;
    }
    if (message == QvIconMsg::kShowIcon) {
        // The icon form answers 1 instead of failing.
        SetLastError(kQvOK);
        return SetImage(name, 1, 1) ? 0 : 1;
    }
    return UnknownMessage();
}

std::string QvNSImageViewAdapter::ImagePath(const char* name)
{
    // A slash would let the name leave the Resources folder; an empty result makes SetImage fail
    // before any file is opened.
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0)
        return {};
    // The dialog's own bundle goes first, and the main bundle serves when none is set.
    const QvBundle* bundle = PzDialog::GetBundle() != nullptr ? PzDialog::GetBundle() : QvBundle::Main();
    if (bundle == nullptr)
        return {};
    std::string file = name;
    constexpr std::string_view kIcns = ".icns";
    // Maps the name to a PNG: "warn.icns" and "warn" both become "warn.png", while "warn.png"
    // stays. The strict size test keeps a bare ".icns" from shrinking to nothing.
    if (file.size() > kIcns.size() && file.compare(file.size() - kIcns.size(), kIcns.size(), kIcns) == 0)
        file.resize(file.size() - kIcns.size());
    constexpr std::string_view kPng = ".png";
    if (file.size() <= kPng.size() || file.compare(file.size() - kPng.size(), kPng.size(), kPng) != 0)
        file += kPng;
    return bundle->GetPath() + "/Contents/Resources/" + file;
}

i32 QvNSImageViewAdapter::IntValue()
{
    if (QV_IS_INDEXED_IMAGE_VIEW(View()))
        return QvIndexedImageViewGetIndex(QV_INDEXED_IMAGE_VIEW(View()));
    return 0;
}

void QvNSImageViewAdapter::SetIntValue(i32 index)
{
    if (QV_IS_INDEXED_IMAGE_VIEW(View()))
        QvIndexedImageViewSetIndex(QV_INDEXED_IMAGE_VIEW(View()), index);
}

bool QvNSImageViewAdapter::SetImage(const char* name, i32 rows, i32 columns)
{
    const std::string path = ImagePath(name);
    if (path.empty())
        return false;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (image == nullptr)
        return false;
    if (QV_IS_INDEXED_IMAGE_VIEW(View()))
        QvIndexedImageViewSetImage(QV_INDEXED_IMAGE_VIEW(View()), image, u32(std::max(rows, 0)),
                                   u32(std::max(columns, 0)));
    else if (GTK_IS_IMAGE(View()))
        gtk_image_set_from_pixbuf(GTK_IMAGE(View()), image);
    // Drops the reference gained by loading; a GtkImage holds one of its own.
    g_object_unref(image);
    return true;
}
