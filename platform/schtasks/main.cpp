// "schtasks.exe": stand-in of the Windows Task Scheduler command over the task
// folder of the shared stand-in state. Every run is journaled. See
// platform/README.md for the commands, messages and exit codes.
#include "schtaskscommand.h"
#include "taskstore.h"

#include "platform/win/winsim.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);

    // A slow Task Scheduler, for tests of the caller's time-out.
    const int delayMs = WinSim::readState().value("schtasks").toObject().value("delayMs").toInt(0);
    if (delayMs > 0)
        QThread::msleep(static_cast<unsigned long>(delayMs));

    const TaskStore store;
    SchTasksCommand::Console console;
    console.out = [](const QString &text) {
        write(stdout, text);
    };
    console.err = [](const QString &text) {
        write(stderr, text);
    };
    console.readLine = []() {
        std::string line;
        std::getline(std::cin, line);
        return QString::fromLocal8Bit(line.c_str());
    };
    SchTasksCommand command(arguments, store, console);
    const int rc = command.run();

    QJsonObject entry { { "who", "schtasks" }, { "args", QJsonArray::fromStringList(arguments) },
        { "rc", rc }, { "out", command.standardOutput() }, { "err", command.standardError() } };
    const QJsonObject details = command.details();
    for (auto it = details.begin(); it != details.end(); ++it)
        entry.insert(it.key(), it.value());
    WinSim::journal(entry);
    return rc;
}
