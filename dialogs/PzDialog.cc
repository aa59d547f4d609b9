/*
 * Keeps one process-wide record of the control factory, the bundle, its creator code and the icon
 * types registered for it. A user count guards the record: the first Init fills it, the last
 * Terminate undoes the icons and resets it, and the getters read whatever it holds in between.
 * Outside that span the getters give null and the default creator code.
 */
#include "PzDialog.h"

#include "QvBundle.h"
#include "QvIconRegistry.h"
#include "QvUnitUsers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct UnitState {
    QvControlFactory factory = nullptr;
    void* context = nullptr;
    const QvBundle* bundle = nullptr;
    u32 creator = kQvDefaultCreatorCode;
    std::vector<u32> iconTypes;
};

QvUnitUsers gUsers;

UnitState& State()
{
    // Allocated once and never freed, so the state stays usable while static objects are destroyed
    // at exit.
    static UnitState& state = *new UnitState;
    return state;
}

}  // namespace

u32 StringToOSType(const char* text)
{
    if (text == nullptr)
        return 0;
    // The zeroed array supplies the padding: "ab" becomes the bytes 'a', 'b', 0, 0.
    u8 bytes[4] = {};
    std::memcpy(bytes, text, std::min<size_t>(std::strlen(text), 4));
    return QvFourCCFromBytes(bytes);
}

u32 QvCreatorCodeOf(const QvBundle* bundle)
{
    const std::string* signature = bundle != nullptr ? bundle->GetInfo().FindString("CFBundleSignature") : nullptr;
    // StringToOSType would silently cut a longer signature to four bytes, so the length is checked
    // first.
    if (signature == nullptr || signature->empty() || signature->size() > 4)
        return kQvDefaultCreatorCode;
    return StringToOSType(signature->c_str());
}

QvResult PzDialog::Init(const QvBundle* bundle, QvControlFactory factory, void* context)
{
    // A later user's arguments are ignored; the first user's factory and bundle stay in force.
    if (!gUsers.Add())
        return kQvOK;
    UnitState& state = State();
    state.factory = factory;
    state.context = context;
    state.bundle = bundle != nullptr ? bundle : QvBundle::Main();
    state.creator = QvCreatorCodeOf(state.bundle);
    // The returned types are kept because Terminate needs them, with the creator code, to
    // unregister the icons.
    if (state.bundle != nullptr)
        state.iconTypes = QvIconRegistry::Instance().RegisterBundleIcons(*state.bundle, state.creator);
    return kQvOK;
}

QvResult PzDialog::Terminate()
{
    if (!gUsers.Remove())
        return kQvOK;
    UnitState& state = State();
    // Must run before the reset below, which clears both the types and the creator code used here.
    for (const u32 type : state.iconTypes)
        QvIconRegistry::Instance().Unregister(state.creator, type);
    state = UnitState{};
    return kQvOK;
}

QvVersion PzDialog::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}

u32 PzDialog::GetUserCount()
{
    return gUsers.Get();
}

QvControlFactory PzDialog::GetControlFactory()
{
    return State().factory;
}

void* PzDialog::GetControlFactoryContext()
{
    return State().context;
}

const QvBundle* PzDialog::GetBundle()
{
    return State().bundle;
}

u32 PzDialog::GetCreatorCode()
{
    return State().creator;
}
