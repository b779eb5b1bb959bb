#pragma once

#include <QObject>
#include <QPointer>

class QQmlEngine;

// Lets QML trim the component cache of the engine it was made for
// ("componentCache.trim()"). GUI thread only.
class ComponentCacheManager : public QObject
{
    Q_OBJECT

public:
    explicit ComponentCacheManager(QQmlEngine *engine, QObject *parent = nullptr);

    Q_INVOKABLE void trim();

private:
    // The manager may outlive the engine at shut-down.
    QPointer<QQmlEngine> engine;
};
