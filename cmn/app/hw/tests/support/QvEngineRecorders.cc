/*
 * Static callbacks cast the context pointer back to the recorder and append to its list under its
 * mutex. The readers return copies made under that lock, so a test can walk them while reports
 * still arrive.
 */
#include "QvEngineRecorders.h"

#include "QvClock.h"

bool QvConfirmRecorder::Callback(u32 question, void* context)
{
    auto* self = static_cast<QvConfirmRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->calls.push_back({question, std::this_thread::get_id()});
    // The range test comes first because answers has two entries; question 2 or above is recorded,
    // then answered false.
    return question < 2 && self->answers[question];
}

std::vector<u32> QvConfirmRecorder::Questions() const
{
    std::vector<u32> questions;
    // Calls() takes the lock; holding the non-recursive mutex here too would deadlock.
    for (const Question& call : Calls())
        questions.push_back(call.question);
    return questions;
}

std::vector<QvConfirmRecorder::Question> QvConfirmRecorder::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

void QvProgressRecorder::Callback(QvHWUpdateEngine* engine, i32 kind, u32 stage, u32 percent, void* context)
{
    auto* self = static_cast<QvProgressRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->reports.push_back({engine, kind, stage, percent, std::this_thread::get_id(), QvClock::NowMs()});
    // Wakes WaitFor, which rechecks the whole list.
    self->arrived.notify_all();
}

std::vector<QvProgressRecorder::Report> QvProgressRecorder::Reports() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
}

std::vector<QvProgressRecorder::Report> QvProgressRecorder::Finals() const
{
    std::vector<Report> finals;
    for (const Report& report : Reports()) {
        if (report.kind != QvHWUPDATE_PROGRESS)
            finals.push_back(report);
    }
    return finals;
}
