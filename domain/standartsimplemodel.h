#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace Domain {
namespace detail {

// Most item classes take the fresh object of a merge as a pointer; setting
// options take it by reference. The model calls whichever the class offers.
template<typename T, typename = void> struct UpdateFromTakesPointer : std::false_type
{
};
template<typename T>
struct UpdateFromTakesPointer<T,
    std::void_t<decltype(std::declval<T &>().updateFrom(std::declval<const T *>()))>>
    : std::true_type
{
};

template<typename T> void updateItemFrom(T *held, const T *fresh)
{
    if constexpr (UpdateFromTakesPointer<T>::value)
        held->updateFrom(fresh);
    else
        held->updateFrom(*fresh);
}

// Key equality for the merge's table. Texts are compared inline: the
// library's comparison is a call per probe, and keys are short.
template<typename Key> bool sameKey(const Key &a, const Key &b)
{
    return a == b;
}
inline bool sameKey(const QString &a, const QString &b)
{
    const int size = a.size();
    if (size != b.size())
        return false;
    const QChar *left = a.constData();
    const QChar *right = b.constData();
    return left == right || std::memcmp(left, right, std::size_t(size) * sizeof(QChar)) == 0;
}

// The first row of each key of a list of keys, for the look-ups of one merge.
// Open addressing over an array of row numbers: built with one allocation
// and no copy of a key, where a QHash would allocate a node per key.
template<typename Key> class FirstRowIndex
{
public:
    explicit FirstRowIndex(const QVector<Key> &keys)
        : m_keys(keys)
    {
        int bits = 4;
        while ((1 << bits) < 2 * keys.size())
            ++bits;
        m_shift = 32 - bits;
        m_slots.assign(std::size_t(1) << bits, Slot());
        for (int row = 0; row < keys.size(); ++row) {
            const quint32 hash = hashOf(keys.at(row));
            std::size_t slot = hash >> m_shift;
            while (m_slots[slot].row >= 0
                && !(m_slots[slot].hash == hash
                    && sameKey(keys.at(m_slots[slot].row), keys.at(row))))
                slot = (slot + 1) & (m_slots.size() - 1);
            if (m_slots[slot].row < 0)
                m_slots[slot] = { hash, row };
        }
    }

    // The first row with that key, or -1.
    int rowOf(const Key &key) const
    {
        const quint32 hash = hashOf(key);
        std::size_t slot = hash >> m_shift;
        while (m_slots[slot].row >= 0) {
            // The stored hash spares reading the keys of other rows.
            if (m_slots[slot].hash == hash && sameKey(m_keys.at(m_slots[slot].row), key))
                return m_slots[slot].row;
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        return -1;
    }

private:
    struct Slot
    {
        quint32 hash = 0;
        int row = -1;
    };

    // Multiplicative spreading: keys that differ only in their last
    // characters must not crowd into neighbouring slots.
    static quint32 hashOf(const Key &key) { return quint32(qHash(key)) * 0x9E3779B9u; }

    const QVector<Key> &m_keys;
    std::vector<Slot> m_slots;
    int m_shift = 28;
};

} // namespace detail
} // namespace Domain

// The list model behind every list of domain items shown to QML. Each row is
// one item held through its shared pointer; a view sees it through exactly two
// roles, the shared pointer (0) and the plain object pointer (1). A list is
// either replaced as a whole (model reset) or refreshed by a merge on the
// item's key that updates the held objects in place, so that QML bindings and
// delegates of rows that survive a refresh stay as they are.
//
// GUI thread only. Concrete models derive from one instance, add Q_OBJECT and
// supply keyOf and, where they want, role names and the count hook.
template<typename T, typename TPtr, typename Key>
class StandartSimpleModel : public QAbstractListModel
{
public:
    enum Roles { PtrRole = 0, RawRole = 1 };

    explicit StandartSimpleModel(QObject *parent = nullptr)
        : QAbstractListModel(parent)
    { }

    virtual void setItems(const QList<TPtr> &newItems)
    {
        ++m_revision;
        const int before = items.size();
        beginResetModel();
        // The old rows are released only after the views have heard of the
        // reset, so no delegate reads an item that is already destroyed.
        QList<TPtr> released;
        released.swap(items);
        items = withoutNulls(newItems);
        rowsChanged();
        endResetModel();
        if (items.size() != before)
            onCountChanged(items.size());
    }

    virtual void append(const QList<TPtr> &newItems)
    {
        const QList<TPtr> added = withoutNulls(newItems);
        if (added.isEmpty())
            return;
        ++m_revision;
        const int before = items.size();
        beginInsertRows(QModelIndex(), before, before + added.size() - 1);
        items.append(added);
        rowsAppended(before);
        endInsertRows();
        if (items.size() != before)
            onCountChanged(items.size());
    }

    virtual QString ptrRoleName() const { return QStringLiteral("itemPtr"); }
    virtual QString rawRoleName() const { return QStringLiteral("item"); }
    virtual Key keyOf(const TPtr &item) const = 0;

    virtual void clear()
    {
        ++m_revision;
        const int before = items.size();
        beginResetModel();
        QList<TPtr> released;
        released.swap(items);
        rowsChanged();
        endResetModel();
        if (items.size() != before)
            onCountChanged(items.size());
    }

    // Merge by key: held items whose key comes again are updated in place
    // (updateFrom), rows whose key is gone are removed one at a time, and new
    // keys are appended at the end in incoming order. Never a reset.
    //
    // The incoming list comes from the network: a null entry is skipped, and
    // a key that comes twice makes one row (the later entry updates it), so
    // that no second row with the same key lingers with stale data. A held
    // row whose key an earlier row already has is removed for the same
    // reason.
    //
    // Updating an item in place emits its change signals, and a receiver may
    // change this model from there (clear it, replace it, merge again). What
    // that receiver did stands: the merge ends at that point. The held items
    // stay alive until the merge returns, so the item whose signal is being
    // sent is never destroyed under it.
    virtual void update(const QList<TPtr> &incoming)
    {
        const quint64 merge = ++m_revision;
        const QList<TPtr> held = items;
        // A held item's key cannot change here: it is only ever updated from
        // an incoming item with the same key. So the keys are read once, and
        // the look-up table made of them serves the whole call.
        const int heldCount = held.size();
        QVector<Key> heldKeys;
        heldKeys.reserve(heldCount);
        for (int row = 0; row < heldCount; ++row) {
            heldKeys.append(keyOf(held.at(row)));
        }
        const Domain::detail::FirstRowIndex<Key> heldRowOfKey(heldKeys);

        // Rows that an incoming item updates; the rest are stale, among them
        // every held row whose key an earlier row already has.
        std::vector<bool> kept(std::size_t(heldCount), false);
        // Keys that are not held, with their place in newItems. Few per call.
        QHash<Key, int> newRowOfKey;
        QList<TPtr> newItems;
        const int incomingCount = incoming.size();
        for (int i = 0; i < incomingCount; ++i) {
            const TPtr &item = incoming.at(i);
            if (!item)
                continue;
            const Key key = keyOf(item);
            const int heldRow = heldRowOfKey.rowOf(key);
            if (heldRow >= 0) {
                Domain::detail::updateItemFrom(held.at(heldRow).data(), item.data());
                if (m_revision != merge)
                    return;
                kept[std::size_t(heldRow)] = true;
                continue;
            }
            const auto seen = newRowOfKey.constFind(key);
            if (seen != newRowOfKey.constEnd()) {
                Domain::detail::updateItemFrom(newItems.at(seen.value()).data(), item.data());
                if (m_revision != merge)
                    return;
                continue;
            }
            newRowOfKey.insert(key, newItems.size());
            newItems.append(item);
        }

        QList<int> staleRows;
        for (int row = 0; row < heldCount; ++row) {
            if (!kept[std::size_t(row)])
                staleRows.append(row);
        }

        if (!staleRows.isEmpty()) {
            const int before = items.size();
            // Removed items stay alive until every removal is announced.
            QList<TPtr> released;
            released.reserve(staleRows.size());
            int removed = 0;
            for (const int originalRow : staleRows) {
                const int row = originalRow - removed;
                beginRemoveRows(QModelIndex(), row, row);
                released.append(items.takeAt(row));
                rowsChanged();
                endRemoveRows();
                if (m_revision != merge)
                    return;
                ++removed;
            }
            if (items.size() != before)
                onCountChanged(items.size());
            if (m_revision != merge)
                return;
        }

        if (!newItems.isEmpty()) {
            const int before = items.size();
            beginInsertRows(QModelIndex(), before, before + newItems.size() - 1);
            items.append(newItems);
            rowsAppended(before);
            endInsertRows();
            if (m_revision == merge && items.size() != before)
                onCountChanged(items.size());
        }
    }

    virtual void onCountChanged(int count) { Q_UNUSED(count) }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : items.size();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= items.size())
            return QVariant();
        const TPtr &item = items.at(index.row());
        switch (role) {
        case PtrRole: {
            static const int ptrType = registerPtrType();
            return QVariant(ptrType, &item);
        }
        case RawRole: {
            static const int rawType = qMetaTypeId<T *>();
            T *raw = item.data();
            return QVariant(rawType, &raw);
        }
        default:
            return QVariant();
        }
    }

    QHash<int, QByteArray> roleNames() const override
    {
        QHash<int, QByteArray> names;
        names.insert(PtrRole, ptrRoleName().toLatin1());
        names.insert(RawRole, rawRoleName().toLatin1());
        return names;
    }

    TPtr itemAt(int row) const
    {
        if (row < 0 || row >= items.size())
            return TPtr();
        return items.at(row);
    }

    // The first row with that key, in constant time: latency results and selections look
    // locations up one by one, thousands per round.
    QModelIndex indexOfKey(const Key &key) const
    {
        const int row = rowOfKey(key);
        return row >= 0 ? index(row, 0, QModelIndex()) : QModelIndex();
    }

    TPtr itemByKey(const Key &key) const
    {
        const int row = rowOfKey(key);
        return row >= 0 ? items.at(row) : TPtr();
    }

protected:
    // Every change of `items` goes through the mutators above, which keep the key index.
    QList<TPtr> items;

    // For a concrete model that keeps an index of its own beside the key index, told of every
    // change of the rows before the views hear of it: the rows were replaced or some removed
    // (an index by row is stale), or rows were added at the end from `first` on.
    virtual void rowsReplaced() { }
    virtual void rowsAddedFrom(int first) { Q_UNUSED(first) }

private:
    // The key index: the first row of each key. An append adds its rows; any other change of
    // the rows (a reset, a removal that shifts the rows behind it) drops it, and the next
    // look-up makes it again in one pass, so that a merge that removes many rows pays once.
    int rowOfKey(const Key &key) const
    {
        if (!m_rowOfKeyValid) {
            m_rowOfKey.clear();
            m_rowOfKey.reserve(items.size());
            indexRowsFrom(0);
            m_rowOfKeyValid = true;
        }
        const auto found = m_rowOfKey.constFind(key);
        if (found == m_rowOfKey.constEnd())
            return -1;
        const int row = found.value();
        // A key is fixed for an item's life in the lists; should one have changed all the
        // same, the index is made again rather than trusted.
        if (row < items.size() && keyOf(items.at(row)) == key)
            return row;
        m_rowOfKeyValid = false;
        return rowOfKeyByScan(key);
    }

    int rowOfKeyByScan(const Key &key) const
    {
        for (int row = 0; row < items.size(); ++row) {
            if (keyOf(items.at(row)) == key)
                return row;
        }
        return -1;
    }

    void indexRowsFrom(int first) const
    {
        for (int row = first; row < items.size(); ++row) {
            // The first row of a key wins, as a scan from the top would find it.
            const Key key = keyOf(items.at(row));
            if (!m_rowOfKey.contains(key))
                m_rowOfKey.insert(key, row);
        }
    }

    // Before the views hear of the change, so that a receiver's look-up sees the new rows.
    void rowsChanged()
    {
        m_rowOfKeyValid = false;
        rowsReplaced();
    }
    void rowsAppended(int first)
    {
        if (m_rowOfKeyValid)
            indexRowsFrom(first);
        rowsAddedFrom(first);
    }

    mutable QHash<Key, int> m_rowOfKey;
    mutable bool m_rowOfKeyValid = false;

    // Counts the changes of the rows; a merge notices by it that a receiver
    // changed the model while it ran.
    quint64 m_revision = 0;

    // The shared pointer travels under "<Class>::Ptr", the name under which
    // queued signals and QML know it.
    static int registerPtrType()
    {
        const QByteArray name = QByteArray(T::staticMetaObject.className()) + "::Ptr";
        const int known = QMetaType::type(name.constData());
        if (known != QMetaType::UnknownType)
            return known;
        return qRegisterMetaType<TPtr>(name.constData());
    }

    static QList<TPtr> withoutNulls(const QList<TPtr> &list)
    {
        QList<TPtr> result;
        result.reserve(list.size());
        for (const TPtr &item : list) {
            if (item)
                result.append(item);
        }
        return result;
    }
};
