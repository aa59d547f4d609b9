// Feeds URL text to both splitters: the URL references of the HTTP client and
// the network object's SplitUrl and escapes. The input up to its first NUL is
// the reference; the bytes after it, when there are any, the base it is
// resolved against. Checks: a reference writes back exactly as written; the
// request targets hold only bytes a request line can carry; a target resolved
// against a base with an authority splits again into the same scheme and
// request targets; SplitUrl agrees with the reference on the scheme, gives a port of
// digits only and never a host holding a character no host holds, leaves its
// outputs alone when it fails, and a child URL built from its host and port
// splits into the same two; BuildUrl refuses exactly the hosts holding such a
// character and writes every other so that it splits into the same host;
// escaping and unescaping give the text back.
#include "QvNetUtils.h"
#include "QvNetwork.h"
#include "QvTrace.h"
#include "QvUrlReference.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "URL property broken: %s\n", what);
        std::abort();
    }
}

// The network object compiles its expressions and starts its disposer thread
// when made, so one serves every input.
QvNetwork& Network()
{
    struct Release {
        void operator()(QvNetwork* network) const { QvNetwork::Release(network); }
    };
    static const std::unique_ptr<QvNetwork, Release> network(QvNetwork::Create());
    return *network;
}

bool FitsRequestLine(const std::string& target)
{
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

// "scheme://": the reference names its authority.
bool HasAuthority(const QvUrlReference& reference, std::string_view text)
{
    const std::size_t start = reference.HasScheme() ? reference.Scheme().size() + 1 : 0;
    return text.substr(start).starts_with("//");
}

void CheckReference(const std::string& text)
{
    const QvUrlReference reference(text);
    Check(reference.Text() == text, "a reference writes back exactly as written");
    Check(FitsRequestLine(reference.OriginForm()) && FitsRequestLine(reference.AbsoluteForm()),
          "request targets hold only bytes a request line can carry");
    Check(reference.OriginForm().starts_with('/'), "the origin form begins with a slash");
}

// Only a target with an authority can be written so that it splits the same
// way again: without one, a path that begins "//" would read as one (RFC 3986
// section 5.2.4 leaves this open). A base a request went to has an authority.
void CheckResolution(const std::string& referenceText, const std::string& baseText)
{
    const QvUrlReference base(baseText);
    const QvUrlReference reference(referenceText);
    if (!base.HasScheme() || !HasAuthority(base, baseText))
        return;
    if (reference.HasScheme() && !HasAuthority(reference, referenceText))
        return;
    const QvUrlReference target = reference.ResolvedAgainst(base);
    const QvUrlReference again(target.Text());
    Check(again.HasScheme() && again.Scheme() == target.Scheme(), "a resolved target keeps its scheme");
    Check(again.OriginForm() == target.OriginForm() && again.AbsoluteForm() == target.AbsoluteForm(),
          "a resolved target splits again into the same request targets");
}

// The parts in the order of QvNetwork::QvURLFIELD.
struct UrlParts {
    QvStringEx field[8];

    const QvStringEx& Host() const { return field[QvNetwork::kFieldHost]; }
    const QvStringEx& Port() const { return field[QvNetwork::kFieldPort]; }
};

bool Split(const QvStringEx& url, UrlParts& parts)
{
    auto& [user, password, host, scheme, port, path, query, fragment] = parts.field;
    return Network().SplitUrl(url, user, password, host, scheme, port, path, query, fragment);
}

// The clients reach a URL's host through a child URL built from its host and
// port, which must split into the same two. An empty host cannot.
void CheckChildUrl(const UrlParts& parts)
{
    const QvStringEx& host = parts.Host();
    Check(!QvNetUtils::HoldsNonHostCharacter(host), "a split host holds no character no host holds");
    if (host.IsEmpty())
        return;
    UrlParts child;
    if (!Split(Network().BuildUrl("", "", host, "tcp", parts.Port(), "", "", ""), child))
        return;  // an unescaped byte that is not UTF-8 matches no expression
    Check(child.Host() == host && child.Port() == parts.Port(), "a child URL reaches the same host and port");
}

// Any text as a host: refused (empty) when it holds a character no host
// holds, else written so that it splits into the same host, never another.
void CheckBuiltHost(const std::string& text)
{
    const QvStringEx host(text.c_str());
    const QvStringEx url = Network().BuildUrl("", "", host, "http", "8080", "/p", "", "");
    const bool refused = QvNetUtils::HoldsNonHostCharacter(host);
    Check(url.IsEmpty() == refused, "BuildUrl refuses exactly the hosts no URL can carry");
    if (refused || host.IsEmpty())
        return;
    UrlParts parts;
    if (!Split(url, parts))
        return;  // text that is not UTF-8 matches no expression
    Check(parts.Host() == host && parts.Port() == "8080", "a built URL splits into the same host and port");
}

void CheckSplitUrl(const std::string& text)
{
    const QvStringEx marker("untouched");
    UrlParts parts;
    for (QvStringEx& part : parts.field)
        part = marker;
    if (!Split(text.c_str(), parts)) {
        for (const QvStringEx& part : parts.field)
            Check(part == marker, "a failed split leaves its outputs alone");
        return;
    }
    QvStringEx scheme(QvUrlReference(text).Scheme().c_str());
    Network().UnescapeNetString(scheme);
    Check(parts.field[QvNetwork::kFieldScheme] == scheme, "both splitters find the same scheme");
    const std::string_view port(parts.Port(), parts.Port().LengthBytes());
    Check(port.find_first_not_of("0123456789") == std::string_view::npos, "a port is digits only");
    CheckChildUrl(parts);
}

void CheckEscapes(const std::string& text)
{
    QvNetwork& network = Network();
    const QvStringEx original(text.c_str());
    QvStringEx escaped;
    QvStringEx back;
    network.EscapeNetString(original, escaped);
    network.UnescapeNetString(escaped, back);
    Check(back == original, "unescaping an escaped text gives it back");
    network.FullEscape(original, escaped);
    network.UnescapeNetString(escaped, back);
    Check(back == original, "unescaping a fully escaped text gives it back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    QvSetConsoleTrace(false);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string reference(bytes.substr(0, nul));
    const std::string base(nul == std::string_view::npos ? "http://a/b/c/d;p?q" : bytes.substr(nul + 1));

    CheckReference(reference);
    CheckReference(base);
    CheckResolution(reference, base);
    CheckSplitUrl(reference);
    CheckBuiltHost(reference);
    CheckEscapes(reference);
    return 0;
}
