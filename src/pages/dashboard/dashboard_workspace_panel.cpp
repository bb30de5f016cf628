/*
 * Turns the dashboard's working state into at most one panel. Callers first ask choose for a kind,
 * then pass it to build, which hands over to demoPanel, choiceCard or realRow. Those builders copy
 * the callbacks of Actions into their click handlers, so the struct need not outlive the call.
 * Texts and theme colours are read once while building and no state is kept here, so a change of
 * mode, counts or theme needs a freshly built panel.
 */
#include "pages/dashboard/dashboard_workspace_panel.h"

#include "pages/dashboard/dashboard_card.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A label drawn as a filled disc with the icon in its centre. The radius is half the side, which
// is what makes the square a circle, so the fixed size and the radius must change together: size
// 38 gives a radius of 19 and a pixmap of 21.
QLabel* roundIcon(LineIcon icon, const QColor& tint, const QColor& fill, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(lineIcon(icon, tint).pixmap(size / 2 + 2, size / 2 + 2));
    // HexArgb keeps the alpha in the colour text. The plain name would drop it, and the fills made
    // with an opacity of 0.12 would turn solid.
    label->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                             .arg(fill.name(QColor::HexArgb))
                             .arg(size / 2));
    return label;
}

// Builds the demo notice with its three-dot menu. The orange comes from the panel class, not from
// the theme, and gives the faint fill, the stronger border and the solid icon disc.
QWidget* demoPanel(const DashboardWorkspacePanel::Actions& actions, QWidget* parent)
{
    const QColor orange = DashboardWorkspacePanel::orange();
    auto* panel = new RoundedPanel(parent);
    panel->setObjectName(QStringLiteral("sandboxDashboardPanel"));
    panel->setRadius(20);
    panel->setColors(ThemeColors::withOpacity(orange, 0.10), ThemeColors::withOpacity(orange, 0.55));
    auto* row = rowLayout(panel, {14, 12, 8, 12}, 12);
    row->addWidget(roundIcon(LineIcon::flask, Qt::white, orange, 38, panel));
    ElidingLabel* text = DashboardCard::lines(QString::fromLatin1(DashboardWorkspacePanel::kDemoText), 14,
                                              QFont::DemiBold, ThemeColors::onSurface(parent), 2, panel);
    text->setObjectName(QStringLiteral("sandboxPanelText"));
    row->addWidget(text, 1);

    auto* menuButton = new QToolButton(panel);
    menuButton->setObjectName(QStringLiteral("demoActionsButton"));
    menuButton->setToolTip(QStringLiteral("Actions demo"));
    menuButton->setAutoRaise(true);
    menuButton->setText(QStringLiteral("\u2022\u2022\u2022"));
    // InstantPopup opens the menu on the press itself; the button has no action of its own to
    // trigger.
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // The button is made the menu's parent because setMenu does not take ownership; without a
    // parent the menu would never be deleted with the panel.
    auto* menu = new QMenu(menuButton);
    // Each entry pairs the shown label with a fixed value. The value goes into the object name and
    // the action's data, so the label can be reworded without touching code that looks an entry
    // up.
    const struct {
        const char* label;
        const char* value;
        std::function<void()> action;
    } entries[] = {{"Passer au reel", "real", actions.goReal},
                   {"Reinitialiser", "reset", actions.resetSandbox},
                   {"Quitter la demo", "exit", actions.exitSandbox}};
    for (const auto& entry : entries) {
        QAction* item = menu->addAction(QString::fromLatin1(entry.label));
        item->setObjectName(QStringLiteral("demoAction_") + QLatin1String(entry.value));
        item->setData(QString::fromLatin1(entry.value));
        // An empty std::function throws when called, so an entry without a callback stays visible
        // but is left unconnected. The lambda takes its own copy because this array is gone by the
        // time the user clicks, and the panel as context ends the connection when the panel is
        // destroyed.
        if (entry.action)
            QObject::connect(item, &QAction::triggered, panel, [action = entry.action] { action(); });
    }
    menuButton->setMenu(menu);
    row->addWidget(menuButton);
    return panel;
}

// A filled button with a white icon and label. The parent is also the context of the click
// connection, so the handler goes away with the card. Without a callback the button still shows
// and does nothing.
QPushButton* smallAction(const QString& label, LineIcon icon, const QColor& colour, const QString& name,
                         const std::function<void()>& action, QWidget* parent)
{
    auto* button = new QPushButton(lineIcon(icon, Qt::white), label, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    // Taller than twice the radius, or the style drops the rounding.
    button->setFixedHeight(32);
    // Both %1 marks are replaced by the single arg, so border and background stay the same colour.
    // The name carries no alpha, hence a translucent colour would come out solid here.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1; "
                                         "border-radius: 15px; padding: 0 14px; font-weight: bold; }")
                              .arg(colour.name()));
    if (action)
        QObject::connect(button, &QPushButton::clicked, parent, [action] { action(); });
    return button;
}

// Builds the card offered when the real workspace is empty: a heading over four buttons, each
// wired to its own callback. The card is the parent of the buttons, while the theme colours are
// read from the card's parent.
QWidget* choiceCard(const DashboardWorkspacePanel::Actions& actions, QWidget* parent)
{
    auto* card = new DashboardCard(18, parent);
    card->setObjectName(QStringLiteral("workspaceChoiceCard"));
    card->content()->setSpacing(14);
    const QColor primary = ThemeColors::primary(parent);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(roundIcon(LineIcon::rocket, primary, ThemeColors::withOpacity(primary, 0.12), 40, card));
    heading->addLayout(titleBlock(QStringLiteral("Choisir le mode de travail"), 16,
                                  QStringLiteral("Demonstration ou donnees reelles"), 0.65, 2, card),
                       1);
    card->content()->addLayout(heading);
    // Created without a parent; the card's content layout adopts it in addLayout below. The
    // buttons already belong to the card, so only their placement is left to this layout.
    auto* buttons = new WrapLayout(8);
    // The theme has no tertiary colour: the secondary one stands in.
    buttons->addWidget(smallAction(QStringLiteral("Tester"), LineIcon::flask, DashboardWorkspacePanel::orange(),
                                   QStringLiteral("choiceTestButton"), actions.chooseSandbox, card));
    buttons->addWidget(smallAction(QStringLiteral("Vraies donnees"), LineIcon::box, DashboardWorkspacePanel::green(),
                                   QStringLiteral("choiceRealDataButton"), actions.realData, card));
    buttons->addWidget(smallAction(QStringLiteral("Secteur"), LineIcon::sliders, primary,
                                   QStringLiteral("choiceSectorButton"), actions.chooseSector, card));
    buttons->addWidget(smallAction(QStringLiteral("Guide"), LineIcon::book, ThemeColors::secondary(parent),
                                   QStringLiteral("choiceGuideButton"), actions.guide, card));
    card->content()->addLayout(buttons);
    return card;
}

// An icon-only button. With no text to read, the tooltip doubles as the accessible name for screen
// readers. As in smallAction, an empty callback leaves the button unconnected.
QToolButton* miniIcon(const QString& tooltip, LineIcon icon, const QString& name, const std::function<void()>& action,
                      QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(lineIcon(icon, ThemeColors::withOpacity(ThemeColors::onSurface(parent), 0.6)));
    button->setIconSize(QSize(20, 20));
    if (action)
        QObject::connect(button, &QToolButton::clicked, parent, [action] { action(); });
    return button;
}

// One line for a user already at work with real data: the summary takes the spare width and the
// three small buttons keep to the right. A missing status is accepted, since realSummary then
// supplies the fallback text.
QWidget* realRow(const std::optional<RealWorkspaceStatus>& real, const DashboardWorkspacePanel::Actions& actions,
                 QWidget* parent)
{
    auto* card = new DashboardCard(12, parent);
    card->setObjectName(QStringLiteral("realWorkspaceRow"));
    const QColor primary = ThemeColors::primary(parent);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(roundIcon(LineIcon::wallet, primary, ThemeColors::withOpacity(primary, 0.12), 36, card));
    ElidingLabel* summary = DashboardCard::lines(DashboardWorkspacePanel::realSummary(real), 14, QFont::Bold,
                                                 ThemeColors::onSurface(parent), 1, card);
    summary->setObjectName(QStringLiteral("realWorkspaceSummary"));
    row->addWidget(summary, 1);
    row->addWidget(miniIcon(QStringLiteral("Demo"), LineIcon::flask, QStringLiteral("realDemoButton"),
                            actions.chooseSandbox, card));
    row->addWidget(miniIcon(QStringLiteral("Guide"), LineIcon::book, QStringLiteral("realGuideButton"), actions.guide,
                            card));
    row->addWidget(miniIcon(QStringLiteral("Compte"), LineIcon::verifiedUser, QStringLiteral("realAccountButton"),
                            actions.account, card));
    card->content()->addLayout(row);
    return card;
}

} // namespace

// The order of the tests decides. With the demo on, loading and counts do not matter. An empty
// workspace gives choice when loading is false but none when it is true, and a missing status with
// loading false gives realRow.
DashboardWorkspacePanel::Kind DashboardWorkspacePanel::choose(bool sandboxActive,
                                                              const std::optional<RealWorkspaceStatus>& real,
                                                              bool loading)
{
    if (sandboxActive)
        return Kind::demo;
    // Counts seen during loading may not be final, so the choice card waits for the end of loading
    // instead of showing up and vanishing again.
    if (real && real->isEmpty() && !loading)
        return Kind::choice;
    if (loading)
        return Kind::none;
    return Kind::realRow;
}

// A missing status and one with no parts both end as an empty text, so one test covers both. Parts
// "A" and "B" give "A  B".
QString DashboardWorkspacePanel::realSummary(const std::optional<RealWorkspaceStatus>& real)
{
    const QString text = real ? real->summaryParts().join(QStringLiteral("  ")) : QString();
    return text.isEmpty() ? QString::fromLatin1(kRealFallback) : text;
}

// The returned widget belongs to the given parent, but placing it in a layout is left to the
// caller, who must test for nullptr first. A kind without a case here would also end in nullptr.
QWidget* DashboardWorkspacePanel::build(Kind kind, const std::optional<RealWorkspaceStatus>& real,
                                        const Actions& actions, QWidget* parent)
{
    switch (kind) {
    case Kind::demo:
        return demoPanel(actions, parent);
    case Kind::choice:
        return choiceCard(actions, parent);
    case Kind::realRow:
        return realRow(real, actions, parent);
    case Kind::none:
        break;
    }
    return nullptr;
}

// Shared by the demo panel and the "Tester" button, so the demo keeps one colour before and after
// it is chosen.
QColor DashboardWorkspacePanel::orange()
{
    return QColor(0xEF, 0x6C, 0x00);
}

// Marks the "Vraies donnees" button, against the orange of the demo.
QColor DashboardWorkspacePanel::green()
{
    return QColor(0x2E, 0x7D, 0x32);
}

QColor DashboardWorkspacePanel::teal()
{
    return QColor(0x00, 0x89, 0x7B);
}

QColor DashboardWorkspacePanel::danger()
{
    return QColor(0xC6, 0x28, 0x28);
}
