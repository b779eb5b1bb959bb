#pragma once

#include "fixtureserver.h"
#include "messagelog.h"
#include "servicefixture.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class Model;
class QDialog;
class QQmlEngine;
class QmlNetworkAccessManagerFactory;

// The QML tests' view of the program: it builds the real view model over the Windows
// stand-ins in a program folder of its own, publishes it to every test engine as
// "viewmodel" and itself as "harness", and lets a test seed and read what the program keeps
// outside itself (the settings file, the stand-in state and journal, files of the program
// folder, the service documents) and what it leaves in the log. See app/tests/README.md.
//
// GUI thread only.
class QmlTestHarness : public QObject
{
    Q_OBJECT

public:
    QmlTestHarness();
    ~QmlTestHarness() override;

    // Before the first engine: a private program folder (a tmpfs over the test binary's
    // folder, inside the test's own namespace), the stand-in state folder within it, the seed
    // folder copied in, the service fixture when asked for, then the first view model.
    bool prepare(QString *error);
    // The same, with settings (key -> value) written before the first view model is built.
    bool prepare(const QVariantMap &settings, QString *error);
    // Gives an engine what the program gives its engine: the view model as "viewmodel", the
    // component cache as "componentCache", the network access that refuses every request;
    // and "harness" for the tests.
    void publish(QQmlEngine *engine);
    void finish();

    Model *model() const { return m_model; }

    // Program folder and its files.
    Q_INVOKABLE QString programDir() const;
    Q_INVOKABLE bool writeFile(const QString &name, const QString &text);
    // A file, or a folder with all it holds.
    Q_INVOKABLE bool removeFile(const QString &name);
    Q_INVOKABLE bool fileExists(const QString &name) const;
    Q_INVOKABLE QString readFile(const QString &name) const;
    // A file of the source tree (path relative to its root), as bytes read as UTF-8.
    Q_INVOKABLE QString readSourceFile(const QString &path) const;
    // A zip archive in the test's scratch folder (outside the program folder) with the
    // given entries ({name, data}, names stored as given); returns its path.
    Q_INVOKABLE QString writeZip(const QString &name, const QVariantList &entries) const;

    // The log file of the program (log.txt in the program folder): set up as the program's
    // start-up does, and written through the log's own writer.
    Q_INVOKABLE QString logFilePath() const;
    Q_INVOKABLE void appendLogLine(const QString &line);

    // Answers the modal dialogs that open within the next `timeoutMs`: a file dialog with
    // `fileName` (cancelled when it is empty), a question with Yes. The titles of the answered
    // dialogs are kept.
    Q_INVOKABLE void answerDialogs(const QString &fileName, int timeoutMs = 10000);
    Q_INVOKABLE QStringList answeredDialogs() const { return m_answeredDialogs; }

    // A new view model over a fresh start: the old one is destroyed, the settings store
    // emptied and filled from seed.settings (key -> value; texts stay texts, booleans stay
    // booleans), the stand-in state reset to its default with the sections of seed.state put
    // over it, seed.files written into the program folder; then the model is built and
    // published. Returns the new model.
    Q_INVOKABLE QObject *rebuild(const QVariantMap &seed = QVariantMap());
    // Starts the model's background work as the program's start-up does (Model::start); its
    // catalogue, version check and tasks end with the model.
    Q_INVOKABLE bool startModel();
    // The shut-down of the model's background work (the catalogue, the version check, the
    // news, external-IP and V2Ray-list tasks) as the model's shut-down runs it; answers how long
    // it took (ms).
    Q_INVOKABLE int shutdownBackground();
    // A latency result for `id` as the catalogue's ping threads report one.
    Q_INVOKABLE void reportPing(const QString &id, int ms);

    // The settings file as written to disk: every key with its text.
    Q_INVOKABLE QVariantMap settingsFile() const;
    Q_INVOKABLE QVariant setting(const QString &key) const;
    Q_INVOKABLE void setSetting(const QString &key, const QVariant &value);
    // A text enciphered as the program stores credentials, and a stored one read back.
    Q_INVOKABLE QString encrypted(const QString &text) const;
    Q_INVOKABLE QString decrypted(const QString &text) const;
    Q_INVOKABLE QString storedSecret(const QString &key) const;
    // Whether the scheduled task of launch at log-on exists.
    Q_INVOKABLE bool startupTaskExists() const;
    // Makes the task as a plain create does (its XML not yet patched), and sets how long a
    // "schtasks.exe" run may take (ms; 30000 is the program's own limit).
    Q_INVOKABLE bool createPlainStartupTask();
    Q_INVOKABLE void setSchtasksTimeoutMs(int milliseconds);

    // Stand-in state and journal.
    Q_INVOKABLE void setState(const QVariantMap &sections);
    Q_INVOKABLE QVariantMap state() const;
    // The argument lists of every journal entry of `who` ("route", "schtasks", ...).
    Q_INVOKABLE QVariantList journal(const QString &who) const;
    Q_INVOKABLE void clearJournal();
    // From now on every "route" and "netsh" run journals the settings file as it was on disk
    // before the run changed anything; settingsBefore gives those values of one journal entry.
    Q_INVOKABLE void watchSettingsFile();
    Q_INVOKABLE QVariantMap settingsBefore(const QVariantMap &entry) const;
    // Waits until the journal has a run of `who` whose arguments begin with `arguments`,
    // without running the GUI thread meanwhile: nothing it would write at its next event
    // (a setting not yet synced) reaches the disk before that run. False after `timeoutMs`.
    Q_INVOKABLE bool waitForRunBlockingGui(
        const QString &who, const QStringList &arguments, int timeoutMs) const;

    // Catalogue as the background refresh would apply it. Locations: {code, caption, host,
    // region (id), type ("ike" or "common"), remoteIdentifier, country, city}; regions:
    // {id, caption}. Regions and locations are merged into the model's lists, each location
    // pointing at the list's region object; nothing is re-selected.
    Q_INVOKABLE void setCatalogue(const QVariantList &locations, const QVariantList &regions);
    // Proxy locations: {id, caption, address, port, userid, alterid, path, flag (the flag
    // code, when it is not the id's)}, in list order.
    Q_INVOKABLE void setProxyLocations(const QVariantList &proxies);
    // News: {id, date ("yyyy-MM-dd"), text, url}, in list order.
    Q_INVOKABLE void setNews(const QVariantList &news);
    // What the background refresh gives a fresh model at start, from DemoCatalogue: `count`
    // locations (all in one region "World" with `oneRegion`) with their ping results, the
    // proxy list, three news entries (ids 5-7) and the external address; then the choices
    // are resolved as after the first catalogue and the options that follow the system
    // (the kill switch's release) as at start.
    Q_INVOKABLE void seedDemo(int count = 12, bool oneRegion = false);
    Q_INVOKABLE void setProtocolPorts(int protocolType, const QStringList &portIds);
    Q_INVOKABLE void clearProtocols();
    Q_INVOKABLE void selectLocation(const QString &id);
    Q_INVOKABLE void loadFavorites();
    Q_INVOKABLE void saveFavorites();

    // Moves the worker's connection to a state, in the worker thread.
    Q_INVOKABLE void setConnectionState(int state);

    // Connection control (qmltestharness_connection.cpp).
    // The OpenVPN stand-in's starts that run a tunnel (not the version or adapter listings):
    // one line each, working folder and arguments separated by tabs.
    Q_INVOKABLE QStringList openVpnStarts() const;
    // Processes running in the program folder, in this test's network namespace, whose
    // program path ends with `suffix` ("/openvpn", "/v2ray").
    Q_INVOKABLE int processCount(const QString &suffix) const;
    // Kills (SIGKILL) those processes, as a crash would end them; answers how many.
    Q_INVOKABLE int killProcesses(const QString &suffix) const;
    // Holds the connection worker inside one of its passes, so that a request asked of it
    // stays pending (as between a request and the worker taking it up); answers once the
    // worker is held (false when it could not be held within 5 s). releaseWorker lets it go on;
    // a rebuild or the end of the run lets it go too.
    Q_INVOKABLE bool holdWorker();
    Q_INVOKABLE void releaseWorker();
    // Holds the worker the moment its connection next reports `state`, after the worker's own
    // handler and before the view model hears of it (so a change of the test's lands while the
    // tunnel is in that state); workerHeld() tells once it is held, releaseWorker lets it go on.
    Q_INVOKABLE void holdWorkerAt(int state);
    Q_INVOKABLE bool workerHeld() const;
    // The remote-access stand-in: its journal, the stored entry "Zavix", a fresh start with
    // the script of the next dials ({stepDelayMs, failAtState, failCode, dropAfterMs,
    // hangUpDelayMs}), and a drop of every live link.
    Q_INVOKABLE QStringList rasJournal() const;
    Q_INVOKABLE QVariantMap rasEntry() const;
    Q_INVOKABLE void setRasScript(const QVariantMap &script);
    Q_INVOKABLE void dropRasLinks();
    // Resume from sleep as the system layer reports it, and as Windows sends it: the power
    // message with `event` (7 or 18) through the model's native event filter, installed for
    // the call as the program installs it around its event loop; answers whether a filter
    // consumed the message.
    Q_INVOKABLE void raiseResume();
    Q_INVOKABLE bool sendPowerMessage(int event);
    // The session-end query as Windows sends it (log-off); answers the model's answer (1: the
    // session may end, 0: held up).
    Q_INVOKABLE int sendSessionEndQuery();
    // What the tray and the program's start-up and close paths call; the two waits answer
    // how long they took (ms).
    Q_INVOKABLE void trayPickLocation(const QString &id);
    // The tray's menu as the user sees it once it opens (a right click on the icon): its
    // entries shown, in order, [{text, enabled}], separators left out.
    Q_INVOKABLE QVariantList trayMenu();
    // Opens the tray's menu and clicks the entry `text` ("&Disconnect") as shown: false, and
    // nothing clicked, when the menu does not show it or shows it disabled.
    Q_INVOKABLE bool trayChoose(const QString &text);
    // Triggers the tray's "&Killswitch on/off" action, which the menu does not place: what its
    // owner does for it.
    Q_INVOKABLE void trayKillSwitchAction();
    // The tray's "&Connections" menu as the user sees it, each region's submenu opened:
    // [{title, codes: the codes of the locations it lists}]; and a right click on the icon.
    Q_INVOKABLE QVariantList trayLocationsMenu() const;
    Q_INVOKABLE void trayRightClick();
    Q_INVOKABLE int doDisconnect(bool processEvents);
    Q_INVOKABLE void aboutToQuit();
    Q_INVOKABLE int shutdownModel();
    // The close path's decision (the main window's close button, the tray's "&Exit"); the
    // program would quit on true, which the test's own windows must not: the quit on the last
    // window's close is switched off again.
    Q_INVOKABLE bool beforClosing();
    // The environment of the test (the local service's values).
    Q_INVOKABLE QString environment(const QString &name) const;
    Q_INVOKABLE QString readAbsoluteFile(const QString &path) const;

    // Log lines of the process since the first engine (or the last clearLog).
    Q_INVOKABLE QStringList log() const;
    Q_INVOKABLE int logCount(const QString &text) const;
    Q_INVOKABLE void clearLog();

    // Every shown top-level window: {title, width, height, modal, focused (has the keys)}.
    Q_INVOKABLE QVariantList shownWindows() const;
    // The item with that object name in a shown top-level Qt Quick window (the log and help
    // windows are made by the user interface itself), or null.
    Q_INVOKABLE QObject *windowItem(const QString &objectName) const;

    // Addresses handed to the desktop (QDesktopServices), for every scheme.
    Q_INVOKABLE QStringList openedUrls() const { return m_openedUrls; }
    Q_INVOKABLE void clearOpenedUrls() { m_openedUrls.clear(); }

    // Service documents (only when the test was registered with SERVICES): routes by
    // "<host><path>" as the fixture server takes them (see services/tests/support).
    Q_INVOKABLE bool servicesAvailable() const { return m_services != nullptr; }
    Q_INVOKABLE void setRoutes(const QVariantMap &routes);
    Q_INVOKABLE int requestCount(const QString &url) const;

public slots:
    // The desktop's URL handler for the schemes the program may open.
    void openUrl(const QUrl &url);

private:
    void buildModel();
    void destroyModel();
    void answerDialog();
    // Runs `answer` from the event loop; until it has run, the dialog is not answered again.
    void answerLater(QDialog *dialog, const std::function<void()> &answer);

    QString m_programDir;
    QScopedPointer<ServiceFixture> m_services;
    QScopedPointer<QmlNetworkAccessManagerFactory> m_networkFactory;
    QScopedPointer<MessageLog> m_log;
    Model *m_model = nullptr;
    QTimer m_dialogTimer;
    QString m_dialogFileName;
    qint64 m_dialogDeadline = 0;
    QStringList m_answeredDialogs;
    // Dialogs whose answer is queued or running (a dialog that goes away meanwhile leaves a
    // null entry, which matches no dialog).
    QList<QPointer<QWidget>> m_answeringDialogs;
    QList<QPointer<QQmlEngine>> m_engines;
    QStringList m_openedUrls;
    struct WorkerHold;
    std::shared_ptr<WorkerHold> m_workerHold;
};
