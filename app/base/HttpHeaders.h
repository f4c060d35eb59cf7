/*
 * Keeps request headers in a flat list and finds them by walking it from the front. Setting,
 * merging and plain lookups match names by exact spelling, so Accept and accept can sit side by
 * side as two entries; the IgnoringCase methods look past that. Construction and merging both go
 * through set, which keeps one exact name from appearing twice.
 */
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <initializer_list>
#include <optional>

// Request headers as callers build them: insertion order kept, names kept as written. Setting a
// name that is already present (same spelling) replaces its value in place.
class HttpHeaders {
public:
    using Entry = QPair<QString, QString>;

    HttpHeaders() = default;
    // A name repeated in the list keeps its first position and takes its last value: {A,1}, {B,2},
    // {A,3} gives A=3, B=2.
    HttpHeaders(std::initializer_list<Entry> entries) {
        for (const auto& e : entries)
            set(e.first, e.second);
    }

    void set(const QString& name, const QString& value) {
        for (auto& e : m_entries) {
            if (e.first == name) {
                e.second = value;
                return;
            }
        }
        m_entries.append({name, value});
    }
    // Every entry of `other` set over this map, in its order.
    void merge(const HttpHeaders& other) {
        for (const auto& e : other.m_entries)
            set(e.first, e.second);
    }
    void remove(const QString& name) {
        m_entries.removeIf([&](const Entry& e) { return e.first == name; });
    }
    void removeIgnoringCase(const QString& name) {
        m_entries.removeIf([&](const Entry& e) { return e.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
    // A header present with an empty value counts as contained.
    bool contains(const QString& name) const { return value(name).has_value(); }
    bool containsIgnoringCase(const QString& name) const { return valueIgnoringCase(name).has_value(); }
    std::optional<QString> value(const QString& name) const {
        for (const auto& e : m_entries) {
            if (e.first == name)
                return e.second;
        }
        return std::nullopt;
    }
    // With several spellings present, the earliest entry wins.
    std::optional<QString> valueIgnoringCase(const QString& name) const {
        for (const auto& e : m_entries) {
            if (e.first.compare(name, Qt::CaseInsensitive) == 0)
                return e.second;
        }
        return std::nullopt;
    }
    QStringList names() const {
        QStringList out;
        for (const auto& e : m_entries)
            out.append(e.first);
        return out;
    }

    const QList<Entry>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }
    // Order matters: the same pairs set in another sequence compare unequal, as do names that
    // differ in case.
    bool operator==(const HttpHeaders& other) const { return m_entries == other.m_entries; }

private:
    QList<Entry> m_entries;
};
