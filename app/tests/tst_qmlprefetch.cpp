// The compilation ahead of use of what the first frame shows (QmlPrefetch): the documents
// compile, without warnings, and the loader thread finishes them while the GUI thread handles
// no events, as while the view model starts (the plugins it would otherwise wait for the GUI
// thread to initialise are loaded first).

#include "app/qmlprefetch.h"
#include "app/registerqmltypes.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>
#include <QtTest>

namespace {

QStringList g_warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
}

// Whether `url` is compiled in the engine's cache: a component of it is ready at once.
bool compiled(QQmlEngine *engine, const QUrl &url)
{
    QQmlComponent component(engine, url, QQmlComponent::Asynchronous);
    return component.isReady();
}

} // namespace

class TestQmlPrefetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void compiledWhileTheGuiThreadHandlesNoEvents();
};

void TestQmlPrefetch::initTestCase()
{
    registerQmlTypes();
}

void TestQmlPrefetch::compiledWhileTheGuiThreadHandlesNoEvents()
{
    QQmlEngine engine;
    const QList<QUrl> urls = QmlPrefetch::firstFrameUrls();
    QCOMPARE(urls.size(), 3);
    for (const QUrl &url : urls)
        QVERIFY2(!compiled(&engine, url), qPrintable(url.toString()));

    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    QmlPrefetch::start(&engine, urls);
    // No event is handled here: a loader thread waiting for the GUI thread never gets done.
    const QDeadlineTimer deadline(30000);
    bool done = false;
    while (!done && !deadline.hasExpired()) {
        done = true;
        for (const QUrl &url : urls)
            done = done && compiled(&engine, url);
        if (!done)
            QThread::msleep(5);
    }
    qInstallMessageHandler(previous);
    QVERIFY2(done, "the documents were not compiled while the GUI thread handled no events");
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));

    // Each compiles without errors.
    for (const QUrl &url : urls) {
        QQmlComponent component(&engine, url);
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    }
}

QTEST_MAIN(TestQmlPrefetch)
#include "tst_qmlprefetch.moc"
