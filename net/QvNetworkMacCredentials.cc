// The stored proxy credentials: the user's name in the per-user settings
// file, the password in the credential store, never in a plain file.
#include "QvNetworkMac.h"

#include "QvNetworkSettingsFile.h"
#include "QvSecretsSystem.h"
#include "QvTrace.h"

#include <string>

namespace {

using qvsecrets::Answer;

std::string Bytes(const QvStringEx& text)
{
    return std::string(text, text.LengthBytes());
}

void TraceSaveFailure(QvResult result)
{
    QvStringEx line;
    line.FormatSPrint("Network settings: the proxy user could not be saved (0x%08X)\n", static_cast<u32>(result));
    _Trace(line, 2);
}

// The password stored for the file's user: an older file's own, else the
// store's; empty when there is none.
QvStringEx StoredPassword(qvsecrets::SecretStore& store, const QvNetworkSettingsFile::Contents& contents)
{
    if (contents.proxyAuth)
        return *contents.proxyAuth;
    std::string password;
    if (store.Lookup(Bytes(contents.proxyUser), password) != Answer::kDone)
        return QvStringEx();
    return QvStringEx(password.c_str());
}

// An older file keeps the password itself. It moves into the store, and out
// of the file, only when the store keeps it across runs; otherwise the file
// stays as it is, so the user's only lasting copy is not lost.
void MoveOlderPassword(qvsecrets::SecretStore& store, const QvNetworkSettingsFile& file,
                       const QvNetworkSettingsFile::Contents& contents)
{
    if (!store.KeepsAcrossRuns())
        return;
    if (store.Save(Bytes(contents.proxyUser), Bytes(*contents.proxyAuth)) != Answer::kDone || !store.KeepsAcrossRuns())
        return;
    if (const QvResult result = file.Write(contents.proxyUser); QvFailed(result))
        TraceSaveFailure(result);
}

}  // namespace

QvNetworkMac::QvNetworkMac() : QvNetworkMac(qvsecrets::ProcessStore()) {}

QvNetworkMac::QvNetworkMac(std::shared_ptr<qvsecrets::SecretStore> secrets) : secrets(std::move(secrets)) {}

QvResult QvNetworkMac::ApiGetUserAndPassword(QvStringEx& user, QvStringEx& password)
{
    user = "";
    password = "";
    const QvNetworkSettingsFile file = QvNetworkSettingsFile::ForCurrentUser();
    QvNetworkSettingsFile::Contents contents;
    if (!file.Read(contents))
        return kQvErrFailure;
    const QvStringEx stored = StoredPassword(*secrets, contents);
    if (contents.proxyAuth)
        MoveOlderPassword(*secrets, file, contents);
    user = contents.proxyUser;
    password = stored;
    return user.IsEmpty() || password.IsEmpty() ? kQvErrFailure : kQvOK;
}

void QvNetworkMac::ApiSaveUserAndPassword(const QvStringEx& user, const QvStringEx& password)
{
    const QvNetworkSettingsFile file = QvNetworkSettingsFile::ForCurrentUser();
    QvNetworkSettingsFile::Contents old;
    const bool hadFile = file.Read(old);
    const QvStringEx oldPassword = hadFile ? StoredPassword(*secrets, old) : QvStringEx();
    if (old.proxyUser == user && oldPassword == password)
        return;
    const std::string newUser = Bytes(user);
    const Answer kept = password.IsEmpty() ? secrets->Remove(newUser) : secrets->Save(newUser, Bytes(password));
    if (kept == Answer::kFailed)
        _Trace("Network settings: the proxy password could not be kept\n", 2);
    if (const QvResult result = file.Write(user); QvFailed(result)) {
        TraceSaveFailure(result);
        return;
    }
    if (hadFile && old.proxyUser != user)
        static_cast<void>(secrets->Remove(Bytes(old.proxyUser)));
}
