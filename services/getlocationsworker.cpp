#include "services/getlocationsworker.h"

#include "core/alog.h"
#include "services/fetchurlsync.h"
#include "services/locationsparser.h"
#include "services/movetomainthread.h"

#include <QDebug>
#include <QMap>
#include <QUrl>
#include <QtConcurrent>

namespace {

using Parser = bool (*)(const QString &, QMap<QString, Location::Ptr> &, QList<Region::Ptr> &);

// Unread: some base answered, but with no document that could be used;
// Failed: no base answered at all.
enum class Pass { Used, Unread, Failed, Stopped };

// One pass over `urls`: the first document that reads (and, for the desktop
// list, yields a location) is merged into the catalogue and ends the pass.
Pass fetchPass(const QStringList &urls, int timeoutMs, Parser parse, bool needLocations,
    GetLocationsContext *context, QMap<QString, Location::Ptr> &locations,
    QList<Region::Ptr> &regions, QString &json, QStringList &errors)
{
    const StopRequest stop = context ? context->stopRequest() : StopRequest();
    bool answered = false;
    for (const QString &url : urls) {
        if (context && context->stopped()) {
            errors << QStringLiteral("stopped");
            return Pass::Stopped;
        }
        const DownloadResult fetched
            = QtConcurrent::run(fetchUrlSync, QUrl(url), timeoutMs, stop).result();
        // An aborted fetch is no answer of the base: the run ends as stopped.
        if (fetched.cancelled) {
            errors << QStringLiteral("stopped");
            return Pass::Stopped;
        }
        if (!fetched.error.isEmpty() || fetched.networkError != 0 || fetched.data.isEmpty()) {
            errors << fetched.error;
            continue;
        }
        answered = true;
        // Read into a map of its own: a document that turns out unusable leaves the catalogue
        // as it was, and the locations already held (the desktop list's, some 20,000 for the
        // IKE list to join) are not copied to make that so. The region list is shared by the
        // two documents' locations and short: it is read into a copy. Whatever goes wrong
        // while reading is an error of this base, not of the run.
        QString text;
        QMap<QString, Location::Ptr> read;
        QList<Region::Ptr> candidateRegions = regions;
        bool readable = false;
        try {
            text = QString::fromUtf8(fetched.data);
            readable = parse(text, read, candidateRegions);
        } catch (...) {
            readable = false;
        }
        if (!readable || (needLocations && read.isEmpty())) {
            qWarning().noquote() << "GS unusable document from" << url;
            errors << (readable ? QStringLiteral("no locations in ")
                                : QStringLiteral("invalid document from "))
                    + url;
            continue;
        }
        // The first location of a code wins across both documents: the held ones stay.
        if (locations.isEmpty()) {
            locations.swap(read);
        } else {
            for (const Location::Ptr &location : qAsConst(read))
                addLocationToMap(location, locations);
        }
        regions = candidateRegions;
        json = text;
        errors.clear();
        return Pass::Used;
    }
    return answered ? Pass::Unread : Pass::Failed;
}

GetLocationsResult getLocationsRun(const QStringList &locationsUrls,
    const QStringList &ikeLocationsUrls, GetLocationsContext *context)
{
    GetLocationsResult result;
    QMap<QString, Location::Ptr> locations;
    // A stopped run hands back no catalogue. The regions built so far are let go
    // here, in the thread they belong to: released later by another thread they
    // would wait for this pool thread's event loop, which never runs.
    const auto stopped = [&result]() {
        result.regions.clear();
        return result;
    };
    int timeoutMs = 5000;
    for (int round = 0; round < 4; ++round, timeoutMs += 5000) {
        const Pass desktop = fetchPass(locationsUrls, timeoutMs, &parseLocationsStr, true, context,
            locations, result.regions, result.locationsJson, result.errors);
        if (desktop == Pass::Stopped)
            return stopped();
        if (desktop == Pass::Used) {
            const Pass ike = fetchPass(ikeLocationsUrls, timeoutMs, &parseLocationsVpns, false,
                context, locations, result.regions, result.ikeLocationsJson, result.errors);
            if (ike == Pass::Stopped)
                return stopped();
            // The service answered, with nothing readable: an IKE list that does not read adds
            // no location, and the desktop list stands on its own.
            if (ike == Pass::Unread) {
                qWarning().noquote() << "GS no IKE list read, the catalogue has the desktop list"
                                        " only:"
                                     << result.errors.join(QStringLiteral("; "));
                result.errors.clear();
            }
            break;
        }
    }

    result.locations = locations.values();
    qInfo() << "LOCATIONS LIST count=" << result.locations.size();
    // The listing is composed only where the log keeps info lines (one per location).
    if (!ALog::dropsInfo()) {
        for (const Location::Ptr &l : qAsConst(result.locations))
            qInfo() << l.data() << l->caption()
                    << (l->region() ? l->region()->caption() : QString()) << l->id();
    }
    moveResultsToMainThread(result.locations);
    moveResultsToMainThread(result.regions);
    return result;
}

} // namespace

GetLocationsResult getLocationsWorker(const QStringList &locationsUrls,
    const QStringList &ikeLocationsUrls, GetLocationsContext *context)
{
    // A run that throws ends as a failed run: an exception must not reach the
    // future, which would rethrow it in the GUI thread's result handler.
    try {
        return getLocationsRun(locationsUrls, ikeLocationsUrls, context);
    } catch (const std::exception &e) {
        GetLocationsResult failed;
        failed.errors << QStringLiteral("catalogue run failed: ")
                + QString::fromLocal8Bit(e.what());
        return failed;
    } catch (...) {
        GetLocationsResult failed;
        failed.errors << QStringLiteral("catalogue run failed");
        return failed;
    }
}
