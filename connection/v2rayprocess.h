#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Runs the V2Ray program as a child while an OpenVPN tunnel goes through the
// local V2Ray proxy; "proxy.json" is written beforehand by ConfigFileWriter.
// Owned by the OpenVPN driver in the connection worker thread.
class V2RayProcess : public QObject
{
    Q_OBJECT
public:
    explicit V2RayProcess(QObject *parent = nullptr);

    bool start(QString workingDirectory);
    bool stopV2RayProcess();

    qint64 pid() const { return processId; }
    QString lastError() const { return lastStartError; }

public slots:
    void onV4RayProcessReadyRead();
    void onV4RayProcessFinished();

private:
    QProcess process;
    qint64 processId = 0;
    QString lastStartError;
};
