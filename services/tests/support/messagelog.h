#pragma once

#include <QString>
#include <QStringList>

// Collects every log message of the process (any thread) while it lives, and
// passes each on to the handler that was installed before (QtTest's).
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    QStringList messages() const;
    bool contains(const QString &text) const;
    int count(const QString &text) const;
};
