#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Every entry below `folder` (hidden ones too, links not followed) with its permissions, kind
// and content, keyed by its path relative to the folder, so that two snapshots show anything
// made, changed or deleted. Entries whose relative path begins with one of `skip` are left out.
QMap<QString, QByteArray> treeSnapshot(const QString &folder, const QStringList &skip = {});
