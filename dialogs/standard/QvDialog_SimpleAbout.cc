/*
 * Fills the About box from the bundle's information strings and the caller's picture name and
 * credits. OnInit does all the work: it sets the title, picture and credits, then writes the four
 * labels if there is a bundle. The version string is parsed into a packed number first, because
 * QvAboutVersionLine decides from that number whether to add the build date.
 */
#include "QvDialog_SimpleAbout.h"

#include "PzDialog.h"
#include "QvBundle.h"
#include "QvVersion.h"

#include <string>

namespace {

constexpr u32 kVersionTextFull = 2;

// The program's own build date, in the compiler's "Mmm dd yyyy" form.
constexpr const char* kBuildDate = __DATE__;

QvStringEx BundleString(const QvBundle& bundle, const char* key)
{
    // A missing key gives an empty string, so its label is cleared.
    const std::string* value = bundle.GetInfo().FindString(key);
    return value != nullptr ? QvStringEx(value->c_str()) : QvStringEx();
}

}  // namespace

QvStringEx QvAboutVersionLine(u32 packedVersion, const char* buildDate)
{
    char text[QvVersion::kTextSize] = {};
    static_cast<void>(QvVersion(packedVersion).GetVersion(text, kVersionTextFull));
    QvStringEx line("Version ");
    line << text;
    // The low byte decides: 0x01020300 gives the version alone, 0x01020304 adds a line with the
    // date.
    if ((packedVersion & 0xFFu) != 0)
        line << " \n" << buildDate;
    return line;
}

QvDialog_SimpleAbout::QvDialog_SimpleAbout(const QvStringEx& imageName, const QvStringEx& aboutText, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "SimpleAboutBox", kSignature, parent), imageName(imageName), aboutText(aboutText)
{
}

bool QvDialog_SimpleAbout::OnInit()
{
    // Without a bundle the title is just "About " and the labels keep the texts they had.
    const QvBundle* bundle = PzDialog::GetBundle();
    const QvStringEx product = bundle != nullptr ? BundleString(*bundle, "CFBundleName") : QvStringEx();
    QvStringEx title("About ");
    title << product;
    static_cast<void>(SetTitle(title));

    image.Attach(GetControl(kImage));
    static_cast<void>(image.SetPNGImage(imageName));
    about.Attach(GetControl(kAboutText));
    static_cast<void>(about.SetReadOnly(true));
    static_cast<void>(about.SetText(aboutText));

    if (bundle != nullptr) {
        QvVersion version;
        version.SetVersionNum(BundleString(*bundle, "CFBundleShortVersionString"));
        const struct {
            u32 id;
            QvStringEx text;
        } lines[] = {
            {kProductName, product},
            {kRights, BundleString(*bundle, "QvAppCopyright")},
            {kCompany, BundleString(*bundle, "QvAppCompany")},
            {kVersionLine, QvAboutVersionLine(version.GetVersion(), kBuildDate)},
        };
        for (const auto& line : lines) {
            // The label is needed only to set one text, so unlike image and about it is no member
            // for OnDestroy to detach.
            QvDlgCtrl_StaticText label;
            label.Attach(GetControl(line.id));
            static_cast<void>(label.SetText(line.text));
        }
        Redraw();
    }
    return true;
}

void QvDialog_SimpleAbout::OnDestroy()
{
    image.Detach();
    about.Detach();
}
