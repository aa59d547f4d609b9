/*
 * Presents the platform's endpoints as named ports and makes ports from those names. Names are
 * read from the platform anew on each call, so an acquire searches the current endpoints and
 * passes the index it finds to the new port. Each port also receives a shared reference to this
 * system, whose destructor disposes of the client. Listing and lookup do not use the client, so
 * they still work when it could not be made.
 */
#include "QvMIDISysCoreMIDI.h"

#include "PzMIDI.h"
#include "QvMIDIInPortCoreMIDI.h"
#include "QvMIDIOutPortCoreMIDI.h"
#include "QvPlatformString.h"

#include <string>
#include <utility>

namespace {

constexpr u32 kNameBytes = 255;

// A name from the platform as UTF-8, unconvertible bytes as "?", cut to at
// most kNameBytes without splitting a character; "" when there is none.
QvStringEx PlatformName(QvMidiPlatform& platform, QvMidiRef object)
{
    std::string bytes;
    if (platform.GetStringProperty(object, kQvMidiPropertyName, bytes) != kQvMidiOK)
        return QvStringEx();
    QvPlatformString* converted =
        QvPlatformString::CreateThroughEncoding(bytes.data(), u32(bytes.size()), kQvStringEncodingUTF8);
    if (converted == nullptr)
        return QvStringEx();
    // The text is copied before the release, since the converted string owns the characters.
    std::string text(converted->Text(), converted->Length());
    converted->Release();
    if (text.size() > kNameBytes) {
        // With 254 ASCII bytes and then a two-byte character, text[255] is a continuation byte, so
        // the cut moves back to 254 and drops the character whole.
        size_t cut = kNameBytes;
        while (cut > 0 && (u8(text[cut]) & 0xC0) == 0x80)  // a continuation byte
            --cut;
        text.resize(cut);
    }
    return QvStringEx(text.c_str());
}

}  // namespace

std::shared_ptr<QvMIDISys_CoreMIDI> QvMIDISys_CoreMIDI::Create(QvMidiPlatform& platform)
{
    // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object
    // before an acquire calls shared_from_this.
    return std::shared_ptr<QvMIDISys_CoreMIDI>(new QvMIDISys_CoreMIDI(platform));
}

QvMIDISys_CoreMIDI::QvMIDISys_CoreMIDI(QvMidiPlatform& platformIn) : platform(platformIn)
{
    // A client of 0 means none was made, and the destructor then skips the dispose.
    if (platform.ClientCreate("Qv_CoreMIDIClient", client) != kQvMidiOK)
        client = 0;
}

QvMIDISys_CoreMIDI::~QvMIDISys_CoreMIDI()
{
    if (client != 0)
        static_cast<void>(platform.ClientDispose(client));  // nothing to do about a refusal at the end
}

QvStringEx QvMIDISys_CoreMIDI::GetEndpointName(QvMidiPlatform& platform, QvMidiRef endpoint)
{
    if (endpoint == 0)
        return QvStringEx();
    QvStringEx deviceName;
    QvMidiRef entity = 0;
    QvMidiRef device = 0;
    // If either step fails, the device name stays empty and the endpoint's own name stands alone,
    // without a colon.
    if (platform.EndpointGetEntity(endpoint, entity) == kQvMidiOK &&
        platform.EntityGetDevice(entity, device) == kQvMidiOK)
        deviceName = PlatformName(platform, device);
    QvStringEx endpointName = PlatformName(platform, endpoint);
    // Device "Keys" with endpoint "Port 1" gives "Keys:Port 1"; with endpoint "Keys" it gives just
    // "Keys".
    if (endpointName == deviceName)
        endpointName = QvStringEx();
    QvStringEx name = deviceName;
    if (!endpointName.IsEmpty()) {
        if (!deviceName.IsEmpty())
            name += ":";
        name += endpointName;
    }
    return name;
}

u32 QvMIDISys_CoreMIDI::GetPortFlags(const QvStringEx& portName)
{
    return PzMIDIUtils::IsQvUSBDevice(portName) ? kQvMIDIPortFlagPresent | kQvMIDIPortFlagQvUSB
                                                : kQvMIDIPortFlagPresent;
}

void QvMIDISys_CoreMIDI::ListEndpoints(EndpointCount count, EndpointAt at, QvArray<QvStringEx>& names)
{
    names.Clear();
    if (platform.GetNumberOfDevices() == 0)
        return;
    // The member pointers choose sources or destinations, so one loop serves both directions;
    // count and at must be of the same kind.
    const u32 endpoints = (platform.*count)();
    for (u32 i = 0; i < endpoints; ++i) {
        const QvStringEx name = GetEndpointName(platform, (platform.*at)(i));
        // Nameless endpoints are left out, so a position in this list can differ from the
        // endpoint's platform index.
        if (!name.IsEmpty())
            names.Append(name);
    }
}

bool QvMIDISys_CoreMIDI::FindEndpoint(EndpointCount count, EndpointAt at, const QvStringEx& name, u32& index)
{
    if (platform.GetNumberOfDevices() == 0)
        return false;
    const u32 endpoints = (platform.*count)();
    for (u32 i = 0; i < endpoints; ++i) {
        // Case is ignored and the first match wins. The index returned is the platform's, not a
        // position in the listed names.
        if (GetEndpointName(platform, (platform.*at)(i)).CompareNoCase(name) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

void QvMIDISys_CoreMIDI::GetMIDIOutPortNames(QvArray<QvStringEx>& names)
{
    ListEndpoints(&QvMidiPlatform::GetNumberOfDestinations, &QvMidiPlatform::GetDestination, names);
}

void QvMIDISys_CoreMIDI::GetMIDIInPortNames(QvArray<QvStringEx>& names)
{
    ListEndpoints(&QvMidiPlatform::GetNumberOfSources, &QvMidiPlatform::GetSource, names);
}

IQvMIDIOutPort* QvMIDISys_CoreMIDI::AcquireMIDIOutPort(const QvStringEx& name)
{
    u32 index = 0;
    if (!FindEndpoint(&QvMidiPlatform::GetNumberOfDestinations, &QvMidiPlatform::GetDestination, name, index))
        return nullptr;
    return new QvMIDIOutPortCoreMIDI(shared_from_this(), platform, index);
}

IQvMIDIInPort* QvMIDISys_CoreMIDI::AcquireMIDIInPort(const QvStringEx& name)
{
    u32 index = 0;
    if (!FindEndpoint(&QvMidiPlatform::GetNumberOfSources, &QvMidiPlatform::GetSource, name, index))
        return nullptr;
    return new QvMIDIInPortCoreMIDI(shared_from_this(), platform, index);
}

// The port may hold the last reference to this system: nothing may follow the delete.
void QvMIDISys_CoreMIDI::ReleaseMIDIOutPort(IQvMIDIOutPort*& port)
{
    // The caller's pointer is nulled before the delete, so releasing it again deletes null, which
    // does nothing.
    delete std::exchange(port, nullptr);
}

void QvMIDISys_CoreMIDI::ReleaseMIDIInPort(IQvMIDIInPort*& port)
{
    delete std::exchange(port, nullptr);
}
