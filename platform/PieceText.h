// UTF-16 text kept as pieces of larger buffers: an edit costs the pieces it touches.
#pragma once

#include <QString>
#include <QtGlobal>

#include "platform/TextUnits.h"
#include "platform/Threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

// A copy of megabytes is mapped as a loaded file's units are (TextUnits.h), populated and left
// unfilled: the copy writes every unit.
struct ScratchUnitsFree {
    size_t bytes = 0;  // mapped, when not 0
    void operator()(char16_t* units) const {
        if (bytes)
            munmap(units, bytes);
        else
            delete[] units;
    }
};
using ScratchUnits = std::unique_ptr<char16_t[], ScratchUnitsFree>;
inline ScratchUnits allocateScratchUnits(qsizetype count) {
    const size_t bytes = size_t(count) * sizeof(char16_t);
    if (void* at = TextUnitsMemory::map(bytes)) {
        TextUnitsMemory::populate(at, bytes);
        return ScratchUnits(static_cast<char16_t*>(at), ScratchUnitsFree{TextUnitsMemory::mappedSize(bytes)});
    }
    return ScratchUnits(new char16_t[size_t(count)]);
}

// The text is a list of pieces, each a stretch of a chunk. A chunk's used units never move or
// change: a loaded file's text stays where it was decoded, and inserted text is appended to the
// chunk being filled (typing one key after another grows one piece). An edit splits the pieces at
// its ends, drops those between and adds one for what it inserts, so its cost does not depend
// on where the last edit was; tiny pieces beside it are copied together, which keeps the pieces
// few. Reading a range that lies in one piece costs nothing; one over several pieces is copied
// into a scratch buffer of the text's own. A chunk goes as soon as no piece (nor a QString shared
// out of it) holds it. Not thread-safe.
class PieceText {
public:
    // Typed and pasted text is appended to chunks of chunkSize units (a larger insertion gets a
    // chunk of its own), and neighbours shorter together than chunkSize / 4 are merged.
    static constexpr qsizetype DefaultChunkSize = 64 * 1024;
    explicit PieceText(qsizetype chunkSize = DefaultChunkSize)
        : _chunkSize(std::max<qsizetype>(chunkSize, 4)), _mergeLimit(_chunkSize / 4), _wideCopy(_chunkSize * 16) {}
    PieceText(const PieceText&) = delete;
    PieceText& operator=(const PieceText&) = delete;
    ~PieceText() { dropPreparedCopy(); }

    qsizetype size() const { return _size; }
    qsizetype pieceCount() const { return qsizetype(_pieces.size()); }

    // The unit at i, in [0, size()): O(log pieces).
    char16_t operator[](qsizetype i) const {
        Q_ASSERT(i >= 0 && i < _size);
        const size_t k = pieceAt(i);
        return _pieces[k].data()[i - _starts[k]];
    }

    // Replaces [pos, pos + removed) by count units from items, which may lie in this text.
    void replace(qsizetype pos, qsizetype removed, const char16_t* items, qsizetype count) {
        Q_ASSERT(isRange(pos, removed) && count >= 0);
        if (removed == 0 && count == 0) return;
        // A loaded file's chunk and its room to type go with the whole text.
        if (removed == _size && _filling && qsizetype(_filling->units.size()) > _chunkSize) _filling.reset();
        // Stored first: items may point into a piece about to go, or into a scratch copy.
        const Piece added = count > 0 ? store(items, count) : Piece();
        dropScratch();
        const size_t first = splitAt(pos);
        const size_t end = splitAt(pos + removed);
        _pieces.erase(_pieces.begin() + qsizetype(first), _pieces.begin() + qsizetype(end));
        _starts.erase(_starts.begin() + qsizetype(first), _starts.begin() + qsizetype(end));
        if (count > 0) {
            _pieces.insert(_pieces.begin() + qsizetype(first), added);
            _starts.insert(_starts.begin() + qsizetype(first), pos);
        }
        _size += count - removed;
        // A loaded file's chunk keeps its room to type only while some piece still reads it.
        if (_filling && _filling.use_count() == 1 && qsizetype(_filling->units.size()) > _chunkSize) _filling.reset();
        restart(first);
        // The neighbours of the edit: joined when contiguous in one chunk, copied together
        // when tiny.
        const size_t from = first > 0 ? first - 1 : 0;
        const size_t to = std::min(_pieces.size(), first + (count > 0 ? 2 : 1));
        for (size_t k = to; k-- > from + 1;)
            if (k < _pieces.size()) mergeWithPrevious(k);
    }

    // Takes units over as one piece: its units [from, used) are the text, the ones past them
    // room for typing.
    void adopt(TextUnits&& units, qsizetype used, qsizetype from = 0) {
        Q_ASSERT(from >= 0 && used >= from && used <= qsizetype(units.size()));
        clear();
        auto chunk = std::make_shared<Chunk>();
        chunk->units = std::move(units);
        chunk->used = used;
        _filling = chunk;
        if (used > from) {
            _pieces.push_back(Piece{chunk, from, used - from});
            _starts.push_back(0);
        }
        _size = used - from;
    }
    // Takes text over as one piece, sharing its characters (a QString over raw data is copied:
    // isMutable() tells one that owns them).
    void adopt(const QString& text) {
        // Made before the pieces go: raw data may lie in them.
        auto chunk = std::make_shared<Chunk>();
        if (text.data_ptr().isMutable()) {
            chunk->text = text;
        } else {
            chunk->units.assign(text.utf16(), text.utf16() + text.size());
        }
        chunk->used = text.size();
        clear();
        if (text.isEmpty()) return;
        _pieces.push_back(Piece{chunk, 0, chunk->used});
        _starts.push_back(0);
        _size = chunk->used;
    }
    // The whole text as a QString sharing its characters: pieces of several chunks are first
    // joined into one (the old chunks go). A single piece of a chunk that is not a QString's is
    // copied: another thread may read it where it lies.
    QString string() {
        if (_size == 0) return {};
        if (_pieces.size() == 1 && !_pieces[0].chunk->text.isNull() && _pieces[0].length == _pieces[0].chunk->text.size())
            return _pieces[0].chunk->text;
        QString text(_size, Qt::Uninitialized);
        copyTo(0, _size, reinterpret_cast<char16_t*>(text.data()));
        if (_pieces.size() < 2) return text;
        ++_joins;
        adopt(text);
        return text;
    }
    void clear() {
        _pieces.clear();
        _starts.clear();
        _filling.reset();
        dropScratch();
        _spares.clear();
        dropPreparedCopy();
        _size = 0;
    }

    // The reader of [pos, pos + count) is about to come once an edit splits it (a key on a line
    // of megabytes): the memory its copy takes is made ready on threads of their own. The first
    // copy otherwise faulted all of it in inside the key's frame, several times what the copy costs
    // (a quote typed on a 30 MB line: 100-180 ms). Nothing when a spare copy serves it already.
    void prepareCopy(qsizetype pos, qsizetype count) {
        Q_ASSERT(isRange(pos, count));
        if (count < _wideCopy) return;
        // The pieces a large read lies across are copied whole when at most twice as long, and an
        // edit splits them at most into the text's length.
        const qsizetype wanted = _size <= 2 * count ? _size : count;
        const qsizetype capacity = wanted + wanted / 16;
        // Below that the heap holds the copy, made as it is written; above the most, the caret
        // merely passing (a line of a gigabyte looked at) would hold that much more for nothing.
        if (size_t(capacity) * sizeof(char16_t) < TextUnitsMemory::MappedFrom || capacity > PreparedMost) return;
        for (const Scratch& spare : _spares)
            if (spare.capacity >= wanted) return;
        if (_prepared && _prepared->capacity >= wanted) return;
        qsizetype held = capacity;
        for (const Scratch& spare : _spares) held += spare.capacity;
        if (held > _size + _size / 8 + _wideCopy) return;
        dropPreparedCopy();
        auto prepared = std::make_shared<Prepared>();
        prepared->capacity = capacity;
        prepared->base = wanted == _size ? 0 : pos;
        const size_t bytes = size_t(capacity) * sizeof(char16_t);
        prepared->units = ScratchUnits(static_cast<char16_t*>(TextUnitsMemory::map(bytes)), ScratchUnitsFree{TextUnitsMemory::mappedSize(bytes)});
        if (!prepared->units) return;
        // Several threads, each taking the next stretch of 2 MB: where each fault leaves a virtual
        // machine, the host makes pages for several at once (64 MB: 135 ms on one, 45 on four),
        // and the first key, 40 ms after the caret came, waited for the rest. A stretch a call,
        // not all in one: the kernel holds the process's map while a call makes pages, and the
        // main thread's heap waited for it to grow (a key typed as the caret came cost 2-4 times
        // as much). The writes after it fault in what the kernel could not make.
        // Half the processors the process may run on, so that the main thread keeps one.
        cpu_set_t processors;
        const int usable = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors)
                                                                                     : int(std::thread::hardware_concurrency());
        const int makers = std::clamp(usable / 2, 1, MostMakers);
        auto make = [prepared, bytes] {
            auto* units = reinterpret_cast<volatile char*>(prepared->units.get());
            for (size_t at; !prepared->dropped.load(std::memory_order_relaxed) &&
                            (at = prepared->next.fetch_add(TextUnitsMemory::HugePage)) < bytes;) {
                const size_t length = std::min(TextUnitsMemory::HugePage, bytes - at);
                TextUnitsMemory::populate(const_cast<char*>(units + at), length);
                for (size_t page = 0; page < length; page += 4096) units[at + page] = 0;
            }
            const std::lock_guard lock(prepared->mutex);
            if (--prepared->makers == 0) {
                prepared->ready = true;
                prepared->done.notify_all();
            }
        };
        // Counted before any starts, so that none ends the making while others are to come.
        prepared->makers = makers;
        int started = 0;
        for (; started < makers; ++started) {
            try {
                // Detached: a text dropped meanwhile lets the memory go once they stop, without
                // waiting.
                Threads::start("Qorvel copy", make).detach();
            } catch (const std::system_error&) {
                break;
            }
        }
        if (started < makers) {
            const std::lock_guard lock(prepared->mutex);
            prepared->makers -= makers - started;
            // No thread to be had: the copy makes its memory as it comes, as without this.
            if (started == 0) return;
            if (prepared->makers == 0) prepared->ready = true;
        }
        _prepared = std::move(prepared);
    }
    // The caret left the line, or the text its view: the memory made ready goes (a document
    // merely looked at held a copy of its longest line's size). Its makers stop at their next
    // stretch: the caret hopping between lines of megabytes left four at work for each line it
    // passed, beside the main thread and the line it came to (a move took 76-262 ms, not 21-42).
    void dropPreparedCopy() {
        if (_prepared) _prepared->dropped.store(true, std::memory_order_relaxed);
        _prepared.reset();
    }

    // [pos, pos + count) as one contiguous block: in place when one piece holds it, else a copy
    // that stays until the next change. Readers nest (a parser's view while what it calls reads
    // on), so copies are never overwritten, but a copy that holds the range serves it again: the
    // colouring, the look for places and the typing aids each read the megabytes around a key
    // on a long line. A large range is copied with the whole of the pieces it lies across, when
    // they are at most twice as long, for the next reader near it. Only once the copies hold
    // more than ScratchBudget units do the oldest go, the last ScratchKept never.
    const char16_t* rangePointer(qsizetype pos, qsizetype count) const {
        Q_ASSERT(isRange(pos, count));
        if (count == 0) return nullptr;
        const size_t k = pieceAt(pos);
        if (pos + count <= _starts[k] + _pieces[k].length) return _pieces[k].data() + (pos - _starts[k]);
        for (const Scratch& copy : _scratch)
            if (copy.pos <= pos && pos + count <= copy.pos + copy.size) return copy.units.get() + (pos - copy.base);
        qsizetype from = pos;
        qsizetype to = pos + count;
        const size_t last = pieceAt(pos + count - 1);
        const qsizetype piecesEnd = _starts[last] + _pieces[last].length;
        if (count >= _wideCopy && piecesEnd - _starts[k] <= 2 * count) {
            from = _starts[k];
            to = piecesEnd;
        }
        // A copy whose memory has room for the range grows into it, around what it holds, which
        // readers may still be looking at: a parse's longer pass after a short first one took the
        // one spare of a line's size for the short pass's copy, and the longer one's copy of 30 MB
        // faulted in fresh memory inside the key's frame (about 100 ms).
        for (const auto& [wantedFrom, wantedTo] : {std::pair(from, to), std::pair(pos, pos + count)})
            for (Scratch& copy : _scratch)
                if (copy.base <= wantedFrom && wantedTo - copy.base <= copy.capacity && wantedFrom <= copy.pos + copy.size && copy.pos <= wantedTo) {
                    const qsizetype copyEnd = copy.pos + copy.size;
                    if (wantedFrom < copy.pos) copyTo(wantedFrom, copy.pos - wantedFrom, copy.units.get() + (wantedFrom - copy.base));
                    if (wantedTo > copyEnd) copyTo(copyEnd, wantedTo - copyEnd, copy.units.get() + (copyEnd - copy.base));
                    copy.pos = std::min(copy.pos, wantedFrom);
                    const qsizetype size = std::max(copyEnd, wantedTo) - copy.pos;
                    _scratchUnits += size - copy.size;
                    copy.size = size;
                    return copy.units.get() + (pos - copy.base);
                }
        while (_scratch.size() >= ScratchKept && _scratchUnits + (to - from) > ScratchBudget) {
            _scratchUnits -= _scratch.front().size;
            _scratch.pop_front();
        }
        // The copy an edit let go serves again where it is large enough: its pages are the
        // process's already (a fresh block of megabytes is faulted in page by page, which cost
        // more than the copy). Left unfilled: the copy writes every unit.
        Scratch fresh;
        qsizetype preparedBase = -1;
        auto spare = _spares.end();
        if (to - from >= _wideCopy)
            for (auto it = _spares.begin(); it != _spares.end(); ++it)
                if (it->capacity >= to - from && (spare == _spares.end() || it->capacity < spare->capacity)) spare = it;
        if (spare != _spares.end()) {
            fresh = std::move(*spare);
            _spares.erase(spare);
        } else if (_prepared && _prepared->capacity >= to - from &&
                   (to - from > _prepared->capacity / 4 ||
                    (from >= _prepared->base && to - _prepared->base <= _prepared->capacity && preparedReady()))) {
            // Waiting for the rest of its making costs no more than making the memory here. A
            // far shorter copy (the stretch around the key, read first) leaves it for the line,
            // unless it is made already and the short copy can sit where the line's will.
            std::unique_lock lock(_prepared->mutex);
            _prepared->done.wait(lock, [&] { return _prepared->ready; });
            fresh.units = std::move(_prepared->units);
            fresh.capacity = _prepared->capacity;
            preparedBase = _prepared->base;
            lock.unlock();
            _prepared.reset();
        }
        if (!fresh.units) {
            const qsizetype capacity = to - from >= _wideCopy ? to - from + (to - from) / 16 : to - from;
            fresh.units = allocateScratchUnits(capacity);
            if (fresh.units.get_deleter().bytes) ++_copiesMapped;
            fresh.capacity = capacity;
        }
        // Held where a read around it grows it (above): memory made ready for a line where the
        // line would be, any other where the whole text would be when it fits, else amid the room.
        // (Placed at its piece's start, a copy after an earlier split on the line left no room for
        // the line's start, whose read then took fresh memory; amid the room, a stretch before a
        // key near the end of a line amid a longer text did.)
        if (preparedBase >= 0 && from >= preparedBase && to - preparedBase <= fresh.capacity) fresh.base = preparedBase;
        else fresh.base = fresh.capacity >= _size ? 0 : std::max<qsizetype>(0, from - (fresh.capacity - (to - from)) / 2);
        fresh.pos = from;
        fresh.size = to - from;
        Scratch& copy = _scratch.emplace_back(std::move(fresh));
        _scratchUnits += to - from;
        copyTo(from, to - from, copy.units.get() + (from - copy.base));
        return copy.units.get() + (pos - copy.base);
    }

    // Copies every piece into one chunk (with room to type) when there are several: the whole
    // text then reads in place.
    void join() {
        if (_pieces.size() < 2) return;
        ++_joins;
        TextUnits units(size_t(_size + std::max<qsizetype>(_size / 16, _chunkSize)));
        TextUnitsMemory::populate(units.data(), size_t(_size) * sizeof(char16_t));
        copyTo(0, _size, units.data());
        adopt(std::move(units), _size);
    }

    // How many times the pieces were copied into one for a whole-text view.
    quint64 joins() const { return _joins; }
    // How many copies were made in memory mapped for them as they were read (not a spare's, nor
    // one made ready).
    quint64 copiesMapped() const { return _copiesMapped; }

    // The end of the piece holding pos, in [0, size()): how far rangePointer() reads in place.
    qsizetype pieceEnd(qsizetype pos) const {
        Q_ASSERT(pos >= 0 && pos < _size);
        const size_t k = pieceAt(pos);
        return _starts[k] + _pieces[k].length;
    }

    // Calls f(std::span<const char16_t>) on each piece's part of [pos, pos + count), in order.
    template <typename F>
    void forEachSegment(qsizetype pos, qsizetype count, F&& f) const {
        Q_ASSERT(isRange(pos, count));
        if (count == 0) return;
        const qsizetype end = pos + count;
        for (size_t k = pieceAt(pos); k < _pieces.size() && _starts[k] < end; ++k) {
            const qsizetype from = std::max(pos, _starts[k]);
            const qsizetype to = std::min(end, _starts[k] + _pieces[k].length);
            f(std::span<const char16_t>(_pieces[k].data() + (from - _starts[k]), size_t(to - from)));
        }
    }

    void copyTo(qsizetype pos, qsizetype count, char16_t* out) const {
        forEachSegment(pos, count, [&](std::span<const char16_t> part) { out = std::copy(part.begin(), part.end(), out); });
    }

    // Units held by the chunks the text keeps: those its pieces use and the one being filled
    // (text, deleted text not yet dropped, room to type).
    qsizetype unitsHeld() const {
        std::vector<const Chunk*> seen;
        qsizetype held = 0;
        if (_filling) {
            seen.push_back(_filling.get());
            held += qsizetype(_filling->units.size());
        }
        for (const Piece& piece : _pieces) {
            if (std::find(seen.begin(), seen.end(), piece.chunk.get()) != seen.end()) continue;
            seen.push_back(piece.chunk.get());
            held += qsizetype(piece.chunk->units.size()) + piece.chunk->text.size();
        }
        return held;
    }

    // Empty when the pieces are consistent, else what is wrong.
    QString check() const {
        if (_starts.size() != _pieces.size())
            return QStringLiteral("%1 starts for %2 pieces").arg(_starts.size()).arg(_pieces.size());
        qsizetype at = 0;
        for (size_t k = 0; k < _pieces.size(); ++k) {
            const Piece& piece = _pieces[k];
            if (_starts[k] != at) return QStringLiteral("piece %1 starts at %2, not %3").arg(k).arg(_starts[k]).arg(at);
            if (piece.length <= 0 || piece.offset < 0 || piece.offset + piece.length > piece.chunk->used)
                return QStringLiteral("piece %1 is [%2, +%3) of a chunk using %4")
                    .arg(k).arg(piece.offset).arg(piece.length).arg(piece.chunk->used);
            at += piece.length;
        }
        if (at != _size) return QStringLiteral("pieces span %1 of %2 units").arg(at).arg(_size);
        return {};
    }

private:
    // Units of its own (the chunks typing fills), or a QString's, shared and never changed.
    struct Chunk {
        TextUnits units;
        QString text;
        qsizetype used = 0;
        const char16_t* data() const {
            return text.isNull() ? units.data() : reinterpret_cast<const char16_t*>(text.constData());
        }
    };
    struct Piece {
        std::shared_ptr<Chunk> chunk;
        qsizetype offset = 0;
        qsizetype length = 0;
        const char16_t* data() const { return chunk->data() + offset; }
    };
    static constexpr size_t ScratchKept = 16;
    static constexpr qsizetype ScratchBudget = qsizetype(32) << 20;

    bool preparedReady() const {
        const std::lock_guard lock(_prepared->mutex);
        return _prepared->ready;
    }

    void dropScratch() {
        // The largest copies of megabytes are kept for the next (a key on a long line makes a
        // few, of the stretches the readers around it ask for), holding no more than the text.
        for (Scratch& copy : _scratch)
            if (copy.capacity >= _wideCopy) _spares.push_back(std::move(copy));
        std::sort(_spares.begin(), _spares.end(), [](const Scratch& a, const Scratch& b) { return a.capacity > b.capacity; });
        if (_spares.size() > KeptSpares) _spares.resize(KeptSpares);
        qsizetype held = 0;
        std::erase_if(_spares, [&](const Scratch& spare) { return (held += spare.capacity) > _size + _size / 8; });
        _scratch.clear();
        _scratchUnits = 0;
    }

    bool isRange(qsizetype pos, qsizetype count) const {
        return pos >= 0 && count >= 0 && pos <= _size && count <= _size - pos;
    }

    // The piece holding i, in [0, size()).
    size_t pieceAt(qsizetype i) const {
        return size_t(std::upper_bound(_starts.begin(), _starts.end(), i) - _starts.begin()) - 1;
    }

    // Puts a copy of items in the chunk being filled (a new one when it has no room) and answers
    // the piece of it.
    Piece store(const char16_t* items, qsizetype count) {
        if (!_filling || qsizetype(_filling->units.size()) - _filling->used < count) {
            auto chunk = std::make_shared<Chunk>();
            chunk->units.resize(size_t(std::max(count, _chunkSize)));
            // A large insertion fills a chunk of its own; typing goes on in the one being filled.
            if (count >= _chunkSize && _filling) {
                std::copy(items, items + count, chunk->units.begin());
                chunk->used = count;
                return Piece{chunk, 0, count};
            }
            _filling = chunk;
        }
        std::copy(items, items + count, _filling->units.begin() + _filling->used);
        const Piece piece{_filling, _filling->used, count};
        _filling->used += count;
        return piece;
    }

    // Makes a piece start at pos, splitting the one that holds it; answers that piece's index
    // (pieceCount() at the end of the text).
    size_t splitAt(qsizetype pos) {
        if (pos >= _size) return _pieces.size();
        const size_t k = pieceAt(pos);
        const qsizetype into = pos - _starts[k];
        if (into == 0) return k;
        Piece rest = _pieces[k];
        rest.offset += into;
        rest.length -= into;
        _pieces[k].length = into;
        _pieces.insert(_pieces.begin() + qsizetype(k + 1), std::move(rest));
        _starts.insert(_starts.begin() + qsizetype(k + 1), pos);
        return k + 1;
    }

    // Starts from piece k on, from the one before it.
    void restart(size_t k) {
        qsizetype at = k > 0 ? _starts[k - 1] + _pieces[k - 1].length : 0;
        for (; k < _pieces.size(); ++k) {
            _starts[k] = at;
            at += _pieces[k].length;
        }
    }

    // Piece k joins the one before when they are contiguous in one chunk or short together.
    void mergeWithPrevious(size_t k) {
        if (k == 0 || k >= _pieces.size()) return;
        Piece& before = _pieces[k - 1];
        const Piece& piece = _pieces[k];
        if (before.chunk == piece.chunk && before.offset + before.length == piece.offset) {
            before.length += piece.length;
        } else if (before.length + piece.length <= _mergeLimit) {
            std::vector<char16_t> both(size_t(before.length + piece.length));
            std::copy(piece.data(), piece.data() + piece.length,
                      std::copy(before.data(), before.data() + before.length, both.begin()));
            before = store(both.data(), qsizetype(both.size()));
        } else {
            return;
        }
        _pieces.erase(_pieces.begin() + qsizetype(k));
        _starts.erase(_starts.begin() + qsizetype(k));
    }

    qsizetype _chunkSize;
    qsizetype _mergeLimit;
    // Reads this long are copied with the pieces they lie across, and their copies' memory kept.
    qsizetype _wideCopy;
    std::vector<Piece> _pieces;
    std::vector<qsizetype> _starts;  // where each piece begins in the text
    std::shared_ptr<Chunk> _filling;  // where inserted text goes
    qsizetype _size = 0;
    quint64 _joins = 0;
    struct Scratch {
        ScratchUnits units;
        qsizetype base = 0;  // where in the text units[0] stands
        qsizetype pos = 0;
        qsizetype size = 0;
        qsizetype capacity = 0;
    };
    mutable std::vector<Scratch> _spares;
    static constexpr size_t KeptSpares = 2;
    struct Prepared {
        qsizetype capacity = 0;
        qsizetype base = 0;  // the text position its first unit stands for: the line's start, or 0
        ScratchUnits units;  // written by the makers until ready
        std::atomic<size_t> next{0};  // where the next stretch to make begins, in bytes
        int makers = 0;  // the threads still making it
        std::atomic<bool> dropped{false};  // the text let it go: the makers stop
        std::mutex mutex;
        std::condition_variable done;
        bool ready = false;
    };
    static constexpr int MostMakers = 4;
    mutable std::shared_ptr<Prepared> _prepared;
    static constexpr qsizetype PreparedMost = qsizetype(128) << 20;
    mutable quint64 _copiesMapped = 0;
    mutable std::deque<Scratch> _scratch;
    mutable qsizetype _scratchUnits = 0;
};
