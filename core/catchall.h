#pragma once

#include "core/alog.h"

#include <QDebug>

// Catch-all guard for the bodies of slots and worker functions:
//
//     try {
//         ...
//     }
//     CATCHALL("Model::vpnConnectDisconnect")
//
// or, where the function must return its failure value,
//
//     CATCHALL_RETURN("GetLocations::run", false)
//
// It logs the function's signature, " EXCEPTION in CATCHALL block" and the tag,
// then copies the current log file aside so that the lines before the failure
// survive the next emptying of the log.
inline void catchAllReport(const char *signature, const char *tag)
{
    qDebug().noquote() << signature << " EXCEPTION in CATCHALL block" << tag;
    ALog::backupLogFile();
}

#define CATCHALL(tag)                                                                              \
    catch (...)                                                                                    \
    {                                                                                              \
        catchAllReport(Q_FUNC_INFO, tag);                                                          \
    }

#define CATCHALL_RETURN(tag, failValue)                                                            \
    catch (...)                                                                                    \
    {                                                                                              \
        catchAllReport(Q_FUNC_INFO, tag);                                                          \
        return failValue;                                                                          \
    }
