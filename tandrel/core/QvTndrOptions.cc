/*
 * Turns command-line arguments into fields of the option record. Apply sets defaults, then tries
 * each argument against a table of keys; GetValue recognises the key and cuts out the value, and
 * Store writes it to the field the table names. Arguments that match no key are ignored.
 */
#include "QvTndrOptions.h"

namespace {

enum class Target { TolvexHost, WebHost, Preferred, LocalXml, User, Password, Group };

struct Key {
    const char* name;
    bool stripUrl;
    Target target;
};

// Only the two hosts are stripped of scheme and path; the other values are stored as typed.
constexpr Key kKeys[] = {
    {"tolvex", true, Target::TolvexHost}, {"http", true, Target::WebHost},
    {"preferred", false, Target::Preferred}, {"localxml", false, Target::LocalXml},
    {"user", false, Target::User},         {"pass", false, Target::Password},
    {"group", false, Target::Group},
};

void Store(Target target, const QvStringEx& value, QvTndrOptions& options) {
    switch (target) {
    case Target::TolvexHost: options.tolvexHost = value; break;
    case Target::WebHost: options.webHost = value; break;
    // The id is read as hexadecimal: "/preferred=1F" gives 31.
    case Target::Preferred: options.preferredProductId = static_cast<i32>(value.GetHexNum()); break;
    case Target::LocalXml: options.localXmlPath = value; break;
    case Target::User: options.user = value; break;
    case Target::Password: options.password = value; break;
    case Target::Group: options.group = value; break;
    }
}

bool StartsWithNoCase(const QvStringEx& text, const QvStringEx& prefix) {
    return text.LengthChars() >= prefix.LengthChars() &&
           text.CompareNoCase(prefix, prefix.LengthChars()) == 0;
}

}  // namespace

bool QvTndrCommandLine::GetValue(const QvStringEx& argument, const char* key, bool stripUrl, QvStringEx& value) {
    value = "";
    QvStringEx slashKey("/");
    slashKey << key << "=";
    QvStringEx dashKey("-");
    dashKey << key << "=";
    if (!StartsWithNoCase(argument, slashKey) && !StartsWithNoCase(argument, dashKey)) {
        return false;
    }
    // Right takes a start position here, not a count. Both key forms have the same length, so one
    // offset serves either.
    value = argument.Right(slashKey.LengthChars());
    if (stripUrl) {
        const i32 scheme = value.Find(QvStringEx("://"));
        if (scheme >= 0) {
            value = value.Right(static_cast<u32>(scheme) + 3);
        }
        const i32 slash = value.Find('/');
        if (slash > 0) {
            value = value.Left(static_cast<u32>(slash));
        }
    }
    return true;
}

void QvTndrCommandLine::Apply(const QvArray<QvStringEx>& arguments, QvTndrOptions& options) {
    // Only these three fields are reset; user, password, group and the preferred id keep their
    // earlier values unless an argument sets them.
    options.tolvexHost = kDefaultTolvexHost;
    options.webHost = kDefaultWebHost;
    options.localXmlPath = "";
    for (u32 i = 0; i < arguments.GetCount(); ++i) {
        QvStringEx value;
        for (const Key& key : kKeys) {
            if (GetValue(*arguments.Get(i), key.name, key.stripUrl, value)) {
                Store(key.target, value, options);
                break;
            }
        }
    }
    // Built after the loop so that it uses the web host the last matching argument gave.
    options.toneSharingSiteAddress = QvStringEx("https://") + options.webHost + "/tones/";
}
