/*
 * Routes a hump to the session method that handles it. ProcessHump reads the system and command
 * tags as 32-bit words, scans CommandTable from the top and calls the matching row's handler
 * through a member pointer. The handler's result goes straight back to the caller; many handlers
 * get it from MappedResult, which turns the hump's result byte into a result code. A tag pair
 * without a row is traced and accepted, so an unknown command does not fail the answer. The table
 * is constant, so a lookup needs no lock.
 */
#include "QvTolvexCommands.h"

#include "QvTrace.h"


// The span points at static storage and stays valid after the call. Pairs may share a handler:
// AUTH WRTE and FIRM WRTE both reach FirmWriteFunc. If a pair were listed twice, its later row
// would never be reached.
std::span<const QvTolvexSystem::TOLVEXCOMMAND> QvTolvexSystem::CommandTable()
{
    // In the server's order: the first row whose tags both match wins.
    static constexpr TOLVEXCOMMAND kRows[] = {
        {QvFourCC("APPL"), QvFourCC("MGBX"), &QvTolvexSystem::AppMsgBoxFunc},
        {QvFourCC("AUTH"), QvFourCC("BEGN"), &QvTolvexSystem::AuthBeginFunc},
        {QvFourCC("AUTH"), QvFourCC("FNSH"), &QvTolvexSystem::AuthFinishFunc},
        {QvFourCC("AUTH"), QvFourCC("RRSP"), &QvTolvexSystem::AuthReadResponseFunc},
        {QvFourCC("AUTH"), QvFourCC("WRTE"), &QvTolvexSystem::FirmWriteFunc},
        {QvFourCC("AUTH"), QvFourCC("WRTV"), &QvTolvexSystem::FirmWriteVFunc},
        {QvFourCC("AUTH"), QvFourCC("READ"), &QvTolvexSystem::FirmReadFunc},
        {QvFourCC("AUTH"), QvFourCC("WAIT"), &QvTolvexSystem::WaitFunc},
        {QvFourCC("FIRM"), QvFourCC("WRTE"), &QvTolvexSystem::FirmWriteFunc},
        {QvFourCC("FIRM"), QvFourCC("WRTV"), &QvTolvexSystem::FirmWriteVFunc},
        {QvFourCC("FIRM"), QvFourCC("READ"), &QvTolvexSystem::FirmReadFunc},
        {QvFourCC("FIRM"), QvFourCC("WAIT"), &QvTolvexSystem::WaitFunc},
        {QvFourCC("FIRM"), QvFourCC("GETL"), &QvTolvexSystem::FirmGetLatestFunc},
        {QvFourCC("FIRM"), QvFourCC("GETV"), &QvTolvexSystem::FirmGetLatestFunc},
        {QvFourCC("FIRM"), QvFourCC("SKRU"), &QvTolvexSystem::FirmAccessReqFunc},
        {QvFourCC("FIRM"), QvFourCC("SKRD"), &QvTolvexSystem::FirmAccessDoneFunc},
        {QvFourCC("TSTR"), QvFourCC("FIRM"), &QvTolvexSystem::TesterFirmwareFunc},
        {QvFourCC("TSTR"), QvFourCC("SOFT"), &QvTolvexSystem::TesterSoftwareFunc},
        {QvFourCC("TSTR"), QvFourCC("LGCT"), &QvTolvexSystem::TesterLogCountFunc},
        {QvFourCC("TSTR"), QvFourCC("LGAD"), &QvTolvexSystem::TesterLogAddFunc},
        {QvFourCC("TSTR"), QvFourCC("LGGT"), &QvTolvexSystem::TesterLogGetFunc},
        {QvFourCC("TSTR"), QvFourCC("STAT"), &QvTolvexSystem::TesterLogStatsFunc},
        {QvFourCC("TSTR"), QvFourCC("UTGT"), &QvTolvexSystem::TesterUnitGetFunc},
        {QvFourCC("TSTR"), QvFourCC("UTST"), &QvTolvexSystem::TesterUnitSetFunc},
        {QvFourCC("TSTR"), QvFourCC("SRNG"), &QvTolvexSystem::TesterPurchOrderFunc},
        {QvFourCC("TSTR"), QvFourCC("VRFY"), &QvTolvexSystem::TesterVerifyUnitFunc},
        {QvFourCC("LCKR"), QvFourCC("LIST"), &QvTolvexSystem::LockerListFunc},
        {QvFourCC("LCKR"), QvFourCC("MKDR"), &QvTolvexSystem::LockerMkDirFunc},
        {QvFourCC("LCKR"), QvFourCC("DELE"), &QvTolvexSystem::LockerDelFunc},
        {QvFourCC("LCKR"), QvFourCC("RENM"), &QvTolvexSystem::LockerRenameFunc},
        {QvFourCC("LCKR"), QvFourCC("XFER"), &QvTolvexSystem::LockerXferFunc},
        {QvFourCC("LCKR"), QvFourCC("GETC"), &QvTolvexSystem::LockerToneCountFunc},
        {QvFourCC("CDFO"), QvFourCC("AMCH"), &QvTolvexSystem::CDInfoAlbumFunc},
        {QvFourCC("CDFO"), QvFourCC("TMCH"), &QvTolvexSystem::CDInfoTrackFunc},
        {QvFourCC("CDFO"), QvFourCC("MMCH"), &QvTolvexSystem::CDMultiAlbumFunc},
        {QvFourCC("CDFO"), QvFourCC("GTMD"), &QvTolvexSystem::CDInfoAlbumFunc},
        {QvFourCC("CDFO"), QvFourCC("GTTK"), &QvTolvexSystem::CDInfoTrackFunc},
        {QvFourCC("DLOG"), QvFourCC("RPRT"), &QvTolvexSystem::DriverLogFunc},
        {QvFourCC("SLOG"), QvFourCC("CRSH"), &QvTolvexSystem::ErrorLogFunc},
        {QvFourCC("SLOG"), QvFourCC("RIAA"), &QvTolvexSystem::RIAALogFunc},
        {QvFourCC("TNDR"), QvFourCC("GTFW"), &QvTolvexSystem::GetFirmwareFunc},
        {QvFourCC("TNDR"), QvFourCC("DODO"), &QvTolvexSystem::TandrelDoFunction},
        {QvFourCC("TNDR"), QvFourCC("NOOP"), &QvTolvexSystem::NOOPFunc},
        {QvFourCC("TNDR"), QvFourCC("LOGN"), &QvTolvexSystem::UserLoginFunc},
        {QvFourCC("TNDR"), QvFourCC("PING"), &QvTolvexSystem::PINGFunc},
    };
    return kRows;
}

// The handler gets the hump by reference and nothing here deletes it, so it stays the caller's.
QvResult QvTolvexSystem::ProcessHump(QvTolvexHump* hump)
{
    if (hump == nullptr)
        return kQvTolvexErrBadHump;
    const u32 system = hump->GetSystem().Word();
    const u32 command = hump->GetCommand().Word();
    for (const TOLVEXCOMMAND& row : CommandTable()) {
        // Both tags have to match, because a command tag such as WRTE or READ appears under more
        // than one system.
        if (row.system != system || row.command != command)
            continue;
        return row.handler != nullptr ? (this->*row.handler)(*hump) : kQvOK;
    }
    // Success is returned whatever result byte the hump carries, because MappedResult is not asked
    // for an unknown pair.
    _Trace("Unknown Tolvex system/command sent from server.\n", 2);
    return kQvOK;
}

// Result byte 0 gives kQvOK; 254 gives 0x8000302B + 4 = 0x8000302F, which is
// kQvTolvexErrSessionExpired.
QvResult QvTolvexSystem::MappedResult(const QvTolvexHump& hump)
{
    return TolvexResponseToQvResult(hump.GetResultCode());
}
