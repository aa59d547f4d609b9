/*
 * Scales one image's progress into a whole-run percent, using the position last set by BeginImage.
 */
#include "QvSIProgressGlue.h"

void QvSIProgressGlue::Progress(u32 done, u32 total, bool quiet)
{
    if (quiet)
        return;
    // A zero total counts as nothing sent.
    const double fraction = total < 1 ? 0.0 : double(done) / double(total);
    const double count = imageCount == 0 ? 1.0 : double(imageCount);
    report(u32((double(imageIndex) + fraction) / count * 100.0));
}

void QvSIProgressGlue::BeginImage(u32 index, u32 count)
{
    imageIndex = index;
    imageCount = count;
}
