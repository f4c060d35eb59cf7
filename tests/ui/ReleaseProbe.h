#pragma once

#include "support/FakeClock.h"
#include "ui/kit/Animation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QStringList>

// "Close it and check nothing runs": taken before a view opens, checked once it went. A closed
// view leaves no kit animation running and no kit timer pending, no timer pending on the app's
// clock, and none of the objects of its tree (widgets, states, animations, timers) alive.
class ReleaseProbe {
public:
    explicit ReleaseProbe(const FakeClock* clock = nullptr)
        : m_clock(clock), m_animations(AnimationClock::shared().activeCount()),
          m_timers(clock ? clock->pendingTimers() : 0) {}

    // Everything in `root`'s tree as it is now, `root` included; call it once the view is built
    // and running, so what it started is watched too.
    void watch(QObject* root) {
        m_watched.append(root);
        const QList<QObject*> children = root->findChildren<QObject*>();
        for (QObject* child : children)
            m_watched.append(child);
    }

    // What runs beyond the baseline: kit animations and timers, and pending app-clock timers.
    int running() const {
        return AnimationClock::shared().activeCount() - m_animations +
               (m_clock ? m_clock->pendingTimers() - m_timers : 0);
    }

    // Empty when everything went, else what is left (for QVERIFY2). Deferred deletions run first:
    // the overlay removes its entries that way.
    QString leftovers() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList left;
        const int animations = AnimationClock::shared().activeCount() - m_animations;
        if (animations > 0)
            left << QStringLiteral("%1 kit animation(s) or timer(s) still running").arg(animations);
        if (m_clock && m_clock->pendingTimers() > m_timers)
            left
                << QStringLiteral("%1 clock timer(s) still pending").arg(m_clock->pendingTimers() - m_timers);
        QStringList alive;
        for (const QPointer<QObject>& object : m_watched)
            if (object)
                alive << QString::fromLatin1(object->metaObject()->className()) + QLatin1Char('(') +
                             object->objectName() + QLatin1Char(')');
        if (!alive.isEmpty())
            left << QStringLiteral("still alive: ") + alive.join(QStringLiteral(", "));
        return left.join(QStringLiteral("; "));
    }

private:
    const FakeClock* m_clock;
    int m_animations;
    int m_timers;
    QList<QPointer<QObject>> m_watched;
};

#define QVERIFY_RELEASED(probe)                                                                              \
    do {                                                                                                     \
        const QString released_left = (probe).leftovers();                                                   \
        QVERIFY2(released_left.isEmpty(), qPrintable(released_left));                                        \
    } while (false)
