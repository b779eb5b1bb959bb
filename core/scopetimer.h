#pragma once

#include <QString>
#include <QTime>

// Logs at info level how long the enclosing scope took:
// "TIMER " <name> <elapsed ms> "ms". A disabled timer logs nothing and only
// serves to read its start time.
class ScopeTimer
{
public:
    explicit ScopeTimer(const QString &name, bool disabled = false);
    ~ScopeTimer();
    ScopeTimer(const ScopeTimer &) = delete;
    ScopeTimer &operator=(const ScopeTimer &) = delete;

    QTime startTime() const { return start; }
    // Milliseconds since construction, by the time of day (negative across midnight).
    int elapsedMs() const;

private:
    QTime start;
    QString name;
    bool disabled;
};
