#include "QvTndrBundleProgress.h"

#include "QvHWUpdateOptions.h"

#include <algorithm>

namespace {

constexpr i32 kRunningMost = 99;

}  // namespace

QvTndrBundleProgress::QvTndrBundleProgress(bool load, bool storedAfterSending)
{
    if (!load) {
        // A bundle is read tone by tone; a memory file is saved in blocks.
        shares = {{QvHWUPDATESTAGE_READINGPATCHES, 0, 100}, {QvHWUPDATESTAGE_SAVINGPATCHES, 0, 100}};
    } else if (storedAfterSending) {
        shares = {{QvHWUPDATESTAGE_LOADINGPATCHES, 0, 50}, {QvHWUPDATESTAGE_WRITING, 50, 100}};
    } else {
        shares = {{QvHWUPDATESTAGE_LOADINGPATCHES, 0, 100}};
    }
}

i32 QvTndrBundleProgress::Report(u32 stage, u32 percent)
{
    const auto share = std::find_if(shares.begin(), shares.end(), [stage](const Share& s) { return s.stage == stage; });
    if (share == shares.end())
        return shown;
    const u32 part = std::min<u32>(percent, 100);
    // Full only once the job has ended: the finished page fills the bar.
    const i32 value = std::min(kRunningMost, static_cast<i32>(share->from + (share->to - share->from) * part / 100));
    if (value > 0)
        shown = std::max(shown, value);
    return shown;
}
