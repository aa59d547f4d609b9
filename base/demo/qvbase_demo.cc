// Shows a few operations of the base library on the console; every line also
// goes through the trace sinks into the demo's daily log in its data folder.
#include "QvDailyLog.h"
#include "QvFilePath.h"
#include "QvFileSystem.h"
#include "QvStringEx.h"
#include "QvThread.h"
#include "QvThreadMsgQueue.h"
#include "QvTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

void Show(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Show(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 bytes and a NUL, so both outputs below get the same terminated
    // line.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, stdout);
    _Trace(line, 1);
}

// Opens today's log in "<application support>/Quorvel/Demo".
void OpenDemoLog(QvDailyLog& log)
{
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    QvStringEx folder;
    if (QvFailed(fileSystem->GetSpecialDir(QvFileSystem::kApplicationSupport, QvFileSystem::kUserDomain, folder)))
        return;
    // The part appended next has no leading slash, so the separator has to be in place first.
    QvFilePath::VerifyPathTerminator(folder, true);
    folder += "Quorvel/Demo";
    // Only an open log becomes a sink; after a failure the demo still runs, with console output
    // alone.
    if (QvSucceeded(fileSystem->CreateDirTree(folder)) && QvSucceeded(log.Open(folder, "Demo")))
        AddTraceSink(&log);
}

}  // namespace

int main()
{
    QvSetConsoleTrace(false);
    QvDailyLog log;
    OpenDemoLog(log);

    // One character each of one, two, three and four UTF-8 bytes: 4 code points in 10 bytes.
    const QvStringEx mixed("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    Show("%s: %u characters, %u bytes\n", static_cast<const char*>(mixed), mixed.LengthChars(),
         mixed.LengthBytes());

    // The literal is split because a hex escape takes every hex digit that follows: unsplit, B and
    // C would become part of \x84.
    const QvStringEx upper("\xC3\x84" "BC");
    const QvStringEx lower("\xC3\xA4" "bc");
    Show("CompareNoCase(\"%s\", \"%s\") = %d\n", static_cast<const char*>(upper),
         static_cast<const char*>(lower), upper.CompareNoCase(lower));

    const QvStringEx name("Quorvel");
    Show("ToBase64(\"%s\") = %s\n", static_cast<const char*>(name),
         static_cast<const char*>(name.ToBase64()));

    const QvStringEx markup("a<b&c-d");
    Show("XMLEscape(\"%s\") = %s\n", static_cast<const char*>(markup),
         static_cast<const char*>(markup.XMLEscape()));

    const QvStringEx hex("#1A");
    Show("GetHexNum(\"%s\") = %u\n", static_cast<const char*>(hex), hex.GetHexNum());

    // A producer thread feeds numbered messages through a thread message
    // queue to its worker, keeping fewer than the ring's 1023 waiting, then
    // posts the quit message.
    constexpr u32 kFeedMessages = 10000;
    // Shared by the producer, the worker and main, hence the atomic counters.
    struct Feed {
        QvThreadMsgQueue queue;
        std::atomic<u32> received{0};
        std::atomic<u32> inOrder{0};
    } feed;
    const QvTMSQCallback onMessage = [](void* context, u32 message, void* number, void*) {
        auto& self = *static_cast<Feed*>(context);
        // The quit message carries no number and must not be counted.
        if (message == QvThreadMsgQueue::kQuitMessage)
            return;
        // The count before this message is the number it should carry: 0 for the first. Were 5
        // lost, 6 would arrive at count 5, and no later message would match either.
        if (reinterpret_cast<std::uintptr_t>(number) == self.received.load())
            self.inOrder.fetch_add(1);
        self.received.fetch_add(1);
    };
    const QvThread::EntryFunction produce = [](void* context) -> i32 {
        auto& self = *static_cast<Feed*>(context);
        for (std::uintptr_t number = 0; number < kFeedMessages; ++number) {
            // The difference is what is posted but not yet handled. At number 1000 with none
            // received the producer waits, so at most 1000 are outstanding. It cannot wrap below
            // zero, as received never passes the number posted.
            while (number - self.received.load() >= 1000)
                QvThreadManager::Sleep(1);
            if (!self.queue.PostMsg(2, reinterpret_cast<void*>(number), nullptr))
                return kQvErrFailure;
        }
        return self.queue.PostMsg(QvThreadMsgQueue::kQuitMessage, nullptr, nullptr) ? kQvOK : kQvErrFailure;
    };
    // Attached before Start, so the callback is in place for the first message.
    static_cast<void>(feed.queue.AttachMessageMap(onMessage, &feed));
    if (feed.queue.Start()) {
        QvThread producer(produce, &feed);
        const QvResult started = producer.Start();
        // The producer posts into the queue, so it is waited for before the queue is stopped; if
        // it never started, that error is reported instead.
        const QvResult produced = QvSucceeded(started) ? producer.TimedTerminate(QvClock::kForever) : started;
        const bool ended = feed.queue.Stop(QvClock::kForever);
        Show("QvThreadMsgQueue: %u of %u messages in order, worker %s (result %d)\n", feed.inOrder.load(),
             kFeedMessages, ended ? "ended" : "still running", produced);
    }
    if (log.IsOpen())
        std::printf("Trace lines were appended to %s\n", static_cast<const char*>(log.GetPath()));
    // The log is a local of main, so its address must leave the sinks before it is destroyed.
    RemoveTraceSink(&log);
    return 0;
}
