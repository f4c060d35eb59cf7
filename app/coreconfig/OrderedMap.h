#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// A small map that keeps insertion order: setting an existing key replaces its value in place.
template <typename V> class OrderedMap {
public:
    void set(const QString& key, const V& value) {
        for (auto& entry : m_entries) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        m_entries.append({key, value});
    }
    bool remove(const QString& key) {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].first == key) {
                m_entries.removeAt(i);
                return true;
            }
        }
        return false;
    }
    std::optional<V> value(const QString& key) const {
        for (const auto& entry : m_entries)
            if (entry.first == key)
                return entry.second;
        return std::nullopt;
    }
    void clear() { m_entries.clear(); }
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<QPair<QString, V>>& entries() const { return m_entries; }
    bool operator==(const OrderedMap& other) const = default;

private:
    QList<QPair<QString, V>> m_entries;
};

using OrderedTextMap = OrderedMap<QString>;
