/*
 * Draws a modal picker for one of several subscriptions and hands the chosen id back to a waiting
 * coroutine. showPpanelSubscriptionPicker works out a starting choice, presents a PickDialog as a
 * sheet and suspends until the navigator pops it. Within the dialog a click on an option goes
 * through choose(), which moves the mark and the stored id together; the confirm button then pops
 * the sheet with that id. Popping without a value, as the close button does, reaches the caller as
 * an empty optional.
 */
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/screens/account/ProfileViews.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/SheetSurface.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/screens/account/ProfileParts.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace profileparts;

namespace {
// One entry of the pick dialog.
class PickOption : public QAbstractButton {
public:
    // The entry is copied, so the option stays usable after the list passed to the dialog is gone.
    // The index only makes the object name distinct; the choice itself is tracked by id().
    PickOption(const Json& entry, int index) : m_entry(entry) {
        setObjectName(QStringLiteral("ppanelPicker.option.%1").arg(index));
        setCursor(Qt::PointingHandCursor);
        // 64 is the least height; a taller title and subtitle make the option grow so that the
        // text is not cut.
        setFixedHeight(std::max(64, titleAndSubtitleHeight(600, 10)));
        setCheckable(true);
    }
    qint64 id() const { return ppanelNumber(m_entry, "id"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        const bool dark = AppTheme::current().dark;
        p.setPen(selected ? QPen(primary(), 2)
                          : QPen(dark ? withAlpha(Qt::white, accountStyle().optionOutlineDark)
                                      : withAlpha(Qt::black, accountStyle().optionOutlineLight),
                                 1));
        p.setBrush(selected ? withAlpha(primary(), accountStyle().selectedOption) : Qt::transparent);
        // The inset of 1 keeps the whole 2 px outline of a selected option inside the widget, as
        // the pen is centred on the path.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radii().tile, radii().tile);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The 22 px mark sits 14 px from the start edge. In an option 400 wide that is x = 14 left
        // to right and x = 364 right to left.
        const QRect radio(rtl ? width() - 14 - 22 : 14, (height() - 22) / 2, 22, 22);
        paintIcon(p, radio, selected ? Icon::radioOn : Icon::radioOff,
                  selected ? primary() : swatches().grey500, 22);
        const S& s = currentMessages();
        const QString title = ppanelSubscriptionName(m_entry).value_or(s.unknownPlan());
        // The end time counts seconds since the epoch, and anything below 1 means there is no end.
        const qint64 expire = ppanelNumber(m_entry, "expire_time");
        // A subscription without an end reads "No expiry" alone, not after "Expires".
        const QString expiry =
            expire < 1 ? s.noExpiry()
                       : s.expiresOn(formatDateForLocale(QDateTime::fromSecsSinceEpoch(expire).date(),
                                                         currentAppLocale()));
        // The amount is kept left to right so that number and unit hold their order inside a
        // right-to-left sentence.
        const QString subtitle =
            s.remainingAmount(keepLeftToRight(formatBytes(ppanelRemainingTraffic(m_entry)))) +
            QStringLiteral(" · ") + expiry;
        // 48 is the 14 px margin, the 22 px mark and a 12 px gap; 62 adds the margin on the far
        // side. At width 400 the text gets 338 px, from 48 to 386, or from 14 to 352 when
        // mirrored.
        const QRect text(rtl ? 14 : 48, 0, width() - 62, height());
        paintTitleAndSubtitle(p, text, rtl, title, 600, subtitle, 10);
    }

private:
    Json m_entry;
};

class PickDialog : public SheetSurface {
public:
    PickDialog(Navigator& nav, std::optional<qint64> selected, const QList<Json>& entries)
        : m_nav(&nav), m_selected(selected) {
        setObjectName(QStringLiteral("ppanelPicker"));
        setHandleShown(false);
        setCornerRadius(radii().panel);
        const S& s = currentMessages();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
        column->setSpacing(spacing().compact);
        auto* top = new QHBoxLayout;
        auto* title =
            styledLabel(s.selectCurrentSubscription(), textSize().heading, 700, palette::mainText());
        title->setWordWrap(true);
        top->addWidget(title, 1);
        auto* close = new IconButton(Icon::close, 22);
        close->setObjectName(QStringLiteral("ppanelPicker.close"));
        close->setIconColor([] { return palette::greyText(); });
        // Pops with no value, which the waiting coroutine reads as a cancelled pick.
        QObject::connect(close, &QAbstractButton::clicked, this, [this] { m_nav->pop(); });
        top->addWidget(close);
        column->addLayout(top);
        auto* hint =
            styledLabel(s.multipleSubscriptionsHint(), textSize().footnote, 400, palette::greyText());
        hint->setWordWrap(true);
        column->addWidget(hint);
        for (int i = 0; i < entries.size(); ++i) {
            auto* option = new PickOption(entries[i], i);
            // Without a starting choice no option is checked, and the confirm button starts
            // disabled further down.
            option->setChecked(selected && option->id() == *selected);
            QObject::connect(option, &QAbstractButton::clicked, this, [this, option] { choose(option); });
            m_options << option;
            column->addWidget(option);
        }
        m_confirm = new PrimaryButton(s.confirm(), 48);
        m_confirm->setObjectName(QStringLiteral("ppanelPicker.confirm"));
        m_confirm->setEnabled(m_selected.has_value());
        QObject::connect(m_confirm, &QAbstractButton::clicked, this, [this] {
            if (m_selected)
                m_nav->pop(QVariant::fromValue(*m_selected));
        });
        column->addWidget(m_confirm);
    }

private:
    // A checkable button flips its own state before it emits clicked, so a second click on the
    // chosen option would clear it. Setting every option from the comparison restores that mark
    // and clears the others.
    void choose(PickOption* option) {
        m_selected = option->id();
        for (PickOption* o : std::as_const(m_options))
            o->setChecked(o == option);
        m_confirm->setEnabled(true);
    }
    Navigator* m_nav;
    std::optional<qint64> m_selected;
    // The layout makes the options children of the dialog, which deletes them; this list only
    // points at them.
    QList<PickOption*> m_options;
    PrimaryButton* m_confirm;
};
} // namespace

// The entries come by value so that the coroutine frame holds its own copy. The dialog keeps a
// pointer to the navigator, so the navigator must outlive the open sheet.
QCoro::Task<std::optional<qint64>>
showPpanelSubscriptionPicker(Navigator& navigator, std::optional<qint64> current, QList<Json> entries) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto* dialog =
        new PickDialog(navigator, PpanelSwitcherState::initialPick(current, entries, now), entries);
    QCoro::Task<QVariant> shown = navigator.presentSheet(dialog, QStringLiteral("ppanelPicker"));
    const QVariant result = co_await std::move(shown);
    // An id of 0 would still count as a pick, because a QVariant holding a number is not null.
    if (result.isNull())
        co_return std::nullopt;
    co_return std::optional<qint64>(result.toLongLong());
}
