/*
 * Builds the cards of the account screen as fresh widgets. The account, verification and sync
 * cards choose their wording from a State snapshot, while the deletion card is the same in every
 * state. No card is updated in place: a change shows once the caller builds new cards and swaps
 * them in. Clicks go straight to the callbacks the caller passed, and the context widget only
 * supplies theme colours.
 */
#include "pages/account/account_status_cards.h"

#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/compact_info_card.h"
#include "widgets/compact_status_chip.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

const QColor AccountStatusCards::kGreen(0x1E, 0x8E, 0x3E);
const QColor AccountStatusCards::kOrange(0xF5, 0x9E, 0x0B);
const QColor AccountStatusCards::kRed(0xDC, 0x26, 0x26);

namespace {

// Dims the theme's text colour in the label's own palette. The colour comes from `context`,
// because the new label has no parent yet to take a theme from.
QWidget* hintLine(const QString& text, int lines, const QWidget* context)
{
    auto* hint = new ElidingLabel(lines);
    hint->setFullText(text);
    QPalette palette = hint->palette();
    palette.setColor(QPalette::WindowText, ThemeColors::withOpacity(ThemeColors::onSurface(context), 0.6));
    hint->setPalette(palette);
    return hint;
}

// A card body: its widgets one under the other.
QWidget* bodyOf(const QList<QWidget*>& widgets)
{
    // Created without a parent: adding the widgets to the layout makes `body` their parent, so
    // they are deleted with it.
    auto* body = new QWidget;
    auto* column = columnLayout(body, {0, 4, 0, 0}, 6);
    for (QWidget* widget : widgets)
        column->addWidget(widget);
    return body;
}

QWidget* chip(const QString& label, LineIcon icon, const QColor& color)
{
    return new CompactStatusChip(label, lineIcon(icon, color), color);
}

// Returns the card it was given, so a card can be built and named in one expression.
QWidget* named(QWidget* card, const QString& name)
{
    card->setObjectName(name);
    return card;
}

} // namespace

// The connection keeps its own copy of `action`, so a temporary lambda may be passed, and it ends
// with the button. `action` must not be empty, since calling an empty std::function throws.
KindButton* AccountStatusCards::button(KindButton::Kind kind, LineIcon icon, const QString& label, const QString& name,
                                       const Action& action)
{
    auto* button = new KindButton(kind, icon, label);
    button->setObjectName(name);
    QObject::connect(button, &QPushButton::clicked, button, action);
    return button;
}

QWidget* AccountStatusCards::buttonRow(const QList<QWidget*>& buttons)
{
    auto* row = new QWidget;
    auto* line = rowLayout(row, {0, 4, 0, 0}, 8);
    // The stretch comes first and takes the spare width, which pushes the buttons right in list
    // order.
    line->addStretch(1);
    for (QWidget* button : buttons)
        line->addWidget(button);
    return row;
}

QWidget* AccountStatusCards::account(const State& state, QWidget* body, const QWidget* context)
{
    const QColor primary = ThemeColors::primary(context);
    // Only `linked` matters here: a verified account that is not linked still shows as local.
    auto* card = state.linked
        ? new CompactInfoCard(QStringLiteral("Compte Valdrino connecte"), QStringLiteral("Reconnu par Valdrino Core."),
                              lineIcon(LineIcon::cloudCheck, primary), body)
        : new CompactInfoCard(QStringLiteral("Compte local"), QStringLiteral("Local sur cet appareil."),
                              lineIcon(LineIcon::devices, primary), body);
    return named(card, QStringLiteral("accountCard"));
}

QWidget* AccountStatusCards::verification(const State& state, const Action& verify, const QWidget* context)
{
    const QColor primary = ThemeColors::primary(context);
    KindButton* request = button(KindButton::Kind::outlined, LineIcon::outbox, QStringLiteral("Verifier mon compte"),
                                 QStringLiteral("verifyAccountButton"), verify);
    // Stays enabled until the account is both verified and linked: for a verified but unlinked
    // one, the click still has the linking left to do.
    request->setEnabled(!(state.verified && state.linked));
    QWidget* body = bodyOf({state.verified ? chip(QStringLiteral("E-mail verifie"), LineIcon::check, kGreen)
                                           : chip(QStringLiteral("Verification necessaire"), LineIcon::warning, kOrange),
                            hintLine(QStringLiteral("Verification requise pour certaines actions sensibles."), 1, context),
                            buttonRow({request})});
    auto* card = state.verified
        ? new CompactInfoCard(QStringLiteral("Compte verifie"), QStringLiteral("E-mail confirme."),
                              lineIcon(LineIcon::verifiedUser, primary), body)
        : new CompactInfoCard(QStringLiteral("Compte non verifie"),
                              QStringLiteral("Confirmez le-mail pour debloquer les droits."),
                              lineIcon(LineIcon::mail, primary), body);
    return named(card, QStringLiteral("verificationCard"));
}

QWidget* AccountStatusCards::sync(const State& state, const Action& refresh, const Action& recover,
                                  const Action& activate, const QWidget* context)
{
    const QColor primary = ThemeColors::primary(context);
    // Demo mode overrides the link: linked and in demo gives false, so the card takes the
    // controlled title rather than the active one.
    const bool active = state.linked && !state.demo;
    // The chips get a widget of their own because bodyOf() stacks widgets, not layouts.
    auto* chips = new QWidget;
    auto* chipRow = new WrapLayout(6, chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    if (state.demo)
        chipRow->addWidget(chip(QStringLiteral("Demonstration active"), LineIcon::flask, kOrange));
    chipRow->addWidget(active ? chip(QStringLiteral("Active"), LineIcon::check, kGreen)
                              : chip(QStringLiteral("Non liee"), LineIcon::lock, kOrange));
    // The three buttons are the same in every state and are not disabled here; the callbacks
    // decide what a click does when the account is not linked.
    QWidget* body = bodyOf(
        {chips, hintLine(QStringLiteral("Seul un compte verifie et lie envoie vos donnees a Valdrino Core."), 1, context),
         buttonRow({button(KindButton::Kind::outlined, LineIcon::refresh, QStringLiteral("Sync"), QStringLiteral("syncButton"),
                           refresh),
                    button(KindButton::Kind::filled, LineIcon::cloudUpload, QStringLiteral("Recuperer"),
                           QStringLiteral("recoverButton"), recover),
                    button(KindButton::Kind::filled, LineIcon::sync, QStringLiteral("Activer sync"),
                           QStringLiteral("activateSyncButton"), activate)})});
    // Demo is tested first, so a linked account in demo mode gets the demo sentence, and the
    // advice to verify and link is left for an unlinked account outside demo.
    const QString subtitle = state.demo ? QStringLiteral("La synchronisation reste desactivee en mode demonstration.")
        : active ? QStringLiteral("Vos donnees locales se synchronisent avec Valdrino Core.")
                 : QStringLiteral("Verifiez votre e-mail puis liez le compte pour activer la synchronisation.");
    auto* card = active
        ? new CompactInfoCard(QStringLiteral("Synchronisation active"), subtitle, lineIcon(LineIcon::sync, primary), body)
        : new CompactInfoCard(QStringLiteral("Synchronisation controlee"), subtitle,
                              lineIcon(LineIcon::syncProblem, primary), body);
    return named(card, QStringLiteral("syncCard"));
}

// Asks for no confirmation itself, so the callbacks must ask before they delete or send anything.
QWidget* AccountStatusCards::deletion(const Action& deleteLocal, const Action& requestCore, const QWidget* context)
{
    KindButton* local = button(KindButton::Kind::outlined, LineIcon::broom, QStringLiteral("Supprimer local"),
                               QStringLiteral("deleteLocalButton"), deleteLocal);
    local->setAccent(kRed);
    KindButton* core = button(KindButton::Kind::filled, LineIcon::cloudOff, QStringLiteral("Demander Core"),
                              QStringLiteral("requestCoreDeletionButton"), requestCore);
    core->setAccent(kRed);
    QWidget* body = bodyOf(
        {hintLine(QStringLiteral("La suppression locale nettoie cet appareil. La demande Core est traitée par Valdrino."), 2,
                  context),
         buttonRow({local, core})});
    return named(new CompactInfoCard(QStringLiteral("Suppression compte"), QStringLiteral("Local ou demande Core."),
                                     lineIcon(LineIcon::broom, kRed), body),
                 QStringLiteral("deletionCard"));
}
