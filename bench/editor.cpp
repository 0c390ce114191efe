// The editor view offscreen, side by side with QPlainTextEdit: opening a 10 MB and a 100 MB file
// to the first painted frame; the whole keystroke (edit, re-highlight, layout of the visible
// lines) at a line of code near the start, in the middle and at the end of real files (jQuery UI,
// three.js, 100,000 lines of real scripts, a 100,000-line real page), p50 and p99, without and
// with the repaint that follows it, typed as real key events on both sides in turns; scrolling a
// page at the end of the scripts; and big files as a user meets them: the memory a 100 MB real
// HTML page holds once open and once coloured while idle (and the most it held), as the whole
// program and as its growth, Ctrl+End right after the page shows and the first once coloured,
// then Ctrl+End and Ctrl+Home, the first letter typed right after that first Ctrl+End beside the
// same letter once coloured; and long lines: opening pages whose rows run on as
// one line of 0.25, 0.5 and 5 MB, a keystroke in the middle of that line, and a keystroke at the
// end of a 50 MB one-line script; and stalls: the longest event-loop hold in the 10 s after each
// large page shape shows, with and without keys, and a letter, Return, block-tag pastes and " </"
// at 10, 50 and 90 % of it, while the colouring runs and once it is done.
//
// The 100,000-line files and the big page are real JavaScript and HTML as Debian ships them,
// concatenated; the files opened whole and the long lines are generated JavaScript-like source
// and HTML.
// All sit in a temporary folder; settings live in a temporary folder too. QORVEL_BENCH_OPEN_MB lists the file sizes to open (default "10,100"),
// QORVEL_BENCH_BIG_MB the size of the big HTML page (default 100). Repaints go through the event
// loop of a shown window, so each side paints only what it marked dirty. The big page is opened
// in a child process per side (this program again), so that its memory is measured alone. Times
// of the open and scroll benchmarks are per operation; the keystroke benchmarks report p50_us and
// p99_us counters, and the summary at the end prints the ratios to the peer.
//
// With QORVEL_BENCH_FUZZ=<seed>,<steps>[,<every>[,<from>]] and QORVEL_BENCH_FILE=<page> it is instead the
// fuzz child (fuzzChild): random pastes, keys, undos and redos at the hard places of the page,
// each slow key or hold reported with the seed and step that replay it, and the colours compared
// with a fresh view's every <every> steps (10 by default) and every step from <from> on. bench/fuzz-pages makes pages for it.
#include "bench/BenchApplication.h"
#include "editor/HTMLView.h"
#include "editor/HTMLViewFind.h"
#include "editor/QVFileDocument.h"
#include "editor/QVLineNumberingRulerView.h"
#include "editor/QVSnippetRepository.h"
#include "languages/QVParser.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

QTemporaryDir* g_files = nullptr;
const QSize ViewSize(900, 700);

enum class Language { JavaScript = 0, HTML = 1 };

// Source lines of 0 to about 90 characters: code, strings, comments, the odd block comment.
QByteArray makeSource(qint64 lines, qint64 bytes) {
    static const char* const pieces[] = {"function", "return", "var", "const", "x", "=", "(", ")", "{", "}",
                                         "\"text\"", "'s'", "if", "else", "value", "42", ";", "+", "name", "this"};
    std::mt19937 rng(7);
    QByteArray out;
    out.reserve(bytes > 0 ? bytes + 128 : lines * 50);
    qint64 line = 0;
    while ((lines > 0 && line < lines) || (bytes > 0 && out.size() < bytes)) {
        ++line;
        if (line % 40 == 0) {
            out += "/* a block comment\n   over two lines */\n";
            ++line;
            continue;
        }
        if (line % 13 == 0) {
            out += "  // a line comment about the code below\n";
            continue;
        }
        const int words = int(rng() % 12);
        out += QByteArray(int(rng() % 3) * 2, ' ');
        for (int w = 0; w < words; ++w) {
            out += pieces[rng() % 20];
            out += ' ';
        }
        out += '\n';
    }
    return out;
}

QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = g_files->filePath(name);
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    return path;
}

QString fileOfMB(int mb) {
    return writeFile(QStringLiteral("open-%1mb.js").arg(mb), makeSource(0, qint64(mb) * 1000 * 1000));
}

// Real scripts and pages as Debian ships them (libjs-jquery, libjs-jquery-ui, libjs-pdf,
// libjs-bootstrap5, libjs-three; the HTML under /usr/share/doc, nodejs's API pages among them),
// one after the other until there are `lines` lines, cut there. Empty when too few are installed.
QByteArray realText(Language language, qint64 lines) {
    QStringList paths;
    if (language == Language::JavaScript) {
        for (const char* path : {"/usr/share/javascript/jquery/jquery.js", "/usr/share/javascript/jquery-ui/jquery-ui.js",
                                 "/usr/share/javascript/pdf/build/pdf.js", "/usr/share/javascript/pdf/web/viewer.js",
                                 "/usr/share/javascript/bootstrap5/js/bootstrap.js", "/usr/share/javascript/three/build/three.js",
                                 "/usr/share/javascript/pdf/build/pdf.worker.js"})
            paths << QString::fromLatin1(path);
    } else {
        for (const char* root : {"/usr/share/doc", "/usr/share/javascript"})
            for (QDirIterator it(QString::fromLatin1(root), {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                paths << it.next();
        paths.sort();
    }
    QByteArray out;
    qint64 count = 0;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        QByteArray bytes = file.readAll();
        if (!bytes.isEmpty() && !bytes.endsWith('\n')) bytes += '\n';
        for (qsizetype at = 0; at < bytes.size() && count < lines; ++count) {
            const qsizetype end = bytes.indexOf('\n', at);
            out += bytes.mid(at, end - at + 1);
            at = end + 1;
        }
        if (count >= lines) return out;
    }
    return {};
}

const char* extensionOf(Language language) { return language == Language::JavaScript ? "js" : "html"; }

// 100,000 lines of real JavaScript or HTML; empty when the packages are missing.
QString hundredThousandLines(Language language = Language::JavaScript) {
    const QString name = QStringLiteral("lines-100k.%1").arg(QString::fromLatin1(extensionOf(language)));
    if (QFile::exists(g_files->filePath(name))) return g_files->filePath(name);
    const QByteArray text = realText(language, 100000);
    if (text.isEmpty()) return {};
    return writeFile(name, text);
}

// The texts typed into, as Debian ships them and with all their fold markers: jQuery UI, three.js,
// the 100,000 lines of real scripts above, and the 100,000-line real page.
enum class Typed { JQueryUI = 0, Three = 1, Scripts = 2, Page = 3 };

const char* nameOf(Typed typed) {
    static const char* const names[] = {"jquery-ui.js", "three.js", "100k lines of .js", "100k lines of .html"};
    return names[int(typed)];
}

// The file of a typed text; empty when its package is missing.
QString typedPath(Typed typed) {
    auto installed = [](const char* path) { return QFile::exists(QString::fromLatin1(path)) ? QString::fromLatin1(path) : QString(); };
    switch (typed) {
    case Typed::JQueryUI: return installed("/usr/share/javascript/jquery-ui/jquery-ui.js");
    case Typed::Three: return installed("/usr/share/javascript/three/build/three.js");
    case Typed::Scripts: return hundredThousandLines(Language::JavaScript);
    case Typed::Page: return hundredThousandLines(Language::HTML);
    }
    return {};
}

// The line typed at: the first line from line 100 (the start), the middle or ten lines before the
// end on that holds code, where a user types, rather than a licence header, a comment or a blank:
// a statement ending in ";" in a script, an element in a page. Both sides type at its end.
qint64 typedLine(Typed typed, int place) {
    QFile file(typedPath(typed));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    const qint64 count = lines.size() - (lines.last().isEmpty() ? 1 : 0);
    const qint64 from = place == 0 ? 100 : place == 1 ? count / 2 : count - 10;
    for (qint64 line = from; line < count; ++line) {
        const QByteArray text = lines[line].trimmed();
        const bool code = typed == Typed::Page
                              ? text.startsWith('<') && text.endsWith('>') && !text.startsWith("<!--")
                              : text.endsWith(';') && !text.startsWith("//") && !text.startsWith('*') && !text.startsWith("/*");
        if (code) return line;
    }
    return from;
}

// Mean seconds per operation by benchmark name, for the summary.
std::map<std::string, double>& results() {
    static std::map<std::string, double> map;
    return map;
}

void paint(QWidget& widget) {
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
}

// --- Open to the first painted frame ----------------------------------------------------------

// One open of path to its first painted frame, by either side; seconds.
double openOnce(const QString& path, bool ours) {
    QElapsedTimer clock;
    clock.start();
    if (ours) {
        auto view = std::make_unique<HTMLView>(path);
        view->resize(ViewSize);
        if (!view->loadFromPath(path)) return -1;
        paint(*view);
        return clock.nsecsElapsed() / 1e9;
    }
    auto edit = std::make_unique<QPlainTextEdit>();
    edit->resize(ViewSize);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    edit->setPlainText(QString::fromUtf8(file.readAll()));
    paint(*edit);
    return clock.nsecsElapsed() / 1e9;
}

// Both sides in turns, the first of each pair alternating, so that the load of the machine and
// the state of its caches weigh on both alike; the time reported is ours, the peer's beside it.
void BM_OpenFirstPaint(benchmark::State& state) {
    const QString path = fileOfMB(int(state.range(0)));
    double ours = 0, peer = 0;
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, p = 0;
        if (oursFirst) {
            o = openOnce(path, true);
            p = openOnce(path, false);
        } else {
            p = openOnce(path, false);
            o = openOnce(path, true);
        }
        oursFirst = !oursFirst;
        if (o < 0 || p < 0) {
            state.SkipWithError("the file did not open");
            return;
        }
        state.SetIterationTime(o);
        ours += o;
        peer += p;
        ratios.push_back(o / p);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::string mb = std::to_string(state.range(0));
    results()["open/qorvel/" + mb] = ours / double(state.iterations());
    results()["open/peer/" + mb] = peer / double(state.iterations());
    results()["open/ratio-min/" + mb] = ratios.front();
    results()["open/ratio-median/" + mb] = ratios[ratios.size() / 2];
    results()["open/ratio-max/" + mb] = ratios.back();
    state.counters["peer_ms"] = peer / double(state.iterations()) * 1e3;
}

// --- Keystrokes -------------------------------------------------------------------------------

// One real keystroke, press and release, into either side: an "x" typed, or Backspace erasing
// the character before the caret. Both sides take it through their own key handling.
void sendKey(QWidget& widget, bool insert) {
    const int key = insert ? Qt::Key_X : Qt::Key_Backspace;
    const QString text = insert ? QStringLiteral("x") : QStringLiteral("\b");
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &release);
}


struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    return {at(0.50), at(0.99)};
}

// The key of a keystroke result: where in the file (0 start, 1 middle, 2 end) and the text typed into.
std::string placeKey(const benchmark::State& state) { return std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)); }

// Where in the file: range(0) 0 start, 1 middle, 2 end; range(1) the text typed into.
void BM_Keystroke_Qorvel(benchmark::State& state) {
    const QString path = typedPath(Typed(state.range(1)));
    if (path.isEmpty()) {
        state.SkipWithError("the real files are missing (libjs-jquery, libjs-jquery-ui, libjs-pdf, libjs-three, HTML docs)");
        return;
    }
    auto view = std::make_unique<HTMLView>(path);
    view->resize(ViewSize);
    view->show();
    view->loadFromPath(path);
    view->finishHighlighting();
    view->rulerView()->settleMarkers();
    const qint64 line = typedLine(Typed(state.range(1)), int(state.range(0)));
    const qint64 position = view->textStorage().lineContentsEnd(line);
    view->setSelectedRange(QVRange(position, 0));
    view->scrollRangeToVisible(QVRange(position, 0));
    view->ensureLayoutOfVisibleLines();
    std::vector<double> samples;
    samples.reserve(4096);
    bool insert = true;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // One keystroke: the change (with its undo record), re-colouring, the visible layouts.
        sendKey(*view, insert);
        view->ensureLayoutOfVisibleLines();
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        insert = !insert;
    }
    const Percentiles p = percentiles(samples);
    state.counters["p50_us"] = p.p50;
    state.counters["p99_us"] = p.p99;
    results()["key/p50/" + placeKey(state)] = p.p50;
    results()["key/p99/" + placeKey(state)] = p.p99;
}

// Delivers the repaints the last action asked for, as the event loop of a shown window does: each
// side paints only the region it marked dirty into the window's backing store.
void repaintPending() { QCoreApplication::processEvents(); }

// Gives the window of the side about to be typed into the focus, as a user's switch to it would,
// and delivers the repaints that follow (each side redraws its whole view on a change of focus)
// before any key is timed.
void focusSide(QWidget& widget) {
    if (QApplication::activeWindow() == widget.window() && widget.hasFocus()) return;
    widget.activateWindow();
    widget.setFocus();
    // The change of the active window arrives as an event, and the repaints it asks for are posted
    // while it is handled: deliver until both windows have drawn what the switch marked dirty.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        repaintPending();
    }
}

// One side of a keystroke comparison: the widget typed into, and the samples of its keys.
struct TypingSide {
    QWidget* widget = nullptr;
    std::vector<double> samples;
    bool insert = true;
    // Keys that take longer than this notice nothing of what a switch leaves behind.
    static constexpr double SlowKeyUs = 100e3;
    bool slow = false;

    // Types "x" or deletes it again, alternately, followed by the repaint; microseconds.
    double type() {
        QElapsedTimer clock;
        clock.start();
        sendKey(*widget, insert);
        repaintPending();
        const double us = clock.nsecsElapsed() / 1e3;
        samples.push_back(us);
        insert = !insert;
        slow = slow || us > SlowKeyUs;
        return us;
    }

    // Takes the focus and types one key untimed, so that the timed keys of the run are typing as
    // it goes on in one window: the first key after a switch opens a new undo group and meets
    // caches the other window's full redraw has just filled. A side whose keys take longer than
    // SlowKeyUs skips it: that costs seconds and changes nothing.
    void beginRun() {
        focusSide(*widget);
        if (slow) return;
        QElapsedTimer clock;
        clock.start();
        sendKey(*widget, insert);
        repaintPending();
        insert = !insert;
        slow = clock.nsecsElapsed() / 1e3 > SlowKeyUs;
    }

    void typeRun(int keys) {
        beginRun();
        for (int k = 0; k < keys; ++k) type();
    }
};

// Both sides in turns, each keystroke followed by its repaint: each round a run of oursRun keys
// into ours and a run of peerRun keys into the peer's, the first of the pair alternating, so that
// the load of the machine and the state of its caches weigh on both alike over the whole row. A
// turn is a run rather than a single key because the focus must move with it: a change of focus
// redraws both views whole and closes the typing's undo group, which typing into one window never
// does, so a key after every switch would time the switch; the first key of each run is typed
// untimed for the same reason (but where keys take long). The peer types shorter runs where each
// of its keys takes long, and none when peer is null. The time reported is ours; p50 and p99 of
// each side are recorded under oursKey and peerKey.
void typeInTurns(benchmark::State& state, QWidget& ours, QWidget* peer, const std::string& oursKey, const std::string& peerKey,
                 int oursRun, int peerRun) {
    TypingSide us{&ours}, them{peer};
    us.samples.reserve(size_t(state.max_iterations));
    them.samples.reserve(size_t(state.max_iterations));
    const qint64 keys = qint64(state.max_iterations);
    qint64 typed = 0, round = 0;
    int inRun = 0;
    for (auto _ : state) {
        const bool oursFirst = round % 2 == 0;
        if (inRun == 0) {
            if (peer && !oursFirst) them.typeRun(peerRun);
            us.beginRun();
        }
        state.SetIterationTime(us.type() / 1e6);
        ++typed;
        if (++inRun == oursRun || typed == keys) {
            if (peer && oursFirst) them.typeRun(peerRun);
            inRun = 0;
            ++round;
        }
    }
    const Percentiles o = percentiles(us.samples);
    state.counters["p50_us"] = o.p50;
    state.counters["p99_us"] = o.p99;
    results()[oursKey + "/p50"] = o.p50;
    results()[oursKey + "/p99"] = o.p99;
    if (them.samples.empty()) return;
    const Percentiles p = percentiles(them.samples);
    state.counters["peer_p50_us"] = p.p50;
    state.counters["peer_p99_us"] = p.p99;
    results()[peerKey + "/p50"] = p.p50;
    results()[peerKey + "/p99"] = p.p99;
}

std::unique_ptr<HTMLView> shownView(const QString& path) {
    auto view = std::make_unique<HTMLView>(path);
    view->resize(ViewSize);
    view->show();
    view->loadFromPath(path);
    view->activateWindow();
    view->setFocus();
    repaintPending();
    return view;
}

std::unique_ptr<QPlainTextEdit> shownPeer(const QString& path) {
    auto edit = std::make_unique<QPlainTextEdit>();
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->resize(ViewSize);
    edit->show();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    edit->setPlainText(QString::fromUtf8(file.readAll()));
    edit->activateWindow();
    edit->setFocus();
    repaintPending();
    return edit;
}

// The keystroke with the repaint of the frame that follows it, at the end of a line at the
// start, middle or end of the file, on both sides in turns; range(2) keys a run.
void BM_KeystrokeAndPaint(benchmark::State& state) {
    const QString path = typedPath(Typed(state.range(1)));
    if (path.isEmpty()) {
        state.SkipWithError("the real files are missing");
        return;
    }
    auto view = shownView(path);
    view->finishHighlighting();
    view->rulerView()->settleMarkers();
    const qint64 line = typedLine(Typed(state.range(1)), int(state.range(0)));
    const qint64 position = view->textStorage().lineContentsEnd(line);
    view->setSelectedRange(QVRange(position, 0));
    view->scrollRangeToVisible(QVRange(position, 0));
    repaintPending();
    auto edit = shownPeer(path);
    QTextCursor cursor(edit->document()->findBlockByNumber(int(line)));
    cursor.movePosition(QTextCursor::EndOfBlock);
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
    repaintPending();
    typeInTurns(state, *view, edit.get(), "keypaint/qorvel/" + placeKey(state), "keypaint/peer/" + placeKey(state), int(state.range(2)),
                int(state.range(2)));
}

// --- Scrolling --------------------------------------------------------------------------------

// Pages down through the last pages of the file, each a page never drawn before; the time per
// page goes to results()[key].
void pageDownAtEnd(benchmark::State& state, QAbstractScrollArea& view, const char* key) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum() - 400 * bar->pageStep());
    paint(view);
    double total = 0;
    for (auto _ : state) {
        if (bar->value() >= bar->maximum()) {
            state.PauseTiming();
            bar->setValue(bar->maximum() - 400 * bar->pageStep());
            paint(view);
            state.ResumeTiming();
        }
        QElapsedTimer clock;
        clock.start();
        bar->setValue(bar->value() + bar->pageStep());
        paint(view);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    results()[key] = total / double(state.iterations());
}

void BM_ScrollPageAtEnd_Qorvel(benchmark::State& state) {
    auto view = std::make_unique<HTMLView>(hundredThousandLines());
    view->resize(ViewSize);
    view->loadFromPath(hundredThousandLines());
    view->finishHighlighting();
    pageDownAtEnd(state, *view, "scroll/qorvel");
}

void BM_ScrollPageAtEnd_QPlainTextEdit(benchmark::State& state) {
    auto edit = std::make_unique<QPlainTextEdit>();
    edit->resize(ViewSize);
    QFile file(hundredThousandLines());
    file.open(QIODevice::ReadOnly);
    edit->setPlainText(QString::fromUtf8(file.readAll()));
    pageDownAtEnd(state, *edit, "scroll/peer");
}

// --- Big files --------------------------------------------------------------------------------

// An HTML page of about bytes: a style sheet in the head, then rows of markup with attributes,
// entities and inline styles, and a script every 200 rows. With oneLine, the rows run on as one
// line (a minified page) after ten ordinary lines and before fifty.
QByteArray makeHtml(qint64 bytes, bool oneLine) {
    std::mt19937 rng(11);
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "item", "value", "&amp;", "&lt;tag&gt;", "list", "row"};
    QByteArray head = "<!DOCTYPE html>\n<html>\n<head>\n<title>A big page</title>\n<style>\n"
                      "body { margin: 0; font-family: sans-serif; }\n.row { padding: 2px 4px; color: #333; }\n"
                      "</style>\n</head>\n<body>\n";
    QByteArray out;
    out.reserve(bytes + 4096);
    out += head;
    // Ten ordinary lines, so that the long line stands on the first screen: both sides must lay
    // it out before they can show the page.
    if (oneLine)
        for (int i = 0; i < 10; ++i) out += "<p class=\"row\">An ordinary line of the page, number " + QByteArray::number(i) + "</p>\n";
    const char* const end = oneLine ? "" : "\n";
    const qint64 target = out.size() + bytes;
    for (qint64 row = 0; out.size() < target; ++row) {
        if (row % 200 == 199) {
            out += "<script>var n = ";
            out += QByteArray::number(row);
            out += "; function show(x) { return x + 'row'; }</script>";
            out += end;
            continue;
        }
        out += "<div class=\"row\" id=\"r";
        out += QByteArray::number(row);
        out += "\"><a href=\"/page/";
        out += QByteArray::number(row % 97);
        out += ".html\">";
        for (int w = int(rng() % 6) + 1; w > 0; --w) {
            out += words[rng() % 10];
            out += ' ';
        }
        out += "</a> <span style=\"color: red\">";
        out += words[rng() % 10];
        out += "</span></div>";
        out += end;
    }
    if (oneLine) {
        out += "\n";
        for (int i = 0; i < 50; ++i) out += "<p class=\"row\">An ordinary line after the long one, number " + QByteArray::number(i) + "</p>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

int bigMB() {
    const int mb = qEnvironmentVariableIntValue("QORVEL_BENCH_BIG_MB");
    return mb > 0 ? mb : 100;
}

// The big page: the real UTF-8 pages under /usr/share/doc, whole, one after the other and again
// until it holds QORVEL_BENCH_BIG_MB megabytes, made by bench/firstpaint as its page and
// bench/crosscheck's are, so that the three measure the same file; generated markup when that
// cannot be made.
QString bigPage() {
    const QString name = QStringLiteral("big-%1mb.html").arg(bigMB());
    const QString path = g_files->filePath(name);
    if (QFile::exists(path)) return path;
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(QORVEL_FIRSTPAINT), QStringLiteral("--make-page"), path, QString::number(bigMB())});
    if (QFileInfo(path).size() > 0) return path;
    return writeFile(name, makeHtml(qint64(bigMB()) * 1000 * 1000, false));
}

// A page whose rows of about kb kilobytes run on as one line.
QString longLinePage(int kb) {
    return writeFile(QStringLiteral("long-line-%1kb.html").arg(kb), makeHtml(qint64(kb) * 1000, true));
}

// A minified script of about mb megabytes: the source above on one line, without its line
// comments, which would hide the rest of it.
QString longScript(int mb) {
    const QString path = g_files->filePath(QStringLiteral("long-script-%1mb.js").arg(mb));
    if (!QFile::exists(path)) {
        QByteArray bytes = makeSource(0, qint64(mb) * 1000 * 1000);
        bytes.replace("  // a line comment about the code below\n", "");
        bytes.replace('\n', ' ');
        writeFile(QStringLiteral("long-script-%1mb.js").arg(mb), bytes);
    }
    return path;
}

// The memory the process holds now (VmRSS), or the most it has held (VmHWM); kilobytes.
qint64 residentKB(const char* field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// A chord as a user presses it, press and release, into either side's own key handling.
void pressChord(QWidget& widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
    QApplication::sendEvent(&widget, &release);
}

// Processor time of the calling thread so far; milliseconds.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Nanoseconds of the monotonic clock, the one QElapsedTimer reads too.
qint64 monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A key pressed to the painted frame: the key and the repaint it posted (delivered with the other
// posted events); a timer that comes due meanwhile (a slice of the colouring going on in the
// background) runs after the clock stops, as it does after the frame for a user. Milliseconds;
// cpuMs gets the processor time of the thread beside it, which other load on the machine moves
// less.
double timedToFrame(const std::function<void()>& press, double& cpuMs) {
    QElapsedTimer clock;
    const double cpu = threadCpuMs();
    clock.start();
    press();
    QCoreApplication::sendPostedEvents();
    const double ms = clock.nsecsElapsed() / 1e6;
    cpuMs = threadCpuMs() - cpu;
    repaintPending();
    return ms;
}

// A plain letter typed as a user types it, press and release.
void typeLetter(QWidget& widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&widget, &release);
}

// Receives the letter letterWhileRunning() posts from its thread.
class LetterArrival final : public QObject {
public:
    std::function<void()> arrived;
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        arrived();
        return true;
    }
};

// More than a repaint parses, less than a pass of the colouring while idle (64K characters).
constexpr quint64 ColouringPass = 32 * 1024;

// A plain letter pressed while the event loop runs as it does for a user: as soon as the
// colouring's next pass has parsed (the slice that follows the frame before it is under way), or
// after 20 ms when nothing colours, as bench/crosscheck's key lands, pressed once it reads that
// frame off the screen, in the slice begun right after it. A thread posts the key, as the X
// server's reader thread does, and it is typed when the main thread takes it: from the press to
// the painted frame, the wait for the slice under way included, which a key sent straight to the
// view would skip. Milliseconds; cpuMs as timedToFrame.
double letterWhileRunning(QWidget& widget, double& cpuMs) {
    LetterArrival receiver;
    QEventLoop loop;
    std::chrono::steady_clock::time_point pressed;
    double ms = 0;
    receiver.arrived = [&] {
        const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
        ms = waited + timedToFrame([&] { typeLetter(widget); }, cpuMs);
        loop.quit();
    };
    const quint64 parsed = QVParser::charactersParsed();
    std::thread presser([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (QVParser::charactersParsed() - parsed < ColouringPass && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        pressed = std::chrono::steady_clock::now();
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    });
    loop.exec();
    presser.join();
    return ms;
}

// Qorvel's side of the first key after a jump: the big page shown, Ctrl+End right after it and a
// plain letter typed a moment later, ahead of the colouring (letterWhileRunning); then the page
// coloured while idle, half a second as a user waits, Ctrl+Home, Ctrl+End and the same letter
// again. Prints first_key_ms, first_key_cpu_ms (the main thread's processor time in the key and
// its frame), coloured_key_ms, coloured_key_cpu_ms and ahead (1 when the first letter came
// before the colouring reached it). With QORVEL_BENCH_WAIT_KEY set it waits for the keys of a
// real display once the page shows instead (a harness that presses them through the X server).
int firstKeyChild(const QString& path) {
    auto view = shownView(path);
    HTMLView& v = *view;
    if (!qEnvironmentVariableIsEmpty("QORVEL_BENCH_WAIT_KEY")) return QApplication::exec();
    double cpuMs = 0;
    // The jump to its frame and the letter at once, the colouring going on meanwhile: a user's
    // key (and bench/crosscheck's, pressed once it reads that frame off the screen) comes while
    // the slice that begins after the frame runs.
    auto jumpThenLetter = [&] {
        pressChord(v, Qt::Key_End);
        QCoreApplication::sendPostedEvents();
        return letterWhileRunning(v, cpuMs);
    };
    const double first = jumpThenLetter();
    const bool ahead = v.highlightedLength() < v.length();
    const double firstCpu = cpuMs;
    while (v.highlightedLength() < v.length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QEventLoop pause;
    QTimer::singleShot(500, &pause, &QEventLoop::quit);
    pause.exec();
    timedToFrame([&] { pressChord(v, Qt::Key_Home); }, cpuMs);
    const double coloured = jumpThenLetter();
    std::printf("first_key_ms=%.3f first_key_cpu_ms=%.3f coloured_key_ms=%.3f coloured_key_cpu_ms=%.3f ahead=%d\n", first,
                firstCpu, coloured, cpuMs, ahead ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}

// The child's side of the big page: opens it, measures what it holds (the whole program, and its
// growth over the program before the page), Ctrl+End right after the page shows (before any
// colouring past the first screen), then colours it and lets half a second go by as a user
// would before the next key, then Ctrl+End and Ctrl+Home (real key presses, each to its painted
// frame; the first Ctrl+End once coloured and the median of five), and prints one line for the
// parent. With QORVEL_BENCH_JUMP_LATE set it makes no jump before the colouring, so that the first
// Ctrl+End once coloured is each side's first jump: the same steps on both sides. With
// QORVEL_BENCH_WAIT_KEY set it then waits for the keys of a real display instead (a harness
// that presses them through the X server). With QORVEL_BENCH_SHOWN_ONLY set it stops after the
// Ctrl+End right after the page shows and prints that alone.
int bigPageChild(const QByteArray& side, const QString& path) {
    const bool jumpLate = !qEnvironmentVariableIsEmpty("QORVEL_BENCH_JUMP_LATE");
    const bool shownOnly = !qEnvironmentVariableIsEmpty("QORVEL_BENCH_SHOWN_ONLY");
    const qint64 base = residentKB();
    std::function<void()> colour;
    qint64 characters = 0;
    std::unique_ptr<QWidget> widget;
    if (side == "qorvel") {
        auto view = shownView(path);
        characters = view->length();
        HTMLView* v = view.get();
        // Coloured as the editor colours a file it shows, in slices while idle.
        colour = [v] {
            while (v->highlightedLength() < v->length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        widget = std::move(view);
    } else {
        auto edit = shownPeer(path);
        characters = edit->document()->characterCount();
        colour = [] {};
        widget = std::move(edit);
    }
    const qint64 opened = residentKB();
    QWidget* w = widget.get();
    double cpuMs = 0;
    auto timed = [w, &cpuMs](int key) { return timedToFrame([&] { pressChord(*w, key); }, cpuMs); };
    // Right after the page shows: what a user who opens a big file and goes to its end meets.
    const double shownEnd = jumpLate ? 0.0 : timed(Qt::Key_End);
    const double shownCpuMs = cpuMs;
    if (shownOnly) {
        std::printf("shown_end_ms=%.3f shown_end_cpu_ms=%.3f\n", shownEnd, shownCpuMs);
        std::fflush(stdout);
        // Nothing more is measured: the page is let go with the process.
        std::_Exit(0);
    }
    if (!jumpLate) timed(Qt::Key_Home);
    QElapsedTimer colouring;
    colouring.start();
    colour();
    repaintPending();
    const double colourMs = colouring.nsecsElapsed() / 1e6;
    const qint64 coloured = residentKB();
    const qint64 peak = residentKB("VmHWM:");
    QEventLoop pause;
    QTimer::singleShot(500, &pause, &QEventLoop::quit);
    pause.exec();
    if (!qEnvironmentVariableIsEmpty("QORVEL_BENCH_WAIT_KEY")) return QApplication::exec();
    std::vector<double> ends, homes;
    double firstCpuMs = 0;
    for (int i = 0; i < 5; ++i) {
        ends.push_back(timed(Qt::Key_End));
        if (i == 0) firstCpuMs = cpuMs;
        homes.push_back(timed(Qt::Key_Home));
    }
    std::printf("characters=%lld open_kb=%lld coloured_kb=%lld peak_kb=%lld program_open_kb=%lld program_coloured_kb=%lld "
                "program_peak_kb=%lld colour_ms=%.0f end_ms=%.3f home_ms=%.3f first_end_ms=%.3f first_end_cpu_ms=%.3f "
                "shown_end_ms=%.3f shown_end_cpu_ms=%.3f\n",
                (long long)characters, (long long)(opened - base), (long long)(coloured - base), (long long)(peak - base),
                (long long)opened, (long long)coloured, (long long)peak, colourMs, percentiles(ends).p50, percentiles(homes).p50,
                ends[0], firstCpuMs, shownEnd, shownCpuMs);
    return 0;
}

// One child of the big page, side "qorvel" or "peer", with mode (QORVEL_BENCH_JUMP_LATE or
// QORVEL_BENCH_SHOWN_ONLY) set when given; the values it printed.
std::map<std::string, double> runBigPageChild(const QString& path, const char* side, const char* mode = nullptr) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QORVEL_BENCH_CHILD"), QString::fromLatin1(side));
    if (mode) environment.insert(QString::fromLatin1(mode), QStringLiteral("1"));
    environment.insert(QStringLiteral("QORVEL_BENCH_FILE"), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    std::map<std::string, double> values;
    if (!child.waitForFinished(15 * 60 * 1000) || child.exitCode() != 0) return values;
    for (const QByteArray& pair : child.readAllStandardOutput().trimmed().split(' ')) {
        const QList<QByteArray> kv = pair.split('=');
        if (kv.size() == 2) values[kv[0].toStdString()] = kv[1].toDouble();
    }
    return values;
}

// Keeps what a child of the big page that went all its steps printed, for the summary.
void keepBigPage(const char* side, std::map<std::string, double>& values, const QString& path) {
    for (const char* name : {"open_kb", "coloured_kb", "peak_kb", "colour_ms", "end_ms", "home_ms", "first_end_ms",
                             "program_open_kb", "program_coloured_kb", "program_peak_kb"})
        results()[std::string("big/") + side + "/" + name] = values[name];
    results()[std::string("big/") + side + "/characters"] = std::max(1.0, values["characters"]);
    results()["big/bytes"] = double(QFileInfo(path).size());
}

// One Ctrl+End of each side, the child's value `jump` (its wall time, and as jump + "_cpu" the
// main thread's processor time), a child of each side per round with mode set, in turns, the
// first of each pair alternating so that load and the page cache weigh on both alike; the pairs'
// ratios of wall time and of processor time go to the summary under key. With keep, the first
// round's children go all their steps and what they print is given to it.
void jumpsInTurns(benchmark::State& state, const char* mode, const std::string& jump, const std::string& key,
                  const std::function<void(const char*, std::map<std::string, double>&, const QString&)>& keep = {}) {
    const QString path = bigPage();
    std::vector<double> ours, peer, ratios, cpuRatios;
    bool oursFirst = true;
    const std::string cpu = jump + "_cpu";
    for (auto _ : state) {
        const char* const now = keep && ratios.empty() ? nullptr : mode;
        std::map<std::string, double> o, p;
        if (oursFirst) {
            o = runBigPageChild(path, "qorvel", now);
            p = runBigPageChild(path, "peer", now);
        } else {
            p = runBigPageChild(path, "peer", now);
            o = runBigPageChild(path, "qorvel", now);
        }
        oursFirst = !oursFirst;
        if (o.empty() || p.empty() || p[jump + "_ms"] <= 0 || p[cpu + "_ms"] <= 0) {
            state.SkipWithError("the child did not finish");
            return;
        }
        if (!now) {
            keep("qorvel", o, path);
            keep("peer", p, path);
        }
        state.SetIterationTime(o[jump + "_ms"] / 1e3);
        ours.push_back(o[jump + "_ms"]);
        peer.push_back(p[jump + "_ms"]);
        ratios.push_back(o[jump + "_ms"] / p[jump + "_ms"]);
        cpuRatios.push_back(o[cpu + "_ms"] / p[cpu + "_ms"]);
    }
    for (auto* v : {&ours, &peer, &ratios, &cpuRatios}) std::sort(v->begin(), v->end());
    auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    results()[key + "/rounds"] = double(ratios.size());
    results()[key + "/qorvel"] = median(ours);
    results()[key + "/peer"] = median(peer);
    results()[key + "/ratio-min"] = ratios.front();
    results()[key + "/ratio-median"] = median(ratios);
    results()[key + "/ratio-max"] = ratios.back();
    results()[key + "/cpu-ratio-median"] = median(cpuRatios);
    state.counters["peer_ms"] = median(peer);
}

// The big page as a user meets it, and Ctrl+End right after it shows (before any colouring past
// the first screen): the first round's children go all their steps (what the page holds, its
// colouring, the jumps once coloured), the others' stop after that first jump.
void BM_BigPage(benchmark::State& state) { jumpsInTurns(state, "QORVEL_BENCH_SHOWN_ONLY", "shown_end", "shown", keepBigPage); }

// Each side's first Ctrl+End once the page is coloured, neither side having jumped before.
void BM_BigPageFirstJump(benchmark::State& state) { jumpsInTurns(state, "QORVEL_BENCH_JUMP_LATE", "first_end", "late"); }

// The first letter typed right after Ctrl+End right after the big page shows, ahead of its
// colouring, beside the same letter after Ctrl+End once the page is coloured: a child process
// per round, Qorvel alone (the row compares the key with itself).
void BM_BigPageFirstKey(benchmark::State& state) {
    const QString path = bigPage();
    std::vector<double> first, coloured, extras, ratios, cpuRatios;
    for (auto _ : state) {
        std::map<std::string, double> o = runBigPageChild(path, "qorvel", "QORVEL_BENCH_FIRST_KEY");
        if (o.empty() || o["coloured_key_ms"] <= 0 || o["coloured_key_cpu_ms"] <= 0) {
            state.SkipWithError("the child did not finish");
            return;
        }
        if (o["ahead"] != 1) {
            state.SkipWithError("the colouring had reached the end before the first key");
            return;
        }
        state.SetIterationTime(o["first_key_ms"] / 1e3);
        first.push_back(o["first_key_ms"]);
        coloured.push_back(o["coloured_key_ms"]);
        extras.push_back(o["first_key_ms"] - o["coloured_key_ms"]);
        ratios.push_back(o["first_key_ms"] / o["coloured_key_ms"]);
        cpuRatios.push_back(o["first_key_cpu_ms"] / o["coloured_key_cpu_ms"]);
    }
    for (auto* v : {&first, &coloured, &extras, &ratios, &cpuRatios}) std::sort(v->begin(), v->end());
    auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    results()["firstkey/rounds"] = double(ratios.size());
    results()["firstkey/extra"] = median(extras);
    results()["firstkey/ahead"] = median(first);
    results()["firstkey/ahead-max"] = first.back();
    results()["firstkey/coloured"] = median(coloured);
    results()["firstkey/ratio-min"] = ratios.front();
    results()["firstkey/ratio-median"] = median(ratios);
    results()["firstkey/ratio-max"] = ratios.back();
    results()["firstkey/cpu-ratio-median"] = median(cpuRatios);
}

// A single-page application bundled into one HTML file: a short head, then one inline script
// (real scripts as Debian ships them: node-typescript, libjs-pdf, libjs-three, jQuery...) or
// one style sheet (the real style sheets under /usr/share/javascript and /usr/share/doc), again
// and again until the block holds about mb megabytes, then the body. An end tag inside the real
// text is written as a bundler writes it ("<\/script"), so the page is the one block. Made in
// folder (bench/crosscheck's, which measures the same pages), else among the other files.
QString blockPage(bool style, int mb, const QString& folder = {}) {
    const QString name = QStringLiteral("block-%1-%2mb.html").arg(style ? QStringLiteral("style") : QStringLiteral("script")).arg(mb);
    const QString path = folder.isEmpty() ? g_files->filePath(name) : QDir(folder).filePath(name);
    if (QFile::exists(path)) return path;
    QStringList sources;
    if (style) {
        for (const char* root : {"/usr/share/javascript", "/usr/share/doc"})
            for (QDirIterator it(QString::fromLatin1(root), {QStringLiteral("*.css")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                sources << it.next();
        sources.sort();
    } else {
        for (const char* source : {"/usr/share/nodejs/typescript/lib/typescript.js", "/usr/share/javascript/pdf/build/pdf.js",
                                   "/usr/share/javascript/pdf/build/pdf.worker.js", "/usr/share/javascript/three/build/three.js",
                                   "/usr/share/javascript/jquery/jquery.js", "/usr/share/javascript/jquery-ui/jquery-ui.js",
                                   "/usr/share/javascript/bootstrap5/js/bootstrap.js"})
            sources << QString::fromLatin1(source);
    }
    QByteArray real;
    for (const QString& source : sources) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) continue;
        QByteArray bytes = file.readAll();
        if (!bytes.endsWith('\n')) bytes += '\n';
        real += bytes;
    }
    if (real.isEmpty()) return {};
    const QByteArray tag = style ? "style" : "script";
    real.replace("</" + tag, "<\\/" + tag);
    real.replace("</" + tag.toUpper(), "<\\/" + tag.toUpper());
    QByteArray page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>One block</title>\n<" + tag + ">\n";
    const qint64 size = qint64(mb) * 1000 * 1000;
    while (page.size() < size) page += real;
    // Cut at the first line's end past the size: the block holds whole lines.
    const qsizetype cut = page.indexOf('\n', size);
    if (cut >= 0) page.truncate(cut + 1);
    page += "</" + tag + ">\n</head>\n<body>\n<div id=\"app\"></div>\n</body>\n</html>\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) return {};
    return path;
}

// Where the keys of the one-block pages go: at these shares of the text, from the end back, so
// that no screen drawn comes within the 2 MB past the colouring that it colours at once.
constexpr double BlockPlaces[] = {0.9, 0.75, 0.6, 0.45, 0.3};

// The start of the line at the share of the view's text.
qint64 blockPlace(const HTMLView& v, double share) {
    const QVTextStorage& text = v.textStorage();
    return text.lineStart(text.lineOfPosition(qint64(double(v.length()) * share)));
}

// Qorvel's side of the keys on a one-block page: shown, then at each of five places (the caret
// put there and scrolled to, to its frame) a plain letter a moment later, ahead of the colouring
// (letterWhileRunning, the colouring while idle held meanwhile, so that no slice of it runs
// when the letter comes), and Page Up; then the page coloured while idle, half a second as a user
// waits, and the same at the same places. Prints ahead_ms_i, ahead_cpu_ms_i, coloured_ms_i,
// pageup_ms_i, coloured_pageup_ms_i, was_ahead_i (1 when the first letter there came before the
// colouring reached it) and ahead (how many did). With QORVEL_BENCH_WAIT_KEY set it waits for
// the keys of a real display once the page shows instead, F8 taking the caret to the next place
// (bench/crosscheck presses them through the X server).
int blockKeysChild(const QString& path) {
    auto view = shownView(path);
    HTMLView& v = *view;
    auto jumpTo = [&](double share) {
        const qint64 at = blockPlace(v, share);
        v.setSelectedRange(QVRange(at, 0));
        // From the top, so that the caret's line is the last one shown wherever it is (where
        // bench/crosscheck reads the letter off the screen).
        v.verticalScrollBar()->setValue(0);
        v.scrollRangeToVisible(QVRange(at, 0));
        QCoreApplication::sendPostedEvents();
        repaintPending();
    };
    if (!qEnvironmentVariableIsEmpty("QORVEL_BENCH_WAIT_KEY")) {
        // The colouring is held from the first F8 until the fifth letter is typed, as below.
        struct NextPlace final : QObject {
            std::function<void()> next;
            int letters = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_X &&
                    ++letters == int(std::size(BlockPlaces)))
                    QVSyntaxHighlightingTextView::holdIdleColouring(false);
                if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F8) return false;
                if (letters == 0) QVSyntaxHighlightingTextView::holdIdleColouring(true);
                next();
                return true;
            }
        } filter;
        size_t place = 0;
        filter.next = [&] { jumpTo(BlockPlaces[place++ % std::size(BlockPlaces)]); };
        v.installEventFilter(&filter);
        return QApplication::exec();
    }
    double cpuMs = 0;
    auto pageUp = [&] {
        return timedToFrame([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
            QApplication::sendEvent(&v, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageUp, Qt::NoModifier);
            QApplication::sendEvent(&v, &release);
        }, cpuMs);
    };
    int ahead = 0;
    std::string out;
    char field[96];
    // The colouring while idle goes 30 MB a second or so through a block: held while the first
    // letters are typed, else it would reach the places after the first before their keys.
    QVSyntaxHighlightingTextView::holdIdleColouring(true);
    for (size_t i = 0; i < std::size(BlockPlaces); ++i) {
        jumpTo(BlockPlaces[i]);
        const double ms = letterWhileRunning(v, cpuMs);
        const double cpu = cpuMs;
        const bool before = v.highlightedLength() < v.selectedRange().location;
        ahead += before ? 1 : 0;
        const double up = pageUp();
        std::snprintf(field, sizeof field, "ahead_ms_%zu=%.3f ahead_cpu_ms_%zu=%.3f pageup_ms_%zu=%.3f was_ahead_%zu=%d ", i, ms, i,
                      cpu, i, up, i, before ? 1 : 0);
        out += field;
    }
    QVSyntaxHighlightingTextView::holdIdleColouring(false);
    while (v.highlightedLength() < v.length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QEventLoop pause;
    QTimer::singleShot(500, &pause, &QEventLoop::quit);
    pause.exec();
    for (size_t i = 0; i < std::size(BlockPlaces); ++i) {
        // The letter before may have left lines to colour again (one typed in a comment, say).
        while (v.highlightedLength() < v.length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        jumpTo(BlockPlaces[i]);
        const double ms = letterWhileRunning(v, cpuMs);
        const double cpu = cpuMs;
        const double up = pageUp();
        std::snprintf(field, sizeof field, "coloured_ms_%zu=%.3f coloured_cpu_ms_%zu=%.3f coloured_pageup_ms_%zu=%.3f ", i, ms, i, cpu, i, up);
        out += field;
    }
    std::printf("%sahead=%d\n", out.c_str(), ahead);
    std::fflush(stdout);
    std::_Exit(0);
}

// The first letter at each of five places of a page that is one inline block (range(0): 0 a
// 20 MB script, 1 a 100 MB script, 2 a 100 MB style sheet), ahead of its colouring, and Page Up
// there, beside the same at the same places once coloured: a child process per round, Qorvel
// alone (the row compares the key with itself).
void BM_BlockPageKeys(benchmark::State& state) {
    const int kind = int(state.range(0));
    const bool style = kind == 2;
    const int mb = kind == 0 ? 20 : 100;
    const QString path = blockPage(style, mb);
    if (path.isEmpty()) {
        state.SkipWithError("the real scripts and style sheets are missing (node-typescript, libjs-pdf, libjs-three...)");
        return;
    }
    std::vector<double> ahead, coloured, extras, pageUps, colouredPageUps;
    double aheadKeys = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QORVEL_BENCH_CHILD"), QStringLiteral("qorvel"));
        environment.insert(QStringLiteral("QORVEL_BENCH_BLOCK_KEYS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QORVEL_BENCH_FILE"), path);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        std::map<std::string, double> o;
        if (child.waitForFinished(15 * 60 * 1000) && child.exitCode() == 0)
            for (const QByteArray& pair : child.readAllStandardOutput().trimmed().split(' ')) {
                const QList<QByteArray> kv = pair.split('=');
                if (kv.size() == 2) o[kv[0].toStdString()] = kv[1].toDouble();
            }
        if (o.empty() || !o.count("ahead")) {
            state.SkipWithError("the child did not finish");
            return;
        }
        if (o["ahead"] < 1) {
            state.SkipWithError("the colouring had reached every place before its first key");
            return;
        }
        aheadKeys += o["ahead"];
        double most = 0;
        for (size_t i = 0; i < std::size(BlockPlaces); ++i) {
            const std::string n = std::to_string(i);
            // A place the colouring had reached is no key ahead of it.
            if (o["was_ahead_" + n] != 1) continue;
            ahead.push_back(o["ahead_ms_" + n]);
            coloured.push_back(o["coloured_ms_" + n]);
            extras.push_back(o["ahead_ms_" + n] - o["coloured_ms_" + n]);
            pageUps.push_back(o["pageup_ms_" + n]);
            colouredPageUps.push_back(o["coloured_pageup_ms_" + n]);
            most = std::max(most, o["ahead_ms_" + n]);
        }
        state.SetIterationTime(most / 1e3);
    }
    for (auto* v : {&ahead, &coloured, &extras, &pageUps, &colouredPageUps}) std::sort(v->begin(), v->end());
    auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    const std::string key = "blockkey/" + std::to_string(kind) + "/";
    results()[key + "keys"] = double(ahead.size());
    results()[key + "keys-ahead"] = aheadKeys;
    results()[key + "ahead"] = median(ahead);
    results()[key + "ahead-max"] = ahead.back();
    results()[key + "coloured"] = median(coloured);
    results()[key + "coloured-max"] = coloured.back();
    results()[key + "extra"] = median(extras);
    results()[key + "pageup"] = median(pageUps);
    results()[key + "pageup-max"] = pageUps.back();
    results()[key + "coloured-pageup"] = median(colouredPageUps);
}

// The large page shapes of the stall rows: 0 the real page of many blocks (bench/firstpaint's, as
// big-100mb.html), 1 one inline script, 2 one style sheet, 3 PHP whose sections each hold a
// heredoc with an XML prolog ("?>" inside it), 4 the real page at 1 GB, 5 one script holding a
// template string of 45 MB and a comment of 22 MB (at 50 and 90 %). 100 MB but the 1 GB page.
const char* const StallShapes[] = {"many blocks", "one script", "one style sheet", "PHP with heredocs holding ?>", "many blocks, 1 GB",
                                   "one script with long literals"};

QString phpHeredocPage(int mb, const QString& folder = {}) {
    const QString name = QStringLiteral("heredoc-%1mb.php").arg(mb);
    const QString path = folder.isEmpty() ? g_files->filePath(name) : QDir(folder).filePath(name);
    if (QFile::exists(path)) return path;
    QByteArray page = "<!DOCTYPE html>\n<html>\n<head>\n<title>Feeds</title>\n</head>\n<body>\n";
    const qint64 size = qint64(mb) * 1000 * 1000;
    for (qint64 n = 0; page.size() < size; ++n) {
        const QByteArray i = QByteArray::number(n);
        page += "<?php\n$feed = <<<XML\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Feed " + i +
                "</title><link>https://example.org/" + i + "</link></channel></rss>\nXML;\n"
                "function row_" + i + "($item) {\n    // One row of the list, escaped.\n    return '<li class=\"row\">' . htmlspecialchars($item['title']) . \"</li>\\n\";\n}\n"
                "echo $feed;\n?>\n<ul class=\"feed\" id=\"feed-" + i + "\">\n  <li><a href=\"/feeds/" + i + ".xml\">Feed " + i + "</a></li>\n</ul>\n";
    }
    page += "</body>\n</html>\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) return {};
    return path;
}

// The one-script page's code cut at whole lines around a template string and a comment of rows
// with holes, nested backticks, quotes and comment starts in them: 10 MB of code, the string
// (11 to 61 %), 10 MB of code, the comment (72 to 96 %), 3 MB of code.
QString longLiteralsPage() {
    const QString path = g_files->filePath(QStringLiteral("literals-100mb.html"));
    if (QFile::exists(path)) return path;
    QFile script(blockPage(false, 100));
    if (!script.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = script.readAll();
    const qsizetype begin = all.indexOf("<script>\n") + 9;
    auto code = [&](qsizetype from, qsizetype size) {
        const QByteArray cut = all.mid(begin + from, size);
        const qsizetype first = cut.indexOf('\n') + 1;
        return cut.mid(first, cut.lastIndexOf('\n') + 1 - first);
    };
    auto repeated = [](const QByteArray& open, const QByteArray& row, qsizetype size, const QByteArray& close) {
        return open + row.repeated(size / row.size()) + close;
    };
    const QByteArray page = "<!DOCTYPE html>\n<html>\n<head>\n<title>Literals</title>\n<script>\n" + code(0, 10'000'000) +
                            repeated("var t = `\n", "row ${v + `in ${w}`} of 'x' \\` if (a) { return f(1); } $ { \"q\" /* not */\n",
                                     45'000'000, "`;\n") +
                            code(10'000'000, 10'000'000) +
                            repeated("var u = 1; /*\n", "commented 'x' `y` /* * / if (a) { return f(2); } // no\n", 22'000'000, "*/\n") +
                            code(20'000'000, 3'000'000) + "</script>\n</head>\n<body>\n</body>\n</html>\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) return {};
    return path;
}

QString stallPage(int shape) {
    switch (shape) {
    case 1: return blockPage(false, 100);
    case 2: return blockPage(true, 100);
    case 3: return phpHeredocPage(100);
    case 5: return longLiteralsPage();
    default: break;
    }
    const int mb = shape == 4 ? 1000 : 100;
    const QString path = g_files->filePath(QStringLiteral("big-%1mb.html").arg(mb));
    if (QFile::exists(path)) return path;
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(QORVEL_FIRSTPAINT), QStringLiteral("--make-page"), path, QString::number(mb)});
    return QFileInfo(path).size() > 0 ? path : writeFile(QFileInfo(path).fileName(), makeHtml(qint64(mb) * 1000 * 1000, false));
}

// A key as a user presses it, press and release, into the widget's own key handling.
void pressKey(QWidget& widget, int code, const QString& typed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, typed);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers, typed);
    QApplication::sendEvent(&widget, &release);
}

// The key that types s (one character; "\r" Return).
int keyCodeOf(const QString& s) {
    return s == QLatin1String("\r")   ? int(Qt::Key_Return)
           : s == QLatin1String(" ")  ? int(Qt::Key_Space)
           : s == QLatin1String("\"") ? int(Qt::Key_QuoteDbl)
           : s == QLatin1String("'")  ? int(Qt::Key_Apostrophe)
           : s == QLatin1String("<")  ? int(Qt::Key_Less)
           : s == QLatin1String("/")  ? int(Qt::Key_Slash)
                                      : int(s.at(0).toUpper().unicode());
}

// The machines the benchmarks run on are virtual ones whose host now and then wakes an idle
// processor tens of milliseconds late: a loop of 1 ms sleeps in another process sees gaps of
// 30-120 ms at the same moments as the tick below, while the view did nothing. A hold is
// therefore the time the event loop was busy between two ticks: the time it spent in poll()
// meanwhile, waiting for events, is taken off (whatever the view does inside an event, a wait for
// another thread or the disk included, still counts). The wait is read off the poll function of
// GLib's main context, which Qt's event dispatcher on Linux polls through; GLib is looked up in
// the process (Qt loaded it), and without it nothing is taken off.
using PollFunction = int (*)(void* fds, unsigned count, int timeout);
PollFunction g_glibPoll = nullptr;
std::vector<std::pair<qint64, qint64>> g_pollWaits;

int timedPoll(void* fds, unsigned count, int timeout) {
    const qint64 from = monotonicNs();
    const int ready = g_glibPoll(fds, count, timeout);
    if (timeout != 0) g_pollWaits.emplace_back(from, monotonicNs());
    return ready;
}

// What no wait can be told from: the host stops a processor now and then while a thread runs on
// it, and the thread's own clocks go on. Such a stop is as long as the view's own holds, so each
// hold row says beside it the longest gap a thread that does nothing but sleep 1 ms at a time saw
// in the same stretch: the machine's floor for that row.
class IdleTicker {
public:
    IdleTicker() : _thread([this] {
        qint64 before = monotonicNs();
        while (!_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const qint64 after = monotonicNs();
            if (after - before > 2'000'000) {
                const std::lock_guard lock(_mutex);
                _gaps.emplace_back(before, after);
            }
            before = after;
        }
    }) {}
    ~IdleTicker() {
        _stop = true;
        _thread.join();
    }
    // The longest gap between its ticks beyond the 1 ms it sleeps, of those ending in [from, to]
    // (monotonicNs); milliseconds.
    double longestWithin(qint64 from, qint64 to) {
        const std::lock_guard lock(_mutex);
        double longest = 0;
        for (const auto& [a, b] : _gaps)
            if (b >= from && b <= to) longest = std::max(longest, double(b - a) / 1e6 - 1);
        return longest;
    }

private:
    std::mutex _mutex;
    std::vector<std::pair<qint64, qint64>> _gaps;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

class EventLoopWaits {
public:
    EventLoopWaits() {
        if (g_glibPoll) return;
        const auto context = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
        const auto get = reinterpret_cast<PollFunction (*)(void*)>(dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
        const auto set = reinterpret_cast<void (*)(void*, PollFunction)>(dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
        if (!context || !get || !set || !(g_glibPoll = get(context()))) return;
        set(context(), timedPoll);
    }
    // Milliseconds of [from, to] (monotonicNs) the event loop spent waiting.
    double within(qint64 from, qint64 to) const {
        qint64 waited = 0;
        for (auto it = std::lower_bound(g_pollWaits.begin(), g_pollWaits.end(), std::pair<qint64, qint64>(from, 0),
                                        [](const auto& a, const auto& b) { return a.second < b.first; });
             it != g_pollWaits.end() && it->first < to; ++it)
            waited += std::max<qint64>(0, std::min(it->second, to) - std::max(it->first, from));
        return double(waited) / 1e6;
    }
    // The waiting as timed, taken off no hold: the raw figure beside the held one.
    double longestGap(const std::vector<std::pair<qint64, qint64>>& gaps) const {
        double longest = 0;
        for (const auto& [from, to] : gaps) longest = std::max(longest, double(to - from) / 1e6 - 1);
        return longest;
    }
    // The longest of gaps between two ticks of a 1 ms timer, less the tick and the waiting
    // meanwhile; milliseconds.
    double longestHold(const std::vector<std::pair<qint64, qint64>>& gaps) const {
        double hold = 0;
        for (const auto& [from, to] : gaps) hold = std::max(hold, double(to - from) / 1e6 - std::max(1.0, within(from, to)));
        return hold;
    }
};

// The event loop left to run for ms as a user leaves it between keys (the colouring while idle
// runs then); its longest hold meanwhile, the longest time between two ticks of a 1 ms timer less
// the tick, a tick under way when the wait should have ended included (it holds the next key as
// long). Milliseconds.
double idleHold(int ms, double* asTimed = nullptr) {
    const EventLoopWaits waits;
    std::vector<std::pair<qint64, qint64>> gaps;
    qint64 last = monotonicNs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = monotonicNs();
        gaps.emplace_back(last, now);
        last = now;
    });
    tick.start();
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
    gaps.emplace_back(last, monotonicNs());
    if (asTimed) *asTimed = std::max(*asTimed, waits.longestGap(gaps));
    return waits.longestHold(gaps);
}

// The edits of the stall rows, each timed from the key to the painted frame: a letter, Return, a
// paste of the shape's block opener and one of its closer (each undone, untimed, after its frame),
// and " </" typed with closing on.
const char* const StallEdits[] = {"letter", "return", "paste_open", "paste_close", "slash_close"};
constexpr double StallPlaces[] = {0.1, 0.5, 0.9};

// Qorvel's side of a stall row: the page shown, then for 10 s the event loop as a user leaves it,
// the longest time between two ticks of a 1 ms timer taken as its longest hold; with keys, one of
// the edits above every 250 ms, at 10, 50 and 90 % in turns, while the colouring runs. Then the
// page coloured to its end, and each edit at each place once more. Prints hold_ms, the edits'
// times (<edit>_<place>_ms, ahead_ when the place was still ahead of the colouring, keys only)
// and coloured_at_ms (how long after showing the colouring was done).
int stallChild(const QString& path, int shape, bool keys) {
    IdleTicker ticker;
    UserDefaults::standard().setBool(true, QString::fromLatin1(QVAutoCompleteOnType));
    auto view = shownView(path);
    HTMLView& v = *view;
    const QByteArray tag = shape == 2 ? "style" : "script";
    const QString opener = shape == 3 ? QStringLiteral("<?php echo 1;\n") : QStringLiteral("<%1>\n").arg(QString::fromLatin1(tag));
    const QString closer = shape == 3 ? QStringLiteral("?>\n") : QStringLiteral("</%1>\n").arg(QString::fromLatin1(tag));
    std::map<std::string, double> out;
    auto jumpTo = [&](double share) {
        const QVTextStorage& text = v.textStorage();
        const qint64 at = text.lineStart(text.lineOfPosition(qint64(double(v.length()) * share)));
        v.setSelectedRange(QVRange(at, 0));
        v.scrollRangeToVisible(QVRange(at, 0));
        QCoreApplication::sendPostedEvents();
        repaintPending();
    };
    auto key = [&](int code, const QString& typed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { pressKey(v, code, typed, modifiers); };
    if (!qEnvironmentVariableIsEmpty("QORVEL_BENCH_WAIT_KEY")) {
        // bench/crosscheck's side: the keys come through the X server while the colouring runs;
        // F8 takes the caret to the next of the places, its line the last one shown.
        struct NextPlace final : QObject {
            std::function<void()> next;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F8) return false;
                next();
                return true;
            }
        } filter;
        size_t place = 0;
        filter.next = [&] {
            jumpTo(StallPlaces[place++ % std::size(StallPlaces)]);
            v.verticalScrollBar()->setValue(0);
            v.scrollRangeToVisible(v.selectedRange());
            QCoreApplication::sendPostedEvents();
            repaintPending();
        };
        v.installEventFilter(&filter);
        return QApplication::exec();
    }
    // One edit at one place, timed to its frame; pastes are undone after it (with
    // QORVEL_BENCH_STALL_UNDO set, once the paste is coloured, the undo timed too).
    const bool undoHold = !qEnvironmentVariableIsEmpty("QORVEL_BENCH_STALL_UNDO");
    auto edit = [&](int which, size_t place, const char* prefix) {
        jumpTo(StallPlaces[place]);
        const bool ahead = v.highlightedLength() < v.selectedRange().location;
        double cpu = 0;
        const double ms = timedToFrame([&] {
            switch (which) {
            case 0: key(Qt::Key_X, QStringLiteral("x")); break;
            case 1: key(Qt::Key_Return, QStringLiteral("\r")); break;
            case 2:
            case 3:
                QGuiApplication::clipboard()->setText(which == 2 ? opener : closer);
                key(Qt::Key_V, QString(), Qt::ControlModifier);
                break;
            default:
                key(Qt::Key_Space, QStringLiteral(" "));
                key(Qt::Key_Less, QStringLiteral("<"));
                key(Qt::Key_Slash, QStringLiteral("/"));
                QCoreApplication::processEvents();
                break;
            }
        }, cpu);
        const std::string name = std::string(prefix) + (ahead && *prefix ? "ahead_" : "") + StallEdits[which] + "_" +
                                 std::to_string(int(StallPlaces[place] * 100)) + "_ms";
        out[name] = std::max(out[name], ms);
        if (which < 2) return;
        if (*prefix || !undoHold) {
            key(Qt::Key_Z, QString(), Qt::ControlModifier);
            return;
        }
        // The paste coloured to the page's end first, then its undo timed to its frame, and the
        // longest idle tick of the colouring after it (the element's end going back to where it was).
        while (v.highlightedLength() < v.length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        double undoCpu = 0;
        const double undoMs = timedToFrame([&] { key(Qt::Key_Z, QString(), Qt::ControlModifier); }, undoCpu);
        double tick = 0;
        QElapsedTimer each;
        while (v.highlightedLength() < v.length()) {
            each.start();
            QCoreApplication::processEvents();
            tick = std::max(tick, double(each.nsecsElapsed()) / 1e6);
        }
        const std::string undone = std::string("undo_") + StallEdits[which] + "_" + std::to_string(int(StallPlaces[place] * 100));
        out[undone + "_ms"] = std::max(out[undone + "_ms"], undoMs);
        out[undone + "_hold_ms"] = std::max(out[undone + "_hold_ms"], tick);
    };
    QElapsedTimer clock;
    clock.start();
    const EventLoopWaits waits;
    std::vector<std::pair<qint64, qint64>> gaps;
    const qint64 shown = monotonicNs();
    qint64 last = shown;
    double colouredAt = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = monotonicNs();
        gaps.emplace_back(last, now);
        last = now;
        if (colouredAt < 0 && v.highlightedLength() >= v.length()) colouredAt = double(now - shown) / 1e6;
    });
    tick.start();
    QTimer keyTimer;
    int turn = 0;
    if (keys) {
        QObject::connect(&keyTimer, &QTimer::timeout, [&] {
            edit(turn % int(std::size(StallEdits)), size_t(turn / int(std::size(StallEdits))) % std::size(StallPlaces), "keys_");
            ++turn;
        });
        keyTimer.start(250);
    }
    QEventLoop window;
    QTimer::singleShot(10000, &window, &QEventLoop::quit);
    window.exec();
    out["floor_ms"] = ticker.longestWithin(shown, monotonicNs());
    tick.stop();
    keyTimer.stop();
    out["hold_ms"] = waits.longestHold(gaps);
    out["hold_as_timed_ms"] = waits.longestGap(gaps);
    while (v.highlightedLength() < v.length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    out["coloured_at_ms"] = colouredAt >= 0 ? colouredAt : double(clock.nsecsElapsed()) / 1e6;
    for (int which = 0; which < int(std::size(StallEdits)); ++which)
        for (size_t place = 0; place < std::size(StallPlaces); ++place) {
            while (v.highlightedLength() < v.length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            edit(which, place, "");
        }
    for (const auto& [name, value] : out) std::printf("%s=%.3f ", name.c_str(), value);
    std::printf("\n");
    std::fflush(stdout);
    std::_Exit(0);
}

// Pages whose one line runs on for tens of megabytes inside a page, by kind: 0 an inline script
// of 100 MB on one line with its tags (a minified bundle); 1 a style block whose one rule holds a
// data: URI of 30 MB; 2 a style block whose last line is such a rule; 3 a PHP block whose last
// line is an array of 30 MB; 4 a script line of 30 MB whose ">" stand only in strings; 5 a page
// line of 30 MB of list items; 6 a PHP heredoc whose one line is 30 MB of list items; 7 a script
// whose line of 30 MB is one block comment; 8 a PHP block of 30 MB on one line between markup; 9 a
// script line of 30 MB of the minified scripts Debian ships (a quote typed amid it turns the
// "//" of an address in a string into a comment that runs to the block's end); 10 a script line
// of 30 MB of code with no slash in it, where "*/" pasted opens a regular expression to its end;
// 11 a style block whose one line is 100 MB of rules; 12 a script line of 30 MB whose middle
// third is a template string's hole of code; 13 the same line with the end tag on the next; 14 a
// script line of 30 MB with a string holding the end tag a little past its middle.
QString oneLinePage(int kind) {
    static const char* const names[] = {"one-line-script-100mb.html", "data-uri-30mb.html", "last-rule-30mb.html",
                                        "php-array-30mb.php", "script-gt-in-strings-30mb.html", "markup-line-30mb.html",
                                        "heredoc-line-30mb.php", "comment-line-30mb.html", "php-line-30mb.php",
                                        "minified-line-30mb.html", "code-line-30mb.html", "style-line-100mb.html",
                                        "template-hole-30mb.html", "template-hole-line-30mb.html", "string-end-tag-30mb.html"};
    const QString path = g_files->filePath(QString::fromLatin1(names[kind]));
    if (QFile::exists(path)) return path;
    QByteArray page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>One line</title>\n";
    auto rows = [](const char* format, qsizetype size = 30'000'000) {
        QByteArray line;
        line.reserve(size + 100'000);
        char row[128];
        for (int n = 0; line.size() < size; ++n) line.append(row, std::snprintf(row, sizeof row, format, n, n));
        return line;
    };
    auto dataUri = [] {
        QByteArray data;
        data.reserve(30'000'000);
        std::mt19937 rng(5);
        const char* const base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        while (data.size() < 30'000'000) data += base64[rng() % 64];
        return data;
    };
    if (kind == 0) {
        QFile script(longScript(100));
        if (!script.open(QIODevice::ReadOnly)) return {};
        page += "</head>\n<body>\n<div id=\"app\"></div>\n<script>" + script.readAll() + "</script>\n</body>\n</html>\n";
    } else if (kind == 1) {
        page += "<style>\nbody { margin: 0; }\n.logo { background: url(data:image/png;base64," + dataUri() +
                "); }\n.row { color: #333; }\n</style>\n</head>\n<body>\n<div class=\"logo\"></div>\n</body>\n</html>\n";
    } else if (kind == 2) {
        page += "<style>\nbody { margin: 0; }\n.logo { background: url(data:image/png;base64," + dataUri() +
                "); }\n</style>\n</head>\n<body>\n<div class=\"logo\"></div>\n</body>\n</html>\n";
    } else if (kind == 3) {
        page = "<?php\n$rows = [" + rows("'k%d' => \"v %d\", ") + "];\n?>\n<p>end</p>\n";
    } else if (kind == 4) {
        page += "</head>\n<body>\n<script>\n" + rows("if (a < b%d) t += \"-> %d\"; ") + "\n</script>\n</body>\n</html>\n";
    } else if (kind == 5) {
        page += "</head>\n<body>\n<ul>" + rows("<li class=\"row\" id=\"r%d\">row %d</li>") + "</ul>\n</body>\n</html>\n";
    } else if (kind == 8) {
        page = "<p>top</p>\n<?php " + rows("$a%d = \"x\" . 'y' . f($b%d); /* c */ ") + " ?>\n<p>end</p>\n";
    } else if (kind == 9) {
        QByteArray scripts;
        for (const char* name : {"/usr/share/javascript/jquery/jquery.min.js", "/usr/share/javascript/three/three.min.js",
                                 "/usr/share/javascript/jquery-ui/jquery-ui.min.js"}) {
            QFile script(QString::fromLatin1(name));
            if (script.open(QIODevice::ReadOnly)) scripts += script.readAll().replace('\n', ' ').replace("</", "<\\/") + ';';
        }
        if (scripts.isEmpty()) return {};
        QByteArray line;
        while (line.size() < 30'000'000) line += scripts;
        page += "</head>\n<body>\n<script>" + line + "</script>\n</body>\n</html>\n";
    } else if (kind == 10) {
        page += "<script>x = 1; " + rows("var a%d = b%d + 2; ") + " */ var a = 1;</script>\n</head>\n<body>\n</body>\n</html>\n";
    } else if (kind == 11) {
        page += "<style>\nbody { margin: 0; }\n" + rows(".c%d { color: #123; background: url(x%d.png); } ", 100'000'000) +
                "\n</style>\n</head>\n<body>\n<p class=\"c1\">x</p>\n</body>\n</html>\n";
    } else if (kind == 12) {
        page += "</head>\n<body>\n<script>" + rows("a%d=b*2+c;", 10'000'000) + "w=`<ul>${" + rows("x%d=y*3+z;", 10'000'000) + "}</ul>`;" +
                rows("d%d=e-1;", 10'000'000) + "</script>\n</body>\n</html>\n";
    } else if (kind == 13) {
        page += "</head>\n<body>\n<script>\n" + rows("a%d=b*2+c;", 10'000'000) + "w=`<ul>${" + rows("x%d=y*3+z;", 10'000'000) + "}</ul>`;" +
                rows("d%d=e-1;", 10'000'000) + "\n</script>\n</body>\n</html>\n";
    } else if (kind == 14) {
        page += "</head>\n<body>\n<script>" + rows("a%d=b*2+c;", 15'000'000) + rows("x%d=y*3+z;", 300'000) + "s='</script>';q=1;" +
                rows("d%d=e-1;", 15'000'000) + "</script>\n<p>end</p>\n</body>\n</html>\n";
    } else if (kind == 7) {
        page += "<script>/* " + rows("var a = \"s%d\"; x < 2 /* nested? * / `t` 'q%d' ") + " */ var a = 1;</script>\n</head>\n<body>\n</body>\n</html>\n";
    } else {
        page = "<?php\n$f = <<<XML\n" + rows("<li class=\"row\" id=\"r%d\">row %d</li>") + "\nXML;\necho $f;\n?>\n<p>end</p>\n";
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) return {};
    return path;
}

// The one-line rows (shape 6 on): the page kind (above), where the caret goes on the page's
// longest line (its end, its middle, just inside the first tag past its middle, at a share of
// it, or `at` characters before its end), what is pasted there first (nothing: nothing), the
// keys typed after ("\r" Return), and the row's name.
struct OneLineRow {
    int kind;
    enum { End, Middle, InTag, Share, BeforeEnd } caret;
    const char* paste;
    std::vector<const char*> keys;
    const char* name;
    double at = 0;
};
const OneLineRow OneLineRows[] = {
    {0, OneLineRow::End, nullptr, {" ", "<", "d", "i", "v", ">", "x", "x"}, "100 MB inline script on one line of a page, End, then \" <div>xx\""},
    {1, OneLineRow::End, nullptr, {" ", "<", "d", "i", "v", ">", "x", "x"}, "style block whose line is a 30 MB data: URI, End, then \" <div>xx\""},
    {2, OneLineRow::End, nullptr, {"\"", "x", "\r", "x", "\"", "x"}, "style block whose last line is 30 MB, End, then a quote, x, Return, x, a quote, x"},
    {3, OneLineRow::End, nullptr, {"'", "x", "\"", "\r", "x", "'"}, "PHP block whose last line is 30 MB, End, then ', x, \", Return, x, '"},
    {4, OneLineRow::Middle, "</script>", {"x", "y", " ", "<", "x", "\r", "x"}, "30 MB script line whose \">\" stand in strings, </script> pasted amid it, then x, y, \" <\", x, Return, x"},
    {5, OneLineRow::End, nullptr, {"<", "d", "i", "v", " ", "x", ">", "x"}, "30 MB markup line, End, then \"<div x>x\""},
    {5, OneLineRow::InTag, nullptr, {"\r", "x", "y", " ", "\"", "x"}, "30 MB markup line, Return inside a tag amid it, then x, y, space, a quote, x"},
    {6, OneLineRow::End, nullptr, {"x", "\"", "<", "\r", "x", " "}, "PHP heredoc whose line is 30 MB, End, then x, a quote, <, Return, x, space"},
    {6, OneLineRow::Middle, nullptr, {"x", "\"", "<", "\r", "x", " "}, "PHP heredoc whose line is 30 MB, amid it: x, a quote, <, Return, x, space"},
    {0, OneLineRow::BeforeEnd, nullptr, {" ", "<", "d", "i", "v", ">", "x", "x"}, "100 MB inline script on one line, 30 characters before its end tag, then \" <div>xx\"", 30 + 9},
    {5, OneLineRow::Share, nullptr, {" ", "<", "d", "i", "v", ">", "x", "x"}, "30 MB markup line, at 10 % of it, then \" <div>xx\"", 0.1},
    {7, OneLineRow::Middle, nullptr, {" ", "<", "d", "i", "v", ">", "x", "x"}, "script whose line of 30 MB is one block comment, amid it, then \" <div>xx\""},
    {2, OneLineRow::Middle, nullptr, {"\"", "x", "\\", "\r", "x"}, "style block whose last line is 30 MB, amid it: a quote, x, a backslash, Return, x"},
    {3, OneLineRow::Middle, nullptr, {"\"", "x", "\\", "\r", "x"}, "PHP block whose last line is 30 MB, amid it: a quote, x, a backslash, Return, x"},
    {4, OneLineRow::Middle, nullptr, {"'", "x", "/", "*", "x"}, "30 MB script line, amid it: a quote, x, then a comment opened and x in it"},
    {8, OneLineRow::Middle, "?>", {"x", "y", " ", "<", "x", "\r", "x"}, "PHP block of 30 MB on one line, \"?>\" pasted amid it, then x, y, \" <\", x, Return, x"},
    {7, OneLineRow::Middle, "*/", {"x", " ", "/", "x", "\r", "x"}, "script whose line of 30 MB is one block comment, \"*/\" pasted amid it, then x, \" /\", x, Return, x"},
    {9, OneLineRow::Share, nullptr, {"\"", "x", "x", "x"}, "30 MB line of real minified scripts, at 10 % of it: a quote, then xxx", 0.1},
    {9, OneLineRow::Share, nullptr, {"\"", "x", "x", "x"}, "30 MB line of real minified scripts, at 50 % of it: a quote, then xxx", 0.5},
    {7, OneLineRow::Middle, nullptr, {"\"", "x", "x", "x"}, "script whose line of 30 MB is one block comment, amid it: a quote, then xxx"},
    {10, OneLineRow::Share, "*/", {"x", "y", " ", "z", "x", "x"},
     "30 MB script line of code with no slash, \"*/\" pasted at 10 % of it (a regular expression to the line's end), then xy zxx", 0.1},
    {0, OneLineRow::Middle, nullptr, {"\"", "x", " ", "<", "x", "'", "x"}, "100 MB inline script on one line, amid it: a quote, then x, space, <, x, ', x"},
    {11, OneLineRow::Middle, nullptr, {"\"", "x", " ", "<", "x", "'", "x"},
     "style block whose one line is 100 MB of rules, amid it: a quote (a string no quote after it closes), then x, space, <, x, ', x"},
    {11, OneLineRow::Middle, nullptr, {"/", "*", "x", "*", "/", "x"}, "style block whose one line is 100 MB of rules, amid it: a comment opened, x, closed, x"},
    {12, OneLineRow::Middle, nullptr, {"x", "y", " ", "z", "1", " ", "w"}, "30 MB script line, amid a template string's hole of 10 MB: xy z1 w"},
    {12, OneLineRow::Middle, nullptr, {"\"", "x", "y", " ", "z", "\"", "w"}, "30 MB script line, amid a template string's hole of 10 MB: a quote, xy z, a quote, w"},
    {13, OneLineRow::Middle, nullptr, {"\"", "x", "y", " ", "z", "\"", "w"},
     "30 MB script line before its end tag's line, amid a template string's hole of 10 MB: a quote, xy z, a quote, w"},
    {14, OneLineRow::Middle, nullptr, {"'", "x", "y", "'", "z"},
     "30 MB script line, amid it: a quote that closes on the quote of a string holding the end tag, xy, a quote, z"},
    {13, OneLineRow::Middle, nullptr, {"<", "x", "\"", "/", "x", "'", "x", "`", "x", "}", "x"},
     "30 MB script line before its end tag's line, amid a template string's hole of 10 MB: <, x, a quote, /, x, ', x, a backtick, x, }, x"},
};
constexpr int FirstOneLineShape = 6;

// The keys of a paste row after the paste, and of a one-line row: typed in order, "\r" Return.
const char* const PasteKeys[] = {"x", " ", "<", "x", "\r", "x", "y", " ", "<", "/"};

// Qorvel's side of a row that keeps its edit and types on: the page shown and coloured whole,
// the caret at the end of the line at place (a share of the text) or, for the one-line rows
// (OneLineRows), where the row puts it on the long line; then the paste of the block's closer (the
// one-script and one-style pages, shapes 1 and 2), of a double quote (the one-style page, shape
// 3: a string that runs on over the lines below) or the row's paste, with the keys after it, each
// timed to its frame, the event loop left to run 40 ms between them as a user types ("</" closes
// the tag, closing on), the longest time between two ticks of a 1 ms timer meanwhile taken as its
// longest hold (the colouring while idle runs then). Prints paste_ms, key_<i>_ms, max_key_ms and
// hold_ms.
int pasteKeysChild(const QString& path, int shape, double place) {
    IdleTicker ticker;
    UserDefaults::standard().setBool(true, QString::fromLatin1(QVAutoCompleteOnType));
    auto view = shownView(path);
    HTMLView& v = *view;
    while (v.highlightedLength() < v.length()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QVTextStorage& text = v.textStorage();
    const OneLineRow* row = shape >= FirstOneLineShape ? &OneLineRows[shape - FirstOneLineShape] : nullptr;
    qint64 line = text.lineOfPosition(qint64(double(v.length()) * place));
    if (row) {
        qint64 longest = 0;
        for (qint64 l = 0; l < text.lineCount(); ++l)
            if (text.lineRange(l).length > longest) {
                longest = text.lineRange(l).length;
                line = l;
            }
    }
    qint64 caret = text.lineStart(line);
    if (row && row->caret != OneLineRow::End) {
        const QVRange range = text.lineRange(line);
        caret = row->caret == OneLineRow::Share       ? range.location + qint64(double(range.length) * row->at)
                : row->caret == OneLineRow::BeforeEnd ? text.lineContentsEnd(line) - qint64(row->at)
                                                      : range.location + range.length / 2;
        if (row->caret == OneLineRow::InTag) caret = v.string().indexOf(QLatin1Char(' '), v.string().indexOf(QLatin1Char('<'), caret));
    }
    v.setSelectedRange(QVRange(caret, 0));
    v.scrollRangeToVisible(v.selectedRange());
    QCoreApplication::sendPostedEvents();
    repaintPending();
    auto key = [&](int code, const QString& typed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { pressKey(v, code, typed, modifiers); };
    double hold = 0, holdAsTimed = 0;
    auto pause = [&] { hold = std::max(hold, idleHold(40, &holdAsTimed)); };
    const qint64 typing = monotonicNs();
    // The program reads the snippets at start-up; the first Return here would read them.
    QVSnippetRepository::sharedRepository().loadIfNeeded();
    double cpu = 0;
    if (!row || row->caret == OneLineRow::End) timedToFrame([&] { key(Qt::Key_End, QString()); }, cpu);
    pause();
    std::string out;
    char field[64];
    if (!row || row->paste) {
        QGuiApplication::clipboard()->setText(row ? QString::fromLatin1(row->paste)
                                              : shape == 3 ? QStringLiteral("\"")
                                              : shape == 2 ? QStringLiteral("</style>")
                                                           : QStringLiteral("</script>"));
        const double ms = timedToFrame([&] { key(Qt::Key_V, QString(), Qt::ControlModifier); }, cpu);
        std::snprintf(field, sizeof field, "paste_ms=%.3f ", ms);
        out += field;
        pause();
    }
    double most = 0;
    int i = 0;
    for (const char* typed : row ? row->keys : std::vector<const char*>(std::begin(PasteKeys), std::end(PasteKeys))) {
        const QString s = QString::fromLatin1(typed);
        const int code = keyCodeOf(s);
        const double ms = timedToFrame([&] {
            key(code, s);
            QCoreApplication::processEvents();
        }, cpu);
        most = std::max(most, ms);
        std::snprintf(field, sizeof field, "key_%d_ms=%.3f ", i++, ms);
        out += field;
        pause();
    }
    std::printf("%smax_key_ms=%.3f hold_ms=%.3f hold_as_timed_ms=%.3f floor_ms=%.3f\n", out.c_str(), most, hold, holdAsTimed,
                ticker.longestWithin(typing, monotonicNs()));
    std::fflush(stdout);
    std::_Exit(0);
}

// --- Fuzz: random edits at the places a page's colouring is hardest, timed and checked ---------

// What the fuzz child pastes: the openers and closers of a page's languages and a few words.
const char* const FuzzPastes[] = {"<script>", "</script>", "<style>", "</style>", "<?php ", "?>", "/*", "*/", "<!--", "-->",
                                  "\"", "'", "`", "/", "<", ">", "</", "\n", "var a = 1; ", "color: red; ", "<div class=\"a\">",
                                  "echo $b; ", "hello world "};
// What it types, a key each ("\r" Return), letters the most.
const char* const FuzzKeys[] = {"a", "e", "i", "s", "t", "x", "v", "p", " ", " ", "\r", "<", "/", "\"", "'"};
// What it puts the caret in or after, looked for ahead of a drawn place: the openers of strings,
// comments, tags and blocks.
const char* const FuzzMarks[] = {"\"", "'", "`", "/*", "//", "<!--", "<", "</", "<script", "<style", "<?php", "{", "url(", "/"};

// Text shown on one line of the report: breaks, tabs, quotes and backslashes escaped.
std::string escaped(const QString& s) {
    std::string out;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        out += u == '\n' ? "\\n" : u == '\r' ? "\\r" : u == '\t' ? "\\t" : u == '"' ? "\\\"" : u == '\\' ? "\\\\" : QString(c).toStdString();
    }
    return out;
}

// Equal attribute values; parsers by language (the fresh view may hold parsers of its own).
bool sameValue(const QVariant& a, const QVariant& b) {
    const QVParser* pa = QVTextStorage::objectOf<QVParser>(a);
    const QVParser* pb = QVTextStorage::objectOf<QVParser>(b);
    if (pa || pb) return pa && pb && pa->identifier() == pb->identifier();
    if (a.isValid() != b.isValid()) return false;
    return !a.isValid() || a == b;
}

std::string nameOfValue(const QVariant& value) {
    if (!value.isValid()) return "none";
    if (const QVParser* parser = QVTextStorage::objectOf<QVParser>(value)) return parser->identifier().toStdString();
    if (value.metaType() == QMetaType::fromType<QColor>()) return value.value<QColor>().name(QColor::HexArgb).toStdString();
    if (value.canConvert<QString>() && !value.toString().isEmpty()) return value.toString().toStdString();
    return value.metaType().name();
}

// Where each attribute of the view first parts from that of a fresh view given the same text and
// coloured whole (as the editor tests compare them): the attribute, the offset and both values;
// empty when they agree.
struct Parting {
    QString attribute;
    qint64 at = -1;
    std::string ours, fresh;
    QVRange oursRun, freshRun;  // the runs of each value there
};
std::vector<Parting> partingsFromFresh(const HTMLView& v) {
    HTMLView fresh(v.path());
    // The text as it stands, its line breaks its own (setString makes them the view's).
    fresh.setStringAsFileText(v.string(), QString());
    fresh.finishHighlighting();
    const QVTextStorage& a = v.textStorage();
    const QVTextStorage& b = fresh.textStorage();
    QStringList names = a.attributeNames() + b.attributeNames();
    names.removeDuplicates();
    std::vector<Parting> partings;
    for (const QString& name : names)
        for (qint64 i = 0; i < a.length();) {
            QVRange ra, rb;
            const QVariant va = a.attribute(name, i, &ra);
            const QVariant vb = b.attribute(name, i, &rb);
            if (!sameValue(va, vb)) {
                partings.push_back({name, i, nameOfValue(va), nameOfValue(vb), ra, rb});
                break;
            }
            i = std::max(i + 1, std::min(ra.end(), rb.end()));
        }
    return partings;
}

// The fuzz child: the page shown (its first screen coloured), then steps random steps drawn from
// seed (the same seed replays them exactly). Each puts the caret at a drawn place, most often on
// one of the page's five longest lines, at its start or end or inside a string, comment, tag or
// block found a little past a drawn spot, then pastes an opener, closer or a few words, types 1-10
// keys or undoes and redoes a few times, each key to its frame, the event loop left to run between
// keys (the colouring while idle with it) or not, then 200 ms as a user waits. A step whose key or
// hold of the event loop meanwhile passes 50 ms prints a line (what, where, the times); every
// `every` steps, every step from step `from` on (0: none; a replay narrows a mismatch down so,
// the steps before it as they ran) and at the end the colouring is finished and compared with a fresh view's, and
// where each attribute first differs printed (then the view coloured again whole, so that the
// next mismatch is a new one). Prints a summary line last: mismatches counts the checks that
// found any.
int fuzzChild(const QString& path, unsigned seed, int steps, int every, int from) {
    UserDefaults::standard().setBool(true, QString::fromLatin1(QVAutoCompleteOnType));
    auto view = shownView(path);
    HTMLView& v = *view;
    QVSnippetRepository::sharedRepository().loadIfNeeded();
    const QVTextStorage& text = v.textStorage();
    std::mt19937 rng(seed);
    auto draw = [&rng](qint64 n) { return n <= 0 ? qint64(0) : qint64(rng() % quint64(n)); };
    // Where at is: line (from 1), column (from 0), the line's length and what colours it now
    // (the language and colour of the character there, "ahead" while they are provisional).
    auto where = [&](qint64 at) {
        const qint64 line = text.lineOfPosition(at);
        const qint64 start = text.lineStart(line);
        const qint64 from = std::max(start, at - 16);
        const qint64 to = std::min(text.lineContentsEnd(line), at + 16);
        const qint64 index = std::min(at, std::max<qint64>(0, text.length() - 1));
        const QVParser* parser = QVTextStorage::objectOf<QVParser>(text.attribute(QVTextStorage::ParserAttribute, index));
        char out[256];
        std::snprintf(out, sizeof out, "offset=%lld line=%lld col=%lld len=%lld lang=%s colour=%s%s", (long long)at, (long long)line + 1,
                      (long long)(at - start), (long long)(text.lineContentsEnd(line) - start),
                      parser ? parser->identifier().toUtf8().constData() : "none",
                      nameOfValue(text.attribute(QVTextStorage::ForegroundColorAttribute, index)).c_str(),
                      at > v.highlightedLength() ? " ahead" : "");
        return std::string(out) + " near=\"" + escaped(text.substring(QVRange(from, at - from))) + "|" +
               escaped(text.substring(QVRange(at, to - at))) + "\"";
    };
    auto drawPlace = [&]() -> std::pair<qint64, std::string> {
        std::array<std::pair<qint64, qint64>, 5> longest{};  // (length, line), longest first
        for (qint64 l = 0; l < text.lineCount(); ++l)
            if (const qint64 length = text.lineRange(l).length; length > longest.back().first) {
                longest.back() = {length, l};
                std::sort(longest.begin(), longest.end(), std::greater<>());
            }
        const qint64 known = std::count_if(longest.begin(), longest.end(), [](const auto& l) { return l.first > 0; });
        const qint64 line = draw(10) < 6 && known > 0 ? longest[size_t(draw(known))].second : draw(text.lineCount());
        const qint64 start = text.lineStart(line);
        const qint64 end = text.lineContentsEnd(line);
        const qint64 kind = draw(10);
        if (kind < 2) return {start, "start"};
        if (kind < 4) return {end, "end"};
        qint64 at = start + draw(end - start + 1);
        if (kind < 6) return {at, "amid"};
        const QString mark = QString::fromLatin1(FuzzMarks[draw(qint64(std::size(FuzzMarks)))]);
        const qsizetype found = text.substring(QVRange(at, std::min<qint64>(8192, text.length() - at))).indexOf(mark);
        if (found < 0) return {at, "amid"};
        return {std::min(text.length(), at + found + draw(mark.size() + 6)), "at " + escaped(mark)};
    };
    // Waits for the colouring to be final to the end (a minute at most: said when it is not).
    auto colourWhole = [&](int step) {
        QTimer wake;
        wake.start(100);
        QElapsedTimer clock;
        clock.start();
        while (v.highlightedLength() < v.length() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (v.highlightedLength() >= v.length()) return true;
        std::printf("fuzz seed=%u step=%d unfinished coloured=%lld of %lld after 60 s\n", seed, step, (long long)v.highlightedLength(),
                    (long long)v.length());
        return false;
    };
    double worstKey = 0, worstHold = 0, worstMove = 0;
    int slowSteps = 0, mismatches = 0, checks = 0;
    // The steps since the last check, printed with a mismatch: a replay that checks each step
    // finishes the colouring each time, and so can miss one that needed idle work left midway.
    std::vector<std::string> sinceCheck;
    for (int step = 1; step <= steps; ++step) {
        const auto [at, kind] = drawPlace();
        timespec began{};
        clock_gettime(CLOCK_MONOTONIC, &began);
        const std::string place = kind + " " + where(at);
        double cpu = 0;
        const double moveMs = timedToFrame([&] {
            v.setSelectedRange(QVRange(at, 0));
            v.scrollRangeToVisible(QVRange(at, 0));
        }, cpu);
        const qint64 action = draw(10);
        const bool idle = draw(2) == 0;
        double keyMs = 0, hold = 0;
        // A key to its frame; with idle, the loop left to run 20-80 ms after it as between a
        // user's keys, else the next key comes at once, before any work that waits for idle.
        auto timedKey = [&](int code, const QString& typed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            if (idle) {
                keyMs = std::max(keyMs, timedToFrame([&] {
                    pressKey(v, code, typed, modifiers);
                    QCoreApplication::processEvents();
                }, cpu));
                hold = std::max(hold, idleHold(20 + int(draw(60))));
                return;
            }
            QElapsedTimer clock;
            clock.start();
            pressKey(v, code, typed, modifiers);
            QCoreApplication::sendPostedEvents();
            keyMs = std::max(keyMs, double(clock.nsecsElapsed()) / 1e6);
        };
        std::string did;
        if (action < 4) {
            const QString pasted = QString::fromLatin1(FuzzPastes[draw(qint64(std::size(FuzzPastes)))]);
            did = "paste \"" + escaped(pasted) + "\"";
            QGuiApplication::clipboard()->setText(pasted);
            timedKey(Qt::Key_V, QString(), Qt::ControlModifier);
        } else if (action < 8) {
            QString typed;
            for (qint64 n = 1 + draw(10); n > 0; --n) {
                const QString s = QString::fromLatin1(FuzzKeys[draw(qint64(std::size(FuzzKeys)))]);
                typed += s;
                timedKey(keyCodeOf(s), s);
            }
            did = "type \"" + escaped(typed) + "\"";
        } else {
            for (qint64 n = 1 + draw(4); n > 0; --n) {
                const bool undo = draw(3) != 0;
                did += undo ? "undo " : "redo ";
                timedKey(Qt::Key_Z, QString(), undo ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            }
            did.pop_back();
        }
        hold = std::max(hold, idleHold(200));
        worstKey = std::max(worstKey, keyMs);
        worstHold = std::max(worstHold, hold);
        worstMove = std::max(worstMove, moveMs);
        if (keyMs > 50 || hold > 50 || moveMs > 50) {
            slowSteps += keyMs > 50 || hold > 50;
            std::printf("fuzz seed=%u step=%d did=%s %s at=%s key_ms=%.1f hold_ms=%.1f move_ms=%.1f began=%.3f\n", seed, step, did.c_str(),
                        idle ? "idle-between" : "back-to-back", place.c_str(), keyMs, hold, moveMs,
                        double(began.tv_sec) + double(began.tv_nsec) / 1e9);
            std::fflush(stdout);
        }
        char line[96];
        std::snprintf(line, sizeof line, "fuzz seed=%u step=%d did=", seed, step);
        sinceCheck.push_back(line + did + (idle ? " idle-between" : " back-to-back") + " at=" + place);
        if (step % every != 0 && step != steps && (from <= 0 || step < from)) continue;
        if (!colourWhole(step)) continue;
        ++checks;
        const std::vector<Parting> partings = partingsFromFresh(v);
        const std::vector<std::string> checked = std::exchange(sinceCheck, {});
        if (partings.empty()) continue;
        ++mismatches;
        for (const std::string& s : checked) std::printf("%s\n", s.c_str());
        for (const Parting& parting : partings)
            std::printf("fuzz seed=%u step=%d mismatch attribute=%s ours=%s [%lld,%lld) fresh=%s [%lld,%lld) at %s\n", seed, step,
                        parting.attribute.toUtf8().constData(), parting.ours.c_str(), (long long)parting.oursRun.location,
                        (long long)parting.oursRun.end(), parting.fresh.c_str(), (long long)parting.freshRun.location,
                        (long long)parting.freshRun.end(), where(parting.at).c_str());
        // The text as it stood, to colour it again by hand.
        if (QFile kept(QDir::temp().filePath(QStringLiteral("qorvel-fuzz-%1-%2.txt").arg(seed).arg(step))); kept.open(QIODevice::WriteOnly))
            kept.write(v.string().toUtf8());
        std::fflush(stdout);
        v.refreshHighlighting();
        colourWhole(step);
    }
    std::printf("fuzz seed=%u summary steps=%d worst_key_ms=%.1f worst_hold_ms=%.1f worst_move_ms=%.1f slow_steps=%d checks=%d mismatches=%d\n",
                seed, steps, worstKey, worstHold, worstMove, slowSteps, checks, mismatches);
    std::fflush(stdout);
    std::_Exit(0);
}

// The paste rows (range(0): 1 the one-script page, 2 the one-style page, 3 the one-style page with
// a double quote pasted, at range(1) percent) and the one-line rows (range(0) FirstOneLineShape
// on: OneLineRows in order; range(1) unused): a child process each, Qorvel alone (the goal is 50
// ms a key).
void BM_PasteKeys(benchmark::State& state) {
    const int shape = int(state.range(0));
    const int percent = int(state.range(1));
    const QString path = shape >= FirstOneLineShape ? oneLinePage(OneLineRows[shape - FirstOneLineShape].kind) : stallPage(shape == 3 ? 2 : shape);
    if (path.isEmpty()) {
        state.SkipWithError("the page could not be made");
        return;
    }
    std::map<std::string, double> o;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QORVEL_BENCH_CHILD"), QStringLiteral("qorvel"));
        environment.insert(QStringLiteral("QORVEL_BENCH_PASTE_KEYS"), QStringLiteral("%1,%2").arg(shape).arg(percent));
        environment.insert(QStringLiteral("QORVEL_BENCH_FILE"), path);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (child.waitForFinished(15 * 60 * 1000) && child.exitCode() == 0)
            for (const QByteArray& pair : child.readAllStandardOutput().trimmed().split(' ')) {
                const QList<QByteArray> kv = pair.split('=');
                if (kv.size() == 2) o[kv[0].toStdString()] = kv[1].toDouble();
            }
        if (!o.count("max_key_ms")) {
            state.SkipWithError("the child did not finish");
            return;
        }
        state.SetIterationTime(o["max_key_ms"] / 1e3);
    }
    const std::string prefix = "pastekeys/" + std::to_string(shape) + "/" + std::to_string(percent) + "/";
    for (const auto& [name, value] : o) {
        results()[prefix + name] = value;
        state.counters[name] = value;
    }
}

// The stall row of one page shape (range(0), StallShapes), without keys and with them
// (range(1)): a child process each, Qorvel alone (the peer's side is bench/crosscheck's).
void BM_Stall(benchmark::State& state) {
    const int shape = int(state.range(0));
    const bool keys = state.range(1) != 0;
    const QString path = stallPage(shape);
    if (path.isEmpty()) {
        state.SkipWithError("the page could not be made");
        return;
    }
    std::map<std::string, double> o;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QORVEL_BENCH_CHILD"), QStringLiteral("qorvel"));
        environment.insert(QStringLiteral("QORVEL_BENCH_STALL"), QStringLiteral("%1,%2").arg(shape).arg(keys ? 1 : 0));
        environment.insert(QStringLiteral("QORVEL_BENCH_FILE"), path);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (child.waitForFinished(15 * 60 * 1000) && child.exitCode() == 0)
            for (const QByteArray& pair : child.readAllStandardOutput().trimmed().split(' ')) {
                const QList<QByteArray> kv = pair.split('=');
                if (kv.size() == 2) o[kv[0].toStdString()] = kv[1].toDouble();
            }
        if (!o.count("hold_ms")) {
            state.SkipWithError("the child did not finish");
            return;
        }
        state.SetIterationTime(o["hold_ms"] / 1e3);
    }
    const std::string prefix = "stall/" + std::to_string(shape) + "/" + (keys ? "keys/" : "quiet/");
    for (const auto& [name, value] : o) {
        results()[prefix + name] = value;
        state.counters[name] = value;
    }
}

// The page with one long line (range(0) kilobytes) opened to its first shown frame by either
// side; seconds.
double openLongLineOnce(const QString& path, bool ours) {
    QElapsedTimer clock;
    clock.start();
    if (ours) {
        auto view = shownView(path);
        return clock.nsecsElapsed() / 1e9;
    }
    auto edit = shownPeer(path);
    return clock.nsecsElapsed() / 1e9;
}

// Both sides in turns, the first of each pair alternating; the ratios of the pairs go to the
// summary.
void BM_LongLineOpen(benchmark::State& state) {
    const int kb = int(state.range(0));
    const QString path = longLinePage(kb);
    std::vector<double> ratios;
    double ours = 0, peer = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, p = 0;
        if (oursFirst) {
            o = openLongLineOnce(path, true);
            p = openLongLineOnce(path, false);
        } else {
            p = openLongLineOnce(path, false);
            o = openLongLineOnce(path, true);
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(o);
        ours += o;
        peer += p;
        ratios.push_back(o / p);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::string key = "longline/open/" + std::to_string(kb);
    results()[key + "/qorvel"] = ours / double(state.iterations());
    results()[key + "/peer"] = peer / double(state.iterations());
    results()[key + "/ratio-min"] = ratios.front();
    results()[key + "/ratio-median"] = ratios[ratios.size() / 2];
    results()[key + "/ratio-max"] = ratios.back();
    state.counters["peer_ms"] = peer / double(state.iterations()) * 1e3;
}

// The line of the page that holds its rows: after the head and ten ordinary lines.
constexpr qint64 LongLineNumber = 20;

// A keystroke in the middle of the long line of the page of range(0) kilobytes, shown there,
// with its repaint, on both sides in turns: runs of range(1) keys into ours, range(2) into the peer's.
void BM_LongLineKeystroke(benchmark::State& state) {
    const int kb = int(state.range(0));
    auto view = shownView(longLinePage(kb));
    view->finishHighlighting();
    const QVRange range = view->textStorage().lineRange(LongLineNumber);
    const qint64 position = range.location + range.length / 2;
    view->setSelectedRange(QVRange(position, 0));
    view->scrollRangeToVisible(QVRange(position, 0));
    repaintPending();
    auto edit = shownPeer(longLinePage(kb));
    const QTextBlock block = edit->document()->findBlockByNumber(int(LongLineNumber));
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + block.length() / 2);
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
    repaintPending();
    const std::string key = "longline/key/" + std::to_string(kb);
    typeInTurns(state, *view, edit.get(), key + "/qorvel", key + "/peer", int(state.range(1)), int(state.range(2)));
}

// A keystroke at the end of a one-line script of range(0) megabytes, with its repaint, on both
// sides in turns: runs of range(1) keys into ours, range(2) into the peer's, which is not opened
// when range(2) is 0.
void BM_LongScriptKeystroke(benchmark::State& state) {
    const int mb = int(state.range(0));
    const std::string open = "longscript/open/" + std::to_string(mb);
    QElapsedTimer opening;
    opening.start();
    auto view = shownView(longScript(mb));
    results()[open + "/qorvel"] = opening.nsecsElapsed() / 1e9;
    view->finishHighlighting();
    view->setSelectedRange(QVRange(view->length(), 0));
    view->scrollRangeToVisible(QVRange(view->length(), 0));
    repaintPending();
    std::unique_ptr<QPlainTextEdit> edit;
    if (state.range(2) > 0) {
        opening.restart();
        edit = shownPeer(longScript(mb));
        results()[open + "/peer"] = opening.nsecsElapsed() / 1e9;
        edit->moveCursor(QTextCursor::End);
        edit->ensureCursorVisible();
        repaintPending();
    }
    const std::string key = "longscript/key/" + std::to_string(mb);
    typeInTurns(state, *view, edit.get(), key + "/qorvel", key + "/peer", int(state.range(1)), int(state.range(2)));
}

// Sizes from a list in the environment, else the default.
std::vector<int> sizesFrom(const char* variable, const char* fallback) {
    QByteArray list = qgetenv(variable);
    if (list.isEmpty()) list = fallback;
    std::vector<int> sizes;
    for (const QByteArray& size : list.split(','))
        if (size.toInt() > 0) sizes.push_back(size.toInt());
    return sizes;
}

// The long-line rows: QORVEL_BENCH_LONG_KB lists the pages (default "250,500,5000" kilobytes on
// one line), QORVEL_BENCH_LONG_SCRIPT_MB the one-line scripts (default 5 and 50 MB). Ours types
// 20 keys in each, in runs of 5 (of 7 where the peer's keys take seconds); the peer's runs are as
// long but shorter where each of its keys takes seconds (2 timed keys a run at 5 MB lines, 1 into
// the 5 MB script: 6 and 3 in all), and it types none into the 50 MB script.
void registerLongLineBenchmarks() {
    for (const int kb : sizesFrom("QORVEL_BENCH_LONG_KB", "250,500,5000")) {
        benchmark::RegisterBenchmark("LongLineOpen/QorvelAndQPlainTextEdit", BM_LongLineOpen)
            ->Arg(kb)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("LongLineKeystroke/QorvelAndQPlainTextEdit", BM_LongLineKeystroke)
            ->Args({kb, kb >= 2000 ? 7 : 5, kb >= 2000 ? 2 : 5})->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
    }
    for (const int mb : sizesFrom("QORVEL_BENCH_LONG_SCRIPT_MB", "5,50")) {
        // At 50 MB the peer takes about a minute to open the script and seconds per key.
        benchmark::RegisterBenchmark(mb <= 5 ? "LongScriptKeystroke/QorvelAndQPlainTextEdit" : "LongScriptKeystroke/Qorvel",
                                     BM_LongScriptKeystroke)
            ->Args({mb, 7, mb <= 5 ? 1 : 0})->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
    }
}

void registerOpenBenchmarks() {
    QByteArray sizes = qgetenv("QORVEL_BENCH_OPEN_MB");
    if (sizes.isEmpty()) sizes = "10,100";
    for (const QByteArray& size : sizes.split(',')) {
        const int mb = size.toInt();
        if (mb <= 0) continue;
        const int iterations = mb >= 50 ? 2 : 6;
        benchmark::RegisterBenchmark("OpenFirstPaint/QorvelAndQPlainTextEdit", BM_OpenFirstPaint)
            ->Arg(mb)->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
    }
}

void printSummary() {
    const auto& r = results();
    auto get = [&](const std::string& key) { auto it = r.find(key); return it == r.end() ? 0.0 : it->second; };
    std::printf("\nSummary (ratios are Qorvel / QPlainTextEdit; below 1 is faster)\n");
    for (const auto& [key, value] : r) {
        if (key.rfind("open/qorvel/", 0) != 0) continue;
        const std::string mb = key.substr(12);
        const double peer = get("open/peer/" + mb);
        std::printf("  open %s MB to first paint (in turns): %.0f ms vs %.0f ms, ratio min/median/max %.2f / %.2f / %.2f\n",
                    mb.c_str(), value * 1e3, peer * 1e3, get("open/ratio-min/" + mb), get("open/ratio-median/" + mb),
                    get("open/ratio-max/" + mb));
    }
    const char* places[] = {"start", "middle", "end"};
    for (int typed = 0; typed < 4; ++typed) {
        for (int i = 0; i < 3; ++i) {
            const std::string at = std::to_string(i) + "/" + std::to_string(typed);
            if (r.count("key/p50/" + at))
                std::printf("  keystroke at the %s of %s: p50 %.0f us, p99 %.0f us\n", places[i], nameOf(Typed(typed)),
                            get("key/p50/" + at), get("key/p99/" + at));
        }
    }
    std::vector<double> p50s, p99s;
    for (int typed = 0; typed < 4; ++typed) {
        for (int i = 0; i < 3; ++i) {
            const std::string at = std::to_string(i) + "/" + std::to_string(typed);
            const std::string ours = "keypaint/qorvel/" + at, peer = "keypaint/peer/" + at;
            if (!r.count(ours + "/p50") || !r.count(peer + "/p50")) continue;
            p50s.push_back(get(ours + "/p50") / get(peer + "/p50"));
            p99s.push_back(get(ours + "/p99") / get(peer + "/p99"));
            std::printf("  keystroke with repaint at the %s of %s: p50 %.0f vs %.0f us (ratio %.2f), p99 %.0f vs %.0f us (ratio %.2f)\n",
                        places[i], nameOf(Typed(typed)), get(ours + "/p50"), get(peer + "/p50"), p50s.back(), get(ours + "/p99"), get(peer + "/p99"),
                        p99s.back());
        }
    }
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::array<double, 3>{v.front(), v[v.size() / 2], v.back()};
    };
    if (!p50s.empty()) {
        const auto a = spread(p50s), b = spread(p99s);
        std::printf("  keystroke with repaint, ratio over places and languages: p50 min/median/max %.2f / %.2f / %.2f, "
                    "p99 %.2f / %.2f / %.2f\n", a[0], a[1], a[2], b[0], b[1], b[2]);
    }
    for (const int kb : sizesFrom("QORVEL_BENCH_LONG_KB", "250,500,5000")) {
        const std::string open = "longline/open/" + std::to_string(kb), key = "longline/key/" + std::to_string(kb);
        if (r.count(open + "/qorvel"))
            std::printf("  open a page with a %d KB line to its first shown frame (in turns): %.0f vs %.0f ms, ratio min/median/max "
                        "%.2f / %.2f / %.2f\n",
                        kb, get(open + "/qorvel") * 1e3, get(open + "/peer") * 1e3, get(open + "/ratio-min"),
                        get(open + "/ratio-median"), get(open + "/ratio-max"));
        if (r.count(key + "/qorvel/p50") && r.count(key + "/peer/p50"))
            std::printf("  keystroke in the middle of a %d KB line with repaint: p50 %.2f vs %.2f ms (ratio %.2f), p99 %.2f vs %.2f ms\n",
                        kb, get(key + "/qorvel/p50") / 1e3, get(key + "/peer/p50") / 1e3,
                        get(key + "/qorvel/p50") / get(key + "/peer/p50"), get(key + "/qorvel/p99") / 1e3,
                        get(key + "/peer/p99") / 1e3);
    }
    for (const int mb : sizesFrom("QORVEL_BENCH_LONG_SCRIPT_MB", "5,50")) {
        const std::string key = "longscript/key/" + std::to_string(mb), open = "longscript/open/" + std::to_string(mb);
        if (r.count(key + "/qorvel/p50") && r.count(key + "/peer/p50"))
            std::printf("  keystroke at the end of a %d MB one-line script with repaint: p50 %.2f vs %.0f ms (ratio %.3f), p99 %.2f ms; "
                        "opened to the first shown frame in %.0f vs %.0f ms\n",
                        mb, get(key + "/qorvel/p50") / 1e3, get(key + "/peer/p50") / 1e3,
                        get(key + "/qorvel/p50") / get(key + "/peer/p50"), get(key + "/qorvel/p99") / 1e3,
                        get(open + "/qorvel") * 1e3, get(open + "/peer") * 1e3);
        else if (r.count(key + "/qorvel/p50"))
            std::printf("  keystroke at the end of a %d MB one-line script with repaint: p50 %.2f ms, p99 %.2f ms (goal: 50 ms; "
                        "QPlainTextEdit not run at this size); opened to the first shown frame in %.0f ms\n",
                        mb, get(key + "/qorvel/p50") / 1e3, get(key + "/qorvel/p99") / 1e3, get(open + "/qorvel") * 1e3);
    }
    // The page as made, a little over its nominal size (whole pages).
    const double pageMB = get("big/bytes") > 0 ? get("big/bytes") / 1e6 : double(bigMB());
    if (r.count("big/qorvel/characters") && r.count("big/peer/characters")) {
        for (const char* side : {"qorvel", "peer"}) {
            const std::string k = std::string("big/") + side + "/";
            const double chars = get(k + "characters");
            std::printf("  %.0f MB real page, %s in a bare test process (a QApplication and one view, not the whole program: "
                        "qorvel's own peak is firstpaint's row): it holds %.0f MB open, %.0f MB coloured, peak %.0f MB (%.2f times the file); "
                        "its growth for the page %.0f MB open (%.2f bytes/char), %.0f MB coloured (%.2f bytes/char%s) in %.1f s, "
                        "peak %.0f MB; the first Ctrl+End once coloured %.1f ms, then %.1f ms, "
                        "Ctrl+Home %.1f ms\n",
                        pageMB, side, get(k + "program_open_kb") / 1024, get(k + "program_coloured_kb") / 1024,
                        get(k + "program_peak_kb") / 1024, get(k + "program_peak_kb") * 1024 / (pageMB * 1e6),
                        get(k + "open_kb") / 1024, get(k + "open_kb") * 1024 / chars, get(k + "coloured_kb") / 1024,
                        get(k + "coloured_kb") * 1024 / chars,
                        std::string(side) == "peer" ? "; QPlainTextEdit colours nothing, so this is its plain figure" : "",
                        get(k + "colour_ms") / 1e3, get(k + "peak_kb") / 1024, get(k + "first_end_ms"),
                        get(k + "end_ms"), get(k + "home_ms"));
        }
    }
    auto jumps = [&](const std::string& key, const char* what) {
        if (!r.count(key + "/ratio-median")) return;
        std::printf("  %.0f MB real page, %s (a real key press, to the painted frame; %.0f rounds in turns, a child process a "
                    "side): %.1f ms vs %.1f ms, ratio min/median/max %.2f / %.2f / %.2f, processor time of the main thread "
                    "ratio %.2f\n",
                    pageMB, what, get(key + "/rounds"), get(key + "/qorvel"), get(key + "/peer"), get(key + "/ratio-min"),
                    get(key + "/ratio-median"), get(key + "/ratio-max"), get(key + "/cpu-ratio-median"));
    };
    jumps("shown", "Ctrl+End right after the page shows (before any colouring past the first screen)");
    jumps("late", "each side's first Ctrl+End once the page is coloured (neither jumped before; goal 1)");
    if (r.count("firstkey/ratio-median"))
        std::printf("  %.0f MB real page, the first letter typed right after Ctrl+End right after the page shows, ahead of the "
                    "colouring (a real key press once the colouring goes on after the jump's frame, waiting for its slice under way, "
                    "to the painted frame; %.0f rounds, a child process each): %.1f ms (at most "
                    "%.1f), beside the same letter after Ctrl+End once coloured %.1f ms, ratio min/median/max %.2f / %.2f / "
                    "%.2f, processor time of the main thread ratio %.2f, the first letter's time over the coloured one's %.1f ms "
                    "(bench/crosscheck's to agree within 15 %%) (goal: within 50 ms at 100 MB, 100 ms at 1 GB)\n",
                    pageMB, get("firstkey/rounds"), get("firstkey/ahead"), get("firstkey/ahead-max"), get("firstkey/coloured"),
                    get("firstkey/ratio-min"), get("firstkey/ratio-median"), get("firstkey/ratio-max"),
                    get("firstkey/cpu-ratio-median"), get("firstkey/extra"));
    for (int kind = 0; kind < 3; ++kind) {
        const std::string key = "blockkey/" + std::to_string(kind) + "/";
        if (!r.count(key + "keys")) continue;
        std::printf("  %s, the first letter at each of five places (90 to 30 %%) ahead of the colouring (the caret put there, "
                    "to its frame, then a real key press, the colouring while idle held meanwhile, to the painted frame; %.0f "
                    "keys, %.0f of them ahead of the colouring): "
                    "median %.1f ms, at most %.1f ms, beside the same letter once coloured %.1f ms (at most %.1f), the first "
                    "letter's time over the coloured one's %.1f ms (bench/crosscheck's to set beside it: both letters take a few "
                    "ms, so it is a difference of a few ms either way); Page Up there "
                    "%.1f ms (at most %.1f), once coloured %.1f ms (goal: within 50 ms at 100 MB)\n",
                    kind == 0 ? "20 MB page that is one inline script of real scripts"
                              : kind == 1 ? "100 MB page that is one inline script of real scripts"
                                          : "100 MB page that is one style sheet of real style sheets",
                    get(key + "keys"), get(key + "keys-ahead"), get(key + "ahead"), get(key + "ahead-max"), get(key + "coloured"), get(key + "coloured-max"),
                    get(key + "extra"), get(key + "pageup"), get(key + "pageup-max"), get(key + "coloured-pageup"));
    }
    for (int shape = 0; shape < int(std::size(StallShapes)); ++shape)
        for (const char* mode : {"quiet", "keys"}) {
            const std::string key = "stall/" + std::to_string(shape) + "/" + mode + "/";
            if (!r.count(key + "hold_ms")) continue;
            std::printf("  stall, %s (%s): the longest event-loop hold in the 10 s after the page shows %.1f ms (%.1f ms between "
                        "ticks, its waits for events included; the machine's floor, an idle thread's longest gap meanwhile, %.1f ms) "
                        "(goal: 50 ms at 100 MB, 100 ms at 1 GB); coloured whole %.1f s after it shows\n",
                        StallShapes[shape], mode, get(key + "hold_ms"), get(key + "hold_as_timed_ms"), get(key + "floor_ms"),
                        get(key + "coloured_at_ms") / 1e3);
            for (const auto& [name, value] : r) {
                if (name.rfind(key, 0) != 0 || name == key + "hold_ms" || name == key + "hold_as_timed_ms" || name == key + "coloured_at_ms" ||
                    name == key + "floor_ms")
                    continue;
                std::printf("    %s: %.1f ms\n", name.substr(key.size()).c_str(), value);
            }
        }
    for (const auto& [name, value] : r) {
        if (name.rfind("pastekeys/", 0) != 0 || name.size() < 11 || name.compare(name.size() - 11, 11, "/max_key_ms") != 0) continue;
        const std::string key = name.substr(0, name.size() - 10);
        const int shape = std::atoi(key.c_str() + 10);
        const int percent = std::atoi(key.c_str() + key.find('/', 10) + 1);
        char paste[48] = "";
        if (shape >= FirstOneLineShape && shape - FirstOneLineShape < int(std::size(OneLineRows)) && OneLineRows[shape - FirstOneLineShape].paste)
            std::snprintf(paste, sizeof paste, "the paste %.1f ms, each key after it ", get(key + "paste_ms"));
        if (shape >= FirstOneLineShape && shape - FirstOneLineShape < int(std::size(OneLineRows)))
            std::printf("  %s (each key to its frame, 40 ms between): %sat most %.1f ms, the longest hold of the event loop between "
                        "them %.1f ms (%.1f between ticks; the machine's floor %.1f) (goal: 50 ms)\n",
                        OneLineRows[shape - FirstOneLineShape].name, paste, value, get(key + "hold_ms"), get(key + "hold_as_timed_ms"),
                        get(key + "floor_ms"));
        else
            std::printf("  %s, End at %d %%, paste of %s kept, then x, \" <\", x, Return, x, y, \" </\" (each key to its frame, 40 ms "
                        "between): the paste %.1f ms, each key after it at most %.1f ms, the longest hold of the event loop between "
                        "them %.1f ms (%.1f between ticks; the machine's floor %.1f) (goal: 50 ms)\n",
                        shape >= 2 ? "100 MB one-style page" : "100 MB one-script page", percent,
                        shape == 3 ? "a double quote" : shape == 2 ? "</style>" : "</script>", get(key + "paste_ms"), value, get(key + "hold_ms"),
                        get(key + "hold_as_timed_ms"), get(key + "floor_ms"));
    }
    if (r.count("scroll/qorvel"))
        std::printf("  page down at the end: %.2f ms vs %.2f ms, ratio %.2f\n", get("scroll/qorvel") * 1e3,
                    get("scroll/peer") * 1e3, get("scroll/peer") > 0 ? get("scroll/qorvel") / get("scroll/peer") : 0.0);
}

}  // namespace

BENCHMARK(BM_Keystroke_Qorvel)->Name("Keystroke/Qorvel")->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})->UseManualTime()->Iterations(4000)->Unit(benchmark::kMicrosecond);
// Runs of 25 keys a side: 40 turns each over the 1000 keys.
BENCHMARK(BM_KeystrokeAndPaint)->Name("KeystrokeAndPaint/QorvelAndQPlainTextEdit")->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}, {25}})->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPageAtEnd_Qorvel)->Name("ScrollPageAtEnd/Qorvel")->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPageAtEnd_QPlainTextEdit)->Name("ScrollPageAtEnd/QPlainTextEdit")->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
// Three rounds each: a pair of children takes about ten seconds (QPlainTextEdit takes six to set
// the page's text), eight where they stop after the first jump.
BENCHMARK(BM_BigPage)->Name("BigPage/QorvelAndQPlainTextEdit")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigPageFirstJump)->Name("BigPageFirstJump/QorvelAndQPlainTextEdit")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigPageFirstKey)->Name("BigPageFirstKey/Qorvel")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// One round each: a child colours its whole page once.
BENCHMARK(BM_BlockPageKeys)->Name("BlockPageKeys/Qorvel")->DenseRange(0, 2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The memory of each step a user takes over a large page: open, a key at 10, 50 and 90 %,
// Replace All of find by replace, undo, redo and a save to saveTo. Each step's peak (VmHWM,
// started again from what is resident before it) and what stays after it, in kilobytes above
// the build before the page opened; the steps run in turns, the colouring idle in between.
int replaceAllChild(const QString& path, const QString& find, const QString& replace, const QString& saveTo) {
    const qint64 base = residentKB();
    auto step = [base](const char* name, const std::function<void()>& run) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
        clear.close();
        run();
        QCoreApplication::processEvents();
        std::printf("%s_peak_kb=%lld %s_kb=%lld ", name, (long long)(residentKB("VmHWM:") - base), name,
                    (long long)(residentKB() - base));
        std::fflush(stdout);
    };
    std::unique_ptr<QVFileDocument> document;
    HTMLView* view = nullptr;
    step("open", [&] {
        document = std::make_unique<QVFileDocument>(path);
        if (!document->load()) std::printf("unread ");
        view = document->textView();
        view->resize(ViewSize);
        view->show();
        repaintPending();
    });
    step("keys", [&] {
        for (const int percent : {10, 50, 90}) {
            view->setSelectedRange(QVRange(view->length() / 100 * percent, 0));
            sendKey(*view, true);
        }
        repaintPending();
    });
    QVSearch search = QVSearch::withSearchString(find);
    search.setCaseSensitive(true);
    search.setReplaceString(replace);
    qsizetype replaced = 0;
    step("replace", [&] { replaced = HTMLViewFind::replaceAll(*view, search); repaintPending(); });
    step("undo", [&] { view->undo(); repaintPending(); });
    step("redo", [&] { view->redo(); repaintPending(); });
    bool saved = false;
    step("save", [&] { saved = document->saveAs(saveTo); });
    std::printf("replaced=%lld saved=%d characters=%lld\n", (long long)replaced, saved ? 1 : 0, (long long)view->length());
    return saved ? 0 : 1;
}

int main(int argc, char** argv) {
    BenchApplication bench(argc, argv);
    if (const QString replace = qEnvironmentVariable("QORVEL_BENCH_REPLACE_ALL"); !replace.isEmpty())
        return replaceAllChild(qEnvironmentVariable("QORVEL_BENCH_FILE"), replace.section(QLatin1Char(','), 0, 0),
                               replace.section(QLatin1Char(','), 1), qEnvironmentVariable("QORVEL_BENCH_SAVE_TO"));
    if (const QByteArray stall = qgetenv("QORVEL_BENCH_STALL"); !stall.isEmpty())
        return stallChild(qEnvironmentVariable("QORVEL_BENCH_FILE"), stall.split(',').value(0).toInt(), stall.split(',').value(1) == "1");
    if (const QByteArray fuzz = qgetenv("QORVEL_BENCH_FUZZ"); !fuzz.isEmpty())
        return fuzzChild(qEnvironmentVariable("QORVEL_BENCH_FILE"), fuzz.split(',').value(0).toUInt(), fuzz.split(',').value(1).toInt(),
                         std::max(1, fuzz.split(',').size() > 2 ? fuzz.split(',').value(2).toInt() : 10), fuzz.split(',').value(3).toInt());
    if (const QByteArray paste = qgetenv("QORVEL_BENCH_PASTE_KEYS"); !paste.isEmpty())
        return pasteKeysChild(qEnvironmentVariable("QORVEL_BENCH_FILE"), paste.split(',').value(0).toInt(), paste.split(',').value(1).toDouble() / 100);
    if (const QByteArray side = qgetenv("QORVEL_BENCH_CHILD"); !side.isEmpty() && !qEnvironmentVariableIsEmpty("QORVEL_BENCH_BLOCK_KEYS"))
        return blockKeysChild(qEnvironmentVariable("QORVEL_BENCH_FILE"));
    if (const QByteArray side = qgetenv("QORVEL_BENCH_CHILD"); !side.isEmpty())
        return qEnvironmentVariableIsEmpty("QORVEL_BENCH_FIRST_KEY") ? bigPageChild(side, qEnvironmentVariable("QORVEL_BENCH_FILE"))
                                                                     : firstKeyChild(qEnvironmentVariable("QORVEL_BENCH_FILE"));
    if (const QString folder = qEnvironmentVariable("QORVEL_BENCH_MAKE_BLOCK_PAGES"); !folder.isEmpty()) {
        const bool made = !blockPage(false, 20, folder).isEmpty() && !blockPage(false, 100, folder).isEmpty() &&
                          !blockPage(true, 100, folder).isEmpty() && !phpHeredocPage(100, folder).isEmpty();
        return made ? 0 : 1;
    }
    g_files = new QTemporaryDir;
    registerOpenBenchmarks();
    registerLongLineBenchmarks();
    // One round each: a child shows its page, is left 10 s, then colours it whole; about seven
    // minutes in all. QORVEL_BENCH_NO_STALLS leaves them out of a quick run.
    if (qEnvironmentVariableIsEmpty("QORVEL_BENCH_NO_STALLS"))
        benchmark::RegisterBenchmark("Stall/Qorvel", BM_Stall)
            ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    // One round each: a child shows its page and colours it whole first (10 to 20 s each).
    if (qEnvironmentVariableIsEmpty("QORVEL_BENCH_NO_PASTE_KEYS")) {
        benchmark::RegisterBenchmark("PasteKeys/Qorvel", BM_PasteKeys)
            ->ArgsProduct({{1, 2, 3}, {10, 50, 90}})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        for (int shape = FirstOneLineShape; shape < FirstOneLineShape + int(std::size(OneLineRows)); ++shape)
            benchmark::RegisterBenchmark("OneLineKeys/Qorvel", BM_PasteKeys)->Args({shape, 0})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    const int status = bench.runBenchmarks(argc, argv, printSummary);
    delete g_files;
    return status;
}
