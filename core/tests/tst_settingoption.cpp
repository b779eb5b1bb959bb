// Boolean options: first and second start, the two storage forms, the veto,
// the signals of every setter and the copy used by the list-model merge.

#include "core/settingoption.h"
#include "core/settings.h"

#include <QSignalSpy>
#include <QtTest>

// Every slot runs against the one process-wide Settings instance, which init() empties before each
// slot, so no test sees keys left by another.
class TestSettingOption : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstAndSecondStart();
    void storageForms_data();
    void storageForms();
    void setValueWritesAndSignals();
    void equalValueEmitsNothing();
    void vetoKeepsEverything();
    void setDefaultValue();
    void setHaveStoredValueEmitsOnlyItsSignal();
    void optionWithoutKeyNeverTouchesFile();
    void updateFrom();
    void metaTypes();

private:
    // Taken from Settings::instance() and not owned here, so it is never deleted.
    Settings *store = nullptr;
};

void TestSettingOption::initTestCase()
{
    // The name comes first because Settings::fileName() is derived from it; the old file is then
    // removed before the instance first reads it.
    QCoreApplication::setApplicationName(QStringLiteral("tst_settingoption"));
    QFile::remove(Settings::fileName());
    store = Settings::instance();
}

void TestSettingOption::init()
{
    // firstAndSecondStart relies on this: "savePass" must be absent so that the first option meets
    // an empty key.
    store->clear();
}

void TestSettingOption::firstAndSecondStart()
{
    // With nothing stored under the key, the option reports no stored value, takes its default,
    // and writes that default into the store.
    SettingOption first(true, QStringLiteral("savePass"), true, true, true, QString());
    QCOMPARE(first.haveStoredValue(), false);
    QCOMPARE(first.value(), true);
    // The default went into the file as a boolean.
    QCOMPARE(store->value("savePass").userType(), int(QMetaType::Bool));
    QCOMPARE(store->value("savePass").toBool(), true);

    // The second option on the same key finds the value the first one wrote, so for it the flag is
    // already true.
    SettingOption second(true, QStringLiteral("savePass"), true, true, true, QString());
    QCOMPARE(second.haveStoredValue(), true);
    QCOMPARE(second.value(), true);
}

// In the text form (saveAsString true) only "true" or a real boolean true reads as true, so "True"
// and "1" read false. In the boolean form the usual QVariant string-to-bool rule applies: "", "0"
// and "false" in any case read false, and anything else, "yes" included, reads true.
void TestSettingOption::storageForms_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("saveAsString");
    QTest::addColumn<bool>("expected");
    QTest::newRow("text true") << QVariant("true") << true << true;
    QTest::newRow("text True") << QVariant("True") << true << false;
    QTest::newRow("text 1") << QVariant("1") << true << false;
    QTest::newRow("text bool true") << QVariant(true) << true << true;
    QTest::newRow("boolean True") << QVariant("True") << false << true;
    QTest::newRow("boolean false") << QVariant("false") << false << false;
    QTest::newRow("boolean FALSE") << QVariant("FALSE") << false << false;
    QTest::newRow("boolean 0") << QVariant("0") << false << false;
    QTest::newRow("boolean empty") << QVariant("") << false << false;
    QTest::newRow("boolean yes") << QVariant("yes") << false << true;
}

void TestSettingOption::storageForms()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, saveAsString);
    QFETCH(bool, expected);
    store->setValue("opt", stored);
    // The default is the opposite of the expected result, so a pass proves the value came from the
    // store and not from the default.
    SettingOption option(!expected, QStringLiteral("opt"), saveAsString, true, true, QString());
    QCOMPARE(option.haveStoredValue(), true);
    QCOMPARE(option.value(), expected);
}

void TestSettingOption::setValueWritesAndSignals()
{
    SettingOption text(false, QStringLiteral("AutoConnect"), true, true, true, QString());
    SettingOption boolean(false, QStringLiteral("startMinimized"), false, true, true, QString());
    // The same checks run on both storage forms. After the loop the store is checked for the type
    // each form wrote: QString "true" for the text form, Bool for the boolean form.
    for (SettingOption *option : { &text, &boolean }) {
        QList<QPair<bool, bool>> before;
        // beforValueChanged carries the old value, the new value and a bool reference that a
        // receiver may set.
        const auto connection = connect(option, &SettingOption::beforValueChanged, this,
            [&before](
                bool oldValue, bool newValue, bool &) { before << qMakePair(oldValue, newValue); });
        QSignalSpy changed(option, &SettingOption::valueChanged);
        QSignalSpy stored(option, &SettingOption::haveStoredValueChanged);
        // A receiver of the change reads the new value, also on the option's first store.
        bool seen = false;
        // The flag starts false even though the constructor wrote the default to the store. The
        // first setValue therefore emits haveStoredValueChanged once, and this receiver checks
        // that value() already returns the new value when valueChanged fires.
        const auto reader = connect(option, &SettingOption::valueChanged, this,
            [option, &seen](bool) { seen = option->value(); });
        option->setValue(true);
        QVERIFY(seen);
        disconnect(reader);
        QCOMPARE(before.size(), 1);
        QCOMPARE(before[0], qMakePair(false, true));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(option->value(), true);
        QCOMPARE(option->haveStoredValue(), true);
        disconnect(connection);
    }
    QCOMPARE(store->value("AutoConnect").userType(), int(QMetaType::QString));
    QCOMPARE(store->value("AutoConnect").toString(), QStringLiteral("true"));
    QCOMPARE(store->value("startMinimized").userType(), int(QMetaType::Bool));
    text.setValue(false);
    QCOMPARE(store->value("AutoConnect").toString(), QStringLiteral("false"));
}

void TestSettingOption::equalValueEmitsNothing()
{
    // Setting the value the option already holds emits neither the pre-change signal nor
    // valueChanged.
    SettingOption option(true, QStringLiteral("blockIPv6"), true, true, true, QString());
    int before = 0;
    connect(&option, &SettingOption::beforValueChanged, this, [&before] { ++before; });
    QSignalSpy changed(&option, &SettingOption::valueChanged);
    option.setValue(true);
    QCOMPARE(before, 0);
    QCOMPARE(changed.size(), 0);
}

void TestSettingOption::vetoKeepsEverything()
{
    SettingOption option(false, QStringLiteral("LaunchAtStartup"), true, true, true, QString());
    // The constructor wrote the default, so the key is removed here; the check at the end can then
    // show that the vetoed set wrote nothing.
    store->remove("LaunchAtStartup");
    // When a receiver sets cancel, the setter stops before the value, the flag or the store
    // changes.
    connect(&option, &SettingOption::beforValueChanged, this,
        [](bool, bool, bool &cancel) { cancel = true; });
    QSignalSpy changed(&option, &SettingOption::valueChanged);
    option.setValue(true);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(option.value(), false);
    QCOMPARE(option.haveStoredValue(), false);
    QVERIFY(!store->contains("LaunchAtStartup"));
}

void TestSettingOption::setDefaultValue()
{
    // Stored value present: the effective value does not move.
    store->setValue("stored", false);
    // The stored false outranks the default, so changing the default emits only
    // defaultValueChanged.
    SettingOption stored(false, QStringLiteral("stored"), false, true, true, QString());
    QSignalSpy storedDefault(&stored, &SettingOption::defaultValueChanged);
    QSignalSpy storedValue(&stored, &SettingOption::valueChanged);
    stored.setDefaultValue(true);
    QCOMPARE(storedDefault.size(), 1);
    QCOMPARE(storedValue.size(), 0);
    QCOMPARE(stored.value(), false);

    // Nothing stored (first start): the effective value follows the default.
    SettingOption fresh(false, QStringLiteral("fresh"), false, true, true, QString());
    QCOMPARE(fresh.haveStoredValue(), false);
    QSignalSpy freshValue(&fresh, &SettingOption::valueChanged);
    fresh.setDefaultValue(true);
    QCOMPARE(freshValue.size(), 1);
    QCOMPARE(freshValue[0][0].toBool(), true);
    QCOMPARE(fresh.value(), true);
    fresh.setDefaultValue(true); // equal: nothing
    QCOMPARE(freshValue.size(), 1);
}

void TestSettingOption::setHaveStoredValueEmitsOnlyItsSignal()
{
    // setValue(false) turns the flag true. Clearing the flag brings the default true back as the
    // value, yet only haveStoredValueChanged is emitted.
    SettingOption option(true, QStringLiteral("x"), false, true, true, QString());
    option.setValue(false);
    QSignalSpy stored(&option, &SettingOption::haveStoredValueChanged);
    QSignalSpy changed(&option, &SettingOption::valueChanged);
    option.setHaveStoredValue(false);
    QCOMPARE(option.value(), true); // back to the default
    QCOMPARE(stored.size(), 1);
    QCOMPARE(changed.size(), 0);
}

void TestSettingOption::optionWithoutKeyNeverTouchesFile()
{
    // With no key, setValue changes the value in memory only. The flag stays false, the store
    // stays empty, and visible and enabled both default to true.
    SettingOption lightSkin(false);
    QSignalSpy changed(&lightSkin, &SettingOption::valueChanged);
    lightSkin.setValue(true);
    QCOMPARE(lightSkin.value(), true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(lightSkin.haveStoredValue(), false);
    QVERIFY(lightSkin.visible() && lightSkin.enabled());
    QVERIFY(store->isEmpty());
}

void TestSettingOption::updateFrom()
{
    SettingOption target(false, QStringLiteral("t"), true, true, true, QStringLiteral("old"));
    // The source differs from the target in every constructor argument, so every copied property
    // emits its own signal.
    SettingOption source(true, QStringLiteral("s"), false, false, false, QStringLiteral("new"));
    source.setDescription(QStringLiteral("about"));
    QStringList order;
    connect(&target, &SettingOption::valueChanged, this, [&order] { order << "value"; });
    connect(&target, &SettingOption::visibleChanged, this, [&order] { order << "visible"; });
    connect(&target, &SettingOption::enabledChanged, this, [&order] { order << "enabled"; });
    connect(
        &target, &SettingOption::saveAsStringChanged, this, [&order] { order << "saveAsString"; });
    connect(&target, &SettingOption::captionChanged, this, [&order] { order << "caption"; });
    connect(&target, &SettingOption::defaultValueChanged, this, [&order] { order << "default"; });
    connect(&target, &SettingOption::haveStoredValueChanged, this,
        [&order](bool stored) { order << (stored ? "stored" : "not stored"); });
    connect(
        &target, &SettingOption::descriptionChanged, this, [&order] { order << "description"; });
    // The value is copied first (false to true, which also sets the flag), then visible, enabled,
    // saveAsString and caption. The flag, default and description follow; the key is never copied.
    target.updateFrom(source);
    // The source was never stored: copying that flag back makes the new default
    // the effective value, which the default's change then reports.
    QCOMPARE(order,
        (QStringList { "value", "stored", "visible", "enabled", "saveAsString", "caption",
            "not stored", "default", "value", "description" }));
    QCOMPARE(target.value(), true);
    QCOMPARE(target.key(), QStringLiteral("t")); // never copied
    QCOMPARE(store->value("t").toString(), QStringLiteral("true")); // written in the old form
}

void TestSettingOption::metaTypes()
{
    SettingOption option(false);
    // The Ptr type is registered under its name, and a QVariant holding it yields the same object
    // as a QObject pointer.
    QVERIFY(QMetaType::type("SettingOption::Ptr") != QMetaType::UnknownType);
    SettingOption::Ptr ptr(new SettingOption(true));
    QCOMPARE(QVariant::fromValue(ptr).value<QObject *>(), static_cast<QObject *>(ptr.data()));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication for the run. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSettingOption)
#include "tst_settingoption.moc"
