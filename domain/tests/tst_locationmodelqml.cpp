/*
 * Tests how a QML ListView bound to a LocationModel reacts to model changes, by counting delegate
 * creations and tracking which delegate item stands for which location code. Rows are built from
 * short "code[:caption]" strings, and delegates are found again by the code they expose. One model
 * and one engine live for the whole run, so each test replaces the rows left by the previous test
 * before it checks anything.
 */
#include "domain/itemlifetime.h"
#include "domain/locationmodel.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QtTest>

#include <thread>

namespace {

// Each delegate raises root.created when made, exposes its row's code for lookup, and shows
// caption and latency so a test can read both from its text.
const char qml[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    id: root
    width: 300; height: 600
    visible: true
    property int created: 0

    ListView {
        objectName: "list"
        anchors.fill: parent
        model: locations
        delegate: Text {
            objectName: "delegate"
            property string code: locationRaw.code
            height: 20
            text: locationRaw.caption + " " + locationRaw.pingMs
            Component.onCompleted: root.created++
        }
    }
}
)";

// The caption goes to the one-argument constructor, so it also becomes the item's id and name.
Location::Ptr location(const QString &code, const QString &caption)
{
    Location::Ptr l = Domain::makeItem<Location>(caption);
    l->setCode(code);
    return l;
}

// Entries are "code" or "code:caption"; without a caption, "caption <code>" is used.
QList<Location::Ptr> catalogue(const QStringList &entries)
{
    QList<Location::Ptr> list;
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        list << location(parts.at(0), parts.value(1, QStringLiteral("caption ") + parts.at(0)));
    }
    return list;
}

} // namespace

// A ListView bound to a location model: a merge keeps the delegates of the
// rows it keeps, where a reset rebuilds every one.
class TestLocationModelQml : public QObject
{
    Q_OBJECT

    LocationModel model;
    // Declared after model, so it is destroyed first and the QML scene never outlives the model it
    // is bound to.
    QQmlApplicationEngine engine;
    QObject *root = nullptr;

    // Keys are the codes of visible delegates only. A QPointer turns null if its delegate item is
    // deleted, letting a test tell a kept delegate from a replaced one.
    QHash<QString, QPointer<QQuickItem>> delegates()
    {
        QHash<QString, QPointer<QQuickItem>> byCode;
        auto *list = root->findChild<QQuickItem *>(QStringLiteral("list"));
        auto *content = list->property("contentItem").value<QQuickItem *>();
        const QList<QQuickItem *> children = content->childItems();
        for (QQuickItem *item : children) {
            if (item->objectName() == QLatin1String("delegate") && item->isVisible())
                byCode.insert(item->property("code").toString(), item);
        }
        return byCode;
    }

    int created() const { return root->property("created").toInt(); }

private slots:
    void initTestCase()
    {
        // The model must be in the context before loadData, or the ListView's binding would find
        // no "locations".
        engine.rootContext()->setContextProperty(QStringLiteral("locations"), &model);
        engine.loadData(QByteArray(qml));
        QCOMPARE(engine.rootObjects().size(), 1);
        root = engine.rootObjects().first();
    }

    void mergeKeepsDelegates()
    {
        model.setItems(catalogue({ "a", "b", "c", "d", "e" }));
        QTRY_COMPARE(delegates().size(), 5);
        const auto before = delegates();
        const int createdBefore = created();

        model.update(catalogue({ "a", "b:renamed", "d", "e", "f" }));

        const auto codes = [this] {
            QStringList list = delegates().keys();
            list.sort();
            return list;
        };
        QTRY_COMPARE(codes(), QStringList({ "a", "b", "d", "e", "f" }));
        const auto after = delegates();
        for (const char *kept : { "a", "b", "d", "e" }) {
            const QString code = QString::fromLatin1(kept);
            QVERIFY2(!before.value(code).isNull(), kept);
            // The same pointer before and after means the delegate object itself survived the
            // merge.
            QCOMPARE(after.value(code).data(), before.value(code).data());
        }
        // Only "f" is new, so exactly one delegate is created; dropping "c" creates none.
        QCOMPARE(created(), createdBefore + 1);
        // The kept "b" delegate shows the new caption; -1 is the latency while no ping has set
        // one.
        QCOMPARE(after.value(QStringLiteral("b"))->property("text").toString(),
            QStringLiteral("renamed -1"));
    }

    // Ping threads store latencies into the held objects; the bound delegate
    // follows in the GUI thread.
    void latencyFromPingThreadReachesDelegate()
    {
        model.setItems(catalogue({ "a", "b" }));
        QTRY_COMPARE(delegates().size(), 2);
        const QPointer<QQuickItem> a = delegates().value(QStringLiteral("a"));
        Location::Ptr held = model.itemAt(0);
        // The lambda holds its own Ptr copy, keeping the item alive while the thread writes to it.
        std::thread pinger([held] { held->setPingMs(42); });
        pinger.join();
        QTRY_COMPARE(a->property("text").toString(), QStringLiteral("caption a 42"));
    }

    void resetRebuildsDelegates()
    {
        model.setItems(catalogue({ "a", "b", "c" }));
        QTRY_COMPARE(delegates().size(), 3);
        const int createdBefore = created();
        // Identical codes and captions still make three new delegates, because setItems resets the
        // model and does not merge.
        model.setItems(catalogue({ "a", "b", "c" }));
        QTRY_COMPARE(created(), createdBefore + 3);
    }
};

QTEST_MAIN(TestLocationModelQml)
#include "tst_locationmodelqml.moc"
