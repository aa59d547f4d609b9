// The second program's three dialogs over the "Dialogs" folder: the login
// dialog, the account group dialog and the About dialog. Each is made on the
// UI thread for one modal run, read after an OK, and destroyed.
#pragma once

#include "QvArray.h"
#include "QvDialog.h"
#include "QvStringEx.h"

#include <gtk/gtk.h>

#include <string>

class QvKxAppShell;

// Window "Login": 1 user name, 2 password, 3 remember check box.
class QvLoginDialog final : public QvDialog {
public:
    static constexpr u32 kFieldBytes = 256;
    QvLoginDialog(const char* dialogsFolder, GtkWindow* parent);
    ~QvLoginDialog() override;
    bool OnInit() override;
    bool OnOK() override;

    const std::string& GetUserName() const { return userName; }
    const std::string& GetPassword() const { return password; }
    bool GetRemember() const { return remember; }
    // Overwrites the password in the object and in the field once the login
    // has taken it.
    void WipePassword();

private:
    std::string userName;
    std::string password;
    bool remember = false;
};

// Window "Groups": 1 the group list.
class QvGroupsDialog final : public QvDialog {
public:
    QvGroupsDialog(const char* dialogsFolder, GtkWindow* parent);
    void AddGroupName(const char* name) { names.Append(QvStringEx(name)); }
    bool OnInit() override;
    bool OnOK() override;
    i32 GetSelectedIndex() const { return selected; }

private:
    QvArray<QvStringEx> names{8, 8};
    i32 selected = 0;
};

// Window "About": 1 the name, 2 the version line, view 0 the credits.
class QvAboutDialog final : public QvDialog {
public:
    QvAboutDialog(QvKxAppShell& shell, const char* dialogsFolder, GtkWindow* parent);
    bool OnInit() override;

private:
    QvKxAppShell& shell;
};
