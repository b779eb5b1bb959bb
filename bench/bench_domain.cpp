// Refreshing the location list: the merge by key beside a reset of the same
// model that keeps what a refresh must keep (each location's latency and its
// favourite marks, carried over from the held objects by code), for a
// catalogue of 5,000 locations of which 1% changed, 1% are new and 1% are
// gone, the gone rows scattered over the list. The favourites filter that the
// view model keeps over the list is attached, as in the application, and asked
// for its rows after each refresh. Counters give the row announcements a
// refresh made and how many latencies and favourites it kept.
#include "domain/itemlifetime.h"
#include "domain/locationfavoritemodel.h"
#include "domain/locationmodel.h"

#include <QCoreApplication>
#include <QHash>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int rows = 5000;
constexpr int onePercent = rows / 100;

const char *const countries[] = { "nl", "de", "fr", "us", "gb", "se", "ch", "jp", "ca", "au" };

// The codes begin with a digit, so they name no flag image: this program runs
// without a GUI application, where icons cannot be made. A refresh that keeps
// a code does not load its images again in any case.
Location::Ptr makeLocation(int n, const QString &caption)
{
    Location::Ptr location = Domain::makeItem<Location>(QString());
    location->setCode(QString::number(n % 10) + QString::fromLatin1(countries[n % 10])
        + QString::number(1000 + n));
    location->setCaption(caption);
    location->setCountry(QStringLiteral("Country %1").arg(n % 10));
    location->setCity(QStringLiteral("City %1").arg(n));
    location->setHost(QStringLiteral("198.51.100.%1").arg(n % 250));
    location->setId(location->makeCaption());
    location->initImages();
    return location;
}

// Every 50th location is a favourite; every location has a latency.
bool isFavourite(int n)
{
    return n % 50 == 5;
}

// The held catalogue: rows 0..4999, measured, with their favourites.
QList<Location::Ptr> heldCatalogue()
{
    QList<Location::Ptr> list;
    for (int n = 0; n < rows; ++n) {
        Location::Ptr location = makeLocation(n, QStringLiteral("Location %1").arg(n));
        location->setPingMs(10 + n % 200);
        if (isFavourite(n)) {
            location->setFavorite(true);
            location->setFavoriteProtocolType(Constants::ProtocolType_OPENVPN_ECC);
            location->setFavoritePortId(QStringLiteral("UDP-4431"));
        }
        list << location;
    }
    return list;
}

// The refreshed catalogue, built afresh as the server-list task does, so
// without latencies or favourites: 1% of the rows is gone, one in every
// hundred across the whole list, every 100th row has a new caption and 1% of
// the rows is new.
QList<Location::Ptr> refreshedCatalogue()
{
    QList<Location::Ptr> list;
    for (int n = 0; n < rows; ++n) {
        if (n % 100 == 37)
            continue;
        const bool changed = n % 100 == 50;
        list << makeLocation(n,
            changed ? QStringLiteral("Renamed %1").arg(n) : QStringLiteral("Location %1").arg(n));
    }
    for (int n = rows; n < rows + onePercent; ++n)
        list << makeLocation(n, QStringLiteral("Location %1").arg(n));
    return list;
}

// A held row for one round; the copy constructor leaves the latency out.
Location::Ptr copyOf(const Location::Ptr &location)
{
    Location::Ptr copy = Domain::makeItem<Location>(*location);
    copy->setPingMs(location->pingMs());
    return copy;
}

// Undoes what an earlier iteration's reset carried into the fresh objects.
void makeFresh(const QList<Location::Ptr> &incoming)
{
    for (const Location::Ptr &location : incoming) {
        location->setPingMs(-1);
        location->setFavorite(false);
        location->setFavoriteProtocolType(Constants::ProtocolType_UNKNOWN);
        location->setFavoritePortId(QString());
    }
}

// A refresh by reset that loses nothing the user sees: the fresh objects take
// over the latency and favourite marks of the held location of the same code,
// then replace the rows.
void resetKeepingState(LocationModel &model, const QList<Location::Ptr> &incoming)
{
    QHash<QString, Location *> heldByCode;
    heldByCode.reserve(model.rowCount());
    for (int row = 0; row < model.rowCount(); ++row) {
        Location *held = model.itemAt(row).data();
        heldByCode.insert(held->code(), held);
    }
    for (const Location::Ptr &fresh : incoming) {
        const Location *held = heldByCode.value(fresh->code());
        if (!held)
            continue;
        fresh->setPingMs(held->pingMs());
        fresh->setFavorite(held->favorite());
        fresh->setFavoriteProtocolType(held->favoriteProtocolType());
        fresh->setFavoritePortId(held->favoritePortId());
    }
    model.setItems(incoming);
}

void refresh(bool merge, LocationModel &model, const QList<Location::Ptr> &incoming)
{
    if (merge)
        model.update(incoming);
    else
        resetKeepingState(model, incoming);
}

// What the refresh kept of the held state, counted in the model afterwards.
struct KeptState
{
    explicit KeptState(const LocationModel &model)
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            const Location::Ptr location = model.itemAt(row);
            if (!location)
                continue;
            latencies += location->pingMs() >= 0 ? 1 : 0;
            favourites += location->favorite() ? 1 : 0;
        }
    }
    int latencies = 0;
    int favourites = 0;
};

struct RowSignals
{
    void attach(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsRemoved,
            [this](const QModelIndex &, int first, int last) {
                ++removals;
                removedRows += last - first + 1;
            });
        QObject::connect(model, &QAbstractItemModel::rowsInserted,
            [this](const QModelIndex &, int first, int last) {
                ++insertions;
                insertedRows += last - first + 1;
            });
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, [this] { ++dataChanges; });
    }
    int removals = 0;
    int removedRows = 0;
    int insertions = 0;
    int insertedRows = 0;
    int resets = 0;
    int dataChanges = 0;
};

// Counts the change signals of the held items, i.e. what QML bindings of
// the rows would re-evaluate.
void connectItemSignals(const LocationModel &model, QObject *context, int *counter)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        Location *location = model.itemAt(row).data();
        QObject::connect(location, &Location::captionChanged, context, [counter] { ++*counter; });
    }
}

template<bool merge> void refreshLocations(benchmark::State &state)
{
    const QList<Location::Ptr> held = heldCatalogue();
    // The merge only reads the incoming objects, and the reset's changes to
    // them are undone before each round, so one refreshed catalogue serves
    // every iteration; the held rows are fresh copies each time.
    const QList<Location::Ptr> incoming = refreshedCatalogue();
    RowSignals counts;
    int itemSignals = 0;
    int latenciesKept = 0;
    int favouritesKept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        makeFresh(incoming);
        auto model = std::make_unique<LocationModel>();
        auto favorites = std::make_unique<LocationFavoriteModel>();
        favorites->setSourceModel(model.get());
        QList<Location::Ptr> copies;
        for (const Location::Ptr &location : held)
            copies << copyOf(location);
        model->setItems(copies);
        benchmark::DoNotOptimize(favorites->rowCount());
        auto context = std::make_unique<QObject>();
        connectItemSignals(*model, context.get(), &itemSignals);
        RowSignals recorder;
        recorder.attach(model.get());
        state.ResumeTiming();

        refresh(merge, *model, incoming);
        benchmark::DoNotOptimize(favorites->rowCount());

        // Everything is released outside the measured part, in both cases.
        state.PauseTiming();
        counts = recorder;
        const KeptState kept(*model);
        latenciesKept = kept.latencies;
        favouritesKept = kept.favourites;
        favorites.reset();
        model.reset();
        context.reset();
        copies.clear();
        state.ResumeTiming();
    }
    state.counters["rowsRemovedSignals"] = counts.removals;
    state.counters["rowsRemoved"] = counts.removedRows;
    state.counters["rowsInsertedSignals"] = counts.insertions;
    state.counters["rowsInserted"] = counts.insertedRows;
    state.counters["modelResets"] = counts.resets;
    state.counters["dataChanged"] = counts.dataChanges;
    state.counters["itemCaptionSignals"]
        = benchmark::Counter(itemSignals, benchmark::Counter::kAvgIterations);
    state.counters["latenciesKept"] = latenciesKept;
    state.counters["favouritesKept"] = favouritesKept;
}

// The same refresh seen by a view: a ListView of a fixed size in a window
// shows the model, and after the refresh the list lays itself out, as it
// would before the next frame. A reset makes it build every visible delegate
// again; a merge only moves the kept ones and builds the few that come into
// view. The list is sized itself rather than by its window, whose size
// reaches the content only once the window's events have been processed.
const char listViewQml[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    id: window
    width: 300; height: 600
    visible: true
    property int delegatesBuilt: 0
    ListView {
        objectName: "list"
        width: 300; height: 600
        delegate: Row {
            height: 20
            spacing: 4
            Component.onCompleted: window.delegatesBuilt++
            Text { text: locationRaw.caption }
            Text { text: locationRaw.city }
            Text { text: locationRaw.pingMs }
            Text { text: locationRaw.favorite ? "*" : "" }
        }
    }
}
)";

template<bool merge> void refreshLocationsInListView(benchmark::State &state)
{
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(listViewQml));
    if (engine.rootObjects().isEmpty()) {
        state.SkipWithError("the list view does not load");
        return;
    }
    QObject *window = engine.rootObjects().first();
    auto *list = window->findChild<QQuickItem *>(QStringLiteral("list"));
    const auto layOut = [list] {
        QMetaObject::invokeMethod(list, "forceLayout");
    };
    const auto built = [window] {
        return window->property("delegatesBuilt").toInt();
    };

    const QList<Location::Ptr> held = heldCatalogue();
    const QList<Location::Ptr> incoming = refreshedCatalogue();
    RowSignals counts;
    int delegatesBuilt = 0;
    int delegatesShown = 0;
    int latenciesKept = 0;
    int favouritesKept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        makeFresh(incoming);
        auto model = std::make_unique<LocationModel>();
        QList<Location::Ptr> copies;
        for (const Location::Ptr &location : held)
            copies << copyOf(location);
        model->setItems(copies);
        list->setProperty("model", QVariant::fromValue<QObject *>(model.get()));
        layOut();
        RowSignals recorder;
        recorder.attach(model.get());
        const int builtBefore = built();
        state.ResumeTiming();

        refresh(merge, *model, incoming);
        layOut();

        state.PauseTiming();
        counts = recorder;
        delegatesBuilt = built() - builtBefore;
        delegatesShown
            = qvariant_cast<QQuickItem *>(list->property("contentItem"))->childItems().size();
        const KeptState kept(*model);
        latenciesKept = kept.latencies;
        favouritesKept = kept.favourites;
        list->setProperty("model", QVariant());
        layOut();
        model.reset();
        copies.clear();
        state.ResumeTiming();
    }
    state.counters["listHeight"] = list->height();
    state.counters["delegatesShown"] = delegatesShown;
    state.counters["delegatesBuilt"] = delegatesBuilt;
    state.counters["rowsRemovedSignals"] = counts.removals;
    state.counters["rowsInsertedSignals"] = counts.insertions;
    state.counters["modelResets"] = counts.resets;
    state.counters["latenciesKept"] = latenciesKept;
    state.counters["favouritesKept"] = favouritesKept;
}

} // namespace

// The merge and, beside it, the reset that keeps latencies and favourites.
static void BM_LocationModel_Merge(benchmark::State &state)
{
    refreshLocations<true>(state);
}
static void BM_LocationModel_ResetKeepingState(benchmark::State &state)
{
    refreshLocations<false>(state);
}

BENCHMARK(BM_LocationModel_Merge)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_LocationModel_ResetKeepingState)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The pair above with a view of 600 pixels bound to the model.
static void BM_LocationModelInListView_Merge(benchmark::State &state)
{
    refreshLocationsInListView<true>(state);
}
static void BM_LocationModelInListView_ResetKeepingState(benchmark::State &state)
{
    refreshLocationsInListView<false>(state);
}

BENCHMARK(BM_LocationModelInListView_Merge)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_LocationModelInListView_ResetKeepingState)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100);
