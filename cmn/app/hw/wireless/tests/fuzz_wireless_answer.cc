// Feeds arbitrary answers to both generations' identify parsers, with the
// expected id taken from the input's first bytes. Checks: the ids found are
// -1 or a unit of the engine's generation (or the expected id), the mode is
// -1 to 3, and a version's letter byte is 0 or 'a' to 'z'.
#include "QvHWUpdateEngineArclinkR19.h"
#include "QvHWUpdateEngineWLR63.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "wireless answer property broken: %s\n", what);
        std::abort();
    }
}

bool LetterOk(u32 version)
{
    const u32 letter = version & 0xFF;
    return letter == 0 || (letter >= 'a' && letter <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the expected id: 0xFF any, else 0x190000 + it.
    const i32 expected = data[0] == 0xFF ? -1 : i32(0x190000 + (data[0] & 0x1F));
    qvwl::Report answer;
    answer.fill(0xFF);
    std::memcpy(answer.data(), data + 1, std::min<size_t>(size - 1, answer.size()));

    const QvHWUpdateEngineWLR63::IDENTIFY first = QvHWUpdateEngineWLR63::ParseIdentify(answer, expected);
    Check(first.deviceID == -1 || (first.deviceID >= 0x190000 && first.deviceID <= 0x19001C), "first-generation id");
    Check(first.mode >= -1 && first.mode <= 3, "mode");
    Check(LetterOk(first.mainVersion) && LetterOk(first.auxVersion), "first-generation letter");

    QvHWUpdateEngineArclinkR19 engine(nullptr, 0x190016);
    const i32 id = engine.TypeFromAnswer(answer, expected);
    Check(id == -1 || id == expected || expected == -1, "second-generation id other than expected");
    Check(id == -1 || (id >= 0x190016 && id <= 0x19001A) || id == 0x19001D, "second-generation id");
    const QvHWUpdateEngineArclinkR19::IDENTIFY second = QvHWUpdateEngineArclinkR19::ParseIdentify(answer, id);
    Check(LetterOk(second.firmwareVersion) && LetterOk(second.pairedSecondVersion), "second-generation letter");
    return 0;
}
