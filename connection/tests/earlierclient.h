#pragma once

#include <QString>

// What a client that ran before leaves for the one that starts next: the OpenVPN it started
// (process `pid`, its management secret `secret`, listening on `port`) logged in with the
// tunnel fixture's user, and the client itself gone. Connects over the management interface
// as that client did, waits until OpenVPN reports the tunnel up, then drops the dialogue;
// false when the tunnel is not up within 30 s.
bool connectAsEarlierClient(qint64 pid, const QString &secret, quint16 port);
