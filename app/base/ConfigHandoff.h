#pragma once

#include "base/OrvaneCrypto.h"
#include "base/OrvaneHandoff.h"

#include <QByteArray>
#include <QString>

// The hand-off bytes of one core configuration: the key frame immediately followed by one
// cipher frame. A fresh random IV every time it is sealed.
struct ConfigHandoff {
    QByteArray bytes;

    static ConfigHandoff seal(const QString& configText) {
        return {OrvaneHandoff::joinFrames(OrvaneCrypto::encryptString(configText))};
    }
};
