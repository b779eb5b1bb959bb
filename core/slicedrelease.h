#pragma once

#include <QBasicTimer>
#include <QList>
#include <QObject>

#include <deque>
#include <memory>
#include <utility>

// Releases what it is handed a few milliseconds at a time from the event loop of its thread,
// in the order it was handed over: dropping the last references to tens of thousands of
// objects (the locations of a catalogue just replaced, the entries of a menu made anew) costs
// tens of milliseconds, which would otherwise hold up the event loop in one piece.
//
// Lives in, and is used from, one thread (the GUI thread). What it holds when it is destroyed
// is released then, at once.
class SlicedRelease : public QObject
{
public:
    explicit SlicedRelease(QObject *parent = nullptr);
    ~SlicedRelease() override;

    // Releases the entries of `items` one by one, after everything handed over before.
    template<typename T> void add(QList<T> items)
    {
        if (items.isEmpty())
            return;
        m_batches.push_back(std::make_unique<ListBatch<T>>(std::move(items)));
        if (!m_timer.isActive())
            m_timer.start(0, this);
    }
    bool isEmpty() const { return m_batches.empty(); }

    // How long one slice may take.
    static constexpr int sliceMs = 4;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Batch
    {
        virtual ~Batch() = default;
        // Releases one entry; false when none was left.
        virtual bool releaseOne() = 0;
    };
    template<typename T> struct ListBatch : Batch
    {
        explicit ListBatch(QList<T> list)
            : items(std::move(list))
        { }
        // Each entry is emptied where it stands; the list itself goes with the batch. Taking
        // entries out one by one would move the list's storage every time.
        bool releaseOne() override
        {
            if (next >= items.size())
                return false;
            items[next++] = T();
            return true;
        }
        QList<T> items;
        int next = 0;
    };

    std::deque<std::unique_ptr<Batch>> m_batches;
    QBasicTimer m_timer;
};
