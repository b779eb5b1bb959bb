// Diagnostics for the log window, the help page and the debug page, and the log lines of
// screen changes.
//
// Not wired yet: the log text, saving the log, the troubleshooting help text and the load
// test give nothing so far.
#include "app/model.h"

#include <QDebug>

void Model::refreshDebugTimerEvent() { }

QString Model::getWindowsTroubleshootHelpText()
{
    return QString();
}

QString Model::getLogText()
{
    return QString();
}

void Model::saveLog() { }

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
