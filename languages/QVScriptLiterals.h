// The script literals a plain quote-and-comment scan gets wrong: regular-expression literals
// (`/a'b/`, whose quotes open nothing), template strings (`` `a ${b} c` ``, whose holes hold
// code with its own quotes and backticks) and PHP's heredocs and nowdocs (`<<<ID`, whose lines
// may hold quotes and "?>" alike).
#pragma once

#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace QVScriptLiterals {

// The first unit from j on, before limit (else limit), that is one of five (repeat one for
// fewer). A comment, a string or the stretch a block's end is looked for in is mostly none of
// them, and on a line of megabytes a look at each unit in turn was most of a key's cost.
inline qint64 nextOfFive(const char16_t* units, qint64 j, qint64 limit, const std::array<char16_t, 5>& marks) {
    // The next unit or two first: where they come close together (a string of escapes, a
    // comment of "a<b") the eight-unit look costs more than it passes over.
    for (const qint64 near = std::min(limit, j + 2); j < near; ++j)
        if (std::find(marks.begin(), marks.end(), units[j]) != marks.end()) return j;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi16(short(marks[0])), b = _mm_set1_epi16(short(marks[1])), c = _mm_set1_epi16(short(marks[2]));
    const __m128i d = _mm_set1_epi16(short(marks[3])), e = _mm_set1_epi16(short(marks[4]));
    for (; j + 8 <= limit; j += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + j));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, a), _mm_cmpeq_epi16(v, b)),
                                                      _mm_or_si128(_mm_cmpeq_epi16(v, c), _mm_cmpeq_epi16(v, d))),
                                         _mm_cmpeq_epi16(v, e));
        if (const int bits = _mm_movemask_epi8(hit)) return j + std::countr_zero(unsigned(bits)) / 2;
    }
#endif
    for (; j < limit; ++j)
        if (std::find(marks.begin(), marks.end(), units[j]) != marks.end()) return j;
    return limit;
}

// As nextOfFive(), looking at the next eight units one at a time first: in a string full of
// escapes ("it\\'s", "\\"x\\n") each look found one a few units on, where setting up the
// eight-unit look cost more than it passed over.
inline qint64 nextOfFiveNear(const char16_t* units, qint64 j, qint64 limit, const std::array<char16_t, 5>& marks) {
    for (const qint64 near = std::min(limit, j + 8); j < near; ++j)
        if (std::find(marks.begin(), marks.end(), units[j]) != marks.end()) return j;
    return nextOfFive(units, j, limit, marks);
}

// As nextOfFive(), for up to three single units and two pairs: the first unit of a pair counts
// only where its second follows it (or it is the last before limit). A comment's close ("*/")
// and a block's end ("</", "?>") begin with units its text is full of ("a * b", "x < 2"); looked
// for one unit at a time, each of those stopped the eight-unit look.
template <size_t Singles>
inline qint64 nextOfPairs(const char16_t* units, qint64 j, qint64 limit, const std::array<std::array<char16_t, 2>, 2>& pairs,
                          const std::array<char16_t, Singles>& singles) {
    static_assert(Singles <= 3);
    auto hit = [&](qint64 i) {
        const char16_t u = units[i];
        if (std::find(singles.begin(), singles.end(), u) != singles.end()) return true;
        for (const auto& pair : pairs)
            if (u == pair[0] && (i + 1 >= limit || units[i + 1] == pair[1])) return true;
        return false;
    };
#if defined(__SSE2__)
    const __m128i p0 = _mm_set1_epi16(short(pairs[0][0])), q0 = _mm_set1_epi16(short(pairs[0][1]));
    const __m128i p1 = _mm_set1_epi16(short(pairs[1][0])), q1 = _mm_set1_epi16(short(pairs[1][1]));
    for (; j + 9 <= limit; j += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + j));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + j + 1));
        __m128i any = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi16(v, p0), _mm_cmpeq_epi16(w, q0)),
                                   _mm_and_si128(_mm_cmpeq_epi16(v, p1), _mm_cmpeq_epi16(w, q1)));
        for (const char16_t single : singles) any = _mm_or_si128(any, _mm_cmpeq_epi16(v, _mm_set1_epi16(short(single))));
        if (const int bits = _mm_movemask_epi8(any)) return j + std::countr_zero(unsigned(bits)) / 2;
    }
#endif
    for (; j < limit; ++j)
        if (hit(j)) return j;
    return limit;
}

// Whether an operand may start at index: what stands before it on its line (from floor, the
// start of the text being looked at when that is later) is nothing, an operator or opening
// punctuation, or a word after which an expression follows (return, typeof, case...). After a
// name, a number, a closing bracket or a string a slash divides. Only the same line counts, so
// colouring a line never depends on the lines before it.
bool operandMayStartAt(QStringView text, qint64 index, qint64 floor);

// Whether c belongs to a word (a name, a number or a word like "return") for operandMayStartAt().
bool isWordCharacter(QChar c);

// The first index operandMayStartAt(text, index, floor) reads, for any floor at or below it:
// the character before the blanks in front of index, or the character before the word that
// ends there. -1 when it would read on to the start of text.
qint64 lookBackStart(QStringView text, qint64 index);

// The end (just past its flags) of the regular-expression literal whose opening slash is at
// index, or -1 when none closes before the line ends or limit: then the slash divides. A slash
// inside a character class or after a backslash does not close it. The caller has already ruled
// out the comment begins "//" and "/*". read, when given, receives the end of what was read
// (past limit when the scan reached it). sameUntil, when given, receives where the later slashes
// the scan passed stop being rejected as it was (-1 when it closes); closesAlikeUntil where those
// of a scan that closes stop closing where it does (-1 when it does not).
qint64 endOfRegexLiteral(QStringView text, qint64 index, qint64 limit, qint64* read = nullptr, qint64* sameUntil = nullptr,
                         qint64* closesAlikeUntil = nullptr);

// Where a read of a template string stands: in the outermost string's own text (no frames), or
// inside what its "${...}" holes opened, outermost first: a hole's code (how many of its own
// braces are open, 0 or more), a template string opened in that code (Template) or a quoted
// string there (DoubleQuoted, SingleQuoted) or a comment there (LineComment, BlockComment; a
// regular-expression literal there is passed over whole, being one line's). TooDeep: nested
// deeper than a read follows, so the outermost string never closes. A line break ends a quoted string of a hole unless a backslash
// carries it on, so a read that stops at a line's start needs nothing else to go on.
struct TemplateNesting {
    static constexpr qint64 Template = -1;
    static constexpr qint64 DoubleQuoted = -2;
    static constexpr qint64 SingleQuoted = -3;
    static constexpr qint64 TooDeep = -4;
    static constexpr qint64 LineComment = -5;
    static constexpr qint64 BlockComment = -6;
    std::vector<qint64> frames;
    bool operator==(const TemplateNesting&) const = default;
};

// The end (just past the closing backtick) of the template string whose backtick is at index,
// or -1 when it is not closed before limit. Backslashes escape; the code of a "${...}" hole is
// skipped with its quoted strings, comments, regular-expression literals, nested template
// strings and braces.
qint64 endOfTemplateString(QStringView text, qint64 index, qint64 limit);
// The same read begun at from, where an earlier read stood in nesting (no backslash pending):
// just past the outermost string's closing backtick, or -1 when it is not closed before limit;
// then resumable receives where the read can go on (limit itself unless a backslash, a "$", a
// slash or a comment's "*" stands just before it, or a hole's regular-expression literal runs
// up to it, whose meaning the characters from limit on decide) and nesting how it stands there.
qint64 readTemplate(QStringView text, qint64 from, qint64 limit, TemplateNesting& nesting, qint64* resumable);

// The end (just past the closing identifier) of the heredoc or nowdoc whose "<<<" is at index,
// limit when it is not closed before limit, or -1 when none opens there. It opens with "<<<",
// blanks, an identifier (bare or in double quotes: a heredoc; in single quotes: a nowdoc) and
// a line break right after it, and closes at the first line that begins, after blanks, with
// the identifier not followed by an identifier character. read, when given, receives the end
// of what was read.
qint64 endOfHeredoc(QStringView text, qint64 index, qint64 limit, qint64* read = nullptr);
// The opening of that heredoc or nowdoc: the start of its body's first line (just past the line
// break after the identifier), with label the identifier; -1 when none opens at index before
// limit (read then as for endOfHeredoc()).
qint64 heredocBody(QStringView text, qint64 index, qint64 limit, QStringView* label, qint64* read = nullptr);
// Whether the line of a heredoc's body that begins at lineStart closes it: just past label
// there, else -1.
qint64 heredocClosesAt(QStringView text, qint64 lineStart, qint64 limit, QStringView label);

}  // namespace QVScriptLiterals
