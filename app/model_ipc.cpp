// The single-instance channel ("zavix.ipcServer") and the debug page's test client.
//
// Not wired yet: the server does not listen and the test client connects nowhere.
#include "app/model.h"

void Model::openIpcServer() { }

void Model::ipcServerNewConnection() { }

void Model::ipcClientRead() { }

void Model::ipcConnectionTest() { }

void Model::ipcClientError(QLocalSocket::LocalSocketError) { }
