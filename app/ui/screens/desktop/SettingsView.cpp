/*
 * Shows the proxy settings as rows bound to a state object and builds the routes that open that
 * page, the custom rules page and the rule-set viewer. Taps go from the rows to the state, and the
 * state's signals come back to refresh texts and switches, so the view holds no setting of its
 * own. The port is edited in a dialog that hands its raw text to the state. Rows and switches are
 * found by position, so the order in which the constructor creates them must match the indices
 * used by the handlers and the refresh. Each route factory ties the objects it creates to its
 * view, which takes them along when it is deleted.
 */
#include "ui/screens/desktop/SettingsView.h"
#include "ui/kit/Layouts.h"

#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/SettingsRow.h"
#include "ui/screens/home/CustomRulesView.h"
#include "ui/state/ConnectionControl.h"
#include "ui/state/desktop/SettingsState.h"
#include "ui/state/home/CustomRulesState.h"
#include "ui/theme/AppTheme.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const ScreenTasks run{QStringLiteral("[Settings]")};
} // namespace

SettingsView::SettingsView(SettingsState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("settings"))) {
    setObjectName(QStringLiteral("settings"));
    QVBoxLayout* page = pageWithHeader(this, m_header);
    const Spacing& sp = spacing();
    const auto [scroll, body, column] = seeThroughScrollPage({0, sp.regular, 0, sp.page}, -1);
    auto* card = new ThemedCard(nullptr, {0, 0, 0, 0}, {sp.page, sp.small, sp.page, sp.small});
    column->addWidget(card);
    column->addStretch(1);
    page->addWidget(scroll, 1);

    // The order here is a contract: the connects below and sync() address rows by these positions.
    // The strings become object names, not texts for the user.
    const std::pair<const char*, Icon> rows[] = {
        {"settings.port", Icon::lan},
        {"settings.copyAddress", Icon::copy},
        {"settings.customRules", Icon::rule},
        {"settings.subscriptionViaProxy", Icon::cloudSync},
        {"settings.rememberLastNode", Icon::history},
        {"settings.ipv6", Icon::publicIcon},
    };
    for (int i = 0; i < 6; ++i) {
        auto* row = new SettingsRow(QString::fromLatin1(rows[i].first), rows[i].second);
        if (i > 0)
            card->contentLayout()->addWidget(new RowDivider);
        card->contentLayout()->addWidget(row);
        m_rows.append(row);
        // The last three rows end in a switch, so row i owns m_toggles[i - 3]: "settings.ipv6" is
        // row 5 and toggle 2. A row inserted before them shifts both this test and the indices
        // used elsewhere.
        if (i >= 3) {
            auto* toggle = new Toggle;
            toggle->setObjectName(QString::fromLatin1(rows[i].first) + QStringLiteral(".toggle"));
            row->setTrailing(toggle);
            m_toggles.append(toggle);
        }
    }
    SettingsState* s = &m_state;
    connect(m_rows[0], &QAbstractButton::clicked, this, &SettingsView::editPort);
    connect(m_rows[1], &QAbstractButton::clicked, this, [s] { s->copyProxyAddress(); });
    // The inner lambda creates the task when run calls it. Both lambdas capture the state pointer
    // rather than the view.
    connect(m_rows[2], &QAbstractButton::clicked, this,
            [s] { run("openCustomRules", [s] { return s->openCustomRules(); }); });
    // A toggle shows the new value at once; the handler's rebuild or the service's news fixes it.
    connect(m_toggles[0], &QAbstractButton::clicked, this, [s](bool on) {
        run("subscriptionViaProxy", [s, on] { return s->setSubscriptionViaProxy(on); });
    });
    // clicked comes from the user only; setChecked() does not emit it. Refreshing a switch from
    // the state therefore never writes the value back.
    connect(m_toggles[1], &QAbstractButton::clicked, this,
            [s](bool on) { run("rememberLastNode", [s, on] { return s->setRememberLastNode(on); }); });
    connect(m_toggles[2], &QAbstractButton::clicked, this,
            [s](bool on) { run("ipv6", [s, on] { return s->setIpv6(on); }); });
    connect(&m_state, &SettingsState::changed, this, &SettingsView::sync);
    // This signal moves just the one switch and leaves the row texts alone; changed refreshes
    // everything.
    connect(&m_state, &SettingsState::ipv6Changed, this,
            [this] { m_toggles[2]->setChecked(m_state.ipv6()); });
    // Rows are created without texts. This call fills them and sets the switches through sync(),
    // so it needs m_rows and m_toggles complete.
    retranslate();
    restyle();
}

// Copies the state into all rows and switches. It only reads the state, so it can run at any time
// after construction: on a change signal or after a language change.
void SettingsView::sync() {
    const S& s = textsFor(this);
    m_rows[0]->setTexts(s.proxyPort(), s.currentPort(QString::number(m_state.port())));
    m_rows[1]->setTexts(s.copyProxyAddress(), m_state.proxyAddress());
    m_rows[2]->setTexts(s.customRoutingRules(), m_state.customRulesSubtitle());
    m_rows[3]->setTexts(s.updateSubscriptionViaProxy(), s.updateViaProxyHint());
    m_rows[4]->setTexts(s.rememberLastNode(), s.rememberLastNodeHint());
    m_rows[5]->setTexts(s.ipv6Support(), s.ipv6OffHint());
    m_toggles[0]->setChecked(m_state.subscriptionViaProxy());
    m_toggles[1]->setChecked(m_state.rememberLastNode());
    m_toggles[2]->setChecked(m_state.ipv6());
}

void SettingsView::retranslate() {
    m_header->setTitle(textsFor(this).settings());
    sync();
}

void SettingsView::restyle() {
    m_header->restyle();
    // SettingsRow::restyle() merely schedules a repaint, so rows have to look up theme colours
    // while painting.
    for (auto* row : m_rows)
        row->restyle();
    update();
}

void SettingsView::editPort() {
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    const S& s = textsFor(this);
    const QString name = QStringLiteral("settings.portDialog");
    auto* card = new DialogCard(name, s.customProxyPort(), s.portRange(), {s.cancel(), s.confirm()});
    // The cast is unchecked: it relies on DialogCard using a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* field = new TextField(name + QStringLiteral(".field"));
    field->setText(QString::number(m_state.port()));
    field->setPlaceholder(QStringLiteral("17890"));
    // The pattern limits the characters, not the value: an empty field and 70000 both pass. The
    // text goes to applyPort as typed, without being converted here.
    field->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    field->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    auto* note = new QLabel(s.changesAutoReconnect());
    note->setObjectName(name + QStringLiteral(".note"));
    note->setWordWrap(true);
    styleLabel(note, textSize().bodySmall, 400, swatches().info);
    // Positions count layout items: the field goes after the card's first two, the spacer takes 3
    // and the note 4. Inserting in another order would change these numbers.
    layout->insertWidget(2, field);
    layout->insertSpacing(3, -4);
    layout->insertWidget(4, note);
    QPointer<Navigator> guard(nav);
    QPointer<DialogCard> open(card);
    // May be called late, after the task has waited. If the card is already gone, a pop would take
    // away whatever page is on top instead, so both pointers are checked.
    auto closeDialog = [guard, open] {
        if (guard && open)
            guard->pop();
    };
    SettingsState* state = &m_state;
    auto apply = [state, field, closeDialog] {
        // The text is copied before the task starts, so the task does not depend on the field,
        // which may be deleted with the dialog meanwhile.
        const QString text = field->text();
        run("applyPort", [state, text, closeDialog] { return state->applyPort(text, closeDialog); });
    };
    // Index 1 is the confirm button, second in the list given to the card. Confirming does not pop
    // here: the dialog stays until closeDialog is called by applyPort. Any other index closes at
    // once.
    connect(card, &DialogCard::chosen, card, [guard, apply](int index) {
        if (index == 1)
            apply();
        else if (guard)
            guard->pop();
    });
    connect(field, &TextField::submitted, card, apply);
    // The task's result is not needed, as the signals above handle the buttons. A QCoro task
    // starts at once and runs on without its handle.
    QCoro::Task<QVariant> shown = nav->presentDialog(card, name);
    Q_UNUSED(shown);
    // Done once the dialog has been presented. With everything selected, the first digit typed
    // replaces the current port.
    field->edit()->setFocus();
    field->edit()->selectAll();
}

// ---- routes

namespace {
class SystemClipboard : public ClipboardPort {
public:
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
};

// Built on the first call and kept until the program exits, so it outlasts any state that holds a
// reference to it.
SystemClipboard& systemClipboard() {
    static SystemClipboard clipboard;
    return clipboard;
}
} // namespace

void registerSettingsRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(QString::fromLatin1(settingsroutes::settings),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           auto* connection = new ProxyConnectionControl(*services.proxy);
                           auto* state = new SettingsState({*services.ports, *services.proxySettings,
                                                            *services.customRules, *connection, *nav,
                                                            nav->toast(), systemClipboard()});
                           // Creation runs from connection to state to view, ownership the other
                           // way. QObject deletes children after the derived destructor has run,
                           // so the connection still exists while the state is being destroyed.
                           connection->setParent(state);
                           auto* view = new SettingsView(*state);
                           state->setParent(view);
                           return view;
                       });
    navigator.addRoute(QString::fromLatin1(customrulesroutes::rules),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           auto* connection = new ProxyConnectionControl(*services.proxy);
                           auto* state =
                               new CustomRulesState({*services.customRules, *services.dnsOverrides,
                                                     *connection, *nav, nav->toast(), *services.clock});
                           // The state's last word (a pending reconnect) still reaches the connection.
                           connection->setParent(state);
                           auto* view = new CustomRulesView(*state);
                           state->setParent(view);
                           return view;
                       });
    navigator.addRoute(QString::fromLatin1(customrulesroutes::viewer),
                       [nav](AppServices&, const QVariant& argument) -> QWidget* {
                           // The argument is a map with "url" and "rules". A missing key, or an
                           // argument that is no map, gives an empty url and an empty list.
                           const QVariantMap map = argument.toMap();
                           auto* state =
                               new RuleSetViewerState(map.value(QStringLiteral("url")).toString(),
                                                      map.value(QStringLiteral("rules")).toStringList(),
                                                      nav->toast(), systemClipboard());
                           auto* view = new RuleSetViewerView(*state);
                           state->setParent(view);
                           return view;
                       });
}
