/*
 * Passes QML's cache trim to the engine given at construction; does nothing once that engine is
 * destroyed.
 */
#include "app/componentcachemanager.h"

#include <QQmlEngine>

ComponentCacheManager::ComponentCacheManager(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , engine(engine)
{ }

void ComponentCacheManager::trim()
{
    if (engine)
        engine->trimComponentCache();
}
