#pragma once

#include "ui/kit/View.h"

class AboutState;
class Navigator;
class PageHeader;
class PrimaryButton;
class QAbstractButton;
class QLabel;
class QVBoxLayout;
class Spinner;

// The About page: the app header, the version card, the log section (when file logging runs), the
// GeoIP card, the feature list and the year-and-product line.
class AboutView : public View {
    Q_OBJECT
public:
    explicit AboutView(AboutState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

private:
    void sync();

    AboutState& m_state;
    PageHeader* m_header;
    QLabel* m_name;
    QLabel* m_tagline;
    QList<QLabel*> m_titles; // version, logs, geodata, features
    QLabel* m_appVersionLabel;
    QLabel* m_appVersion;
    QLabel* m_coreVersionLabel;
    QLabel* m_coreVersion;
    QLabel* m_badge;
    PrimaryButton* m_check;
    QWidget* m_logCard;
    QLabel* m_logNote;
    QAbstractButton* m_export;
    QLabel* m_geodataHint;
    QLabel* m_geodataInfo;
    QAbstractButton* m_updateGeodata;
    QList<QLabel*> m_features;
    QLabel* m_footer;
};

// "/about", over the app's services.
void registerAboutRoutes(Navigator& navigator);
