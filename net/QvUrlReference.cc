/*
 * Splits a URL text once, left to right, into parts kept as written, and builds every other form
 * from those parts. Each delimiter is dropped from its part and remembered as a flag, which lets
 * the text be joined again byte for byte. Resolving picks parts from the reference or the base and
 * yields a new value, leaving both unchanged. Escaping is applied only when a request target is
 * written.
 */
#include "QvUrlReference.h"

#include <cstdio>

QvUrlReference::QvUrlReference(const std::string& text)
{
    std::size_t at = 0;
    const std::size_t schemeEnd = text.find_first_of(":/?#");
    // A colon ends a scheme only when it comes before any '/', '?' or '#' and is not the first
    // byte: "a/b:c" is all path, while "host:80" has the scheme "host".
    if (schemeEnd != std::string::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
        hasScheme = true;
        scheme = text.substr(0, schemeEnd);
        at = schemeEnd + 1;
    }
    // The position is at most the text's size, even after "http:", so compare cannot throw here.
    if (text.compare(at, 2, "//") == 0) {
        hasAuthority = true;
        const std::size_t end = text.find_first_of("/?#", at + 2);
        authority = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        at = end == std::string::npos ? text.size() : end;
    }
    const std::size_t pathEnd = text.find_first_of("?#", at);
    path = text.substr(at, pathEnd == std::string::npos ? std::string::npos : pathEnd - at);
    at = pathEnd == std::string::npos ? text.size() : pathEnd;
    if (at < text.size() && text[at] == '?') {
        // The flag tells an empty query from none: "a?" keeps its question mark when written out.
        hasQuery = true;
        const std::size_t end = text.find('#', at);
        query = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end == std::string::npos ? text.size() : end;
    }
    if (at < text.size()) {
        hasFragment = true;
        fragment = text.substr(at + 1);
    }
}

QvUrlReference QvUrlReference::ResolvedAgainst(const QvUrlReference& base) const
{
    if (hasScheme) {
        QvUrlReference target = *this;
        target.path = RemoveDotSegments(path);
        return target;
    }
    QvUrlReference target;
    if (hasAuthority) {
        target.hasAuthority = true;
        target.authority = authority;
        target.path = RemoveDotSegments(path);
        target.hasQuery = hasQuery;
        target.query = query;
    } else {
        if (path.empty()) {
            target.path = base.path;
            target.hasQuery = hasQuery || base.hasQuery;
            target.query = hasQuery ? query : base.query;
        } else {
            target.path = RemoveDotSegments(path[0] == '/' ? path : MergePaths(base, path));
            target.hasQuery = hasQuery;
            target.query = query;
        }
        target.hasAuthority = base.hasAuthority;
        target.authority = base.authority;
    }
    target.hasScheme = base.hasScheme;
    target.scheme = base.scheme;
    target.hasFragment = hasFragment;
    target.fragment = fragment;
    return target;
}

std::string QvUrlReference::MergePaths(const QvUrlReference& base, const std::string& relative)
{
    if (base.hasAuthority && base.path.empty())
        return std::string(1, '/') + relative;
    const std::size_t slash = base.path.rfind('/');
    // What follows the base's last slash is replaced: "g" against "/b/c/d" gives "/b/c/g".
    return slash == std::string::npos ? relative : base.path.substr(0, slash + 1) + relative;
}

// RFC 3986 section 5.2.4.
std::string QvUrlReference::RemoveDotSegments(std::string input)
{
    std::string output;
    // Moves segments from input to output: for "/b/c/../g" the output grows to "/b/c", "/../" cuts
    // it back to "/b", and "/g" makes it "/b/g".
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const std::size_t slash = output.rfind('/');
            // With no segment left to take back, the output just stays empty, so "/../g" gives
            // "/g".
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // Searching past a leading slash makes the segment at least one byte long, so each
            // round shortens the input and the loop ends.
            const std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

std::string QvUrlReference::Text() const
{
    std::string text;
    if (hasScheme) {
        text += scheme;
        text += ':';
    }
    if (hasAuthority) {
        text += "//";
        text += authority;
    }
    text += path;
    if (hasQuery) {
        text += '?';
        text += query;
    }
    if (hasFragment) {
        text += '#';
        text += fragment;
    }
    return text;
}

std::string QvUrlReference::PathAndQuery() const
{
    std::string text = path.empty() || path[0] != '/' ? "/" : "";
    text += path;
    if (hasQuery) {
        text += '?';
        text += query;
    }
    return text;
}

std::string QvUrlReference::OriginForm() const
{
    return EscapeForRequestLine(PathAndQuery());
}

std::string QvUrlReference::AbsoluteForm() const
{
    // The last '@' ends the user part, so one inside a password is cut off with it.
    const std::size_t at = authority.rfind('@');
    std::string text = scheme;
    text += "://";
    text += at == std::string::npos ? authority : authority.substr(at + 1);
    text += PathAndQuery();
    return EscapeForRequestLine(text);
}

std::string QvUrlReference::EscapeForRequestLine(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // '%' is not in these ranges, so an escape already in the text, such as "%20", is not
        // escaped twice.
        if (byte <= 0x20 || byte >= 0x7F) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}
