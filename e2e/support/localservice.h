#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// The local service (scripts/local-service.sh --hold) as a test sees it: started
// as a child process, described by the KEY=VALUE lines it prints, and torn down
// when its input is closed (stop, or the object's end).
class LocalService
{
public:
    ~LocalService();

    // Brings the service up; false with `error` set when it failed. A machine
    // that cannot run it (no root, no TUN) is no failure: start returns true
    // and available() false, with the reason in unavailableReason().
    bool start(QString *error);
    bool available() const { return !m_values.isEmpty(); }
    QString unavailableReason() const { return m_unavailable; }

    // Ends the service and waits until everything it made is removed.
    void stop();
    // Kills the script outright (SIGKILL): what it made stays for the next run.
    void kill();

    QString value(const QString &key) const { return m_values.value(key); }
    // A value made of blank-separated words.
    QStringList list(const QString &key) const;
    // The network namespaces of the service's sites (where its OpenVPN servers run).
    QStringList siteNamespaces() const;

    // Sets `process` up to run `program` in the client namespace (with the
    // service's host names and CA); start it with process.start().
    void prepareInClient(QProcess &process, const QString &program, const QStringList &args) const;

private:
    QProcess m_process;
    QMap<QString, QString> m_values;
    QString m_unavailable;
};
