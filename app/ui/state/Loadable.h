#pragma once

#include <QString>

#include <optional>

// A value a screen loads: idle, loading, ready with the value, or error with its text. A reload
// keeps the last value for display while it runs.
template <typename T> class Loadable {
public:
    enum class Status { idle, loading, ready, error };

    Status status() const { return m_status; }
    bool isIdle() const { return m_status == Status::idle; }
    bool isLoading() const { return m_status == Status::loading; }
    bool isReady() const { return m_status == Status::ready; }
    bool isError() const { return m_status == Status::error; }
    const std::optional<T>& value() const { return m_value; }
    const QString& errorText() const { return m_error; }

    void setLoading() {
        m_status = Status::loading;
        m_error.clear();
    }
    void setReady(T value) {
        m_status = Status::ready;
        m_value = std::move(value);
        m_error.clear();
    }
    void setError(QString text) {
        m_status = Status::error;
        m_error = std::move(text);
    }
    void reset() { *this = Loadable(); }

private:
    Status m_status = Status::idle;
    std::optional<T> m_value;
    QString m_error;
};
