// QvPixbufRef: one counted reference to a GdkPixbuf (or none), copied and
// released as a value, so that images can sit in standard containers. Any
// thread that owns the value.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <utility>

class QvPixbufRef {
public:
    QvPixbufRef() = default;
    // Takes over a reference the caller holds (from a loader or a constructor).
    static QvPixbufRef Adopt(GdkPixbuf* image)
    {
        QvPixbufRef ref;
        ref.image = image;
        return ref;
    }
    QvPixbufRef(const QvPixbufRef& other)
        : image(other.image != nullptr ? GDK_PIXBUF(g_object_ref(other.image)) : nullptr)
    {
    }
    QvPixbufRef(QvPixbufRef&& other) noexcept : image(std::exchange(other.image, nullptr)) {}
    QvPixbufRef& operator=(QvPixbufRef other) noexcept
    {
        std::swap(image, other.image);
        return *this;
    }
    ~QvPixbufRef()
    {
        if (image != nullptr)
            g_object_unref(image);
    }

    GdkPixbuf* Get() const { return image; }
    bool operator==(const QvPixbufRef& other) const { return image == other.image; }

private:
    GdkPixbuf* image = nullptr;
};
