// QvUrlReference: a URL or relative reference split into its parts exactly as
// written, nothing unescaped, so that a URL the owner gave or a Location a
// server sent reaches the request line with its escapes as they stand. It
// resolves references against a base URL (RFC 3986 section 5) and writes the
// request targets of HTTP/1.1. A plain value, used on any thread.
#pragma once

#include <string>

class QvUrlReference {
public:
    // Splits by the generic syntax (RFC 3986 appendix B); every text is a
    // reference, so this never fails.
    explicit QvUrlReference(const std::string& text);

    bool HasScheme() const { return hasScheme; }
    const std::string& Scheme() const { return scheme; }

    // This reference resolved against an absolute base URL.
    QvUrlReference ResolvedAgainst(const QvUrlReference& base) const;
    // The reference written out again, fragment included.
    std::string Text() const;
    // "/path?query" for a request to the origin ("/" for an empty path).
    std::string OriginForm() const;
    // "scheme://host:port/path?query" for a request through a proxy; any
    // user name and password are left out.
    std::string AbsoluteForm() const;

private:
    QvUrlReference() = default;
    // The path ("/" when it does not begin with one) and the query.
    std::string PathAndQuery() const;
    static std::string MergePaths(const QvUrlReference& base, const std::string& path);
    static std::string RemoveDotSegments(std::string path);
    // Percent-escapes the bytes a request line cannot hold: controls,
    // blank, DEL and bytes beyond ASCII.
    static std::string EscapeForRequestLine(const std::string& text);

    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
    std::string fragment;
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};
