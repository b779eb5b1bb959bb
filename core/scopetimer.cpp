/*
 * The destructor logs the name and the milliseconds since construction, unless the timer was built
 * disabled.
 */
#include "core/scopetimer.h"

#include <QDebug>

ScopeTimer::ScopeTimer(const QString &name, bool disabled)
    : start(QTime::currentTime())
    , name(name)
    , disabled(disabled)
{ }

ScopeTimer::~ScopeTimer()
{
    if (!disabled)
        qInfo().noquote() << "TIMER " << name << elapsedMs() << "ms";
}

int ScopeTimer::elapsedMs() const
{
    return start.msecsTo(QTime::currentTime());
}
