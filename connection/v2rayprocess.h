#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Runs the V2Ray program as a child while an OpenVPN tunnel goes through the
// local V2Ray proxy; "proxy.json" is written beforehand by ConfigFileWriter.
// Owned by the OpenVPN driver in the connection worker thread.
//
// A client that ends without stopping it (a crash) leaves it running, like the
// OpenVPN it serves: the program is recorded (process id and start time) as
// soon as it runs, so that the next run can take it over with that OpenVPN or
// end it, and never touches a V2Ray that is not the one of the record.
class V2RayProcess : public QObject
{
    Q_OBJECT
public:
    explicit V2RayProcess(QObject *parent = nullptr);

    bool start(QString workingDirectory);
    // Stops the program this object started or took over.
    bool stopV2RayProcess();
    // The tunnel of an earlier run is taken over: the V2Ray of the record (if it still runs)
    // is this object's from now on, and goes with the tunnel. False when none runs.
    bool takeOverRecordedProgram();
    // Nothing of an earlier run is left for its V2Ray to carry: the program of the record
    // (and only it) is ended, and the record forgotten.
    void endRecordedProgram();
    // Records the program with this id as the one a client run started, as start() does.
    static void rememberProgram(qint64 pid);

    qint64 pid() const { return processId; }
    // A program this object started or took over may still run: stopV2RayProcess has
    // something to end.
    bool hasProgram() const
    {
        return takenOver || processId != 0 || process.state() != QProcess::NotRunning;
    }
    QString lastError() const { return lastStartError; }

public slots:
    void onV4RayProcessReadyRead();
    void onV4RayProcessFinished();

private:
    // The process with this id is the one started at `startTime`, and has not ended.
    static bool runs(qint64 pid, quint64 startTime);
    // Ends the process with this id if it is the one started at `startTime`; false when it
    // still runs afterwards.
    static bool endProcess(qint64 pid, quint64 startTime);
    static void forgetRecord();

    QProcess process;
    qint64 processId = 0;
    // Start time of processId: an id alone may name another process once ours has ended.
    quint64 processStartTime = 0;
    // processId is a program of an earlier run, not `process`'s.
    bool takenOver = false;
    QString lastStartError;
};
