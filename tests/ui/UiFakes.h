/*
 * In-memory implementations of the storage, navigation and link-opening interfaces that UI tests
 * hand to the code under test. Calls are noted in public containers which the test reads back
 * afterwards. Navigation is the one part with a pending step: push() suspends until the test calls
 * resolve(), whose signal carries the page's result back to the waiting caller.
 */
#pragma once

#include "base/PendingEvent.h"
#include "ui/common/ExternalUrl.h"
#include "ui/state/Ports.h"
#include "ui/theme/ThemeProvider.h"

#include <QCoroSignal>
#include <QMap>

// The theme choices in memory; every call completes at once.
class MapThemeStore : public ThemeStore {
public:
    QMap<QString, QString> values;
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!values.contains(key))
            co_return std::nullopt;
        // A key stored with an empty string still comes back as a value; nullopt is kept for keys
        // not in the map.
        co_return std::optional<QString>(values.value(key));
    }
    QCoro::Task<bool> write(QString key, QString value) override {
        values.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override {
        values.remove(key);
        co_return true;
    }
};

// Records navigation; a push stays open until the test resolves it.
class FakeNavigator : public QObject, public NavigatorPort {
    Q_OBJECT
public:
    QStringList pushed;
    QList<QVariant> popped;
    QStringList replaced;
    QCoro::Task<QVariant> push(QString route, QVariant argument = {}) override {
        pushed.append(route);
        lastArgument = argument;
        // The signal names no route, so with several pushes open a result cannot be aimed at one
        // of them.
        const QVariant result = co_await awaitSignal(this, &FakeNavigator::resolved);
        co_return QVariant(result);
    }
    void pop(QVariant result = {}) override { popped.append(result); }
    void replaceAll(QString route) override { replaced.append(route); }
    // A page put in the place of the topmost one.
    QStringList replacedTop;
    void replace(QString route, QVariant) override { replacedTop.append(route); }
    // Follows pushes alone: pop(), replace() and replaceAll() leave this answer unchanged.
    QString currentRoute() const override { return pushed.isEmpty() ? QString() : pushed.last(); }
    void resolve(const QVariant& result) { emit resolved(result); }
    QVariant lastArgument;
signals:
    void resolved(const QVariant& result);
};

class RecordingOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
};
