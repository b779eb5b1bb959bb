#include "services/updatemanager.h"

#include "core/alog.h"
#include "core/json.h"
#include "services/fetchurlsync.h"
#include "services/replybody.h"
#include "services/weblink.h"

#include <QDebug>
#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopedPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

namespace {

const QString programVersion = QStringLiteral("4.5");

bool isNewer(const VersionNumber &current, const VersionNumber &newest)
{
    if (current.major != newest.major)
        return current.major < newest.major;
    if (current.minor != newest.minor)
        return current.minor < newest.minor;
    return current.patch < newest.patch;
}

} // namespace

UpdateManager::UpdateManager(
    QObject *parent, const QStringList &versionUrls, const QString &updatePackageUrl)
    : QThread(parent)
    , versionUrls(versionUrls)
    , updatePackageUrl(updatePackageUrl)
{
    qInfo() << "Up1";
    parseVersion(programVersion, currentVersion);
    parseVersion(programVersion, newestVersion);
}

UpdateManager::~UpdateManager()
{
    // A QThread destroyed while it runs ends the process.
    requestInterruption();
    wait();
}

bool UpdateManager::parseVersion(const QString &text, VersionNumber &version)
{
    qInfo() << "Up89";
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // One flag for all conversions: the last conversion made decides.
    bool ok = false;
    const int major = parts.value(0).toInt(&ok, 10);
    int minor = 0;
    int patch = 0;
    if (parts.size() > 1)
        minor = parts.at(1).toInt(&ok, 10);
    if (parts.size() > 2)
        patch = parts.at(2).toInt(&ok, 10);
    if (ok)
        version = VersionNumber { major, minor, patch };
    qInfo() << "Up90";
    return ok;
}

void UpdateManager::pause(int ms)
{
    for (int slept = 0; slept < ms && !isInterruptionRequested(); slept += 50)
        msleep(50);
}

void UpdateManager::run()
{
    qInfo() << "Up77";
    for (const QString &location : qAsConst(versionUrls)) {
        if (isInterruptionRequested())
            break;
        const QNetworkRequest request(QUrl(location, QUrl::TolerantMode));
        bool checked = false;
        // Whatever goes wrong with one location is a failure of that location:
        // an exception leaving run() would end the program.
        try {
            checked = checkVersion(request, newVersionUrl, newestVersion);
        } catch (...) {
            qWarning().noquote() << "Up check of" << oneLineForLog(location) << "failed";
        }
        if (checked) {
            if (isNewer(currentVersion, newestVersion)) {
                qInfo() << "Up78";
                emit newVersionAvailable();
            }
            break;
        }
        pause(retryPauseMs);
    }
    qInfo() << "Up79";
}

bool UpdateManager::checkVersion(
    const QNetworkRequest &request, QString &url, VersionNumber &version)
{
    qInfo() << "Up80";
    qDebug() << "checkVersion begin...";
    // Deleted whatever the result, also when something below throws: the
    // reply first, then its manager.
    QScopedPointer<QNetworkAccessManager> manager(new QNetworkAccessManager);
    // Like every request of the program, the version check goes out direct.
    switchProxyOff(manager.data());
    QNetworkRequest bounded(request);
    ReplyBody::prepare(bounded);
    QScopedPointer<QNetworkReply> reply(manager->get(bounded));
    ReplyBody body(reply.data(), maxDocumentBytes, checkTimeoutMs);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Lets a stop request end the wait instead of the full time-out.
    QTimer stopCheck;
    connect(&stopCheck, &QTimer::timeout, &loop, [this, &loop] {
        if (isInterruptionRequested())
            loop.quit();
    });
    stopCheck.start(50);
    timer.start(checkTimeoutMs);
    loop.exec();

    bool result = false;
    qInfo() << "Up81";
    if (!reply->isFinished() || body.timedOut()) {
        qInfo() << "Up82";
        reply->abort();
    } else {
        qInfo() << "Up83";
        if (reply->error() == QNetworkReply::NoError)
            body.readRest();
        if (body.refused()) {
            qInfo() << "Up84";
            qDebug().noquote() << "checkVersion error:  " << body.errorText();
        } else if (reply->error() != QNetworkReply::NoError) {
            qInfo() << "Up84";
            qDebug().noquote() << "checkVersion error:  "
                               << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(
                                      reply->error());
        } else {
            qInfo() << "Up85";
            const QByteArray &data = body.data();
            const QString text = QString::fromUtf8(
                data.constData(), int(qstrnlen(data.constData(), uint(data.size()))));
            // A version given as a JSON number counts by its digits: 4.10 is
            // not 4.1.
            bool parsed = false;
            const QVariantList entries = Json::parse(text, parsed, Json::Numbers_AsText).toList();
            for (const QVariant &entry : entries) {
                qInfo() << "Up86";
                // An entry without "version" reads as an empty text, which
                // does not parse.
                const QVariantMap map = entry.toMap();
                if (parseVersion(map.value(QStringLiteral("version")).toString(), version)) {
                    qInfo() << "Up87";
                    // The link is offered to the user: only a web address is kept.
                    const QString link = map.value(QStringLiteral("url")).toString();
                    url = isWebLink(link) ? link : QString();
                    if (url != link)
                        qWarning().noquote() << "Up version link refused:" << oneLineForLog(link);
                    result = true;
                    break;
                }
            }
            if (!result)
                qInfo() << "Up88";
        }
    }
    return result;
}
