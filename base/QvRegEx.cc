/*
 * Wraps PCRE2 for matching, iterating over matches and replacing them in UTF-8 text. QvRegEx
 * forwards to a QvRegExImp, which compiles the pattern at the first match and keeps its own copy
 * of the subject. MatchFirst starts an iteration and MatchNext continues it from the state that
 * TakeMatch stored; the entry getters read the latest successful match. Both replace calls run on
 * ReplaceMatches and differ only in how they produce the new text. Positions are byte offsets.
 */
#include "QvRegEx.h"

#include "QvTrace.h"
#include "QvUnitUsers.h"

// Must come before the include, since pcre2.h uses it to map its generic names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <string>

namespace {

constexpr i64 kNoFurtherMatch = -1;

// Sets text to count bytes, reusing its buffer when it is large enough, so
// that a warmed-up match loop does not allocate.
void AssignBytes(QvStringEx& text, const char* bytes, u32 count)
{
    // Nothing to do, so no buffer is requested. An empty result for a text that is not empty goes
    // on and writes the terminator.
    if (count == 0 && text.IsEmpty())
        return;
    char* buffer = text.GetBuffer(count);
    std::memmove(buffer, bytes, count);
    buffer[count] = '\0';
}

PCRE2_SPTR Bytes(const QvStringEx& text)
{
    return reinterpret_cast<PCRE2_SPTR>(static_cast<const char*>(text));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends the replacement with its group references expanded; the match's
// entries come from imp, and any reference below groups + 1 is valid.
[[nodiscard]] QvResult ExpandReplacement(const QvRegExImp& imp, const QvStringEx& replacement, u32 groups,
                                        std::string& out)
{
    const char* p = replacement;
    const char* end = p + replacement.LengthBytes();
    while (p < end) {
        const char c = *p++;
        if (c != '\\' && c != '$') {
            out += c;
            continue;
        }
        if (p == end)
            return kQvErrRegExBadReference;
        const char next = *p++;
        // Both $$ and \$ give a dollar sign and a doubled backslash gives one. A dollar sign
        // before a backslash is a bad reference.
        if (next == '$' || (c == '\\' && next == '\\')) {
            out += next;
        } else if (IsDigit(next) && u32(next - '0') <= groups) {
            // One digit is read, so $12 means group 1 followed by a literal 2. A group that took
            // no part in the match adds nothing.
            i32 start = -1;
            i32 length = 0;
            if (QvSucceeded(imp.GetMatchEntry(next - '0', start, length)) && start >= 0)
                out.append(static_cast<const char*>(imp.GetMatchTargetString()) + start, u32(length));
        } else {
            return kQvErrRegExBadReference;
        }
    }
    return kQvOK;
}

// Rebuilds text with every match replaced by what append adds for it. The
// iteration ends normally at kQvErrRegExNoMatch or kQvErrRegExNoFurtherMatch;
// any other failure, also of append, leaves text unchanged and is returned.
template <typename AppendReplacement>
[[nodiscard]] QvResult ReplaceMatches(QvRegExImp& imp, QvStringEx& text, i32& count, AppendReplacement append)
{
    count = 0;
    i32 entries = 0;
    i32 named = 0;
    QvResult result = imp.MatchFirst(text, entries, named);
    if (result == kQvErrRegExNoMatch)
        return kQvOK;

    // Points into the copy held by imp, so it stays valid while the iteration runs on the same
    // target.
    const char* subject = imp.GetMatchTargetString();
    std::string rebuilt;
    i32 copiedUpTo = 0;
    i32 replaced = 0;
    while (QvSucceeded(result) && entries > 0) {
        i32 start = 0;
        i32 length = 0;
        result = imp.GetMatchEntry(0, start, length);
        if (QvFailed(result))
            return result;
        // For \d+ on a1b22 with # as replacement, the first match (start 1, length 1) adds a and
        // #, the second (start 3, length 2) adds b and #, giving a#b#.
        rebuilt.append(subject + copiedUpTo, u32(start - copiedUpTo));
        result = append(rebuilt);
        if (QvFailed(result))
            return result;
        copiedUpTo = start + length;
        ++replaced;
        result = imp.MatchNext(entries, named);
    }
    if (result != kQvErrRegExNoMatch && result != kQvErrRegExNoFurtherMatch && QvFailed(result))
        return result;
    rebuilt.append(subject + copiedUpTo);
    // Text is written only here, after the iteration has ended normally; the failure returns above
    // leave it as it was.
    text = rebuilt.c_str();
    count = replaced;
    return kQvOK;
}

// Position and text of match entry 0, the text copied into match's storage.
bool TakeWholeMatch(const QvRegExImp& imp, u32& position, QvStringEx& match)
{
    i32 start = 0;
    i32 length = 0;
    if (QvFailed(imp.GetMatchEntry(0, start, length)))
        return false;
    position = u32(start);
    AssignBytes(match, static_cast<const char*>(imp.GetMatchTargetString()) + start, u32(length));
    return true;
}

}  // namespace

// --- QvRegExImp ---------------------------------------------------------------------

QvRegExImp::QvRegExImp(const QvStringEx& patternIn, bool multiLineIn, bool caseSensitiveIn)
    : pattern(patternIn), multiLine(multiLineIn), caseSensitive(caseSensitiveIn)
{
}

QvRegExImp::~QvRegExImp()
{
    FreeCompiled();
}

// The PCRE2 free functions accept null, so this also serves a pattern that was never compiled.
// Clearing the pointers makes the next MatchFirst compile again.
void QvRegExImp::FreeCompiled()
{
    pcre2_match_data_free(matchData);
    pcre2_code_free(compiled);
    matchData = nullptr;
    compiled = nullptr;
    groupCount = 0;
    nameCount = 0;
    crlfIsNewline = false;
}

void QvRegExImp::ForgetMatch()
{
    entryCount = 0;
}

// Compiles nothing; that waits for MatchFirst or an explicit CompilePattern. Offsets and entries
// of the old pattern are dropped, but the held target stays.
void QvRegExImp::SetPattern(const QvStringEx& patternIn, bool multiLineIn, bool caseSensitiveIn)
{
    FreeCompiled();
    pattern = patternIn;
    multiLine = multiLineIn;
    caseSensitive = caseSensitiveIn;
    errorOffset = 0;
    errorText = "";
    nextStart = 0;
    nextOptions = 0;
    ForgetMatch();
}

QvResult QvRegExImp::CompilePattern()
{
    FreeCompiled();
    if (pattern.IsEmpty())
        return kQvErrRegExPattern;

    // Pattern and subject are treated as UTF-8, so a dot matches a whole character even though
    // offsets count bytes.
    u32 options = PCRE2_UTF;
    if (!caseSensitive)
        options |= PCRE2_CASELESS;
    if (multiLine)
        options |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled = pcre2_compile(Bytes(pattern), pattern.LengthBytes(), options, &error, &offset, nullptr);
    // On failure compiled stays null, so a later MatchFirst tries again. The error text and offset
    // stay until a compile succeeds or SetPattern clears them.
    if (compiled == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        errorText = reinterpret_cast<const char*>(message);
        errorOffset = offset;
        QvStringEx line("QvRegEx: ");
        line << errorText << " at offset " << errorOffset << " in " << pattern << "\n";
        _Trace(line, 2);
        return kQvErrRegExPattern;
    }

    // Sized from the pattern, so every group has room. Freeing the code when this fails keeps the
    // rule that a compiled pattern has match data.
    matchData = pcre2_match_data_create_from_pattern(compiled, nullptr);
    if (matchData == nullptr) {
        FreeCompiled();
        return kQvErrOutOfMemory;
    }
    u32 newline = 0;
    pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &groupCount);
    pcre2_pattern_info(compiled, PCRE2_INFO_NAMECOUNT, &nameCount);
    pcre2_pattern_info(compiled, PCRE2_INFO_NEWLINE, &newline);
    // Under these settings a CR LF pair counts as one newline, which AfterCharacter must not
    // split.
    crlfIsNewline = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANY || newline == PCRE2_NEWLINE_ANYCRLF;
    errorOffset = 0;
    errorText = "";
    return kQvOK;
}

QvResult QvRegExImp::MatchFirst(const QvStringEx& subject, i32& count, i32& namedCount)
{
    count = 0;
    namedCount = 0;
    // Set before anything can fail, so that MatchNext cannot resume from an older match after a
    // failed MatchFirst.
    nextStart = kNoFurtherMatch;
    nextOptions = 0;
    ForgetMatch();
    // The copy lets MatchNext and the entry getters work after the caller's string has changed.
    // Passing the target itself skips the copy and keeps its UTF-8 check valid.
    if (&subject != &target) {
        targetLength = subject.LengthBytes();
        AssignBytes(target, subject, targetLength);
        targetChecked = false;
    }
    if (compiled == nullptr) {
        const QvResult result = CompilePattern();
        if (QvFailed(result))
            return result;
    }
    return TakeMatch(Match(0, 0), count, namedCount);
}

QvResult QvRegExImp::MatchNext(i32& count, i32& namedCount)
{
    count = 0;
    namedCount = 0;
    ForgetMatch();
    if (pattern.IsEmpty())
        return kQvErrRegExPattern;
    if (compiled == nullptr)
        return kQvErrRegExNotCompiled;
    if (nextStart == kNoFurtherMatch)
        return kQvErrRegExNoFurtherMatch;

    const u32 start = static_cast<u32>(nextStart);
    const u32 options = nextOptions;
    // Cleared before matching; TakeMatch sets it again on success, so a failed match ends the
    // iteration.
    nextStart = kNoFurtherMatch;
    nextOptions = 0;
    // After an empty match the options ask for a non-empty match at exactly the same place; after
    // any other match they are 0 and this is a plain search.
    i32 answer = Match(start, options);
    // No non-empty match begins where the empty one was: search on from the
    // next character.
    if (answer == PCRE2_ERROR_NOMATCH && options != 0)
        answer = Match(AfterCharacter(start), 0);
    return TakeMatch(answer, count, namedCount);
}

i32 QvRegExImp::Match(u32 start, u32 options)
{
    // The first match on a target checks its UTF-8; later ones need not.
    const u32 check = targetChecked ? PCRE2_NO_UTF_CHECK : 0;
    const int answer =
        pcre2_match(compiled, Bytes(target), targetLength, start, options | check, matchData, nullptr);
    // Either answer means that the UTF-8 check passed. Other errors leave the flag unset, so
    // malformed text is checked again instead of being matched unchecked.
    if (answer >= 0 || answer == PCRE2_ERROR_NOMATCH)
        targetChecked = true;
    return answer;
}

u32 QvRegExImp::AfterCharacter(u32 offset) const
{
    const char* text = target;
    const u32 length = targetLength;
    if (crlfIsNewline && offset + 1 < length && text[offset] == '\r' && text[offset + 1] == '\n')
        return offset + 2;
    ++offset;
    // Skips continuation bytes so that the next search starts on a character boundary, which PCRE2
    // requires when its check is off. For C3 A9 at offset 0 the answer is 2.
    while (offset < length && (u8(text[offset]) & 0xC0) == 0x80)
        ++offset;
    return offset;
}

QvResult QvRegExImp::TakeMatch(i32 answer, i32& count, i32& namedCount)
{
    if (answer == PCRE2_ERROR_NOMATCH)
        return kQvErrRegExNoMatch;
    // Covers errors other than a plain miss, such as malformed UTF-8 in the target or an exceeded
    // match limit.
    if (answer < 0)
        return kQvErrRegExMatchFailed;

    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(matchData);
    // The answer is the highest group that matched plus one. For (a)|(b) on b it is 3: entry 1 is
    // unset and stored as -1, 0, and entry 2 is 0, 1. On a it is 2, so group 2 has no entry at
    // all.
    for (u32 i = 0; i < u32(answer); ++i) {
        const PCRE2_SIZE start = offsets[2 * i];
        const QvMatchStruct position = start == PCRE2_UNSET
                                           ? QvMatchStruct{-1, 0}
                                           : QvMatchStruct{i32(start), i32(offsets[2 * i + 1] - start)};
        // Slots from earlier matches are reused and the list never shrinks here; entryCount tells
        // how many are current.
        if (i < matchPositions.GetCount())
            *matchPositions.Get(i) = position;
        else
            matchPositions.Append(position);
    }
    entryCount = u32(answer);

    const PCRE2_SIZE matchStart = offsets[0];
    const PCRE2_SIZE matchEnd = offsets[1];
    nextStart = i64(matchEnd);
    // Searching again from the end of an empty match would find it forever. For a* on baa: empty
    // at 0, no non-empty match there, so the search moves to 1 and finds aa; then comes an empty
    // match at 3, the end, which stops the iteration.
    if (matchStart == matchEnd) {
        if (matchEnd == targetLength)
            nextStart = kNoFurtherMatch;
        else
            nextOptions = PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART;
    }
    count = answer;
    namedCount = i32(nameCount);
    return kQvOK;
}

QvResult QvRegExImp::GetMatchEntry(i32 index, QvStringEx& text) const
{
    i32 start = 0;
    i32 length = 0;
    const QvResult result = GetMatchEntry(index, start, length);
    // A group that took no part has start -1 and length 0, so it yields an empty text. A failed
    // lookup leaves text unchanged.
    if (QvSucceeded(result))
        AssignBytes(text, static_cast<const char*>(target) + (start >= 0 ? start : 0), u32(length));
    return result;
}

QvResult QvRegExImp::GetMatchEntry(i32 index, i32& start, i32& length) const
{
    if (index < 0 || u32(index) >= entryCount) {
        // Length -1 marks an entry that does not exist; an existing group that took no part
        // succeeds with -1 and 0.
        start = -1;
        length = -1;
        return kQvErrRegExNoSuchEntry;
    }
    const QvMatchStruct& position = *matchPositions.Get(u32(index));
    start = position.start;
    length = position.length;
    return kQvOK;
}

// The name table: entries of a fixed size, each the group number (high byte
// first) followed by the NUL-terminated name.
QvResult QvRegExImp::GetNamedMatch(const QvStringEx& name, QvStringEx& text) const
{
    if (entryCount == 0 || nameCount == 0)
        return kQvErrRegExNoSuchName;
    PCRE2_SPTR table = nullptr;
    u32 entrySize = 0;
    pcre2_pattern_info(compiled, PCRE2_INFO_NAMETABLE, &table);
    pcre2_pattern_info(compiled, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    bool named = false;
    // Several groups can share a name if the pattern allows duplicates, so the search goes on
    // until it finds one that took part in the match.
    for (u32 k = 0; k < nameCount; ++k, table += entrySize) {
        if (std::strcmp(reinterpret_cast<const char*>(table + 2), name) != 0)
            continue;
        named = true;
        // The bytes 01 02 give group 258.
        const u32 group = (u32(table[0]) << 8) | table[1];
        if (group < entryCount && matchPositions.Get(group)->start >= 0)
            return GetMatchEntry(i32(group), text);
    }
    if (!named)
        return kQvErrRegExNoSuchName;
    // The name exists, but none of its groups matched: an empty text and success, unlike an
    // unknown name.
    AssignBytes(text, "", 0);
    return kQvOK;
}

QvResult QvRegExImp::ReplaceAll(QvStringEx& text, const QvStringEx& replacement, i32& count)
{
    return ReplaceMatches(*this, text, count,
                          [&](std::string& out) { return ExpandReplacement(*this, replacement, groupCount, out); });
}

// --- QvRegEx --------------------------------------------------------------------------

QvRegEx::QvRegEx(const QvStringEx& pattern, bool multiLine, bool caseSensitive)
    : imp(std::make_unique<QvRegExImp>(pattern, multiLine, caseSensitive))
{
}

// Copies the pattern and its two flags only. The new object compiles for itself and starts without
// a target or match.
QvRegEx::QvRegEx(const QvRegEx& other)
    : imp(std::make_unique<QvRegExImp>(other.imp->GetPattern(), other.imp->IsMultiline(),
                                       other.imp->IsCaseSensitive()))
{
}

QvRegEx& QvRegEx::operator=(const QvRegEx& other)
{
    if (this != &other)
        imp->SetPattern(other.imp->GetPattern(), other.imp->IsMultiline(), other.imp->IsCaseSensitive());
    return *this;
}

QvRegEx& QvRegEx::operator=(const QvStringEx& pattern)
{
    imp->SetPattern(pattern, /*multiLine=*/false, /*caseSensitive=*/true);
    return *this;
}

QvRegEx::~QvRegEx() = default;

void QvRegEx::SetPattern(const QvStringEx& pattern, bool multiLine, bool caseSensitive)
{
    imp->SetPattern(pattern, multiLine, caseSensitive);
}

QvResult QvRegEx::CompilePattern()
{
    return imp->CompilePattern();
}

QvRegEx::operator const char*() const
{
    return imp->GetPattern();
}

bool QvRegEx::Parse(const QvStringEx& subject)
{
    i32 count = 0;
    i32 named = 0;
    return QvSucceeded(imp->MatchFirst(subject, count, named)) && count > 0;
}

// On failure match is emptied, but position keeps the caller's value.
bool QvRegEx::FindFirst(const QvStringEx& subject, u32& position, QvStringEx& match)
{
    i32 count = 0;
    i32 named = 0;
    const bool found = QvSucceeded(imp->MatchFirst(subject, count, named)) && TakeWholeMatch(*imp, position, match);
    if (!found)
        AssignBytes(match, "", 0);
    return found;
}

bool QvRegEx::FindNext(u32& position, QvStringEx& match)
{
    i32 count = 0;
    i32 named = 0;
    const bool found = QvSucceeded(imp->MatchNext(count, named)) && TakeWholeMatch(*imp, position, match);
    if (!found)
        AssignBytes(match, "", 0);
    return found;
}

// Walks through the matches, which do not overlap: aa in aaa is found at 0 only, since the next
// search starts at 2. The search that ends the walk also clears the entries, so GetArgResult finds
// nothing afterwards.
bool QvRegEx::FindLast(const QvStringEx& subject, u32& position, QvStringEx& match)
{
    position = 0;
    AssignBytes(match, "", 0);
    u32 nextPosition = 0;
    QvStringEx nextMatch;
    if (!FindFirst(subject, position, match))
        return false;
    // Uses separate variables because a failing FindNext empties the match it is given.
    while (FindNext(nextPosition, nextMatch)) {
        position = nextPosition;
        match = nextMatch;
    }
    return true;
}

bool QvRegEx::GetArgResult(u32 index, QvStringEx& text)
{
    // The bound keeps the cast from turning a large index negative. Index 0 is the whole match.
    return index <= u32(INT32_MAX) && QvSucceeded(imp->GetMatchEntry(i32(index), text));
}

// True also when nothing matched, with text unchanged; false means a bad pattern, a bad reference
// or a failed match.
bool QvRegEx::Substitute(QvStringEx& text, const QvStringEx& replacement)
{
    i32 count = 0;
    return QvSucceeded(imp->ReplaceAll(text, replacement, count));
}

bool QvRegEx::SearchReplace(QvStringEx& text, QvStringEx (*replace)(const QvStringEx& match, void* context),
                            void* context)
{
    i32 count = 0;
    QvStringEx match;
    const QvResult result = ReplaceMatches(*imp, text, count, [&](std::string& out) {
        const QvResult entry = imp->GetMatchEntry(0, match);
        if (QvFailed(entry))
            return entry;
        // The callback runs in the middle of the iteration, so it must not match with this same
        // object or change its pattern: that would replace the target and offsets still in use.
        const QvStringEx replacement = replace(match, context);
        out.append(replacement, replacement.LengthBytes());
        return kQvOK;
    });
    return QvSucceeded(result);
}

// --- PzRegEx --------------------------------------------------------------------------

namespace {
QvUnitUsers regExUsers;
}

// Init adds one user and Terminate removes one, so the calls belong in pairs. Both answer kQvOK
// whatever the count is.
QvResult PzRegEx::Init()
{
    regExUsers.Add();
    return kQvOK;
}

QvResult PzRegEx::Terminate()
{
    regExUsers.Remove();
    return kQvOK;
}

QvVersion PzRegEx::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}
