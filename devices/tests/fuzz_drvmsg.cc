// Feeds driver input to the driver message readers. Each input is read three
// ways: as a marshalled message (UnMarshal), as a notification block whose
// address and size the driver hands over, and as a notification's argument
// array of 64-bit words (the guitar's MIDI form from five arguments on).
// Checks: every parameter lies inside the block and the bytes taken are 8
// plus 4 and the size per parameter; marshalling what was read gives the
// same bytes back; a token is read exactly when the block holds one; guitar
// MIDI carries the argument count less 7 bytes, at most 256, each the low
// byte of its argument.
#include "QvDriverMessageService.h"
#include "QvDrvMsgNotification.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "driver message property broken: %s\n", what);
        std::abort();
    }
}

void CheckMessage(const u8* block, size_t length, QvResult taken, const QvDrvMsgParts& parts)
{
    Check(size_t(taken) <= length, "no more bytes taken than given");
    u64 expected = QvDriverMessageService::kHeaderLength;
    for (u32 i = 0; i < parts.count; ++i) {
        const u8* param = static_cast<const u8*>(parts.params[i]);
        Check(param >= block && param + parts.sizes[i] <= block + length, "parameters lie inside the block");
        expected += 4 + u64(parts.sizes[i]);
    }
    Check(expected == u64(taken), "bytes taken are the marshalled length");
    std::vector<u8> again(size_t(taken) + 1);
    const QvResult written = QvDriverMessageService::Marshal(again.data(), again.size(), parts.id, parts.count,
                                                             parts.params.get(), parts.sizes.get());
    Check(written == taken && std::memcmp(again.data(), block, size_t(taken)) == 0, "marshalling gives it back");
}

void ReadMessage(const u8* data, size_t size)
{
    QvDrvMsgParts parts;
    const QvResult taken = QvDriverMessageService::UnMarshal(data, size, parts);
    if (QvSucceeded(taken))
        CheckMessage(data, size, taken, parts);
    else
        Check(parts.params == nullptr && parts.count == 0, "a refused message leaves the record alone");
}

void ReadBlock(const u8* data, size_t size)
{
    void* const args[2] = {const_cast<u8*>(data), reinterpret_cast<void*>(uintptr_t(size))};
    QvDrvMsgNotice notice;
    const QvResult result = QvDrvMsgNotification::Decode(args, 2, notice);
    Check(notice.hasToken == (size >= 4), "a token is read when the block holds one");
    if (notice.kind == QvDrvMsgNotice::Kind::kCallbackMessage) {
        Check(QvSucceeded(result), "a message to deliver is no refusal");
        Check(size <= QvDrvMsgNotification::kMaxBlockLength, "oversized blocks are refused");
        const u8* message = data + QvDrvMsgNotification::kBlockHeaderLength;
        const size_t length = size - QvDrvMsgNotification::kBlockHeaderLength;
        const u64 taken = QvDriverMessageService::GetMarshalLength(notice.message.count, notice.message.sizes.get());
        CheckMessage(message, length, QvResult(taken), notice.message);
    } else {
        Check(QvFailed(result), "a block that is not delivered is refused");
    }
}

void ReadArguments(const u8* data, size_t size)
{
    std::vector<u64> words(size / 8);
    if (!words.empty())
        std::memcpy(words.data(), data, words.size() * 8);
    if (words.size() < QvDrvMsgNotification::kGuitarMinArgs)
        return;  // a block form: its address would not be ours to read
    std::vector<void*> args;
    for (const u64 word : words)
        args.push_back(reinterpret_cast<void*>(uintptr_t(word)));
    QvDrvMsgNotice notice;
    const QvResult result = QvDrvMsgNotification::Decode(args.data(), u32(args.size()), notice);
    Check(notice.hasToken && notice.token == u32(words[0]), "the guitar form's token is argument 0");
    const size_t bytes =
        args.size() > QvDrvMsgNotification::kGuitarFrameArgs ? args.size() - QvDrvMsgNotification::kGuitarFrameArgs : 0;
    if (bytes > QvDrvMsgNotice::kMaxMidiBytes) {
        Check(QvFailed(result) && notice.kind == QvDrvMsgNotice::Kind::kNothing, "more than 256 bytes are refused");
        return;
    }
    Check(QvSucceeded(result), "a guitar notification within bounds is taken");
    Check(notice.midiCount == bytes, "the byte count is the argument count less 7");
    for (size_t i = 0; i < bytes; ++i)
        Check(notice.midi[i] == u8(words[2 + i]), "each byte is its argument's low byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    ReadMessage(data, size);
    ReadBlock(data, size);
    ReadArguments(data, size);
    return 0;
}
