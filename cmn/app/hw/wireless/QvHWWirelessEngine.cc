/*
 * Runs the report conversations that the wireless engines have in common over one link.
 * OpenPassThru opens that link and then lets the derived class's EnterUpdateMode talk over it,
 * while AskIdentity and PollReady repeat single exchanges until a byte of the answer settles the
 * result. Waits go through ReportStage, which turns steps into a percentage.
 */
#include "QvHWWirelessEngine.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvHWUpdateCodes.h"

#include <algorithm>

QvHWWirelessEngine::QvHWWirelessEngine(QvUSBDevice* device, u32 deviceID, u32 pauseMs)
    : link(device, pauseMs), engineID(deviceID)
{
}

QvResult QvHWWirelessEngine::Close()
{
    link.Close();
    return kQvOK;
}

void QvHWWirelessEngine::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    description = "Wireless Update Files";
    extension = "wuf";
}

QvResult QvHWWirelessEngine::OpenPassThru(bool updateMode)
{
    QvResult result = link.Open();
    if (QvFailed(result) || !updateMode)
        return result;
    // The entry exchanges reports, so the link must be open first; on failure the caller gets the
    // entry's result.
    result = EnterUpdateMode();
    if (QvFailed(result))
        link.Close();
    return result;
}

void QvHWWirelessEngine::ReportStage(u32 stage, u32 done, u32 total)
{
    // The product is taken in 64 bits because done × 100 wraps a u32 once done passes about 42.9
    // million.
    ReportProgress(stage, total == 0 ? 0 : u32(u64(done) * 100 / total));
}

void QvHWWirelessEngine::WaitWithProgress(u32 ms, u32 stage)
{
    // Rounds up: 120 ms gives 3 steps, so 150 ms of sleep, reported as 0, 50 and 100 percent. A
    // single step has a total of 0 and reports 0.
    const u32 steps = (ms + 49) / 50;
    for (u32 step = 0; step < steps; ++step) {
        QvClock::SleepMs(50);
        ReportStage(stage, step, steps - 1);
    }
}

QvResult QvHWWirelessEngine::PollReady(const qvwl::Report& poll, u8& sequence)
{
    u32 busy = 0;
    for (u32 count = 0; count < qvwl::kMaxRepeats; ++count) {
        qvwl::Report answer;
        const QvResult result = link.Exchange(poll, &answer, false);
        if (QvFailed(result))
            return result;
        if (answer[0] == 'P') {
            sequence = answer[1];
            return kQvOK;
        }
        // Counts 'B' answers over the whole call, not just consecutive ones; other letters only
        // use up a poll.
        if (answer[0] == 'B' && ++busy == qvwl::kMaxBusyPolls)
            return kQvDevErrReportNotSent;
    }
    return kQvDevErrReadRefused;
}

QvResult QvHWWirelessEngine::AskIdentity(u8 letter, size_t typeByte, u32 retries, qvwl::Report& answer)
{
    QvResult result = kQvHWErrNotDetected;
    bool answered = false;
    for (u32 attempt = 0; attempt <= retries && !answered; ++attempt) {
        result = link.Exchange(Command(letter), &answer, true);
        answered = QvSucceeded(result) && answer[typeByte] != 0xFF;
        // No pause follows the last try, and a failed pause ends the tries early.
        if (!answered && attempt < retries && QvFailed(link.Pause(qvwl::kIdentifyRetryMs)))
            break;
    }
    // Checked even after a good answer, so a cancel wins over it; clearing the request keeps it
    // from ending the next wait too.
    if (link.Cancelled()) {
        link.ClearCancel();
        return kQvErrCancelled;
    }
    return answered ? result : kQvHWErrNotDetected;
}

qvwl::Report QvHWWirelessEngine::Command(u8 letter, std::initializer_list<u8> rest, u8 filler)
{
    qvwl::Report report;
    report.fill(filler);
    report[0] = letter;
    std::copy_n(rest.begin(), std::min<size_t>(rest.size(), report.size() - 1), report.begin() + 1);
    return report;
}
