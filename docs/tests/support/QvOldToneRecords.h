// The records of an older tone document as words, so tests compare whole
// records and documents with one expectation. Used on the test's thread.
#pragma once

#include "QvDocCWPatch.h"

#include <cstring>
#include <vector>

template <typename Record>
std::vector<u32> QvRecordWords(const Record& record)
{
    static_assert(sizeof(Record) % 4 == 0);
    std::vector<u32> words(sizeof record / 4);
    std::memcpy(words.data(), &record, sizeof record);
    return words;
}

// Head, amp, cabinet and the five effect slots, in that order.
inline std::vector<u32> QvDocumentWords(const QvDocCWPatch& doc)
{
    std::vector<u32> words = QvRecordWords(doc.GetHead());
    for (const std::vector<u32>& part :
         {QvRecordWords(doc.GetAmp()), QvRecordWords(doc.GetCab()), QvRecordWords(doc.GetNoiseGate()),
          QvRecordWords(doc.GetDynamics()), QvRecordWords(doc.GetDelay()), QvRecordWords(doc.GetModulation()),
          QvRecordWords(doc.GetReverb())})
        words.insert(words.end(), part.begin(), part.end());
    return words;
}
