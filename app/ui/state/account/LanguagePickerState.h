#pragma once

#include "ui/state/Ports.h"

#include <QObject>
#include <QStringList>

#include <functional>

class LocaleProvider;
class S;

// The language page: one row per tag the provider allows; a tap switches the interface language
// and confirms it with a toast. The page stays open.
class LanguagePickerState : public QObject {
    Q_OBJECT
public:
    static constexpr auto route = "/language";

    struct Row {
        QString tag;
        QString name;     // the language's own name
        QString flagCode; // empty: no flag picture
        bool current = false;
    };

    LanguagePickerState(LocaleProvider& locale, std::function<QStringList()> tags, ToastSink& toasts,
                        QObject* parent = nullptr);
    QList<Row> rows() const;

public slots:
    void select(const QString& tag);

signals:
    void changed();

private:
    LocaleProvider& m_locale;
    std::function<QStringList()> m_tags;
    ToastSink& m_toasts;
};
