// The highlighting base with the shipped bundles and themes: bundle choice, re-colouring after
// edits (backwards and forwards), incremental colouring equal to whole-text colouring, the
// language at the caret, activity and the highlighting setting.
#include "editor/HTMLView.h"
#include "editor/QVFoldScanner.h"
#include "editor/QVLineNumberingRulerView.h"
#include "languages/QVBundle.h"
#include "languages/QVParser.h"
#include "languages/QVThemeRepository.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QTest>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string_view>
#include <tuple>

#include <vector>

namespace {

QString colourAt(const QVTextStorage& storage, qint64 index) {
    return storage.attribute(QVTextStorage::ForegroundColorAttribute, index).value<QColor>().name();
}

QString colourOf(const HTMLView& view, const QString& needle, qsizetype from = 0) {
    const qint64 index = view.string().indexOf(needle, from);
    return index < 0 ? QStringLiteral("missing") : colourAt(view.textStorage(), index);
}

// The colours a fresh view gives the text when it colours all of it at once.
QString freshColouring(const QString& path, const QString& text) {
    HTMLView view(path);
    view.setString(text);
    view.finishHighlighting();
    return view.textStorage().dump();
}

// The view's colouring and a fresh colouring of its text, each cut to the 160 characters of the
// dumps around where they part (the dumps of a large text are long); equal when they agree.
std::pair<std::string, std::string> partingFromFresh(const HTMLView& view, const QString& path) {
    const QString incremental = view.textStorage().dump();
    const QString fresh = freshColouring(path, view.string());
    const auto parting = std::mismatch(incremental.begin(), incremental.end(), fresh.begin(), fresh.end());
    const qsizetype at = std::max<qsizetype>(0, parting.first - incremental.begin() - 40);
    return {incremental.mid(at, 160).toStdString(), fresh.mid(at, 160).toStdString()};
}

std::shared_ptr<QVParser> subparserOpenedBy(const std::shared_ptr<QVParser>& parser, const QString& opener) {
    for (const auto& sub : parser->subparsers())
        if (sub && sub->openers().contains(opener)) return sub;
    return nullptr;
}

const QString JavaScript = QStringLiteral(
    "function first(a) {\n"
    "  return a + 1;\n"
    "}\n"
    "var text = \"string\";\n"
    "function second() {\n"
    "  return 2;\n"
    "}\n");

}  // namespace

TEST(QVSyntaxHighlightingTextView, ChoosesTheBundleByExtensionWithHtmlAsDefault) {
    struct Case {
        QString path;
        QString parser;
    };
    for (const Case& c : std::vector<Case>{{"/tmp/a.js", "text.js"}, {"/tmp/a.css", "text.css"},
                                          {"/tmp/a.unknownext", "text.html"}, {"", "text.html"},
                                          {"/tmp/page.html", "text.html"}}) {
        HTMLView view(c.path);
        ASSERT_TRUE(view.parser()) << c.path.toStdString();
        EXPECT_EQ(view.parser()->identifier(), c.parser) << c.path.toStdString();
        EXPECT_EQ(view.activeParser(false), view.parser());
    }
    // A new path whose bundle differs also makes its parser the active one.
    HTMLView view("/tmp/a.js");
    view.setPath("/tmp/b.css");
    EXPECT_EQ(view.activeParser(false)->identifier(), "text.css");
    view.setBundle(nullptr);
    EXPECT_FALSE(view.parser());
    view.setString("function x");
    view.finishHighlighting();
    EXPECT_EQ(colourOf(view, "function"), view.textColor().name());
}

TEST(QVSyntaxHighlightingTextView, RangeToHighlightWidensBackwardsOverMultiLineRuns) {
    HTMLView view("/tmp/a.js");
    view.setString("a = 1;\n/* open\nstill\nmore\n");
    view.finishHighlighting();
    struct Case {
        const char* name;
        QVRange edit;
        QVRange expected;
    };
    const std::vector<Case> cases = {
        {"an edit on the first line", {2, 1}, {0, 7}},
        {"an edit inside the unterminated comment", {19, 1}, {7, 14}},
        {"an edit on the comment's first line", {9, 0}, {7, 8}},
    };
    for (const Case& c : cases) EXPECT_EQ(view.rangeToHighlightForRange(c.edit), c.expected) << c.name;
}

TEST(QVSyntaxHighlightingTextView, OpeningOrClosingACommentRecoloursTheLinesBelow) {
    HTMLView view("/tmp/a.js");
    view.resize(500, 400);  // every line is drawn: the lines below are coloured at once
    view.show();
    view.setString(JavaScript);
    view.finishHighlighting();
    const QString keyword = colourOf(view, "function second");
    const QString comment = [&] {
        HTMLView probe("/tmp/b.js");
        probe.setString("/* c */");
        probe.finishHighlighting();
        return colourOf(probe, "c");
    }();
    ASSERT_NE(keyword, comment);

    // Typing "/*" on the second line turns everything below into a comment.
    view.setSelectedRange(QVRange(JavaScript.indexOf("return"), 0));
    view.insertText("/");
    view.insertText("*");
    EXPECT_EQ(colourOf(view, "function second"), comment);
    EXPECT_EQ(colourOf(view, "string"), comment);
    EXPECT_EQ(view.textStorage().dump(), freshColouring("/tmp/a.js", view.string()));

    // Closing it again on the fourth line gives the rest back.
    view.setSelectedRange(QVRange(view.string().indexOf("var"), 0));
    view.insertText("*/");
    EXPECT_EQ(colourOf(view, "function second"), keyword);
    EXPECT_EQ(view.textStorage().dump(), freshColouring("/tmp/a.js", view.string()));

    // Deleting the "*/" opens it once more.
    const qint64 closer = view.string().indexOf("*/");
    view.setSelectedRange(QVRange(closer, 2));
    view.deleteBackward();
    EXPECT_EQ(colourOf(view, "function second"), comment);
    EXPECT_EQ(view.textStorage().dump(), freshColouring("/tmp/a.js", view.string()));
}

TEST(QVSyntaxHighlightingTextView, IncrementalColouringEqualsWholeTextColouring) {
    struct Edit {
        QString find;  // edit at the first occurrence of find (after its length when append)
        bool after;
        qint64 remove;
        QString insert;
    };
    struct Case {
        const char* name;
        QString path;
        QString text;
        std::vector<Edit> edits;
    };
    const QString html = QStringLiteral(
        "<html>\n<head>\n<style>\n"
        "body { color: red; }\n"
        "p { margin: 0; }\n"
        "</style>\n<script>\n"
        "var a = \"x\";\n"
        "function f() { return 1; }\n"
        "</script>\n</head>\n<body class=\"c\">\n<!-- note -->\n<p>text</p>\n</body>\n</html>\n");
    QString longPage;
    for (int i = 0; i < 3000; ++i) longPage += QStringLiteral("<p>line %1</p>\n").arg(i);
    // One long line whose colouring keeps a place to resume every kilobyte or so: one of them
    // is the tag right after a comment's end.
    const QString tags = QStringLiteral("<b>x</b>").repeated(254) + QStringLiteral("abcdef<!-- c -->") +
                         QStringLiteral("<b>x</b>").repeated(200) + QStringLiteral("<!-- d --><p>end</p>");
    const std::vector<Case> cases = {
        {"script edits", "/tmp/s.js", JavaScript,
         {{"first", true, 0, "\n"}, {"return 2", false, 0, "\"unclosed "}, {"unclosed", true, 0, "\""},
          {"var", false, 0, "// "}, {"function second", false, 0, "/**/"}}},
        {"a string that swallows a line break", "/tmp/s.js", JavaScript,
         {{"string", false, 1, "`"}, {"1;", false, 0, "`"}, {"`", false, 1, ""}}},
        {"page with embedded languages", "/tmp/p.html", html,
         {{"color", false, 0, "/* "}, {"margin", true, 0, " */"}, {"return 1", false, 0, "/*"},
          {"note", false, 0, "-->"}, {"<p>text", false, 0, "<!--"}}},
        // The edited line is wholly in the script, its closer hidden in a comment the edit
        // turns into one that hides nothing: the block ends there now.
        {"a closer on the edited line comes out of a comment", "/tmp/p.html",
         QStringLiteral("<p>a</p><script>\nx = 1; /* a longer comment </script> */ y = 2;"),
         {{"* a longer", false, 1, "/"}}},
        // A comment left open before the end tag on the next line: the script ends there all
        // the same, before and after the edit, whatever a regular expression's quote hides.
        {"an unclosed comment before the end tag", "/tmp/p.html",
         QStringLiteral("<script>/ / /\"</script\"/*a*/\n</script"), {{"a*", false, 2, "("}, {"(", false, 0, "'"}}},
        // A comment begun on the line that opens a script hides the quote that hid the script's
        // end tag on the next line: the script ends there now, past the edited line, though the
        // line itself looks as it did (a regular expression's quote was read as one before).
        {"a comment hides the quote that hid the end", "/tmp/p.html",
         QStringLiteral("<script>/* c */a */</scr/\"</script\"/ipt>x = /\"</script\"/;<p>\n<script>'</script>"),
         {{"<p", true, 0, "/*"}}},
        // A line break typed before a comment's end, which then goes: the comment runs on
        // past the line, from where the colouring had a tag begin.
        {"a comment's end deleted at a line's start", "/tmp/p.html", tags,
         {{" c -->", false, 3, "\n"}, {"-->", false, 3, ""}}},
        // The first keys open a block whose colouring spreads far below; the next one comes
        // before it has got there.
        {"keys typed while a block's colouring spreads", "/tmp/long.html", longPage,
         {{"<p>line 3<", false, 0, "<style>x"}, {"x", true, 0, "<?php 'y"}}},
    };
    for (const Case& c : cases) {
        HTMLView view(c.path);
        view.resize(500, 200);  // shorter than the texts: colouring below goes on while idle
        view.setString(c.text);
        view.finishHighlighting();
        int step = 0;
        for (const Edit& edit : c.edits) {
            qint64 at = view.string().indexOf(edit.find);
            ASSERT_GE(at, 0) << c.name << " step " << step;
            if (edit.after) at += edit.find.size();
            view.setSelectedRange(QVRange(at, edit.remove));
            for (const QChar ch : edit.insert) view.insertText(QString(ch));  // typed one by one
            if (edit.insert.isEmpty()) view.deleteBackward();
            view.finishHighlighting();
            EXPECT_EQ(view.textStorage().dump(), freshColouring(c.path, view.string())) << c.name << " step " << step;
            ++step;
        }
    }
}

TEST(QVSyntaxHighlightingTextView, RandomTypingColoursLikeAFreshView) {
    struct Case {
        const char* name;
        QString path;
        QString text;
        QStringList pieces;
    };
    const std::vector<Case> cases = {
        {"script", "/tmp/r.js", JavaScript,
         {"/*", "*/", "\"", "'", "`", "//", "\n", "x", " ", "function", "{", "}", "\\"}},
        {"page", "/tmp/r.html",
         QStringLiteral("<html>\n<style>\np { color: red; }\n</style>\n<script>\nvar a = 1;\n</script>\n<p>t</p>\n</html>\n"),
         {"<script>", "</script>", "<style>", "</style>", "/*", "*/", "<!--", "-->", "\"", "\n", "<p>", "x", " ", "var a = \"b\";"}},
    };
    for (const Case& c : cases) {
        HTMLView view(c.path);
        view.setString(c.text);
        view.finishHighlighting();
        std::mt19937 random(11);
        for (int step = 0; step < 150; ++step) {
            const qint64 at = qint64(random() % (view.length() + 1));
            const qint64 remove = std::min<qint64>(qint64(random() % 3), view.length() - at);
            const QString before = view.string();
            view.setSelectedRange(QVRange(at, remove));
            QString edit = QStringLiteral("delete backwards");
            if (random() % 4 == 0) {
                view.deleteBackward();
            } else {
                edit = c.pieces.at(qsizetype(random() % c.pieces.size()));
                for (const QChar ch : edit) view.insertText(QString(ch));
            }
            view.finishHighlighting();
            const QString expected = freshColouring(c.path, view.string());
            ASSERT_EQ(view.textStorage().dump(), expected)
                << c.name << " step " << step << ": at " << at << " removing " << remove << ", " << edit.toStdString()
                << "\nbefore:\n" << before.toStdString() << "\nafter:\n" << view.string().toStdString();
        }
    }
}

TEST(QVSyntaxHighlightingTextView, LongTextsColourWhatIsDrawnFirstAndTheRestWhileIdle) {
    QString text;
    for (int i = 0; i < 3000; ++i) text += QStringLiteral("function f%1() { return \"s\"; }\n").arg(i);
    HTMLView view("/tmp/long.js");
    view.resize(500, 300);
    view.show();
    view.setString(text);
    EXPECT_LT(view.highlightedLength(), view.length());
    view.ensureLayoutOfVisibleLines();
    const qint64 drawnEnd = view.textStorage().lineRange(view.lastVisibleLine()).end();
    EXPECT_GE(view.highlightedLength(), drawnEnd);
    const QString keyword = colourOf(view, "function");
    EXPECT_NE(keyword, view.textColor().name());
    EXPECT_TRUE(MainQueue::runUntil([&] { return view.highlightedLength() == view.length(); }, std::chrono::seconds(20)));
    EXPECT_EQ(colourOf(view, "function f2999"), keyword);
    EXPECT_EQ(view.textStorage().dump(), freshColouring("/tmp/long.js", text));
}

TEST(QVSyntaxHighlightingTextView, FindsTheLanguageAtTheCaret) {
    const QString page = QStringLiteral(
        "<p>\n<script>\nvar s = \"</script>\";\nvar t = 1;\n</script>\n<p>after</p>\n"
        "<script>\nvar u = \" didn't\";\n</script>\n<p>later</p>\n");
    HTMLView view("/tmp/page.html");
    view.setString(page);
    const std::shared_ptr<QVParser> html = view.parser();
    const std::shared_ptr<QVParser> js = subparserOpenedBy(html, "<script");
    ASSERT_TRUE(js);
    struct Case {
        const char* name;
        qint64 location;
        std::shared_ptr<QVParser> expected;
    };
    const std::vector<Case> cases = {
        {"before the opener", 2, html},
        {"after the opener", qint64(page.indexOf("var s")), js},
        {"after a closer inside quotes", qint64(page.indexOf("var t")), js},
        {"after the closer", qint64(page.indexOf("after")), html},
        {"after an apostrophe in a string", qint64(page.indexOf("later")), html},
    };
    for (const Case& c : cases) EXPECT_EQ(view.checkForOpenSpecialsBefore(c.location), c.expected) << c.name;
    // Where the colours are final the search starts near the caret, with the same answers.
    {
        HTMLView coloured("/tmp/page.html");
        coloured.setString(page);
        coloured.finishHighlighting();
        for (const Case& c : cases) EXPECT_EQ(coloured.checkForOpenSpecialsBefore(c.location), c.expected) << c.name << ", coloured";
        // Far below the last block, after a page's worth of plain markup.
        coloured.setSelectedRange(QVRange(coloured.length(), 0));
        QString more;
        for (int i = 0; i < 2000; ++i) more += QStringLiteral("<p>row %1</p>\n").arg(i);
        coloured.insertText(more);
        coloured.insertText("<script>\nvar v;");
        coloured.finishHighlighting();
        EXPECT_EQ(coloured.checkForOpenSpecialsBefore(coloured.length()), js);
        EXPECT_EQ(coloured.checkForOpenSpecialsBefore(coloured.length() - 20), html);
        // Another language's opener in a script's string opens nothing there.
        coloured.setString(QStringLiteral("<script>\nvar x = \"<?xml\";\nvar w = 1;\n</script>\n"));
        coloured.finishHighlighting();
        EXPECT_EQ(coloured.checkForOpenSpecialsBefore(coloured.string().indexOf("var w")), js);
    }

    // A typed character leaves the active parser alone; a jump of two or more finds it again.
    // (Tag completion, which looks for the language at a typed ">", is off here.)
    UserDefaults::standard().setBool(false, QVAutoComplete);
    view.setSelectedRange(QVRange(page.indexOf("var t"), 0));
    EXPECT_EQ(view.activeParser(false), js);
    view.setSelectedRange(QVRange(page.indexOf("after"), 0));
    EXPECT_EQ(view.activeParser(false), html);
    for (const QChar ch : QStringLiteral("<script>")) view.insertText(QString(ch));
    EXPECT_EQ(view.activeParser(false), html);  // each typed character moved the caret by one
    EXPECT_EQ(view.activeParser(true), js);
    for (const QChar ch : QStringLiteral("</script>")) view.insertText(QString(ch));
    EXPECT_EQ(view.activeParser(false), js);
    view.insertText("\n");  // a typed line break looks again
    EXPECT_EQ(view.activeParser(false), html);
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// Before colouring reaches the caret, a jump to the end of a large page looks for an open block
// as far back as it would once coloured, whatever the length; the language found is settled
// when colouring gets there (here a script opened at the top and never closed).
TEST(QVSyntaxHighlightingTextView, AJumpAheadOfColouringSearchesNearTheCaret) {
    std::vector<quint64> searched;
    for (const int rows : {30000, 120000}) {
        QString page = QStringLiteral("<p>top</p>\n<script>\n");
        for (int row = 0; row < rows; ++row) page += QStringLiteral("var v%1 = %1;\n").arg(row);
        HTMLView view("/tmp/jump.html");
        view.setString(page);
        ASSERT_LT(view.highlightedLength(), view.length());
        const quint64 before = QVSyntaxHighlightingTextView::charactersSearchedForOpeners();
        view.setSelectedRange(QVRange(view.length(), 0));
        searched.push_back(QVSyntaxHighlightingTextView::charactersSearchedForOpeners() - before);
        view.finishHighlighting();
        EXPECT_EQ(view.activeParser(false), subparserOpenedBy(view.parser(), "<script")) << rows << " rows";
    }
    EXPECT_GT(searched[0], 0u);
    EXPECT_LE(searched[1], searched[0] + 512) << searched[0] << " characters at 30,000 rows, " << searched[1] << " at 120,000";
}

// Ahead of colouring, what acts on the language settles it by the main parser's walk over the
// text not coloured yet: the walk's answer is the final colours' (a script's block for the whole
// of it, its end tag markup), and an ask after an edit in the script walks on from its tag.
TEST(QVSyntaxHighlightingTextView, TheLanguageAheadOfColouringIsSettledByOneWalk) {
    QString page;
    for (int row = 0; page.size() < 400'000; ++row) page += QStringLiteral("<p>row %1</p>\n").arg(row);
    const qsizetype script = page.size();
    page += QStringLiteral("<script>\n");
    for (int row = 0; row < 2000; ++row) page += QStringLiteral("var v%1 = \"</script>\";\n").arg(row);
    page += QStringLiteral("</script>\n<p>end</p>\n");
    HTMLView view("/tmp/walk.html");
    view.setString(page);
    ASSERT_LT(view.highlightedLength(), script);
    const std::shared_ptr<QVParser> js = subparserOpenedBy(view.parser(), "<script");
    const qint64 endTag = page.lastIndexOf("</script>");
    const std::vector<std::pair<qint64, const QVParser*>> places = {
        {script + 3, view.parser().get()}, {script + 10, js.get()}, {endTag - 1, js.get()}, {endTag, view.parser().get()}, {endTag + 12, view.parser().get()}};
    for (const auto& [at, language] : places) EXPECT_EQ(view.languageOfCharacter(at), language) << at;
    view.setSelectedRange(QVRange(endTag - 2, 0));
    view.insertText(QStringLiteral("x"));
    ASSERT_LT(view.highlightedLength(), script);
    EXPECT_EQ(view.activeParser(true), js);
    const quint64 before = QVSyntaxHighlightingTextView::charactersWalkedAhead();
    EXPECT_EQ(view.languageOfCharacter(endTag - 4), js.get());
    EXPECT_LE(QVSyntaxHighlightingTextView::charactersWalkedAhead() - before, quint64(page.size() - script + 512));
    view.finishHighlighting();
    for (const auto& [at, language] : places) EXPECT_EQ(view.languageOfCharacter(at + (at >= endTag - 2)), language) << at << ", coloured";
}

namespace {

// Every place of the main parser's walk over the whole text from the top: its boundaries and
// every line inside a block that the scan for the block's end may begin again at.
std::vector<QVWalkPlace> placesFromTheTop(const QVParser& parser, QStringView text) {
    struct All final : QVColouringSession {
        All() { blockPlacesFrom = 0; }
        std::vector<QVWalkPlace> seen;
        void reach(qint64) override {}
        bool boundary(qint64 position, qint64, qint64, qint64) override {
            seen.push_back({position, -1, -1});
            return false;
        }
        bool blockPlace(const QVWalkPlace& place) override {
            seen.push_back(place);
            return false;
        }
    } all;
    parser.walkBoundaries(text, 0, all);
    return all.seen;
}

// Rows of markup with quoted values, about length characters.
QString markupRows(qsizetype length) {
    QString page;
    page.reserve(length + 64);
    for (int row = 0; page.size() < length; ++row) {
        page += QStringLiteral("<p class=\"row\">Row %1 of the list</p>\n").arg(row);
        if (row % 500 == 0) page += QStringLiteral("<script>var s = \"</p>\"; f(%1);</script>\n").arg(row);
    }
    return page;
}

// markupRows(markup), then a script of about `script` characters of code holding a literal of
// about `literal` characters: open, rows of row (its %1 the row's number, where it has one), close.
// *at: where the literal's rows begin.
QString pageWithALongLiteral(qsizetype markup, qsizetype script, const char* open, const char* row, qsizetype literal,
                             const char* close, qsizetype* at) {
    // An open of markup's own (a comment, a tag) stands in markup as long as the script.
    const bool inMarkup = open[0] == '<';
    QString page = markupRows(inMarkup ? std::max(markup, script) : markup);
    if (!inMarkup) page += QStringLiteral("<script>\n");
    for (int n = 0; page.size() < script; ++n) page += QStringLiteral("if (a%1) { return f(%1); }\n").arg(n);
    page += QString::fromLatin1(open);
    *at = page.size();
    const QString text = QString::fromLatin1(row);
    for (int n = 0; page.size() - *at < literal; ++n) page += text.contains(QLatin1String("%1")) ? text.arg(n) : text;
    return page + QString::fromLatin1(close) + (inMarkup ? QString() : QStringLiteral("var end = 1;\n</script>\n")) + QStringLiteral("<p>end</p>\n");
}

// A page that is one script of about length characters.
QString scriptRows(qsizetype length) {
    QString page = QStringLiteral("<html><body>\n<script>\n");
    page.reserve(length + 64);
    for (int row = 0; page.size() < length - 64; ++row) page += QStringLiteral("var v%1 = \"</p>\" + f(%1); // <b> '\n").arg(row);
    page += QStringLiteral("</script>\n</body></html>\n");
    return page;
}

}  // namespace

// The places found in the background for a large page, walked in stretches at once, are places
// the walk from the top passes, wherever a stretch begins: inside a comment whose fake tags a
// walk begun there takes for markup and a script (the two walks meet again after it), or inside
// one with a quote left open, after which a walk begun there never meets the walk from the top
// (the stretch's places are then the latter's own).
TEST(QVSyntaxHighlightingTextView, PlacesFoundInTheBackgroundAreOnTheWalkFromTheTop) {
    const qsizetype length = 3 * QVBoundaryIndex::WalkerShare + 1000;
    const struct {
        const char* name;
        const char* straddling;  // laid over the start of the second and third stretches ("" none)
        bool script = false;     // the page is one script, whose stretches are walked again inside it
    } cases[] = {
        {"rows only", ""},
        {"one script", "", true},
        // A stretch's first line inside a comment or template string: walked as inside the
        // script from there, it takes the rest of them for code.
        {"one script, a comment over the stretches' starts", "/* a b c d e f g h i j k l m n o p q r s t u v w x y z\n`\n*/\n", true},
        {"one script, a template string over the stretches' starts", "s = `a b c d e f g h i j k l m n o p q r s t u v w x y z\n/* \n`;\n", true},
        {"fake script in a comment",
         "<!-- a b c d e f g h i j k l m n o p q r s t u v w x y z <script> var s = \"</p>\"; -->\n<p>after</p>\n</script>\n"},
        {"open quote in a comment", "<!-- a b c d e f g h i j k l m n o p q r s t u v w x y z <a title=\"open> -->\n"},
        // A walk begun in the value takes "<!--" for a comment that the script's "-->" ends, and
        // the script's strings for tags, for longer than the places' spacing.
        {"comment in a value", "<a title=\"a b c d e f g h i j k l m n o p q r s t u v w x y z <!--\"> <b/> <script>\nb = x-->0;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString page = c.script ? scriptRows(length) : markupRows(length).left(length);
        const QString straddling = QString::fromUtf8(c.straddling);
        for (int k = 1; k < 3 && !straddling.isEmpty(); ++k) {
            // The stretch begins inside it, where no walk from there is outside every tag.
            const qsizetype at = page.lastIndexOf(u'\n', length * k / 3 - 30) + 1;
            QString laid = straddling;
            if (straddling.endsWith(QLatin1String("0;\n"))) {
                while (laid.size() < 3 * QVBoundaryIndex::Spacing) laid += QStringLiteral("c = \"<t/>\" + d;\n");
                laid += QStringLiteral("</script>\n");
            }
            page.replace(at, laid.size(), laid);
        }
        // Set at once, and read from a file (walked as it is read).
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("places.html"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(page.toUtf8());
        file.close();
        for (const bool read : {false, true}) {
            SCOPED_TRACE(read ? "read from the file" : "set");
            HTMLView view(path);
            if (read) ASSERT_TRUE(view.loadFromPath(path));
            else view.setString(page);
            ASSERT_EQ(view.length(), page.size());
            const std::vector<QVWalkPlace>& places = view.boundaryIndex().places();
            const std::vector<QVWalkPlace> walk = placesFromTheTop(*view.parser(), page);
            ASSERT_FALSE(places.empty());
            for (const QVWalkPlace& place : places) {
                auto at = std::lower_bound(walk.begin(), walk.end(), place,
                                           [](const QVWalkPlace& a, const QVWalkPlace& b) { return a.position < b.position; });
                while (at != walk.end() && at->position == place.position && !(*at == place)) ++at;
                ASSERT_TRUE(at != walk.end() && *at == place) << place.position << " is no place of the walk";
            }
            // No stretch went without places: never more than a few spacings between two.
            qint64 widest = places.front().position;
            for (size_t i = 1; i < places.size(); ++i) widest = std::max(widest, places[i].position - places[i - 1].position);
            EXPECT_LT(widest, 3 * QVBoundaryIndex::Spacing);
            EXPECT_GT(places.back().position, page.size() - 3 * QVBoundaryIndex::Spacing);
            // Where no stretch begins inside a literal, the walk from the top meets each
            // stretch's own walk within a few lines, a page that is one script too.
            if (straddling.isEmpty()) {
                EXPECT_LT(view.boundaryIndex().walkedAlone(), QVBoundaryIndex::Spacing);
            }
        }
    }
}

// The walk wanting places reads each template string and block comment a line at a time: a
// line of a bundled script holding thousands of them (one long line, or many) is searched for
// its end once, not once for each, so the walk reads about as much whatever the line's length.
TEST(QVSyntaxHighlightingTextView, TheWalkReadsALongLineOfLiteralsOnce) {
    const struct {
        const char* name;
        const char* piece;
        const char* path = "/tmp/walk.html";
        const char* head = "<html><body>\n<script>\n";
        const char* tail = "\n</script>\n</body></html>\n";
    } cases[] = {
        {"template strings", "f(`t ${g('x')} u`); "},
        {"block comments", "a = 1; /* note */ "},
        {"both", "x = `a`; /* b */ y = `c\\`; "},
        // Each block's scan for its end reads its own comment: not the rest of the line.
        {"PHP blocks in a row, each with a comment", "<?php $a = \"s\" . 't'; /* c */ ?><b class=\"x\">t</b>", "/tmp/walk.php", "<p>top</p>\n",
         "\n<p>end</p>\n"},
    };
    for (const auto& c : cases) {
        const std::shared_ptr<QVParser> parser = HTMLView(QString::fromLatin1(c.path)).parser();
        std::vector<double> read;
        for (const int characters : {100'000, 400'000}) {
            QString page = QString::fromLatin1(c.head);
            while (page.size() < characters) page += QString::fromLatin1(c.piece);
            page += QString::fromLatin1(c.tail);
            const quint64 before = QVParser::charactersParsed();
            const std::vector<QVWalkPlace> places = placesFromTheTop(*parser, page);
            read.push_back(double(QVParser::charactersParsed() - before) / double(page.size()));
            EXPECT_FALSE(places.empty()) << c.name;
        }
        EXPECT_LT(read[1], 4.0) << c.name << ": read " << read[0] << " times a page of 0.1 MB, " << read[1] << " times one of 0.4 MB";
    }
}

// The first key after a jump to the end of a large page ahead of its colours settles the
// language from the place found before the block it is typed in: the work is what that block
// and the look for its opener take, the same on a page four times longer. An edit in the middle
// keeps it so (the walk from before it meets the places after it again); one that opens a
// comment running to the end is walked through, and every answer is the final colours' one.
TEST(QVSyntaxHighlightingTextView, TheFirstKeyAfterAJumpWorksOnTheBlockItIsTypedIn) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    // Shown and painted, but never coloured while idle: the keys stay ahead of the colours.
    struct Held {
        Held() { QVSyntaxHighlightingTextView::holdIdleColouring(true); }
        ~Held() { QVSyntaxHighlightingTextView::holdIdleColouring(false); }
    } held;
    std::vector<quint64> work;
    for (const qsizetype rows : {qsizetype(2) << 20, qsizetype(9) << 20}) {
        SCOPED_TRACE(rows);
        QString page = markupRows(rows);
        const qsizetype script = page.size();
        page += QStringLiteral("<script>\n");
        for (int row = 0; page.size() - script < 200'000; ++row) page += QStringLiteral("var v%1 = \"</p>\" + f(%1);\n").arg(row);
        HTMLView view(QStringLiteral("/tmp/first-key.html"));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        QCoreApplication::processEvents();
        ASSERT_LT(view.highlightedLength(), script);
        const std::shared_ptr<QVParser> js = subparserOpenedBy(view.parser(), "<script");
        const std::shared_ptr<QVParser> html = view.parser();
        struct Work {
            quint64 walked, searched, parsed;
        };
        auto workOf = [&](const std::function<void()>& keys) {
            const Work before{QVSyntaxHighlightingTextView::charactersWalkedAhead(),
                              QVSyntaxHighlightingTextView::charactersSearchedForOpeners(), QVParser::charactersParsed()};
            keys();
            return Work{QVSyntaxHighlightingTextView::charactersWalkedAhead() - before.walked,
                        QVSyntaxHighlightingTextView::charactersSearchedForOpeners() - before.searched,
                        QVParser::charactersParsed() - before.parsed};
        };
        auto keyAtTheEnd = [&](const QString& typed) {
            view.setSelectedRange(QVRange(view.length(), 0));
            view.insertText(typed);
            EXPECT_EQ(view.activeParser(false), js);
        };
        // Ctrl+End painted, then the key with its repaint: the script block the key is typed in,
        // the place before it and the lines on screen, nothing of the page before them.
        view.doCommand(QStringLiteral("moveToEndOfDocument"));
        QCoreApplication::processEvents();
        const Work key = workOf([&] { keyAtTheEnd(QStringLiteral("x")); });
        const Work repaint = workOf([] { QCoreApplication::processEvents(); });
        EXPECT_EQ(view.languageOfCharacter(view.length() - 1), js.get());
        EXPECT_LE(key.walked, quint64(page.size() - script + QVBoundaryIndex::Spacing + 1024));
        EXPECT_LE(repaint.walked + repaint.searched + repaint.parsed, quint64(QVBoundaryIndex::Spacing + 8192))
            << repaint.walked << " walked, " << repaint.searched << " searched, " << repaint.parsed << " parsed";
        work.push_back(key.walked + key.searched + repaint.walked + repaint.searched + repaint.parsed);
        // An edit in the middle that leaves the walk as it was.
        view.setSelectedRange(QVRange(view.string().indexOf(QStringLiteral("Row 3000 ")), 0));
        view.insertText(QStringLiteral("<b>bold</b> "));
        const quint64 walkedAfterEdit = workOf([&] { keyAtTheEnd(QStringLiteral("y")); }).walked;
        EXPECT_LE(walkedAfterEdit, quint64(page.size() - script + 4 * QVBoundaryIndex::Spacing + 1024));
        ASSERT_LT(view.highlightedLength(), script) << "still ahead of colouring";
        // A comment opened there and never closed: the end is the comment's, as once coloured.
        view.setSelectedRange(QVRange(view.string().indexOf(QStringLiteral("Row 6000 ")), 0));
        view.insertText(QStringLiteral("<!-- "));
        view.setSelectedRange(QVRange(view.length(), 0));
        view.insertText(QStringLiteral("z"));
        EXPECT_EQ(view.activeParser(false), html);
        EXPECT_EQ(view.languageOfCharacter(view.length() - 1), html.get());
        view.finishHighlighting();
        EXPECT_EQ(view.activeParser(true), html);
        EXPECT_EQ(view.languageOfCharacter(view.length() - 1), html.get());
    }
    // The places the key's walk and the repaint begin at lie up to a spacing before the key and
    // the lines on screen, inside the block, wherever the background walk put them.
    EXPECT_LE(work[1], work[0] + 2 * QVBoundaryIndex::Spacing + 1024) << work[0] << " characters at 2 M, " << work[1] << " at 9 M";
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// A page that is mostly one script or style sheet of megabytes: a key at any place in it, ahead
// of colouring, walks from a place found inside the block near it, not from the block's opener,
// so its work (and its repaint's) is bounded by what lies around it, wherever it is typed: in
// the middle, inside a long template literal or comment, just after one. The colours painted
// ahead there begin from the block's own state (the literal or comment the lines lie in), and
// every answer is the final colours' one.
TEST(QVSyntaxHighlightingTextView, AKeyInsideALongBlockWorksOnWhatItTouches) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    struct Held {
        Held() { QVSyntaxHighlightingTextView::holdIdleColouring(true); }
        ~Held() { QVSyntaxHighlightingTextView::holdIdleColouring(false); }
    } held;
    const struct {
        const char* opener;
        const char* line;  // %1: the row
        const char* longOpen;
        const char* longRow;
        const char* longClose;
        const char* closer;
    } cases[] = {
        {"<script>", "var v%1 = \"</p>\" + f(%1) / 2; // <b>\n", "var t = `\n", "row ${v} of </p> the 'literal' \"%1\"\n", "`;\n", "</script>"},
        {"<script>", "if (a%1) { s = '<a>' + /x'/.test(b); }\n", "/*\n", "a commented line <p> 'x' \"y\" %1\n", "*/\n", "</script>"},
        {"<style>", "p.c%1 { color: red; content: \"</p>\"; }\n", "/*\n", "a commented rule { color: blue } %1\n", "*/\n", "</style>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.opener) + c.longOpen);
        QString page = markupRows(64 * 1024);
        const qsizetype blockStart = page.size() + qsizetype(strlen(c.opener));
        page += QString::fromLatin1(c.opener) + QLatin1Char('\n');
        std::vector<qint64> places;
        // Every place more than the distance a drawn screen colours up to at once past the start.
        for (int part = 0; part < 3; ++part) {
            for (int row = 0; page.size() - blockStart < 2'200'000 + part * 300'000; ++row) page += QString::fromLatin1(c.line).arg(row);
            places.push_back(page.size() - 5 * 1024);
            if (part == 2) break;
            // A literal or comment of 40 K: a key in its middle, and one just after it.
            page += QString::fromLatin1(c.longOpen);
            const qsizetype longStart = page.size();
            for (int row = 0; page.size() - longStart < 40'000; ++row) page += QString::fromLatin1(c.longRow).arg(row);
            places.push_back(longStart + 30'000);
            page += QString::fromLatin1(c.longClose);
            places.push_back(page.size() + 100);
        }
        page += QString::fromLatin1(c.closer) + QStringLiteral("\n<p>end</p>\n");
        HTMLView coloured(QStringLiteral("/tmp/long-block.html"));
        coloured.setString(page);
        coloured.finishHighlighting();
        HTMLView view(QStringLiteral("/tmp/long-block.html"));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        QCoreApplication::processEvents();
        ASSERT_LT(view.highlightedLength(), blockStart);
        ASSERT_FALSE(view.boundaryIndex().places().empty());
        const QVParser* block = coloured.languageOfCharacter(places[0]);
        ASSERT_NE(block, coloured.parser().get());
        for (const qint64 at : places) {
            SCOPED_TRACE(at);
            // Shown there ahead of colouring: the lines painted as they will be coloured.
            view.setSelectedRange(QVRange(at, 0));
            view.scrollRangeToVisible(QVRange(at, 0));
            QCoreApplication::processEvents();
            ASSERT_LT(view.highlightedLength(), at);
            const qint64 line = view.textStorage().lineStart(view.textStorage().lineOfPosition(at));
            int painted = 0;
            for (qint64 i = line; i < line + 60; ++i) painted += colourAt(view.textStorage(), i) != colourAt(coloured.textStorage(), i);
            EXPECT_EQ(painted, 0) << "characters of the line in other colours than once coloured";
            // The key and its repaint.
            const quint64 walked = QVSyntaxHighlightingTextView::charactersWalkedAhead();
            const quint64 searched = QVSyntaxHighlightingTextView::charactersSearchedForOpeners();
            const quint64 parsed = QVParser::charactersParsed();
            view.insertText(QStringLiteral("x"));
            EXPECT_EQ(view.activeParser(false).get(), block);
            QCoreApplication::processEvents();
            const quint64 work = QVSyntaxHighlightingTextView::charactersWalkedAhead() - walked +
                                 QVSyntaxHighlightingTextView::charactersSearchedForOpeners() - searched + QVParser::charactersParsed() - parsed;
            // The walk to the key, the key's colouring and the repaint each read from a place a
            // spacing at most before the literal or comment the key is in, and the lines on screen.
            EXPECT_LE(work, quint64(3 * (QVBoundaryIndex::Spacing + 40'000) + 16'384)) << at - blockStart << " into the block";
            view.undo();
        }
        // Once coloured, a key inside the literal or comment has the lines after it coloured
        // again as far as the literal or comment reaches, by the block's own parser: a few passes
        // over it, nothing of the megabytes before it.
        view.finishHighlighting();
        const quint64 parsed = QVParser::charactersParsed();
        view.setSelectedRange(QVRange(places[1], 0));
        view.insertText(QStringLiteral("x"));
        view.finishHighlighting();
        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(10 * 40'000));
        EXPECT_EQ(colourAt(view.textStorage(), places[2]), colourAt(coloured.textStorage(), places[2] - 1));
    }
    {
        // A comment of megabytes that never closes, coloured while idle: in work linear in it,
        // though each slice of it goes back to the comment's start.
        QString page = QStringLiteral("<script>\n/*\n");
        while (page.size() < 2'000'000) page += QStringLiteral("a line of the comment that runs on 'x' \"y\"\n");
        HTMLView view(QStringLiteral("/tmp/open-comment.html"));
        view.resize(600, 400);
        view.show();
        const quint64 parsed = QVParser::charactersParsed();
        view.setString(page);
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(8 * page.size()));
    }
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// The colour and language runs of a storage, as (end, colour, parser), adjacent equal ones merged.
using ColourRuns = std::vector<std::tuple<qint64, QRgb, const void*>>;
ColourRuns colourRuns(const QVTextStorage& text) {
    ColourRuns runs;
    for (qint64 i = 0; i < text.length();) {
        QVRange colourRun, parserRun;
        const QRgb colour = text.attribute(QVTextStorage::ForegroundColorAttribute, i, &colourRun).value<QColor>().rgba();
        const void* parser = QVTextStorage::objectOf<QVParser>(text.attribute(QVTextStorage::ParserAttribute, i, &parserRun));
        const qint64 end = std::min(colourRun.end(), parserRun.end());
        if (!runs.empty() && std::get<1>(runs.back()) == colour && std::get<2>(runs.back()) == parser) std::get<0>(runs.back()) = end;
        else runs.emplace_back(end, colour, parser);
        i = end;
    }
    return runs;
}

// Texts and the runs one pass gives them, for a test that compares the same texts again.
using OnePasses = std::vector<std::pair<QString, ColourRuns>>;

// The colour and language runs the main parser gives the view's whole text in one pass (each
// embedded block's parser its block), as nothing sliced or resumed would; taken from kept when
// it has the text (an undo gives back one compared before), else added to it.
ColourRuns onePassRuns(const HTMLView& view, OnePasses* kept) {
    const QString string = view.string();
    if (kept)
        for (const auto& [text, runs] : *kept)
            if (text == string) return runs;
    QVTextStorage whole;
    whole.replaceCharacters(QVRange(0, 0), string);
    const QVRange all(0, whole.length());
    whole.beginEditing();
    whole.addAttributes(view.standardAttributes(), all);
    for (const QVEmbeddedRange& part : view.parser()->parseRange(all, whole))
        if (part.parser) part.parser->parseRange(part.range, whole);
    whole.endEditing();
    ColourRuns runs = colourRuns(whole);
    if (kept) kept->emplace_back(string, runs);
    return runs;
}

// Where the view's colours or languages first part from those of one pass over its text; -1
// where they agree.
qint64 firstDifferenceFromOnePass(const HTMLView& view, OnePasses* kept = nullptr) {
    const ColourRuns expected = onePassRuns(view, kept);
    const auto got = colourRuns(view.textStorage());
    const auto parting = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (parting.first == got.end() && parting.second == expected.end()) return -1;
    return parting.first == got.begin() ? 0 : std::get<0>(*std::prev(parting.first));
}

// A page that is one script or style sheet of over a megabyte, coloured while idle: the slice
// that reaches the block's end goes on from a place of the walk near it, not from the block's
// opener, so the whole page is parsed about once; an edit near the end that may move the block's
// end (a quote, an end tag pasted, its undo) colours from such a place too. Every colouring
// equals the one pass over the whole text, closers hidden in strings and literals near the end
// included.
TEST(QVSyntaxHighlightingTextView, ColouringAtTheEndOfALargeBlockGoesOnFromAPlaceNearIt) {
    const struct {
        const char* opener;
        const char* line;  // %1: the row
        const char* tail;  // just before the closer
        const char* closer;
        const char* edit;  // typed at nine tenths
    } cases[] = {
        {"<script>", "var v%1 = \"</p>\" + f(%1) / 2; // <b>\n", "var s = \"</script>\";\nvar t = `a\n</script> ${b}\n`;\n", "</script>", "\""},
        {"<script>", "if (a%1) { s = '<a>' + /x'/.test(b); }\n", "/* a comment\n 'x' </p>\n*/\n", "</script>", "</script>\n"},
        {"<style>", "p.c%1 { color: red; content: \"</p>\"; }\n", "a::after { content: \"</style>\"; }\n", "</style>", "/*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.opener) + " " + c.edit);
        QString page = markupRows(64 * 1024) + QString::fromLatin1(c.opener) + QLatin1Char('\n');
        for (int row = 0; page.size() < 1'300'000; ++row) page += QString::fromLatin1(c.line).arg(row);
        page += QString::fromLatin1(c.tail) + QString::fromLatin1(c.closer) + QStringLiteral("\n<p>end</p>\n");
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        HTMLView view(QStringLiteral("/tmp/large-block.html"));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        ASSERT_FALSE(view.boundaryIndex().places().empty());
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        quint64 parsed = QVParser::charactersParsed();
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(page.size()) * 5 / 4) << "parsed while idle";
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1);
        const qint64 at = view.textStorage().lineStart(view.textStorage().lineOfPosition(page.size() * 9 / 10));
        view.setSelectedRange(QVRange(at, 0));
        parsed = QVParser::charactersParsed();
        view.insertText(QString::fromLatin1(c.edit));
        // The edit's own colouring reads from a place near it, not the block's megabyte before it.
        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(page.size()) / 2) << "parsed by the edit";
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after the edit";
        view.undo();
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after its undo";
    }
}

// A comment, template string or quoted string over many lines that closes on the line of its
// block's end (" */ ... </script>"): after a key amid it, its slices read on from their stops and
// the last goes on from its close, not from the block's opener over all of it each time. Where
// what follows the close reads by what stood before it (a slash, a string), or a closer stands
// in the comment, the block ends as one pass says.
TEST(QVSyntaxHighlightingTextView, ALiteralClosedOnItsBlocksLastLineIsNotReadAgainToItsEnd) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const struct {
        const char* path;
        const char* open;
        const char* row = "row %1 'q' <b> * / x\n";
        const char* close;
        bool sliced = true;  // false: what follows the close reads by what stood before it
    } cases[] = {
        {"/tmp/closing-line.html", "<script>/* ", nullptr, " */ var u = 1;</script>"},
        {"/tmp/closing-line.html", "<script>var t = `", nullptr, "`; var s = '</script>'; x = 1;</script>", false},
        {"/tmp/closing-line.html", "<style>/* ", nullptr, " */ p { color: red }</style>"},
        {"/tmp/closing-line.php", "<?php /* ", nullptr, " */ $s = 1; # ?> x\n$t = 2; ?>"},
        {"/tmp/closing-line.php", "<?php $s = \"", nullptr, "\"; $t = 1; ?>"},
        {"/tmp/closing-line.html", "<script>/* ", nullptr, " </script> */ var u = 1;</script>"},
        // A slash after the close divides, or begins nothing, where a scan from it would begin a
        // regular expression there.
        {"/tmp/closing-line.html", "<script>var t = `", nullptr, "` /'/ + 1; var s = 'a</script>'; x = 1;</script>", false},
        {"/tmp/closing-line.html", "<script>x = a /* ", nullptr, " *// 2 + 'a/b' + '</script>'; y = 1;</script>", false},
        {"/tmp/closing-line.html", "<script>var t = '", "row %1 q <b> * / x\\\n", "' / 2 + 'a/b' + '</script>'; y = 1;</script>", false},
        // Or a regular expression and a string that hide the line's only closer.
        {"/tmp/closing-line.html", "<script>x = a /* ", nullptr, " *// 2 + '/'; z = 1;</script>", false},
    };
    QVSyntaxHighlightingTextView::setIdleBudget(8, 64 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open) + "..." + c.close);
        QString page = QStringLiteral("<p>a</p>\n") + QString::fromLatin1(c.open);
        for (int row = 0; page.size() < 1'500'000; ++row) page += QString::fromLatin1(c.row ? c.row : "row %1 'q' <b> * / x\n").arg(row);
        page += QString::fromLatin1(c.close) + QStringLiteral("\n<p>b</p>\n");
        OnePasses onePass;
        HTMLView view(QString::fromLatin1(c.path));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        view.finishHighlighting();
        view.boundaryIndex();
        const qint64 at = view.textStorage().lineStart(view.textStorage().lineOfPosition(page.size() / 2));
        view.setSelectedRange(QVRange(at, 0));
        view.scrollRangeToVisible(QVRange(at, 0));
        for (const auto& [what, edit] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
                 {"key", [&] { view.insertText(QStringLiteral("x")); }}, {"undo", [&] { view.undo(); }}}) {
            SCOPED_TRACE(what);
            edit();
            QVSyntaxHighlightingTextView::mostParsedBySlice();
            while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
            if (c.sliced) {
                EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice";
            }
            EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1);
        }
    }
    QVSyntaxHighlightingTextView::setIdleBudget(8, 0);
}

// "*/" pasted amid a line of megabytes of code with no other slash after it: its slash opens a
// regular expression to the line's end. Letters, blanks and a backslash before a letter typed in it
// read only what they typed, in a class too ("[/]" closes nothing); the idle slices after the
// paste go on from the words after it, not from the block's opener over the whole line. After
// every key (a slash outside the class closes it) and every undo the colours are those of one pass.
TEST(QVSyntaxHighlightingTextView, KeysInARegularExpressionOfMegabytesReadWhatTheyType) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const struct {
        const char* path;
        const char* open;
        const char* close;
    } cases[] = {
        {"/tmp/regex-line.html", "<p>a</p>\n<script>x = 1; ", " */ var u = 1;</script>\n<p>b</p>\n"},
        {"/tmp/regex-line.js", "x = 1; ", " */ var u = 1;\nvar v = 2;\n"},
    };
    // "\b" deletes backward; cheap: the key itself parses next to nothing (a backslash may free a
    // slash before the literal that was taken to divide: its key is parsed); sliced: no idle slice
    // after it parses more than 256K (the slash that closes the literal turns the rest of the
    // line back into code, which is coloured from the block's opener).
    const struct {
        const char* typed;
        bool cheap;
        bool sliced = true;
    } steps[] = {{"*/", false}, {"a", true},  {" ", true},  {"[/]", false}, {" ", false},        {"b", true},
                 {"\\", false}, {"c", true}, {"\b", false}, {"\b", false},  {"/", false, false}};
    QVSyntaxHighlightingTextView::setIdleBudget(8, 64 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QString text = QString::fromLatin1(c.open);
        for (int row = 0; text.size() < 2'000'000; ++row) text += QStringLiteral("var a = \"s%1\"; x < 2 `t` 'q%1' ").arg(row);
        text += QString::fromLatin1(c.close);
        OnePasses onePass;
        HTMLView view(QString::fromLatin1(c.path));
        view.resize(600, 400);
        view.show();
        view.setString(text);
        view.finishHighlighting();
        view.boundaryIndex();
        const qint64 at = text.indexOf(QStringLiteral("var a"), text.size() / 2);
        view.setSelectedRange(QVRange(at, 0));
        view.scrollRangeToVisible(QVRange(at, 0));
        const auto settle = [&](const std::string& what, bool sliced) {
            QVSyntaxHighlightingTextView::mostParsedBySlice();
            while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
            if (sliced) {
                EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << what << ": parsed by one slice";
            }
            EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1) << what;
        };
        for (const auto& step : steps) {
            const quint64 before = QVParser::charactersParsed();
            if (QLatin1String(step.typed) == QLatin1String("\b")) view.deleteBackward();
            else view.insertText(QString::fromLatin1(step.typed));
            if (step.cheap) {
                EXPECT_LT(QVParser::charactersParsed() - before, 4096u) << step.typed;
            }
            settle(std::string("after ") + step.typed, step.sliced);
        }
        for (const auto& step : steps) {
            view.undo();
            settle(std::string("undoing ") + step.typed, false);
        }
    }
    QVSyntaxHighlightingTextView::setIdleBudget(8, 0);
}

// A slash taken to divide looked on to its line's end for a closing one, so the checkpoints
// past it stand on that look: a key that gives it one after all colours it again, though it puts
// no slash, backslash or bracket. A letter put between a backslash and a slash frees the slash;
// taking away a line separator (U+2028) that cut the literal lets it close again.
TEST(QVSyntaxHighlightingTextView, AKeyThatGivesASlashTakenToDivideItsCloseColoursTheLiteral) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const QString code = QStringLiteral("var a = f(1) + 2; ").repeated(6000);
    const QString literal = QStringLiteral("r = /a") + QString(40000, u'b') + QStringLiteral("c/g; ");
    const struct {
        const char* path;
        QString text;
    } pages[] = {
        {"/tmp/divide.js", "x = 1; " + code + literal + code + "\nvar v = 2;\n"},
        {"/tmp/divide.html", "<p>a</p>\n<script>x = 1; " + code + literal + code + "</script>\n<p>b</p>\n"},
    };
    const QString separator(QChar(0x2028));
    // Where the caret goes (before the closing slash, or amid the literal), then the keys; "\b"
    // deletes backward, "undo" undoes.
    const struct {
        bool beforeClose;
        QStringList keys;
    } edits[] = {
        {true, {"\\", "k"}},
        {false, {separator, "\b"}},
        {false, {separator, "undo"}},
    };
    for (const auto& page : pages) {
        for (const auto& edit : edits) {
            SCOPED_TRACE(std::string(page.path) + " " + edit.keys.join(u' ').toStdString());
            OnePasses onePass;
            HTMLView view(QString::fromLatin1(page.path));
            view.resize(600, 400);
            view.setString(page.text);
            view.finishHighlighting();
            const qint64 close = page.text.indexOf(QStringLiteral("c/g;")) + 1;
            view.setSelectedRange(QVRange(edit.beforeClose ? close : close - 20000, 0));
            for (const QString& key : edit.keys) {
                if (key == QLatin1String("\b")) view.deleteBackward();
                else if (key == QLatin1String("undo")) view.undo();
                else view.insertText(key);
                while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
                EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1) << "after " << key.toStdString();
            }
        }
    }
}

// A page opened on a block whose one line runs to megabytes (a minified script or style sheet, a
// PHP block on one line) shows at once: the first colouring stops inside the line and idle slices
// go on from the stop, none reading the line whole (a script's stops read back a word or a slash
// before them). Keys at the line's start, the first of them before the colouring has reached its
// end, leave colours equal to one pass over the whole text; so does a key at its end before then.
TEST(QVSyntaxHighlightingTextView, APageOpenedOnABlocksLineOfMegabytesShowsAtOnce) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const struct {
        const char* path;
        const char* opener;
        const char* row;  // %1: the row
        const char* closer;
    } cases[] = {
        {"/tmp/line.html", "<style>\nbody { margin: 0; }\n", ".c%1{color:#%1;margin:1px} ", "\n</style>\n"},
        {"/tmp/line.html", "<script>\nvar z = 1;\n", "var a%1 = \"s%1\"; ", "\n</script>\n"},
        {"/tmp/line.html", "<script>\nvar z = 1;\n", "a%1 = /x\\/%1/g; b = a%1 / 2; ", "\n</script>\n"},
        {"/tmp/line.php", "<?php\n$z = 1;\n", "$a%1 = 's%1'; /* c */ ", "\n?>\n"},
        // The block begins amid the line, after the page's own markup on it.
        {"/tmp/line.html", "<title>t</title><style>body { margin: 0; } ", ".c%1{color:#%1;content:\"x\"} /* c */ ", "\n</style>\n"},
        {"/tmp/line.html", "<title>t</title><script>var z = 1; ", "var a%1 = \"s%1\"; /* c */ ", "\n</script>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row));
        QString page = QStringLiteral("<html>\n<head>\n") + QString::fromLatin1(c.opener);
        const qsizetype lineStart = page.size();
        for (int row = 0; page.size() < 2'000'000; ++row) page += QString::fromLatin1(c.row).arg(row);
        page += QString::fromLatin1(c.closer) + QStringLiteral("</head>\n<body><p>x</p></body>\n</html>\n");
        OnePasses onePass;
        HTMLView view(QString::fromLatin1(c.path));
        view.resize(600, 400);
        view.show();
        // The walk for the page's places, on its own thread, is done first: it counts what it reads.
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        view.setString(page);
        view.boundaryIndex();
        // A key at the line's end once idle colouring is some way into the line colours a
        // stretch around it, not the line up to it (a slash pasted there took seconds on a line
        // of 20 MB).
        QVSyntaxHighlightingTextView::setIdleBudget(8, 64 * 1024);
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        while (view.highlightedLength() <= lineStart + 64 * 1024) QCoreApplication::processEvents();
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        QVSyntaxHighlightingTextView::setIdleBudget(8, 0);
        view.setSelectedRange(QVRange(page.indexOf(u'\n', lineStart), 0));
        const quint64 beforeKey = QVParser::charactersParsed();
        view.insertText(QStringLiteral("/"));
        // (The line twice without; a PHP block's stretch shown at once still reads a third of it.)
        EXPECT_LE(QVParser::charactersParsed() - beforeKey, quint64(1'000'000)) << "parsed by a key ahead of the colouring";
        view.undo();
        QVSyntaxHighlightingTextView::mostParsedBySlice();
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        // A slice may walk back up to 256K to a place inside the block, then colour its 64K.
        EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(320 * 1024)) << "parsed by one slice";
        EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1);
        view.setSelectedRange(QVRange(lineStart, 0));
        for (const QString& typed : {QStringLiteral("x"), QStringLiteral(" <"), QStringLiteral("/"), QStringLiteral("\n"), QStringLiteral("'")}) {
            view.insertText(typed);
            SCOPED_TRACE(typed.toStdString());
            if (typed == u"x") {
                while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
                EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1);
            }
        }
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1) << "after the keys";
        for (int undo = 0; undo < 5; ++undo) view.undo();
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(view.string(), page);
        EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1) << "after the undos";
    }
}

// Keys typed on after an edit that left places and states unsure, and keys at the end of a line
// of megabytes, each colour what they touch: an end tag pasted at a line's end amid a large
// script or style sheet, then "<", Return and more (the colouring after "<" looked back up the
// block to its opener); a script of megabytes on one line with its tags, keys after it; a style
// rule whose data: URI runs to megabytes, keys at its end and a quote amid it. After every key
// the colours equal the one pass over the whole text.
TEST(QVSyntaxHighlightingTextView, KeysAfterAnEditColourWhatTheyTouch) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    QString script, style, minified, uri, rules, php, inlineRules, inlinePhp;
    script = markupRows(64 * 1024) + QStringLiteral("<script>\n");
    for (int row = 0; script.size() < 1'300'000; ++row) script += QStringLiteral("var v%1 = \"</p>\" + f(%1) / 2; // <b>\n").arg(row);
    script += QStringLiteral("</script>\n<p>end</p>\n");
    style = markupRows(64 * 1024) + QStringLiteral("<style>\n");
    for (int row = 0; style.size() < 1'300'000; ++row) style += QStringLiteral("p.c%1 { color: red; content: \"</p>\"; }\n").arg(row);
    style += QStringLiteral("</style>\n<p>end</p>\n");
    minified = QStringLiteral("<p>top</p>\n<script>");
    for (int row = 0; minified.size() < 1'500'000; ++row) minified += QStringLiteral("var v%1=\"<a>\"+f(%1)/2;if(a<b){g('>')}").arg(row);
    minified += QStringLiteral("</script>\n<p>end</p>\n");
    uri = QStringLiteral("<p>top</p>\n<style>\nbody { margin: 0; }\n.logo { background: url(data:image/png;base64,");
    for (int row = 0; uri.size() < 1'500'000; ++row) uri += QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB%1+/=").arg(row % 97);
    uri += QStringLiteral("); }\n.row { color: #333; }\n</style>\n<p>end</p>\n");
    // Minified rules on one line right before the end tag, strings and comments among them.
    rules = QStringLiteral("<p>top</p>\n<style>\n");
    for (int row = 0; rules.size() < 1'500'000; ++row) rules += QStringLiteral(".c%1{color:red;content:\"</p>\"} /* c */ ").arg(row % 97);
    rules += QStringLiteral("\n</style>\n<p>end</p>\n");
    php = QStringLiteral("<p>top</p>\n<?php ");
    for (int row = 0; php.size() < 1'500'000; ++row) php += QStringLiteral("$a%1 = \"x\" . 'y' . f($b); /* c */ ").arg(row % 97);
    php += QStringLiteral("\n?>\n<p>end</p>\n");
    // The same between their tags on one line.
    inlineRules = QString(rules).replace(QStringLiteral("\n</style>"), QStringLiteral("</style>"));
    inlinePhp = QString(php).replace(QStringLiteral("\n?>"), QStringLiteral(" ?>"));
    // Between two lines of a megabyte inside a block, a comment begun on a short line that ends
    // at the start of the second one, the short line itself begun inside another comment.
    const auto commented = [](const QString& page, const QString& opener, const QString& closer, const QString& lines) {
        const qsizetype from = page.indexOf(opener) + opener.size();
        const QString line = page.mid(from, page.indexOf(closer) - from).trimmed();
        return page.left(from) + line.left(line.size() / 2) + lines + line.left(line.size() / 2) + page.mid(page.indexOf(closer));
    };
    const QString commentedRules = commented(rules, QStringLiteral("<style>\n"), QStringLiteral("\n</style>"),
                                             QStringLiteral("\n.a { color: red; } /* one\ntwo */ .b { x: y; } /* note\n*/ "));
    const QString commentedScript = commented(minified, QStringLiteral("<script>"), QStringLiteral("</script>"),
                                              QStringLiteral(";\nvar a = 1; /* one\ntwo */ b = 2; /* note\n*/ "));
    const auto noteEnd = [](const QString& page) { return double(page.indexOf(QStringLiteral("note")) + 1) / double(page.size()); };
    const struct {
        const char* name;
        const QString& page;
        double share;         // where the caret goes: the end of the line at this share, or of the longest line (< 0)
        bool amid;            // amid the line instead of at its end
        const char* paste;    // put there first as one edit
        std::vector<const char*> keys;
        qint64 beforeEnd = 0;  // that many characters before the end of the line instead
        quint64 keyReads = 256 * 1024;  // characters a key may parse
    } cases[] = {
        {"end tag pasted in a script", script, 0.5, false, "</script>", {"x", "<", "x", "\n", "y", " ", "<", "/", "\""}},
        {"end tag pasted in a style sheet", style, 0.5, false, "</style>", {"x", "<", "\n", "y", " ", "<", "/"}},
        {"one-line script", minified, -1, false, "", {" ", "<", "d", "i", "v", ">", "x", "\n", "\""}},
        // A comment opened there runs to the block's end, and a line break there parts the line:
        // keys after either read to the block's end (below, colours only).
        {"amid a one-line script", minified, -1, true, "", {"a", "b", "/", "2", " ", "x", "y"}},
        // A quote there may move the block's end: the scan for it reads the line (below, colours only).
        {"data: URI", uri, -1, false, "", {"a", "b", ";", " ", "}", "c"}},
        {"amid a data: URI", uri, -1, true, "", {"a", "b", "/", "2", " ", "x"}},
        {"one-line rules", rules, -1, false, "", {"a", " ", "b", "}", "x", "/"}},
        {"one-line server code", php, -1, false, "", {"a", " ", "b", ";", "x"}},
        // Near the block's end tag on the line: the parse reaches it before any old checkpoint.
        {"near a one-line script's end tag", minified, -1, false, "", {"a", "b", "/", "2", " ", "<", "x"}, 30},
        {"near one-line rules' end tag", inlineRules, -1, false, "", {"a", " ", "b", "}", "x", "/"}, 30},
        {"near one-line server code's end", inlinePhp, -1, false, "", {"a", " ", "b", ";", "<", "x"}, 20},
        // Every key there colours the comment to its end on the long line, and the line after it
        // a slice at a time, not to its end: the slice from the comment's end read the rest of
        // the line again (the key's own pass from the first comment's line still reads it once).
        {"before a comment's end amid one-line rules", commentedRules, noteEnd(commentedRules), false, "", {"x", "*", "/", "y", " ", "/", "*", "z"}, 0, 1'000'000},
        {"before a comment's end amid a one-line script", commentedScript, noteEnd(commentedScript), false, "", {"x", "*", "/", "y", "/", "*", "z"}, 0, 1'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTMLView view(c.page.startsWith(QLatin1String("<p>top</p>\n<?php")) ? QStringLiteral("/tmp/keys-after.php") : QStringLiteral("/tmp/keys-after.html"));
        view.resize(600, 400);
        view.show();
        view.setString(c.page);
        view.finishHighlighting();
        const QVTextStorage& text = view.textStorage();
        qint64 line = text.lineOfPosition(qint64(double(c.page.size()) * c.share));
        if (c.share < 0)
            for (qint64 l = 0; l < text.lineCount(); ++l)
                if (text.lineRange(l).length > text.lineRange(line).length) line = l;
        view.setSelectedRange(QVRange(c.amid ? text.lineStart(line) + text.lineRange(line).length / 3 : text.lineContentsEnd(line) - c.beforeEnd, 0));
        if (*c.paste) {
            view.insertText(QString::fromLatin1(c.paste));
            while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
            EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after the paste";
        }
        for (const char* key : c.keys) {
            const quint64 parsed = QVParser::charactersParsed();
            view.insertText(QString::fromLatin1(key));
            // What the key colours at once: its lines from a place or checkpoint near it.
            EXPECT_LE(QVParser::charactersParsed() - parsed, c.keyReads) << "parsed by " << key;
            while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
            EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after " << key;
        }
        // A comment opened amid the long line, a quote, and their undo.
        view.setSelectedRange(QVRange(text.lineStart(line) + text.lineRange(line).length / 4, 0));
        view.insertText(QStringLiteral("/*"));
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after a comment opened amid the line";
        view.insertText(QStringLiteral("z"));
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after a key in it";
        view.undo();
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after its undo";
        view.insertText(QStringLiteral("\n"));
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after a line break amid the line";
        view.setSelectedRange(QVRange(text.lineStart(line) + text.lineRange(line).length / 2, 0));
        view.insertText(QStringLiteral("\""));
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after a quote amid the line";
        view.undo();
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after its undo";
    }
    // A line break typed near the end tag of the one-line script and taken back: a key near the
    // end tag still colours from a checkpoint near it.
    HTMLView view(QStringLiteral("/tmp/keys-after.html"));
    view.resize(600, 400);
    view.show();
    view.setString(minified);
    view.finishHighlighting();
    const auto settle = [&] {
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
    };
    const qint64 endTag = view.textStorage().lineContentsEnd(1) - 9;
    view.setSelectedRange(QVRange(endTag - 30, 0));
    view.insertText(QStringLiteral("\n"));
    settle();
    view.undo();
    settle();
    EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after a line break near the end tag and its undo";
    view.setSelectedRange(QVRange(endTag - 30, 0));
    const quint64 parsed = QVParser::charactersParsed();
    view.insertText(QStringLiteral("x"));
    EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(256 * 1024)) << "a key near the end tag";
    settle();
    EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after a key near the end tag";
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// A template string and a comment of megabytes, in a page's script and in a script file,
// coloured while idle: each slice reads on from where the last one stopped inside the literal,
// never from its start, and the colours equal the one pass over the whole text, also after a
// key deep inside each literal and its undo. So too in a script whose every line begins inside
// a template string or comment begun on the line before (short ones, chained over megabytes),
// with either line end: each line is read from the literal it begins in, not from the chain's
// first line (a chain's line is read with the tail of the one before it), the whole colouring
// reads the page at most about twice, and a key, a line break, their
// undo and redo read about their lines only.
TEST(QVSyntaxHighlightingTextView, IdleSlicesInsideALongLiteralGoOnFromWhereTheLastStopped) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    // Each idle tick colours half a megabyte and walks as much, whatever the machine's speed,
    // and the colouring gets to the script's end after an end tag's undo before the walk has
    // confirmed its places there: the same every run.
    QVSyntaxHighlightingTextView::setIdleBudget(10'000, 512 * 1024);
    const struct {
        const char* path;
        bool page;
        bool chained = false;
        const char* lineBreak = "\n";
        qsizetype size = 1'500'000;  // of each literal (the last row's is short: the table runs long)
        // The first literal's opener and rows (%1: the row), when not the template string's.
        const char* open = nullptr;
        const char* row = nullptr;
        const char* close = nullptr;
        // The page's block, when not a script: its opener, a row of its code (%1: the row), its end.
        const char* block = nullptr;
        const char* code = nullptr;
        const char* blockEnd = nullptr;
    } cases[] = {{"/tmp/long-literals.html", true},
                 {"/tmp/long-literals.js", false},
                 {"/tmp/chained-literals.html", true, true},
                 {"/tmp/chained-literals.js", false, true, "\r\n"},
                 {"/tmp/chained-literals-cr.html", true, true, "\r", 600'000},
                 // Template strings in holes that run over lines, in one template string.
                 {"/tmp/nested-literals.html", true, false, "\n", 1'000'000, "var t = html`\n",
                  "<ul>${items.map(i => html`\n<li>${i} %1</li>\n`)}</ul>\n", "` / 2;\n"},
                 // A string a backslash carries on at the end of every line.
                 {"/tmp/continued-string.html", true, false, "\n", 1'000'000, "var s = \"\\\n",
                  "a line %1 of the string 'x' `y` /* z */ <b> \\\n", "end\" / 2;\n"},
                 // End tags an HTML parser does not take as the script's own, in a template string.
                 {"/tmp/end-tags-in-literal.html", true, false, "\n", 1'000'000, "var t = `\n",
                  "<p>%1</p> </scripts> </scr` + `ipt> <\\/script> </script-x>\n", "` / 2;\n"},
                 // A style sheet's and PHP's quoted strings run on over lines as they stand.
                 {"/tmp/style-string.html", true, false, "\n", 1'000'000, "a::after { content: \"\n",
                  "line %1 of the string 'x' `y` /* z */ <b> { } \\\\\n", "end\"; }\n", "<style>\n", "p.a%1 { margin: 0 %1px; }\n", "</style>\n"},
                 {"/tmp/php-string.php", true, false, "\n", 1'000'000, "$s = \"\n",
                  "line %1 of the string 'x' `y` /* z */ <b> { } ?>\n", "end\" . 2;\n", "<?php\n", "if ($a%1) { return f(%1) / 2; }\n", "?>\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QString page = c.page ? markupRows(16 * 1024) + QString::fromLatin1(c.block ? c.block : "<script>\n") : QString();
        for (int row = 0; row < 200; ++row) page += QString::fromLatin1(c.code ? c.code : "if (a%1) { return f(%1) / 2; }\n").arg(row);
        page += QString::fromLatin1(c.open ? c.open : "var t = `\n");
        const qsizetype literal = page.size();
        // A chain's lines are as long as lines of code: every one is a batch of colours of its own.
        const QString words = QStringLiteral(" and words that run on over the line as far as a line of code would");
        for (int row = 0; page.size() - literal < c.size; ++row)
            page += c.row       ? QString::fromLatin1(c.row).arg(row)
                    : c.chained ? QStringLiteral("row ${v + %1} `code` of 'x' \\` if (a) <b>%2%2\n").arg(row).arg(words)
                                : QStringLiteral("row ${v + `in ${w}`} of 'x' \\` if (a%1) { return f(1); } $ {\n").arg(row);
        page += QString::fromLatin1(c.close ? c.close : "` / 2;\n") + QStringLiteral("var u = 1; /*\n");
        const qsizetype comment = page.size();
        for (int row = 0; page.size() - comment < c.size; ++row)
            page += c.chained ? QStringLiteral("tail %1%2 */ x = `y%2\n z%2` /* a%2\n").arg(row).arg(words)
                              : QStringLiteral("commented 'x' `y` /* %1 * / if (a) {\n").arg(row);
        page += QStringLiteral("*/ / 2 /x/.test(s);\nvar end = `a\nb`;\n");
        if (c.page) page += QString::fromLatin1(c.blockEnd ? c.blockEnd : "</script>\n") + QStringLiteral("<p>end</p>\n");
        page.replace(QStringLiteral("\n"), QString::fromLatin1(c.lineBreak));
        OnePasses onePass;
        HTMLView view(QString::fromLatin1(c.path));
        view.resize(600, 400);
        view.show();
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        // As a file holds them: the line breaks stay the page's own.
        view.setStringAsFileText(page, QString());
        ASSERT_EQ(view.string(), page);
        // The walk over the page's blocks is done first: a slice near the script's end begins at a
        // place in the script it found.
        view.boundaryIndex();
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        QVSyntaxHighlightingTextView::mostParsedBySlice();
        const quint64 opened = QVParser::charactersParsed();
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_LE(QVParser::charactersParsed() - opened, quint64(page.size()) * 5 / 2) << "parsed while idle";
        EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice";
        EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1);
        if (c.page) {
            EXPECT_NE(view.languageOfCharacter(literal + c.size / 2), view.parser().get()) << "the literal's middle is the script's";
        }
        // A quote and a brace, a line break, a hole holding a template string and the script's end
        // tag (which ends the script in a page, the literal going on as markup), typed at a line's
        // start amid each literal, undone and done again: each and the slices after it read on
        // from the stop before it, not from the literal's (or the chain's, or the script's) start.
        for (const qsizetype into : {literal + c.size * 7 / 15, comment + c.size * 7 / 15})
            for (const QString& typed : {QStringLiteral("'{"), QStringLiteral("\n"), QStringLiteral("${`"), QStringLiteral("</script>\n"), QStringLiteral("a </SCRIPT> b"),
                                         QStringLiteral(" </")}) {
                SCOPED_TRACE(std::to_string(into) + " " + typed.toStdString());
                const qint64 at = view.textStorage().lineStart(view.textStorage().lineOfPosition(into));
                view.setSelectedRange(QVRange(at, 0));
                view.scrollRangeToVisible(QVRange(at, 0));
                // A hole and a template string opened in it run on to the page's end: only the
                // colours are looked at.
                const bool counted = typed != u"${`";
                const auto step = [&](const char* what, const std::function<void()>& edit) {
                    QVSyntaxHighlightingTextView::mostParsedBySlice();
                    const quint64 parsed = QVParser::charactersParsed();
                    edit();
                    if (counted) {
                        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(256 * 1024)) << "parsed by the " << what;
                    }
                    while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
                    // In a chain the literal after the edited line's is the same as before it (an
                    // end tag makes the rest of the script markup).
                    if (counted && c.chained && !typed.contains(u'<')) {
                        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(512 * 1024)) << "parsed by the " << what << " and while idle after it";
                    }
                    if (counted) {
                        EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice after the " << what;
                    }
                    EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1) << "after the " << what;
                };
                step("key", [&] { view.insertText(typed); });
                step("undo", [&] { view.undo(); });
                step("redo", [&] { view.redo(); });
                step("second undo", [&] { view.undo(); });
            }
    }
    // A quote typed above a style sheet's, PHP's or a script's many short strings turns every one
    // after it about, over lines where theirs do: an empty string ("") at a line's end becomes the
    // end of one and the start of the next, one run of colours. Each slice reads on from where the last one
    // stopped, never from the block's start, and the colours are one pass's, the quote's undo too.
    const struct {
        const char* path;
        const char* block;
        const char* row;
        const char* blockEnd;
    } turned[] = {{"/tmp/turned-strings.html", "<style>\n", "a.b%1 { background: url(\"x%1.png\") }\na.b%1::after { content: \"\"; }\n", "</style>\n"},
                  {"/tmp/turned-strings.php", "<?php\n", "$a%1 = f(\"x%1\") . '?>';\n$b%1 = \"\";\n", "?>\n"},
                  {"/tmp/turned-strings-script.html", "<script>\n", "var a%1 = \"\" + \"x%1\" + f('');\n", "</script>\n"},
                  // Rows of nothing but "": turned about, the rest of the block is one run of colours.
                  {"/tmp/turned-empty-strings.php", "<?php\n", "$b%1 = \"\";\n", "?>\n"},
                  {"/tmp/turned-empty-strings.html", "<style>\n", "a%1 { content: \"\"; }\n", "</style>\n"}};
    for (const auto& t : turned) {
        SCOPED_TRACE(t.path);
        QString page = markupRows(16 * 1024) + QString::fromLatin1(t.block);
        const qsizetype rows = page.size();
        for (int row = 0; page.size() - rows < 1'500'000; ++row) page += QString::fromLatin1(t.row).arg(row);
        page += QString::fromLatin1(t.blockEnd) + QStringLiteral("<p>end</p>\n");
        OnePasses onePass;
        HTMLView view(QString::fromLatin1(t.path));
        view.resize(600, 400);
        view.show();
        view.setStringAsFileText(page, QString());
        view.finishHighlighting();
        view.boundaryIndex();
        const qint64 at = view.textStorage().lineContentsEnd(view.textStorage().lineOfPosition(rows + 100'000));
        view.setSelectedRange(QVRange(at, 0));
        view.scrollRangeToVisible(QVRange(at, 0));
        for (const auto& [what, edit] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
                 {"quote", [&] { view.insertText(QStringLiteral("\"")); }}, {"undo", [&] { view.undo(); }}}) {
            SCOPED_TRACE(what);
            QVSyntaxHighlightingTextView::mostParsedBySlice();
            const quint64 parsed = QVParser::charactersParsed();
            edit();
            EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(256 * 1024)) << "parsed by the edit";
            // The whole page read again a few times at most, not once a slice.
            const quint64 bound = quint64(page.size()) * 4;
            while (view.highlightedLength() < view.length() && QVParser::charactersParsed() - parsed <= bound) QCoreApplication::processEvents();
            EXPECT_LE(QVParser::charactersParsed() - parsed, bound) << "parsed by the edit and while idle after it";
            while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
            // The first slice after the edit reads its literals from the edit on, side by side.
            EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(512 * 1024)) << "parsed by one slice";
            EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1);
        }
    }
    // A tag or comment of megabytes of the page's own markup, opened by what is typed above a
    // long text: "</" above one without a ">" (quoted values in it run over lines), "<!--" above
    // one without a "-->" (with one far below, with either line end, or none before the page's
    // end). Its slices, and keys at a line's start deep inside it (a letter, a quote, a ">", a
    // block's end tag, a comment's start and end), their undo and redo, read on from the stop
    // kept before them, not from its "<"; in a comment, what leaves its end where it was colours
    // its lines and no more.
    const struct {
        const char* name;
        const char* opener;
        const char* row;
        const char* after;
        bool comment = false;
        const char* lineBreak = "\n";
        const char* inPage = "";  // what stands before the rows from the start
    } tags[] = {
        {"end tag", " </", "row %1 has \"a value\nthat\" runs on, and' so on\n", "</pre> tail <b>x</b>\n"},
        {"comment", " <!--", "<p class=\"c\">row %1</p> has \"a value\nthat\" runs -- on, and' <b>so</b> - -> on\n", "--> tail <b>x</b>\n", true},
        {"comment, CRLF", " <!--", "<p class=\"c\">row %1</p> has \"a value\nthat\" runs -- on, and' <b>so</b> - -> on\n", "--> tail <b>x</b>\n", true, "\r\n"},
        {"unclosed comment", " <!--", "<p class=\"c\">row %1</p> has 'a value' -- <b>so</b> on -\n", "tail <b>x</b>\n", true},
        // Every line a server block, then a comment it leaves open: each line begins inside one.
        {"server blocks before open comments", " <!--", "<?php echo %1; ?> <!--\n", "tail <b>x</b>\n", true},
        // A tag of megabytes in the page from the start, nothing typed above it: the slices that
        // coloured it kept no stop near the keys, and no edit before them left the walk's places
        // in it unsure.
        {"open tag from the start", "", "  data-a=\"%1\" data-b='2' c=x d\n", ">x</div> tail <b>x</b>\n", false, "\n", "<div\n"},
    };
    for (const auto& tag : tags) {
        SCOPED_TRACE(tag.name);
        QString text = markupRows(16 * 1024) + QStringLiteral("<pre>\n") + QString::fromLatin1(tag.inPage);
        const qsizetype rows = text.size();
        for (int row = 0; text.size() - rows < 1'500'000; ++row) text += QString::fromLatin1(tag.row).arg(row);
        text += QString::fromLatin1(tag.after) + QStringLiteral("</pre>\n<p>end</p>\n");
        text.replace(QStringLiteral("\n"), QString::fromLatin1(tag.lineBreak));
        OnePasses onePass;
        HTMLView view(QStringLiteral("/tmp/long-tag.html"));
        view.resize(600, 400);
        view.show();
        view.setStringAsFileText(text, QString());
        view.finishHighlighting();
        // The walk over the page is done, as it is a while after opening.
        view.boundaryIndex();
        const qint64 lt = view.textStorage().lineStart(view.textStorage().lineOfPosition(rows + 100'000));
        view.setSelectedRange(QVRange(lt, 0));
        quint64 parsed = QVParser::charactersParsed();
        if (*tag.opener) view.insertText(QString::fromLatin1(tag.opener));
        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(256 * 1024)) << "parsed by the opener typed";
        QVSyntaxHighlightingTextView::mostParsedBySlice();
        const quint64 lookedBack = QVSyntaxHighlightingTextView::charactersLookedBack();
        while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
        EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice inside the tag";
        // Nor does each slice look back over the tag's lines for a line to begin at.
        EXPECT_LE(QVSyntaxHighlightingTextView::charactersLookedBack() - lookedBack, quint64(text.size())) << "looked back by the slices inside the tag";
        EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1) << "after the opener typed";
        for (const char* typed : {"x", "\"", "a > b", "</pre>\n", "<!-- ", "-->"})
            for (const qsizetype into : {700'000, 701'000}) {
                SCOPED_TRACE(std::string(typed) + " at " + std::to_string(into));
                const qint64 at = view.textStorage().lineStart(view.textStorage().lineOfPosition(rows + into));
                view.setSelectedRange(QVRange(at, 0));
                view.scrollRangeToVisible(QVRange(at, 0));
                // What leaves a comment's end where it was changes nothing after its lines.
                const bool endStays = tag.comment && !std::string_view(typed).ends_with("-->");
                const auto step = [&](const char* what, const std::function<void()>& edit, bool bounded) {
                    QVSyntaxHighlightingTextView::mostParsedBySlice();
                    parsed = QVParser::charactersParsed();
                    edit();
                    EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(256 * 1024)) << "parsed by the " << what;
                    while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
                    if (bounded) {
                        EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(64 * 1024)) << "parsed by the " << what << " and while idle after it";
                    }
                    EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice after the " << what;
                    EXPECT_EQ(firstDifferenceFromOnePass(view, &onePass), -1) << "after the " << what;
                };
                step("key", [&] { view.insertText(QString::fromLatin1(typed)); }, endStays);
                step("undo", [&] { view.undo(); }, endStays);
                step("redo", [&] { view.redo(); }, endStays);
                step("second undo", [&] { view.undo(); }, endStays);
            }
    }
    // A heredoc and a nowdoc of megabytes in a PHP block, their lines holding "?>", quotes and
    // comment starts: the slices, keys at a line's start deep inside (a letter, " </", "?>", a
    // closing line), the closing line taken away and put back, and the label typed again letter
    // by letter above the body, with their undo and redo, read on from a stop or place near
    // them, not from the opener.
    const struct {
        const char* open;
        const char* label;
    } docs[] = {{"$x = <<<EOT\n", "EOT"}, {"$y = f(<<<'EOT'\n", "EOT"}};
    for (const auto& d : docs) {
        SCOPED_TRACE(d.open);
        QString php = markupRows(16 * 1024) + QStringLiteral("<?php\n");
        for (int row = 0; php.size() < 100'000; ++row) php += QStringLiteral("if ($a%1) { echo \"?>\"; }\n").arg(row);
        const qsizetype opener = php.size();
        php += QString::fromLatin1(d.open);
        const qsizetype body = php.size();
        for (int row = 0; php.size() - body < 1'500'000; ++row)
            php += QStringLiteral("EOT%1 <?xml version=\"1.0\"?> row 'q \"x /* {$a} ?>\n").arg(row);
        const qsizetype closing = php.size();
        php += QStringLiteral("EOT;\necho 1; // x\n?>\n<p>end</p>\n");
        OnePasses onePass;
        HTMLView page(QStringLiteral("/tmp/long-heredoc.php"));
        page.resize(600, 400);
        page.show();
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        page.setString(php);
        page.boundaryIndex();
        QCoreApplication::processEvents();
        // A jump a megabyte past the colouring paints what it shows without colouring up to it.
        const qint64 far = page.textStorage().lineStart(page.textStorage().lineOfPosition(body + 1'000'000));
        page.setSelectedRange(QVRange(far, 0));
        page.scrollRangeToVisible(QVRange(far, 0));
        const quint64 beforePaint = QVParser::charactersParsed();
        QCoreApplication::processEvents();
        EXPECT_LE(QVParser::charactersParsed() - beforePaint, quint64(600 * 1024)) << "parsed by the paint after the jump";
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        QVSyntaxHighlightingTextView::mostParsedBySlice();
        const quint64 opened = QVParser::charactersParsed();
        while (page.highlightedLength() < page.length()) QCoreApplication::processEvents();
        EXPECT_LE(QVParser::charactersParsed() - opened, quint64(php.size()) * 5 / 2) << "parsed while idle";
        EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice";
        EXPECT_EQ(firstDifferenceFromOnePass(page, &onePass), -1);
        const auto step = [&](const std::string& what, const std::function<void()>& edit) {
            SCOPED_TRACE(what);
            QVSyntaxHighlightingTextView::mostParsedBySlice();
            const quint64 parsed = QVParser::charactersParsed();
            const quint64 walked = QVSyntaxHighlightingTextView::charactersWalkedAhead();
            edit();
            EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(256 * 1024)) << "parsed by the edit";
            EXPECT_LE(QVSyntaxHighlightingTextView::charactersWalkedAhead() - walked, quint64(256 * 1024)) << "walked by the edit";
            while (page.highlightedLength() < page.length()) QCoreApplication::processEvents();
            EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice after it";
            EXPECT_EQ(firstDifferenceFromOnePass(page, &onePass), -1);
        };
        const auto undoRedo = [&](const std::string& what) {
            step(what + ", undone", [&] { page.undo(); });
            step(what + ", redone", [&] { page.redo(); });
            step(what + ", undone again", [&] { page.undo(); });
        };
        for (const char* typed : {"x", " </", "?>\n", "\"", "EOT;\n"}) {
            const qint64 at = page.textStorage().lineStart(page.textStorage().lineOfPosition(body + 700'000));
            page.setSelectedRange(QVRange(at, 0));
            page.scrollRangeToVisible(QVRange(at, 0));
            step(std::string("typed ") + typed, [&] { page.insertText(QString::fromLatin1(typed)); });
            undoRedo(typed);
        }
        page.setSelectedRange(QVRange(closing, 5));
        page.scrollRangeToVisible(QVRange(closing, 0));
        step("closing line taken away", [&] { page.insertText(QString()); });
        undoRedo("closing line taken away");
        // Its label taken away, then typed again letter by letter.
        const qint64 label = opener + QString::fromLatin1(d.open).indexOf(QLatin1String(d.label));
        page.setSelectedRange(QVRange(label, qint64(qstrlen(d.label))));
        page.scrollRangeToVisible(QVRange(label, 0));
        step("label taken away", [&] { page.insertText(QString()); });
        for (const char* letter = d.label; *letter; ++letter)
            step(std::string("label letter ") + *letter, [&] { page.insertText(QString(QLatin1Char(*letter))); });
        EXPECT_EQ(page.string(), php);
    }
    QVSyntaxHighlightingTextView::setIdleBudget(8, 0);
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// Lines drawn far ahead of the colouring inside a template string, comment or heredoc that began
// further back than the look-back: painted as once coloured, or in the plain text colour, never as
// code or markup.
TEST(QVSyntaxHighlightingTextView, LinesPaintedAheadInsideAVeryLongLiteralAreRightOrPlain) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const struct {
        const char* open;
        const char* row;  // %1: the row
        const char* close;
    } cases[] = {
        {"var t = `\n", "row ${v} of 'x' if (a%1) { return f(1); } var q = 2;\n", "`;\n"},
        {"/*\n", "commented 'x' if (a%1) { return f(1); } var q = 2;\n", "*/\n"},
        {"<!--\n", "commented <b>x</b> \"q\" <a href='%1'> &amp; -- > -\n", "-->\n"},
        {"<p title=\"\n", "quoted <b>x</b> 'q' <a href=%1> &amp; >\n", "\">\n"},
        {"<?php\n$x = <<<EOT\n", "<b>x</b> 'q' {$a['%1']} $v ?> /* EOT_ <!-- EOTS\n", "EOT;\n?>\n"},
        {"<?php\r\n$x = <<<'EOT'\r\n", "if ($a[%1]) { return 'x'; } ?> <b>x</b> // EOTx\r\n", "  EOT;\r\n?>\r\n"},
        {"<?php\r\nf(<<<\"EOT\"\r\n", "<p class=\"c\">%1</p> ${v} ?> # EOT1\r\n", "EOT);\r\n?>\r\n"},
        // Short blocks, each opening after the walk's last place before it, with "?>" in a heredoc.
        {"<p>\n", "<?php\n$feed = <<<XML\n<?xml version=\"1.0\"?><rss>\n<title>%1 ?></title>\n<link>/%1 ?></link>\n</rss>\nXML;\necho $feed; ?>\n<ul><li>%1</li></ul>\n", "</p>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        qsizetype literal = 0;
        const QString page = pageWithALongLiteral(64 * 1024, 2'300'000, c.open, c.row, 600'000, c.close, &literal);
        HTMLView coloured(QStringLiteral("/tmp/long-literal.html"));
        coloured.setString(page);
        coloured.finishHighlighting();
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        HTMLView view(QStringLiteral("/tmp/long-literal.html"));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        QCoreApplication::processEvents();
        ASSERT_FALSE(view.boundaryIndex().places().empty());
        const QString plain = view.standardAttributes().value(QVTextStorage::ForegroundColorAttribute).value<QColor>().name();
        for (const qsizetype into : {100'000, 500'000}) {
            SCOPED_TRACE(into);
            const qint64 at = view.textStorage().lineStart(view.textStorage().lineOfPosition(literal + into));
            view.setSelectedRange(QVRange(at, 0));
            view.scrollRangeToVisible(QVRange(at, 0));
            QCoreApplication::processEvents();
            ASSERT_LT(view.highlightedLength(), at);
            // The lines above it on the screen too: the paint begins at the first of them.
            const QVTextStorage& shownText = view.textStorage();
            int wrong = 0;
            for (qint64 i = shownText.lineStart(std::max<qint64>(0, shownText.lineOfPosition(at) - 40)); i < at + 200; ++i) {
                const QString shown = colourAt(view.textStorage(), i);
                wrong += shown != colourAt(coloured.textStorage(), i) && shown != plain;
            }
            EXPECT_EQ(wrong, 0) << "characters painted in other colours than once coloured, nor plain";
        }
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
    }
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// Ahead of the colouring, a key deep inside a template string or comment of megabytes settles
// its language by a walk from a place the walk over the blocks kept inside that literal, near the
// key, not from the literal's start; so does the next key a little further on, and the colours
// come out as one pass over the text gives them.
TEST(QVSyntaxHighlightingTextView, AKeyAheadOfColouringDeepInALongLiteralWalksFromAPlaceInIt) {
    const struct {
        const char* open;
        const char* row;
        const char* close;
    } cases[] = {
        {"var t = `\n", "row ${v + `in ${w}`} of 'x' \\` $ { /* <b> */\n", "`;\n"},
        {"/*\n", "commented 'x' `y` /* * / <b> if (a) {\n", "*/\n"},
        {"<!--\n", "commented <b>x</b> \"q\" <script> -- > -\n", "-->\n"},
        {"<p title=\"\n", "quoted <b>x</b> 'q' <script> >\n", "\">\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        qsizetype literal = 0;
        const QString page = pageWithALongLiteral(16 * 1024, 100'000, c.open, c.row, 3'000'000, c.close, &literal);
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        HTMLView view(QStringLiteral("/tmp/long-literal-ahead.html"));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        QCoreApplication::processEvents();
        ASSERT_FALSE(view.boundaryIndex().places().empty());
        for (const qsizetype into : {2'500'000, 2'520'000}) {
            const qint64 at = view.textStorage().lineStart(view.textStorage().lineOfPosition(literal + into));
            view.setSelectedRange(QVRange(at + 4, 0));
            view.scrollRangeToVisible(QVRange(at, 0));
            QCoreApplication::processEvents();
            ASSERT_LT(view.highlightedLength(), at);
            view.setFocus();
            const quint64 walked = QVSyntaxHighlightingTextView::charactersWalkedAhead();
            QTest::keyClicks(&view, " ");
            EXPECT_LE(QVSyntaxHighlightingTextView::charactersWalkedAhead() - walked, quint64(4 * QVBoundaryIndex::Spacing))
                << "walked for the key at " << into;
        }
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        view.finishHighlighting();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1);
    }
}

// Keys deep inside a coloured template string or comment that began far back: letters and
// blanks amid the literal's own text cost what their line costs, and everything else typed there
// (a backtick, code in ${}, a line's first word, a quote) is coloured as the whole text would be.
TEST(QVSyntaxHighlightingTextView, KeysDeepInsideALongLiteralReadOnlyTheirLines) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const struct {
        const char* open;
        const char* close;
        const char* after;  // the edit goes after the first of these on the row
        int remove;         // characters taken away there
        const char* typed;
        bool cheap;
    } cases[] = {
        {"var t = `\n", "`;\n", "of", 0, "x", true},
        {"var t = `\n", "`;\n", "of", 0, " ab cd", true},
        {"var t = `\n", "`;\n", "${v} o", 1, "", true},
        {"/*\n", "*/\n", "of", 0, "q 7", true},
        {"var t = `\n", "`;\n", "of", 0, "`", false},
        {"var t = `\n", "`;\n", "${v", 0, "if", false},
        {"var t = `\n", "`;\n", "r", 0, "x", false},
        {"/*\n", "*/\n", "rows", 0, "*/", false},
        {"var t = `\n", "`;\n", "'", 0, "z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open) + " after " + c.after + " typed " + c.typed);
        QString page = markupRows(16 * 1024) + QStringLiteral("<script>\n");
        for (int row = 0; page.size() < 100'000; ++row) page += QStringLiteral("if (a%1) { return f(%1); }\n").arg(row);
        page += QString::fromLatin1(c.open);
        const qsizetype literal = page.size();
        for (int row = 0; page.size() - literal < 200'000; ++row)
            page += QStringLiteral("rows ${v} of 'x' if (a%1) { return f(1); } var q = 2;\n").arg(row);
        page += QString::fromLatin1(c.close) + QStringLiteral("var end = 1;\n</script>\n<p>end</p>\n");
        HTMLView view(QStringLiteral("/tmp/long-literal.html"));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        view.finishHighlighting();
        const qint64 row = view.textStorage().lineStart(view.textStorage().lineOfPosition(literal + 180'000));
        const qint64 at = page.indexOf(QString::fromLatin1(c.after), row) + qint64(qstrlen(c.after));
        view.setSelectedRange(QVRange(at, c.remove));
        const quint64 parsed = QVParser::charactersParsed();
        view.insertText(QString::fromLatin1(c.typed));
        if (c.cheap) {
            EXPECT_LE(QVParser::charactersParsed() - parsed, quint64(4096)) << "parsed by the key";
        }
        view.finishHighlighting();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after the key";
        view.undo();
        view.finishHighlighting();
        EXPECT_EQ(firstDifferenceFromOnePass(view), -1) << "after its undo";
    }
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// Pastes ask nothing of the language, so several in a row each leave the places after them
// unconfirmed: on a coloured page of paragraphs, "x" pasted at a quarter and an opener that
// nothing closes at half, then " <div>" typed at the end ahead of the colouring: the typing aids
// take the end for the block the final colours make it (no end tag put in), as once coloured.
TEST(QVSyntaxHighlightingTextView, PastesOneAfterAnotherLeaveTheAnswerAtTheEndTheColouredOne) {
    QString page;
    for (int row = 0; page.size() < 3'000'000; ++row) page += QStringLiteral("<p class=\"row\">Row %1 of the list</p>\n").arg(row);
    for (const char* opener : {"<script>", "<style>"}) {
        SCOPED_TRACE(opener);
        QString typed[2];
        for (const bool coloured : {false, true}) {
            auto view = std::make_unique<HTMLView>(QStringLiteral("/tmp/pastes.html"));
            view->resize(600, 400);
            view->show();
            view->setString(page);
            view->finishHighlighting();
            QCoreApplication::processEvents();
            struct Held {
                Held() { QVSyntaxHighlightingTextView::holdIdleColouring(true); }
                ~Held() { QVSyntaxHighlightingTextView::holdIdleColouring(false); }
            } held;
            const std::pair<qint64, const char*> pastes[] = {{page.size() / 4, "x"}, {page.size() / 2, opener}};
            for (const auto& [at, text] : pastes) {
                QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
                view->setSelectedRange(QVRange(page.lastIndexOf(u'\n', at) + 1, 0));
                view->paste();
            }
            if (coloured) view->finishHighlighting();
            view->setSelectedRange(QVRange(view->length(), 0));
            view->setFocus();
            QTest::keyClicks(view.get(), " <div>");
            if (!coloured) {
                EXPECT_LT(view->highlightedLength(), view->length() - 64) << "ahead of colouring";
            }
            view->finishHighlighting();
            typed[coloured] = view->string().right(64);
        }
        EXPECT_EQ(typed[0], typed[1]);
        EXPECT_TRUE(typed[0].endsWith(QLatin1String(" <div>"))) << typed[0].toStdString();
    }
    // A moment of idle time after the pastes confirms the places past them ahead of the
    // colouring, so that the key at the end walks from a place near it, not from the paste. Each
    // idle tick colours and walks a fixed count of characters (the time bound never binds), so
    // the outcome is the same on any machine: the walk skips what the "x" left alike and reads
    // the half after the opener, while the colouring has the three quarters after the "x".
    struct Budget {
        Budget() { QVSyntaxHighlightingTextView::setIdleBudget(1'000'000, 64 * 1024); }
        ~Budget() { QVSyntaxHighlightingTextView::setIdleBudget(8, 0); }
    } budget;
    {
        HTMLView view(QStringLiteral("/tmp/pastes.html"));
        view.resize(600, 400);
        view.show();
        view.setString(page);
        view.finishHighlighting();
        for (const auto& [at, text] : {std::pair<qint64, const char*>{page.size() / 4, "x"}, {page.size() / 2, "<script>"}}) {
            view.setSelectedRange(QVRange(page.lastIndexOf(u'\n', at) + 1, 0));
            QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
            view.paste();
        }
        ASSERT_LT(view.boundaryIndex().certainUpTo(), view.length());
        for (int i = 0; i < 100'000 && view.highlightedLength() < view.length() &&
                        view.boundaryIndex().certainUpTo() < view.length(); ++i)
            QCoreApplication::processEvents();
        EXPECT_LT(view.highlightedLength(), view.length() - 64) << "the colouring got to the end first";
        QVSyntaxHighlightingTextView::holdIdleColouring(true);
        view.setSelectedRange(QVRange(view.length(), 0));
        view.setFocus();
        const quint64 walked = QVSyntaxHighlightingTextView::charactersWalkedAhead();
        QTest::keyClicks(&view, " ");
        EXPECT_LE(QVSyntaxHighlightingTextView::charactersWalkedAhead() - walked, quint64(4 * QVBoundaryIndex::Spacing));
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
    }
    {
        // A backquote pasted near the top of a long script opens a literal that runs on to its
        // end: each idle tick reads a bounded stretch past it (2 MB at most), not the megabytes
        // to the literal's end, and goes on from where the last one stopped rather than reading
        // the same stretch again.
        QString script = QStringLiteral("<p>a</p>\n<script>\n");
        for (int row = 0; script.size() < 12'000'000; ++row) script += QStringLiteral("var v%1 = f(%1);\n").arg(row);
        script += QStringLiteral("</script>\n");
        HTMLView view(QStringLiteral("/tmp/pastes.html"));
        view.resize(600, 400);
        view.show();
        view.setString(script);
        view.finishHighlighting();
        QCoreApplication::processEvents();
        const qint64 pasted = script.indexOf(u'\n', 1'000'000) + 1;
        view.setSelectedRange(QVRange(pasted, 0));
        QGuiApplication::clipboard()->setText(QStringLiteral("`\n"));
        const quint64 walked = QVSyntaxHighlightingTextView::charactersWalkedAhead();
        view.paste();
        quint64 mostByATick = 0;
        for (int i = 0; i < 20'000 && view.highlightedLength() < view.length(); ++i) {
            const quint64 before = QVSyntaxHighlightingTextView::charactersWalkedAhead();
            QCoreApplication::processEvents();
            mostByATick = std::max(mostByATick, QVSyntaxHighlightingTextView::charactersWalkedAhead() - before);
        }
        EXPECT_EQ(view.highlightedLength(), view.length());
        EXPECT_LE(mostByATick, quint64(2 * 1024 * 1024)) << "walked by one tick";
        EXPECT_LE(QVSyntaxHighlightingTextView::charactersWalkedAhead() - walked, quint64(view.length() - pasted + 2 * 1024 * 1024))
            << "walked while idle";
    }
}

// Idle colouring and the walk confirming places after edits stop wherever a tick's budget runs
// out (in characters here, so that the stops do not depend on the machine) and go on from there
// at the next tick: on each page shape, with edits that open and close literals, comments and
// blocks typed while they run, the colours and block ends come out as one pass over the whole
// text gives them, and every certain place is one of the walk from the top, whatever the budget.
TEST(QVSyntaxHighlightingTextView, IdleTicksOfAnyBudgetColourAndPlaceLikeAFreshView) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    auto script = [](const QString& middle) {
        QString page = markupRows(16 * 1024) + QStringLiteral("<script>\n");
        for (int row = 0; page.size() < 200'000; ++row) page += QStringLiteral("if (a%1 < b) { s = \"<p>\" + f(%1) / 2; }\n").arg(row);
        page += middle;
        for (int row = 0; page.size() < 1'250'000; ++row) page += QStringLiteral("var v%1 = '</b>' + g(%1); // x\n").arg(row);
        return page + QStringLiteral("</script>\n") + markupRows(8 * 1024);
    };
    auto repeated = [](const char* open, const char* row, const char* close) {
        QString literal = QString::fromLatin1(open);
        while (literal.size() < 900'000) literal += QString::fromLatin1(row);
        return literal + QString::fromLatin1(close);
    };
    QString style = QStringLiteral("<style>\n");
    for (int row = 0; style.size() < 1'200'000; ++row) style += QStringLiteral("p.c%1 { color: red; content: \"</p>\"; } /* c */\n").arg(row);
    style += QStringLiteral("</style>\n<p>end</p>\n");
    QString styleComment = QStringLiteral("<style>\np { color: red }\n") + repeated("/*\n", " comment { } \" ' url( </p>\n", "*/\n");
    styleComment += QStringLiteral("p { color: red }\n</style>\n<p>end</p>\n");
    QString crlf = script(repeated("var t = `\n", "row ${v} 'x' \\` $ {\n", "`;\n") + repeated("/*\n", "commented 'x' `y` <b>\n", "*/\n"));
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QString htmlComment = markupRows(16 * 1024) + QStringLiteral("<p>x</p>\n<!--") +
                          repeated("", "<p class=\"c\">row ' \" </p> -- - > <script>s = 1</script> <style>\n", "-->") +
                          QStringLiteral(" tail <b>x</b>\n") + markupRows(8 * 1024);
    // everyLine: the walk keeps a place every few spacings all through the page, however deep
    // inside literals (ahead of the colouring a key walks from one near it). inScript: where the
    // page's script holds this text, the walk says so from the start.
    const struct {
        const char* name;
        QString page;
        bool slicesBounded = false;  // no idle slice parses back to where a comment began
        bool placesThroughout = false;
        bool everyLine = false;
        const char* inScript = nullptr;
    } shapes[] = {
        {"long template string", script(repeated("var t = `\n", "row ${v + `in ${w}`} of 'x' \\` $ {\n", "`;\n"))},
        {"long comment", script(repeated("var u = 1; /*\n", "commented 'x' `y` /* * / <b>\n", "*/\n"))},
        {"chained template strings", script(repeated("var t = `\n", "row ${v + 1} `code` of 'x' \\` <b>\n", "`;\n"))},
        {"chained template strings in holes", script(repeated("var t = ` x ${ `in\n", "ner` } tail ` code ` more ${ `in\n", "ner` } `;\n"))},
        {"chained comments, crlf", script(repeated("var u = 1; /*\r\n", "tail */ x = `y\r\n z` /* a\r\n", "*/\r\n"))},
        {"one script", script(QString())},
        {"one style sheet", style},
        {"many blocks", markupRows(1'200'000)},
        {"regular expressions", script(repeated("", "x = a.replace(/[/*`'\"]+/g, '') / 2; y = /\\/\\*[^*]*\\*\\//.test(s) ? `a` : \"b\"; z = q /2/ 1;\n", ""))},
        {"strings over lines", script(repeated("", "var s = \"a \\\" b \\\\\" + 'c \\' d \\\\' + \"cont \\\nnext line in string /* ` \" ;\n", ""))},
        {"long style comment", styleComment},
        {"CRLF", crlf},
        {"long end tag", markupRows(16 * 1024) + QStringLiteral("<pre>\n</") + repeated("", "row of \"a value\nthat\" runs <b on, and' so\n", "") +
                             QStringLiteral("> tail <b>x</b>\n</pre>\n") + markupRows(8 * 1024)},
        {"quoted value over lines", markupRows(16 * 1024) + QStringLiteral("<div title=\"") + repeated("", "a row <b> of the value ' </p> x\n", "") +
                             QStringLiteral("\" id=x> tail <b>x</b>\n</div>\n") + markupRows(8 * 1024)},
        {"open lt before text", markupRows(16 * 1024) + QStringLiteral("<pre>\n<") + repeated("", "row of text with 'quote and = signs \" x\n", "") +
                             QStringLiteral("</pre>\n") + markupRows(8 * 1024)},
        {"open comment", markupRows(16 * 1024) + QStringLiteral("<pre>\n<!--") + repeated("", "row of text < b > ' \" -- - >\n", "") +
                             QStringLiteral("</pre>\n") + markupRows(8 * 1024), true},
        {"long comment", htmlComment, true},
        {"long comment CRLF", QString(htmlComment).replace(QLatin1Char('\n'), QStringLiteral("\r\n")), true},
        {"open script tag", markupRows(16 * 1024) + QStringLiteral("<script src=\"a.js\"\n") + repeated("", "data-x=\"v\nw\" data-y='q' z\n", "") +
                             QStringLiteral("> var a = '</p>'; </script>\n") + markupRows(8 * 1024)},
        {"end tag in script", script(QStringLiteral("x = a </") + repeated("", "row of code \" s ' t ` u\n", "") + QStringLiteral(">\n"))},
        {"long end tag CRLF", QString(markupRows(16 * 1024) + QStringLiteral("<pre>\n</") + repeated("", "row of \"a value\nthat\" runs <b on, and' so\n", "") +
                             QStringLiteral("> tail <b>x</b>\n</pre>\n") + markupRows(8 * 1024)).replace(QLatin1Char('\n'), QStringLiteral("\r\n"))},
        {"long heredoc", markupRows(16 * 1024) + QStringLiteral("<?php\n$x = <<<EOT\n") + repeated("", "EOT1 <?xml v=\"1\"?> 'q \"x /* ?>\n", "") +
                             QStringLiteral("  EOT;\necho 1;\n?>\n") + markupRows(200 * 1024), false, true},
        {"long nowdoc", markupRows(16 * 1024) + QStringLiteral("<?php\n$x = <<<'EOT'\r\n") + repeated("", "EOT1 <?xml v=\"1\"?> 'q \"x /* ?>\r\n", "") +
                             QStringLiteral("EOT; ?>\n") + markupRows(200 * 1024), false, true},
        {"textarea single quotes", markupRows(16 * 1024) + QStringLiteral("<textarea>\n</textarea x='") + repeated("", "a row \" > of text\n", "") +
                             QStringLiteral("'>\n<p>x</p>\n") + markupRows(8 * 1024)},
        {"template strings in holes over lines",
         script(repeated("var t = html`\n", "<ul>${items.map(i => html`\n<li>${i} ${{a: \"b\\\nc}\"}.a}</li>\n`)}</ul>\n", "`;\n")), false, false, true},
        {"strings a backslash carries on", script(repeated("var s = \"\\\n", "a line 'x' `y` /* z */ </b> \\\n", "end\";\n")), false, false, true},
        {"end tags spelt otherwise in a template string",
         script(repeated("var t = `\n", "<p>${n}</p> </scripts> </scr` + `ipt> <\\/script> </script-x>\n", "`; var tail = 1;\n")), false, false, true,
         "var tail"},
        // Units of nested templates, each ending in a line comment that holds an end tag no HTML
        // parser takes as the script's, in a script the page does not close, too short for the
        // walk's places (as a long page is before its walk is done): each slice goes on inside the
        // script, not from its opener.
        {"template units short of places",
         markupRows(16 * 1024) + QStringLiteral("<script>\n") +
             QStringLiteral("const view = (items) => html`\n  <ul class=\"list\" data-x='{{'>\n    ${items.map(i => html`<li title=\"${i.t /* } ` */}\">\n"
                            "      ${i.kids ? html`<ol>${i.kids.map(k => html`<b>${k.name.replace(/[`}{]+/g, '}')}</b>`)}</ol>` : '`'}\n"
                            "      <!-- } ${'}'} -->\n    </li>`)}\n    ${ // a comment with ` and }\n"
                            "      \"<\\/script>\" + '${' + `}${`${\"`\"}`}` }\n  </ul>`;\n"
                            "var s = 'one \\\ntwo \\\\\\\nthree'; var t = \"a\\\nb\"; // </script-x>\n")
                 .repeated(1'000),
         true},
    };
    const char* const typed[] = {"x", "\n", "'", "\"", "`", "/*", "*/", "</script>\n", "<script>\n", "${", "<style>", "-->", "</style>\n", " </", ">", "<", "<!--", "<pre>\n", "\r\n"};
    const qint64 budgets[] = {3'000, 40'000, 0};
    for (const auto& shape : shapes) {
        for (const qint64 budget : budgets) {
            SCOPED_TRACE(std::string(shape.name) + ", budget " + std::to_string(budget));
            QVSyntaxHighlightingTextView::setIdleBudget(budget > 0 ? 1000 : 1, budget);
            if (shape.slicesBounded) {
                // Left to the ticks alone, the colouring reads a long comment a slice at a time.
                HTMLView idle(QStringLiteral("/tmp/budgets.html"));
                idle.setString(shape.page);
                QVSyntaxHighlightingTextView::mostParsedBySlice();
                for (int i = 0; i < 2'000'000 && idle.highlightedLength() < idle.length(); ++i) QCoreApplication::processEvents();
                EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(256 * 1024)) << "parsed by one slice";
            }
            // Not shown: what a paint would colour at once stays the ticks' to colour.
            HTMLView view(QStringLiteral("/tmp/budgets.html"));
            view.setString(shape.page);
            if (shape.inScript) {
                EXPECT_NE(view.languageOfCharacter(shape.page.indexOf(QString::fromLatin1(shape.inScript))), view.parser().get());
            }
            std::mt19937 random(unsigned(budget + shape.page.size()));
            for (int edit = 0; edit < 6; ++edit) {
                // A little idle time, less than it takes to colour everything.
                for (int i = std::uniform_int_distribution<int>(0, 40)(random); i > 0; --i) QCoreApplication::processEvents();
                const qint64 at = std::uniform_int_distribution<qint64>(0, view.length() - 1)(random);
                const int choice = std::uniform_int_distribution<int>(0, int(std::size(typed)))(random);
                view.setSelectedRange(QVRange(at, choice == int(std::size(typed)) ? std::min<qint64>(view.length() - at, 12) : 0));
                view.insertText(choice == int(std::size(typed)) ? QString() : QString::fromLatin1(typed[choice]));
                // A line break is undone at once as often as not, or a little later.
                if (choice < int(std::size(typed)) && typed[choice] == std::string_view("\n") && random() % 2) {
                    for (int i = std::uniform_int_distribution<int>(0, 2)(random); i > 0; --i) QCoreApplication::processEvents();
                    view.undo();
                }
            }
            for (int i = 0; i < 2'000'000 && view.highlightedLength() < view.length(); ++i) QCoreApplication::processEvents();
            ASSERT_EQ(view.highlightedLength(), view.length());
            // The walk confirming the places goes on while idle until it is done or gives up.
            qint64 certain = -1;
            for (int still = 0; still < 50; ++still) {
                QCoreApplication::processEvents();
                if (view.boundaryIndex().certainUpTo() != certain) still = 0;
                certain = view.boundaryIndex().certainUpTo();
            }
            EXPECT_EQ(firstDifferenceFromOnePass(view), -1);
            const QString text = view.string();
            const std::vector<QVWalkPlace> walk = placesFromTheTop(*view.parser(), text);
            if (shape.everyLine) {
                qint64 gap = 0;
                for (size_t k = 1; k < walk.size(); ++k) gap = std::max(gap, walk[k].position - walk[k - 1].position);
                EXPECT_LE(gap, 4 * QVBoundaryIndex::Spacing) << "between two places of the walk";
            }
            qint64 previous = 0;
            for (const QVWalkPlace& place : view.boundaryIndex().places()) {
                if (place.position > view.boundaryIndex().certainUpTo()) break;
                // A body of lines (a heredoc's too) has places all through it.
                if (shape.placesThroughout) {
                    EXPECT_LT(place.position - previous, 3 * QVBoundaryIndex::Spacing) << "no place before " << place.position;
                }
                previous = place.position;
                auto found = std::lower_bound(walk.begin(), walk.end(), place,
                                              [](const QVWalkPlace& a, const QVWalkPlace& b) { return a.position < b.position; });
                while (found != walk.end() && found->position == place.position && !(*found == place)) ++found;
                ASSERT_TRUE(found != walk.end() && *found == place) << place.position << " is no place of the walk";
            }
        }
    }
    QVSyntaxHighlightingTextView::setIdleBudget(8, 0);
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

TEST(QVSyntaxHighlightingTextView, HighlightingOffOrInactiveLeavesStandardColours) {
    HTMLView view("/tmp/a.js");
    const QString text = view.textColor().name();
    UserDefaults::standard().setBool(false, QVHighlightKey);
    view.setString("function f() {}");
    view.finishHighlighting();
    EXPECT_EQ(colourOf(view, "function"), text);
    EXPECT_EQ(view.textStorage().attribute(QVTextStorage::BackgroundColorAttribute, 0).value<QColor>(), view.backgroundColor());
    UserDefaults::standard().removeObject(QVHighlightKey);
    Defaults::resetDefaults();

    view.setActive(false);
    view.setString("function g() {}");
    view.refreshHighlighting();
    view.finishHighlighting();
    EXPECT_EQ(colourOf(view, "function"), text);
    view.setActive(true);  // catches up once on activation
    view.finishHighlighting();
    EXPECT_NE(colourOf(view, "function"), text);
}

TEST(QVSyntaxHighlightingTextView, ThemeColoursReachTheView) {
    QVThemeRepository& themes = QVThemeRepository::sharedRepository();
    ASSERT_GE(themes.countOfThemes(), 1);
    const std::shared_ptr<QVTheme> previous = themes.currentTheme();
    auto theme = std::make_shared<QVTheme>();
    theme->setTextColor(QColor(1, 2, 3));
    theme->setBackgroundColor(QColor(250, 240, 230));
    theme->setInsertionPointColor(QColor(200, 0, 0));
    theme->setSelectionColor(QColor(0, 0, 210));
    themes.insertObject(theme, 0);
    themes.setCurrentTheme(theme);
    HTMLView view("/tmp/a.txt");
    EXPECT_EQ(view.textColor(), QColor(1, 2, 3));
    EXPECT_EQ(view.backgroundColor(), QColor(250, 240, 230));
    EXPECT_EQ(view.insertionPointColor(), QColor(200, 0, 0));
    EXPECT_EQ(view.selectedTextBackgroundColor(), QColor(0, 0, 210));
    EXPECT_EQ(view.standardAttributes().value(QVTextStorage::ForegroundColorAttribute).value<QColor>(), QColor(1, 2, 3));
    themes.removeObjectFromThemesAtIndex(0);
    themes.setCurrentTheme(previous);
}

TEST(QVSyntaxHighlightingTextView, TypingIntoRealPagesColoursLikeAFreshView) {
    // Pages of three Debian packages (scripts/setup installs them): scripts and PHP with
    // apostrophes in strings and comments, and large pages whose colouring takes many slices.
    const QStringList folders{"/usr/share/doc/libjs-jquery-ui-docs", "/usr/share/adminer", "/usr/share/php/tcpdf"};
    QStringList paths;
    for (const QString& folder : folders) {
        ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString() << " is missing: run scripts/setup";
        QDirIterator it(folder, {"*.html", "*.htm", "*.php"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) paths.append(it.next());
    }
    paths.sort();
    // Every sixth page keeps the run short (QORVEL_EVERY_REAL_PAGE=1 takes them all); the pages
    // the faults were found on always count.
    const qsizetype step = qEnvironmentVariableIsSet("QORVEL_EVERY_REAL_PAGE") ? 1 : 6;
    QStringList sample;
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (i % step == 0 || paths[i].endsWith("/combobox.html") || paths[i].endsWith("/modal-form.html") ||
            paths[i].endsWith("/create.inc.php") ||
            paths[i].endsWith("/tcpdf.php") || paths[i].endsWith("/adminer.php"))
            sample.append(paths[i]);
    // Pieces that open or close something go on with a line break and a key typed after them.
    const QStringList pieces{"'\nx", "\"\nx", "\\", "//x", "/*\nx", "*/\nx", "#x", "\nx", "<?php\n$x", "?>\nx",
                             "<script>\nx", "</script>\nx", "<style>\nx", "</style>\nx", "<!--\nx", "-->\nx", "<x", ">x", "x", " "};
    std::mt19937 random(5431);
    int compared = 0;
    for (const QString& path : std::as_const(sample)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        HTMLView view(path);
        view.setString(text);
        view.finishHighlighting();
        QString edits;
        // A large page gives the colouring of a key room to spread over several idle slices.
        const int editCount = text.size() > 100000 ? 24 : 12;
        for (int edit = 0; edit < editCount; ++edit) {
            // Half the edits start a line, where a typed opener opens a block.
            qint64 at = qint64(random() % quint64(view.length() + 1));
            if (random() % 2) at = view.textStorage().lineRangeForRange(QVRange(at, 0)).location;
            view.setSelectedRange(QVRange(at, std::min<qint64>(qint64(random() % 3), view.length() - at)));
            const QString piece = random() % 5 == 0 ? QString() : pieces.at(qsizetype(random() % pieces.size()));
            edits += QStringLiteral("%1:\"%2\" ").arg(at).arg(piece);
            if (piece.isEmpty()) view.deleteBackward();
            // Keys arrive while the colouring of the ones before still spreads while idle, some
            // of them before it had any idle time at all.
            for (const QChar ch : piece) {
                view.insertText(QString(ch));
                if (random() % 2) QCoreApplication::processEvents();
            }
        }
        view.finishHighlighting();
        const auto [incremental, fresh] = partingFromFresh(view, path);
        ASSERT_EQ(incremental, fresh) << path.toStdString() << " after " << edits.toStdString();
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

namespace {

// A script or page whose code runs on as one line of about `characters`, alone or between two
// short lines: strings, regular expressions and divisions, template strings, comments, tags with
// quoted values, and embedded scripts and style sheets, with a stretch of plain words in the
// middle longer than the parsers look ahead at a time.
QString longLine(bool page, int characters, bool alone = false) {
    static const char* const code[] = {"var a = \"s\";", "x = y / 2 / z;", "if (/ab+c/.test(s)) {}", "f(`t ${g('x')} u`);",
                                       "/* note */", "return /q/g;", "a = b ? /[/]/g : c;", "} (d) /e/ {", "n = i++ / 2;", "s = \"\\\"\";"};
    static const char* const markup[] = {"<p class=\"row\">", "text ", "</p>", "<a href=\"/x\">link</a>", "<!-- c -->",
                                         "<script>var n = 1 / 2; f('</p>');</script>", "<style>p { color: red; }</style>",
                                         "&amp; ", "<br/>", "<div id=\"d\" title='t'>"};
    std::mt19937 random(page ? 3 : 4);
    QString line;
    bool words = false;
    while (line.size() < characters) {
        line += QString::fromLatin1((page ? markup : code)[random() % 10]) + (random() % 3 ? "" : " ");
        if (line.size() > characters / 2 && !words) {
            for (int i = 0; i < 800; ++i) line += QStringLiteral(" words");
            words = true;
        }
    }
    if (alone) return line;
    return QStringLiteral("%1\n%2\n%3\n").arg(page ? "<html>" : "// start", line, page ? "</html>" : "var end = 1;");
}

}  // namespace

TEST(QVSyntaxHighlightingTextView, EditsInsideLongLinesColourLikeAFreshView) {
    struct Case {
        const char* name;
        QString path;
        QString text;
        QStringList pieces;
    };
    const std::vector<Case> cases = {
        {"script", "/tmp/long.js", longLine(false, 30000),
         {"\"", "'", "`", "/", "/*", "*/", "//", "x", " ", ";", "(", ")", "return ", "\\", "\n"}},
        {"page", "/tmp/long.html", longLine(true, 30000),
         {"<", ">", "\"", "<script>", "</script>", "<!--", "-->", "x", " ", "/", "'", "<style>", "\n"}},
    };
    for (const Case& c : cases) {
        HTMLView view(c.path);
        view.resize(500, 200);
        view.setString(c.text);
        view.finishHighlighting();
        std::mt19937 random(17);
        const qint64 lineStart = view.textStorage().lineStart(1);
        for (int step = 0; step < 200; ++step) {
            // Mostly inside the long line, near the last edit or anywhere.
            const qint64 lineEnd = view.textStorage().lineContentsEnd(view.textStorage().lineOfPosition(lineStart + 1));
            const qint64 at = lineStart + qint64(random() % quint64(std::max<qint64>(1, lineEnd - lineStart)));
            const qint64 remove = std::min<qint64>(qint64(random() % 3), view.length() - at);
            view.setSelectedRange(QVRange(at, remove));
            QString edit = QStringLiteral("delete backwards");
            if (random() % 4 == 0) {
                view.deleteBackward();
            } else {
                edit = c.pieces.at(qsizetype(random() % c.pieces.size()));
                for (const QChar ch : edit) view.insertText(QString(ch));
            }
            // Keys also come while the colouring of the last one still spreads.
            if (random() % 3 == 0) continue;
            if (random() % 2) QCoreApplication::processEvents();
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, c.path);
            ASSERT_EQ(incremental, fresh) << c.name << " step " << step << ": at " << at << " removing " << remove << ", " << edit.toStdString();
        }
    }
}

TEST(QVSyntaxHighlightingTextView, AKeystrokeInALongLineParsesAsMuchAtAnyLength) {
    struct Case {
        const char* name;
        QString path;
        bool page;
        bool alone;  // the long line is the whole text
        bool atEnd;
    };
    const std::vector<Case> cases = {
        {"the middle of a script", "/tmp/count.js", false, false, false},
        {"the end of a script's long line", "/tmp/count.js", false, false, true},
        {"the end of a one-line script", "/tmp/count.js", false, true, true},
        {"the middle of a page", "/tmp/count.html", true, false, false},
    };
    for (const Case& c : cases) {
        std::vector<quint64> most;
        for (const int characters : {250000, 500000, 2000000}) {
            HTMLView view(c.path);
            view.setString(longLine(c.page, characters, c.alone));
            view.finishHighlighting();
            const qint64 number = c.alone ? 0 : 1;
            const QVRange line = view.textStorage().lineRange(number);
            view.setSelectedRange(QVRange(c.atEnd ? view.textStorage().lineContentsEnd(number) : line.location + line.length / 2, 0));
            // The most any of twenty keys parsed, its colouring run to the end.
            quint64 worst = 0;
            for (int key = 0; key < 20; ++key) {
                const quint64 before = QVParser::charactersParsed();
                if (key % 2 == 0) view.insertText("x");
                else view.deleteBackward();
                view.finishHighlighting();
                worst = std::max(worst, QVParser::charactersParsed() - before);
            }
            most.push_back(worst);
        }
        EXPECT_LT(most[0], 20000u) << c.name;
        EXPECT_LE(most[2], most[0] + 4096) << c.name << ": " << most[0] << " characters at 0.25 MB, " << most[1] << " at 0.5 MB, "
                                            << most[2] << " at 2 MB";
    }
    // A slash at the start of the line that finds no closing one on it is taken to divide: keys
    // typed or deleted far after it, bringing no slash, cost no more than in the line without it.
    const auto worstKey = [](const QString& text) {
        HTMLView view("/tmp/count.js");
        view.setString(text);
        view.finishHighlighting();
        const QVRange line = view.textStorage().lineRange(1);
        view.setSelectedRange(QVRange(line.location + line.length / 2, 0));
        quint64 worst = 0;
        for (int key = 0; key < 20; ++key) {
            const quint64 before = QVParser::charactersParsed();
            if (key % 2 == 0) view.insertText("x");
            else view.deleteBackward();
            view.finishHighlighting();
            worst = std::max(worst, QVParser::charactersParsed() - before);
        }
        return worst;
    };
    const QString plain = longLine(false, 500000).remove(u'/');
    const QString slashed = QString(plain).insert(plain.indexOf(u'\n') + 1, QStringLiteral("f(/ 2); "));
    EXPECT_LE(worstKey(slashed), worstKey(plain) + 4096);
}

TEST(QVSyntaxHighlightingTextView, ADrawnLongLineIsPaintedAheadOnlyAroundTheColumnsInView) {
    // A line of megabytes ahead of the final colours (a text just set, shown at 10, 50 or 90 %
    // of its line) is painted around the columns in view, not to its end, wherever the caret
    // stands on it; the final colours afterwards are a fresh colouring's.
    struct Case {
        const char* name;
        QString path;
        QString text;
    };
    const QString line = longLine(true, 3'000'000, true);
    const std::vector<Case> cases = {
        {"markup", "/tmp/ahead.html", QStringLiteral("<html>\n<body>\n%1\n<p>after</p>\n</body>\n</html>\n").arg(line)},
        {"a page comment", "/tmp/ahead.html", QStringLiteral("<p>\n<!-- %1 -->\n<p>after</p>\n").arg(QString(line).remove(QStringLiteral("-->")))},
    };
    for (const Case& c : cases)
        for (const double share : {0.1, 0.5, 0.9}) {
            HTMLView view(c.path);
            view.resize(500, 200);
            view.show();
            view.setString(c.text);
            // The walk for places, on threads of its own, parses too: done before counting.
            (void)view.boundaryIndex();
            const qint64 number = view.textStorage().lineOfPosition(view.length() / 2);
            const QVRange range = view.textStorage().lineRange(number);
            const qint64 at = range.location + qint64(double(range.length) * share);
            view.setSelectedRange(QVRange(at, 0));
            view.scrollRangeToVisible(QVRange(at, 0));
            const quint64 before = QVParser::charactersParsed();
            view.ensureLayoutOfVisibleLines();
            const quint64 parsed = QVParser::charactersParsed() - before;
            ASSERT_LT(view.highlightedLength(), at) << c.name << " at " << share;
            EXPECT_LT(parsed, 200'000u) << c.name << " at " << share;
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, c.path);
            ASSERT_EQ(incremental, fresh) << c.name << " at " << share;
        }
}

namespace {

// A search index as documentation tools write it: one line of quoted names and numbers, with or
// without a slash near its start that only a slash typed later anywhere on the line makes a
// regular expression.
QString indexLine(int characters, bool slash) {
    std::mt19937 random(8);
    const auto word = [&] {
        QString w;
        for (int n = 3 + int(random() % 8); n > 0; --n) w += QChar(u'a' + char16_t(random() % 26));
        return w;
    };
    QString line = QStringLiteral("Search.setIndex({\"docnames\": [\"index\", \"upgrade\"], %1\"terms\": {")
                       .arg(slash ? "\"size\": (/ 2), " : "");
    while (line.size() < characters)
        line += random() % 2 ? QStringLiteral("\"%1\": [%2, %3], ").arg(word()).arg(random() % 12).arg(random() % 12)
                             : QStringLiteral("\"%1\": %2, ").arg(word()).arg(random() % 12);
    return line + QStringLiteral("\"end\": 0}})");
}

}  // namespace

TEST(QVSyntaxHighlightingTextView, RandomEditsInALongSingleLineColourLikeAFreshView) {
    // An edit far down the line may turn a slash far up it into a regular expression (or a quote
    // into a string): the colouring of the line is then wrong from the slash on, wherever the
    // edit was, however the line was coloured before it.
    struct Case {
        const char* name;
        QString path;
        QString text;
        QStringList pieces;
        std::vector<qint64> slashes;  // the first edits: a slash where a value may start, near each
    };
    const std::vector<Case> cases = {
        {"index with a slash", "/tmp/index.js", indexLine(40000, true),
         {"/", "'", "\"", "\\", "/*", "*/", "</script>", "function f() {", "`", "x", " ", "//"}, {30000}},
        {"index", "/tmp/index.js", indexLine(40000, false), {"/", "'", "\\", "</script>", "/*", "x"}, {3000, 30000}},
        {"page", "/tmp/index.html", longLine(true, 40000, true),
         {"<", ">", "/", "\"", "'", "<script>", "</script>", "<!--", "-->", "<style>", "</style>", "/*", "x"}, {}},
    };
    for (const Case& c : cases) {
        HTMLView view(c.path);
        view.resize(500, 200);
        view.setString(c.text);
        view.finishHighlighting();
        std::mt19937 random(23);
        const qsizetype directed = qsizetype(c.slashes.size());
        for (int step = 0; step < 300; ++step) {
            qint64 at = qint64(random() % quint64(view.length() + 1));
            if (step < directed) at = view.string().indexOf(QStringLiteral(", "), c.slashes[size_t(step)]) + 2;
            const qint64 remove = step < directed ? 0 : std::min<qint64>(qint64(random() % 3), view.length() - at);
            view.setSelectedRange(QVRange(at, remove));
            QString edit = QStringLiteral("delete backwards");
            if (step >= directed && random() % 5 == 0) {
                view.deleteBackward();
            } else {
                edit = step < directed ? QStringLiteral("/") : c.pieces.at(qsizetype(random() % c.pieces.size()));
                for (const QChar ch : edit) view.insertText(QString(ch));
            }
            // Some edits land while the colouring of the ones before still spreads.
            if (step >= directed && random() % 3 == 0) continue;
            if (random() % 2) QCoreApplication::processEvents();
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, c.path);
            ASSERT_EQ(incremental, fresh) << c.name << " step " << step << ": at " << at << " removing " << remove << ", " << edit.toStdString();
        }
    }
}

namespace {

// rows rows of code with a fold on most lines: functions in a script; in a page, nested elements
// with a script and a style sheet every fifty rows and plain markup after the last of them.
QString foldedText(bool page, int rows) {
    QString text;
    for (int row = 0; row < rows; ++row) {
        if (!page) {
            text += QStringLiteral("function f%1(a) {\n  if (a > %1) {\n    return a + \"s\";\n  }\n  return a;\n}\n").arg(row);
        } else if (row % 50 == 0 && row + 100 < rows) {
            text += QStringLiteral("<script>\nfunction g%1(x) {\n  return x / 2;\n}\n</script>\n<style>\np { color: red; }\n</style>\n").arg(row);
        } else {
            text += QStringLiteral("<div class=\"row\" id=\"r%1\">\n  <p>text &amp; %1</p>\n</div>\n").arg(row);
        }
    }
    return text;
}

// Every counter of the work an edit or a caret move sets off.
quint64 workDone(const HTMLView& view) {
    return QVParser::charactersParsed() + QVFoldScanner::charactersScanned() + view.rulerView()->charactersAsked() +
           view.rulerView()->markersTouched() + QVSyntaxHighlightingTextView::charactersSearchedForOpeners();
}

}  // namespace

// A keystroke near the top of a long text, with its repaint, and a jump to the end and back cost
// the same whatever lies below: nothing walks the lines, markers or characters after the edit,
// and the language at the caret is looked for near it rather than from the top.
TEST(QVSyntaxHighlightingTextView, AKeyNearTheStartOrAJumpCostsAsMuchAtAnyLengthOfText) {
    for (const bool page : {false, true}) {
        const char* name = page ? "page" : "script";
        std::vector<quint64> keys, jumps;
        for (const int rows : {1500, 6000}) {
            HTMLView view(page ? "/tmp/count.html" : "/tmp/count.js");
            view.resize(600, 400);
            view.show();
            view.setString(foldedText(page, rows));
            view.finishHighlighting();
            view.rulerView()->settleMarkers();
            QCoreApplication::processEvents();
            ASSERT_GT(view.rulerView()->foldMarkers().size(), size_t(rows)) << name;
            // At the end of a line of code near the top, typed and erased, each key repainted.
            view.setSelectedRange(QVRange(view.textStorage().lineContentsEnd(101), 0));
            QCoreApplication::processEvents();
            quint64 before = workDone(view);
            for (int key = 0; key < 20; ++key) {
                if (key % 2 == 0) view.insertText("x");
                else view.deleteBackward();
                QCoreApplication::processEvents();
            }
            keys.push_back(workDone(view) - before);
            before = workDone(view);
            for (int jump = 0; jump < 3; ++jump) {
                view.doCommand(QStringLiteral("moveToEndOfDocument"));
                QCoreApplication::processEvents();
                view.doCommand(QStringLiteral("moveToBeginningOfDocument"));
                QCoreApplication::processEvents();
            }
            jumps.push_back(workDone(view) - before);
        }
        EXPECT_GT(keys[0], 0u) << name;
        EXPECT_LE(keys[1], keys[0] + 512) << name << ": " << keys[0] << " at 1,500 rows, " << keys[1] << " at 6,000";
        EXPECT_LE(jumps[1], jumps[0] + 512) << name << ": " << jumps[0] << " at 1,500 rows, " << jumps[1] << " at 6,000";
    }
}

// The editor reads "multi-line" only where a line ends, so only strings, comments and tags that
// run past a line end (or to the end of the text) keep it: a page of quoted values holds no run
// of it per value.
TEST(QVSyntaxHighlightingTextView, OnlyWhatRunsPastALineEndIsMarkedMultiLine) {
    const struct {
        const char* path;
        QString text;
        int crossing;  // marked stretches that run past a line end
    } cases[] = {
        {"/tmp/marks.html",
         QStringLiteral("<div class=\"row\" id='r1'><a href=\"/x.html\">x</a></div>\n<!-- one\ntwo -->\n<p title=\"a\nb\">t</p>\n"
                        "<script>var s = \"q\"; /* c */ var t = 'u';</script>\n<p>\"not a value\"</p>\n<!-- open"),
         3},
        {"/tmp/marks.js", QStringLiteral("var a = \"s\", b = 'c'; /* d */\n/* e\nf */ var g = `h\ni`;\nvar k = \"unended"), 3},
    };
    for (const auto& c : cases) {
        HTMLView view(c.path);
        view.setString(c.text);
        view.finishHighlighting();
        const QVTextStorage& text = view.textStorage();
        int marked = 0;
        for (qint64 i = 0; i < text.length();) {
            QVRange run;
            if (text.attribute(QVTextStorage::MultiLineAttribute, i, &run).toBool()) {
                ++marked;
                const QString marks = view.string().mid(run.location, run.length);
                EXPECT_TRUE(marks.contains(u'\n') || run.end() == text.length()) << c.path << ": " << marks.toStdString();
            }
            i = std::max(i + 1, run.end());
        }
        EXPECT_EQ(marked, c.crossing) << c.path;
    }
}

namespace {

// A page of the pieces a site mixes, on one line or a piece a line: scripts with regular
// expressions, template strings and divisions, style sheets, PHP, comments and tags.
QString mixedPage(std::mt19937& random, int characters, bool lines) {
    static const char* const pieces[] = {
        "<script>var r = /ab+c/g; var t = `x ${a / 2} y`; n = i / 2;</script>",
        "<script>if (/[/]x/.test(s)) { q = `a${b}c` / 3; } // note</script>",
        "<style>p { color: red; } /* c */ a:hover { margin: 0 2px; }</style>",
        "<?php echo \"x\" . $y; // c ?>",
        "<?php /* b */ $a = 'q'; ?>",
        "<!-- c -->",
        "<div id=\"d\">",
        "</div>",
        "<p class='x'>text</p>",
        "<script>x = /\"</script\"/; y = '</script'; /* c */</script>",
        "&amp; ",
        "<a href=\"/x\">link</a>",
        "words and more words ",
    };
    QString page;
    while (page.size() < characters) page += QString::fromLatin1(pieces[random() % std::size(pieces)]) + (lines ? "\n" : "");
    return page;
}

}  // namespace

TEST(QVSyntaxHighlightingTextView, ClusteredEditsOnMixedPagesColourLikeAFreshView) {
    const QString path = QStringLiteral("/tmp/mixed.php");
    // Return over the ">" of an end tag in a one-line page: the tag runs on over the line break,
    // where the old colouring had a tag begin.
    for (unsigned seed = 0; seed < 12; ++seed) {
        std::mt19937 random{seed};
        const QString page = mixedPage(random, 2051, false);
        HTMLView view(path);
        view.resize(500, 200);
        for (qsizetype end = page.indexOf("</script>"); end >= 0; end = page.indexOf("</script>", end + 1)) {
            view.setString(page);
            view.finishHighlighting();
            view.setSelectedRange(QVRange(end + 8, 1));
            QTest::keyClick(&view, Qt::Key_Return);
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, path);
            ASSERT_EQ(incremental, fresh) << "page " << seed << ", Return over the \">\" at " << end + 8;
        }
    }
    // Runs of edits within a few hundred characters, line breaks among them: each edit's colouring
    // starts from what the ones before left, some of it still spreading while idle.
    const QStringList pieces{"<", ">", "\"", "'", "`", "/", "\n", "<script>", "</script>", "<style>", "</style>",
                             "<!--", "-->", "<?php ", "?>", "/*", "*/", "x", " ", "${", "}", "</script", "'</script'",
                             "/\"</script\"/"};
    for (unsigned seed = 0; seed < 240; ++seed) {
        std::mt19937 random{seed};
        HTMLView view(path);
        view.resize(500, 200);
        view.setString(mixedPage(random, 2000 + int(random() % 1000), seed % 3 == 2));
        view.finishHighlighting();
        const qint64 centre = qint64(random() % quint64(view.length()));
        QString edits;
        for (int step = 0; step < 50; ++step) {
            const qint64 at = std::clamp<qint64>(centre + qint64(random() % 400) - 200, 0, view.length());
            view.setSelectedRange(QVRange(at, std::min<qint64>(qint64(random() % 3), view.length() - at)));
            const unsigned kind = random() % 10;
            if (kind == 0) {
                edits += QStringLiteral("%1: delete; ").arg(at);
                view.deleteBackward();
            } else if (kind == 1) {
                edits += QStringLiteral("%1: Return; ").arg(at);
                QTest::keyClick(&view, Qt::Key_Return);
            } else if (kind == 2) {
                // The end of a comment after the place goes.
                const qsizetype close = view.string().indexOf("-->", at);
                edits += QStringLiteral("%1: delete the \"-->\" at %2; ").arg(at).arg(close);
                if (close < 0) continue;
                view.setSelectedRange(QVRange(close, 3));
                view.deleteBackward();
            } else {
                const QString piece = pieces.at(qsizetype(random() % pieces.size()));
                edits += QStringLiteral("%1: \"%2\"; ").arg(at).arg(QString(piece).replace("\n", "\\n"));
                for (const QChar ch : piece) view.insertText(QString(ch));
            }
            const unsigned wait = random() % 3;
            if (wait == 0) continue;
            if (wait == 1) QCoreApplication::processEvents();
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, path);
            ASSERT_EQ(incremental, fresh) << "seed " << seed << " step " << step << ": " << edits.toStdString();
        }
    }
}

TEST(QVSyntaxHighlightingTextView, EditsAroundHeredocsColourLikeAFreshView) {
    // PHP sections whose heredocs, nowdocs, strings and comments hold "?>": edits that open,
    // close or break them leave the colours and the ends of the sections a fresh colouring
    // gives, however far ahead the idle colouring had got.
    const QString path = QStringLiteral("/tmp/heredocs.php");
    const QStringList shapes{
        "<p>a</p>\n<?php\n$feed = <<<XML\n<?xml version=\"1.0\"?>\n<rss/>\nXML;\necho $feed;\n?>\n<b>x</b>\n",
        "<?php\n$n = <<<'N'\n'?>\"\n  N;\n$s = \"?>\"; $t = '?>';\n/* ?> */\n?>\n<i>y</i>\n",
        "<?php f(<<<\"Q\"\n{$a['?>']}\nQ, 1); // ends here ?>\n<u>z</u>\n<?php # and ?>\n<p>w</p>\n",
        "<?php\n$a = <<<A\nAB ?>\n\tA\n?>\n<p>v</p>\n<script>var s = '<<<A';</script>\n",
    };
    // Past the literals that hold "?>" the caret is still in PHP, and past the section's own end
    // in the markup, before and after the colouring.
    for (const QString& shape : shapes) {
        for (const bool coloured : {false, true}) {
            HTMLView view(path);
            view.setString(shape);
            if (coloured) view.finishHighlighting();
            const std::shared_ptr<QVParser> php = subparserOpenedBy(view.parser(), "<?php");
            ASSERT_TRUE(php);
            const qint64 last = view.string().lastIndexOf("?>\n<");
            EXPECT_EQ(view.checkForOpenSpecialsBefore(last), php) << shape.toStdString() << (coloured ? ", coloured" : "");
            EXPECT_EQ(view.checkForOpenSpecialsBefore(last + 4), view.parser()) << shape.toStdString() << (coloured ? ", coloured" : "");
        }
    }
    const QStringList pieces{"\n", "<<<X\n", "<<<'Y'\n", "X", "Y;", "?>", "<?php ", "'", "\"", "//", "#", "/*", "*/", " ", "x"};
    for (qsizetype shape = 0; shape < shapes.size(); ++shape) {
        // Each shape repeated, so that the colouring of a long page spreads over idle slices.
        QString page;
        for (int i = 0; i < 40; ++i) page += shapes[shape];
        for (unsigned seed = 0; seed < 30; ++seed) {
            std::mt19937 random{seed};
            HTMLView view(path);
            view.resize(500, 200);
            view.setString(page);
            if (seed % 2) view.finishHighlighting();
            QString edits;
            for (int step = 0; step < 12; ++step) {
                const qint64 at = qint64(random() % quint64(view.length() + 1));
                view.setSelectedRange(QVRange(at, std::min<qint64>(qint64(random() % 2), view.length() - at)));
                if (random() % 6 == 0) {
                    edits += QStringLiteral("%1: delete; ").arg(at);
                    view.deleteBackward();
                } else {
                    const QString piece = pieces.at(qsizetype(random() % pieces.size()));
                    edits += QStringLiteral("%1: \"%2\"; ").arg(at).arg(QString(piece).replace("\n", "\\n"));
                    for (const QChar ch : piece) view.insertText(QString(ch));
                }
                if (random() % 2) QCoreApplication::processEvents();
            }
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, path);
            ASSERT_EQ(incremental, fresh) << "shape " << shape << " seed " << seed << ": " << edits.toStdString();
        }
    }
    {
        // One line of over a megabyte of markup rows held by a PHP heredoc, nowdoc or string: a key
        // at the line's end or amid it keeps the line the literal's text, as a fresh colouring has it.
        const QString longPath = QStringLiteral("/tmp/long-literal.php");
        QString rows;
        while (rows.size() < 1'500'000) rows += QStringLiteral("<li class=\"r\">row 'a' %1</li>").arg(rows.size());
        struct Shape {
            const char* name;
            QString open;
            QString close;
        };
        const Shape literals[] = {
            {"heredoc", "<?php\n$f = <<<XML\n", "\nXML;\necho $f;\n"},
            {"nowdoc", "<?php\n$f = <<<'XML'\n", "\nXML;\necho $f;\n"},
            {"quoted heredoc", "<?php\n$f = <<<\"XML\"\n", "\n  XML;\n?>\n<p>after</p>\n"},
            {"string", "<?php\n$f = \"\n", "\n\";\necho $f;\n"},
        };
        const QStringList typed{"x", " ", "<", "\"", "'", "?>", "X", "\n", "\nXML;\n"};
        for (const Shape& literal : literals) {
            const QString page = literal.open + rows + literal.close;
            HTMLView view(longPath);
            view.resize(500, 200);
            view.setString(page);
            view.finishHighlighting();
            const qint64 lineEnd = literal.open.size() + rows.size();
            for (const bool atEnd : {true, false}) {
                for (const QString& key : typed) {
                    const qint64 at = atEnd ? lineEnd : literal.open.size() + rows.size() / 2;
                    view.setSelectedRange(QVRange(at, 0));
                    for (const QChar ch : key) view.insertText(QString(ch));
                    view.finishHighlighting();
                    auto [incremental, fresh] = partingFromFresh(view, longPath);
                    ASSERT_EQ(incremental, fresh) << literal.name << ": \"" << key.toStdString() << "\" at the line's " << (atEnd ? "end" : "middle");
                    for (qsizetype i = 0; i < key.size(); ++i) view.deleteBackward();
                    view.finishHighlighting();
                    std::tie(incremental, fresh) = partingFromFresh(view, longPath);
                    ASSERT_EQ(incremental, fresh) << literal.name << ": \"" << key.toStdString() << "\" taken back at the line's " << (atEnd ? "end" : "middle");
                }
            }
        }
    }
}

// A line of at least size characters: row repeated, its %1 numbered.
static QString rowsOf(const char* row, qsizetype size) {
    QString line;
    for (int n = 0; line.size() < size; ++n) line += QString::fromLatin1(row).arg(n);
    return line;
}

// Keys at the end or amid a line of megabytes in each context (the last line of a style block or
// PHP block, a page's markup line, a line of a PHP heredoc, a script line cut by a pasted end
// tag): each colours as a fresh view does, and those that end nothing far away cost what the
// stretch around them costs, the same on a line four times as long.
TEST(QVSyntaxHighlightingTextView, KeysOnLinesOfMegabytesCostTheirStretchInEveryContext) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const QString head = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<title>x</title>\n");
    enum Caret { End, Middle, InTag, BeforeValue, BeforeEndTag };
    struct Row {
        const char* name;
        const char* path;
        std::function<QString(qsizetype)> page;
        Caret caret;
        QString paste;
        QStringList keys;
        int bounded;  // how many of the first keys must cost their stretch only
        std::vector<int> unbounded = {};  // of them, those that open a literal of megabytes
        QString after = {};  // amid the line, the caret goes after the first of these past its middle
        bool pasteReads = false;  // the paste reads the literal it ends from its opener
        bool idle = false;  // the colouring after each key is left to idle slices, each a slice's cost
    };
    const auto escapedQuotes = [&](qsizetype n) {
        QString escapes;
        for (int shift = 0; shift < 4; ++shift)
            escapes += QStringLiteral("/*%1*/").arg(shift) + QString(shift, u'a') + QStringLiteral("'\\\"'").repeated(n / 40) + rowsOf(".e%1{color:red} ", n / 10);
        return head + "<style>\np{}\n" + rowsOf(".c%1{color:red} ", n) + escapes + "\n</style>\n</head>\n<p>x</p>\n";
    };
    const std::vector<Row> rows = {
        // Right before the end tag of a script on one line: the keys on the line the break
        // began, as the block's last line, colour from its start, not the block's opener.
        {"one-line script, a line break typed before its end tag", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>" + rowsOf("if (a < b%1) t += \"-> x\"; ", n) + "</script>\n<p>end</p>\n"; },
         BeforeEndTag, {}, {"\n", "x", " ", "<", "/", "y"}, 6, {0}},
        {"style block's last line", "/tmp/mb.html",
         [&](qsizetype n) { return head + "<style>\nbody { margin: 0; }\n.logo { background: url(data:" + rowsOf("AbCd%1+/", n) + "); }\n</style>\n</head>\n<p>x</p>\n"; },
         End, {}, {"\"", "x", "\n", "x", "\"", "x"}, 6},
        {"PHP block's last line", "/tmp/mb.php",
         [&](qsizetype n) { return "<?php\n$rows = [" + rowsOf("'k%1' => \"v\", ", n) + "];\n?>\n<p>end</p>\n"; },
         End, {}, {"'", "x", "\"", "\n", "x", "'"}, 6},
        {"markup line", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<ul>" + rowsOf("<li class=\"r\" id=\"r%1\">row</li>", n) + "</ul>\n<p>end</p>\n"; },
         End, {}, {"<", "d", "i", "v", " ", "x", ">", "x"}, 8},
        {"markup line split in a tag", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<ul>" + rowsOf("<li class=\"r\" id=\"r%1\">row</li>", n) + "</ul>\n<p>end</p>\n"; },
         InTag, {}, {"\n", "x", "y", " ", "\"", "x"}, 6},
        {"markup line split in a tag, a quote typed after", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<ul>" + rowsOf("<li class=\"r\" id=\"r%1\">row</li>", n) + "</ul>\n<p>end</p>\n"; },
         InTag, "\nxy \"", {"x", "y", " ", "=", "x"}, 5},
        {"markup line split before a quoted value", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<ul>" + rowsOf("<li class=\"r\" id=\"r%1\">row</li>", n) + "</ul>\n<p>end</p>\n"; },
         BeforeValue, {}, {"\n", "x", "\n"}, 3},
        {"heredoc line's end", "/tmp/mb.php",
         [&](qsizetype n) { return "<?php\n$f = <<<XML\n" + rowsOf("<li class=\"r\">'%1'</li>", n) + "\nXML;\necho $f;\n?>\n<p>end</p>\n"; },
         End, {}, {"x", "\"", "<", "?>", "\n", "x", " ", "\n", "XML;"}, 7},
        {"heredoc line's middle", "/tmp/mb.php",
         [&](qsizetype n) { return "<?php\n$f = <<<XML\n" + rowsOf("<li class=\"r\">'%1'</li>", n) + "\nXML;\necho $f;\n?>\n<p>end</p>\n"; },
         Middle, {}, {"x", "\"", "<", "\n", "x", " "}, 6},
        {"script line cut by an end tag", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>\n" + rowsOf("if (a < b%1) t += \"-> x\"; ", n) + "\n</script>\n<p>end</p>\n"; },
         Middle, "</script>", {"x", " ", "<", "x", "\n", "x"}, 6},
        // A slash typed amid the line whose closing slash stands further on than the stretch a
        // pass past a key first reads: what it decides there reads on, so the pass reads the
        // whole line (the colours checked: read short, the slash would divide).
        {"script line, a regular expression of kilobytes opened amid it", "/tmp/mb.html",
         [&](qsizetype n) {
             return head + "</head>\n<script>\n" + rowsOf(("y%1 = 1; " + QByteArray(400'000, 'c') + " / 2; ").constData(), n) + "\n</script>\n<p>end</p>\n";
         },
         Middle, {}, {"=", " ", "/", "x", "\""}, 0},
        // A regular expression of megabytes whose slashes are escaped: a key amid it reads the
        // literal whole, but each escaped slash tried as an opener must not read on to the line's
        // end again (minutes a key at 5 MB: the suite's time limit ends it).
        {"script line that is one regular expression, amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>\nvar r = /" + rowsOf("ab%1[xy]+\\/c(d|e)", n) + "/g; var t = 1 < 2;\n</script>\n<p>end</p>\n"; },
         Middle, {}, {"x", "y"}, 0},
        // A closer pasted amid a one-line block: the keys after it, in the page now, colour from
        // the block's new end, not the block again from its opener.
        {"one-line PHP block, \"?>\" pasted amid it", "/tmp/mb.php",
         [&](qsizetype n) { return "<p>top</p>\n<?php " + rowsOf("$a%1 = \"x\" . 'y' . f($b); /* c */ ", n) + " ?>\n<p>end</p>\n"; },
         Middle, "?>", {"x", "y", " ", "<", "x", "\n", "x"}, 7, {}, "; "},
        {"one-line style block, its end tag pasted amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "<style>" + rowsOf(".c%1{color:red;content:\"</p>\"} /* c */ ", n) + "</style>\n</head>\n<p>x</p>\n"; },
         Middle, "</style>", {"x", "y", " ", "<", "x", "\n", "x"}, 7, {}, "} "},
        // The same in a comment, which hides it: the block runs on, and so does its end's scan.
        {"one-line PHP block, \"?>\" pasted in a comment amid it", "/tmp/mb.php",
         [&](qsizetype n) { return "<p>top</p>\n<?php " + rowsOf("$a%1 = \"x\" . 'y' . f($b); /* c */ ", n) + " ?>\n<p>end</p>\n"; },
         Middle, "?>", {"x", "y", " ", "<", "x", "\n", "x"}, 7, {}, "/* c"},
        {"script line, a line break typed amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>\n" + rowsOf("if (a < b%1) t += \"-> x\"; ", n) + "\n</script>\n<p>end</p>\n"; },
         Middle, {}, {"\n", "x", "y", "\n", "x"}, 5},
        // A quote amid the line turns every string after it inside out: the keys after it colour
        // a stretch. So does one that opens a string or comment of megabytes (the rest of a style
        // sheet, of a script's line): the key colours a stretch of it, idle slices the rest from
        // a stop kept inside it. Those rows check the colours.
        {"PHP block's last line, amid it", "/tmp/mb.php",
         [&](qsizetype n) { return "<?php\n$rows = [" + rowsOf("'k%1' => \"v\", ", n) + "];\n?>\n<p>end</p>\n"; },
         Middle, {}, {"\"", "x", "\\", "\n", "x"}, 5},
        {"style block's last line, amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "<style>\nbody { margin: 0; }\n.logo { background: url(data:" + rowsOf("AbCd%1+/", n) + "); }\n</style>\n</head>\n<p>x</p>\n"; },
         Middle, {}, {"\"", "x", "\\", "\n", "x"}, 5},
        {"style block's last line, amid it, a quoted value at its end", "/tmp/mb.html",
         [&](qsizetype n) { return head + "<style>\nbody { margin: 0; }\n.logo { background: url(data:" + rowsOf("AbCd%1+/", n) + "); content: \"z\"; }\n</style>\n</head>\n<p>x</p>\n"; },
         Middle, {}, {"\"", "x", "\\", "\n", "x", "\"", "x"}, 7},
        {"style block's last line, a comment opened and closed amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "<style>\nbody { margin: 0; }\n.logo { background: url(data:" + rowsOf("AbCd%1+/", n) + "); }\n</style>\n</head>\n<p>x</p>\n"; },
         Middle, {}, {"/", "*", "x", "*", "/", "x"}, 6},
        {"script line, amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>\n" + rowsOf("if (a < b%1) t += \"-> x\"; ", n) + "\n</script>\n<p>end</p>\n"; },
         Middle, {}, {"'", "x", "/", "*", "x"}, 5, {}},
        // The string runs over the end tag to an attribute's quote on the same line, whose next
        // quote opens another; the comment hides the PHP block's end: the slice after the
        // literal's last one began at the block's opener.
        {"style line, a string opened amid it that runs over its end tag", "/tmp/mb.html",
         [&](qsizetype n) { return head + "<style>\n" + rowsOf(".c%1{color:#000} ", n) + "</style><p title=\"q\">it's</p>\n</head>\n<p>x</p>\n"; },
         Middle, {}, {"\"", "x", "<", "\"", "'"}, 5, {}, {}, false, true},
        // The string closes on the quote before a string's end tag, which then stands in code and
        // ends the block: the slices read the rest of the line in the script only to find it, and
        // then the page's parser coloured the whole line from the block's opener in one.
        {"script line, a string opened amid it that closes before a string's end tag", "/tmp/mb.html",
         [&](qsizetype n) {
             return head + "</head>\n<script>" + rowsOf("x%1=y*2+z;", n) + "/*q*/" + rowsOf("w%1=1;", n / 20) + "s='</script>';q=1;" + rowsOf("x%1=y*2+z;", n * 9 / 10) +
                    "</script><p>e</p>\n<style>\n" + rowsOf(".c%1{color:red} ", n / 2) + "\n</style>\n";
         },
         Middle, {}, {"'", "x", "'"}, 0, {}, "/*q*/", false, true},
        // A quote typed before a run of escaped quotes, at each of its four offsets: the stretch
        // past the key ended within an escape, or after an escaped quote that a parse ending
        // there colours as the close, and the key parsed the rest of the line.
        {"style line, a quote typed before a run of escaped quotes", "/tmp/mb.html", escapedQuotes, Middle, {}, {"\"", "x"}, 2, {}, "/*0*/"},
        {"style line, a quote typed a character before a run of escaped quotes", "/tmp/mb.html", escapedQuotes, Middle, {}, {"\"", "x"}, 2, {}, "/*1*/"},
        {"style line, a quote typed two characters before a run of escaped quotes", "/tmp/mb.html", escapedQuotes, Middle, {}, {"\"", "x"}, 2, {}, "/*2*/"},
        {"style line, a quote typed three characters before a run of escaped quotes", "/tmp/mb.html", escapedQuotes, Middle, {}, {"\"", "x"}, 2, {}, "/*3*/"},
        // The same with a long next line whose first quote closes the string near its start.
        {"style line, a string opened amid it that runs over its end tag onto a long line", "/tmp/mb.html",
         [&](qsizetype n) {
             return head + "<style>\n" + rowsOf(".c%1{color:#000} ", n) + "</style><p title=\"q\">it's</p>\n<p title=\"v\">w</p>" + rowsOf("<p>text%1 w</p>", n / 2) +
                    "\n</head>\n<p>x</p>\n";
         },
         Middle, {}, {"\"", "x", "<", "\"", "'"}, 5, {}, {}, false, true},
        {"PHP line, a string opened amid it that runs over its end onto a long line", "/tmp/mb.php",
         [&](qsizetype n) { return "<p>top</p>\n<?php\n$q = 1;\n" + rowsOf("$v%1=%1;", n) + "?><p title=\"q\">it's</p>\n<p title=\"v\">w</p>" + rowsOf("<p>text%1 w</p>", n / 2) + "\n"; },
         Middle, {}, {"\"", "x", "\"", "'"}, 4, {}, {}, false, true},
        // The other style sheet was coloured after this one: the key's pass began at the block's
        // opener, its checkpoints gone with the other's.
        {"first of two style sheets of megabytes", "/tmp/mb.html",
         [&](qsizetype n) { return head + "<style>\n" + rowsOf(".c%1{color:red} ", n) + "\n</style>\n<style>\n" + rowsOf(".d%1{color:red} ", n / 2) + "\n</style>\n</head>\n<p>x</p>\n"; },
         Middle, {}, {"\"", "x", "\""}, 3},
        // The same with the script's second line after the style sheet below it was coloured;
        // the pasted slash looks for a closing one to the line's end (or to the end tag on it),
        // which a stretch past the key does not reach: the pass read the rest of the line.
        {"second line of a script above a style sheet, \"*/\" pasted amid it", "/tmp/mb.html",
         [&](qsizetype n) {
             return head + "<script>\n" + rowsOf("var s%1 = 'a/b';", n / 2) + "\n" + rowsOf("var a%1=1;", n) + "\n</script>\n<style>\n" + rowsOf(".d%1{color:red} ", n / 2) +
                    "\n</style>\n</head>\n<p>x</p>\n";
         },
         Middle, "*/", {"x", " ", "(", "y"}, 4},
        // The slash after it begins a regular expression that runs over the "</script>" of a
        // string, which the block's scan reads as that string: the quote after the expression
        // opens a string to the script, code to the scan, and the end tag at the line's end ends
        // the element in it. (The paste reads that string to the end tag.)
        {"one-line script, \"*/\" pasted before a string holding its end tag", "/tmp/mb.html",
         [&](qsizetype n) {
             return head + "</head>\n<script>" + rowsOf("a%1 = b * 2; ", n) + " s='</script>';q=1;" + rowsOf("d%1 = e - 1; ", n - 4000) +
                    "</script>\n<style>\np { color: red; }\n</style>\n<p>end</p>\n";
         },
         Middle, "*/", {"x", " ", "y"}, 3, {}, "= b", true},
        // The same with a second such string before the end tag: the string the regular
        // expression left open closes at its quote, which opens one to the scan.
        {"one-line script, \"*/\" pasted before a string holding its end tag, another after", "/tmp/mb.html",
         [&](qsizetype n) {
             return head + "</head>\n<script>" + rowsOf("a%1 = b * 2; ", n) + " s='</script>';q=1;" + rowsOf("d%1 = e - 1; ", n - 4000) +
                    "t='</script>';</script>\n<p>e</p>\n";
         },
         Middle, "*/", {"x", " ", "y"}, 0, {}, "= b", true},
        // A slash typed amid a line of strings holding the end tag opens a regular expression
        // that runs to the first one's "</": to the script, strings and code change places after
        // it; the scan reads each string as before. The slices past the key's stretch begin at
        // the walk's places there, not at the script's checkpoints, which stand in strings to
        // the scan (a pass from one ended the element at the next string's end tag).
        {"one-line script of strings holding its end tag, \"/\" typed amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>" + rowsOf("a%1 = b * 'x</script>y'; ", n) + "</script>\n<style>\np { color: red; }\n</style>\n<p>end</p>\n"; },
         Middle, {}, {"/", "x", "y"}, 3, {}, "= b * "},
        // The same parting on every row from the line's start: every checkpoint of the script's
        // parse stands in a string to the scan, which the pass begun there scans on in.
        {"one-line script of regular expressions holding its end tag, keys amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>" + rowsOf("r%1 = /'x</script>y'/; s = 'q'; ", n) + "</script>\n<p>end</p>\n"; },
         Middle, {}, {"x", " ", "y"}, 3, {}, "= /'"},
        {"one-line script, \"*/\" pasted amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>" + rowsOf("var a%1=1;", n) + "</script><p>end</p>\n"; },
         Middle, "*/", {"x", " ", "(", "y"}, 4},
        // A comment opened amid a script's line runs to the end tag on the next line; the slice
        // from there read the next script's line of megabytes, which holds "*/", after every key.
        {"script line above a script of megabytes, a comment opened amid it", "/tmp/mb.html",
         [&](qsizetype n) {
             return head + "</head>\n<script>\n" + rowsOf("var a%1=1;", n) + "\n</script>\n<p>x</p>\n<script>\n" + rowsOf("b%1 = 2; /* c */ ", n * 9 / 10) +
                    "\n</script>\n<p>end</p>\n";
         },
         Middle, {}, {"/", "*", "x", "y"}, 4, {}, {}, false, true},
        {"PHP block's line, a comment opened amid it", "/tmp/mb.php",
         [&](qsizetype n) { return "<p>top</p>\n<?php\n$q = 1;\n" + rowsOf("$v%1=%1;", n) + "?>\n<p>x</p>\n"; },
         Middle, {}, {"/", "*", "x", "y", " "}, 5, {}, {}, false, true},
        // Keys amid a comment or string of megabytes on one line that end and begin nothing
        // there (letters, "<", ">" in a comment, a slash in a string) keep the colours around
        // them; the first reads the literal from its opener once, the later ones on from there.
        {"script line that is one block comment, amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>/* " + rowsOf("var a = \"s%1\"; x < 2 `t` ", n) + " */ var a = 1;</script>\n<p>end</p>\n"; },
         Middle, {}, {" ", "<", "d", "i", "v", ">", "x", "-", "x"}, 9, {0}},
        {"script line that is one block comment, quotes and backslashes amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>/* " + rowsOf("var a = \"s%1\"; x < 2 `t` ", n) + " */ var a = 1;</script>\n<p>end</p>\n"; },
         Middle, {}, {"x", "\"", "'", "\\", "x", "\""}, 6, {0, 3}},  // a backslash may free a slash before it
        {"PHP line that is a # comment, quotes amid it", "/tmp/mb.php",
         [&](qsizetype n) { return "<?php\n$q = 1; # " + rowsOf("$a%1 = 'x' . \"y\"; ", n) + "\n?>\n<p>end</p>\n"; },
         Middle, {}, {"x", "'", "\"", "x"}, 4, {0}},
        {"script line that is a line comment, amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>\nvar q = 1; // " + rowsOf("if (a < b%1) t += \"-> x\"; ", n) + "\n</script>\n<p>end</p>\n"; },
         Middle, {}, {"x", " ", "<", ">", "(", "x"}, 6, {0}},
        {"style line that is one comment, amid it", "/tmp/mb.css",
         [&](qsizetype n) { return ".a { color: red; } /* " + rowsOf(".c%1 { color: blue; } ", n) + " */ .b { margin: 0; }\n"; },
         Middle, {}, {"x", " ", ":", ";", "}", "x"}, 6, {0}},
        {"script file's line, a string of megabytes amid it", "/tmp/mb.js",
         [&](qsizetype n) { return "var s = 'x" + rowsOf("ab%1 /* c */ d < e ", n) + "'; var t = 2;\n"; },
         Middle, {}, {"x", "/", "*", " ", "\"", "<", "x"}, 7, {0, 1}},
        // Keys that do end or begin something there: a letter after a backslash (the quote
        // after it closes the string now), a slash after a star (the comment ends).
        {"script file's line, a string of megabytes, a letter after an escape", "/tmp/mb.js",
         [&](qsizetype n) { return "var s = 'x" + rowsOf("ab%1 \\' c ", n) + "'; var t = 2;\n"; },
         Middle, {}, {"x", "y"}, 0, {}, "\\"},
        // Its end pasted amid it: the keys typed right after the end colour from there, not
        // from the comment's opener (the paste itself reads the comment up to it).
        {"script line that is one block comment, its end pasted amid it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>/* " + rowsOf("var a = \"s%1\"; x < 2 `t` ", n) + " */ var a = 1;</script>\n<p>end</p>\n"; },
         Middle, "*/", {"x", " ", "/", "y", "'"}, 4, {}, "; ", true},
        {"script line that is one block comment, a slash after a star in it", "/tmp/mb.html",
         [&](qsizetype n) { return head + "</head>\n<script>/* " + rowsOf("a%1 * b ", n) + " */ var a = 1;</script>\n<p>end</p>\n"; },
         Middle, {}, {"/", "x"}, 0, {}, "*"},
    };
    const auto work = [] {
        return QVParser::charactersParsed() + QVSyntaxHighlightingTextView::charactersWalkedAhead() +
               QVSyntaxHighlightingTextView::charactersSearchedForOpeners();
    };
    for (const Row& row : rows) {
        std::vector<quint64> most;
        for (const qsizetype size : {qsizetype(1'250'000), qsizetype(5'000'000)}) {
            HTMLView view(QString::fromLatin1(row.path));
            view.resize(500, 200);
            view.setString(row.page(size));
            view.finishHighlighting();
            // The walk for places, on threads of its own, parses too: done before counting.
            (void)view.boundaryIndex();
            const QVTextStorage& text = view.textStorage();
            qint64 line = 0;
            for (qint64 l = 0; l < text.lineCount(); ++l)
                if (text.lineRange(l).length > text.lineRange(line).length) line = l;
            const QVRange range = text.lineRange(line);
            qint64 caret = row.caret == End ? text.lineContentsEnd(line) : range.location + range.length / 2;
            if (row.caret == InTag) caret = view.string().indexOf(u' ', view.string().indexOf(u'<', caret));
            if (row.caret == BeforeValue) caret = view.string().indexOf(u'"', view.string().indexOf(u'<', caret));
            if (row.caret == BeforeEndTag) caret = view.string().indexOf(QStringLiteral("</script>"), range.location);
            if (!row.after.isEmpty()) caret = view.string().indexOf(row.after, caret) + row.after.size();
            view.setSelectedRange(QVRange(caret, 0));
            quint64 worst = 0;
            if (!row.paste.isEmpty()) {
                // The paste parses its stretch too (an end tag pasted amid a script's line made
                // the rest of it markup, which was read to the line's end); the look for the
                // openers it may have changed reads a stretch of its own, whatever the line.
                const quint64 before = QVParser::charactersParsed();
                view.insertText(row.paste);
                if (!row.pasteReads) worst = QVParser::charactersParsed() - before;
                view.finishHighlighting();
                (void)view.boundaryIndex();
            }
            for (int k = 0; k < row.keys.size(); ++k) {
                const quint64 before = work();
                for (const QChar ch : row.keys[k]) view.insertText(QString(ch));
                if (k < row.bounded && std::find(row.unbounded.begin(), row.unbounded.end(), k) == row.unbounded.end()) worst = std::max(worst, work() - before);
                if (row.idle) {
                    QVSyntaxHighlightingTextView::mostParsedBySlice();
                    while (view.highlightedLength() < view.length()) QCoreApplication::processEvents();
                    EXPECT_LE(QVSyntaxHighlightingTextView::mostParsedBySlice(), quint64(320 * 1024)) << row.name << ", key " << k << ": parsed by one slice";
                }
                view.finishHighlighting();
                (void)view.boundaryIndex();
                if (size > 1'250'000) continue;
                const auto [incremental, fresh] = partingFromFresh(view, QString::fromLatin1(row.path));
                ASSERT_EQ(incremental, fresh) << row.name << ", key " << k << " \"" << row.keys[k].toStdString() << "\"";
            }
            most.push_back(worst);
        }
        // At most the stretches past a key on either side of a line break it typed, more than
        // the line is longer; a few such stretches at all (a line break amid a block's line
        // colours the stretch of the new line a screen shows, a slice at a time).
        EXPECT_LE(most[1], most[0] + 98'304) << row.name << ": " << most[0] << " characters at 1.25 MB, " << most[1] << " at 5 MB";
        EXPECT_LT(most[0], quint64(300'000)) << row.name;
    }
    UserDefaults::standard().setBool(true, QVAutoComplete);
}
// Keys in nine style sheets of a megabyte each, one line apiece, after the colouring went through
// them all, in one sheet after another and above them: each reads from a checkpoint of its own
// sheet near it (the lines of the sheets coloured before the last four were dropped, a key in one
// sheet dropped the lines of all those after it, and one in a later sheet than the current
// line's read its line from its start).
TEST(QVSyntaxHighlightingTextView, KeysInManyStyleSheetsOfMegabytesReadFromNearThem) {
    const QString path = QStringLiteral("/tmp/sheets.html");
    QString page = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<title>x</title>\n");
    for (int sheet = 0; sheet < 9; ++sheet) page += "<style>\n" + rowsOf(".c%1{color:red} ", 1'000'000) + "\n</style>\n";
    page += QStringLiteral("</head>\n<p>x</p>\n");
    HTMLView view(path);
    view.resize(500, 200);
    view.setString(page);
    view.finishHighlighting();
    (void)view.boundaryIndex();
    const auto middleOfSheet = [&](int sheet) {
        const QVTextStorage& text = view.textStorage();
        const QVRange line = text.lineRange(5 + 3 * sheet);
        return line.location + line.length / 2;
    };
    struct Key {
        int sheet;  // -1: the title
        QString typed;
    };
    for (const Key& key : {Key{0, "x"}, Key{1, "x"}, Key{-1, "y"}, Key{6, "x"}, Key{8, "x"}, Key{3, "}"}, Key{2, "x"}}) {
        view.setSelectedRange(QVRange(key.sheet < 0 ? view.string().indexOf(u"</title>") : middleOfSheet(key.sheet), 0));
        const quint64 before = QVParser::charactersParsed();
        view.insertText(key.typed);
        if (key.sheet >= 0) {
            EXPECT_LT(QVParser::charactersParsed() - before, quint64(200'000)) << "\"" << key.typed.toStdString() << "\" in sheet " << key.sheet;
        }
        view.finishHighlighting();
        (void)view.boundaryIndex();
    }
    const auto [incremental, fresh] = partingFromFresh(view, path);
    EXPECT_EQ(incremental, fresh);
}

// The frame after a key colours the lines it draws and no further: "*/" pasted amid a script's
// line of megabytes opens a regular expression that a slash far on closes, and the slices that
// colour the rest of that line up to the lines on screen doubled on, the last a quarter of a
// megabyte into the style sheet below them, read three times over before the frame.
TEST(QVSyntaxHighlightingTextView, TheFrameAfterAKeyColoursNoFurtherThanTheLinesItDraws) {
    const struct Held {
        Held() { QVSyntaxHighlightingTextView::holdIdleColouring(true); }
        ~Held() { QVSyntaxHighlightingTextView::holdIdleColouring(false); }
    } held;
    const QString markup = QStringLiteral("<p>x</p>\n").repeated(40) + "<style>\n" + rowsOf(".d%1{color:red} ", 2'000'000) + "\n</style>\n";
    const QString line = rowsOf("x%1=y*2+z;", 1'500'000) + "r=a/b;" + rowsOf("w%1=v*3;", 100'000);
    const struct {
        const char* name;
        QString page;
    } pages[] = {
        {"script's line", "<!DOCTYPE html>\n<html>\n<head>\n<script>\n" + line + "\n</script>\n" + markup},
        {"one-line script", "<!DOCTYPE html>\n<html>\n<head>\n<script>" + line + "</script><p>e</p>\n" + markup},
    };
    for (const auto& page : pages) {
        HTMLView view(QStringLiteral("/tmp/frame.html"));
        view.resize(500, 200);
        view.show();
        view.setString(page.page);
        view.finishHighlighting();
        (void)view.boundaryIndex();
        // Amid the line, the slash closing the expression 0.8 MB on, past the stretch a key reads.
        const qint64 caret = view.string().indexOf(u"x57000=");
        view.setSelectedRange(QVRange(caret, 0));
        view.scrollRangeToVisible(QVRange(caret, 0));
        QCoreApplication::processEvents();
        view.insertText(QStringLiteral("*/"));
        const quint64 before = QVParser::charactersParsed();
        QCoreApplication::processEvents();
        EXPECT_LT(QVParser::charactersParsed() - before, quint64(300'000)) << page.name;
        view.finishHighlighting();
        const auto [incremental, fresh] = partingFromFresh(view, QStringLiteral("/tmp/frame.html"));
        EXPECT_EQ(incremental, fresh) << page.name;
    }
}

// Keys amid a template string on one line whose hole holds a megabyte of code (a bundle's
// markup built in a template): letters, digits and blanks put after a quote, amid a word, in
// the string's own text or in a string in the hole read on from the last key, not the template
// again from its backtick (each key of 35-70 ms on a 6 MB line); a letter that makes the word
// before a slash "return" turns the slash into a regular expression that hides the hole's end.
// Where the line ends before the script's end tag, a quote that leaves the template open at
// the line's end (or deleted again) had the page's parser read the script from its opener, four
// times over.
// Each route ends with the colours of a fresh view.
TEST(QVSyntaxHighlightingTextView, LettersAmidALineTemplateReadOnFromTheLastKey) {
    const struct Held {
        Held() { QVSyntaxHighlightingTextView::holdIdleColouring(true); }
        ~Held() { QVSyntaxHighlightingTextView::holdIdleColouring(false); }
    } held;
    const QString hole = rowsOf("x%1=y*2+z;", 500'000) + "k=retur /x}`/.t;" + rowsOf("v%1=w*3;", 500'000);
    const QString line = rowsOf("a%1=b+1;", 300'000) + "w=`" + rowsOf("t%1 ", 200'000) + "${" + hole + "}u`;" + rowsOf("c%1=d-1;", 300'000);
    const struct {
        const char* path;
        QString text;
    } files[] = {
        {"/tmp/tl.html", "<!DOCTYPE html>\n<html>\n<body>\n<script>" + line + "</script><p>e</p>\n</body>\n</html>\n"},
        {"/tmp/tl.js", "var q = 1;\n" + line + "\nvar r = 2;\n"},
        {"/tmp/tl.html", "<!DOCTYPE html>\n<html>\n<body>\n<script>\n" + line + "\n</script>\n<p>e</p>\n</body>\n</html>\n"},
    };
    const struct {
        const char* name;
        const char* at;      // typed right before this text
        QStringList keys;    // "\b" deletes backward
        const char* cheap;   // "c" for each key that reads little
    } routes[] = {
        {"amid a word of the hole", "x20000=", {"a", "b", "1", " ", "c"}, "-cccc"},
        {"a quote in the hole, then letters in its string", "y*2+z;x30000=", {"\"", "p", "q", " ", "r"}, "--ccc"},
        {"letters after quotes, before a sign", "y*2+z;x30001", {"p", "\"", "q", "\"", "r"}, "--c-c"},
        {"the string's own text", "t10000 ", {"m", "n", "o"}, "-cc"},
        {"letters then one deleted", "x25000=", {"g", "h", "\b", "i"}, "-c--"},
        {"the word before a slash made return", " /x}`/", {"n"}, "-"},
        {"a quote in the hole, then deleted", "y*2+z;x30002=", {"\"", "\b"}, "--"},
    };
    for (const auto& file : files) {
        for (const auto& route : routes) {
            HTMLView view(QString::fromLatin1(file.path));
            view.resize(500, 200);
            view.show();
            view.setString(file.text);
            view.finishHighlighting();
            const qint64 caret = view.string().indexOf(QString::fromLatin1(route.at)) + (route.at[0] == ' ' ? 0 : qint64(strlen(route.at)));
            view.setSelectedRange(QVRange(caret, 0));
            view.scrollRangeToVisible(QVRange(caret, 0));
            QCoreApplication::processEvents();
            for (int i = 0; i < route.keys.size(); ++i) {
                const quint64 before = QVParser::charactersParsed();
                if (route.keys[i] == QLatin1String("\b")) view.deleteBackward();
                else view.insertText(route.keys[i]);
                QCoreApplication::processEvents();
                // No key reads the line much more than twice (the template from its backtick,
                // then on to its end).
                EXPECT_LE(QVParser::charactersParsed() - before, quint64(line.size()) * 5 / 2) << file.path << ": " << route.name << ", key " << i;
                // The first letter, and the first after a deletion, read from the backtick.
                if (route.cheap[i] == 'c') {
                    EXPECT_LT(QVParser::charactersParsed() - before, quint64(64 * 1024)) << file.path << ": " << route.name << ", key " << i;
                }
            }
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, QString::fromLatin1(file.path));
            EXPECT_EQ(incremental, fresh) << file.path << ": " << route.name;
        }
    }
}

// Backslashes typed or deleted amid a string or comment of megabytes, before each kind of
// character: the colours stay those of a fresh view, and one that escapes only what means the
// same escaped (a letter, "+", "/", "*" past the literal's first line) reads nothing of the
// literal again (a backslash in a style string that hid the block's end coloured the block again
// from its opener: 0.3 s a key on a 16 MB line).
TEST(QVSyntaxHighlightingTextView, BackslashesAmidALiteralColourLikeAFreshViewAndEscapingNothingReadNothing) {
    const QString rows = rowsOf("ab%1 +/ *c $d {e} ", 600'000);
    struct Literal {
        const char* name;
        const char* path;
        QString text;
        const char* end;  // the literal's last characters, where it may be kept open
        bool holes = false;  // a template string, whose holes hold code: a slash there after a backslash begins an expression
    };
    const Literal literals[] = {
        {"style string that hides the block's end", "/tmp/bs.html", "<p>a</p>\n<style>\n.a { content: \"" + rows + "\n" + rows + " }\n</style>\n<p>b</p>\n", nullptr},
        {"template string over lines", "/tmp/bs.js", "var t = `" + rows + "\n" + rows + "`; var u = 1;\n", "`;", true},
        {"page script's comment over lines", "/tmp/bs.html", "<script>/* " + rows + "\n" + rows + " */ var a = 1;</script>\n<p>b</p>\n", "*/"},
        {"PHP heredoc", "/tmp/bs.php", "<?php\n$f = <<<X\n" + rows + "\n" + rows + "\nX;\n$g = 1;\n?>\n<p>b</p>\n", nullptr},
        {"PHP string on one line", "/tmp/bs.php", "<?php $a = '" + rows + "'; $b = 1; ?>\n<p>b</p>\n", "';"},
        {"style file's comment over lines", "/tmp/bs.css", ".a { color: red; } /* " + rows + "\n" + rows + " */ .b { margin: 0; }\n", "*/"},
    };
    const QStringList before{"b", "+", "/", "*", "$", "{", "}", "\n"};
    const QStringList cheap{"b", "+", "/", "*"};
    for (const Literal& literal : literals) {
        HTMLView view(QString::fromLatin1(literal.path));
        view.resize(500, 200);
        view.setString(literal.text);
        view.finishHighlighting();
        // Past the middle of the literal's last line but one before each character, at its end
        // and amid its end (a comment's end string parted and joined again).
        std::vector<std::pair<QString, qint64>> targets;
        for (const QString& target : before) targets.emplace_back(target, view.string().indexOf(target, literal.text.size() / 2 + 100'000));
        if (literal.end) {
            const qint64 end = view.string().lastIndexOf(QString::fromLatin1(literal.end));
            targets.emplace_back(QString::fromLatin1(literal.end), end);
            targets.emplace_back(QString::fromLatin1(literal.end).mid(1), end + 1);
        }
        // The first key in a one-line literal reads it from its opener once: a letter.
        view.setSelectedRange(QVRange(targets.front().second, 0));
        view.insertText(QStringLiteral("x"));
        view.deleteBackward();
        for (size_t t = 0; t < targets.size(); ++t) {
            const auto& [target, caret] = targets[t];
            ASSERT_GT(caret, 0) << literal.name << ": " << target.toStdString();
            for (const QString& typed : {QStringLiteral("\\"), QStringLiteral("\\\\")}) {
                view.setSelectedRange(QVRange(caret, 0));
                const quint64 parsed = QVParser::charactersParsed();
                view.insertText(typed);
                const quint64 read = QVParser::charactersParsed() - parsed;
                if (t < size_t(before.size()) && cheap.contains(target) && !(literal.holes && target == u"/")) {
                    EXPECT_LT(read, quint64(100'000)) << literal.name << ": \"" << typed.toStdString() << "\" before \"" << target.toStdString() << "\"";
                }
                view.finishHighlighting();
                auto [incremental, fresh] = partingFromFresh(view, QString::fromLatin1(literal.path));
                ASSERT_EQ(incremental, fresh) << literal.name << ": \"" << typed.toStdString() << "\" before \"" << target.toStdString() << "\"";
                // An escape's letter after it, in a string on one line.
                if (typed.size() == 1 && literal.end && literal.end[0] == '\'') {
                    const quint64 parsedBefore = QVParser::charactersParsed();
                    view.insertText(QStringLiteral("n"));
                    if (t < size_t(before.size()) && cheap.contains(target)) {
                        EXPECT_LT(QVParser::charactersParsed() - parsedBefore, quint64(100'000)) << literal.name << ": \"n\" after \"\\\" before \"" << target.toStdString() << "\"";
                    }
                    view.finishHighlighting();
                    std::tie(incremental, fresh) = partingFromFresh(view, QString::fromLatin1(literal.path));
                    ASSERT_EQ(incremental, fresh) << literal.name << ": \"n\" after \"\\\" before \"" << target.toStdString() << "\"";
                    view.deleteBackward();
                    view.finishHighlighting();
                }
                view.deleteBackward();
                view.finishHighlighting();
                std::tie(incremental, fresh) = partingFromFresh(view, QString::fromLatin1(literal.path));
                ASSERT_EQ(incremental, fresh) << literal.name << ": one of \"" << typed.toStdString() << "\" deleted before \"" << target.toStdString() << "\"";
                if (typed.size() > 1) view.deleteBackward();
                view.finishHighlighting();
            }
        }
    }
}

// A backslash or letter amid characters of a literal that began far back, where what stands
// around it still reads it: a heredoc's label on its opening line (the line begun inside a long
// comment), a closing line whose label holds a character past ASCII that is no letter, and a
// template string's hole, coloured as the string is, where a key in the word or sign before a
// slash makes it begin or end a regular expression, which may hide the closing backtick.
TEST(QVSyntaxHighlightingTextView, KeysInAHeredocsLabelOrBeforeATemplateHolesSlashColourLikeAFreshView) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const QString far = QStringLiteral("lorem ipsum ").repeated(4000);
    const QString comment = "/* " + far + "\n*/ ";
    const QString tail = QStringLiteral(" } y` + 1; var s = 'q';\n");
    const struct {
        const char* name;
        const char* path;
        QString text;  // "|" marks the caret
        const char* typed;  // nullptr: Backspace
    } rows[] = {
        {"backslash in a heredoc's label", "/tmp/k.php", "<?php\n" + comment + "$x = <<<EO|T\nbody\nEOT;\n$y = 1;\n", "\\"},
        {"backslash in a nowdoc's label", "/tmp/k.php", "<?php\n" + comment + "$x = <<<'EO|T'\nbody\nEOT;\n$y = 1;\n", "\\"},
        {"backslash in a page heredoc's label", "/tmp/k.html", "<p>a</p><?php\n" + comment + "$x = <<<EO|T\nbody\nEOT;\n$y = 1; ?>\n<p>b</p>\n", "\\"},
        {"letter in a heredoc's label", "/tmp/k.php", "<?php\n" + comment + "$x = <<<EO|T\nbody\nEOT;\n$y = 1;\n", "X"},
        {"backslash deleted on a closing line", "/tmp/k.php", "<?php\n$x = <<<\u20acAB\n" + far + "\n\u20acA\\|B;\n$y = 'q';\n", nullptr},
        {"backslash before a hole's slash", "/tmp/k.js", "var t = `" + far + "\nx ${ a |/ 2 }` / 3; var q = `/ + 1;\nvar u = 'z';\n", "\\"},
        {"backslash before a page hole's slash", "/tmp/k.html", "<script>var t = `" + far + "\n${ n |/ 2 }</b>`; var q = `/ + 1;</script>\n<p>b</p>\n", "\\"},
        {"backslash typed amid return", "/tmp/h.js", "var t = `" + far + "\nx ${ retu|rn /`/" + tail, "\\"},
        {"backslash deleted amid return", "/tmp/h.js", "var t = `" + far + "\nx ${ retu\\|rn /`/" + tail, nullptr},
        {"letter that makes typeof", "/tmp/h.js", "var t = `" + far + "\nx ${ q + typeo|  /`/" + tail, "f"},
        {"letter after typeof", "/tmp/h.js", "var t = `" + far + "\nx ${ typeof| /`/" + tail, "x"},
        {"digit before blanks and the slash", "/tmp/h.js", "var t = `" + far + "\nx ${ ( | /`/ )" + tail, "1"},
        {"backslash parting the ++ before the slash", "/tmp/h.js", "var t = `" + far + "\nx ${ a +|+ /`/" + tail, "\\"},
        {"letter after typeof, the slash on the next line", "/tmp/h.js", "var t = `" + far + "\nx ${ typeof|\n /`/" + tail, "x"},
        {"digit before a page hole's slash", "/tmp/h.html", "<script>var t = `" + far + "\nx ${ ( | /`/ ) } y` + 1; var s = 'q';</script>\n<p>b</p>\n", "1"},
    };
    for (const auto& row : rows) {
        QString text = row.text;
        const qsizetype caret = text.indexOf(u'|');
        text.remove(caret, 1);
        HTMLView view(QString::fromLatin1(row.path));
        view.resize(500, 200);
        view.setString(text);
        view.finishHighlighting();
        view.setSelectedRange(QVRange(caret, 0));
        if (row.typed) view.insertText(QString::fromUtf8(row.typed));
        else view.deleteBackward();
        view.finishHighlighting();
        auto [incremental, fresh] = partingFromFresh(view, QString::fromLatin1(row.path));
        EXPECT_EQ(incremental, fresh) << row.name;
        view.undo();
        view.finishHighlighting();
        std::tie(incremental, fresh) = partingFromFresh(view, QString::fromLatin1(row.path));
        EXPECT_EQ(incremental, fresh) << row.name << ", undone";
    }
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// The places kept along a line of megabytes are a spacing apart, whatever the language: in a
// script file every word's decision reads back a character, which once kept one every few
// characters (five million on a 50 MB line, walked by every key).
TEST(QVSyntaxHighlightingTextView, PlacesAlongALongLineStandASpacingApartInEveryLanguage) {
    QString rows;
    while (rows.size() < 2'000'000) rows += QStringLiteral("if (a < b%1) t += \"x\" + f(c); ").arg(rows.size());
    const struct {
        const char* path;
        QString text;
    } files[] = {
        {"/tmp/spaced.js", rows},
        {"/tmp/spaced.css", QString(rows).replace(u'(', u'{').replace(u')', u'}')},
        {"/tmp/spaced.php", "<?php " + rows + " ?>\n"},
        {"/tmp/spaced.html", "<p>a</p><script>" + rows + "</script><p>b</p>\n"},
    };
    for (const auto& file : files) {
        HTMLView view(QString::fromLatin1(file.path));
        view.resize(500, 200);
        view.setString(file.text);
        view.finishHighlighting();
        view.setSelectedRange(QVRange(view.length() - 1, 0));
        view.insertText(QStringLiteral("x"));
        view.finishHighlighting();
        EXPECT_LT(view.checkpointCount(), 4 * file.text.size() / QVSyntaxHighlightingTextView::LongLineSpacing) << file.path;
    }
}

// Code before a one-line string or comment that read on through it to its line's end: a slash
// that divides looked for a closing slash, a "<<<" whose quoted label opened nothing for a valid
// one. A "/" or "]" typed far inside the literal may make the slash a regular expression, a
// character taken from the label a heredoc, which a key that keeps the literal's colours would
// miss. Letters typed after a slash may not.
TEST(QVSyntaxHighlightingTextView, AKeyInALineLiteralThatChangesCodeBeforeItColoursLikeAFreshView) {
    QString f;
    while (f.size() < 200'000) f += QStringLiteral("lorem ipsum dolor ");
    const QString g = QString(f).remove(u' ');  // a label's letters
    struct Case {
        const char* name;
        QString path;
        QString text;
        QString keys;
    };
    const std::vector<Case> cases = {
        {"a slash typed in a string after a rejected slash", "/tmp/a.js", "a = /'" + f + "MID" + f + "'; b = 1;\n", "/"},
        {"a ] typed in a line comment after a rejected /[", "/tmp/a.js", "a = /[ // " + f + "MID" + f + " / z\nb = 1;\n", "]"},
        {"a ] typed in a block comment after a rejected /[", "/tmp/a.js", "a = /[ /* " + f + "MID" + f + " / z */ b = 1;\n", "]"},
        {"a slash typed in a string, the rejected slash after code", "/tmp/a.js", "a = 1 / 2; c = /x  + '" + f + "MID" + f + "'; b = 1;\n", "/"},
        {"a slash typed in a page's script string", "/tmp/a.html", "<p>a</p><script>a = /'" + f + "MID" + f + "';</script><p>b</p>\n", "/"},
        {"letters in a string after a rejected slash", "/tmp/a.js", "a = /'" + f + "MID" + f + "'; b = 1;\n", "xy"},
        // A quote or backslash in a comment moves no block's end, whatever stands before it.
        {"a quote typed in a line comment after a regular expression holding one", "/tmp/a.html",
         "<p>a</p><script>x = /[/']/ // " + f + "MID" + f + " </script><p>b</p>\n", "'"},
        {"a quote typed in a PHP line comment before its ?> and an apostrophe", "/tmp/a.php",
         "<?php $q = 1; // " + f + "MID" + f + " ?> it's <p>b</p>\n<?php $r = 'x'; ?>\n<p>c</p>\n", "'"},
        {"a backslash typed in a line comment before a line holding the end tag in a string", "/tmp/a.html",
         "<p>a</p><script>var q = 1; // " + f + "MID\nvar s = '</script>';</script><p>b</p>\n", "\\"},
        // The key deletes the character before "MID" (keys empty).
        {"a blank taken from a heredoc's quoted label", "/tmp/a.php", "<?php $a = <<<\"x" + g + " MID" + g + "\"\n$b = 1;\n?>\n<p>b</p>\n", ""},
        {"a dash taken from a nowdoc's label after a blank", "/tmp/a.php", "<?php $a = <<< 'x" + g + "-MID" + g + "'\n$b = 1;\n?>\n<p>b</p>\n", ""},
        {"a dot taken from a heredoc's label", "/tmp/a.php", "<?php $a = <<<\"x" + g + ".MID" + g + "\"\n$b = 1;\n?>\n<p>b</p>\n", ""},
    };
    for (const Case& c : cases) {
        HTMLView view(c.path);
        view.resize(500, 200);
        view.setString(c.text);
        view.finishHighlighting();
        const qint64 mid = view.string().indexOf(QStringLiteral("MID"));
        view.setSelectedRange(c.keys.isEmpty() ? QVRange(mid - 1, 1) : QVRange(mid, 0));
        if (c.keys.isEmpty()) view.insertText(QString());
        for (const QChar ch : c.keys) view.insertText(QString(ch));
        view.finishHighlighting();
        const auto [incremental, fresh] = partingFromFresh(view, c.path);
        EXPECT_EQ(incremental, fresh) << c.name;
    }
}

// Undo after a key typed and taken back with Backspace changes no character (the typing step
// holds nothing), nor does Redo after it. A quote typed amid a line of megabytes and taken back
// leaves the colours the string had past the stretch coloured again so far: a change of nothing
// leaves them to the colouring still, and the colours settle on a fresh view's.
TEST(QVSyntaxHighlightingTextView, AChangeOfNothingLeavesTheColoursBehindTheLastEditToBeFinished) {
    UserDefaults::standard().setBool(false, QVAutoComplete);
    const QString head = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<title>x</title>\n</head>\n");
    const QString script = "var q = 1;\n" + rowsOf("var a%1 = b%1 + 1; ", 1'000'000) + "\nvar t = 2;\n";
    struct Row {
        const char* name;
        const char* path;
        QString text;
        QString after;  // the key goes right after the first of these past the long line's middle
        QString key;
        bool redo;
    };
    const std::vector<Row> rows = {
        {"script file's line, a quote, undone", "/tmp/a.js", script, "; ", "\"", false},
        {"script file's line, a quote, undone and redone", "/tmp/a.js", script, "; ", "\"", true},
        {"style sheet's line, an apostrophe, undone", "/tmp/a.css", rowsOf(".c%1{color:red;margin:1px} ", 1'000'000) + "\n.z { color: blue; }\n", "} ", "'", false},
        {"script block's line, an apostrophe, undone and redone", "/tmp/a.html",
         head + "<script>\n" + rowsOf("var a%1 = b%1 + 1; ", 1'000'000) + "\n</script>\n<p>x</p>\n", "; ", "'", true},
        {"PHP block's line, a quote, undone", "/tmp/a.php", "<?php\n" + rowsOf("$a%1 = $b%1 + 1; ", 1'000'000) + "\n?>\n<p>x</p>\n", "; ", "\"", false},
    };
    for (const Row& row : rows) {
        HTMLView view(QString::fromLatin1(row.path));
        view.resize(500, 200);
        view.setString(row.text);
        view.finishHighlighting();
        view.setSelectedRange(QVRange(row.text.indexOf(row.after, row.text.size() / 2) + row.after.size(), 0));
        view.insertText(row.key);
        view.deleteBackward();
        ASSERT_LT(view.highlightedLength(), view.length()) << row.name << ": the colours are final after the Backspace";
        view.undo();
        if (row.redo) view.redo();
        ASSERT_EQ(view.string(), row.text) << row.name;
        view.finishHighlighting();
        const auto [incremental, fresh] = partingFromFresh(view, QString::fromLatin1(row.path));
        EXPECT_EQ(incremental, fresh) << row.name;
    }
    UserDefaults::standard().setBool(true, QVAutoComplete);
}

// With the caret left far inside a comment or string of megabytes on one line, the literal is
// read up to it while idle: the first key there then reads what is left (none, or the stretch
// from where the caret stood idle before), not the literal from its opener; the colours stay a
// fresh view's.
TEST(QVSyntaxHighlightingTextView, TheLiteralBeforeTheCaretIsReadWhileIdle) {
    QString rows;
    for (int n = 0; rows.size() < 2'000'000; ++n) rows += QStringLiteral("var a%1 = 'x' < 2; ").arg(n);
    enum Idle { None, AtTheCaret, FurtherBack };
    for (const QString& page : {"<script>/* " + rows + " */ var b = 1;</script>\n", "<script>var s = \"" + rows + "\"; var b = 1;</script>\n"}) {
        for (const Idle idle : {None, AtTheCaret, FurtherBack}) {
            SCOPED_TRACE(page.left(12).toStdString() + ", idle " + std::to_string(int(idle)));
            HTMLView view(QStringLiteral("/tmp/idle-literal.html"));
            view.setString(page);
            view.finishHighlighting();
            const qint64 caret = page.size() * 9 / 10;
            view.setSelectedRange(QVRange(idle == FurtherBack ? caret - 20'000 : caret, 0));
            // Idle for a fifth of a second, not a count of turns of the loop: on a loaded machine
            // twenty turns came before the idle timer's first tick.
            if (idle != None) {
                QElapsedTimer idled;
                idled.start();
                while (idled.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            view.setSelectedRange(QVRange(caret, 0));
            const quint64 before = QVParser::charactersParsed();
            view.insertText(QStringLiteral("x"));
            const quint64 parsed = QVParser::charactersParsed() - before;
            if (idle == None) EXPECT_GT(parsed, quint64(1'000'000));
            else EXPECT_LT(parsed, quint64(idle == AtTheCaret ? 2'000 : 40'000));
            view.insertText(QStringLiteral("y"));
            view.finishHighlighting();
            const auto [incremental, fresh] = partingFromFresh(view, view.path());
            EXPECT_EQ(incremental, fresh);
        }
    }
}

// A page comment left open amid a markup line of megabytes, coloured in slices along the line,
// is one run of the multi-line mark from its "<" on, as a parse of it whole marks it (the slices
// before the last marked nothing, and a later edit read the mark as the comment's start); once
// closed at the end, the mark goes and the colours are a fresh view's.
TEST(QVSyntaxHighlightingTextView, ACommentLeftOpenAmidALineOfMegabytesIsMarkedFromItsStart) {
    QString line;
    for (int i = 0; line.size() < 2'000'000; ++i) line += QStringLiteral("<li class=\"r\" id=\"r%1\">row %1</li>").arg(i);
    const qsizetype at = line.indexOf(QStringLiteral("</li>"), line.size() / 2) + 5;
    line.insert(at, QStringLiteral("<!--"));
    const QString head = QStringLiteral("<html>\n<body>\n<ul>");
    for (const QString& tail : {QString(), QStringLiteral("\n</ul>\n</body>\n")}) {
        SCOPED_TRACE(tail.isEmpty() ? "to the text's end" : "over the lines after it");
        HTMLView view(QStringLiteral("/tmp/open-comment.html"));
        view.setString(head + line + tail);
        view.finishHighlighting();
        const QVTextStorage& text = view.textStorage();
        QVRange run;
        EXPECT_TRUE(text.attribute(QVTextStorage::MultiLineAttribute, text.length() - 1, &run).toBool());
        EXPECT_EQ(run.location, head.size() + at);
        EXPECT_EQ(run.end(), text.length());
        view.setSelectedRange(QVRange(text.length(), 0));
        view.insertText("-->");
        view.finishHighlighting();
        const auto [incremental, fresh] = partingFromFresh(view, QStringLiteral("/tmp/open-comment.html"));
        EXPECT_EQ(incremental, fresh);
    }
}

// A quote typed amid a template string's hole of megabytes moves the template's end to the
// script's end tag, a second one back, a third forward again, letters between: the page after
// the script (a style sheet of megabytes) is left to be coloured while idle. A key that left the
// block ending where it did took the colours past it as final, though part of them were still
// the provisional ones an earlier key left (the rest of the style sheet stayed plain markup).
// Typed with the colouring held between keys, and 40 ms apart as a user types; the colours end
// as a fresh view's.
TEST(QVSyntaxHighlightingTextView, KeysInATemplateHoleWhileThePageAfterIsColouredLeaveItsColoursRight) {
    const QString page = "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n</head>\n<body>\n<script>" + rowsOf("x%1=y*0+z;", 1'500'000) + "w=`t${" +
                         rowsOf("v%1=u*0+z;", 3'000'000) + "}u`;" + rowsOf("s%1=r*0+z;", 1'500'000) + "</script><p>e</p>\n<style>\n" +
                         rowsOf(".c%1{color:red} ", 2'000'000) + "\n</style>\n</body></html>\n";
    for (const bool held : {true, false}) {
        QVSyntaxHighlightingTextView::holdIdleColouring(held);
        HTMLView view(QStringLiteral("/tmp/hole.html"));
        view.resize(500, 200);
        view.show();
        view.setString(page);
        view.finishHighlighting();
        const qint64 caret = view.string().indexOf(u"w=`t${") + 1'500'000;
        view.setSelectedRange(QVRange(caret, 0));
        view.scrollRangeToVisible(QVRange(caret, 0));
        QCoreApplication::processEvents();
        for (const QChar key : QStringLiteral("\"xy <a\"b'c/")) {
            view.insertText(QString(key));
            QElapsedTimer idled;
            idled.start();
            do QCoreApplication::processEvents();
            while (!held && idled.elapsed() < 40);
        }
        QVSyntaxHighlightingTextView::holdIdleColouring(false);
        view.finishHighlighting();
        const auto [incremental, fresh] = partingFromFresh(view, QStringLiteral("/tmp/hole.html"));
        EXPECT_EQ(incremental, fresh) << (held ? "held" : "typed");
    }
}


