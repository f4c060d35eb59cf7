#pragma once

#include "base/Async.h"

#include <QCoroTask>
#include <QString>

#include <functional>

// A screen's actions started without waiting: each is a detached task whose failure is caught and
// logged as "[<area>] <what> 失败: <error>".
//
//     const ScreenTasks run{QStringLiteral("[Settings]")};
//     run("保存", [this] { return m_state.save(); });
class ScreenTasks {
public:
    explicit ScreenTasks(QString area) : m_area(std::move(area)) {}
    void operator()(const QString& what, std::function<QCoro::Task<>()> work) const {
        startDetached(m_area + QStringLiteral(" %1 失败: ").arg(what), std::move(work));
    }
    void operator()(const char* what, std::function<QCoro::Task<>()> work) const {
        (*this)(QString::fromUtf8(what), std::move(work));
    }

private:
    QString m_area;
};

// A state's action started without waiting, its failure logged after the given prefix.
template <typename State>
void startStateAction(const char* prefix, State* state, QCoro::Task<> (State::*action)()) {
    startDetached(QString::fromUtf8(prefix), [state, action] { return (state->*action)(); });
}
