/*
 * Turns a property list file into a flat list of keys and typed values. Read loads the whole file
 * into memory; Parse builds an XML tree from it, checks the shape and copies out each pair through
 * ValueOf. Find and FindString then search those copies, so the tree is not needed after parsing.
 * A wrong shape gives up every entry, while a value of an unknown kind costs only itself.
 */
#include "QvBundleInfo.h"

#include "QvFile.h"
#include "QvXML.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace {

std::string DataOf(QvXMLObject* element)
{
    const QvStringEx data = element->GetData();
    return std::string(data, data.LengthBytes());
}

bool NameIs(QvXMLObject* element, const char* name)
{
    const char* type = element->GetType();
    return type != nullptr && std::strcmp(type, name) == 0;
}

// "[-]digits" within 64 bits.
bool ParseDecimal(std::string_view text, i64& number)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty())
        return false;
    u64 magnitude = 0;
    // The negative side reaches one further: 9223372036854775808 is accepted only after a minus
    // sign.
    const u64 limit = negative ? u64(std::numeric_limits<i64>::max()) + 1 : u64(std::numeric_limits<i64>::max());
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const u64 digit = u64(c - '0');
        // Tested before multiplying, so magnitude cannot wrap. With the positive limit and
        // magnitude 922337203685477580, a digit 7 passes, but for 8 the quotient is
        // 922337203685477579 and the number is refused.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // Negated as unsigned, because the smallest i64 has no positive counterpart to negate.
    number = negative ? i64(0 - magnitude) : i64(magnitude);
    return true;
}

QvBundleInfo::Value ValueOf(QvXMLObject* element)
{
    QvBundleInfo::Value value;
    if (NameIs(element, "string")) {
        value.kind = QvBundleInfo::Kind::kString;
        value.text = DataOf(element);
    } else if (NameIs(element, "integer")) {
        // A malformed or too large number leaves the kind at kOther, and the entry is still kept.
        if (ParseDecimal(DataOf(element), value.number))
            value.kind = QvBundleInfo::Kind::kInteger;
    } else if (NameIs(element, "true") || NameIs(element, "false")) {
        value.kind = QvBundleInfo::Kind::kBoolean;
        value.flag = NameIs(element, "true");
    }
    return value;
}

}  // namespace

QvBundleInfo QvBundleInfo::Parse(const char* text, size_t length)
{
    QvBundleInfo info;
    if (text == nullptr || length > kMaxFileBytes)
        return info;
    QvXMLFactoryFull factory;
    QvXMLObject* parsed = nullptr;
    if (QvXMLParser::ParseMemory(text, long(length), &factory, parsed, /*keepData=*/true,
                                 /*keepAttributes=*/false) != kQvOK)
        return info;
    // Owns the tree from here on, so each later return frees it.
    const std::unique_ptr<QvXMLObject> root(parsed);
    if (!NameIs(root.get(), "plist") || root->GetNumChildren() != 1 || !NameIs(root->GetChild(0), "dict"))
        return info;
    QvXMLObject* dict = root->GetChild(0);
    const u32 count = dict->GetNumChildren();
    // An odd count means some key has no value.
    if (count % 2 != 0)
        return info;
    info.entries.reserve(count / 2);
    for (u32 i = 0; i < count; i += 2) {
        QvXMLObject* key = dict->GetChild(i);
        if (!NameIs(key, "key") || key->GetNumChildren() != 0) {
            // Drops the pairs already collected, so that an invalid info is also empty.
            info.entries.clear();
            return info;
        }
        info.entries.push_back({DataOf(key), ValueOf(dict->GetChild(i + 1))});
    }
    info.valid = true;
    return info;
}

QvBundleInfo QvBundleInfo::Read(const QvStringEx& path)
{
    QvFile file(path);
    if (file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false) != kQvOK)
        return {};
    i64 size = 0;
    // The sign is tested before the cast and the size before the allocation.
    if (file.GetSize(size) != kQvOK || size < 0 || u64(size) > kMaxFileBytes)
        return {};
    const auto bytes = std::make_unique<char[]>(size_t(size));
    if (file.Read(bytes.get(), size_t(size)) != size_t(size))
        return {};
    return Parse(bytes.get(), size_t(size));
}

const QvBundleInfo::Value* QvBundleInfo::Find(const char* key) const
{
    if (key == nullptr)
        return nullptr;
    // Searched in file order, so the first of duplicate keys wins.
    for (const Entry& entry : entries) {
        if (entry.key == key)
            return &entry.value;
    }
    return nullptr;
}

const std::string* QvBundleInfo::FindString(const char* key) const
{
    // The returned pointer leads into entries and lives no longer than this info.
    const Value* value = Find(key);
    return value != nullptr && value->kind == Kind::kString ? &value->text : nullptr;
}
