#pragma once

#include <QString>

#include <optional>
#include <utility>

// The result of every panel call: success with data, or failure with the user's text and, when
// known, the status (503 for a Cloudflare challenge, 502 for an nginx block page).
template <typename T> class ApiResult {
public:
    static ApiResult success(T data) {
        ApiResult r;
        r.m_success = true;
        r.m_data = std::move(data);
        return r;
    }
    static ApiResult failure(QString message, std::optional<int> statusCode = std::nullopt) {
        ApiResult r;
        r.m_message = std::move(message);
        r.m_statusCode = statusCode;
        return r;
    }

    bool isSuccess() const { return m_success; }
    const std::optional<T>& data() const { return m_data; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<int>& statusCode() const { return m_statusCode; }

    // The same failure for another payload type (a panel class passing a failure on).
    template <typename U> ApiResult<U> failureAs() const {
        return ApiResult<U>::failure(m_message.value_or(QString()), m_statusCode);
    }

private:
    ApiResult() = default;
    bool m_success = false;
    std::optional<T> m_data;
    std::optional<QString> m_message;
    std::optional<int> m_statusCode;
};
