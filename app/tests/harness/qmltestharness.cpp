#include "qmltestharness.h"

#include "app/componentcachemanager.h"
#include "app/model.h"
#include "app/qmlnetworkaccessmanagerfactory.h"
#include "app/startuptask.h"
#include "app/startuptask_p.h"
#include "core/alog.h"
#include "core/settings.h"
#include "core/settingsformat.h"
#include "democatalogue.h"
#include "domain/itemlifetime.h"
#include "platform/win/winsim.h"
#include "services/getlocations.h"
#include "testnamespace.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPushButton>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QThread>
#include <QWindow>
#include <QtGui/private/qzipwriter_p.h>

namespace {

// Every scheme the program could hand to the desktop: the handler records instead of
// starting a browser or a file manager.
const char *const recordedSchemes[] = { "http", "https", "file", "ftp", "mailto", "javascript" };

// Test items stay owned by the lists that hold them, also when a test reads them through a
// list model's data().
template<typename T, typename... Args> QSharedPointer<T> makeTestItem(Args &&...args)
{
    // Objects without a parent that reach QML, for instance through data(), would otherwise be
    // open to the engine's garbage collector.
    QSharedPointer<T> item = Domain::makeItem<T>(std::forward<Args>(args)...);
    QQmlEngine::setObjectOwnership(item.data(), QQmlEngine::CppOwnership);
    return item;
}

bool copyTree(const QString &from, const QString &to, QString *error)
{
    // Only files are copied, hidden ones included, from every subfolder; empty folders are not
    // recreated.
    QDirIterator it(
        from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The seed's layout is kept: from/a/b.txt becomes to/a/b.txt.
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy refuses an existing target, so a seeded file replaces whatever the folder
        // already held.
        QFile::remove(target);
        if (!QFile::copy(source, target)) {
            *error = QStringLiteral("cannot copy the seed file ") + source;
            return false;
        }
    }
    return true;
}

} // namespace

QmlTestHarness::QmlTestHarness()
{
    // The timer runs only between answerDialogs and its deadline.
    connect(&m_dialogTimer, &QTimer::timeout, this, &QmlTestHarness::answerDialog);
}

QmlTestHarness::~QmlTestHarness()
{
    // finish may run more than once, because main and cleanupTestCase call it too; destroyModel
    // then finds no model and returns.
    finish();
}

bool QmlTestHarness::prepare(QString *error)
{
    return prepare(QVariantMap(), error);
}

bool QmlTestHarness::prepare(const QVariantMap &settings, QString *error)
{
    // The program keeps its settings, log and stored lists beside itself: the test binary's
    // folder becomes a private, empty one (the fixture does the same when it is wanted).
    if (qEnvironmentVariableIsSet("ZAVIX_QMLTEST_SERVICES")) {
        // The fixture makes the private program folder itself, so only one of the two branches
        // creates it.
        m_services.reset(new ServiceFixture);
        if (!m_services->setUp(error))
            return false;
    } else if (!TestNamespace::privateProgramFolder({}, error)) {
        return false;
    }
    // This is now the private folder, and every file helper below resolves names against it.
    m_programDir = QCoreApplication::applicationDirPath();

    const QString binDir = qEnvironmentVariable("ZAVIX_BIN_DIR");
    // A colon-separated list of paths relative to ZAVIX_BIN_DIR; empty parts such as a trailing
    // ":" are ignored.
    const QStringList links
        = qEnvironmentVariable("ZAVIX_QMLTEST_LINK").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Copies, not symbolic links: the client finds a running OpenVPN by the path of its
    // program, which for a link would be the build's program folder.
    for (const QString &program : links) {
        const QString target = m_programDir + QLatin1Char('/') + program;
        QDir().mkpath(QFileInfo(target).absolutePath());
        // Fails when the target already exists, since QFile::copy does not overwrite.
        if (!QFile::copy(binDir + QLatin1Char('/') + program, target)) {
            *error = QStringLiteral("cannot copy ") + program;
            return false;
        }
    }

    WinSim::setStateDir(m_programDir + QStringLiteral("/winsim"));
    // Every start of the OpenVPN stand-in (see openVpnStarts).
    qputenv("ZAVIX_OPENVPN_JOURNAL",
        QFile::encodeName(m_programDir + QStringLiteral("/openvpn-starts.log")));
    const QString seed = qEnvironmentVariable("ZAVIX_QMLTEST_SEED");
    // A seed folder is optional; its files overwrite same-named files copied just before.
    if (!seed.isEmpty() && !copyTree(seed, m_programDir, error))
        return false;

    // The handler is called by slot name, so openUrl must stay a slot taking a QUrl.
    for (const char *scheme : recordedSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");

    // The log's writer, without its message handler: only what a test writes through it
    // lands in the file (messages go to the test's collector).
    ALog::setLogFile(logFilePath());
    ALog::startLogging();

    // Settings are written before buildModel so that the model's construction reads them.
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        Settings::instance()->setValue(it.key(), it.value());
    buildModel();
    return true;
}

void QmlTestHarness::publish(QQmlEngine *engine)
{
    // The collector starts with the first engine, so messages logged earlier are not collected.
    if (!m_log)
        m_log.reset(new MessageLog);
    // Engines are held as QPointer: one destroyed later turns null and is skipped by buildModel
    // and destroyModel.
    m_engines << engine;
    // One factory serves every engine; the engine does not own it, so it lives as long as the
    // harness.
    if (!m_networkFactory)
        m_networkFactory.reset(new QmlNetworkAccessManagerFactory);
    engine->setNetworkAccessManagerFactory(m_networkFactory.data());
    // Parented to the engine, the cache manager goes away with that engine.
    engine->rootContext()->setContextProperty(
        QStringLiteral("componentCache"), new ComponentCacheManager(engine, engine));
    engine->rootContext()->setContextProperty(QStringLiteral("harness"), this);
    engine->rootContext()->setContextProperty(QStringLiteral("viewmodel"), m_model);
}

void QmlTestHarness::finish()
{
    destroyModel();
    for (const char *scheme : recordedSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    m_log.reset();
}

void QmlTestHarness::buildModel()
{
    // CppOwnership matters because rebuild returns the model to QML, and a parentless object
    // returned from an invokable would otherwise become the engine's to collect.
    m_model = new Model(nullptr);
    QQmlEngine::setObjectOwnership(m_model, QQmlEngine::CppOwnership);
    // Only engines already published get the new model; later ones receive it in publish.
    for (const QPointer<QQmlEngine> &engine : qAsConst(m_engines)) {
        if (engine)
            engine->rootContext()->setContextProperty(QStringLiteral("viewmodel"), m_model);
    }
}

void QmlTestHarness::destroyModel()
{
    // A held worker would keep the model's end waiting for it.
    releaseWorker();
    if (!m_model)
        return;
    // The process-wide catalogue and version check go with the model they served, so that
    // the next model starts them afresh, and no task of the model outlives it (nothing to
    // do when the model was never started or a test shut it down already).
    m_model->shutdownBackgroundSingletons();
    m_model->waitForBackgroundTasks();
    // The context property is cleared before the delete, so no binding runs against a deleted
    // model.
    for (const QPointer<QQmlEngine> &engine : qAsConst(m_engines)) {
        if (engine)
            engine->rootContext()->setContextProperty(
                QStringLiteral("viewmodel"), static_cast<QObject *>(nullptr));
    }
    delete m_model;
    m_model = nullptr;
}

QObject *QmlTestHarness::rebuild(const QVariantMap &seed)
{
    destroyModel();
    // openVpnStarts then lists only the starts made under the next model.
    removeFile(QStringLiteral("openvpn-starts.log"));

    Settings *settings = Settings::instance();
    // Clearing first means keys from an earlier test do not survive unless the seed names them
    // again.
    settings->clear();
    const QVariantMap values = seed.value(QStringLiteral("settings")).toMap();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings->setValue(it.key(), it.value());
    settings->sync();

    // Each seed section replaces the default section of the same name as a whole; there is no deep
    // merge. A seed state {journal: {...}} drops every default journal key it does not repeat.
    QJsonObject state = WinSim::defaultState();
    const QJsonObject sections
        = QJsonObject::fromVariantMap(seed.value(QStringLiteral("state")).toMap());
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it)
        state.insert(it.key(), it.value());
    WinSim::writeState(state);

    const QVariantMap files = seed.value(QStringLiteral("files")).toMap();
    // Every file value is written as text; a path with folders gets them created by writeFile.
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        writeFile(it.key(), it.value().toString());

    buildModel();
    // The defaults the construction wrote into the store go to the file now, as the program's
    // event loop writes them back once it runs: tests read the file as it then is.
    Settings::instance()->sync();
    return m_model;
}

bool QmlTestHarness::startModel()
{
    // Answers whatever Model::start answers.
    return m_model->start();
}

int QmlTestHarness::shutdownBackground()
{
    // The time covers both the shutdown and the wait, so a task that is slow to end shows in the
    // result.
    QElapsedTimer timer;
    timer.start();
    m_model->shutdownBackgroundSingletons();
    m_model->waitForBackgroundTasks();
    return int(timer.elapsed());
}

void QmlTestHarness::reportPing(const QString &id, int ms)
{
    // The signal is emitted on the GUI thread through the model's catalogue singleton, the same
    // object the ping threads report through.
    emit Model::getLocationsInstance()->pingMeasured(id, ms);
}

QString QmlTestHarness::programDir() const
{
    return m_programDir;
}

bool QmlTestHarness::writeFile(const QString &name, const QString &text)
{
    // `name` may contain subfolders, which are created first.
    const QString path = m_programDir + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // True only when every byte was written; empty text writes 0 of 0 bytes and leaves an empty
    // file.
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

bool QmlTestHarness::removeFile(const QString &name)
{
    const QString path = m_programDir + QLatin1Char('/') + name;
    const QFileInfo info(path);
    // A symbolic link to a folder is removed as a link; its target is left alone.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool QmlTestHarness::fileExists(const QString &name) const
{
    return QFileInfo::exists(m_programDir + QLatin1Char('/') + name);
}

QString QmlTestHarness::readFile(const QString &name) const
{
    QFile file(m_programDir + QLatin1Char('/') + name);
    // A missing or unreadable file reads as an empty string, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString QmlTestHarness::readSourceFile(const QString &path) const
{
    // The source root comes from ZAVIX_SOURCE_DIR in the environment.
    QFile file(qEnvironmentVariable("ZAVIX_SOURCE_DIR") + QLatin1Char('/') + path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString QmlTestHarness::writeZip(const QString &name, const QVariantList &entries) const
{
    // The archive is built in memory; the inner scope closes the writer before the buffer's bytes
    // are read.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QZipWriter writer(&buffer);
        for (const QVariant &value : entries) {
            const QVariantMap entry = value.toMap();
            writer.addFile(entry.value(QStringLiteral("name")).toString(),
                entry.value(QStringLiteral("data")).toString().toUtf8());
        }
        writer.close();
    }
    const QString path = TestNamespace::scratchDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(buffer.data()) != buffer.data().size())
        return QString();
    return path;
}

QString QmlTestHarness::logFilePath() const
{
    return m_programDir + QStringLiteral("/log.txt");
}

void QmlTestHarness::appendLogLine(const QString &line)
{
    // The line goes through the log's own file writer, not through qDebug, so the message
    // collector never sees it.
    ALog::writeToFile(line);
}

void QmlTestHarness::answerDialogs(const QString &fileName, int timeoutMs)
{
    // Each call starts a fresh window: the old titles are dropped and entries for dialogs already
    // gone are pruned. The timer polls every 20 ms.
    m_dialogFileName = fileName;
    m_dialogDeadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    m_answeredDialogs.clear();
    m_answeringDialogs.removeAll(QPointer<QWidget>());
    m_dialogTimer.start(20);
}

void QmlTestHarness::answerDialog()
{
    // Past the deadline the timer stops; with the default 10000 ms, polling ends about 10 s after
    // the call.
    if (QDateTime::currentMSecsSinceEpoch() > m_dialogDeadline) {
        m_dialogTimer.stop();
        return;
    }
    // Only the active modal widget is considered, so a dialog hidden beneath another waits its
    // turn.
    QWidget *widget = QApplication::activeModalWidget();
    if (!widget || !widget->isVisible())
        return;
    // Its answer is on its way, or running: this timer comes round again before the queued
    // call runs, and while an answer waits in the dialog it opens (a file dialog's question
    // before it names an existing file), in which this dialog is the active one again for a
    // moment after the inner one has closed.
    if (m_answeringDialogs.contains(widget))
        return;
    // Answered from the event loop: a dialog's accept may open the next dialog and wait in
    // it, and this timer does not fire again while its own slot runs.
    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        // The record is "title: text", so a test can tell apart two questions that share a title.
        m_answeredDialogs << box->windowTitle() + QStringLiteral(": ") + box->text();
        // A box without a Yes button, such as one with only OK, is accepted instead.
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        answerLater(box, [box, yes] {
            if (yes)
                yes->click();
            else
                box->accept();
        });
    } else if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
        m_answeredDialogs << dialog->windowTitle();
        // An empty file name cancels every file dialog.
        if (m_dialogFileName.isEmpty()) {
            answerLater(dialog, [dialog] { dialog->reject(); });
            return;
        }
        dialog->selectFile(m_dialogFileName);
        // QFileDialog's own accept (protected there), which asks before it names an existing
        // file.
        QDialog *asDialog = dialog;
        answerLater(dialog, [asDialog] { asDialog->accept(); });
    }
}

void QmlTestHarness::answerLater(QDialog *dialog, const std::function<void()> &answer)
{
    // The dialog is marked before the answer is queued, so the next timer tick skips it.
    m_answeringDialogs << dialog;
    // The dialog is the context object, so if it is destroyed before the event loop gets there,
    // the call is dropped and its entry becomes a null pointer that answerDialogs prunes.
    QMetaObject::invokeMethod(
        dialog,
        [this, answered = QPointer<QWidget>(dialog), answer] {
            answer();
            // Should it stay open after all, it is answered again. (Gone meanwhile, it is
            // one of the null entries.)
            m_answeringDialogs.removeAll(answered);
            m_answeringDialogs.removeAll(QPointer<QWidget>());
        },
        Qt::QueuedConnection);
}

QVariantMap QmlTestHarness::settingsFile() const
{
    // The store is synced first, so values not yet written still show up; keys inside groups
    // appear as "group/key", and every value is read back as text.
    Settings::instance()->sync();
    QSettings file(Settings::fileName(), QSettings::IniFormat);
    QVariantMap map;
    const QStringList keys = file.allKeys();
    for (const QString &key : keys)
        map.insert(key, file.value(key).toString());
    return map;
}

QVariant QmlTestHarness::setting(const QString &key) const
{
    // Reads the in-memory store, which may hold values that settingsFile would not show yet.
    return Settings::instance()->value(key);
}

void QmlTestHarness::setSetting(const QString &key, const QVariant &value)
{
    Settings::instance()->setValue(key, value);
}

QString QmlTestHarness::encrypted(const QString &text) const
{
    return Settings::encrypt(text);
}

QString QmlTestHarness::decrypted(const QString &text) const
{
    return Settings::decrypt(text);
}

QString QmlTestHarness::storedSecret(const QString &key) const
{
    // A missing key decrypts an empty string.
    return Settings::decrypt(Settings::instance()->value(key).toString());
}

bool QmlTestHarness::startupTaskExists() const
{
    // The task counts as present when its XML query answers anything non-empty.
    return !StartupTask::queryStartupTaskXml(startupTaskName).isEmpty();
}

bool QmlTestHarness::createPlainStartupTask()
{
    return StartupTask::createStartupTask(startupTaskName);
}

void QmlTestHarness::setSchtasksTimeoutMs(int milliseconds)
{
    StartupTask::setCommandTimeoutMs(milliseconds);
}

void QmlTestHarness::setState(const QVariantMap &sections)
{
    // Like rebuild, each section replaces the whole stored section of the same name.
    const QJsonObject json = QJsonObject::fromVariantMap(sections);
    WinSim::updateState([&json](QJsonObject &state) {
        for (auto it = json.constBegin(); it != json.constEnd(); ++it)
            state.insert(it.key(), it.value());
        return true;
    });
}

QVariantMap QmlTestHarness::state() const
{
    return WinSim::readState().toVariantMap();
}

QVariantList QmlTestHarness::journal(const QString &who) const
{
    QVariantList entries;
    const QList<QJsonObject> all = WinSim::journalEntries();
    for (const QJsonObject &entry : all) {
        // Entries without a "who" match only an empty `who`.
        if (entry.value(QStringLiteral("who")).toString() == who)
            entries << entry.toVariantMap();
    }
    return entries;
}

void QmlTestHarness::clearJournal()
{
    WinSim::clearJournal();
}

void QmlTestHarness::watchSettingsFile()
{
    // This replaces the whole "journal" section of the state, so any other journal keys set there
    // before are dropped.
    setState({ { QStringLiteral("journal"),
        QVariantMap { { QStringLiteral("watchFiles"), QStringList { Settings::fileName() } } } } });
}

QVariantMap QmlTestHarness::settingsBefore(const QVariantMap &entry) const
{
    // An entry without a snapshot of the settings file gives empty content, which reads as no
    // values.
    const QVariant content
        = entry.value(QStringLiteral("filesBefore")).toMap().value(Settings::fileName());
    QVariantMap values;
    const SettingsFormat::Reading reading = SettingsFormat::read(content.toString().toUtf8());
    for (auto it = reading.values.cbegin(); it != reading.values.cend(); ++it)
        values.insert(it.key(), it.value().toString());
    return values;
}

bool QmlTestHarness::waitForRunBlockingGui(
    const QString &who, const QStringList &arguments, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        for (const QVariant &entry : journal(who)) {
            const QStringList args = entry.toMap().value(QStringLiteral("args")).toStringList();
            if (args.mid(0, arguments.size()) == arguments)
                return true;
        }
        // The journal is checked at least once, so a timeout of 0 still finds a run that is
        // already there.
        if (waited.elapsed() >= timeoutMs)
            return false;
        // Sleeping instead of processing events keeps the GUI thread's pending writes held back,
        // as the header requires.
        QThread::msleep(2);
    }
}

void QmlTestHarness::setCatalogue(const QVariantList &locations, const QVariantList &regions)
{
    QList<Region::Ptr> regionItems;
    for (const QVariant &value : regions) {
        const QVariantMap map = value.toMap();
        Region::Ptr region = makeTestItem<Region>(map.value(QStringLiteral("id")).toString());
        region->setCaption(map.value(QStringLiteral("caption")).toString());
        regionItems << region;
    }
    // Regions go in first, so that the lookups by key below find them.
    m_model->regions()->update(regionItems);

    QList<Location::Ptr> locationItems;
    for (const QVariant &value : locations) {
        const QVariantMap map = value.toMap();
        const QString code = map.value(QStringLiteral("code")).toString();
        const QString caption = map.value(QStringLiteral("caption")).toString();
        Location::Ptr location
            = makeTestItem<Location>(caption, map.value(QStringLiteral("host")).toString(), code);
        location->setCaption(caption);
        location->setRemoteIdentifier(map.value(QStringLiteral("remoteIdentifier")).toString());
        location->setCountry(map.value(QStringLiteral("country")).toString());
        location->setCity(map.value(QStringLiteral("city")).toString());
        // Only "ike" selects IKE; a missing or different type gives a common location.
        location->setLocationType(
            map.value(QStringLiteral("type")).toString() == QLatin1String("ike")
                ? Constants::LocationType_Ike
                : Constants::LocationType_Common);
        const QString regionId = map.value(QStringLiteral("region")).toString();
        // A location without a region id stays without a region; an id is resolved against the
        // model's region list, not against this call's maps.
        if (!regionId.isEmpty())
            location->setRegion(m_model->regions()->itemByKey(regionId));
        location->initImages();
        locationItems << location;
    }
    m_model->locations()->update(locationItems);
}

void QmlTestHarness::setProxyLocations(const QVariantList &proxies)
{
    QList<ProxyLocation::Ptr> items;
    for (const QVariant &value : proxies) {
        const QVariantMap map = value.toMap();
        ProxyLocation::Ptr proxy
            = makeTestItem<ProxyLocation>(map.value(QStringLiteral("id")).toString(),
                map.value(QStringLiteral("caption")).toString(),
                map.value(QStringLiteral("address")).toString(),
                map.value(QStringLiteral("port")).toString(),
                map.value(QStringLiteral("userid")).toString(),
                map.value(QStringLiteral("alterid")).toString(),
                map.value(QStringLiteral("path")).toString());
        // A missing "flag" sets an empty country code.
        proxy->setFirstCountryCode(map.value(QStringLiteral("flag")).toString());
        items << proxy;
    }
    m_model->proxyLocations()->setItems(items);
}

void QmlTestHarness::setNews(const QVariantList &news)
{
    QList<News::Ptr> items;
    for (const QVariant &value : news) {
        const QVariantMap map = value.toMap();
        // The date is taken as ISO "yyyy-MM-dd" at 12:00; a date that cannot be parsed gives an
        // invalid date-time.
        items << makeTestItem<News>(map.value(QStringLiteral("id")).toString(),
            QDateTime(QDate::fromString(map.value(QStringLiteral("date")).toString(), Qt::ISODate),
                QTime(12, 0)),
            map.value(QStringLiteral("text")).toString(),
            map.value(QStringLiteral("url")).toString());
    }
    m_model->news()->setItems(items);
}

void QmlTestHarness::seedDemo(int count, bool oneRegion)
{
    const DemoCatalogue demo(count, oneRegion);
    // The proxy and DNS-filtering options are refreshed before the catalogue arrives, as at a real
    // start.
    m_model->updateV2RayProxyEnabled();
    m_model->dnsFilteringUpdate();
    setCatalogue(demo.locations(), demo.regions());
    const QVariantMap pings = demo.pings();
    // Pings are applied after setCatalogue, because they look locations up in the model's list; a
    // code missing there is skipped.
    for (auto it = pings.constBegin(); it != pings.constEnd(); ++it) {
        if (const Location::Ptr location = m_model->locations()->itemByKey(it.key()))
            location->setPingMs(it.value().toInt());
    }
    setProxyLocations(demo.proxies());
    setNews(demo.news());
    m_model->setExternalIP(QStringLiteral("203.0.113.45"));
    m_model->setExternalCountry(QStringLiteral("Netherlands"));
    // The choices are resolved only once the locations, proxies and external address are all in
    // place.
    m_model->configureConnectionSettings(Model::afterLocationsReceived);
    // What the start derives from the system: the kill switch's release shows only when
    // the default route is gone.
    m_model->updateDependedOptions();
}

void QmlTestHarness::setProtocolPorts(int protocolType, const QStringList &portIds)
{
    // An integer outside the enum is rejected, because valueToKey answers null for it; an unknown
    // protocol is ignored too.
    if (!QMetaEnum::fromType<Constants::ProtocolType>().valueToKey(protocolType))
        return;
    const Protocol::Ptr protocol
        = m_model->protocols()->itemByKey(static_cast<Constants::ProtocolType>(protocolType));
    if (!protocol)
        return;
    QList<Port::Ptr> ports;
    // Each id becomes a fresh item, so the protocol's earlier ports are replaced, not merged.
    for (const QString &id : portIds)
        ports << makeTestItem<Port>(id);
    protocol->ports()->setItems(ports);
}

void QmlTestHarness::clearProtocols()
{
    m_model->protocols()->setItems({});
}

void QmlTestHarness::selectLocation(const QString &id)
{
    m_model->setLocationById(id);
}

void QmlTestHarness::loadFavorites()
{
    m_model->loadFavoriteLocations();
}

void QmlTestHarness::saveFavorites()
{
    m_model->saveFavoriteLocations();
}

void QmlTestHarness::setConnectionState(int state)
{
    Connection *connection = m_model->connection();
    if (!connection)
        return;
    // The state is set in the connection's own thread by a queued call, so the change shows only
    // after the event loop has run.
    QMetaObject::invokeMethod(
        connection,
        [connection, state] {
            connection->setState(static_cast<Constants::ConnectState>(state), false);
        },
        Qt::QueuedConnection);
}

QStringList QmlTestHarness::log() const
{
    // Without a collector (before the first engine or after finish), the log reads as empty and
    // every count as 0.
    return m_log ? m_log->messages() : QStringList();
}

int QmlTestHarness::logCount(const QString &text) const
{
    return m_log ? m_log->count(text) : 0;
}

void QmlTestHarness::clearLog()
{
    // A new collector starts empty; the old one hands the handler back first.
    m_log.reset();
    m_log.reset(new MessageLog);
}

QVariantList QmlTestHarness::shownWindows() const
{
    QVariantList shown;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        // Hidden top-level windows are left out; "focused" is true for at most one window.
        if (window->isVisible())
            shown << QVariantMap { { "title", window->title() }, { "width", window->width() },
                { "height", window->height() }, { "modal", window->isModal() },
                { "focused", QGuiApplication::focusWindow() == window } };
    }
    return shown;
}

QObject *QmlTestHarness::windowItem(const QString &objectName) const
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quickWindow = qobject_cast<QQuickWindow *>(window);
        if (!quickWindow || !window->isVisible())
            continue;
        // Items declared in a Window are the window's children, not its content item's.
        if (auto *item = quickWindow->findChild<QQuickItem *>(objectName))
            return item;
    }
    return nullptr;
}

void QmlTestHarness::setRoutes(const QVariantMap &routes)
{
    // Without the service fixture, routes are ignored and requestCount answers 0.
    if (m_services)
        m_services->server.setRoutes(QJsonObject::fromVariantMap(routes));
}

int QmlTestHarness::requestCount(const QString &url) const
{
    // The URL is reduced to the fixture's "<host><path>" key before counting.
    return m_services ? m_services->server.requestCount(ServiceFixture::routeKey(url)) : 0;
}

void QmlTestHarness::openUrl(const QUrl &url)
{
    // Each address is only recorded; nothing is opened, and repeats are kept.
    m_openedUrls << url.toString();
}
