#include "QvTolvexCommands.h"

#include "QvTrace.h"


std::span<const QvTolvexSystem::TOLVEXCOMMAND> QvTolvexSystem::CommandTable()
{
    // In the server's order: the first row whose tags both match wins.
    static constexpr TOLVEXCOMMAND kRows[] = {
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
        {QvFourCC("TNDR"), QvFourCC("GTFW"), &QvTolvexSystem::GetFirmwareFunc},
    };
    return kRows;
}

QvResult QvTolvexSystem::ProcessHump(QvTolvexHump* hump)
{
    if (hump == nullptr)
        return kQvTolvexErrBadHump;
    const u32 system = hump->GetSystem().Word();
    const u32 command = hump->GetCommand().Word();
    for (const TOLVEXCOMMAND& row : CommandTable()) {
        if (row.system != system || row.command != command)
            continue;
        return row.handler != nullptr ? (this->*row.handler)(*hump) : kQvOK;
    }
    _Trace("Unknown Tolvex system/command sent from server.\n", 2);
    return kQvOK;
}

QvResult QvTolvexSystem::MappedResult(const QvTolvexHump& hump)
{
    return TolvexResponseToQvResult(hump.GetResultCode());
}
