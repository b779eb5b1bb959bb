/*
 * Scans the QML source tree on disk and checks it against the resources: the tree and qml.qrc must
 * list the same files, and every image, font and QML file that a document names in a string
 * literal must resolve to an existing resource. initTestCase records the source root that read(),
 * treeFiles() and qrcEntries() build their paths from. Each data-driven test builds its rows by
 * regex-scanning the documents and then checks one resource per row. Minimum counts make a scan
 * that matches nothing fail instead of passing with no rows.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Reads the QML tree from the source folder and checks that everything it
// names by path is in the resources compiled into zavix_qml (images, fonts)
// or in its qml.qrc (the QML files, which the Qt Quick compiler turns into
// compiled units).
class tst_QmlResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void qrcListsTheWholeTree();
    void imagesExist_data();
    void imagesExist();
    void fontsExist_data();
    void fontsExist();
    void namedQmlFilesExist_data();
    void namedQmlFilesExist();
    void flagCodesMatchTheFlagImages();
    void sourceRules();

private:
    QString qmlDir() const { return m_source + QStringLiteral("/app/qml"); }
    QString read(const QString &relative) const;
    QStringList treeFiles() const;
    QSet<QString> qrcEntries() const;

    QString m_source;
};

// Returns the text inside each pair of double quotes, in order of appearance. A match may not
// contain a backslash, so for text without escapes the arguments of Resources.svg("a", "b") yield
// a and b.
static QStringList literalsIn(const QString &text)
{
    QStringList result;
    static const QRegularExpression literal(QStringLiteral("\"([^\"\\\\]*)\""));
    auto it = literal.globalMatch(text);
    while (it.hasNext())
        result << it.next().captured(1);
    return result;
}

// The image folders a file's Resources.svg()/png() calls resolve to.
static QStringList imageFolders(const QString &relative)
{
    if (relative.startsWith(QLatin1String("skins/light/")))
        return { QStringLiteral("light_skin") };
    // A standard-skin file may resolve to either folder, so each name it uses must exist in both.
    if (relative.startsWith(QLatin1String("skins/standart/")))
        return { QStringLiteral("standart_skin"), QStringLiteral("standart_skin/light") };
    // Files outside the two skin folders can be shown under either skin, so their names are
    // checked in all three folders.
    return { QStringLiteral("light_skin"), QStringLiteral("standart_skin"),
        QStringLiteral("standart_skin/light") };
}

void tst_QmlResources::initTestCase()
{
    // Every later path is built from this root through qmlDir(); the check below stops the whole
    // run if the root does not lead to the QML folder.
    m_source = qEnvironmentVariable("ZAVIX_SOURCE_DIR");
    QVERIFY2(QDir(qmlDir()).exists(), "ZAVIX_SOURCE_DIR does not point at the source tree");
    // Initializes the resource named flags, which a statically linked resource needs before it can
    // be read; flagCodesMatchTheFlagImages lists images from it.
    Q_INIT_RESOURCE(flags);
}

QString tst_QmlResources::read(const QString &relative) const
{
    QFile file(qmlDir() + QLatin1Char('/') + relative);
    // A file that cannot be opened reads as an empty string, so content checks on it find nothing
    // rather than failing here.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList tst_QmlResources::treeFiles() const
{
    QStringList files;
    // Collects .qml, .js and qmldir files at any depth. The paths are made relative to the QML
    // folder with '/' separators, the form that the qml.qrc entries are compared in.
    QDirIterator it(qmlDir(),
        { QStringLiteral("*.qml"), QStringLiteral("*.js"), QStringLiteral("qmldir") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(qmlDir()).relativeFilePath(it.next());
        // The test folder is left out, so it is not required in qml.qrc.
        if (!relative.startsWith(QLatin1String("tests/")))
            files << relative;
    }
    // Sorted so that the data rows come in the same order on every run.
    files.sort();
    return files;
}

QSet<QString> tst_QmlResources::qrcEntries() const
{
    QSet<QString> entries;
    static const QRegularExpression file(QStringLiteral("<file>([^<]+)</file>"));
    auto it = file.globalMatch(read(QStringLiteral("qml.qrc")));
    while (it.hasNext())
        entries.insert(it.next().captured(1));
    return entries;
}

void tst_QmlResources::qrcListsTheWholeTree()
{
    const QStringList files = treeFiles();
    // Fewer than 81 files means the scan missed the QML tree.
    QVERIFY(files.size() > 80);
    const QSet<QString> entries = qrcEntries();
    // Checked in both directions: each file on disk must be listed, and each listed entry must
    // exist on disk.
    for (const QString &f : files)
        QVERIFY2(entries.contains(f), qPrintable(f + " is not in qml.qrc"));
    for (const QString &e : entries)
        QVERIFY2(files.contains(e), qPrintable(e + " in qml.qrc does not exist"));
}

void tst_QmlResources::imagesExist_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("resource");

    // Image names are literals in Resources.svg()/png() calls, or literal
    // values of the properties the skins pass to such calls.
    static const QRegularExpression call(QStringLiteral("Resources\\.(svg|png)\\(([^)]*)\\)"));
    // Matches image, topImage or actionImage as a key or property, quoted or not, together with
    // its literal string value.
    static const QRegularExpression property(
        QStringLiteral("\\b\"?(image|topImage|actionImage)\"?\\s*:\\s*\"([^\"]+)\""));
    QSet<QString> seen;
    for (const QString &f : treeFiles()) {
        const QString text = read(f);
        QList<QPair<QString, QString>> names; // (extension, name)
        auto calls = call.globalMatch(text);
        while (calls.hasNext()) {
            const auto m = calls.next();
            for (const QString &name : literalsIn(m.captured(2))) {
                // Empty literals and names beginning with '_' are not checked.
                if (!name.isEmpty() && !name.startsWith(QLatin1Char('_')))
                    names.append({ m.captured(1), name });
            }
        }
        auto props = property.globalMatch(text);
        while (props.hasNext()) {
            const auto m = props.next();
            const QString name = m.captured(2);
            // Light-skin files use PNGs, and an image there also needs a pressed variant: image:
            // "ok" yields ok.png and ok_click.png.
            if (f.startsWith(QLatin1String("skins/light/"))) {
                names.append({ QStringLiteral("png"), name });
                if (m.captured(1) == QLatin1String("image"))
                    names.append({ QStringLiteral("png"), name + QStringLiteral("_click") });
            } else {
                names.append({ QStringLiteral("svg"), name });
            }
        }
        for (const auto &n : names) {
            // For example, a standard-skin file naming close through svg() gives
            // :/standart_skin/close.svg and :/standart_skin/light/close.svg.
            for (const QString &folder : imageFolders(f)) {
                const QString resource
                    = QStringLiteral(":/%1/%2.%3").arg(folder, n.second, n.first);
                // A name repeated within one file yields only one row.
                if (seen.contains(f + resource))
                    continue;
                seen.insert(f + resource);
                QTest::newRow(qPrintable(f + QLatin1Char(' ') + resource)) << f << resource;
            }
        }
    }
    // Fewer than 41 distinct rows means the regexes stopped matching.
    QVERIFY(seen.size() > 40);
}

void tst_QmlResources::imagesExist()
{
    QFETCH(QString, resource);
    QVERIFY2(QFile::exists(resource), qPrintable(resource));
}

void tst_QmlResources::fontsExist_data()
{
    QTest::addColumn<QString>("resource");
    static const QRegularExpression font(QStringLiteral("\\.(ttf|otf)$"));
    int rows = 0;
    for (const QString &f : treeFiles()) {
        const QStringList literals = literalsIn(read(f));
        QString prefix;
        for (const QString &l : literals) {
            // The last literal of the form qrc:/fonts/…/ in a file becomes the prefix for the bare
            // font names in that same file.
            if (l.startsWith(QLatin1String("qrc:/fonts/")) && l.endsWith(QLatin1Char('/')))
                prefix = l;
        }
        for (const QString &l : literals) {
            if (!font.match(l).hasMatch())
                continue;
            // With the prefix qrc:/fonts/x/ and the literal a.ttf, this gives qrc:/fonts/x/a.ttf;
            // mid(3) then drops "qrc" to leave :/fonts/x/a.ttf for QFile.
            const QString url = l.startsWith(QLatin1String("qrc:")) ? l : prefix + l;
            // A bare name in a file that has no prefix gives a URL without the scheme and fails
            // here.
            QVERIFY2(url.startsWith(QLatin1String("qrc:/")), qPrintable(f + ": " + l));
            QTest::newRow(qPrintable(url)) << url.mid(3);
            ++rows;
        }
    }
    // This is an exact count, duplicates included, so adding or removing a font literal means
    // changing this number.
    QCOMPARE(rows, 12);
}

void tst_QmlResources::fontsExist()
{
    QFETCH(QString, resource);
    QFile file(resource);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(resource));
    // TrueType outlines, whatever the file name says.
    QCOMPARE(file.read(4), QByteArray("\x00\x01\x00\x00", 4));
}

void tst_QmlResources::namedQmlFilesExist_data()
{
    QTest::addColumn<QString>("entry");
    static const QRegularExpression page(QStringLiteral("^(StandartSkinPage|LightSkinPage)\\w+$"));
    static const QRegularExpression qmlFile(QStringLiteral("^[\\w/]+\\.qml$"));
    const QSet<QString> entries = qrcEntries();
    for (const QString &f : treeFiles()) {
        // For a file at the top of the tree the path is ".", which is handled below.
        const QString dir = QFileInfo(f).path();
        for (const QString &l : literalsIn(read(f))) {
            // LightSkinPageX maps to skins/light/LightSkinPageX.qml, and a StandartSkinPage name
            // maps to skins/standart/.
            if (page.match(l).hasMatch()) {
                const QString skin = l.startsWith(QLatin1String("Light"))
                    ? QStringLiteral("light")
                    : QStringLiteral("standart");
                QTest::newRow(qPrintable(f + QLatin1Char(' ') + l))
                    << QStringLiteral("skins/%1/%2.qml").arg(skin, l);
            } else if (qmlFile.match(l).hasMatch()) {
                // Relative to the file, or to the window controller that
                // creates a window by its file name.
                const QString beside = dir == QLatin1String(".") ? l : dir + QLatin1Char('/') + l;
                // A name not found beside the file is looked up under components/; either way the
                // row fails if the chosen entry is missing.
                QTest::newRow(qPrintable(f + QLatin1Char(' ') + l))
                    << (entries.contains(beside) ? beside : QStringLiteral("components/") + l);
            }
        }
    }
}

void tst_QmlResources::namedQmlFilesExist()
{
    QFETCH(QString, entry);
    // Checked against qml.qrc rather than the disk; qrcListsTheWholeTree keeps the two in step.
    QVERIFY2(qrcEntries().contains(entry), qPrintable(entry));
}

void tst_QmlResources::flagCodesMatchTheFlagImages()
{
    const QString text = read(QStringLiteral("singletons/flagcodes.js"));
    const int start = text.indexOf(QLatin1String("var names = ["));
    // If start is -1, this search begins at the start of the text, and the check below still
    // rejects it because start is negative.
    const int end = text.indexOf(QLatin1Char(']'), start);
    QVERIFY(start >= 0 && end > start);
    QStringList listed = literalsIn(text.mid(start, end - start));
    listed.sort();

    QStringList images
        = QDir(QStringLiteral(":/Images/flags")).entryList({ QStringLiteral("*.png") });
    for (QString &image : images)
        image.chop(4);
    images.sort();
    QVERIFY(images.size() > 200);
    // Both lists are sorted, so each code needs an image and each image a code; a duplicate on
    // either side also fails.
    QCOMPARE(listed, images);
}

void tst_QmlResources::sourceRules()
{
    // Qt 5.15 refuses an import without a version; links from documents go
    // only through the view model's checked path.
    static const QRegularExpression unversioned(
        QStringLiteral("^import\\s+[A-Za-z][\\w.]*\\s*(as\\s+\\w+)?\\s*$"),
        QRegularExpression::MultilineOption);
    for (const QString &f : treeFiles()) {
        const QString text = read(f);
        QVERIFY2(!unversioned.match(text).hasMatch(), qPrintable(f + ": import without a version"));
        // Any occurrence counts, including one in a comment.
        QVERIFY2(!text.contains(QLatin1String("openUrlExternally")), qPrintable(f));
    }
}

QTEST_GUILESS_MAIN(tst_QmlResources)
#include "tst_qmlresources.moc"
