// QvTndrBundleProgress: the Bundles page's bar over one bundle job. An
// engine reports each stage's own percent; the job runs through its stages
// in a known order, each with its share of the bar: a load over MIDI sends
// the tones and then waits while the device stores them, any other job has
// one stage. The bar so moves with the job's work, only forward; it is
// full only once the job has ended, which the window shows itself. Pure;
// one per job, on the UI thread.
#pragma once

#include "QvTypes.h"

#include <vector>

class QvTndrBundleProgress {
public:
    // load: the job loads a bundle; storedAfterSending: the device stores
    // the tones it was sent as a stage of its own (a load over MIDI).
    QvTndrBundleProgress(bool load, bool storedAfterSending);

    // The bar's value after the engine reported percent of stage: -1 (the
    // bar pulses) until the job has made progress, then the job's percent,
    // never less than before and at most 99. A stage outside the job
    // leaves it as it was.
    i32 Report(u32 stage, u32 percent);

private:
    struct Share {
        u32 stage;
        u32 from;
        u32 to;
    };

    std::vector<Share> shares;
    i32 shown = -1;
};
