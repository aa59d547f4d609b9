/*
 * Collects name and value pairs in a map and writes them after a base address as a query, encoding
 * them only when the address is generated, so the map keeps the raw texts.
 */
#include "QvURIQuery.h"

namespace {

bool IsUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

QvURIQuery::QvURIQuery(const QvStringEx& baseAddressIn) : baseAddress(baseAddressIn) {}

QvURIQuery::~QvURIQuery() = default;

void QvURIQuery::SetAttr(const QvStringEx& name, const QvStringEx& value)
{
    if (name.IsEmpty() || value.IsEmpty())
        return;
    attributes[name] = value;
}

QvStringEx QvURIQuery::GenerateURI() const
{
    QvStringEx address(baseAddress);
    // Only the first pair gets '?'; with no pairs the base address comes back unchanged.
    char separator = '?';
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        address << separator;
        AppendEncoded(address, it->key);
        address << '=';
        AppendEncoded(address, it->value);
        separator = '&';
    }
    return address;
}

void QvURIQuery::AppendEncoded(QvStringEx& out, const QvStringEx& text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Read as unsigned so that the shift below gives an index from 0 to 15: byte 0xE9 becomes
    // "%E9", where a negative char would index before the table.
    const unsigned char* bytes = text;
    const u32 length = text.LengthBytes();
    for (u32 i = 0; i < length; ++i) {
        const unsigned char byte = bytes[i];
        if (IsUnreserved(byte)) {
            out << static_cast<char>(byte);
        } else {
            out << '%' << kDigits[byte >> 4] << kDigits[byte & 0xF];
        }
    }
}
