// The shipped bundles and themes: every file reads, every pattern compiles, every style and
// embedded language they name exists, and their vocabularies have the shape the engines read.
#include "tests/languages/ShippedLanguages.h"
#include "tests/support/TestSupport.h"

#include "languages/QVCodeNavParser.h"
#include "languages/QVKeywordBasedParser.h"
#include "languages/QVTagBasedParser.h"
#include "languages/QVThemeRepository.h"
#include "platform/PropertyList.h"
#include "platform/QVRegex.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace shipped;

namespace {

// Reads a property list and converts its root to a map. A root QVariant cannot convert, such as a
// list, gives an empty map, so callers see missing keys rather than an error.
QVariantMap readMap(const QString& path) { return PropertyList::readFile(path).toMap(); }
QString contents(const QString& bundle, const char* file) { return bundle + QStringLiteral("/Contents/") + QLatin1String(file); }
// Gives the last path component, e.g. ".../CSS.qvbundle" gives "CSS.qvbundle". Labels and traces
// use it to name a bundle.
QString nameOf(const QString& path) { return QDir(path).dirName(); }

// Every pattern of a bundle's definitions, each with where it stands.
QList<std::pair<QString, QString>> patternsOf(const QString& bundle) {
    // Each pair holds a label, such as "CSS.qvbundle codenav", and the pattern text. The label is
    // printed when a pattern fails to compile.
    QList<std::pair<QString, QString>> patterns;
    auto add = [&](const QString& where, const QVariant& pattern) {
        // QVariantMap::value on a missing key returns an invalid QVariant, so keys a bundle leaves
        // out are skipped, not collected as empty patterns.
        if (pattern.isValid()) patterns.append({nameOf(bundle) + QLatin1Char(' ') + where, pattern.toString()});
    };
    const QVariantMap syntax = readMap(contents(bundle, "syntax.plist"));
    // A bundle without a "folding" entry gives an empty map here. Both lookups below are then
    // invalid and add nothing.
    const QVariantMap folding = syntax.value(QStringLiteral("folding")).toMap();
    add(QStringLiteral("folding open"), folding.value(QStringLiteral("open")));
    add(QStringLiteral("folding close"), folding.value(QStringLiteral("close")));
    for (const QVariant& keyword : syntax.value(QStringLiteral("regex-keywords")).toList())
        add(QStringLiteral("regex-keyword"), keyword.toMap().value(QStringLiteral("keyword")));
    // The root of codenav.plist is a list, not a map, so it is read directly rather than through
    // readMap. Each entry is a map that carries its regex under "pattern".
    for (const QVariant& search : PropertyList::readFile(contents(bundle, "codenav.plist")).toList())
        add(QStringLiteral("codenav"), search.toMap().value(QStringLiteral("pattern")));
    const QVariantMap indexer = readMap(contents(bundle, "indexer.plist"));
    // These four indexer keys hold plain lists of pattern strings. The keys handled next hold rule
    // maps with a "pattern" field, and includes carry a begin and end pair.
    for (const char* key : {"external-files", "tags", "remove", "comments"})
        for (const QVariant& pattern : indexer.value(QLatin1String(key)).toList()) add(QLatin1String(key), pattern);
    for (const char* key : {"keys", "pre-remove-keys"})
        for (const QVariant& rule : indexer.value(QLatin1String(key)).toList())
            add(QLatin1String(key), rule.toMap().value(QStringLiteral("pattern")));
    for (const QVariant& rule : indexer.value(QStringLiteral("includes")).toList()) {
        add(QStringLiteral("include begin"), rule.toMap().value(QStringLiteral("begin")));
        add(QStringLiteral("include end"), rule.toMap().value(QStringLiteral("end")));
    }
    return patterns;
}

}  // namespace

TEST(ShippedBundles, EveryShippedPropertyListReadsWithTheShapeItsReaderTakes) {
    // The root type each definition file name must have inside a bundle. Any name not listed here
    // counts as unknown.
    const QHash<QString, QMetaType> shapes{
        {QStringLiteral("Info.plist"), QMetaType::fromType<QVariantMap>()},
        {QStringLiteral("syntax.plist"), QMetaType::fromType<QVariantMap>()},
        {QStringLiteral("codenav.plist"), QMetaType::fromType<QVariantList>()},
        {QStringLiteral("hinting.plist"), QMetaType::fromType<QVariantMap>()},
        {QStringLiteral("completion.plist"), QMetaType::fromType<QVariantMap>()},
        {QStringLiteral("indexer.plist"), QMetaType::fromType<QVariantMap>()},
    };
    // Counting the files read keeps the test from passing vacuously when the iterator finds
    // nothing, for example because a folder path is wrong.
    int files = 0;
    for (const QString& folder : {bundlesFolder(), themesFolder()}) {
        // Walks every subfolder for regular files ending in .plist, so every definition file of
        // every bundle and theme is visited.
        QDirIterator it(folder, {QStringLiteral("*.plist")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVError error;
            const QVariant plist = PropertyList::readFile(path, &error);
            // ASSERT stops this test at the first unreadable file and prints the reader's own
            // error description beside the path.
            ASSERT_TRUE(plist.isValid()) << path.toStdString() << ": " << error.localizedDescription().toStdString();
            // Every file under the themes folder must be a dictionary, whatever its name. A bundle
            // file's shape is looked up by file name. An unlisted name gets a default-constructed,
            // invalid QMetaType from QHash::value, so both checks below fail for it.
            const QMetaType shape = folder == themesFolder() ? QMetaType::fromType<QVariantMap>()
                                                             : shapes.value(QFileInfo(path).fileName());
            EXPECT_TRUE(shape.isValid()) << "unknown definition file " << path.toStdString();
            EXPECT_EQ(plist.metaType(), shape) << path.toStdString();
            ++files;
        }
    }
    // A floor of 25 files: losing a whole bundle's definitions drops the count below it.
    EXPECT_GE(files, 25);
}

TEST(ShippedBundles, EachBundleLoadsItsParserAndDefinitions) {
    // One row per shipped bundle. The four flags say which optional definitions the loaded bundle
    // must expose.
    struct Expected {
        const char* folder;
        const char* bundleIdentifier;
        const char* parserIdentifier;
        const char* format;  // "keyword", "tag" or "plain"
        bool codeNavigation, hints, completion, indexer;
    };
    const QList<Expected> table{
        {"CSS.qvbundle", "com.qorvel.Qorvel.bundles.css", "text.css", "keyword", true, false, true, true},
        {"HTML.qvbundle", "com.qorvel.Qorvel.bundles.html", "text.html", "tag", true, false, true, true},
        {"JavaScript.qvbundle", "com.qorvel.Qorvel.bundles.javascript", "text.js", "keyword", true, true, true, true},
        {"PHP.qvbundle", "com.qorvel.Qorvel.bundles.php", "text.php", "keyword", true, true, true, true},
        {"Plain Text.qvbundle", "com.qorvel.Qorvel.bundles.plaintext", "text.plain", "plain", false, false, false, false},
        {"XML.qvbundle", "com.qorvel.Qorvel.bundles.xml", "text.xml", "tag", true, false, false, false},
    };
    QStringList folders;
    for (const QString& path : bundlePaths()) folders.append(nameOf(path));
    QStringList expectedFolders;
    for (const Expected& row : table) expectedFolders.append(QLatin1String(row.folder));
    // The folder list must equal the table both in order and in length. A bundle that is added,
    // removed or renamed therefore fails here instead of going unchecked below.
    EXPECT_EQ(folders, expectedFolders);

    for (const Expected& row : table) {
        SCOPED_TRACE(row.folder);
        QVError error;
        // Loads each bundle straight from its folder with bundleWithPath rather than through the
        // shared repository. A load failure is reported through the error.
        const auto bundle = QVBundle::bundleWithPath(bundlesFolder() + QLatin1Char('/') + QLatin1String(row.folder), false, &error);
        ASSERT_TRUE(bundle) << error.localizedDescription().toStdString();
        EXPECT_EQ(bundle->bundleIdentifier(), QLatin1String(row.bundleIdentifier));
        EXPECT_EQ(bundle->identifier(), QLatin1String(row.parserIdentifier));
        const auto parser = bundle->parser();
        ASSERT_TRUE(parser);
        // The format is inferred from which parser subclass the dynamic cast succeeds on. A parser
        // that is neither keyword- nor tag-based counts as "plain".
        const QString format = std::dynamic_pointer_cast<QVKeywordBasedParser>(parser) ? QStringLiteral("keyword")
                               : std::dynamic_pointer_cast<QVTagBasedParser>(parser)   ? QStringLiteral("tag")
                                                                                         : QStringLiteral("plain");
        EXPECT_EQ(format, QLatin1String(row.format));
        EXPECT_EQ(bool(bundle->codeNavParser()), row.codeNavigation);
        if (row.codeNavigation) {
            // The loaded navigation parser must keep one search per entry of codenav.plist. A
            // search the loader drops or merges makes the counts differ.
            EXPECT_EQ(bundle->codeNavParser()->searches().size(),
                      PropertyList::readFile(contents(bundle->path(), "codenav.plist")).toList().size());
        }
        EXPECT_EQ(bool(bundle->codeHinting()), row.hints);
        // Completion and indexer definitions are checked only for being non-empty; their contents
        // are checked by later tests.
        EXPECT_EQ(!bundle->completionDefinition().isEmpty(), row.completion);
        EXPECT_EQ(!bundle->indexerDefinition().isEmpty(), row.indexer);
    }
}

TEST(ShippedBundles, TheRegistryFindsEachLanguageByExtensionAndParserIdentifier) {
    // Pages that mix HTML with PHP open as HTML; the PHP language colours their PHP blocks.
    const QList<std::pair<const char*, const char*>> byExtension{
        {"html", "text.html"}, {"htm", "text.html"}, {"xhtml", "text.html"}, {"php", "text.html"},
        {"phtml", "text.html"}, {"css", "text.css"}, {"js", "text.js"}, {"mjs", "text.js"},
        {"xml", "text.xml"}, {"svg", "text.xml"}, {"rss", "text.xml"}, {"txt", "text.plain"},
        {"md", "text.plain"},
    };
    // Each extension is resolved with an empty first argument. For example "php" must give the
    // page language "text.html", while "md" falls back to "text.plain".
    for (const auto& [extension, parserIdentifier] : byExtension) {
        const auto bundle = repository().bundleForFileCategory({}, QLatin1String(extension));
        ASSERT_TRUE(bundle) << extension;
        EXPECT_EQ(bundle->identifier(), QLatin1String(parserIdentifier)) << extension;
    }
    // Resolves every parser identifier directly. This includes "text.php", which no extension
    // above reaches.
    for (const char* identifier : {"text.html", "text.css", "text.js", "text.php", "text.xml", "text.plain"}) {
        const auto bundle = repository().bundleForIdentifier(QLatin1String(identifier));
        ASSERT_TRUE(bundle) << identifier;
        EXPECT_EQ(bundle->identifier(), QLatin1String(identifier));
    }
    // Exactly six bundles, so a stray or duplicate bundle in the repository fails here.
    EXPECT_EQ(repository().bundles().size(), 6);
}

TEST(ShippedBundles, EveryPatternOfEveryDefinitionCompiles) {
    // Counts every pattern checked. The floor of 60 catches a renamed key that would make
    // patternsOf return nothing.
    int count = 0;
    for (const QString& bundle : bundlePaths()) {
        for (const auto& [where, pattern] : patternsOf(bundle)) {
            // Each pattern must pass QVRegex::validPattern. The label says which bundle and which
            // definition key it came from.
            EXPECT_TRUE(QVRegex::validPattern(pattern)) << where.toStdString() << ": " << pattern.toStdString();
            ++count;
        }
    }
    EXPECT_GE(count, 60);
}

TEST(ShippedBundles, EveryStyleABundleNamesIsColouredByBothThemesAndStandsOutFromTheText) {
    const auto light = theme(LightThemeIdentifier);
    const auto dark = theme(DarkThemeIdentifier);
    ASSERT_TRUE(light && dark);
    EXPECT_EQ(light->title(), QStringLiteral("Light"));
    EXPECT_EQ(dark->title(), QStringLiteral("Dark"));
    // One theme is the other's counterpart: a style only one of them knows would be coloured by
    // one and fall back to its parent in the other.
    EXPECT_EQ(light->styleIdentifiers(), dark->styleIdentifiers());

    // Every style identifier the bundles refer to. The floor of 50 catches a helper that returns
    // too few.
    const QStringList styles = allReferencedStyles();
    EXPECT_GE(styles.size(), 50);
    for (const auto& current : {light, dark}) {
        for (const QString& style : styles) {
            // A style the theme has no foreground for gives an invalid QVariant and thus an
            // invalid QColor. The ASSERT then stops the test and names the theme and style.
            const QColor colour = current->attributesForIdentifier(style).value(QVTextStorage::ForegroundColorAttribute).value<QColor>();
            ASSERT_TRUE(colour.isValid()) << current->title().toStdString() << " lacks " << style.toStdString();
            // Compares rgb() values, so a difference in alpha alone does not count. A style
            // coloured like the plain text or the background could not be told apart on screen.
            EXPECT_NE(colour.rgb(), current->textColor().rgb()) << style.toStdString();
            EXPECT_NE(colour.rgb(), current->backgroundColor().rgb()) << style.toStdString();
        }
    }
}

TEST(ShippedBundles, TheThemeListMakesTheLightThemeTheFactoryTheme) {
    TestDir dir;
    // The defaults store is a file inside a fresh test directory. resetDefaults runs before the
    // repository reads it, so the current theme checked below is the one a reset leaves.
    UserDefaults store(dir.file(QStringLiteral("defaults.plist")));
    Defaults::resetDefaults(store);
    QVThemeRepository themes(&store);
    QStringList titles;
    for (const auto& entry : themes.themes()) titles.append(entry->title());
    // The exact order of titles that themes() returns is part of what is checked.
    EXPECT_EQ(titles, QStringList({QStringLiteral("Dark"), QStringLiteral("Light")}));
    ASSERT_TRUE(themes.currentTheme());
    EXPECT_EQ(themes.currentTheme()->identifier(), LightThemeIdentifier);
}

TEST(ShippedBundles, EveryLanguageAnotherOneNamesIsShipped) {
    // Collects every language identifier that any bundle names: embedded languages, embedded
    // elements, indexer includes and completion index references.
    QStringList named;
    for (const QString& bundle : bundlePaths()) {
        const QVariantMap syntax = readMap(contents(bundle, "syntax.plist"));
        // Iterating a QVariantMap yields its values. Each embedded value is either a bare
        // identifier string or a map holding it under "id".
        for (const QVariant& entry : syntax.value(QStringLiteral("embedded")).toMap())
            named.append(entry.metaType() == QMetaType::fromType<QString>() ? entry.toString()
                                                                            : entry.toMap().value(QStringLiteral("id")).toString());
        for (const QVariant& identifier : syntax.value(QStringLiteral("embedded-elements")).toList()) named.append(identifier.toString());
        for (const QVariant& rule : readMap(contents(bundle, "indexer.plist")).value(QStringLiteral("includes")).toList())
            named.append(rule.toMap().value(QStringLiteral("id")).toString());
        // Attribute values looked up in the index name their language class before the last dot.
        for (const QVariant& attributes : readMap(contents(bundle, "completion.plist")).value(QStringLiteral("elements")).toMap())
            for (const QVariant& values : attributes.toMap())
                if (values.toString().startsWith(QLatin1Char('#'))) named.append(values.toString().mid(1).section(QLatin1Char('.'), 0, -2));
    }
    // Removing duplicates and sorting makes the check independent of bundle order and of how often
    // a language is named. "text.xml" is expected to be absent, since nothing names it.
    named.removeDuplicates();
    named.sort();
    EXPECT_EQ(named, QStringList({QStringLiteral("text.css"), QStringLiteral("text.html"), QStringLiteral("text.js"),
                                  QStringLiteral("text.php"), QStringLiteral("text.plain")}));
    // Each named identifier must also resolve through the repository, not only appear in the list
    // above.
    for (const QString& identifier : named) EXPECT_TRUE(repository().bundleForIdentifier(identifier)) << identifier.toStdString();

    // Resolved, the page language hands its script, style and PHP blocks to those languages.
    const auto html = std::dynamic_pointer_cast<QVTagBasedParser>(repository().bundleForIdentifier(QStringLiteral("text.html"))->parser());
    ASSERT_TRUE(html);
    QStringList subparsers;
    // The HTML parser's subparsers must be exactly the CSS, JavaScript and PHP parsers, compared
    // by identifier after sorting.
    for (const auto& parser : html->subparsers()) subparsers.append(parser->identifier());
    subparsers.sort();
    EXPECT_EQ(subparsers, QStringList({QStringLiteral("text.css"), QStringLiteral("text.js"), QStringLiteral("text.php")}));
    // Each embedded entry holds a weak parser pointer. It must still point at a live parser after
    // resolution, or the embedded block would have nothing to colour it.
    for (const auto& [tag, entry] : html->embedded().asKeyValueRange()) EXPECT_FALSE(entry.parser.expired()) << tag.toStdString();
}

TEST(ShippedBundles, KeywordsHaveOneStyleAndTheCaseTheirLanguageMatches) {
    for (const QString& bundle : bundlePaths()) {
        const QVariantMap syntax = readMap(contents(bundle, "syntax.plist"));
        // Only bundles whose syntax says "keyword" format have keyword groups to check.
        if (syntax.value(QStringLiteral("format-type")).toString() != QStringLiteral("keyword")) continue;
        SCOPED_TRACE(nameOf(bundle).toStdString());
        // A missing "case-sensitive" key reads as false, so the lower-case rule below then applies
        // to every word.
        const bool caseSensitive = syntax.value(QStringLiteral("case-sensitive")).toBool();
        // A missing "keyword-characters" entry reads as an empty string, which makes every word
        // fail the character check.
        const QString characters = syntax.value(QStringLiteral("keyword-characters")).toString();
        QHash<QString, QString> styleOf;
        const QVariantMap groups = syntax.value(QStringLiteral("keywords")).toMap();
        // Groups map a style identifier to its list of words. styleOf remembers the first style
        // seen for each word.
        for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
            for (const QVariant& value : group.value().toList()) {
                const QString word = value.toString();
                // A word listed under two styles would take whichever the loader enters last.
                EXPECT_FALSE(styleOf.contains(word)) << word.toStdString() << " is " << styleOf.value(word).toStdString()
                                                     << " and " << group.key().toStdString();
                styleOf.insert(word, group.key());
                // The highlighter looks words of a case-insensitive language up lower-cased, and
                // only ever sees words made of keyword characters.
                if (!caseSensitive) {
                    EXPECT_EQ(word, word.toLower()) << word.toStdString();
                }
                // Characters are compared case-insensitively, so a character set listing only
                // lower-case letters still accepts upper-case words of a case-sensitive language.
                for (const QChar c : word)
                    EXPECT_TRUE(characters.contains(c, Qt::CaseInsensitive)) << word.toStdString() << " holds " << QString(c).toStdString();
            }
        }
        // Each keyword bundle must list at least 50 distinct words.
        EXPECT_GE(styleOf.size(), 50);
    }
}

TEST(ShippedBundles, CompletionAndHintEntriesHaveTheShapeTheEnginesRead) {
    // One-string entries: a type, one blank, a prototype; calls balance their brackets.
    auto balanced = [](const QString& text) {
        // Round and square brackets are counted independently. Either count going negative fails
        // at once. For example "f(a[, b])" ends with both counts at 0 and passes, while ")(" fails
        // at its first character.
        int round = 0, square = 0;
        for (const QChar c : text) {
            round += c == QLatin1Char('(') ? 1 : c == QLatin1Char(')') ? -1 : 0;
            square += c == QLatin1Char('[') ? 1 : c == QLatin1Char(']') ? -1 : 0;
            if (round < 0 || square < 0) return false;
        }
        return round == 0 && square == 0;
    };
    // Placeholder labels that may stand before a trailing ellipsis in a value list, e.g. "length"
    // followed by U+2026. Any other label with an ellipsis fails.
    const QSet<QString> sheetLabels{QStringLiteral("length"), QStringLiteral("size"), QStringLiteral("angle"),
                                    QStringLiteral("percentage"), QStringLiteral("color"), QStringLiteral("integer"),
                                    QStringLiteral("number"), QStringLiteral("family-name"), QStringLiteral("uri"),
                                    QStringLiteral("path")};
    const QString ellipsis(QChar(0x2026));
    int entries = 0;
    for (const QString& bundle : bundlePaths()) {
        SCOPED_TRACE(nameOf(bundle).toStdString());
        const QVariantMap completion = readMap(contents(bundle, "completion.plist"));
        const QVariantMap keys = completion.value(QStringLiteral("keys")).toMap();
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            // A key's value is either one entry string or a list of them. A single string is
            // wrapped as a one-element list so both forms go through the same loop.
            const QVariantList list = it.value().metaType() == QMetaType::fromType<QVariantList>() ? it.value().toList() : QVariantList{it.value()};
            for (const QVariant& entry : list) {
                const QString text = entry.toString();
                // Everything after the first blank is the prototype. For example "method
                // getElementById(elementId)" splits into type "method" and prototype
                // "getElementById(elementId)", which starts with its key.
                const QString prototype = text.section(QLatin1Char(' '), 1);
                // An entry that begins with a blank has an empty first section and fails here.
                EXPECT_FALSE(text.section(QLatin1Char(' '), 0, 0).isEmpty()) << text.toStdString();
                EXPECT_TRUE(prototype.startsWith(it.key())) << it.key().toStdString() << ": " << text.toStdString();
                EXPECT_TRUE(balanced(prototype)) << text.toStdString();
                ++entries;
            }
        }
        const QVariantMap properties = completion.value(QStringLiteral("properties")).toMap();
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            // Property names must be lower case and must offer at least one value.
            EXPECT_EQ(it.key(), it.key().toLower());
            EXPECT_FALSE(it.value().toList().isEmpty()) << it.key().toStdString();
            for (const QVariant& value : it.value().toList())
                if (value.toString().endsWith(ellipsis)) {
                    // chopped(1) removes the ellipsis, so "length…" is looked up as "length".
                    EXPECT_TRUE(sheetLabels.contains(value.toString().chopped(1))) << value.toString().toStdString();
                }
            ++entries;
        }
        const QVariantMap elements = completion.value(QStringLiteral("elements")).toMap();
        for (auto element = elements.cbegin(); element != elements.cend(); ++element) {
            // Each element's attribute map must include "class".
            EXPECT_TRUE(element.value().toMap().contains(QStringLiteral("class"))) << element.key().toStdString();
            for (const QVariant& values : element.value().toMap()) {
                // A list value is a set of choices, each non-empty. A string value is either empty
                // or an index reference such as "#text.css.class", which has the two dots the
                // check below requires.
                if (values.metaType() == QMetaType::fromType<QVariantList>()) {
                    for (const QVariant& value : values.toList()) {
                        EXPECT_FALSE(value.toString().isEmpty()) << element.key().toStdString();
                        if (value.toString().endsWith(ellipsis)) {
                            EXPECT_TRUE(sheetLabels.contains(value.toString().chopped(1)));
                        }
                    }
                } else {
                    const QString text = values.toString();
                    EXPECT_TRUE(text.isEmpty() || (text.startsWith(QLatin1Char('#')) && text.count(QLatin1Char('.')) >= 2)) << text.toStdString();
                }
            }
            ++entries;
        }
        const QVariantMap hints = readMap(contents(bundle, "hinting.plist"));
        // Matches an identifier that starts with a letter, underscore or $, continues with word
        // characters or $, and is followed directly by '('.
        const QRegularExpression call(QStringLiteral("^[A-Za-z_$][\\w$]*\\("));
        for (auto it = hints.cbegin(); it != hints.cend(); ++it) {
            // A hint keyed "parseInt" must begin "parseInt(". The hint has to describe the
            // function it is filed under.
            EXPECT_TRUE(it.value().toString().startsWith(it.key() + QLatin1Char('('))) << it.value().toString().toStdString();
            EXPECT_TRUE(call.match(it.value().toString()).hasMatch());
            ++entries;
        }
    }
    // A floor of 5000 entries across all bundles catches a generator that lost a large source.
    EXPECT_GE(entries, 5000);
}

// The generated vocabularies hold what a web developer types every day; a generator that lost
// a source (an extension missing from PHP, a renamed data file) shows here.
TEST(ShippedBundles, TheVocabulariesCoverTheEverydayWebPlatform) {
    const QString ellipsis(QChar(0x2026));
    // Path helpers that read a named bundle's completion or hinting file. A missing file leaves an
    // empty map, so the expectations that follow fail instead of crashing.
    auto completion = [](const char* bundle) { return readMap(bundlesFolder() + QLatin1Char('/') + QLatin1String(bundle) + QStringLiteral("/Contents/completion.plist")); };
    auto hints = [](const char* bundle) { return readMap(bundlesFolder() + QLatin1Char('/') + QLatin1String(bundle) + QStringLiteral("/Contents/hinting.plist")); };
    // Returns the first style group whose word list contains the word, or an empty string if none
    // does. QVariantMap is ordered by key, so "first" means alphabetically first by style
    // identifier.
    auto styleOf = [](const char* bundle, const QString& word) {
        const QVariantMap groups = readMap(bundlesFolder() + QLatin1Char('/') + QLatin1String(bundle) + QStringLiteral("/Contents/syntax.plist"))
                                       .value(QStringLiteral("keywords")).toMap();
        for (auto it = groups.cbegin(); it != groups.cend(); ++it)
            if (it.value().toStringList().contains(word)) return it.key();
        return QString();
    };

    const QVariantMap elements = completion("HTML.qvbundle").value(QStringLiteral("elements")).toMap();
    // Current elements must be offered and obsolete ones must not be.
    for (const char* element : {"html", "div", "main", "dialog", "template", "picture", "search", "input", "video"})
        EXPECT_TRUE(elements.contains(QLatin1String(element))) << element;
    for (const char* obsolete : {"font", "center", "marquee", "frameset", "acronym"})
        EXPECT_FALSE(elements.contains(QLatin1String(obsolete))) << obsolete;
    const QVariantMap input = elements.value(QStringLiteral("input")).toMap();
    EXPECT_TRUE(input.value(QStringLiteral("type")).toStringList().contains(QStringLiteral("email")));
    // The "list" attribute completes from the ids indexed in HTML files, written as a '#'
    // reference.
    EXPECT_EQ(input.value(QStringLiteral("list")).toString(), QStringLiteral("#text.html.id"));
    EXPECT_TRUE(input.contains(QStringLiteral("onclick")));
    // "href" offers exactly one choice, the "path" placeholder with its ellipsis.
    EXPECT_EQ(elements.value(QStringLiteral("a")).toMap().value(QStringLiteral("href")).toStringList(), QStringList({QStringLiteral("path") + ellipsis}));
    EXPECT_FALSE(elements.value(QStringLiteral("a")).toMap().contains(QStringLiteral("charset"))) << "deprecated";
    // A div's "class" completes from the class names indexed in CSS.
    EXPECT_EQ(elements.value(QStringLiteral("div")).toMap().value(QStringLiteral("class")).toString(), QStringLiteral("#text.css.class"));

    const QVariantMap properties = completion("CSS.qvbundle").value(QStringLiteral("properties")).toMap();
    EXPECT_TRUE(properties.value(QStringLiteral("display")).toStringList().contains(QStringLiteral("flex")));
    EXPECT_TRUE(properties.value(QStringLiteral("color")).toStringList().contains(QStringLiteral("color") + ellipsis));
    EXPECT_TRUE(properties.value(QStringLiteral("margin")).toStringList().contains(QStringLiteral("length") + ellipsis));
    EXPECT_TRUE(properties.value(QStringLiteral("background-image")).toStringList().contains(QStringLiteral("uri") + ellipsis));
    EXPECT_TRUE(properties.value(QStringLiteral("font-family")).toStringList().contains(QStringLiteral("family-name") + ellipsis));
    EXPECT_TRUE(properties.contains(QStringLiteral("grid-template-columns")));
    EXPECT_EQ(styleOf("CSS.qvbundle", QStringLiteral("display")), QStringLiteral("support.type.property-name.css"));
    EXPECT_EQ(styleOf("CSS.qvbundle", QStringLiteral("rebeccapurple")), QStringLiteral("support.constant.color.css"));

    const QVariantMap js = hints("JavaScript.qvbundle");
    for (const char* function : {"getElementById", "querySelector", "addEventListener", "fetch", "setTimeout", "parseInt", "push", "then"})
        EXPECT_TRUE(js.contains(QLatin1String(function))) << function;
    // The exact hint text is checked, so a change in the generator's formatting shows here.
    EXPECT_EQ(js.value(QStringLiteral("parseInt")).toString(), QStringLiteral("parseInt(string: string, radix?: number): number"));
    EXPECT_EQ(completion("JavaScript.qvbundle").value(QStringLiteral("keys")).toMap().value(QStringLiteral("getElementById")).toString(),
              QStringLiteral("method getElementById(elementId)"));
    EXPECT_EQ(styleOf("JavaScript.qvbundle", QStringLiteral("Promise")), QStringLiteral("support.class.js"));
    EXPECT_EQ(styleOf("JavaScript.qvbundle", QStringLiteral("HTMLElement")), QStringLiteral("support.class.dom.js"));

    const QVariantMap php = hints("PHP.qvbundle");
    for (const char* function : {"str_contains", "array_map", "json_encode", "mb_strlen", "preg_match", "curl_init", "mysqli_connect", "htmlspecialchars", "session_start", "date"})
        EXPECT_TRUE(php.contains(QLatin1String(function))) << function;
    // Optional arguments are written in square brackets, which is why the shape test counts square
    // brackets as well as round ones.
    EXPECT_EQ(completion("PHP.qvbundle").value(QStringLiteral("keys")).toMap().value(QStringLiteral("substr")).toString(),
              QStringLiteral("function substr($string, $offset[, $length])"));
    EXPECT_EQ(styleOf("PHP.qvbundle", QStringLiteral("foreach")), QStringLiteral("keyword.control.php"));
    EXPECT_EQ(styleOf("PHP.qvbundle", QStringLiteral("exception")), QStringLiteral("support.class.php"));
}

namespace {

// The indexer rules of a bundle applied to bytes the way the code index applies them, in short:
// comments deleted, then every key rule scanned over what is left. Answers "type key => completion"
// lines and the referenced names the file patterns capture.
struct Indexed {
    // One line per distinct key, in the form "type key => completion".
    QStringList keys;
    // The text captured by "external-files" patterns, in match order.
    QStringList references;
};
// The data is taken by value because comment removal edits it before the key rules run.
Indexed applyIndexerRules(const QVariantMap& rules, QByteArray data) {
    // Compiles the pattern and silently skips it if creation fails. Matches are walked from the
    // end of the previous one. The walk stops when there is no match or the match is empty, since
    // an empty match would not advance the offset and would loop forever.
    auto scan = [&](const QString& pattern, const std::function<void(const QVRegexMatch&)>& each) {
        const auto regex = QVRegex::create(pattern);
        if (!regex) return;
        qint64 from = 0;
        while (from < data.size()) {
            const auto match = regex->copyMatchForUTF8Data(data, QVRange(from, data.size() - from));
            if (!match || match->rangeForCapture(0).length == 0) break;
            each(*match);
            from = match->rangeForCapture(0).end();
        }
    };
    // Ranges are byte offsets into the UTF-8 data, so text is cut from the bytes first and decoded
    // afterwards.
    auto text = [&](QVRange range) { return QString::fromUtf8(data.mid(range.location, range.length)); };
    for (const QVariant& comment : rules.value(QStringLiteral("comments")).toList()) {
        const auto regex = QVRegex::create(comment.toString(), 3);
        // After a removal, the bytes after it shift down, so the next search restarts at the same
        // location as the removed match. An empty match ends the loop.
        for (auto match = regex->copyMatchForUTF8Data(data, QVRange(0, data.size())); match;
             match = regex->copyMatchForUTF8Data(data, QVRange(match->rangeForCapture(0).location, data.size() - match->rangeForCapture(0).location))) {
            if (match->rangeForCapture(0).length == 0) break;
            data.remove(match->rangeForCapture(0).location, match->rangeForCapture(0).length);
        }
    }
    Indexed indexed;
    for (const QVariant& pattern : rules.value(QStringLiteral("external-files")).toList())
        scan(pattern.toString(), [&](const QVRegexMatch& m) { indexed.references.append(text(m.rangeForCapture(m.count() >= 2 ? 1 : 0))); });
    // This set is shared by all key rules, so the first rule that yields a key wins. A later match
    // of the same key is dropped even under another type, which makes the order of rules matter.
    QSet<QString> seen;
    for (const QVariant& value : rules.value(QStringLiteral("keys")).toList()) {
        const QVariantMap rule = value.toMap();
        scan(rule.value(QStringLiteral("pattern")).toString(), [&](const QVRegexMatch& m) {
            // Capture indices come from the rule. A missing "key" or "completion" entry reads as
            // 0, which is the whole match.
            const QString key = text(m.rangeForCapture(rule.value(QStringLiteral("key")).toInt()));
            if (seen.contains(key)) return;
            seen.insert(key);
            // For example a "function" rule whose key capture is "price" and completion capture is
            // "price()" yields "function price => price()".
            indexed.keys.append(QStringLiteral("%1 %2 => %3").arg(rule.value(QStringLiteral("type")).toString(), key,
                                                                  text(m.rangeForCapture(rule.value(QStringLiteral("completion")).toInt()))));
        });
    }
    return indexed;
}

}  // namespace

TEST(ShippedBundles, IndexerRulesFindTheIncludesFunctionsAndClassesOfTheSamples) {
    struct Case {
        const char* bundle;
        const char* sample;
        QStringList keys;
        QStringList references;
    };
    // Keys and references are compared as exact ordered lists. Their order follows the order of
    // the rules, then the order of matches in the sample.
    const QList<Case> cases{
        {"PHP.qvbundle", "php/functions.php",
         {u"function price => price()"_qs, u"function __construct => __construct(private string $name, private float $net)"_qs,
          u"function format_price => format_price(float $amount, string $currency = Item::CURRENCY)"_qs,
          u"class Item => Item"_qs, u"interface Priced => Priced"_qs, u"constant TAX_RATE => TAX_RATE"_qs,
          u"constant CURRENCY => CURRENCY"_qs},
         {u"lib/db.php"_qs, u"lib/cart.php"_qs}},
        {"JavaScript.qvbundle", "js/app.js",
         {u"function render => render(list, root)"_qs, u"class TodoList => TodoList"_qs, u"function onReady => onReady"_qs,
          u"method constructor => constructor(items = [])"_qs, u"method add => add(title)"_qs, u"method load => load(url)"_qs},
         {u"./util.js"_qs}},
        {"CSS.qvbundle", "css/site.css",
         {u"class nav => nav"_qs, u"class button => button"_qs, u"class primary => primary"_qs, u"class sidebar => sidebar"_qs,
          u"id header => header"_qs, u"custom-property --accent => --accent"_qs, u"custom-property --gap => --gap"_qs},
         {u"reset.css"_qs}},
        {"HTML.qvbundle", "html/document.html", {u"id intro => intro"_qs, u"id usage => usage"_qs}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const QVariantMap rules = readMap(bundlesFolder() + QLatin1Char('/') + QLatin1String(c.bundle) + QStringLiteral("/Contents/indexer.plist"));
        // The sample file is read whole and passed through the rules exactly as the bundle ships
        // them.
        const Indexed indexed = applyIndexerRules(rules, readAll(samplesFolder() + QLatin1Char('/') + QLatin1String(c.sample)));
        EXPECT_EQ(indexed.keys, c.keys);
        EXPECT_EQ(indexed.references, c.references);
    }
}

// An edit inside a string or comment says from where reading on inside it goes as it did
// (readsOnAlikeAfter): the reference is the literal read whole from its opener, before and after
// the edit, at every place past the edit where the old one ran on. Each row also says whether
// the edit keeps reads alike at all, so that a "never" answer fails too.
// A parse that runs to its range's end inside a quoted string or a comment with an end string
// says where that opens, so that a read of it goes on from the range's end. Against the literal
// read whole from its opener: it says so only where the literal is open, at most ends it is open
// at (not where an escape or part of the end string is pending), and the read on from there ends
// where the whole read does.
TEST(ShippedBundles, AParseThatEndsInsideALiteralSaysWhereItOpens) {
    // A colouring session stub: it ignores reach calls and answers false to boundary. The only
    // thing read back is its literalAtEnd field after a parse.
    struct Session final : QVColouringSession {
        void reach(qint64) override {}
        bool boundary(qint64, qint64, qint64, qint64) override { return false; }
    };
    struct Row {
        const char* language;
        QString text;  // the literal opens at the first '@'
        QString opener;
        bool said;  // whether it is a kind of literal a parse says it ended in
    };
    // In each text the '@' is replaced by the row's opener. The row's flag says whether a parse is
    // expected to report ending inside that kind of literal at all.
    const std::vector<Row> rows = {
        {"text.css", "a { b: 1; content: @ab\\\"c\\\\d\ne\\\nf", "\"", true},
        {"text.css", "a { b: 1; } @ x * y ** z / w *", "/*", true},
        {"text.css", "a { b: 1; } @ x * y */ c { }", "/*", true},
        {"text.js", "var a = 1; s = @x\\'y\\\\z q", "'", true},
        {"text.js", "var a = 1; @ x * y // z / w ***", "/*", true},
        {"text.js", "var a = 1; t = @x ${y} z", "`", false},
        {"text.js", "var a = 1; @ x \" y 'z", "//", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const auto parser = std::dynamic_pointer_cast<QVKeywordBasedParser>(repository().bundleForIdentifier(QString::fromLatin1(row.language))->parser());
        ASSERT_TRUE(parser);
        QString text = row.text;
        const qint64 opener = text.indexOf(u'@');
        text.replace(opener, 1, row.opener);
        QVTextStorage storage;
        storage.replaceCharacters(QVRange(0, 0), text);
        // Reads the literal from a given position to the end of the text. It gives -1 if the
        // literal is still open, -2 if an escape is pending, and otherwise where it ended.
        const auto whole = [&](qint64 from) { return parser->endOfOpenLiteral(storage, opener, from, storage.length()); };
        int said = 0, open = 0;
        // Parses every prefix of the text, from one ending just after the opener to the whole
        // text, so every possible range end inside the literal is tried.
        for (qint64 end = opener + row.opener.size(); end <= storage.length(); ++end) {
            Session session;
            parser->parseRange(QVRange(0, end), storage, &session);
            // Open only when the read from the opener to this end gives -1. A pending escape (-2)
            // or a literal that has already ended does not count.
            const bool openThere = parser->endOfOpenLiteral(storage, opener, opener, end) == -1;
            open += openThere;
            // A negative literalAtEnd means the parse did not report ending inside a literal at
            // this end.
            if (session.literalAtEnd < 0) continue;
            ++said;
            EXPECT_EQ(session.literalAtEnd, opener) << "ending at " << end;
            EXPECT_TRUE(openThere) << "ending at " << end;
            // Reading on from the range's end must finish where reading the whole literal from its
            // opener does.
            EXPECT_EQ(whole(end), whole(opener)) << "read on from " << end;
        }
        if (row.said) {
            // For literals that should be reported there must be more than two open ends, and at
            // least half of them must be reported. For example 10 open ends need at least 5
            // reports.
            EXPECT_GT(open, 2);
            EXPECT_GE(2 * said, open);
        } else {
            EXPECT_EQ(said, 0);
        }
    }
}

TEST(ShippedBundles, AnEditInAStringOrCommentReadsOnAlikeWhereItSaysSo) {
    struct Row {
        const char* language;
        QString text;  // the literal opens at the first '@', which stands for its opener
        QString opener;
        QString gone;  // the edit is at the first '|' (taken out): gone taken from there, put put
        QString put;
        bool alike;
    };
    // A string body with an edit marker, escaped quotes, escaped backslashes and a line break. The
    // rows below put it inside CSS and JavaScript strings.
    const QString body = QStringLiteral("ab|cd\\\"ef\\\\ gh\nij 'k' \\\\\\\" lm");
    const std::vector<Row> rows = {
        {"text.css", "a { content: @" + body + "\"; }", "\"", {}, "x", true},
        {"text.css", "a { content: @" + body + "\"; }", "\"", {}, "\\", true},
        {"text.css", "a { content: @" + body + "\"; }", "\"", {}, "\n", true},
        {"text.css", "a { content: @" + body + "\"; }", "\"", {}, "\"", false},
        {"text.css", "a { content: @" + body + "\"; }", "\"", "cd", "xyz", true},
        // A backslash put for the escape's letters escapes the escape: the quote after it ends.
        {"text.css", "a { content: @" + body + "\"; }", "\"", "cd", "x\\", false},
        {"text.js", "var s = @" + body.section('\n', 0, 0) + " \\'\"; t = 1;", "\"", {}, "\n", false},
        {"text.js", "var s = @" + body.section('\n', 0, 0) + " \\'\"; t = 1;", "\"", {}, "\\", true},
        // A backslash put before an escape, or one taken from it, frees the quote it escaped.
        {"text.js", "var s = @ab|\\\"cd\"; t = 1;", "\"", {}, "\\", false},
        {"text.js", "var s = @ab|\\\"cd\"; t = 1;", "\"", "\\", {}, false},
        // Put between a pending backslash and the character it escapes.
        {"text.js", "var s = @ab\\|xy\"; t = 1;", "\"", {}, "q", true},
        {"text.js", "var s = @ab\\|\\\"y\"; t = 1;", "\"", {}, "q", false},
        {"text.css", "a { } @ a * b | / c */ d { }", "/*", {}, "x", true},
        {"text.css", "a { } @ a *| b / c */ d { }", "/*", {}, "/", false},
        {"text.css", "a { } @ a *| b/ c */ d { }", "/*", " b", {}, false},
        {"text.js", "x = 1; @ a |b */ y = 2;", "/*", {}, "*", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " put \"" + row.put.toStdString() + "\" for \"" + row.gone.toStdString() + "\"");
        const auto parser = std::dynamic_pointer_cast<QVKeywordBasedParser>(repository().bundleForIdentifier(QString::fromLatin1(row.language))->parser());
        ASSERT_TRUE(parser);
        // The opener replaces the '@' before the '|' is searched for. The edit position therefore
        // already counts the opener's length.
        QString old = row.text;
        const qint64 opener = old.indexOf(u'@');
        old.replace(opener, 1, row.opener);
        const qint64 at = old.indexOf(u'|');
        old.remove(at, 1);
        // Guards the row itself: the text it says is removed must really stand at the edit
        // position.
        ASSERT_EQ(old.mid(at, row.gone.size()), row.gone);
        QString now = old;
        now.replace(at, row.gone.size(), row.put);
        QVTextStorage before, after;
        before.replaceCharacters(QVRange(0, 0), old);
        after.replaceCharacters(QVRange(0, 0), now);
        // How far positions after the edit move. For example removing "cd" and putting "xyz" gives
        // a shift of +1.
        const qint64 shift = row.put.size() - row.gone.size();
        // Asks the parser about the edited text, given the opener, the edit position, the removed
        // text and the inserted length. A non-negative answer is the position from which reads go
        // as before; a negative one means they never do.
        const qint64 alike = parser->readsOnAlikeAfter(after, opener, at, row.gone, row.put.size());
        EXPECT_EQ(alike >= 0, row.alike) << alike;
        if (alike < 0) continue;
        // Read whole from the opener: -1 open there, -2 an escape pending, else where it ended.
        const auto read = [&](const QVTextStorage& text, qint64 to) { return parser->endOfOpenLiteral(text, opener, opener, to); };
        // Checks every old position past the removed text where the literal read from its opener
        // is still open and whose shifted position is at or past the answer. At each one the
        // edited text must be open too, and reading on must end at the old end plus the shift.
        for (qint64 p = at + row.gone.size(); p < before.length(); ++p) {
            if (read(before, p) != -1 || p + shift < alike) continue;
            EXPECT_EQ(read(after, p + shift), -1) << "at " << p;
            const qint64 oldEnd = parser->endOfOpenLiteral(before, opener, p, before.length());
            const qint64 newEnd = parser->endOfOpenLiteral(after, opener, p + shift, after.length());
            // End codes -1 and -2 are compared unshifted because they are states, not positions. A
            // real end such as 40 with a shift of 1 must become 41.
            EXPECT_EQ(newEnd, oldEnd < 0 ? oldEnd : oldEnd + shift) << "read on from " << p;
        }
    }
}
