// The program's own QML types, registered by the pre-routine as the program
// does it: the modules and their uncreatable types, the painted line items'
// geometry, change signals and pixels (rendered by Qt Quick's software
// renderer, the items placed away from the window's corner), and the
// component cache manager.

#include "app/componentcachemanager.h"
#include "app/qmlline.h"
#include "app/qmllinewitharrow.h"
#include "app/registerqmltypes.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

namespace {

const char *const domainTypes[] = { "Constants", "Protocol", "ProtocolModel", "Port", "PortModel",
    "Location", "LocationModel", "LocationFavoriteModel", "News", "NewsModel", "HelpSection",
    "HelpSectionModel", "HelpItem", "HelpItemModel", "Region", "RegionModel", "SettingOption",
    "SettingOptionModel", "Downloader", "ProxyLocation", "ProxyLocationModel", "DNSFiltering",
    "DNSFilteringModel" };

// A pixel counts as red when its red part is above 200 and its green and blue parts are below 60.
// Pure red (255, 0, 0) passes, and the white background (255, 255, 255) fails on green and blue.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

class TestQmlTypes : public QObject
{
    Q_OBJECT

private slots:
    void domainTypeIsUncreatable_data();
    void domainTypeIsUncreatable();
    void modulesLoad();
    void lineGeometry_data();
    void lineGeometry();
    void unchangedValuesEmitNothing();
    void linePixels();
    void arrowPixels_data();
    void arrowPixels();
    void componentCacheTrimmedFromQml();

private:
    // Renders `items` (QML text) at their places in a white 240 x 160 window.
    QImage render(const QByteArray &items);

    // One engine serves every case, so the component and render helpers all build in it.
    // componentCacheTrimmedFromQml clears the context property it sets, so no later case sees a
    // pointer to its manager once that manager is gone.
    QQmlEngine engine;
};

void TestQmlTypes::domainTypeIsUncreatable_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : domainTypes)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestQmlTypes::domainTypeIsUncreatable()
{
    QFETCH(QString, name);
    QQmlComponent component(&engine);
    // No URL is given, so the text is compiled from memory. `name {}` instantiates the type
    // directly, which an uncreatable type turns into the error checked below.
    component.setData(("import Zavix.Domain 1.0\n" + name + " {}\n").toUtf8(), QUrl());
    QVERIFY(component.isError());
    const QString errors = component.errorString();
    // On failure the whole error string is printed, so a missing module or a misspelled type shows
    // up instead of a bare false.
    QVERIFY2(errors.contains("Type " + name + " cannot be created"), qPrintable(errors));
}

void TestQmlTypes::modulesLoad()
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.12\n"
                      "import CustomComponents 1.0\n"
                      "import Zavix.Domain 1.0\n"
                      "import Zavix.ViewModel 1.0\n"
                      "Item {\n"
                      "  property int connected: Constants.ConnectState_Connected\n"
                      "  Line { objectName: 'line' }\n"
                      "  LineWithArrow { objectName: 'arrow' }\n"
                      "}\n",
        QUrl());
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    // The test expects the enum value Constants.ConnectState_Connected to read as 2 from QML.
    QCOMPARE(root->property("connected").toInt(), 2);
    auto *line = root->findChild<QmlLine *>("line");
    QVERIFY(line);
    QCOMPARE(line->color(), QColor(Qt::black));
    QCOMPARE(line->penWidth(), 1);
    auto *arrow = root->findChild<QmlLineWithArrow *>("arrow");
    QVERIFY(arrow);
    // Default arrowX of -1 is the value that the "default" row of arrowPixels expects to draw no
    // notch.
    QCOMPARE(arrow->arrowX(), -1.0);
    QCOMPARE(arrow->penWidth(), 1.0);
    // An item without ItemHasContents gets no paint node from Qt Quick, so nothing of the arrow
    // would appear in arrowPixels.
    QVERIFY(arrow->flags() & QQuickItem::ItemHasContents);
}

void TestQmlTypes::lineGeometry_data()
{
    QTest::addColumn<QVector<int>>("line"); // x1, y1, x2, y2, pen width
    QTest::addColumn<QRectF>("geometry");
    // The expected geometry is x = min(x1, x2) - penWidth / 2 (integer division) and width = |x2 -
    // x1| + penWidth, and likewise for y. For pen 3 that gives x = 4 - 1 = 3, width = 6 + 3 = 9, y
    // = 20 - 1 = 19, height = 10 + 3 = 13. For pen 4 it gives 2, 10, 18, 14.
    QTest::newRow("pen 3") << QVector<int> { 10, 20, 4, 30, 3 } << QRectF(3, 19, 9, 13);
    QTest::newRow("pen 4") << QVector<int> { 10, 20, 4, 30, 4 } << QRectF(2, 18, 10, 14);
    QTest::newRow("horizontal") << QVector<int> { 20, 30, 120, 30, 1 } << QRectF(20, 30, 101, 1);
}

void TestQmlTypes::lineGeometry()
{
    QFETCH(QVector<int>, line);
    QFETCH(QRectF, geometry);
    QmlLine item;
    item.setX1(line[0]);
    item.setY1(line[1]);
    item.setX2(line[2]);
    item.setY2(line[3]);
    item.setPenWidth(line[4]);
    QCOMPARE(QRectF(item.x(), item.y(), item.width(), item.height()), geometry);
}

void TestQmlTypes::unchangedValuesEmitNothing()
{
    QmlLine line;
    line.setX1(5);
    // The spies are made after the first setX1(5), so only the repeated call and the later change
    // are counted.
    QSignalSpy x1(&line, &QmlLine::x1Changed);
    QSignalSpy lineColor(&line, &QmlLine::colorChanged);
    line.setX1(5);
    line.setColor(Qt::black);
    QCOMPARE(x1.count(), 0);
    QCOMPARE(lineColor.count(), 0);
    line.setX1(6);
    QCOMPARE(x1.count(), 1);

    QmlLineWithArrow arrow;
    QSignalSpy arrowX(&arrow, &QmlLineWithArrow::arrowXChanged);
    QSignalSpy color(&arrow, &QmlLineWithArrow::colorChanged);
    QSignalSpy penWidth(&arrow, &QmlLineWithArrow::penWidthChanged);
    // Each value here equals the item's default, so a setter that compared before emitting sends
    // nothing and the sum below stays 0.
    arrow.setArrowX(-1.0);
    arrow.setColor(Qt::black);
    arrow.setPenWidth(1.0);
    QCOMPARE(arrowX.count() + color.count() + penWidth.count(), 0);
    arrow.setArrowX(2.9);
    QCOMPARE(arrowX.count(), 1);
    // The test expects the emitted argument to read 2 for 2.9 and -2 for -2.9, that is, cut toward
    // zero and not rounded.
    QCOMPARE(arrowX.first().first().toInt(), 2);
    arrow.setArrowX(-2.9);
    QCOMPARE(arrowX.last().first().toInt(), -2);
}

QImage TestQmlTypes::render(const QByteArray &items)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.12\n"
                      "import QtQuick.Window 2.12\n"
                      "import CustomComponents 1.0\n"
                      "Window {\n"
                      "  width: 240; height: 160; color: 'white'; visible: true\n"
            + items + "}\n",
        QUrl());
    QScopedPointer<QObject> root(component.create());
    // The cast also yields null when create() failed and returned nothing, and the compile error
    // is printed then. Each early return gives a null image, which callers check with isNull.
    auto *window = qobject_cast<QQuickWindow *>(root.data());
    if (!window) {
        qWarning() << component.errorString();
        return QImage();
    }
    // The grab needs a window that has been exposed and rendered. Waiting here keeps the grab from
    // reading a window that has shown no frame yet.
    if (!QTest::qWaitForWindowExposed(window))
        return QImage();
    // Qt Quick's software renderer grabs items, not windows.
    const QSharedPointer<QQuickItemGrabResult> grab = window->contentItem()->grabToImage();
    if (!grab)
        return QImage();
    // grabToImage completes asynchronously, and the image is only filled once ready is emitted. A
    // grab that never finishes within 5 s gives a null image.
    QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
    if (!ready.wait(5000))
        return QImage();
    // Converting to RGB32 makes pixel() return QRgb values that isRed can read whatever format the
    // grab produced.
    return grab->image().convertToFormat(QImage::Format_RGB32);
}

void TestQmlTypes::linePixels()
{
    // Line items place themselves from their end points, so every point checked below is in window
    // coordinates.
    const QImage image = render(
        "Line { x1: 20; y1: 30; x2: 120; y2: 30; penWidth: 3; color: 'red'; smooth: false }\n"
        "Line { x1: 150; y1: 10; x2: 150; y2: 100; color: 'red'; smooth: false }\n"
        "Line { x1: 60; y1: 110; x2: 10; y2: 60; color: 'red'; smooth: false }\n");
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(240, 160));
    // On each line, at its ends and between them, in window coordinates.
    for (const QPoint &on : { QPoint(20, 30), QPoint(70, 30), QPoint(120, 30), QPoint(70, 29),
             QPoint(70, 31), QPoint(150, 10), QPoint(150, 55), QPoint(150, 100), QPoint(35, 85),
             QPoint(59, 109), QPoint(11, 61) })
        QVERIFY2(isRed(image.pixel(on)),
            qPrintable(QStringLiteral("(%1, %2) is not red").arg(on.x()).arg(on.y())));
    // (70, 35) is four rows below the 3-pixel line on rows 29 to 31, and (155, 55) is five columns
    // right of the vertical line. The diagonal passes (35, 85), so (50, 85) is 15 pixels beside
    // it, and (200, 140) lies in empty space.
    for (const QPoint &off : { QPoint(70, 35), QPoint(155, 55), QPoint(50, 85), QPoint(200, 140) })
        QVERIFY2(!isRed(image.pixel(off)),
            qPrintable(QStringLiteral("(%1, %2) is red").arg(off.x()).arg(off.y())));
}

void TestQmlTypes::arrowPixels_data()
{
    QTest::addColumn<double>("arrowX");
    QTest::addColumn<bool>("notch");
    // The rows mark boundaries with pen width 1 and item width 100: arrowX 1.0 still draws the
    // notch, while arrowX 99.0 (width less pen width) and the default -1 draw a plain line.
    QTest::newRow("middle") << 50.0 << true;
    QTest::newRow("at the pen width") << 1.0 << true;
    QTest::newRow("default") << -1.0 << false;
    QTest::newRow("at width less pen width") << 99.0 << false;
}

void TestQmlTypes::arrowPixels()
{
    QFETCH(double, arrowX);
    QFETCH(bool, notch);
    // A 100 x 10 rule placed at (30, 40): its line is window row 41.
    const QImage image
        = render(QStringLiteral("LineWithArrow { x: 30; y: 40; width: 100; height: 10; "
                                "penWidth: 1; color: 'red'; smooth: false; arrowX: %1 }\n")
                     .arg(arrowX)
                     .toUtf8());
    QVERIFY(!image.isNull());
    // For arrowX 50 the tip is at window column 80. The tip is checked at row 49, the item's
    // bottom row (40 + 9), with a gap in row 41 at the tip and the line resuming 15 columns to the
    // right.
    const int tipX = 30 + int(arrowX);
    if (notch) {
        QVERIFY(isRed(image.pixel(tipX, 49)));
        QVERIFY(!isRed(image.pixel(tipX, 41)));
        QVERIFY(isRed(image.pixel(tipX + 15, 41)));
    } else {
        // Columns 31 and 129 lie just inside the item's span of columns 30 to 129, so the line
        // must run end to end.
        for (int x : { 31, 80, 129 })
            QVERIFY(isRed(image.pixel(x, 41)));
        QVERIFY(!isRed(image.pixel(80, 49)));
    }
    // Nothing above, below or beside the item.
    for (const QPoint &off : { QPoint(80, 39), QPoint(80, 51), QPoint(25, 41), QPoint(135, 41) })
        QVERIFY(!isRed(image.pixel(off)));
}

void TestQmlTypes::componentCacheTrimmedFromQml()
{
    // The manager lives on the stack of this case while the engine outlives it, which is why the
    // context property is reset to null below.
    ComponentCacheManager manager(&engine);
    engine.rootContext()->setContextProperty("componentCache", &manager);
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.12\n"
                      "Item { Component.onCompleted: componentCache.trim() }\n",
        QUrl());
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    engine.rootContext()->setContextProperty("componentCache", nullptr);
}

int main(int argc, char **argv)
{
    // As the program does: the types exist once the application object does.
    qAddPreRoutine(registerQmlTypes);
    // The application must exist before any engine component or window, so the test object, whose
    // engine member is built with it, is made only after it.
    QGuiApplication app(argc, argv);
    TestQmlTypes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qmltypes.moc"
