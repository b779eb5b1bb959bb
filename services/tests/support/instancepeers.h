#pragma once

#include <QByteArray>
#include <QString>

// What the single-instance tests do to the lock and the channel from outside a copy: find or
// remove the lock's System V set in the test's IPC namespace, hold the channel's abstract name as
// a process that is no copy, and knock as a second copy does, taking the greeting block.
namespace InstancePeers {

// The lock's name, as the program has it.
QString lockName();
// The lock's set of this user in this IPC namespace, -1 when there is none.
int lockSet();
void removeLockSet();
// A server on the abstract name `name` that takes connections and answers nothing; its
// descriptor, -1 when the name is taken.
int listenOnAbstractName(const QString &name);
// The channel's greeting block: 22 bytes, "I'm hear" in a Qt data stream of version 7.
QByteArray greeting();
// Whether the server of the socket file `path` answers with the greeting (each call is a
// request to show its window).
bool channelAnswers(const QString &path);

} // namespace InstancePeers
