// The QML engine's network access: with the program's factory installed, nothing the engine
// is given (an image address, an image in rich text, a component) reaches a server; without
// it the same scene does reach a server listening on loopback, which shows the check works.

#include "app/qmlnetworkaccessmanagerfactory.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopedPointer>
#include <QTcpServer>
#include <QtTest>

class TestQmlNetworkAccessManagerFactory : public QObject
{
    Q_OBJECT

private slots:
    void remoteRequests_data();
    void remoteRequests();
};

void TestQmlNetworkAccessManagerFactory::remoteRequests_data()
{
    QTest::addColumn<bool>("factory");
    QTest::addColumn<QString>("scene");
    const QString image = QStringLiteral("Image { source: \"http://127.0.0.1:%1/i.png\" }");
    const QString richText = QStringLiteral(
        "Text { textFormat: Text.RichText; text: \"<img src='http://127.0.0.1:%1/i.png'>\" }");
    const QString loader = QStringLiteral("Loader { source: \"http://127.0.0.1:%1/c.qml\" }");
    for (bool factory : { true, false }) {
        const char *with = factory ? "refused" : "allowed";
        QTest::addRow("image %s", with) << factory << image;
        QTest::addRow("rich text %s", with) << factory << richText;
        QTest::addRow("component %s", with) << factory << loader;
    }
}

void TestQmlNetworkAccessManagerFactory::remoteRequests()
{
    QFETCH(bool, factory);
    QFETCH(QString, scene);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QmlNetworkAccessManagerFactory refusing;
    QQmlEngine engine;
    if (factory)
        engine.setNetworkAccessManagerFactory(&refusing);

    QQmlComponent component(&engine);
    component.setData(
        ("import QtQuick 2.11\nItem { " + scene.arg(server.serverPort()) + " }").toUtf8(),
        QUrl(QStringLiteral("qrc:/scene.qml")));
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    if (factory) {
        // The request fails at once; a connection would come within this time.
        QTest::qWait(500);
        QVERIFY(!server.hasPendingConnections());
        QVERIFY(!server.waitForNewConnection(0));
    } else {
        QVERIFY(server.waitForNewConnection(5000));
    }
}

QTEST_MAIN(TestQmlNetworkAccessManagerFactory)
#include "tst_qmlnetworkaccessmanagerfactory.moc"
