#pragma once

#include "net/HttpErrorTexts.h"

#include <QString>

#include <optional>
#include <utility>

// The result of every SSPanel-Metron call. `sessionInvalid` alone: the panel lost the session for
// certain (sign in again). With `softFailure`: the panel refused without proving the loss, so a
// silent sign-in with the saved credentials may repair it.
template <typename T> struct SspanelResult {
    bool success = false;
    std::optional<T> data;
    std::optional<QString> message;
    bool sessionInvalid = false;
    bool softFailure = false;

    static SspanelResult ok(T value, std::optional<QString> msg = std::nullopt) {
        SspanelResult r;
        r.success = true;
        r.data = std::move(value);
        r.message = std::move(msg);
        return r;
    }
    static SspanelResult failure(QString text) {
        SspanelResult r;
        r.message = std::move(text);
        return r;
    }
    static SspanelResult sessionSoftFailure(QString text) {
        SspanelResult r;
        r.message = std::move(text);
        r.sessionInvalid = true;
        r.softFailure = true;
        return r;
    }
    static SspanelResult sessionExpired() {
        SspanelResult r;
        r.message = sessionExpiredText();
        r.sessionInvalid = true;
        return r;
    }

    // The same failure for another payload type.
    template <typename U> SspanelResult<U> failureAs() const {
        SspanelResult<U> r;
        r.message = message;
        r.sessionInvalid = sessionInvalid;
        r.softFailure = softFailure;
        return r;
    }
};
