// The single-instance channel: the first copy's local server "zavix.ipcServer", which a second
// copy connects to so that the first shows its window, and the debug page's test client.
// GUI thread only. The server listens on its socket file in the temporary folder and on an
// abstract name that needs no file (platform/instance).
//
// The greeting block is the channel's one wire format (data stream version 7, big-endian):
// a 16-bit length of the rest, then the text "I'm hear" serialised as a string (32-bit byte
// length and UTF-16 data), 22 bytes in all.
#include "app/model.h"

#include "core/catchall.h"
#include "core/constants.h"

#include <QDataStream>
#include <QDebug>

namespace {

constexpr int channelStreamVersion = 7;

QByteArray greetingBlock()
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(channelStreamVersion);
    out << quint16(0);
    out << QStringLiteral("I'm hear");
    out.device()->seek(0);
    out << quint16(block.size() - int(sizeof(quint16)));
    return block;
}

} // namespace

void Model::openIpcServer()
{
    // The start-up check may run again (a new display scale); the server keeps listening.
    if (m_ipcServer.isListening())
        return;
    // Only this user's processes may connect: another user must not be able to raise this
    // copy's window (the server checks every peer).
    if (!m_ipcServer.listen(ipcServerName)) {
        qCritical().noquote() << ipcServerName << "not started:" << m_ipcServer.errorString();
        return;
    }
    // A second copy of this user finds this one wherever it listens; one of another network
    // namespace only over a file, one with another temporary folder only over the name.
    if (!m_ipcServer.errorString().isEmpty())
        qWarning().noquote() << ipcServerName << "listens on"
                             << m_ipcServer.addresses().join(QStringLiteral(", "))
                             << "only:" << m_ipcServer.errorString();
    if (!connect(&m_ipcServer, SIGNAL(newConnection()), this, SLOT(ipcServerNewConnection())))
        qCritical() << "can't take signal ipcServer.newConnection()";
    // Written once the server listens: whoever waits for this line may connect.
    qDebug().noquote() << "ipcServer listens on"
                       << m_ipcServer.addresses().join(QStringLiteral(", "));
}

void Model::ipcServerNewConnection()
{
    try {
        qDebug() << Q_FUNC_INFO;
        activateMainWindow();
        const QByteArray block = greetingBlock();
        QLocalSocket *client = m_ipcServer.nextPendingConnection();
        if (!client)
            return;
        if (!connect(client, SIGNAL(disconnected()), client, SLOT(deleteLater())))
            qWarning() << Q_FUNC_INFO << "not connected to signal";
        client->write(block);
        client->flush();
        client->disconnectFromServer();
    }
    CATCHALL("Model::ipcServerNewConnection")
}

void Model::ipcConnectionTest()
{
    try {
        m_ipcBlockSize = 0;
        m_ipcClientSocket.abort();
        m_ipcClientSocket.connectToServer(ipcServerName, QIODevice::ReadWrite);
        connect(&m_ipcClientSocket, SIGNAL(readyRead()), this, SLOT(ipcClientRead()));
        connect(&m_ipcClientSocket, SIGNAL(error(QLocalSocket::LocalSocketError)), this,
            SLOT(ipcClientError(QLocalSocket::LocalSocketError)));
    }
    CATCHALL("Model::ipcConnectionTest")
}

void Model::ipcClientRead()
{
    try {
        QDataStream in(&m_ipcClientSocket);
        in.setVersion(channelStreamVersion);
        if (m_ipcBlockSize == 0) {
            if (m_ipcClientSocket.bytesAvailable() < qint64(sizeof(quint16)))
                return;
            in >> m_ipcBlockSize;
        }
        // The text only once the whole block is there: a part of it would read as garbage.
        if (m_ipcClientSocket.bytesAvailable() < m_ipcBlockSize)
            return;
        QString text;
        in >> text;
        qDebug() << Q_FUNC_INFO << text;
    }
    CATCHALL("Model::ipcClientRead")
}

void Model::ipcClientError(QLocalSocket::LocalSocketError socketError)
{
    qCritical() << Q_FUNC_INFO << socketError;
}
