// The server commands of messages, logins, pings, testers, lockers, CD
// information and logs. They run on the socket read thread, one hump at a
// time; each stores what the hump carries in the head request (when there is
// one) or tells the listener, and answers the hump's mapped result byte.
// Attribute texts are any bytes from the server: stored as given, never
// traced, never used as a format.
#include "QvTolvexSystem.h"

#include "QvTrace.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The whole response of a message box without its text.
constexpr QvResult kNoMessageText = QvFailureCode(0xFFFFFFFFu);

const QvTolvexAttrib* Find(const QvTolvexHump& hump, const char* tag)
{
    return hump.GetAttributeByName(QvTOLVEXTAG(tag));
}

// The attribute's bytes up to the first NUL as text; empty when absent.
QvStringEx TextOf(const QvTolvexAttrib* attribute)
{
    if (attribute == nullptr || attribute->GetDataLength() == 0)
        return QvStringEx();
    const char* bytes = reinterpret_cast<const char*>(attribute->GetData());
    const char* end = static_cast<const char*>(std::memchr(bytes, 0, attribute->GetDataLength()));
    const u32 length = end != nullptr ? static_cast<u32>(end - bytes) : attribute->GetDataLength();
    QvStringEx text;
    if (char* out = text.GetBuffer(length + 1)) {
        std::memcpy(out, bytes, length);
        out[length] = '\0';
    }
    return text;
}

// A 32-bit attribute's value; only exactly four bytes count.
bool WordOf(const QvTolvexAttrib* attribute, u32& value)
{
    if (attribute == nullptr || attribute->GetDataLength() != 4)
        return false;
    value = attribute->GetDataUint32();
    return true;
}

// The attribute's bytes read as the C library's decimal conversion reads a
// text, never past them: blanks, a sign, then digits up to the first other
// byte; 0 without a digit; held at the limits of a signed 32-bit value and
// stored as its bits.
u32 DecimalOf(const QvTolvexAttrib& attribute)
{
    const u8* next = attribute.GetData();
    const u8* end = next + attribute.GetDataLength();
    while (next < end && (*next == ' ' || (*next >= '\t' && *next <= '\r')))
        ++next;
    bool negative = false;
    if (next < end && (*next == '+' || *next == '-'))
        negative = *next++ == '-';
    constexpr i64 kBeyond = i64(std::numeric_limits<i32>::max()) + 1;
    i64 value = 0;
    for (; next < end && *next >= '0' && *next <= '9'; ++next)
        value = std::min(value * 10 + (*next - '0'), kBeyond);
    value = std::clamp<i64>(negative ? -value : value, std::numeric_limits<i32>::min(),
                            std::numeric_limits<i32>::max());
    return static_cast<u32>(static_cast<i32>(value));
}

// Appends the attribute's bytes, when it is there; false when memory ran out.
bool AppendBytes(QvExpandingBuffer& buffer, const QvTolvexAttrib* attribute)
{
    return attribute == nullptr || attribute->GetDataLength() == 0 ||
           buffer.AddData(attribute->GetData(), attribute->GetDataLength());
}

// Adds one entry to a list of NUL-ended entries ended by one more NUL.
bool AppendEntry(QvExpandingBuffer& list, const QvTolvexAttrib& entry)
{
    const u8 ending[2] = {0, 0};
    if (list.GetDataSize() > 0)
        static_cast<void>(list.TruncateData(list.GetDataSize() - 1));
    return AppendBytes(list, &entry) && list.AddData(ending, sizeof ending);
}

// The entries of a list: each ends in a NUL; an empty one, or the buffer's
// end, ends the list. Calls visit(start, length) for each until it says stop.
template <typename Visit>
void WalkEntries(QvExpandingBuffer* buffer, Visit visit)
{
    if (buffer == nullptr || buffer->GetDataSize() == 0)
        return;
    const u8* next = buffer->GetBufferPtr();
    const u8* end = next + buffer->GetDataSize();
    while (next < end && *next != 0) {
        const u8* nul = static_cast<const u8*>(std::memchr(next, 0, static_cast<size_t>(end - next)));
        if (nul == nullptr || !visit(next, static_cast<u32>(nul - next)))
            return;
        next = nul + 1;
    }
}

}  // namespace

u32 QvTolvexSystem::GetNumberASCIIZEntries(QvExpandingBuffer* buffer)
{
    u32 count = 0;
    WalkEntries(buffer, [&](const u8*, u32) {
        ++count;
        return true;
    });
    return count;
}

QvStringEx QvTolvexSystem::GetEntry(QvExpandingBuffer* buffer, u32 index)
{
    QvStringEx entry;
    u32 position = 0;
    WalkEntries(buffer, [&](const u8* start, u32) {
        if (position++ != index)
            return true;
        entry = reinterpret_cast<const char*>(start);  // ends at its NUL
        return false;
    });
    return entry;
}

QvResult QvTolvexSystem::NoopTolvexFunc(const QvTolvexHump& hump)
{
    const QvTOLVEXTAG system = hump.GetSystem();
    const QvTOLVEXTAG command = hump.GetCommand();
    _Trace(QvStringEx("Unimplemented Tolvex Function: ") + reinterpret_cast<const char*>(system.bytes) + ":" +
               reinterpret_cast<const char*>(command.bytes),
           0);
    return MappedResult(hump);
}

QvResult QvTolvexSystem::AppMsgBoxFunc(const QvTolvexHump& hump)
{
    const QvTolvexAttrib* text = Find(hump, "TEXT");
    if (text == nullptr)
        return kNoMessageText;
    if (IQvTolvexClientApp* app = listener.load())
        app->TolvexMessageBox(TextOf(text));
    return MappedResult(hump);
}

// ---- Handlers that store DATA in buffer 1 ----

namespace {

QvResult StoreData(QvTolvexSystem::TOLVEXREQUEST* head, const QvTolvexHump& hump, QvResult mapped)
{
    if (head != nullptr && !AppendBytes(head->buffer1, Find(hump, "DATA")))
        return kQvErrOutOfMemory;
    return mapped;
}

}  // namespace

QvResult QvTolvexSystem::TesterFirmwareFunc(const QvTolvexHump& hump)
{
    return StoreData(Head(), hump, MappedResult(hump));
}

QvResult QvTolvexSystem::TesterLogGetFunc(const QvTolvexHump& hump)
{
    return StoreData(Head(), hump, MappedResult(hump));
}

QvResult QvTolvexSystem::TesterLogStatsFunc(const QvTolvexHump& hump)
{
    return StoreData(Head(), hump, MappedResult(hump));
}

QvResult QvTolvexSystem::TesterUnitGetFunc(const QvTolvexHump& hump)
{
    return StoreData(Head(), hump, MappedResult(hump));
}

QvResult QvTolvexSystem::LockerXferFunc(const QvTolvexHump& hump)
{
    return StoreData(Head(), hump, MappedResult(hump));
}

QvResult QvTolvexSystem::DriverLogFunc(const QvTolvexHump& hump)
{
    return StoreData(Head(), hump, MappedResult(hump));
}

// ---- Handlers that answer only the mapped result ----

QvResult QvTolvexSystem::TesterLogAddFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::TesterUnitSetFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::TesterVerifyUnitFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::LockerMkDirFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::LockerDelFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::LockerRenameFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::ErrorLogFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvResult QvTolvexSystem::RIAALogFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

// ---- Handlers with answers of their own ----

QvResult QvTolvexSystem::TesterSoftwareFunc(const QvTolvexHump& hump)
{
    if (TOLVEXREQUEST* head = Head())
        head->string1 = TextOf(Find(hump, "HURL"));
    return MappedResult(hump);
}

QvResult QvTolvexSystem::TesterLogCountFunc(const QvTolvexHump& hump)
{
    const QvTolvexAttrib* data = Find(hump, "DATA");
    TOLVEXREQUEST* head = Head();
    if (data == nullptr || head == nullptr)
        return hump.GetResultCode() == 0 ? kQvTolvexErrBadHump : MappedResult(hump);
    head->string1 = data->GetDataLength() == 0 ? QvStringEx("0") : TextOf(data);
    return MappedResult(hump);
}

QvResult QvTolvexSystem::TesterPurchOrderFunc(const QvTolvexHump& hump)
{
    if (TOLVEXREQUEST* head = Head()) {
        if (const QvTolvexAttrib* start = Find(hump, "STRT"))
            head->value1 = DecimalOf(*start);
        if (const QvTolvexAttrib* quantity = Find(hump, "QNTY"))
            head->value2 = DecimalOf(*quantity);
    }
    return MappedResult(hump);
}

QvResult QvTolvexSystem::LockerListFunc(const QvTolvexHump& hump)
{
    TOLVEXREQUEST* head = Head();
    if (head == nullptr)
        return MappedResult(hump);
    const QvTolvexAttrib* attributes = Find(hump, "ATTR");
    head->value1 = attributes != nullptr ? DecimalOf(*attributes) : 0;
    return AppendBytes(head->buffer1, Find(hump, "TEXT")) ? MappedResult(hump) : kQvErrOutOfMemory;
}

QvResult QvTolvexSystem::LockerToneCountFunc(const QvTolvexHump& hump)
{
    if (TOLVEXREQUEST* head = Head())
        static_cast<void>(WordOf(Find(hump, "TOTL"), head->value1));
    return MappedResult(hump);
}

QvResult QvTolvexSystem::CDInfoAlbumFunc(const QvTolvexHump& hump)
{
    TOLVEXREQUEST* head = Head();
    if (head == nullptr)
        return MappedResult(hump);
    head->string1 = TextOf(Find(hump, "QvID"));
    head->string2 = TextOf(Find(hump, "ALBM"));
    head->string3 = TextOf(Find(hump, "ARTS"));
    head->string4 = TextOf(Find(hump, "HURL"));
    const bool stored = AppendBytes(head->buffer1, Find(hump, "TEXT")) &&
                        AppendBytes(head->buffer2, Find(hump, "DATA")) && AppendBytes(head->buffer3, Find(hump, "TCKS"));
    return stored ? MappedResult(hump) : kQvErrOutOfMemory;
}

QvResult QvTolvexSystem::CDInfoTrackFunc(const QvTolvexHump& hump)
{
    if (TOLVEXREQUEST* head = Head())
        head->string1 = TextOf(Find(hump, "DATA"));
    return MappedResult(hump);
}

QvResult QvTolvexSystem::CDMultiAlbumFunc(const QvTolvexHump& hump)
{
    TOLVEXREQUEST* head = Head();
    if (head == nullptr)
        return MappedResult(hump);
    const struct {
        const char* tag;
        QvExpandingBuffer& list;
    } lists[] = {{"ALBM", head->buffer1}, {"QvID", head->buffer2}, {"ARTS", head->buffer3}};
    for (const auto& entry : lists) {
        const QvTolvexAttrib* attribute = Find(hump, entry.tag);
        if (attribute != nullptr && !AppendEntry(entry.list, *attribute))
            return kQvErrOutOfMemory;
    }
    return MappedResult(hump);
}

QvResult QvTolvexSystem::TandrelDoFunction(const QvTolvexHump& hump)
{
    // The kind names which tag gave the operand: SRCT 0, HURL 1, GETR 2.
    enum : u32 { kKindSource = 0, kKindUrl = 1, kKindGetR = 2 };
    u32 kind = kKindSource;
    QvStringEx operand;
    if (const QvTolvexAttrib* source = Find(hump, "SRCT")) {
        operand = TextOf(source);
    } else if (const QvTolvexAttrib* url = Find(hump, "HURL")) {
        kind = kKindUrl;
        operand = TextOf(url);
    } else if (Find(hump, "GETR") != nullptr) {
        kind = kKindGetR;
    }
    u32 flags = 0;
    static_cast<void>(WordOf(Find(hump, "FLAG"), flags));
    if (IQvTolvexClientApp* app = listener.load())
        app->TolvexCommandRequest(kind, flags, operand, TextOf(Find(hump, "BTNL")), TextOf(Find(hump, "TEXT")));
    return MappedResult(hump);
}

QvResult QvTolvexSystem::NOOPFunc(const QvTolvexHump& hump)
{
    // A WAIT of any other length than four bytes counts as absent.
    u32 wait = 0;
    if (WordOf(Find(hump, "WAIT"), wait))
        if (IQvTolvexClientApp* app = listener.load())
            app->TolvexSetPingWait(wait);
    return MappedResult(hump);
}

QvResult QvTolvexSystem::PINGFunc(const QvTolvexHump& hump)
{
    return NOOPFunc(hump);
}

QvResult QvTolvexSystem::UserLoginFunc(const QvTolvexHump& hump)
{
    TOLVEXREQUEST* head = Head();
    if (head == nullptr)
        return MappedResult(hump);
    if (const QvTolvexAttrib* userId = Find(hump, "USID"))
        head->string1 = TextOf(userId);
    if (const QvTolvexAttrib* key = Find(hump, "MGCK"))
        head->string2 = TextOf(key);
    return AppendBytes(head->buffer1, Find(hump, "GRPS")) ? MappedResult(hump) : kQvErrOutOfMemory;
}
