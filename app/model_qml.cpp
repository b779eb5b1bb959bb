// The view model's QML surface: property setters, the small services QML calls, and the
// debugging slots.
#include "app/model.h"

#include "core/alog.h"
#include "core/catchall.h"
#include "core/settings.h"
#include "system/systemhelper.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

// Within the range a display can report; anything else is a driver's answer to ignore.
bool isPlausibleDpi(qreal dpi)
{
    // The range is inclusive at both ends, and NaN is named on its own; a driver answer of 0 is
    // rejected, so the caller uses its fallback instead.
    return !std::isnan(dpi) && dpi >= 5.0 && dpi <= 10000.0;
}

void openHelpLink(const QString &link)
{
    // TolerantMode lets QUrl correct common mistakes in the link text instead of rejecting it.
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}

} // namespace

// Connection state, written by the worker thread as well.

Constants::ConnectState Model::visualConnectionState() const
{
    // The state is held as an atomic integer so that the worker thread and the GUI thread can both
    // read it; the load is cast back to the enum here.
    return Constants::ConnectState(m_visualConnectionState.load());
}

void Model::setVisualConnectionState(Constants::ConnectState state)
{
    // The gap between two tunnels during a location change is not shown.
    if (state == Constants::ConnectState_Disconnected && m_changingLocationFlag)
        return;
    // exchange stores the new state and returns the old one in a single atomic step, so a change
    // is signalled only once even if two threads set the same state; the signal is emitted in
    // whichever thread called.
    if (m_visualConnectionState.exchange(state) == state)
        return;
    emit visualConnectionStateChanged(state);
}

void Model::setIsRestoreGwAvailable(bool value)
{
    changeProperty(m_isRestoreGwAvailable, value, &Model::isRestoreGwAvailableChanged);
}

void Model::setIsRestoreGwFormConfigAvailable(bool value)
{
    changeProperty(
        m_isRestoreGwFormConfigAvailable, value, &Model::isRestoreGwFormConfigAvailableChanged);
}

void Model::setIsRestoreDNSAvailable(bool value)
{
    changeProperty(m_isRestoreDNSAvailable, value, &Model::isRestoreDNSAvailableChanged);
}

void Model::setChangingLocationFlag(bool value)
{
    changeProperty(m_changingLocationFlag, value, &Model::changingLocationFlagChanged);
}

void Model::resetChangingLocationFlag()
{
    endLocationChange();
}

// Credentials, read by the worker thread as well.

QString Model::username() const
{
    // The worker thread reads the credentials as well, so every read and write goes through
    // m_credentialsLock and returns a copy taken under it.
    QMutexLocker locker(&m_credentialsLock);
    return m_username;
}

QString Model::userpassword() const
{
    QMutexLocker locker(&m_credentialsLock);
    return m_userpassword;
}

void Model::setUsername(QString value)
{
    // The value is trimmed before the comparison, so " bob " and "bob" count as the same and cause
    // no second signal.
    value = value.trimmed();
    {
        QMutexLocker locker(&m_credentialsLock);
        if (m_username == value)
            return;
        m_username = value;
    }
    // The signal is emitted after the lock's scope has closed, so a directly connected slot that
    // reads the credentials does not wait on the lock held here.
    emit usernameChanged(value);
}

void Model::setUserpassword(QString value)
{
    value = value.trimmed();
    {
        QMutexLocker locker(&m_credentialsLock);
        if (m_userpassword == value)
            return;
        m_userpassword = value;
    }
    emit userpasswordChanged(value);
}

QString Model::checkUserName(QString value)
{
    // An empty string means the value is acceptable; " bob" differs from its trimmed form and gets
    // the message.
    if (value == value.trimmed())
        return QString();
    return tr("Username string include an empty character either in the beginning or at the "
              "end.");
}

QString Model::checkUserPassword(QString value)
{
    if (value == value.trimmed())
        return QString();
    return tr("Password string include an empty character either in the beginning or at the "
              "end.");
}

void Model::saveCredentials()
{
    Settings *settings = Settings::instance();
    // The username is written on every save; only the password depends on the option.
    settings->writeEncrypted(QStringLiteral("username"), username());
    // Without "savePass" the password is never kept on disk, also not from an earlier run.
    if (m_optionSavePassword->value())
        settings->writeEncrypted(QStringLiteral("password"), userpassword());
    else
        settings->remove(QStringLiteral("password"));
}

void Model::showLog()
{
    Settings *settings = Settings::instance();
    // Only the lengths of the stored and current credentials reach the log, never their text; the
    // current lengths are logged only when a value differs from the stored one.
    const QString storedName = settings->readEncrypted(QStringLiteral("username")).trimmed();
    const QString storedPassword = settings->readEncrypted(QStringLiteral("password")).trimmed();
    qDebug() << "config u/p length: "
             << QStringLiteral("%1 / %2").arg(storedName.size()).arg(storedPassword.size());
    const QString name = username().trimmed();
    const QString password = userpassword().trimmed();
    if (storedName != name || storedPassword != password)
        qDebug() << "current u/p length: "
                 << QStringLiteral("%1 / %2").arg(name.size()).arg(password.size());
    emit qmlShowLog();
}

// Skin.

void Model::setSkinType(Constants::SkinType value)
{
    // The option is set before the early return, so it still follows the skin type when the type
    // itself has not changed.
    m_optionLightSkin->setValue(value == Constants::SkinType_standart_light);
    if (m_skinType == value)
        return;
    // The skin is stored as the enum's integer, written as text.
    Settings::instance()->setValue(QStringLiteral("skin"), QString::number(int(value)));
    m_skinType = value;
    emit skinTypeChanged(value);
}

void Model::setUserChangeSkin(bool value)
{
    changeProperty(m_userChangeSkin, value, &Model::userChangeSkinChanged);
}

// Plain properties.

void Model::setLocationsReceived(bool value)
{
    changeProperty(m_locationsReceived, value, &Model::locationsReceivedChanged);
}

void Model::setExternalCountry(QString value)
{
    changeProperty(m_externalCountry, value, &Model::externalCountryChanged);
}

void Model::setExternalIP(QString value)
{
    changeProperty(m_externalIP, value, &Model::externalIPChanged);
}

void Model::setAppVersion(QString value)
{
    changeProperty(m_appVersion, value, &Model::appVersionChanged);
}

void Model::setAppNewVersion(QString value)
{
    changeProperty(m_appNewVersion, value, &Model::appNewVersionChanged);
}

void Model::setKDpi(double value)
{
    try {
        // Values within qFuzzyCompare's relative tolerance count as unchanged and emit nothing.
        if (qFuzzyCompare(m_kDpi, value))
            return;
        m_kDpi = value;
        emit kDpiChanged(value);
    }
    CATCHALL("Model::setKDpi")
}

void Model::setNewsAttentionCounter(int value)
{
    changeProperty(m_newsAttentionCounter, value, &Model::newsAttentionCounterChanged);
}

void Model::setConnectLocation(Location::Ptr location)
{
    changeProperty(m_connectLocation, location, &Model::connectLocationChanged);
}

void Model::setIsDebugBtnAvailable(bool value)
{
    changeProperty(m_isDebugBtnAvailable, value, &Model::isDebugBtnAvailableChanged);
}

void Model::setIsDebugLoadTest(bool value)
{
    changeProperty(m_isDebugLoadTest, value, &Model::isDebugLoadTestChanged);
}

void Model::setGetLocationsState(QString value)
{
    changeProperty(m_getLocationsState, value, &Model::getLocationsStateChanged);
}

void Model::setConnectedTime(QDateTime value)
{
    changeProperty(m_connectedTime, value, &Model::connectedTimeChanged);
}

void Model::setQmlApplicationEngine(QQmlApplicationEngine *engine)
{
    changeProperty(m_qmlApplicationEngine, engine, &Model::applicationEngineChanged);
}

void Model::setV2RayAvailable(bool value)
{
    if (m_v2RayAvailable == value)
        return;
    qDebug() << "setV2RayAvailable:" << (value ? "true" : "false");
    m_v2RayAvailable = value;
    emit v2RayAvailableChanged(value);
}

void Model::setV2RayProxyEnabled(bool value)
{
    changeProperty(m_v2RayProxyEnabled, value, &Model::v2RayProxyEnabledChanged);
}

// Small services.

void Model::showToast(QString msg, QString details)
{
    emit qmlShowToast(msg, details);
}

void Model::updateDropProtectionState() { }

QString Model::newsDateString(QDate date)
{
    // The day has two digits, the month is written in full and the year has four digits.
    return date.toString(QStringLiteral("dd MMMM yyyy"));
}

QString Model::makeTextLink(QString url, QString text, QString color)
{
    Q_UNUSED(url)
    return QStringLiteral("<font color=\"") + color + QStringLiteral("\">") + text
        + QStringLiteral("</font>");
}

bool Model::isOSX()
{
    return false;
}

bool Model::isWindows()
{
    return true;
}

bool Model::isLinux()
{
    return false;
}

void Model::dlog(QString text)
{
    qInfo().noquote() << text;
}

void Model::linkAktivated(const QString &url)
{
    // The URL goes to SystemHelper, not straight to QDesktopServices as the help links below do.
    qDebug() << Q_FUNC_INFO << url;
    // Links reach here from downloaded documents: the system layer opens web pages only.
    SystemHelper::instance()->openUrl(url);
}

void Model::onNeedVPN(QString)
{
    // Each of these help slots ignores its argument and opens a fixed link directly through
    // openHelpLink.
    openHelpLink(linkAccounts);
}

void Model::onClientArea(QString)
{
    openHelpLink(linkClientArea);
}

void Model::onWhatProtocolToUse(QString)
{
    openHelpLink(linkWhichProtocol);
}

void Model::onNodesStatus(QString)
{
    openHelpLink(linkStatus);
}

void Model::onSupport(QString)
{
    openHelpLink(linkSupport);
}

void Model::onLegal(QString)
{
    openHelpLink(linkLegal);
}

void Model::onRoadmap(QString)
{
    openHelpLink(linkRoadmap);
}

void Model::onProtocol(QString)
{
    openHelpLink(linkWhatProtocols);
}

void Model::resetPassword()
{
    qDebug() << Q_FUNC_INFO;
    // This goes through linkAktivated, so the link is logged and opened by the system layer.
    linkAktivated(linkProducts);
}

void Model::iPLeakCheck()
{
    qDebug() << Q_FUNC_INFO;
    linkAktivated(linkIpLeakCheck);
}

void Model::onNewsReaded()
{
    try {
        qInfo() << Q_FUNC_INFO;
        // The stored id is only ever raised, never lowered, but the counter is cleared in every
        // case.
        const int highest = m_news.maxNewsId();
        if (highest > Settings::instance()->lastNotifiedNewsId().toInt())
            Settings::instance()->setValue(
                QStringLiteral("lastNotifiedNewsId"), QString::number(highest));
        setNewsAttentionCounter(0);
    }
    CATCHALL("Model::onNewsReaded")
}

QString Model::getElapsedTimeString(QDateTime dt)
{
    // Worked examples: 3725 s gives m = 62 and h = 1, so "1h:2m"; 90061 s gives h = 25, so
    // "1d:1h". A dt in the future makes s negative, which takes the first branch.
    const qint64 s = dt.secsTo(QDateTime::currentDateTime());
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    const qint64 m = s / 60;
    if (m < 60)
        return QStringLiteral("%1m:%2s").arg(m).arg(s % 60);
    const qint64 h = s / 3600;
    if (h < 24)
        return QStringLiteral("%1h:%2m").arg(h).arg(m % 60);
    return QStringLiteral("%1d:%2h").arg(s / 86400).arg(h % 24);
}

void Model::recalcDisplay()
{
    try {
        qInfo() << Q_FUNC_INFO;
        QScreen *screen = QGuiApplication::primaryScreen();
        // With no primary screen, kDpi keeps its previous value.
        if (!screen)
            return;
        qInfo() << "geometry: " << screen->geometry();
        qInfo() << "availableGeometry: " << screen->availableGeometry();
        qInfo() << "physicalDotsPerInch: " << screen->physicalDotsPerInch();
        qInfo() << "physicalSize: " << screen->physicalSize();
        qInfo() << "logicalDotsPerInch: " << screen->logicalDotsPerInch();
        qInfo() << "virtualGeometry: " << screen->virtualGeometry();
        qInfo() << "refreshRate: " << screen->refreshRate();
        qInfo() << "devicePixelRatio: " << screen->devicePixelRatio();
        // An implausible logical DPI falls back to 96, and an implausible physical DPI falls back
        // to the logical value, which makes the ratio 1. For example, physical 144 and logical 96
        // give kDpi 1.5.
        const qreal logical
            = isPlausibleDpi(screen->logicalDotsPerInch()) ? screen->logicalDotsPerInch() : 96.0;
        const qreal physical = isPlausibleDpi(screen->physicalDotsPerInch())
            ? screen->physicalDotsPerInch()
            : logical;
        qInfo() << "logicalDotsPerInch result: " << logical;
        qInfo() << "physicalDotsPerInch result: " << physical;
        qInfo() << "kDpi: " << physical / logical;
        setKDpi(physical / logical);
    }
    CATCHALL("Model::recalcDisplay")
}

void Model::onPhysicalDotsPerInchChanged(qreal dpi)
{
    qDebug() << "void Model::onPhysicalDotsPerInchChanged(qreal)" << dpi;
    recalcDisplay();
}

void Model::onLogicalDotsPerInchChanged(qreal dpi)
{
    qDebug() << "void Model::onLogicalDotsPerInchChanged(qreal)" << dpi;
    recalcDisplay();
}

void Model::onMainWindowMinimized()
{
    try {
        qDebug() << "main window minimized";
        // The icon is hidden and shown again each time the main window is minimized.
        if (m_trayIcon) {
            m_trayIcon->hide();
            m_trayIcon->show();
        }
    }
    CATCHALL("Model::onMainWindowMinimized")
}

void Model::logDebugInfo()
{
    // The tracer is a local object, so it covers exactly the duration of the network-info logging
    // call.
    ALog::Tracer tracer(QStringLiteral("SystemHelper info"));
    SystemHelper::instance()->logNetworkInfo();
}

void Model::minidump()
{
    qWarning() << "Can't make minidump. App build without breakpad.";
}

void Model::exception()
{
    try {
        // The exception is thrown and caught at once, so the log shows what CATCHALL reports for a
        // std::runtime_error.
        throw std::runtime_error("Model::exception");
    }
    CATCHALL("Model::exception")
}

void Model::crash1()
{
    // std::abort ends the process at once: no destructors run and no CATCHALL is reached.
    std::abort();
}

void Model::manualTroubleshootingAndFixingClicked()
{
    emit showHelp();
}

QString Model::versionPostfix()
{
    return QString();
}

// The rule is the one configureConnectionSettings applies: a V2Ray proxy carries TCP only.
bool Model::isPortAvailable(const QString &portId) const
{
    // The port list shows the ports of the protocol shown, which may be a pick still held.
    auto *protocol = qobject_cast<Protocol *>(
        shownChoice(QStringLiteral("protocol"), m_selectedProtocol.data()));
    // qobject_cast gives null when nothing is shown or the shown object is not a Protocol; no port
    // is then offered.
    if (!protocol)
        return false;
    // The second argument is true only while the V2Ray proxy is off; portId is looked up by key in
    // the protocol's own port list.
    return isPortAllowed(protocol->ports()->itemByKey(portId), !m_v2RayProxyEnabled, true);
}
