// QvRegEx: the programs' regular expression, a pattern compiled by PCRE2 in
// UTF-8 mode and matched against a QvStringEx, with the whole match, numbered
// and named groups, iteration over successive matches and replacement. The
// object that uses it owns it; it holds the state of the last match, so one
// thread at a time. All offsets and lengths are bytes of the UTF-8 text.
#pragma once

#include "QvArray.h"
#include "QvStringEx.h"
#include "QvVersion.h"

#include <memory>

// PCRE2's own types, kept opaque here.
struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

constexpr QvResult kQvErrRegExPattern = QvFailureCode(0x8000d800u);        // empty pattern or compilation failed
constexpr QvResult kQvErrRegExNoMatch = QvFailureCode(0x8000d801u);
constexpr QvResult kQvErrRegExMatchFailed = QvFailureCode(0x8000d802u);    // bad UTF-8, match limits, ...
constexpr QvResult kQvErrRegExNotCompiled = QvFailureCode(0x8000d803u);    // MatchNext before any compilation
constexpr QvResult kQvErrRegExNoFurtherMatch = QvFailureCode(0x8000d804u);
constexpr QvResult kQvErrRegExNoSuchEntry = QvFailureCode(0x8000d805u);
constexpr QvResult kQvErrRegExNoSuchName = QvFailureCode(0x8000d806u);
constexpr QvResult kQvErrRegExBadReference = QvFailureCode(0x8000d807u);   // in a replacement text

// The compiled pattern and the results of the last match. Match entry 0 is
// the whole match, entry i group i; the entry count is PCRE2's (highest group
// that took part + 1). A group that took no part has the text "" and the
// position {-1, 0}. Only the positions are kept per match; texts are cut from
// the copy of the subject when asked for, so a search allocates nothing per
// match.
class QvRegExImp {
public:
    struct QvMatchStruct {
        i32 start;
        i32 length;
    };

    QvRegExImp(const QvStringEx& pattern, bool multiLine, bool caseSensitive);
    QvRegExImp(const QvRegExImp&) = delete;
    QvRegExImp& operator=(const QvRegExImp&) = delete;
    virtual ~QvRegExImp();

    // Frees the compiled form and forgets every match result.
    void SetPattern(const QvStringEx& pattern, bool multiLine, bool caseSensitive);
    // kQvErrRegExPattern for an empty pattern or a compilation error; the
    // error is traced at level 2 with PCRE2's message and offset.
    [[nodiscard]] QvResult CompilePattern();
    const QvStringEx& GetPattern() const { return pattern; }
    bool IsMultiline() const { return multiLine; }
    bool IsCaseSensitive() const { return caseSensitive; }

    // Copies the subject and matches from its start, compiling first when
    // needed. count gets the entry count, namedCount the pattern's number of
    // named groups (both 0 on failure).
    [[nodiscard]] QvResult MatchFirst(const QvStringEx& subject, i32& count, i32& namedCount);
    // The next match in the same subject. After an empty match the next one
    // starts at the same place only when it is not empty; otherwise the
    // search moves on by one character. kQvErrRegExNoMatch ends the iteration,
    // after which kQvErrRegExNoFurtherMatch is answered.
    [[nodiscard]] QvResult MatchNext(i32& count, i32& namedCount);
    const QvStringEx& GetMatchTargetString() const { return target; }

    [[nodiscard]] QvResult GetMatchEntry(i32 index, QvStringEx& text) const;
    // Both -1 when the index is bad.
    [[nodiscard]] QvResult GetMatchEntry(i32 index, i32& start, i32& length) const;
    // The text of a named group of the last match; "" when it took no part.
    // A name given to several groups (?J) gives the group that took part.
    [[nodiscard]] QvResult GetNamedMatch(const QvStringEx& name, QvStringEx& text) const;

    // Replaces every match in text by the expanded replacement: "$d" or "\d"
    // is group d (a single digit, "" when the group took no part), "$$" and
    // "\$" a dollar sign, "\\" a backslash. A reference to a group the pattern
    // does not have, or any other character after "$" or "\", answers
    // kQvErrRegExBadReference. count gets the number of matches replaced; no
    // match answers 0 and leaves text as it was, as does every failure.
    [[nodiscard]] QvResult ReplaceAll(QvStringEx& text, const QvStringEx& replacement, i32& count);

private:
    void FreeCompiled();
    void ForgetMatch();
    [[nodiscard]] i32 Match(u32 start, u32 options);
    [[nodiscard]] QvResult TakeMatch(i32 answer, i32& count, i32& namedCount);
    u32 AfterCharacter(u32 offset) const;

    QvStringEx pattern;
    pcre2_real_code_8* compiled = nullptr;
    pcre2_real_match_data_8* matchData = nullptr;
    bool multiLine;
    bool caseSensitive;
    bool crlfIsNewline = false;  // the pattern chose a newline convention that includes CR LF
    u32 groupCount = 0;          // capturing groups of the compiled pattern
    u32 nameCount = 0;
    u64 errorOffset = 0;
    QvStringEx errorText;

    QvStringEx target;
    u32 targetLength = 0;
    bool targetChecked = false;  // PCRE2 has checked the target's UTF-8 once
    i64 nextStart = 0;           // -1: no further match
    u32 nextOptions = 0;

    // Kept from match to match; only the first entryCount count.
    u32 entryCount = 0;
    QvArray<QvMatchStruct> matchPositions{8, 8};
};

class QvRegEx {
public:
    // Nothing is compiled yet.
    QvRegEx(const QvStringEx& pattern, bool multiLine, bool caseSensitive);
    // The other's pattern and flags, not compiled, no match results.
    QvRegEx(const QvRegEx& other);
    // Takes the other's pattern and both flags.
    QvRegEx& operator=(const QvRegEx& other);
    // Takes the pattern with multi-line false and case-sensitive true.
    QvRegEx& operator=(const QvStringEx& pattern);
    virtual ~QvRegEx();

    void SetPattern(const QvStringEx& pattern, bool multiLine, bool caseSensitive);
    [[nodiscard]] QvResult CompilePattern();
    operator const char*() const;  // the pattern text

    // The operations below reduce every failure to false.
    // Whether the subject holds a match.
    bool Parse(const QvStringEx& subject);
    // match is emptied first; on a match, position is its byte offset.
    bool FindFirst(const QvStringEx& subject, u32& position, QvStringEx& match);
    bool FindNext(u32& position, QvStringEx& match);
    // position 0 and match emptied first; then the last match of the subject.
    bool FindLast(const QvStringEx& subject, u32& position, QvStringEx& match);
    bool GetArgResult(u32 index, QvStringEx& text);
    // ReplaceAll of the implementation.
    bool Substitute(QvStringEx& text, const QvStringEx& replacement);
    // Replaces every match by what replace answers for its text; text is left
    // as it was when a match cannot be read.
    bool SearchReplace(QvStringEx& text, QvStringEx (*replace)(const QvStringEx& match, void* context),
                       void* context);

private:
    std::unique_ptr<QvRegExImp> imp;
};

// The regular-expression library unit: a count of its users, safe from any thread.
class PzRegEx {
public:
    [[nodiscard]] static QvResult Init();
    // One user less, never below 0.
    [[nodiscard]] static QvResult Terminate();
    static QvVersion GetVersion();  // "3.90"
};
