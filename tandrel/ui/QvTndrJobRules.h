// QvTndrJobRules: the main window's job decisions as pure functions: which
// rows of a selection the Update command keeps and in which order, the
// intermediate flash release a device needs first, whether a release file
// is downloaded before its flow runs, the download percent and the engine
// stages' texts. Any thread.
#pragma once

#include "QvStringEx.h"
#include "QvTndrDeviceFacts.h"
#include "QvTndrReleaseDB.h"
#include "QvTypes.h"

#include <vector>

namespace QvTndrJobRules {

// The positions of the candidates that stay, given their item states in
// list order: state 4 always goes; an up-to-date one (0) goes while at
// least two candidates remain at that moment, so a lone one is installed
// again and a category of up-to-date rows keeps its last.
std::vector<size_t> KeptCandidates(const std::vector<u32>& states);

// The positions of types in ascending type order, equal types in their
// given order: drivers, USB firmware, flash firmware, applications.
std::vector<size_t> OrderByType(const std::vector<u32>& types);

// The release of entry to install before its newest one, or -1: a flash
// firmware of 0x30002 at exactly 1.02 on the maker's USB port whose newest
// release is past 1.05 first takes the newest release above 1.02 and not
// past 1.05.
i32 IntermediateRelease(const QvTndrReleaseDB::SOFTWARE& entry, const QvTndrDeviceFacts& device);

// Whether a release job of that software type and release action
// (QvTndrReleaseCodes::kActionNone when there is no release) downloads its
// file before it is dispatched.
bool DownloadsFirst(u32 softwareType, u32 action, const QvTndrDeviceFacts& device);

// done × 100 / total, at most 100; -1 (the bar pulses) while a body of
// unknown length arrives, 0 before anything has.
i32 DownloadPercent(unsigned long done, unsigned long total);

// Whether a finished download received its whole body: all of a known
// length, or anything of an unknown one (such a body ends with the
// connection).
bool DownloadReachedEnd(unsigned long done, unsigned long total);

// The text of an engine stage; empty for a stage without one.
QvStringEx StageText(i32 stage);

}  // namespace QvTndrJobRules
