// The editor's typing aids.
#include "editor/HTMLViewTypingAids.h"

#include "completion/QVCodeCompletion.h"
#include "completion/QVCodeCompletionViewController.h"
#include "completion/QVCompletionSheets.h"
#include "editor/HTMLView.h"
#include "editor/QVBeep.h"
#include "editor/QVSpecialCharacters.h"
#include "languages/QVBundle.h"
#include "languages/QVParser.h"
#include "platform/AppBundle.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/StringParsing.h"
#include "shell/StringUtilities.h"

#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// Names given to the undoable steps the aids perform, passed to performUndoable,
// undoableInsertText or setActionName; TypingName marks the ">" that autoComplete puts in its own
// step ahead of the closing tag.
const QString TypingName = QStringLiteral("Typing");
const QString TagCompletionName = QStringLiteral("Tag Completion");
const QString CloseTagName = QStringLiteral("Close Tag");
const QString EntityName = QStringLiteral("Replace Character Entity");
const QString CodeCompleteName = QStringLiteral("Code Complete");
const QString IndentName = QStringLiteral("Indent Block");
const QString OutdentName = QStringLiteral("Outdent Block");
const QString AutoTabName = QStringLiteral("Auto Tab");
const QString LineBreakName = QStringLiteral("Set Line Break Type");

// How long a flashed bracket stays highlighted.
constexpr int FlashMilliseconds = 100;

// Reads a boolean preference on every call, so a preference changed while the view is open takes
// effect on the next key.
bool setting(const char* key) { return UserDefaults::standard().boolForKey(QLatin1String(key)); }

// Only space and tab count here; line breaks and other whitespace are not blank, unlike the
// QChar::isSpace tests used elsewhere in this file.
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// "Unix" gives LF and "Mac" gives CR; any other name, "DOS" among them, gives CR LF.
QString lineBreakCharacters(const QString& name) {
    if (name == QLatin1String("Unix")) return QStringLiteral("\n");
    if (name == QLatin1String("Mac")) return QStringLiteral("\r");
    return QStringLiteral("\r\n");
}

}  // namespace

// A scope in which the change request lets every change through.
struct HTMLViewTypingAids::AidEdit {
    // The depth is a count, not a flag, so an aidStep that calls replace nests. While it is above
    // zero, shouldChangeTextInRange lets every change through and textDidChange treats the change
    // as an aid's. Copying is deleted so each raise is lowered exactly once.
    explicit AidEdit(HTMLViewTypingAids& aids) : _aids(aids) { ++_aids._aidDepth; }
    ~AidEdit() { --_aids._aidDepth; }
    AidEdit(const AidEdit&) = delete;
    AidEdit& operator=(const AidEdit&) = delete;
    HTMLViewTypingAids& _aids;
};

// Builds the completion list, the flash timer and the two idle timers; all connections use the
// view as context, so they end with it.
HTMLViewTypingAids::HTMLViewTypingAids(HTMLView& view) : _view(view) {
    static std::once_flag engines;
    // Engine factories and completion sheets are set up once per process, however many views are
    // made.
    std::call_once(engines, [] {
        QVCodeCompletion::registerFactories();
        QVCompletionSheets::install();
    });
    _completionView = std::make_unique<QVCodeCompletionViewController>(&view);
    QObject::connect(_completionView.get(), &QVCodeCompletionViewController::doubleClicked, &view,
                     [this] { doCompletions(); });
    _flashTimer.setSingleShot(true);
    _flashTimer.setInterval(FlashMilliseconds);
    // Not single-shot: with interval 0, sumTagsAhead runs on every idle turn of the event loop
    // until it stops the timer itself.
    _tagBalanceTimer.setInterval(0);
    QObject::connect(&_tagBalanceTimer, &QTimer::timeout, &view, [this] { sumTagsAhead(); });
    // Single-shot; readLineStopsAhead restarts it while more of a long line is left to read, and
    // selectionDidChange starts it again.
    _lineStopsTimer.setSingleShot(true);
    _lineStopsTimer.setInterval(0);
    QObject::connect(&_lineStopsTimer, &QTimer::timeout, &view, [this] { readLineStopsAhead(); });
    QObject::connect(&_flashTimer, &QTimer::timeout, &view, [this] {
        // A NotFound range makes drawBackground draw nothing, and the viewport repaint removes the
        // highlight.
        _flash = QVRange(QVRange::NotFound, 0);
        _view.viewport()->update();
    });
}

HTMLViewTypingAids::~HTMLViewTypingAids() {
    // The observer was added in observeTextStorage; the weak pointer means a storage already freed
    // is left alone.
    if (const std::shared_ptr<QVTextStorage> observed = _tagBalanceStorage.lock()) observed->removeObserver(_tagBalanceObserver);
}

// --- Edits of the aids ------------------------------------------------------------------------

void HTMLViewTypingAids::aidStep(const QString& actionName, const std::function<void()>& edit) {
    // Every change inside the edit, and each nested replace, passes the change request unaltered
    // instead of being read as typing; the whole edit is one undoable step named actionName.
    AidEdit scope(*this);
    _view.performUndoable(edit, actionName);
}

// Used inside aidStep (nesting the depth) as well as alone; returns whatever replaceRange reports.
bool HTMLViewTypingAids::replace(QVRange range, const QString& text, const QVTextChange::Attachments& attachments) {
    AidEdit scope(*this);
    return _view.replaceRange(range, text, attachments);
}

// The line's range without its line break, from its start to lineContentsEnd: in "ab\r\ncd",
// position 1 gives (0, 2) and position 5 gives (4, 2).
QVRange HTMLViewTypingAids::lineAt(qint64 position) const {
    const QVTextStorage& storage = _view.textStorage();
    const qint64 line = storage.lineOfPosition(position);
    const qint64 start = storage.lineStart(line);
    return QVRange(start, storage.lineContentsEnd(line) - start);
}

// --- The change request -----------------------------------------------------------------------

bool HTMLViewTypingAids::shouldChangeTextInRange(QVRange range, const QString& replacement) {
    // _changeRange records where the new text will lie, for textDidChange's highlight and
    // replaceEntity. _askedRange and _askedLength let textStorageEdited and textDidChange
    // recognise this same change later; whether the removed text moves stops must be read now,
    // before it is gone.
    _view._changeRange = QVRange(range.location, replacement.size());
    _askedRange = range;
    _askedLength = replacement.size();
    _askedGoneMovesStops = range.length > MovedStopsEdit || changesLineStops(_view.textStorage().characters(range));
    const QVUndoManager& undo = _view.undoManager();
    // Changes by aids, by undo or redo, or after Escape go in untouched and end any typed-ahead
    // expectation.
    if (_aidDepth > 0 || _view._escaped || undo.isUndoing() || undo.isRedoing()) {
        _typedAhead = {};
        return true;
    }
    const QVTextStorage& storage = _view.textStorage();
    // A key an aid has already put in (the blank after "border:", the rest of a closing tag
    // stepped over) is taken as typed, once, in order, while the caret stays put.
    TypedAhead ahead = std::exchange(_typedAhead, {});
    // A blank typed after a completed property's ": " passes over the colon as well.
    const bool overColon = replacement.size() == 1 && isBlank(replacement.at(0)) && ahead.rest.startsWith(u':') &&
                           ahead.rest.mid(1).startsWith(replacement.at(0));
    // A one-key replacement at the expected spot that matches the next expected character is
    // swallowed. With rest ": " at 40 after "border: ", typing ":" leaves rest " "; typing " "
    // then ends it. Typing " " first passes over both at once (overColon). The caret stays at 40
    // throughout.
    if (replacement.size() == 1 && range == QVRange(ahead.at, 0) && (ahead.rest.startsWith(replacement.at(0)) || overColon)) {
        ahead.rest.remove(0, overColon ? 2 : 1);
        // Kept only while characters remain, so the expectation ends when its last one is taken.
        if (!ahead.rest.isEmpty()) _typedAhead = ahead;
        return false;
    }
    // A closing tag typed by hand before one standing after the caret: stepped over once the
    // name and ">" typed are that tag's, else left as typed.
    const TypedClosing closing = std::exchange(_typedClosing, {});
    // The record holds lt (where "<" was typed), caret (where the next key goes), gap (the blanks
    // from caret to the standing tag) and tag; each key is checked against the text from lt plus
    // this key.
    if (replacement.size() == 1 && closing.caret >= 0 && range == QVRange(closing.caret, 0)) {
        const QString typedSoFar = storage.substring(QVRange(closing.lt, closing.caret - closing.lt)) + replacement;
        const qint64 at = closing.caret + closing.gap;
        // The standing closing tag must still be at caret + gap and read the same, ignoring case,
        // or the record is dropped and the key goes in as typed.
        const bool standing = at + closing.tag.size() <= storage.length() &&
                              storage.characters(QVRange(at, closing.tag.size())).compare(closing.tag, Qt::CaseInsensitive) == 0;
        if (standing && closing.tag.startsWith(typedSoFar, Qt::CaseInsensitive)) {
            // Still a prefix: the key goes in and the record expects the next key one further on.
            // With "</p>" standing, "</" typed and then "p": "</p" is 3 of 4 characters, so caret
            // advances by one.
            if (typedSoFar.size() < closing.tag.size()) {
                _typedClosing = closing;
                ++_typedClosing.caret;
                return true;
            }
            // The whole tag is typed, its ">" being this key: the standing tag stops being
            // awaited. The typed part goes, the key is swallowed, and the caret lands after the
            // standing tag, which moved back to lt + gap. With lt 10, caret 13, gap 0 and "</p>":
            // (10,3) goes and the caret is set to 14.
            std::erase_if(_completedClosings, [&](const QVRange& put) { return put.location == at; });
            const qint64 after = closing.lt + closing.gap + closing.tag.size();
            aidStep(CloseTagName, [&] {
                replace(QVRange(closing.lt, closing.caret - closing.lt), QString());
                _view.QVTextView::setSelectedRange(QVRange(after, 0));
            });
            return false;
        }
    }
    // Pastes, deletions and other multi-character replacements get no aid.
    if (replacement.size() != 1) return true;
    const QChar typed = replacement.at(0);
    if (typed == u'/') {
        // "</" typed before the closing tag ">" put there may be that tag typed by hand, whether
        // or not "</" closes the open element by itself: the name typed on tells.
        if (range.length == 0 && range.location > 0 && storage.characterAt(range.location - 1) == u'<' &&
            awaitCompletedClosing(range.location))
            return true;
        // Auto-close on "/" right after "<": in HTML always, in CSS or JavaScript only when the
        // open tag found is style or script (see tagContext).
        if (setting(QVAutoCompleteOnType) && range.location > 0 && storage.characterAt(range.location - 1) == u'<' &&
            tagContext(openTagBefore(range.location, true), range.location)) {
            // After the "/" is in the text, and only while the caret still stands right after
            // it: keys typed meanwhile have taken over.
            QPointer<HTMLView> view(&_view);
            // Where the caret will stand once the "/" has gone in.
            const qint64 after = range.location + 1;
            // Deferred to the next turn of the loop so that the "/" is in the text when closeTag
            // reads "</"; the QPointer catches a view destroyed meanwhile, and the caret test
            // drops the close if more keys came first.
            QTimer::singleShot(0, &_view, [this, view, after] {
                if (view && _view.selectedRange() == QVRange(after, 0) && _view.textStorage().characterAt(after - 1) == u'/')
                    closeTag(true);
            });
        }
        return true;
    }
    if (typed == u'>') {
        // The tag is read as if the ">" were not yet typed; inside a quoted attribute value
        // openTagBefore gives nullopt, so a quoted ">" gets no completion.
        const std::optional<QString> tag = openTagBefore(range.location, true);
        // A ">" that ends no tag (a comparison in a script, say) goes in as typed; a bare "<>"
        // gets no closing tag.
        if (!tag || tag->isEmpty() || !setting(QVAutoComplete) || !tagContext(tag, range.location)) return true;
        // The space is removed inside autoComplete's own step, not here.
        const bool deleteSpace = range.location > 0 && storage.characterAt(range.location - 1) == u' ';
        // autoComplete puts in the ">" itself and returns false, so the typed key is dropped.
        return autoComplete(*tag, range, deleteSpace);
    }
    // Each closing bracket flashes its opener; "}" may also reindent its line (bracketTyped).
    if (typed == u'}') return bracketTyped(range, u'{');
    if (typed == u')') return bracketTyped(range, u'(');
    if (typed == u']') return bracketTyped(range, u'[');
    return true;
}

// The colouring is asked first; at the text's start, or where the character before has no
// language, the active parser is used, recomputed.
const QVParser* HTMLViewTypingAids::languageBefore(qint64 position) const {
    // The colours say which language the character before position is in, or will once final;
    // looking for open embedded blocks instead would search the text before it.
    if (position > 0)
        if (const QVParser* parser = _view.languageOfCharacter(position - 1)) return parser;
    return _view.activeParser(true).get();
}

// Whether a tag aid applies at position: in HTML always; in CSS only with tag "style", in
// JavaScript only with tag "script", compared ignoring case. A nullopt tag, or no parser or
// another language, gives false.
bool HTMLViewTypingAids::tagContext(const std::optional<QString>& tag, qint64 position) const {
    const QVParser* parser = languageBefore(position);
    if (!parser) return false;
    const QString id = parser->identifier();
    if (id == QLatin1String("text.html")) return true;
    if (id == QLatin1String("text.css")) return tag && tag->compare(QLatin1String("style"), Qt::CaseInsensitive) == 0;
    if (id == QLatin1String("text.js")) return tag && tag->compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
    return false;
}

// --- Tags -------------------------------------------------------------------------------------

QVariantMap HTMLViewTypingAids::tagFormattingTable() {
    // A map from lower-case tag name to a number; autoComplete acts on 1, -1 and 3 and treats any
    // other value as an ordinary element. A missing resource gives an empty map.
    const QString path = AppBundle::main().pathForResource(QStringLiteral("specialTagFormatting"), QStringLiteral("plist"));
    if (path.isEmpty()) return {};
    // Read again whenever the file changed, without parsing it for every ">".
    static QString readPath;
    // These statics are shared by every view; readSize starting at -1 forces the first call to
    // read the file.
    static QDateTime readTime;
    static qint64 readSize = -1;
    static QVariantMap table;
    const QFileInfo info(path);
    // A different path, modification time or size makes the file be read again; otherwise the
    // cached map is returned.
    if (path != readPath || info.lastModified() != readTime || info.size() != readSize) {
        table = PropertyList::readFile(path).toMap();
        readPath = path;
        readTime = info.lastModified();
        readSize = info.size();
    }
    return table;
}

// Returns the state of the line from lineStart up to position: whether inside quotes, whether a
// backslash escape is pending, and the last "<", the last "<" outside quotes and the last ">"
// outside quotes. Snapshots are kept about every StopSpacing characters for one line of one
// storage, so a later call reads only from the nearest snapshot at or before its position.
HTMLViewTypingAids::LineStop HTMLViewTypingAids::lineStopAt(qint64 lineStart, qint64 position) const {
    const QVTextStorage& storage = _view.textStorage();
    LineStops& kept = _lineStops;
    // Another storage or another line resets the cache to one snapshot at the line's start with
    // the default state.
    if (kept.storage != &storage || kept.lineStart != lineStart) kept = {&storage, lineStart, {LineStop{lineStart}}};
    // From the last stop at or before position: what lies before it is as it was read.
    auto from = std::upper_bound(kept.stops.begin(), kept.stops.end(), position,
                                 [](qint64 at, const LineStop& stop) { return at < stop.at; });
    // Snapshots are appended only in increasing order, so upper_bound finds the first one past
    // position and prev gives the last at or before it; callers pass position at or after
    // lineStart, so the first snapshot makes prev valid.
    LineStop stop = *std::prev(from);
    // Only a read from the last snapshot may append new ones; a read from an earlier one would put
    // them out of order.
    const bool extends = from == kept.stops.end();
    // Only quotes, backslashes, "<" and ">" change what a stop holds; the stretches between them
    // are passed over eight characters at a time where the processor allows.
    qint64 lastSpecial = stop.at - 1;  // a backslash run can only be pending right after one
    // Appends a snapshot at `at` when extending and at least StopSpacing past the last one; its
    // escape stays pending only when a backslash ends right before `at`.
    auto keep = [&](qint64 at) {
        if (!extends || at - kept.stops.back().at < StopSpacing) return;
        LineStop here = stop;
        here.at = at;
        here.escaping = stop.escaping && at == lastSpecial + 1;
        kept.stops.push_back(here);
    };
    // Applies one special character in order: a backslash toggles escaping, so "\\" cancels
    // itself; a quote flips quoted unless escaped; "<" records lastLt, and lastLtOutside when
    // outside quotes; ">" outside quotes records lastGtOutside. Any non-backslash ends the escape.
    auto special = [&](qint64 at, char16_t c) {
        keep(at);
        // An escape covers only the very next character: in `\a"` the quote is two past the
        // backslash, so it counts as a quote.
        if (at > lastSpecial + 1) stop.escaping = false;
        if (c == u'\\') {
            stop.escaping = !stop.escaping;
        } else {
            if (c == u'"') {
                if (!stop.escaping) stop.quoted = !stop.quoted;
            } else if (c == u'<') {
                stop.lastLt = at;
                if (!stop.quoted) stop.lastLtOutside = at;
            } else if (!stop.quoted) {
                stop.lastGtOutside = at;
            }
            stop.escaping = false;
        }
        lastSpecial = at;
    };
    auto isSpecial = [](char16_t c) { return c == u'"' || c == u'\\' || c == u'<' || c == u'>'; };
    // The range arrives as pieces; base is the piece's start because stop.at is moved to each
    // piece's end at the bottom of this lambda.
    storage.segments(QVRange(stop.at, position - stop.at), [&](QStringView part) {
        const qint64 base = stop.at;
        const char16_t* units = reinterpret_cast<const char16_t*>(part.utf16());
        const qsizetype size = part.size();
        qsizetype i = 0;
#if defined(__SSE2__)
        // A block of eight without a backslash, and with none pending before it, is taken whole:
        // its quotes flip the state by their count, and its last "<" and ">" (and the last of
        // them outside quotes) come from the bits of the quotes before them.
        const __m128i quote = _mm_set1_epi16(u'"'), backslash = _mm_set1_epi16(u'\\'), lt = _mm_set1_epi16(u'<'), gt = _mm_set1_epi16(u'>');
        // Finds the highest mark in the block that lies outside quotes: the quotes before it in
        // the block flip the starting state, so it is outside when the parity of their count
        // equals stop.quoted. With stop.quoted true, in `a"<` the one quote before "<" makes it
        // outside. Returns -1 when every mark is inside quotes.
        auto lastOutside = [&](unsigned marks, unsigned quotes) -> int {
            while (marks) {
                const int bit = 31 - __builtin_clz(marks);
                if (((__builtin_popcount(quotes & ((1u << bit) - 1)) & 1) != 0) == stop.quoted) return bit;
                marks &= ~(1u << bit);
            }
            return -1;
        };
        for (; i + 8 <= size; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            // The 16-bit compare sets two mask bits per character; & 0x5555 keeps the even one, so
            // character k is bit 2k and bit / 2 gives its index.
            const unsigned slashes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, backslash))) & 0x5555u;
            const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, quote))) & 0x5555u;
            const unsigned lts = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, lt))) & 0x5555u;
            const unsigned gts = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, gt))) & 0x5555u;
            const qint64 at = base + i;
            // Nothing special in these eight characters: the position only moves on, possibly
            // leaving a snapshot at the block's start.
            if (!(slashes | quotes | lts | gts)) {
                keep(at);
                continue;
            }
            // Backslashes, or an escape pending into the block's first character, need strict
            // order, so each special character goes through special, lowest bit first; mask &=
            // mask - 1 clears the bit just handled.
            if (slashes || (stop.escaping && at == lastSpecial + 1)) {
                for (unsigned mask = slashes | quotes | lts | gts; mask; mask &= mask - 1) {
                    const int bit = __builtin_ctz(mask);
                    special(at + bit / 2, units[i + bit / 2]);
                }
                continue;
            }
            // The snapshot is taken before the block's changes, so it describes the text before
            // `at`.
            keep(at);
            if (lts) {
                // The last "<" regardless of quotes is the highest set bit; 31 - clz gives its
                // index.
                stop.lastLt = at + (31 - __builtin_clz(lts)) / 2;
                if (const int bit = lastOutside(lts, quotes); bit >= 0) stop.lastLtOutside = at + bit / 2;
            }
            if (const int bit = lastOutside(gts, quotes); bit >= 0) stop.lastGtOutside = at + bit / 2;
            // The block holds no backslash, so no quote in it is escaped and an odd count flips
            // the state.
            if (__builtin_popcount(quotes) & 1) stop.quoted = !stop.quoted;
            stop.escaping = false;
            // Records the last special character so an escape check after this block measures from
            // it.
            lastSpecial = at + (31 - __builtin_clz(slashes | quotes | lts | gts)) / 2;
        }
#endif
        // The tail of fewer than eight characters, or the whole piece without SSE2, goes one
        // character at a time.
        for (; i < size; ++i)
            if (isSpecial(units[i])) special(base + i, units[i]);
        stop.at = base + size;
        // A backslash escape lapses once any character past the one right after it has been
        // passed.
        if (stop.at > lastSpecial + 1) stop.escaping = false;
        keep(stop.at);
    });
    return stop;
}

// Does nothing unless the caret's line is at least LongLineStops long and more than StopSpacing of
// it lies past the last snapshot; each tick reads at most StopsReadATick further and restarts the
// timer, so the line is read once over many idle turns.
void HTMLViewTypingAids::readLineStopsAhead() {
    // While idle with the caret on a line of megabytes, the stops along it are read ahead a
    // stretch a tick, so that the first ">" typed there reads only what follows the last one.
    const QVTextStorage& storage = _view.textStorage();
    // Clamped so that a selection past the text's end still names a line.
    const qint64 caret = std::clamp<qint64>(_view.selectedRange().location, 0, storage.length());
    const qint64 line = storage.lineOfPosition(caret);
    const qint64 start = storage.lineStart(line);
    const qint64 end = storage.lineContentsEnd(line);
    if (end - start < LongLineStops) return;
    // Snapshots of another line or storage do not count: the read then starts at the line's start
    // and lineStopAt resets the cache.
    const bool kept = _lineStops.storage == &storage && _lineStops.lineStart == start && !_lineStops.stops.empty();
    const qint64 from = kept ? _lineStops.stops.back().at : start;
    if (end - from < StopSpacing) return;
    lineStopAt(start, std::min(end, from + StopsReadATick));
    _lineStopsTimer.start();
}

// True when text holds a character that changes a snapshot's state or splits a line.
bool HTMLViewTypingAids::changesLineStops(QStringView text) {
    for (const QChar c : text)
        if (c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c == u'\n' || c == u'\r') return true;
    return false;
}

// Keeps the snapshots true after an edit; nothing is done when no line is kept (a negative
// lineStart) or only attributes changed.
void HTMLViewTypingAids::textStorageEdited(const QVTextStorage::Edit& edit) {
    if (!(edit.editedMask & QVTextStorage::EditedCharacters) || _lineStops.lineStart < 0) return;
    // A stop tells of the text from its line's start to it: an edit at or after it leaves it.
    const qint64 at = edit.editedRange.location;
    // An edit before the kept line's start may move or join the line, so every snapshot goes.
    if (at < _lineStops.lineStart) {
        _lineStops = {};
        return;
    }
    // One that puts and takes away no quote, backslash, "<", ">" or line break, after anything
    // but a backslash, leaves those after it as they were, moved with their text: so a key amid
    // a line of megabytes leaves no read of the rest of the line behind it.
    const QVTextStorage& storage = _view.textStorage();
    // Where the edited range ended before the edit: typing one character at 50 gives editedRange
    // (50,1), changeInLength 1, oldEnd 50; deleting three at 50 gives (50,0), -3, oldEnd 53.
    const qint64 oldEnd = edit.editedRange.end() - edit.changeInLength;
    // The snapshots after the edit may move only when this is the very change
    // shouldChangeTextInRange was asked for, the removed and inserted text were both short and
    // held no special character or line break, and no backslash stands before the edit to escape
    // what was put in.
    const bool moves = _askedRange == QVRange(at, oldEnd - at) && _askedLength == edit.editedRange.length && !_askedGoneMovesStops &&
                       edit.editedRange.length <= MovedStopsEdit && (at == 0 || storage.characterAt(at - 1) != u'\\') &&
                       !changesLineStops(storage.characters(edit.editedRange));
    const qint64 delta = edit.changeInLength;
    // Snapshots at or before the edit's start stay; those inside the old range go; those after it
    // move by delta, along with any recorded position at or after oldEnd, or all go when moves is
    // false.
    std::erase_if(_lineStops.stops, [&](LineStop& stop) {
        if (stop.at <= at) return false;
        if (!moves || stop.at <= oldEnd) return true;
        stop.at += delta;
        for (qint64* p : {&stop.lastLt, &stop.lastLtOutside, &stop.lastGtOutside})
            if (*p >= oldEnd) *p += delta;
        return false;
    });
}

// Returns the name of a tag opened earlier on position's line and not yet closed there, or
// nullopt. For `<img src="a>b" ` the quoted ">" is not counted, so the name is "img". With
// inQuotesCheck, a position inside a quoted value gives nullopt.
std::optional<QString> HTMLViewTypingAids::openTagBefore(qint64 position, bool inQuotesCheck) const {
    const QVTextStorage& storage = _view.textStorage();
    position = std::clamp<qint64>(position, 0, storage.length());
    const qint64 start = storage.lineStart(storage.lineOfPosition(position));
    // Quotes count from the line's start, read from the stop kept nearest before position.
    const LineStop line = lineStopAt(start, position);
    if (inQuotesCheck && line.quoted) return std::nullopt;
    // A single character before position on the line cannot open a named tag.
    if (line.lastLt < 0 || position - start == 1) return std::nullopt;
    // The last ">" outside quotes after the last "<": the tag is closed.
    if (line.lastGtOutside > line.lastLt) return std::nullopt;
    // A last "<" followed by "/" starts a closing tag, so no element is being opened.
    if (line.lastLt + 1 < position && storage.characterAt(line.lastLt + 1) == u'/') return std::nullopt;
    // The last "<" inside quotes gives way to the last one outside them.
    const qint64 lt = line.lastLtOutside;
    if (lt < 0) return std::nullopt;
    qint64 end = lt + 1;
    while (end < position && storage.characterAt(end) != u' ' && storage.characterAt(end) != u'/') ++end;
    return storage.substring(QVRange(lt + 1, end - lt - 1));
}

// Completes the tag just ended by a typed ">" according to the formatting table, and returns false
// in every branch, so the typed key itself is always dropped. Names starting "!--" are looked up
// as "!--". An ordinary element gets ">" in a Typing step and the closing tag in a separate Tag
// Completion step, so Undo removes the closing tag first.
bool HTMLViewTypingAids::autoComplete(const QString& typedName, QVRange range, bool deleteSpace) {
    QString name = typedName;
    if (name.startsWith(QLatin1String("!--"))) name = QStringLiteral("!--");
    const qint64 value = tagFormattingTable().value(name.toLower(), 0).toLongLong();
    const QVTextStorage& storage = _view.textStorage();
    // The space before the ">" goes in the same step as the ">".
    auto dropSpace = [&] {
        if (!deleteSpace) return;
        replace(QVRange(range.location - 1, 1), QString());
        range.location -= 1;
    };
    auto placeCaret = [&](qint64 at) { _view.QVTextView::setSelectedRange(QVRange(at, 0)); };

    // Value 1 in XHTML becomes " />" unless a "/" already stands before the ">", as in "<br/";
    // that case and value -1 take the next branch and get a bare ">".
    if (value == 1 && _view.isXHTML() && (range.end() == 0 || storage.characterAt(range.end() - 1) != u'/')) {
        aidStep(TagCompletionName, [&] {
            dropSpace();
            replace(range, QStringLiteral(" />"));
        });
        return false;
    }
    if (value == -1 || value == 1) {
        aidStep(TagCompletionName, [&] {
            dropSpace();
            replace(range, QStringLiteral(">"));
        });
        return false;
    }
    // The selected text stays where it is (collapsed regions and all); the ">" goes before it
    // and the rest of the completion around it.
    aidStep(TypingName, [&] {
        dropSpace();
        replace(QVRange(range.location, 0), QStringLiteral(">"));
    });
    // The selected text now starts after the new ">", moved back one if the space went.
    const qint64 selectedStart = range.location + 1;
    const qint64 selectedEnd = selectedStart + range.length;
    const QString closing = QStringLiteral("</%1>").arg(name);
    aidStep(TagCompletionName, [&] {
        // Value 3 is the block form: the content goes on its own line, one indentation step
        // deeper, and the closing tag goes on a following line at the opening line's indentation.
        if (value == 3) {
            const QString indentation = tabSpacesForRange(QVRange(range.location, 0));
            const QString& lineBreak = _view._lineBreak;
            const QString opening = lineBreak + indentation + indentationStep(range.location);
            // The closing tag goes in before the opening break, at the unmoved selectedEnd, so
            // that only the caret and the recorded range need shifting by opening.size(). With
            // selectedStart 5, no selection, a "\n" break, no indentation and a "\t" step: the
            // text gets ">\n\t\n</div>", the caret goes to 7, and the closing is recorded at 8.
            replace(QVRange(selectedEnd, 0), lineBreak + indentation + closing);
            replace(QVRange(selectedStart, 0), opening);
            placeCaret(selectedEnd + opening.size());
            // The recorded range lets awaitCompletedClosing recognise this closing tag when the
            // user types it by hand.
            _completedClosings.emplace_back(selectedEnd + opening.size() + lineBreak.size() + indentation.size(), closing.size());
        } else {
            replace(QVRange(selectedEnd, 0), closing);
            placeCaret(selectedEnd);
            _completedClosings.emplace_back(selectedEnd, closing.size());
        }
    });
    return false;
}

// caret stands right after a "<" and the "/" is about to go in. Looks past whitespace for a
// recorded closing tag that still reads "</...>", drops a record whose text no longer does, and on
// success returns true so the "/" goes in. The gap stays right because the "/" moves the caret and
// the standing tag on by one each.
bool HTMLViewTypingAids::awaitCompletedClosing(qint64 caret) {
    const QVTextStorage& storage = _view.textStorage();
    qint64 tag = caret;
    while (tag < storage.length() && storage.characterAt(tag).isSpace()) ++tag;
    const auto found = std::find_if(_completedClosings.begin(), _completedClosings.end(),
                                    [&](const QVRange& closing) { return closing.location == tag; });
    if (found == _completedClosings.end() || found->end() > storage.length()) return false;
    const QString closing = storage.substring(*found);
    if (!closing.startsWith(QLatin1String("</")) || !closing.endsWith(u'>')) {
        _completedClosings.erase(found);
        return false;
    }
    // The "/" goes in as typed.
    _typedClosing = {caret - 1, caret + 1, tag - caret, closing};
    return true;
}

// Attaches a single observer to the view's current storage, moving it and clearing the tag balance
// when the storage changes. Each character edit reaches _tagBalance as its start, old length
// (length - changeInLength) and new length; the inserted text goes along only when at most 4096
// characters long.
void HTMLViewTypingAids::observeTextStorage() {
    const std::shared_ptr<QVTextStorage> shared = _view.sharedTextStorage();
    const std::shared_ptr<QVTextStorage> observed = _tagBalanceStorage.lock();
    if (observed == shared) return;
    if (observed) observed->removeObserver(_tagBalanceObserver);
    _tagBalance.clear();
    _tagBalanceStorage = shared;
    if (!shared) return;
    _tagBalanceObserver = shared->addObserver([this, storage = shared.get()](const QVTextStorage::Edit& edit) {
        if (!(edit.editedMask & QVTextStorage::EditedCharacters)) return;
        // What a key or a short paste brings in tells whether the tags before it change.
        const qint64 length = edit.editedRange.length;
        const QString inserted = length <= 4096 ? storage->substring(edit.editedRange) : QString();
        _tagBalance.edited(edit.editedRange.location, length - edit.changeInLength, length,
                           length <= 4096 ? std::optional<QStringView>(inserted) : std::nullopt);
        // A text set or pasted whole: its tags are summed while idle, ahead of the first Close Tag.
        if (edit.editedRange.length >= SumAheadFrom) _tagBalanceTimer.start();
    });
}

// Runs on every idle tick; the repeating timer stops when the storage is gone or shorter than
// SumAheadFrom, or when sumAhead returns false for this tick, which reads at most SumAheadTick.
void HTMLViewTypingAids::sumTagsAhead() {
    const std::shared_ptr<QVTextStorage> storage = _tagBalanceStorage.lock();
    if (!storage || storage->length() < SumAheadFrom ||
        !_tagBalance.sumAhead([&storage](qint64 from, qint64 end) { return storage->characters(QVRange(from, end - from)); },
                              storage->length(), SumAheadTick, tagFormattingTable()))
        _tagBalanceTimer.stop();
}

// Observing comes first so that _tagBalance follows this storage; an empty result means no element
// is left unclosed before caret.
QString HTMLViewTypingAids::unclosedElementBefore(const QVTextStorage& storage, qint64 caret) {
    observeTextStorage();
    return _tagBalance.unclosedElementBefore(
        caret, [&storage](qint64 from, qint64 to) { return storage.characters(QVRange(from, to - from)); }, tagFormattingTable());
}

// Inserts the closing tag of the innermost unclosed element before the caret, beeping when there
// is none. typing is true when called after a typed "/". A "<" or "</" already before the caret is
// counted in: with element "p" and "</" typed, only "p>" goes in, over the selection.
void HTMLViewTypingAids::closeTag(bool typing) {
    const QVTextStorage& storage = _view.textStorage();
    const qint64 caret = std::clamp<qint64>(_view.selectedRange().location, 0, storage.length());
    const QString found = unclosedElementBefore(storage, caret);
    if (found.isEmpty()) {
        QVBeep::beep();
        return;
    }
    // What of "</" stands typed before the caret.
    const QString before = storage.substring(QVRange(std::max<qint64>(caret - 2, 0), std::min<qint64>(caret, 2)));
    // How much of "</" is already typed: 2 for "</", 1 for "<" alone, else 0.
    const qint64 typed = before.endsWith(QLatin1String("</")) ? 2 : before.endsWith(u'<') ? 1 : 0;
    const QString closing = QStringLiteral("</%1>").arg(found);
    const QVRange selection = _view.selectedRange();
    // The element may be closed after the caret already, with nothing but blanks and line breaks
    // between (">" completed it, a block's tag on a line of its own).
    qint64 tag = caret;
    while (tag < storage.length() && storage.characterAt(tag).isSpace()) ++tag;
    // Exactly as many characters as the closing tag, or fewer at the text's end, so the comparison
    // below fails there.
    const QString after = storage.substring(QVRange(tag, std::min<qint64>(closing.size(), storage.length() - tag)));
    if (typed > 0 && selection.length == 0 && after.compare(closing, Qt::CaseInsensitive) == 0) {
        if (typing) {
            // A user typing "</" there may mean another tag: the name typed on tells.
            _typedClosing = {caret - typed, caret, tag - caret, after};
            return;
        }
        // Then the typed part goes and the caret steps over the closing tag.
        const qint64 past = tag - typed + closing.size();
        aidStep(CloseTagName, [&] {
            replace(QVRange(caret - typed, typed), QString());
            _view.QVTextView::setSelectedRange(QVRange(past, 0));
        });
        // The name and ">" a user types on are the ones stepped over.
        _typedAhead = {past, closing.mid(typed)};
        return;
    }
    aidStep(CloseTagName, [&] { replace(selection, closing.mid(typed)); });
}

// --- Brackets ---------------------------------------------------------------------------------

QVRange HTMLViewTypingAids::matchingBracketBefore(qint64 position, QChar open, QChar close) const {
    // An unmatched closer reads back as far as the reach (a ")" typed in a page's prose): the
    // text's pieces are read in windows, eight characters at a time where neither bracket
    // stands, not a character at a time through the piece table. Past the reach the look gives
    // up, so a key costs the same on a page of a gigabyte.
    const QVTextStorage& storage = _view.textStorage();
    // Reads backward from position, counting closers still to be matched; the first opener with
    // count zero is the match. For "(a(b)c" from 6: ")" counts one, the inner "(" cancels it, and
    // the outer "(" at 0 is returned.
    const char16_t opener = open.unicode(), closer = close.unicode();
    qint64 count = 0;
    std::vector<QStringView> parts;
    const qint64 from = std::min(position, storage.length());
    const qint64 floor = std::max<qint64>(0, from - BracketReach);
    // Windows of 65536 characters, walked back down to floor; each window's pieces are collected
    // first so they can be read last to first.
    for (qint64 end = from; end > floor;) {
        const qint64 start = std::max<qint64>(floor, end - (qint64(1) << 16));
        parts.clear();
        storage.segments(QVRange(start, end - start), [&](QStringView part) { parts.push_back(part); });
        qint64 partEnd = end;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            const char16_t* units = reinterpret_cast<const char16_t*>(part->utf16());
            const qint64 partStart = partEnd - part->size();
            qsizetype i = part->size();
            while (i > 0) {
#if defined(__SSE2__)
                if (i >= 8) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i - 8));
                    const __m128i either = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(short(opener))),
                                                        _mm_cmpeq_epi16(v, _mm_set1_epi16(short(closer))));
                    if (_mm_movemask_epi8(either) == 0) {
                        i -= 8;
                        continue;
                    }
                }
#endif
                const char16_t c = units[--i];
                if (c == closer) {
                    ++count;
                } else if (c == opener) {
                    // An opener while no closer is pending pairs with the bracket being matched.
                    if (count == 0) return QVRange(partStart + i, 1);
                    --count;
                }
            }
            partEnd = partStart;
        }
        end = start;
    }
    // Not found with length 1 means the reach ended before the text's start; length 0 means the
    // text was read to its start without a match, and callers beep only then.
    return QVRange(QVRange::NotFound, floor > 0 ? 1 : 0);
}

// The forward mirror of matchingBracketBefore: counts nested openers from position, reads windows
// of 65536 characters up to BracketReach, and uses the same length 1 or 0 convention when not
// found.
QVRange HTMLViewTypingAids::matchingBracketAfter(qint64 position, QChar open, QChar close) const {
    const QVTextStorage& storage = _view.textStorage();
    qint64 count = 0;
    const qint64 from = std::clamp<qint64>(position, 0, storage.length());
    const qint64 until = std::min(storage.length(), from + BracketReach);
    for (qint64 at = from; at < until;) {
        const qint64 end = std::min(until, at + (qint64(1) << 16));
        const QStringView window = storage.characters(QVRange(at, end - at));
        for (qsizetype i = 0; i < window.size(); ++i) {
            const QChar c = window[i];
            if (c == open) {
                ++count;
            } else if (c == close) {
                if (count == 0) return QVRange(at + i, 1);
                --count;
            }
        }
        at = end;
    }
    return QVRange(QVRange::NotFound, until < storage.length() ? 1 : 0);
}

// Restarting the single-shot timer gives each new flash its full time.
void HTMLViewTypingAids::tempHighlightRange(QVRange range) {
    _flash = range;
    _flashTimer.start();
    _view.viewport()->update();
}

// Paints the flashed range behind the text. When the range ends on the same visual line, the box
// spans to its end; else it is one space wide. It is never narrower than 2, and it is moved by the
// scroll offset. A range past the text's end, left after the text shrank, is skipped.
void HTMLViewTypingAids::drawBackground(QPainter& painter) {
    if (_flash.isNotFound() || _flash.end() > _view.length()) return;
    QVTextLayoutManager& layout = _view.layoutManager();
    const QRectF from = layout.caretRect(_flash.location);
    const QRectF to = layout.caretRect(_flash.end());
    const qreal right = to.top() == from.top() ? to.left() : from.left() + layout.spaceWidth();
    painter.fillRect(QRectF(from.left(), from.top(), std::max<qreal>(right - from.left(), 2), from.height())
                         .translated(-_view.scrollOffset()),
                     _view.selectedTextBackgroundColor());
}

// Returns true to let the closing bracket in. With no match within reach it beeps only when the
// text's start was reached, and lets the key in either way. For "}" typed with nothing selected
// after a match, useWhitespaceFromLineWithRange may put it in itself and return false.
bool HTMLViewTypingAids::bracketTyped(QVRange range, QChar opener) {
    // Any opener other than "{" and "(" is taken as "[".
    const QChar closer = opener == u'{' ? u'}' : opener == u'(' ? u')' : u']';
    const QVRange match = matchingBracketBefore(range.location, opener, closer);
    if (match.isNotFound()) {
        // Beyond the reach no match is shown, and none is said to be missing.
        if (match.length == 0) QVBeep::beep();
        return true;
    }
    tempHighlightRange(match);
    if (opener != u'{' || range.length > 0) return true;
    return useWhitespaceFromLineWithRange(match, range.location);
}

// Only when the caret's line holds nothing but blanks is it replaced by the opener line's
// indentation plus "}", with the typed key dropped: a "}" typed on "        " under "  if {"
// leaves "  }".
bool HTMLViewTypingAids::useWhitespaceFromLineWithRange(QVRange opener, qint64 position) {
    const QVRange line = lineAt(position);
    const QVTextStorage& storage = _view.textStorage();
    for (qint64 i = line.location; i < line.end(); ++i)
        if (!isBlank(storage.characterAt(i))) return true;
    const QString text = tabSpacesForRange(opener) + u'}';
    aidStep(TypingName, [&] { replace(line, text); });
    return false;
}

// --- Indentation ------------------------------------------------------------------------------

QString HTMLViewTypingAids::tabSpacesForRange(QVRange range) const {
    const QVTextStorage& storage = _view.textStorage();
    const QVRange line = lineAt(std::clamp<qint64>(range.location, 0, storage.length()));
    const QString step = StringUtilities::tabSpaces();
    QString indentation;
    for (qint64 i = line.location; i < line.end(); ++i) {
        const QChar c = storage.characterAt(i);
        if (c == u' ') indentation += c;
        else if (c == u'\t') indentation += step;
        else break;
    }
    return indentation;
}

// The indentation of the line where the selection starts.
QString HTMLViewTypingAids::tabIndex() const { return tabSpacesForRange(_view.selectedRange()); }

// Looks back at most 200 lines from position's line. The first indented, non-blank line decides: a
// leading tab gives "\t". Otherwise the step is the greatest common divisor of the indents made
// only of spaces, so 4, 8 and 12 give four spaces and 4 and 6 give two. No indented line gives
// tabSpaces(); a deciding line mixing spaces and tabs, with no space-only indent found, gives
// "\t".
QString HTMLViewTypingAids::indentationStep(qint64 position) const {
    const QVTextStorage& storage = _view.textStorage();
    // The line's own indentation, else that of the nearest indented line before it, tells tabs
    // from spaces; a step of spaces is as wide as the widths of the lines indented with spaces
    // near it have in common.
    constexpr qint64 LinesLookedAt = 200;
    const qint64 line = storage.lineOfPosition(std::clamp<qint64>(position, 0, storage.length()));
    qint64 common = 0;
    bool tabs = false;
    bool decided = false;
    for (qint64 l = line; l >= 0 && l > line - LinesLookedAt; --l) {
        const qint64 start = storage.lineStart(l);
        const qint64 end = storage.lineContentsEnd(l);
        qint64 blanks = start;
        while (blanks < end && isBlank(storage.characterAt(blanks))) ++blanks;
        // Lines without leading blanks, or with blanks only, tell nothing.
        if (blanks == start || blanks == end) continue;  // unindented or blank
        if (!decided) {
            decided = true;
            tabs = storage.characterAt(start) == u'\t';
            if (tabs) break;
        }
        bool spaces = true;
        for (qint64 i = start; i < blanks && spaces; ++i) spaces = storage.characterAt(i) == u' ';
        if (spaces) common = std::gcd(common, blanks - start);
    }
    if (!decided) return StringUtilities::tabSpaces();
    if (tabs || common == 0) return QStringLiteral("\t");
    return QString(qsizetype(common), u' ');
}

namespace {

// The lines a selection touches: a selection ending at a line's start leaves that line out.
std::pair<qint64, qint64> selectedLines(const QVTextStorage& storage, QVRange selection) {
    const qint64 first = storage.lineOfPosition(selection.location);
    qint64 last = storage.lineOfPosition(selection.end());
    if (selection.length > 0 && last > first && storage.lineStart(last) == selection.end()) --last;
    return {first, last};
}

}  // namespace

// Indents every selected line by one tabSpaces() step. The whole block is rebuilt and replaced in
// a single replace, so it is one undoable Indent Block step, with attachments carried to their new
// offsets. The selection is then set so it covers the new indentation.
void HTMLViewTypingAids::entabBlock() {
    const QVTextStorage& storage = _view.textStorage();
    const QVRange selection = _view.selectedRange();
    const auto [first, last] = selectedLines(storage, selection);
    const QString step = StringUtilities::tabSpaces();
    const qint64 from = storage.lineStart(first);
    const qint64 to = storage.lineContentsEnd(last);
    // Where a step goes, in the old text.
    std::vector<qint64> inserts;
    for (qint64 line = first; line <= last; ++line) {
        const qint64 start = storage.lineStart(line);
        // The empty line after a final line break stays empty.
        if (start == storage.length() && line > 0) continue;
        inserts.push_back(start);
    }
    if (inserts.empty() || step.isEmpty()) return;
    QString text;
    text.reserve(to - from + qsizetype(inserts.size()) * step.size());
    qint64 at = from;
    for (const qint64 insert : inserts) {
        text += storage.characters(QVRange(at, insert - at));
        text += step;
        at = insert;
    }
    text += storage.characters(QVRange(at, to - at));
    QVTextChange::Attachments attachments = QVTextChange::attachmentsIn(storage, QVRange(from, to - from));
    for (auto& [offset, attachment] : attachments) {
        const qint64 old = from + offset;
        // Offsets count from `from`; each attachment moves one step for every insert at or before
        // its old position, so one at a line's start moves with its line.
        offset += qint64(std::upper_bound(inserts.begin(), inserts.end(), old) - inserts.begin()) * step.size();
    }
    // A position moves with the steps inserted before it; the selection's start stays at its
    // line's start, so that the new indentation is selected, while a caret moves with its line.
    auto moved = [&](qint64 position, bool withLineStart) {
        const auto end = withLineStart ? std::upper_bound(inserts.begin(), inserts.end(), position)
                                       : std::lower_bound(inserts.begin(), inserts.end(), position);
        return position + qint64(end - inserts.begin()) * step.size();
    };
    aidStep(IndentName, [&] { replace(QVRange(from, to - from), text, attachments); });
    const QVRange chosen = selection.length == 0
                               ? QVRange(moved(selection.location, true), 0)
                               : QVRange(moved(selection.location, false), 0);
    const qint64 end = selection.length == 0 ? chosen.location : moved(selection.end(), false);
    _view.QVTextView::setSelectedRange(QVRange(chosen.location, end - chosen.location));
    _view.scrollRangeToVisible(QVRange(chosen.location, 0));
}

// Outdents each selected line by one leading tab, or by exactly the tab size in leading spaces.
// With a size of 4, "  x" is unchanged and "      x" becomes "  x". One replace makes it a single
// Outdent Block step.
void HTMLViewTypingAids::detabBlock() {
    const QVTextStorage& storage = _view.textStorage();
    const QVRange selection = _view.selectedRange();
    const auto [first, last] = selectedLines(storage, selection);
    // A tab size below 1 is taken as 1, so the space test always removes something.
    const qint64 size = std::max<qint64>(1, UserDefaults::standard().integerForKey(QLatin1String(QVTabSizeKey)));
    const qint64 from = storage.lineStart(first);
    const qint64 to = storage.lineContentsEnd(last);
    std::vector<QVRange> removals;
    for (qint64 line = first; line <= last; ++line) {
        const qint64 start = storage.lineStart(line);
        const qint64 end = storage.lineContentsEnd(line);
        if (start < end && storage.characterAt(start) == u'\t') {
            removals.emplace_back(start, 1);
            continue;
        }
        qint64 spaces = 0;
        while (spaces < size && start + spaces < end && storage.characterAt(start + spaces) == u' ') ++spaces;
        if (spaces == size) removals.emplace_back(start, size);
    }
    if (removals.empty()) return;
    QString text;
    text.reserve(to - from);
    qint64 at = from;
    for (const QVRange& removal : removals) {
        text += storage.characters(QVRange(at, removal.location - at));
        at = removal.end();
    }
    text += storage.characters(QVRange(at, to - at));
    // Characters removed before each removal (removals are in text order).
    std::vector<qint64> removedBefore(removals.size() + 1, 0);
    // removedBefore[i] is the count removed by the first i removals, in text order.
    for (size_t i = 0; i < removals.size(); ++i) removedBefore[i + 1] = removedBefore[i] + removals[i].length;
    // A position inside a removal moves to that removal's start. With removals (10,4) and (20,4),
    // 12 becomes 10 and 25 becomes 17.
    auto moved = [&](qint64 position) {
        const auto after = std::lower_bound(removals.begin(), removals.end(), position,
                                            [](const QVRange& r, qint64 p) { return r.location < p; });
        const size_t i = size_t(after - removals.begin());
        qint64 removed = removedBefore[i];
        if (i > 0) removed -= std::max<qint64>(0, removals[i - 1].end() - position);
        return position - removed;
    };
    QVTextChange::Attachments attachments = QVTextChange::attachmentsIn(storage, QVRange(from, to - from));
    for (auto& [offset, attachment] : attachments) offset = moved(from + offset) - from;
    aidStep(OutdentName, [&] { replace(QVRange(from, to - from), text, attachments); });
    const qint64 start = moved(selection.location);
    _view.QVTextView::setSelectedRange(QVRange(start, moved(selection.end()) - start));
    _view.scrollRangeToVisible(QVRange(start, 0));
}

// --- Return, Tab, Escape ----------------------------------------------------------------------

void HTMLViewTypingAids::insertNewline() {
    // Return first accepts a showing completion or a keyword trigger; then the line break, when
    // Auto Tab is on and Escape is off, gets the blanks before the caret on its line plus one step
    // after "{".
    if (doCompletions()) return;
    QString text = _view._lineBreak;
    if (!_view._escaped && setting(QVAutoTabKey)) {
        const qint64 caret = _view.selectedRange().location;
        const QVRange line = lineAt(caret);
        const QVTextStorage& storage = _view.textStorage();
        for (qint64 i = line.location; i < caret && isBlank(storage.characterAt(i)); ++i) text += storage.characterAt(i);
        if (caret > 0 && storage.characterAt(caret - 1) == u'{') text += indentationStep(caret);
    }
    _view.performUndoable([&] { _view.insertText(text); }, QString());
}

// Tab tries, in order: a completion; on a line with text before the caret, a jump to the parser's
// next placeholder; with a selection, indenting the block; else a tab, or spaces to the next tab
// stop.
void HTMLViewTypingAids::insertTab() {
    if (doCompletions()) return;
    const QVTextStorage& storage = _view.textStorage();
    const QVRange selection = _view.selectedRange();
    const qint64 s = selection.location;
    const QVRange line = lineAt(s);
    const qint64 column = s - line.location;
    if (!_view._escaped && column != 0) {
        bool written = false;
        // True when anything but whitespace stands before the caret on its line.
        for (qint64 i = line.location; i < s && !written; ++i) written = !storage.characterAt(i).isSpace();
        const qint64 lineEnd = storage.lineRange(storage.lineOfPosition(s)).end();
        const std::shared_ptr<QVParser> parser = written ? _view.activeParser(true) : nullptr;
        // The placeholder search needs the selection to end within the caret's line, its break
        // included.
        if (parser && selection.end() <= lineEnd) {
            // The placeholders after the selection on its line.
            const QString text = storage.substring(QVRange(line.location, lineEnd - line.location));
            // Positions here are relative to the line's start.
            const QVRange next = parser->nextSignificantRangeInString(text, QVRange(s - line.location, selection.length));
            if (!next.isNotFound() && next.location >= 0) {
                _view.QVTextView::setSelectedRange(QVRange(line.location + next.location, next.length));
                return;
            }
        }
    }
    if (selection.length > 0 && !_view._escaped) {
        entabBlock();
        return;
    }
    if (setting(QVTabsAreSpaces)) {
        const qint64 size = std::max<qint64>(1, UserDefaults::standard().integerForKey(QLatin1String(QVTabSizeKey)));
        // Fills to the next multiple of the tab size: size 4 at column 6 gives two spaces.
        _view.insertText(QString(qsizetype(size - column % size), u' '));
    } else {
        _view.insertText(QStringLiteral("\t"));
    }
    // At column 0 with Auto Tab, the previous line's indentation, less one tabSpaces() step for
    // the tab just inserted, goes in as its own Auto Tab step. With four-space tabs under an
    // eight-space line, four spaces are added.
    if (!_view._escaped && s != 0 && column == 0 && setting(QVAutoTabKey)) {
        QString indentation = tabSpacesForRange(QVRange(s - 1, 0));
        const qsizetype step = indentation.indexOf(StringUtilities::tabSpaces());
        if (step >= 0) indentation.remove(step, StringUtilities::tabSpaces().size());
        if (!indentation.isEmpty()) {
            AidEdit scope(*this);
            _view.undoableInsertText(indentation, AutoTabName);
        }
    }
}

// Shift-Tab only outdents a selection; with a caret it does nothing.
void HTMLViewTypingAids::insertBacktab() {
    if (_view.selectedRange().length > 0) detabBlock();
}

// Escape toggles the escaped state, which makes the next change skip the aids, and tells the
// delegate each time.
void HTMLViewTypingAids::cancelOperation() {
    _completionView->hide();
    _view._escaped = !_view._escaped;
    if (auto owner = _view.delegate()) owner->htmlViewIsEscaped(&_view, _view._escaped);
}

// Returns true when the command was handled here. For moveRight it only flashes the opener of a
// closer right of the caret and returns false, so the caret still moves. Extending to the line's
// end with DOS breaks stops before the CR LF.
bool HTMLViewTypingAids::doCommand(const QString& command) {
    const QVTextStorage& storage = _view.textStorage();
    const QVRange selection = _view.selectedRange();
    if (command == QLatin1String("deleteWordBackward")) {
        deleteWordBackward();
        return true;
    }
    if (command == QLatin1String("moveRight")) {
        if (selection.length == 0 && selection.location < storage.length()) {
            const QChar c = storage.characterAt(selection.location);
            const QChar open = c == u'}' ? u'{' : c == u')' ? u'(' : c == u']' ? u'[' : QChar();
            if (!open.isNull()) {
                const QVRange match = matchingBracketBefore(selection.location, open, c);
                if (match.isNotFound() && match.length == 0) QVBeep::beep();
                else if (!match.isNotFound()) tempHighlightRange(match);
            }
        }
        return false;
    }
    if (command == QLatin1String("moveToEndOfLineAndModifySelection") && _view._lineBreakName == QLatin1String("DOS")) {
        const QVRange line = lineAt(selection.location);
        _view.QVTextView::setSelectedRange(QVRange(selection.location, line.end() - selection.location));
        return true;
    }
    return false;
}

// A showing completion list gets first the keys it handles; F5 with no modifier other than the
// keypad one asks for completion even when none would be offered automatically.
bool HTMLViewTypingAids::keyPress(QKeyEvent* event) {
    if (_completionView->isVisible() && _completionView->handlesEvent(event)) {
        _completionView->keyDown(event);
        return true;
    }
    if (event->key() == Qt::Key_F5 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        showCodeCompletionOptional(false);
        return true;
    }
    return false;
}

void HTMLViewTypingAids::mousePress() {
    if (_completionView->isVisible()) _completionView->hide();
}

// s is the double-click position. When the character before it is an opener, its bracketed span is
// selected: in "f(a(b))", s = 2 selects "(a(b))" from 1 to 7. A false return leaves the click to
// the view.
bool HTMLViewTypingAids::mouseDoubleClick(qint64 s) {
    const QVTextStorage& storage = _view.textStorage();
    if (s <= 0) return false;
    const QChar open = storage.characterAt(s - 1);
    const QChar close = open == u'{' ? u'}' : open == u'(' ? u')' : open == u'[' ? u']' : QChar();
    if (close.isNull()) return false;
    const QVRange match = matchingBracketAfter(s, open, close);
    if (match.isNotFound()) return false;
    _view.QVTextView::setSelectedRange(QVRange(s - 1, match.end() - (s - 1)));
    return true;
}

// --- After a change ---------------------------------------------------------------------------

void HTMLViewTypingAids::textDidChange() {
    // Marks that this selection change comes from an edit, so selectionDidChange keeps the list
    // showing.
    _editedSinceSelection = true;
    // Recorded closings after the change move by its length delta, and those it overlaps go.
    // Closing (30,4) after one key at 10 moves to 31; an insert at exactly 30 moves it too, while
    // any change reaching into 30..34 drops it.
    if (!_askedRange.isNotFound() && !_completedClosings.empty()) {
        const qint64 delta = _askedLength - _askedRange.length;
        std::erase_if(_completedClosings, [&](QVRange& closing) {
            if (_askedRange.end() <= closing.location) {
                closing.location += delta;
                return false;
            }
            return _askedRange.location < closing.end();
        });
    }
    // Cleared so that a later edit which shouldChangeTextInRange never saw matches no asked
    // change.
    _askedRange = QVRange(QVRange::NotFound, 0);
    _view.highlightChangedRange(_view._changeRange);
    const QVUndoManager& undo = _view.undoManager();
    const bool aid = _aidDepth > 0 || undo.isUndoing() || undo.isRedoing();
    // After typing, the list is refreshed for the caret's word, or hidden for a selection, and a
    // typed non-ASCII character may become an entity.
    if (!aid) {
        if (_view.selectedRange().length > 0) _completionView->hide();
        else showCodeCompletionOptional(true);
        if (!_view._escaped) replaceEntity();
    } else if (_completionView->isVisible()) {
        // An aid's text (the ">" and closing tag typed after a name, say) may leave the word
        // the list was made for: then Return must not insert one of its entries.
        const std::shared_ptr<QVCodeCompletion> engine = completionEngine(false);
        if (!engine || _view.selectedRange().length > 0 || completionAnchor(*engine) != _completionAnchor)
            _completionView->hide();
    }
    // Escape lasts one change unless the view's _ignore is set, and the delegate learns it has
    // ended.
    if (_view._escaped && !_view._ignore) {
        _view._escaped = false;
        if (auto owner = _view.delegate()) owner->htmlViewIsEscaped(&_view, false);
    }
}

// Turns a single typed character into its HTML entity when the preference is on, the character is
// non-ASCII, an entity is known for it, and the language before it is HTML. The replacement is its
// own undoable step.
void HTMLViewTypingAids::replaceEntity() {
    const QVRange changed = _view._changeRange;
    if (changed.length != 1 || changed.end() > _view.length() || !setting(QVAutoSpecChars)) return;
    const QChar typed = _view.textStorage().characterAt(changed.location);
    // ASCII is markup's own syntax, and outside markup an entity would be wrong text.
    if (typed.unicode() < 0x80) return;
    const QString entity = QVSpecialCharacters::shared().entityFor(QString(typed));
    if (entity.isEmpty()) return;
    const QVParser* parser = languageBefore(changed.end());
    if (!parser || parser->identifier() != QLatin1String("text.html")) return;
    AidEdit scope(*this);
    _view.QVTextView::setSelectedRange(changed);
    _view.undoableInsertText(entity, EntityName);
}

// The typed-ahead and typed-closing expectations end once the caret leaves their spot. The list
// hides when the selection moved without an edit; the line stops start reading for the new line
// unless already running.
void HTMLViewTypingAids::selectionDidChange() {
    if (_view.selectedRange() != QVRange(_typedAhead.at, 0)) _typedAhead = {};
    if (_view.selectedRange() != QVRange(_typedClosing.caret, 0)) _typedClosing = {};
    if (auto owner = _view.delegate()) owner->htmlViewChangedToLine(&_view, _view.lineNumber(), _view.columnNumber());
    if (!_editedSinceSelection) _completionView->hide();
    _editedSinceSelection = false;
    if (!_lineStopsTimer.isActive()) _lineStopsTimer.start();
}

// --- Completion -------------------------------------------------------------------------------

std::shared_ptr<QVCodeCompletion> HTMLViewTypingAids::completionEngine(bool recompute) const {
    // The parser's bundle's completion, or null when there is no parser or bundle, or the bundle's
    // completion is no QVCodeCompletion.
    const std::shared_ptr<QVParser> parser = _view.activeParser(recompute);
    const std::shared_ptr<QVBundle> bundle = parser ? parser->bundle() : nullptr;
    return bundle ? std::dynamic_pointer_cast<QVCodeCompletion>(bundle->codeCompletion()) : nullptr;
}

namespace {

// The text around the caret that completion looks at: the engines read no further than their
// context window, so a keystroke never copies the whole document.
struct CompletionWindow {
    qint64 start = 0;
    QString text;
    qint64 cursor = 0;
    // Spans QVCompletionContextWindow + 2 characters each side of the caret, cut at the text's
    // ends. With a window of 100, caret 50 gives start 0 and cursor 50, and caret 1000 gives start
    // 898 and cursor 102.
    CompletionWindow(const QVTextStorage& storage, qint64 caret) {
        const qint64 reach = QVCompletionContextWindow + 2;
        start = std::max<qint64>(0, caret - reach);
        const qint64 end = std::min(storage.length(), caret + reach);
        text = storage.substring(QVRange(start, end - start));
        cursor = caret - start;
    }
};

}  // namespace

void HTMLViewTypingAids::showCodeCompletionOptional(bool optional) {
    // While typing, the language is the one colouring goes by (found again when the caret jumps
    // or a line break is typed), which costs a keystroke no search.
    const std::shared_ptr<QVCodeCompletion> engine = completionEngine(!optional);
    // While typing, an engine that does not suggest automatically shows nothing unless the list
    // already shows.
    if (optional && !_completionView->isVisible() && (!engine || !engine->suggestAutomatically())) return;
    if (!engine) {
        _completionView->hide();
        return;
    }
    QString partial;
    const qint64 anchor = completionAnchor(*engine, &partial);
    // A list made for another word is hidden rather than refreshed while typing.
    if (optional && _completionView->isVisible() && anchor != _completionAnchor) {
        _completionView->hide();
        return;
    }
    const CompletionWindow window(_view.textStorage(), _view.selectedRange().location);
    // A null partial means no word at the caret, which hides the list.
    const std::optional<QList<QVCodeCompletionEntry>> entries =
        partial.isNull() ? std::nullopt : engine->completionsForString(partial, _view.path(), window.cursor);
    if (!entries || entries->isEmpty()) {
        _completionView->hide();
        return;
    }
    _completionView->setShowTypeColumn(engine->showTypeColumn());
    _completionView->displayEntries(*entries, partial);
    // The anchor ties the list to its word, for the checks here and in textDidChange.
    _completionAnchor = anchor;
}

// Gives the absolute start of the word at the caret, and that word through partial. The engine's
// keyword range is used when found, else the cursor minus the word's length: start 898, cursor 102
// and "bor" give 997. A null word gives -1.
qint64 HTMLViewTypingAids::completionAnchor(QVCodeCompletion& engine, QString* partial) const {
    const CompletionWindow window(_view.textStorage(), _view.selectedRange().location);
    const QString word = engine.partialKeywordForString(window.text, window.cursor);
    if (partial) *partial = word;
    if (word.isNull()) return -1;
    const QVRange range = engine.keywordRangeForString(window.text, window.cursor);
    return range.isNotFound() ? window.start + window.cursor - word.size() : window.start + range.location;
}

bool HTMLViewTypingAids::doCompletions() {
    // A keyword trigger, tried only with an empty selection, takes the key before any list.
    if (_view.selectedRange().length == 0 && _keywordTrigger && _keywordTrigger()) return true;
    if (!_completionView->isVisible()) return false;
    const QString completion = _completionView->currentCompletion();
    const std::shared_ptr<QVCodeCompletion> engine = completionEngine();
    // Returns false so Return or Tab does its own work when no entry is chosen or no engine serves
    // the caret.
    if (completion.isNull() || !engine) return false;
    _completionView->hide();
    // The context for the word being replaced is asked for again now, in this turn of the loop.
    const CompletionWindow window(_view.textStorage(), _view.selectedRange().location);
    // Its result is discarded; only keywordRangeForString's range is used below.
    engine->partialKeywordForString(window.text, window.cursor);
    QVRange replaced = engine->keywordRangeForString(window.text, window.cursor);
    // Without a keyword range, the completion goes in at the caret.
    replaced = replaced.isNotFound() ? QVRange(window.cursor + window.start, 0)
                                     : QVRange(replaced.location + window.start, replaced.length);
    QPointer<HTMLView> view(&_view);
    // The result may arrive later, from a value sheet; the QPointer drops it if the view has gone.
    engine->postprocessCompletion(completion, replaced, &_view, [this, view](const QString& text, QVRange range) {
        if (view) codeCompletionDidPostProcess(text, range);
    });
    return true;
}

// Inserts a post-processed completion over replaced as one Code Complete step, then selects the
// next placeholder on its line. A completion ending in ": " or " " with the caret after it expects
// that text typed again.
void HTMLViewTypingAids::codeCompletionDidPostProcess(const QString& text, QVRange replaced) {
    // Read before the edit, which may change what the list would say.
    const bool hide = _completionView->shouldHideOnComplete();
    // A value sheet may end after the text changed: never replace outside it.
    if (replaced.location < 0 || replaced.end() > _view.length()) {
        QVBeep::beep();
        return;
    }
    {
        AidEdit scope(*this);
        _view.QVTextView::setSelectedRange(replaced);
        _view.undoableInsertText(text, CodeCompleteName);
    }
    if (const std::shared_ptr<QVParser> parser = _view.activeParser(true)) {
        const QVTextStorage& storage = _view.textStorage();
        const QVRange line = lineAt(replaced.location);
        const qint64 lineEnd = storage.lineRange(storage.lineOfPosition(replaced.location)).end();
        const QString lineText = storage.substring(QVRange(line.location, lineEnd - line.location));
        const QVRange next =
            parser->nextSignificantRangeInString(lineText, QVRange(replaced.location - line.location, 0));
        if (!next.isNotFound() && next.location >= 0)
            _view.QVTextView::setSelectedRange(QVRange(line.location + next.location, next.length));
    }
    const qint64 end = replaced.location + text.size();
    // The ": " after a property is typed ahead: the colon or blank a user types by habit is
    // the one already there.
    if (text.endsWith(u' ') && _view.selectedRange() == QVRange(end, 0))
        _typedAhead = {end, text.endsWith(QLatin1String(": ")) ? QStringLiteral(": ") : QStringLiteral(" ")};
    if (hide) _completionView->hide();
    else showCodeCompletionOptional(true);
}

// --- Line breaks ------------------------------------------------------------------------------

void HTMLViewTypingAids::setLineBreakType(int tag) {
    static const char* const names[] = {"Unix", "Mac", "DOS"};
    if (tag < 0 || tag > 2) return;
    updateLineBreak(QString::fromLatin1(names[tag]));
}

// The name and its characters change together, so _lineBreak always matches _lineBreakName.
void HTMLViewTypingAids::updateLineBreakVariables(const QString& name) {
    _view._lineBreakName = name;
    _view._lineBreak = lineBreakCharacters(name);
}

// Each run registers the text now present as its own inverse before putting back the saved one, so
// undo and redo keep calling this function. The text is set whole and the attachments are put back
// at their saved offsets.
void HTMLViewTypingAids::restoreLineBreak(const QString& name, const QString& text,
                                          const QVTextChange::Attachments& attachments) {
    // The inverse of the inverse: what is there now.
    const QString currentName = _view._lineBreakName;
    const QString currentText = _view.string();
    const QVTextChange::Attachments current = QVTextChange::attachmentsIn(_view.textStorage(), QVRange(0, _view.length()));
    _view.undoManager().registerUndo(&_view, [this, currentName, currentText, current] {
        restoreLineBreak(currentName, currentText, current);
    });
    updateLineBreakVariables(name);
    AidEdit scope(*this);
    _view.QVSyntaxHighlightingTextView::setString(text);
    if (!attachments.empty()) {
        QVTextStorage& storage = _view.textStorage();
        storage.beginEditing();
        for (const auto& [offset, attachment] : attachments)
            storage.addAttribute(QVTextStorage::AttachmentAttribute, QVariant::fromValue(attachment), QVRange(offset, 1));
        storage.endEditing();
    }
}

// A null name converts to the current type again. The old name, text and attachments are saved as
// the undo. closeEventGroup keeps the conversion out of any open typing group, so Set Line Break
// Type is its own step.
void HTMLViewTypingAids::updateLineBreak(const QString& name) {
    const QString oldName = _view._lineBreakName;
    const QString oldText = _view.string();
    const QVTextChange::Attachments oldAttachments =
        QVTextChange::attachmentsIn(_view.textStorage(), QVRange(0, _view.length()));
    if (!name.isNull()) updateLineBreakVariables(name);
    // Runs after the variables change, so the text is converted to the new break.
    const QString converted = StringUtilities::switchLineBreaks(_view.fullString(), _view._lineBreak, _view._lineBreakName);
    QVUndoManager& undo = _view.undoManager();
    undo.closeEventGroup();
    undo.beginUndoGrouping();
    undo.registerUndo(&_view, [this, oldName, oldText, oldAttachments] {
        restoreLineBreak(oldName, oldText, oldAttachments);
    });
    {
        AidEdit scope(*this);
        _view.QVSyntaxHighlightingTextView::setString(converted);
    }
    undo.setActionName(LineBreakName);
    undo.endUndoGrouping();
}

// --- Other editing ----------------------------------------------------------------------------

void HTMLViewTypingAids::deleteWordBackward() {
    // With a selection, only the selection goes. Else the character before the caret goes whatever
    // it is, a CR LF pair or a surrogate pair whole, then the letters and digits before it. "foo
    // bar|" loses "bar"; "foo |" loses "foo ".
    const QVTextStorage& storage = _view.textStorage();
    const QVRange selection = _view.selectedRange();
    if (selection.length > 0) {
        _view.insertText(QString());
        return;
    }
    const qint64 caret = selection.location;
    if (caret == 0) return;
    // The character before the caret goes whatever it is (a CR LF or a surrogate pair whole),
    // then the letters and digits before it.
    qint64 start = caret - 1;
    if (start > 0 && ((storage.characterAt(start).isLowSurrogate() && storage.characterAt(start - 1).isHighSurrogate()) ||
                      (storage.characterAt(start) == u'\n' && storage.characterAt(start - 1) == u'\r')))
        --start;
    while (start > 0) {
        const QChar c = storage.characterAt(start - 1);
        if (c.isLowSurrogate() && start > 1 && storage.characterAt(start - 2).isHighSurrogate()) {
            if (!QChar::isLetterOrNumber(QChar::surrogateToUcs4(storage.characterAt(start - 2), c))) break;
            start -= 2;
        } else if (c.isLetterOrNumber()) {
            --start;
        } else {
            break;
        }
    }
    _view.QVTextView::setSelectedRange(QVRange(start, caret - start));
    _view.insertText(QString());
}

// Selects the word around the caret within its line. Whitespace, punctuation, "<" and ">" end it,
// but ".", "-" and "#" do not, so "#main-nav" or ".a.b" is selected whole.
void HTMLViewTypingAids::selectWord() {
    const QVTextStorage& storage = _view.textStorage();
    const qint64 s = _view.selectedRange().location;
    const QVRange line = lineAt(s);
    auto delimiter = [](QChar c) {
        if (c == u'.' || c == u'-' || c == u'#') return false;
        return c.isSpace() || c.isPunct() || c == u'<' || c == u'>';
    };
    qint64 start = s;
    while (start > line.location && !delimiter(storage.characterAt(start - 1))) --start;
    qint64 end = s;
    while (end < line.end() && !delimiter(storage.characterAt(end))) ++end;
    _view.QVTextView::setSelectedRange(QVRange(start, end - start));
}

// Returns the CSS property name and value around position on its line, or "notfound" for either
// one missing. Looks back from position for a ":", giving up at a ";". In "  color: red;" with
// position at the end, the pair is "color" and "red"; the value runs to the next ";" or the line's
// end, even past position.
QStringList HTMLViewTypingAids::openCSSParamBefore(qint64 position) const {
    const QString notFound = QStringLiteral("notfound");
    const QVTextStorage& storage = _view.textStorage();
    position = std::clamp<qint64>(position, 0, storage.length());
    // The line without its break, whatever break it has (or none on the last line).
    const QVRange line = lineAt(position);
    const QString text = storage.substring(line);
    const qint64 at = position - line.location;
    qsizetype colon = -1;
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (text.at(i) == u';') break;
        if (text.at(i) == u':') {
            colon = i;
            break;
        }
    }
    if (colon < 0) return {notFound, notFound};
    qsizetype nameStart = colon;
    while (nameStart > 0 && !text.at(nameStart - 1).isSpace()) --nameStart;
    const QString name = text.mid(nameStart, colon - nameStart);
    qsizetype valueStart = colon + 1;
    while (valueStart < text.size() && isBlank(text.at(valueStart))) ++valueStart;
    qsizetype valueEnd = text.indexOf(u';', valueStart);
    if (valueEnd < 0) valueEnd = text.size();
    const QString value = text.mid(valueStart, valueEnd - valueStart);
    return {name.isEmpty() ? notFound : name, value.isEmpty() ? notFound : value};
}
