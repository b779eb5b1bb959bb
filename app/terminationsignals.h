#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP turned into a Qt signal of the GUI thread.
//
// On Linux these are how a session, a terminal (Ctrl-C) or a service manager asks a program to
// end; left to their default action they end it at once, with the tunnel and its protection
// still in place. The handler only writes the signal's number into a socket pair (write() is
// safe in a handler, no Qt call is); a socket notifier reads it in the event loop and emits
// requested(). Signals that come before deliver() are kept in the socket and delivered then.
//
// One object per process (the handler writes to the one socket pair), made in the GUI thread.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers. On failure (logged) the signals keep their default action.
    explicit TerminationSignals(QObject *parent = nullptr);
    // Gives the signals back their default action.
    ~TerminationSignals() override;

    // From now on a received signal is emitted as requested() while the event loop runs.
    void deliver();

signals:
    // `name` is the signal's name ("SIGTERM").
    void requested(const QString &name);

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
