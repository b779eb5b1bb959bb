// Refreshing the location list: the merge by key against a full reset of the
// same model, for a catalogue of 5,000 locations of which 1% changed, 1% are
// new and 1% are gone. The favourites filter that the view model keeps over
// the list is attached, as in the application, and asked for its rows after
// each refresh. Counters give the row announcements a refresh made.
#include "domain/itemlifetime.h"
#include "domain/locationfavoritemodel.h"
#include "domain/locationmodel.h"

#include <QCoreApplication>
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

// The held catalogue: rows 0..4999.
QList<Location::Ptr> heldCatalogue()
{
    QList<Location::Ptr> list;
    for (int n = 0; n < rows; ++n)
        list << makeLocation(n, QStringLiteral("Location %1").arg(n));
    return list;
}

// The refreshed catalogue, built afresh as the server-list task does: the
// first 1% of the rows is gone, every 100th row has a new caption and 1% of
// the rows is new.
QList<Location::Ptr> refreshedCatalogue()
{
    QList<Location::Ptr> list;
    for (int n = onePercent; n < rows; ++n) {
        const bool changed = n % 100 == 50;
        list << makeLocation(n,
            changed ? QStringLiteral("Renamed %1").arg(n) : QStringLiteral("Location %1").arg(n));
    }
    for (int n = rows; n < rows + onePercent; ++n)
        list << makeLocation(n, QStringLiteral("Location %1").arg(n));
    return list;
}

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
    // The merge only reads the incoming objects, so one refreshed catalogue
    // serves every iteration; the held rows are fresh copies each time.
    const QList<Location::Ptr> incoming = refreshedCatalogue();
    RowSignals counts;
    int itemSignals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<LocationModel>();
        auto favorites = std::make_unique<LocationFavoriteModel>();
        favorites->setSourceModel(model.get());
        QList<Location::Ptr> copies;
        for (const Location::Ptr &location : held)
            copies << Domain::makeItem<Location>(*location);
        model->setItems(copies);
        benchmark::DoNotOptimize(favorites->rowCount());
        auto context = std::make_unique<QObject>();
        connectItemSignals(*model, context.get(), &itemSignals);
        RowSignals recorder;
        recorder.attach(model.get());
        state.ResumeTiming();

        if (merge)
            model->update(incoming);
        else
            model->setItems(incoming);
        benchmark::DoNotOptimize(favorites->rowCount());

        // Everything is released outside the measured part, in both cases.
        state.PauseTiming();
        counts = recorder;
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
}

// The same refresh seen by a view: a ListView in a window shows the model,
// and after the refresh the list lays itself out, as it would before the next
// frame. A reset makes it build every visible delegate again; a merge only
// moves the kept ones and builds the few that scroll in.
const char listViewQml[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    width: 300; height: 600
    visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        delegate: Row {
            height: 20
            spacing: 4
            Text { text: locationRaw.caption }
            Text { text: locationRaw.city }
            Text { text: locationRaw.pingMs }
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
    auto *list = engine.rootObjects().first()->findChild<QQuickItem *>(QStringLiteral("list"));
    const auto layOut = [list] {
        QMetaObject::invokeMethod(list, "forceLayout");
    };

    const QList<Location::Ptr> held = heldCatalogue();
    const QList<Location::Ptr> incoming = refreshedCatalogue();
    RowSignals counts;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<LocationModel>();
        QList<Location::Ptr> copies;
        for (const Location::Ptr &location : held)
            copies << Domain::makeItem<Location>(*location);
        model->setItems(copies);
        list->setProperty("model", QVariant::fromValue<QObject *>(model.get()));
        layOut();
        RowSignals recorder;
        recorder.attach(model.get());
        state.ResumeTiming();

        if (merge)
            model->update(incoming);
        else
            model->setItems(incoming);
        layOut();

        state.PauseTiming();
        counts = recorder;
        list->setProperty("model", QVariant());
        layOut();
        model.reset();
        copies.clear();
        state.ResumeTiming();
    }
    state.counters["rowsRemovedSignals"] = counts.removals;
    state.counters["rowsInsertedSignals"] = counts.insertions;
    state.counters["modelResets"] = counts.resets;
}

} // namespace

static void BM_LocationModel_Merge(benchmark::State &state)
{
    refreshLocations<true>(state);
}
static void BM_LocationModel_Reset(benchmark::State &state)
{
    refreshLocations<false>(state);
}

BENCHMARK(BM_LocationModel_Merge)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_LocationModel_Reset)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The pair above with a view bound to the model.
static void BM_LocationModelInListView_Merge(benchmark::State &state)
{
    refreshLocationsInListView<true>(state);
}
static void BM_LocationModelInListView_Reset(benchmark::State &state)
{
    refreshLocationsInListView<false>(state);
}

BENCHMARK(BM_LocationModelInListView_Merge)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_LocationModelInListView_Reset)->Unit(benchmark::kMicrosecond)->Iterations(100);
