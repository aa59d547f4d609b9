/*
 * Turns socket errors into result codes by a linear search of one table, and judges URL text with
 * byte-wise scans. GetLastSocketError feeds the current errno to SocketToQvResult, which traces a
 * text for each error it translates. There is no changing state here. The scans stop at the first
 * NUL, so a caller that cares about an escaped NUL has to look for it before decoding.
 */
#include "QvNetUtils.h"

#include "QvTrace.h"

#include <cerrno>

namespace {

// The result need not be a failure: EINTR, EINPROGRESS, EALREADY and EISCONN have positive codes,
// 0x2021 for EINPROGRESS, which count as progress. Nor is it unique: EPROTONOSUPPORT and
// EPFNOSUPPORT share 0x8000203F, so a code cannot be turned back into one errno.
struct SocketErrorRow {
    int error;
    QvResult result;
    const char* text;
};

// Keyed by the error names; names this system lacks (EPROCLIM) have no row.
constexpr SocketErrorRow kSocketErrors[] = {
    {EINTR, 0x2020, "Sockets: Interrupted function call.\n"},
    {EACCES, QvFailureCode(0x80002035u), "Sockets: Permission denied.\n"},
    {EFAULT, QvFailureCode(0x80002036u), "Sockets: Bad Address.\n"},
    {EINVAL, QvFailureCode(0x80002037u), "Sockets: Invalid argument.\n"},
    {EMFILE, QvFailureCode(0x80002038u), "Sockets: Too many files open.\n"},
    {EAGAIN, QvFailureCode(0x80002039u), "Sockets: Resource temporarily unavailable.\n"},
    {EINPROGRESS, 0x2021, "Sockets: In progress.\n"},
    {EALREADY, 0x2022, "Sockets: Operation already in progress.\n"},
    {ENOTSOCK, QvFailureCode(0x8000203Au), "Sockets: Socket operation on non-socket.\n"},
    {EDESTADDRREQ, QvFailureCode(0x8000203Bu), "Sockets: Destination address required.\n"},
    {EMSGSIZE, QvFailureCode(0x8000203Cu), "Sockets: Message is too long.\n"},
    {EPROTOTYPE, QvFailureCode(0x8000203Du), "Sockets: Protocol wrong type for socket.\n"},
    {ENOPROTOOPT, QvFailureCode(0x8000203Eu), "Sockets: Bad Protocol Option.\n"},
    {EPROTONOSUPPORT, QvFailureCode(0x8000203Fu), "Sockets: Protocol not supported.\n"},
    {ESOCKTNOSUPPORT, QvFailureCode(0x80002040u), "Sockets: Socket type not supported.\n"},
    {EPFNOSUPPORT, QvFailureCode(0x8000203Fu), "Sockets: Protocol family not supported.\n"},
    {EAFNOSUPPORT, QvFailureCode(0x80002042u), "Sockets: Address family not supported by protocol.\n"},
    {EADDRINUSE, QvFailureCode(0x80002043u), "Sockets: Address already in use.\n"},
    {EADDRNOTAVAIL, QvFailureCode(0x80002044u), "Sockets: Cannot assign requested address.\n"},
    {ENETDOWN, QvFailureCode(0x80002045u), "Sockets: Network is down.\n"},
    {ENETUNREACH, QvFailureCode(0x80002046u), "Sockets: Network is unreachable.\n"},
    {ENETRESET, QvFailureCode(0x80002047u), "Sockets: Network dropped connection on reset.\n"},
    {ECONNABORTED, QvFailureCode(0x80002048u), "Sockets: Connection aborted.\n"},
    {ECONNRESET, QvFailureCode(0x80002049u), "Sockets: Connection reset.\n"},
    {ENOBUFS, QvFailureCode(0x8000204Au), "Sockets: No buffer space is available.\n"},
    {EISCONN, 0x2023, "Sockets: Socket is already connected.\n"},
    {ENOTCONN, QvFailureCode(0x8000204Bu), "Sockets: Socket is not connected.\n"},
    {ESHUTDOWN, QvFailureCode(0x8000204Cu), "Sockets: Cannot send after socket shutdown.\n"},
    {ETOOMANYREFS, QvFailureCode(0x8000204Du), "Sockets: Too many references.\n"},
    {ETIMEDOUT, QvFailureCode(0x8000204Eu), "Sockets: Timed out.\n"},
    {ECONNREFUSED, QvFailureCode(0x8000204Fu), "Sockets: Connection refused.\n"},
    {ELOOP, QvFailureCode(0x80002050u), "Sockets: Loop detected.\n"},
    {ENAMETOOLONG, QvFailureCode(0x80002051u), "Sockets: Name is too long.\n"},
    {EHOSTDOWN, QvFailureCode(0x80002052u), "Sockets: Host is down.\n"},
    {EHOSTUNREACH, QvFailureCode(0x80002053u), "Sockets: Host is unreachable.\n"},
    {ENOTEMPTY, QvFailureCode(0x80002054u), "Sockets: Not empty.\n"},
    {EOPNOTSUPP, QvFailureCode(0x80002041u), "Sockets: Socket option not supported.\n"},
};

}  // namespace

QvResult QvNetUtils::SocketToQvResult(int error)
{
    // EWOULDBLOCK has the same number as EAGAIN on macOS, so it finds the EAGAIN row and gives the
    // failure 0x80002039.
    for (const SocketErrorRow& row : kSocketErrors) {
        if (row.error == error) {
            _Trace(row.text, 2);
            return row.result;
        }
    }
    // The fallback has the same value as kQvNetErrNetwork, 0x80002007.
    _Trace("Sockets: Unknown error.\n", 2);
    return kUnknownSocketError;
}

QvResult QvNetUtils::GetLastSocketError()
{
    // Call this straight after the failing socket call, since other library calls may overwrite
    // errno.
    return SocketToQvResult(errno);
}

bool QvNetUtils::HasControlOrBlank(const QvStringEx& text)
{
    // The pointer is unsigned so that UTF-8 bytes pass: 0xC3 read as a signed char would be
    // negative and count as below 0x20.
    for (const unsigned char* p = text; *p != 0; ++p) {
        if (*p <= 0x20 || *p == 0x7F)
            return true;
    }
    return false;
}

bool QvNetUtils::HoldsNonHostCharacter(const QvStringEx& text)
{
    for (const unsigned char* p = text; *p != 0; ++p) {
        // A colon is not tested, so "h:80" passes while "h/x" is caught at the slash.
        if (*p <= 0x20 || *p == 0x7F || *p == '/' || *p == '\\' || *p == '?' || *p == '#' || *p == '@')
            return true;
    }
    return false;
}

bool QvNetUtils::IsTlsScheme(const QvStringEx& scheme)
{
    // The scheme is compared whole, without "://". "ssl" answers false here;
    // QvNetwork::OpenNetworkClient chooses TLS for it directly.
    return scheme.CompareNoCase("https") == 0 || scheme.CompareNoCase("tolvexs") == 0;
}
