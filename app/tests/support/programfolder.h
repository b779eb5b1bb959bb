#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A scratch program folder for the real zavix program: the program and the stand-in programs
// it starts ("openvpn-openssl.exe", "libressl/openvpn-libressl.exe", "v2ray.exe"), hard-linked
// from the build's program folder (copied where that is not possible), and beside them the files
// the program keeps there (zavix.conf, log.txt) and the stand-in state ("winsim/").
//
// The folder lies beside the build's test programs, so that the program can be linked
// rather than copied; it is removed with the object.
class ProgramFolder
{
public:
    ProgramFolder();

    // Makes the folder at `relative` below the scratch folder (its root by default) and
    // puts the program and the stand-ins into it. False, with the reason, when it cannot.
    bool prepare(QString *error, const QString &relative = QString());

    // The program folder, a path in it, and the scratch folder around it.
    QString path(const QString &relative = QString()) const;
    QString scratch(const QString &relative = QString()) const;
    QString program() const { return path(QStringLiteral("zavix")); }

    QByteArray read(const QString &name) const;
    void write(const QString &name, const QByteArray &data) const;
    // Writes values into the settings file (Qt INI) before a run.
    void setSetting(const QString &key, const QVariant &value) const;
    // Merges sections into the stand-in state ("token", "shell", "version", ...).
    void setState(const QJsonObject &sections) const;
    // Entries of the stand-in journal written by `who` ("shell32", "user32", ...).
    QList<QJsonObject> journal(const QString &who) const;

    // Waits until log.txt holds `text`.
    bool waitForLog(const QByteArray &text, int timeoutMs) const;

    // The environment a run gets: the display, software GL, this folder's stand-in state,
    // and home and configuration folders of its own.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir dir;
    QString folder;
};
