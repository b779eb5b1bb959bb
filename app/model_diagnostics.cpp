// Diagnostics for the log window, the help page and the debug page, the log lines of screen
// changes, and the load test that drives the user interface by timer.
#include "app/model.h"

#include "core/alog.h"
#include "core/catchall.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>

// Outside any namespace: the resource's initialiser is declared where this is used.
static void initHelpResource()
{
    Q_INIT_RESOURCE(troubleshooting);
}

namespace {

// The log window shows at most this much of the log's end.
constexpr qint64 logTailBytes = 204800;

// Copies the file at `from` over `to` as a whole: the old content of `to` is replaced only
// once the copy is complete.
bool replaceFileWithCopy(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    char buffer[65536];
    for (;;) {
        const qint64 read = source.read(buffer, sizeof(buffer));
        if (read < 0)
            return false;
        if (read == 0)
            break;
        if (target.write(buffer, read) != read)
            return false;
    }
    return target.commit();
}

} // namespace

QString Model::getLogText()
{
    QString text;
    try {
        QFile file(ALog::logFile());
        if (!file.open(QIODevice::ReadOnly))
            return text;
        const qint64 size = file.size();
        const qint64 skipped = size > logTailBytes ? size - logTailBytes : 0;
        if (skipped > 0)
            file.seek(skipped);
        QByteArray bytes = file.read(logTailBytes);
        // The log is written in the locale's encoding; read it back the same way. A cut into
        // the middle of a UTF-8 character drops that character's remaining bytes.
        QTextCodec *codec = QTextCodec::codecForLocale();
        if (skipped > 0 && codec->mibEnum() == 106) {
            int continuation = 0;
            while (continuation < bytes.size() && continuation < 3
                && (uchar(bytes.at(continuation)) & 0xc0) == 0x80)
                ++continuation;
            bytes.remove(0, continuation);
        }
        if (skipped > 0)
            text = QStringLiteral("Skip %1  Kb\n\n").arg(skipped / 1024);
        // A command's output lines keep their own carriage returns in the log; one that is not
        // part of a line end would start a line of its own in the window (a lone ">" after the
        // last output line).
        static const QRegularExpression loneCarriageReturn(QStringLiteral("\r(?!\n)"));
        text += codec->toUnicode(bytes).remove(loneCarriageReturn);
    }
    CATCHALL("Model::getLogText")
    return text;
}

void Model::saveLog()
{
    const QString fileName = QFileDialog::getSaveFileName(
        nullptr, tr("Save Log"), QStringLiteral("connection_log.txt"), tr("Text files (*.txt)"));
    if (fileName.isEmpty())
        return;
    // The dialog has asked before an existing file is replaced.
    if (!replaceFileWithCopy(ALog::logFile(), fileName))
        qDebug() << "log file not saved";
}

QString Model::getWindowsTroubleshootHelpText()
{
    initHelpResource();
    QFile file(QStringLiteral(":/win/troubleshootHelpText.html"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "could not open file for read";
        return QStringLiteral("could not open file for read");
    }
    return QString::fromUtf8(file.readAll());
}

void Model::refreshDebugTimerEvent()
{
    // The draws repeat from run to run, as the load test always has.
    static QRandomGenerator random(1);
    static int tick = 0;
    try {
        const int n = ++tick;
        if (n % 6 == 0) {
            qInfo() << "LOAD TEST: refreshTimerEvent";
            refreshTimerEvent();
            if (n % 12 == 0) {
                qInfo() << "LOAD TEST: vpnConnectDisconnect";
                vpnConnectDisconnect();
            }
        } else if (n % 4 == 0) {
            qInfo() << "LOAD TEST: change SkinType";
            setSkinType(m_skinType == Constants::SkinType_standart
                    ? Constants::SkinType_standart_light
                    : Constants::SkinType_standart);
        } else {
            qInfo() << "LOAD TEST: initConnectionsMenu";
            if (m_trayIcon)
                m_trayIcon->buildLocationsMenu();
            qInfo() << "LOAD TEST: select random page";
            switch (random.bounded(5) + 1) {
            case 1:
                emit goPreferencesPage();
                break;
            case 2:
                emit goConnectPage();
                break;
            case 3:
                emit goSelectLocation();
                break;
            case 4:
                emit goSelectProtocol();
                break;
            default:
                emit goSelectPort();
                break;
            }
            qInfo() << "LOAD TEST: select random location";
            try {
                const int count = m_validLocations.rowCount();
                if (count > 0) {
                    const Location::Ptr location
                        = m_validLocations.itemAt(int(random.bounded(count + 1)));
                    if (location)
                        userSelectLocationById(location->code());
                }
            }
            CATCHALL("Model::refreshDebugTimerEvent location")
        }
    }
    CATCHALL("Model::refreshDebugTimerEvent")
}

void Model::onGeometryChanged(const QRect &geometry)
{
    qDebug() << Q_FUNC_INFO << geometry;
}

void Model::onAvailableGeometryChanged(const QRect &geometry)
{
    qDebug() << Q_FUNC_INFO << geometry;
}

void Model::onDevicePixelRatioChanged(qreal dpi)
{
    qDebug() << Q_FUNC_INFO << dpi;
}

void Model::onPhysicalSizeChanged(const QSizeF &size)
{
    qDebug() << Q_FUNC_INFO << size;
}

void Model::onVirtualGeometryChanged(const QRect &geometry)
{
    qDebug() << Q_FUNC_INFO << geometry;
}

void Model::onRefreshRateChanged(qreal refreshRate)
{
    qDebug() << Q_FUNC_INFO << refreshRate;
}
