// QvDialog_SimpleAbout: the About box. It shows a picture of the bundle, the
// product's name, version line, rights notice and company from the bundle
// the dialog library holds (PzDialog), and a read-only text of credits.
// Created, run modally and destroyed by its caller on the UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

// "Version " and the version's text (M.TU.Bc); for a version with a letter
// also " \n" and buildDate ("Nov  1 2018").
QvStringEx QvAboutVersionLine(u32 packedVersion, const char* buildDate);

class QvDialog_SimpleAbout : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XSAB");
    enum : u32 { kProductName = 1, kVersionLine = 2, kRights = 3, kCompany = 4, kAboutText = 5, kImage = 6 };

    // imageName: a PNG of the bundle's Resources, without ".png".
    QvDialog_SimpleAbout(const QvStringEx& imageName, const QvStringEx& aboutText, GtkWindow* parent);

    bool OnInit() override;
    void OnDestroy() override;

private:
    QvStringEx imageName;
    QvStringEx aboutText;
    QvDlgCtrl_StaticImage image;
    QvDlgCtrl_Edit about;
};
