// One-pass matching of the element fold patterns.
#include "editor/QVFoldScanner.h"

#include "languages/QVScriptLiterals.h"
#include "platform/QVRegex.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <map>

namespace {

// Relaxed atomic total of the units that every scanner has read or handed to the regex engine;
// charactersScanned() reads it. It only counts work, so no ordering with other memory is needed.
std::atomic<quint64> scanned{0};

// Only ASCII letters, digits and "_" count as word units, so any unit from 128 up ends a name and
// is never part of one.
bool isWordUnit(char16_t c) {
    return c < 128 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
}
bool isSpaceUnit(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The end of the run of word characters from at.
qint64 wordEnd(QStringView line, qint64 at) {
    while (at < line.size() && isWordUnit(line[at].unicode())) ++at;
    return at;
}

// Checks bounds before slicing, so a match that would run past the line's end is false rather than
// out of range.
bool startsWithAt(QStringView line, qint64 at, QStringView what) {
    return at + what.size() <= line.size() && line.sliced(at, what.size()) == what;
}

// The names of the element patterns: opener "<(a|b)\b[^>]*>(?!.*</\1\s*>)|<!--(?!.*-->)" and
// closer "^(?:(?!<(?:a|b)\b).)*</(?:a|b)\s*>|^(?:(?!<!--).)*-->"; none for other patterns.
std::vector<QString> elementNames(const QString& opener, const QString& closer) {
    // Only this exact pair of opener and closer texts is recognised; any other pattern yields no
    // names and stays with the regex engine.
    static const QString head = QStringLiteral("<(");
    static const QString tail = QStringLiteral(R"()\b[^>]*>(?!.*</\1\s*>)|<!--(?!.*-->))");
    if (!opener.startsWith(head) || !opener.endsWith(tail)) return {};
    const QString alternatives = opener.mid(head.size(), opener.size() - head.size() - tail.size());
    const QStringList names = alternatives.split(u'|');
    for (const QString& name : names) {
        // An empty alternative, or one with a non-word unit, could mean regex syntax that the hand
        // scan would not honour, so the pair is refused.
        if (name.isEmpty()) return {};
        for (const QChar c : name)
            if (!isWordUnit(c.unicode())) return {};
    }
    // The closer must be rebuilt from the same alternatives, character for character. For example,
    // an opener listing "div|p" needs a closer naming "div|p" as well.
    const QString expected = QStringLiteral(R"(^(?:(?!<(?:%1)\b).)*</(?:%1)\s*>|^(?:(?!<!--).)*-->)").arg(alternatives);
    if (closer != expected) return {};
    // Sorted so that nameIndex() can binary-search them.
    std::vector<QString> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace

QVFoldScanner::QVFoldScanner(std::shared_ptr<const QVRegex> opener, std::shared_ptr<const QVRegex> closer)
    : _opener(std::move(opener)), _closer(std::move(closer)) {
    // Names are read only when both patterns use the default options; otherwise _names stays
    // empty.
    if (_opener && _closer && _opener->options() == QVRegex::DefaultOptions && _closer->options() == QVRegex::DefaultOptions)
        _names = elementNames(_opener->pattern(), _closer->pattern());
}

std::shared_ptr<const QVFoldScanner> QVFoldScanner::forPatterns(const std::shared_ptr<const QVRegex>& opener,
                                                                const std::shared_ptr<const QVRegex>& closer) {
    // The scanner holds its patterns, so the addresses stay theirs while the entry lives.
    static QMutex mutex;
    // Keyed by the patterns' addresses. Each entry holds both shared pointers, so neither address
    // can be reused by another pattern while the entry lives. Entries are never removed.
    static std::map<std::pair<const QVRegex*, const QVRegex*>, std::shared_ptr<const QVFoldScanner>> scanners;
    const QMutexLocker lock(&mutex);
    std::shared_ptr<const QVFoldScanner>& scanner = scanners[{opener.get(), closer.get()}];
    if (!scanner) scanner.reset(new QVFoldScanner(opener, closer));
    return scanner;
}

quint64 QVFoldScanner::charactersScanned() { return scanned.load(std::memory_order_relaxed); }

int QVFoldScanner::nameIndex(QStringView name) const {
    // An exact, case-sensitive lookup: "DIV" does not match "div". Returns the name's index into
    // the per-name tables, or -1.
    const auto it = std::lower_bound(_names.begin(), _names.end(), name, [](const QString& a, QStringView b) { return QStringView(a) < b; });
    return it != _names.end() && QStringView(*it) == name ? int(it - _names.begin()) : -1;
}

std::optional<QVRange> QVFoldScanner::regexMatch(const QVRegex& pattern, QStringView line, qint64 limit, qint64 from) {
    scanned.fetch_add(quint64(std::max<qint64>(limit - from, 0)), std::memory_order_relaxed);
    const auto* units = reinterpret_cast<const char16_t*>(line.utf16());
    // The match may look at [0, limit) but starts searching at from; the count above charges only
    // the searched stretch.
    std::optional<QVRegexMatch> match = pattern.copyMatchForUTF16(units, line.size(), QVRange(0, limit), QVRegex::MatchNone, from);
    if (!match) return std::nullopt;
    return match->rangeForCapture(0);
}

QList<QVRange> QVFoldScanner::scanOpeners(QStringView line, qint64 from, bool first) const {
    const qint64 n = line.size();
    // Counts the full first pass over the line plus the second pass from from.
    scanned.fetch_add(quint64(n + std::max<qint64>(n - from, 0)), std::memory_order_relaxed);
    // Where each element's last closing tag and the last comment end start: an opener is one
    // when nothing closes it after it.
    std::vector<qint64> lastClose(_names.size(), -1);
    qint64 lastCommentEnd = -1;
    // Only "<" and "-" begin what is looked for: the units between are passed over eight at a
    // time (the line of a page's style or script block of megabytes was read a unit at a time,
    // three times over, whenever typing on it paused).
    const auto* units = reinterpret_cast<const char16_t*>(line.utf16());
    // The first pass records, for each name, where its last "</name>" begins (blanks allowed
    // before ">"), and where the last "-->" begins. The bound stops one unit early because "</"
    // needs two units.
    for (qint64 i = 0; i + 1 < n; ++i) {
        if ((i = QVScriptLiterals::nextOfFive(units, i, n - 1, {u'<', u'-', u'<', u'-', u'<'})) >= n - 1) break;
        const char16_t c = line[i].unicode();
        if (c == '-' && startsWithAt(line, i, u"-->")) {
            lastCommentEnd = i;
        } else if (c == '<' && line[i + 1] == u'/') {
            const qint64 end = wordEnd(line, i + 2);
            const int k = end > i + 2 ? nameIndex(line.sliced(i + 2, end - i - 2)) : -1;
            if (k < 0) continue;
            qint64 j = end;
            while (j < n && isSpaceUnit(line[j].unicode())) ++j;
            if (j < n && line[j] == u'>') lastClose[size_t(k)] = i;
        }
    }
    QList<QVRange> found;
    qint64 nextGt = -1;  // the first '>' at or after where it was last looked for; n when none
    for (qint64 i = std::max<qint64>(from, 0); i < n; ++i) {
        if ((i = QVScriptLiterals::nextOfFive(units, i, n, {u'<', u'<', u'<', u'<', u'<'})) >= n) break;
        if (startsWithAt(line, i, u"<!--")) {
            // Mirrors (?!.*-->): a "<!--" opens only when no "-->" begins at or after its fourth
            // unit, so "<!---->" does not open.
            if (lastCommentEnd < i + 4) {
                found.append(QVRange(i, 4));
                if (first) break;
                i += 3;
            }
            continue;
        }
        const qint64 end = wordEnd(line, i + 1);
        if (end == i + 1) continue;
        const int k = nameIndex(line.sliced(i + 1, end - i - 1));
        if (k < 0) continue;
        // nextGt only moves forward as i does. One search for ">" therefore serves every tag that
        // ends before it, and the line is read once however many tags share a ">".
        if (nextGt < end) {
            nextGt = end;
            nextGt = QVScriptLiterals::nextOfFive(units, nextGt, n, {u'>', u'>', u'>', u'>', u'>'});
        }
        if (nextGt >= n) continue;
        // The tag opens when its name's last closing tag begins before the ">" ends. Example: in
        // "<p>a</p><p>", lastClose is 4; the first "<p" (">" at 2) is closed, while the second
        // (">" at 10) is reported as (8, 3).
        if (lastClose[size_t(k)] < nextGt + 1) {
            found.append(QVRange(i, nextGt + 1 - i));
            if (first) break;
            // Skips past the tag's ">", as a regex search resumed after this match would.
            i = nextGt;
        }
    }
    return found;
}

std::optional<QVRange> QVFoldScanner::scanCloser(QStringView line) const {
    const qint64 n = line.size();
    scanned.fetch_add(quint64(n), std::memory_order_relaxed);
    // A closing tag before the first opening one (the last such, as the greedy pattern takes),
    // else a comment end before the first comment start.
    qint64 tagEnd = -1, commentEnd = -1;
    // Once an opening tag is seen, no later closing tag can match the anchored tag alternative.
    // Once "<!--" is seen, no later "-->" can match the comment one. The loop ends when both are
    // true.
    bool tagsOpen = false, commentsOpen = false;
    const auto* units = reinterpret_cast<const char16_t*>(line.utf16());
    for (qint64 i = 0; i < n && !(tagsOpen && commentsOpen); ++i) {
        if ((i = QVScriptLiterals::nextOfFive(units, i, n, {u'<', u'-', u'<', u'-', u'<'})) >= n) break;
        const char16_t c = line[i].unicode();
        if (c == '-' && !commentsOpen && startsWithAt(line, i, u"-->")) {
            // Overwritten each time, which keeps the last "-->" before the first "<!--", matching
            // the greedy pattern.
            commentEnd = i + 3;
        } else if (c == '<') {
            if (startsWithAt(line, i, u"<!--")) commentsOpen = true;
            if (tagsOpen) continue;
            if (i + 1 < n && line[i + 1] == u'/') {
                const qint64 end = wordEnd(line, i + 2);
                if (end == i + 2 || nameIndex(line.sliced(i + 2, end - i - 2)) < 0) continue;
                qint64 j = end;
                while (j < n && isSpaceUnit(line[j].unicode())) ++j;
                if (j < n && line[j] == u'>') tagEnd = j + 1;
            } else {
                const qint64 end = wordEnd(line, i + 1);
                if (end > i + 1 && nameIndex(line.sliced(i + 1, end - i - 1)) >= 0) tagsOpen = true;
            }
        }
    }
    // The tag alternative comes first in the pattern, so a tag end is preferred to a comment end
    // even when the comment ends later.
    if (tagEnd >= 0) return QVRange(0, tagEnd);
    if (commentEnd >= 0) return QVRange(0, commentEnd);
    return std::nullopt;
}

std::optional<QVRange> QVFoldScanner::firstOpener(QStringView line, qint64 from) const {
    if (!_opener) return std::nullopt;
    if (!scansTags()) return regexMatch(*_opener, line, line.size(), from);
    const QList<QVRange> found = scanOpeners(line, from, true);
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

QList<QVRange> QVFoldScanner::openers(QStringView line) const {
    if (scansTags()) return scanOpeners(line, 0, false);
    QList<QVRange> found;
    // Uses <= so that a zero-length match at the line's end is still tried. A zero-length match
    // moves on by one unit, or the loop would never end.
    for (qint64 from = 0; _opener && from <= line.size();) {
        const std::optional<QVRange> match = regexMatch(*_opener, line, line.size(), from);
        if (!match) break;
        found.append(*match);
        from = match->length > 0 ? match->end() : match->location + 1;
    }
    return found;
}

std::optional<QVRange> QVFoldScanner::firstCloser(QStringView line, qint64 limit, qint64 from) const {
    if (!_closer) return std::nullopt;
    limit = std::clamp<qint64>(limit, 0, line.size());
    if (!scansTags()) return regexMatch(*_closer, line, limit, from);
    // Both alternatives are anchored at the start of the line.
    if (from > 0) return std::nullopt;
    return scanCloser(line.first(limit));
}

QList<QVRange> QVFoldScanner::closers(QStringView line) const {
    QList<QVRange> found;
    for (qint64 from = 0; _closer && from <= line.size();) {
        const std::optional<QVRange> match = firstCloser(line, line.size(), from);
        if (!match) break;
        found.append(*match);
        from = match->length > 0 ? match->end() : match->location + 1;
    }
    return found;
}
