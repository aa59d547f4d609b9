// QvNSImageViewAdapter: a GtkImage, or a QvIndexedImageView whose value is
// the frame shown. Images come by name from the bundle's Resources folder
// as PNG files (message 1: with rows and columns of frames; message 2: an
// icon name, also looked up as a PNG). Owned by the dialog core; UI thread.
#pragma once

#include "QvNSControlAdapter.h"

#include <string>

class QvNSImageViewAdapter : public QvNSControlAdapter {
public:
    QvNSImageViewAdapter(GtkWidget* view, QvDlgImplCocoa* impl, u32 tag);

    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

    // The PNG file for an image name in the bundle's Resources; "" for a name
    // that could reach outside that folder.
    static std::string ImagePath(const char* name);

protected:
    i32 IntValue() override;
    void SetIntValue(i32 index) override;

private:
    // Shows the image; false when it could not be loaded.
    bool SetImage(const char* name, i32 rows, i32 columns);
};
