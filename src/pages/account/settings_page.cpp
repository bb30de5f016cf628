/*
 * Builds the settings screen as a scrolled column of cards and saves what the user changes through
 * a SettingsService. The constructor creates the cards, then syncBillingControllers() fills the
 * billing editors and rebuild() sets the selected, loading and locked states; a refresh from the
 * server later repeats both steps. The saving actions are coroutines that wait for the service,
 * check through a QPointer that the page still exists, and only then change its state and redraw.
 * rebuild() draws from the selected theme and currency, the two saving flags and the service's
 * admin code status.
 */
#include "pages/account/settings_page.h"

#include "core/network/connection_state.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/account/settings_theme_tile.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/message_loader_service.h"
#include "widgets/responsive_grid.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// One chip is made per code, in this order. The codes are compared exactly with the service's
// currency, so a stored code that is not in this list leaves every chip unchecked.
const QStringList SettingsPage::kCurrencies = {"FC", "USD", "EUR", "XOF", "CFA"};

namespace {

constexpr int kCardPadding = 16;

// Two decimals and a point whatever the locale, because QString::number() formats in the C locale:
// 16 gives "16.00" and 0 gives "0.00".
QString tvaText(double percent)
{
    return QString::number(percent, 'f', 2);
}

// Style sheets read an eight-digit colour as #AARRGGBB, the order HexArgb writes, so the opacity
// survives the trip through text. Opaque black becomes "#ff000000"; the default name() would drop
// the alpha.
QString settingsCssColor(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

} // namespace

SettingsPage::SettingsPage(QWidget* parent)
    : SettingsPage(SettingsService::instance(), parent)
{
}

// The service is kept by reference and has to outlive the page. Both theme members start from the
// same stored mode: the selected one follows the user's choices, while the opened one keeps the
// starting mode for leave() to compare with.
SettingsPage::SettingsPage(SettingsService& service, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_selectedTheme(service.themeMode())
    , m_openedTheme(service.themeMode())
    , m_selectedCurrency(service.currency())
{
    setObjectName(QStringLiteral("settingsPage"));
    const QColor ink = ThemeColors::onSurface(this);
    const QColor primary = ThemeColors::primary(this);
    // The six colours are passed to one arg() call, so their order must match %1 to %6. %2 (the
    // divider) and %3 (the primary colour) serve several rules. The colours are read once here, so
    // the text of this sheet does not follow a later theme change by itself.
    setStyleSheet(QStringLiteral(
        "QLineEdit, QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 10px; padding: 7px 10px; }"
        "QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %3; }"
        "QLineEdit { lineedit-password-character: 8226; }"
        "QPushButton#currencyChip { background: %4; border: 1px solid %2; border-radius: 13px; padding: 5px 14px;"
        " font-weight: 600; color: %5; }"
        "QPushButton#currencyChip:checked { background: %6; border: 1px solid %3; }")
            .arg(settingsCssColor(ThemeColors::withOpacity(ink, 0.04)), settingsCssColor(ThemeColors::withOpacity(ThemeColors::divider(this), 0.7)),
                settingsCssColor(primary), settingsCssColor(ThemeColors::card(this)), settingsCssColor(ink),
                settingsCssColor(ThemeColors::withOpacity(primary, 0.16))));

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("settingsColumn"));
    column->setMaximumWidth(kMaxContentWidth);
    auto* content = columnLayout(column, {16, 16, 16, 24}, 14);
    content->addWidget(header());
    content->addWidget(appearanceCard());
    content->addWidget(currencyCard());
    content->addWidget(billingCard());
    content->addWidget(adminCodeCard());
    content->addWidget(comfortCard());
    content->addWidget(closeRow());
    content->addStretch(1);

    auto* page = columnLayout(this, {0, 0, 0, 0}, 0);
    page->addWidget(titleBar());
    page->addWidget(centredScroll(column, QStringLiteral("settingsScroll")), 1);

    // Both calls use the editors, buttons and notes that the card methods create, so they have to
    // come after every card has been built. They show the locally known settings at once, without
    // waiting for the server.
    syncBillingControllers(m_service.facturation());
    rebuild();
    // After the first layout, not during construction.
    QTimer::singleShot(0, this, [this] { launchDetached(openingRefresh()); });
}

SettingsPage::~SettingsPage() = default;

// Leaves by popping the page, or by replacing the whole stack with a new dashboard. If the page
// opened in light mode and dark is now stored, the dashboard is rebuilt; if the user went back to
// light before leaving, the modes match again and a normal pop is enough, provided there is a page
// below.
void SettingsPage::leave()
{
    NavigationStack* stack = NavigationStack::of(this);
    // The pages below were drawn in the old theme, or there are none: the
    // user comes back to a fresh dashboard rather than a stale or empty page.
    const bool stale = m_service.themeMode() != m_openedTheme;
    if (stack != nullptr && (stale || !stack->canPop())) {
        // When the registry builds no dashboard, control falls through to close() rather than
        // pushing a null page. The push is a coroutine and this method is not, hence the detached
        // launch.
        if (QWidget* home = RouteKeyRegistry::instance().build(
                QStringLiteral("dashboard"), {ConnectionState::instance().serverMayAnswer()})) {
            launchDetached(stack->pushAndRemoveAll(home, QStringLiteral("dashboard")));
            return;
        }
    }
    close();
}

QWidget* SettingsPage::titleBar()
{
    auto* bar = new RoundedPanel;
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setRadius(0);
    bar->setColors(ThemeColors::surface(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 14, 20, 14);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("settingsBackButton"));
    back->setIcon(lineIcon(LineIcon::arrowBack, ThemeColors::onSurface(this)));
    back->setIconSize({20, 20});
    back->setToolTip(QStringLiteral("Retour"));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QToolButton::clicked, this, &SettingsPage::leave);
    row->addWidget(back);
    auto* title = plainLabel(QStringLiteral("Parametres"), 20, QFont::Bold, ThemeColors::onSurface(this), bar);
    title->setObjectName(QStringLiteral("titleBarLabel"));
    row->addWidget(title);
    row->addStretch(1);
    return bar;
}

QWidget* SettingsPage::header()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("settingsHeader"));
    auto* row = rowLayout(header, {0, 0, 0, 4}, 12);
    row->addWidget(iconLabel(lineIcon(LineIcon::sliders), 30, ThemeColors::primary(this), header), 0, Qt::AlignTop);
    row->addLayout(titleBlock(QStringLiteral("Parametres"), 22,
                       QStringLiteral("Personnalisez lapparence, la devise, les factures et les tickets POS de Tiravend."),
                       0.68, 4, header),
        1);
    return header;
}

// Common frame of the cards: icon, title and explanation on top, the given content below. Callers
// may pass a content widget without a parent, because adding it to the panel's layout makes the
// panel its parent and owner. The object name has to be set by the caller's argument, as the inner
// labels share the same names in each card.
QWidget* SettingsPage::card(const QString& objectName, const QIcon& icon, const QString& title,
    const QString& explanation, QWidget* content)
{
    auto* panel = new RoundedPanel;
    panel->setObjectName(objectName);
    panel->setRadius(18);
    panel->setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    auto* column = columnLayout(panel, {kCardPadding, kCardPadding, kCardPadding, kCardPadding}, 12);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(iconLabel(icon, 22, ThemeColors::primary(this), panel), 0, Qt::AlignTop);
    auto* texts = titleBlock(title, 16, explanation, 0.65, 2, panel);
    // titleBlock() has to give the title as item 0 and the explanation as item 1, even for an
    // empty explanation such as the admin code card's. That card later finds its label by the name
    // set here.
    texts->itemAt(0)->widget()->setObjectName(QStringLiteral("cardTitle"));
    texts->itemAt(1)->widget()->setObjectName(QStringLiteral("cardExplanation"));
    top->addLayout(texts, 1);
    column->addLayout(top);
    column->addWidget(content);
    return panel;
}

// The grid sees only the card's inner width, so the padding on both sides is taken off the
// threshold: with 700 for the card and 16 on each side, the grid changes over at 668.
QWidget* SettingsPage::appearanceCard()
{
    // The tiles sit side by side once the card, padding included, is 700 wide.
    auto* tiles = new ResponsiveGrid(3, kThemeWideWidth - 2 * kCardPadding, kGap);
    tiles->setObjectName(QStringLiteral("themeChoices"));
    tiles->addWidget(themeChoice(ThemeMode::system, QStringLiteral("Automatique"), QStringLiteral("Suit le telephone"),
        lineIcon(LineIcon::automatic)));
    tiles->addWidget(themeChoice(ThemeMode::light, QStringLiteral("Clair"), QStringLiteral("Interface lumineuse"),
        lineIcon(LineIcon::sun)));
    tiles->addWidget(themeChoice(ThemeMode::dark, QStringLiteral("Sombre"), QStringLiteral("Confort en faible lumiere"),
        lineIcon(LineIcon::moon)));
    return card(QStringLiteral("appearanceCard"), lineIcon(LineIcon::palette), QStringLiteral("Apparence"),
        QStringLiteral("Choisissez le mode qui vous fatigue le moins les yeux."), tiles);
}

// The tile is also recorded in m_themeTiles, which rebuild() walks to mark the selected one. A
// click does not select the tile itself; applyTheme() does so through rebuild() once the service
// has stored the mode.
SettingsThemeTile* SettingsPage::themeChoice(ThemeMode mode, const QString& label, const QString& line,
    const QIcon& icon)
{
    auto* tile = new SettingsThemeTile(mode, label, line, icon);
    tile->setObjectName(QStringLiteral("themeChoice_") + themeModeText(mode));
    connect(tile, &QAbstractButton::clicked, this, [this, mode] { launchDetached(applyTheme(mode)); });
    m_themeTiles.append(tile);
    return tile;
}

QWidget* SettingsPage::currencyCard()
{
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("currencyChoices"));
    auto* wrap = new WrapLayout(10, chips);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const QString& code : kCurrencies)
        wrap->addWidget(currencyChoice(code));
    return card(QStringLiteral("currencyCard"), lineIcon(LineIcon::currency), QStringLiteral("Devise"),
        QStringLiteral("La devise affichee dans les ventes, tickets et rapports."), chips);
}

QPushButton* SettingsPage::currencyChoice(const QString& code)
{
    auto* chip = new QPushButton(code);
    chip->setObjectName(QStringLiteral("currencyChip"));
    // rebuild() compares this property with the selected currency, so it does not depend on the
    // chip's visible text.
    chip->setProperty("currencyCode", code);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setIconSize(QSize(16, 16));
    // Tapping a chip, selected or not, applies its code; the check follows the result.
    connect(chip, &QPushButton::clicked, this, [this, chip, code] {
        // Qt has already toggled the chip when clicked arrives, so its check is put back to the
        // current selection first. With FC selected, a tap on USD checks USD and this line
        // unchecks it until applyCurrency() succeeds; a tap on FC unchecks FC and this line checks
        // it again.
        chip->setChecked(code == m_selectedCurrency);
        launchDetached(applyCurrency(code));
    });
    m_currencyChips.append(chip);
    return chip;
}

QLineEdit* SettingsPage::lineEditor(Qt::InputMethodHints hints)
{
    auto* editor = new QLineEdit;
    editor->setInputMethodHints(hints);
    return editor;
}

QPlainTextEdit* SettingsPage::multiLineEditor()
{
    auto* editor = new QPlainTextEdit;
    // Tab moves to the next field of the form instead of inserting a tab character into the text.
    editor->setTabChangesFocus(true);
    const int lineHeight = editor->fontMetrics().lineSpacing();
    // Room for two lines plus 24 pixels for the frame and padding: a line spacing of 18 gives a
    // height of 60. Longer text scrolls inside the editor.
    editor->setFixedHeight(2 * lineHeight + 24);
    return editor;
}

// Wraps an editor with its caption and an optional hint. The editor takes the given object name
// and the box takes the same name with "Field" added, so "tvaInput" sits in "tvaInputField". The
// box becomes the editor's parent through the layout.
QWidget* SettingsPage::field(const QString& label, QWidget* editor, const QString& objectName, const QString& hint)
{
    editor->setObjectName(objectName);
    auto* box = new QWidget;
    box->setObjectName(objectName + QStringLiteral("Field"));
    auto* column = columnLayout(box, {0, 0, 0, 0}, 4);
    const QColor ink = ThemeColors::onSurface(this);
    auto* caption = plainLabel(label, 12, QFont::DemiBold, ThemeColors::withOpacity(ink, 0.75), box);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    caption->setBuddy(editor);
    column->addWidget(caption);
    column->addWidget(editor);
    if (!hint.isEmpty()) {
        auto* note = plainLabel(hint, 11, QFont::Normal, ThemeColors::withOpacity(ink, 0.6), box);
        note->setObjectName(QStringLiteral("fieldHint"));
        note->setWordWrap(true);
        // Caps the hint at two text lines with 2 pixels to spare; a hint that wraps to more lines
        // is cut off.
        note->setMaximumHeight(2 * note->fontMetrics().lineSpacing() + 2);
        column->addWidget(note);
    }
    return box;
}

QWidget* SettingsPage::responsiveFields(const QList<QWidget*>& fields)
{
    auto* group = new ResponsiveGrid(2, kFieldsWideWidth, kGap);
    for (QWidget* widget : fields)
        group->addWidget(widget);
    return group;
}

// Creates the editors that syncBillingControllers() fills and saveBillingSettings() reads. A new
// billing field needs an editor here and a line in both of those methods, otherwise it is shown
// empty or its value is lost on saving.
QWidget* SettingsPage::billingCard()
{
    m_nomCtrl = lineEditor();
    m_telephoneCtrl = lineEditor(Qt::ImhDialableCharactersOnly);
    m_adresseCtrl = lineEditor();
    m_emailCtrl = lineEditor(Qt::ImhEmailCharactersOnly);
    m_idNatCtrl = lineEditor();
    m_rccmCtrl = lineEditor();
    m_nifCtrl = lineEditor();
    m_tvaCtrl = lineEditor(Qt::ImhFormattedNumbersOnly);
    m_piedCtrl = multiLineEditor();
    m_signatureFactureCtrl = multiLineEditor();
    m_signatureTicketCtrl = multiLineEditor();

    auto* form = new QWidget;
    auto* column = columnLayout(form, {0, 0, 0, 0}, kGap);
    auto* identity = responsiveFields({
        field(QStringLiteral("Nom etablissement"), m_nomCtrl, QStringLiteral("nomInput")),
        field(QStringLiteral("Telephone"), m_telephoneCtrl, QStringLiteral("telephoneInput")),
        field(QStringLiteral("Adresse"), m_adresseCtrl, QStringLiteral("adresseInput")),
        field(QStringLiteral("Email"), m_emailCtrl, QStringLiteral("emailInput")),
        field(QStringLiteral("ID Nat"), m_idNatCtrl, QStringLiteral("idNatInput")),
        field(QStringLiteral("RCCM"), m_rccmCtrl, QStringLiteral("rccmInput")),
        field(QStringLiteral("NIF"), m_nifCtrl, QStringLiteral("nifInput")),
        field(QStringLiteral("TVA %"), m_tvaCtrl, QStringLiteral("tvaInput"),
            QStringLiteral("Mettre 0 si aucune TVA ne doit etre appliquee.")),
    });
    identity->setObjectName(QStringLiteral("billingIdentityFields"));
    column->addWidget(identity);
    column->addWidget(field(QStringLiteral("Pied de facture"), m_piedCtrl, QStringLiteral("piedInput")));
    auto* signatures = responsiveFields({
        field(QStringLiteral("Signature facture"), m_signatureFactureCtrl, QStringLiteral("signatureFactureInput")),
        field(QStringLiteral("Signature ticket POS"), m_signatureTicketCtrl, QStringLiteral("signatureTicketInput")),
    });
    signatures->setObjectName(QStringLiteral("billingSignatureFields"));
    column->addWidget(signatures);

    m_saveBillingButton = new AppButton(QStringLiteral("Enregistrer facturation"));
    m_saveBillingButton->setObjectName(QStringLiteral("saveBillingButton"));
    m_saveBillingButton->setIcon(lineIcon(LineIcon::save, ThemeColors::onPrimary(this)));
    m_saveBillingButton->setPadding(QMargins(14, 8, 14, 8));
    // The button receives the task itself, not a detached run, so the outcome of the save goes
    // back to the button.
    m_saveBillingButton->setAsyncAction([this] { return saveBillingSettings(); });
    column->addWidget(m_saveBillingButton, 0, Qt::AlignRight);

    return card(QStringLiteral("billingCard"), lineIcon(LineIcon::receipt), QStringLiteral("Entete facture & ticket POS"),
        QStringLiteral("Ces informations apparaissent sur les factures, tickets POS et exports PDF."), form);
}

// Builds both states of the card, the form for choosing a code and the note saying it is locked,
// and puts them in one column. rebuild() shows exactly one of them, so switching state needs no
// new widgets.
QWidget* SettingsPage::adminCodeCard()
{
    const auto codeEditor = [this] {
        // The hints only steer on-screen keyboards and input methods; the validator below is what
        // keeps letters from a physical keyboard out.
        QLineEdit* editor = lineEditor(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        editor->setEchoMode(QLineEdit::Password);
        editor->setMaxLength(4);
        // Accepts zero to four digits, so a half-typed or cleared field stays valid while editing.
        // The exact length is checked in configureAdminCode(). The editor is the validator's
        // parent and deletes it.
        editor->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), editor));
        return editor;
    };
    m_adminCodeCtrl = codeEditor();
    m_adminCodeConfirmCtrl = codeEditor();

    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("adminCodeForm"));
    auto* column = columnLayout(form, {0, 0, 0, 0}, kGap);
    column->addWidget(responsiveFields({
        field(QStringLiteral("Code a 4 chiffres"), m_adminCodeCtrl, QStringLiteral("adminCodeInput")),
        field(QStringLiteral("Confirmer le code"), m_adminCodeConfirmCtrl, QStringLiteral("adminCodeConfirmInput")),
    }));
    auto* note = plainLabel(QStringLiteral("Apres validation, le code sera hache cote serveur, jamais affiche en clair et "
                                           "non modifiable depuis lapplication."),
        12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.68), form);
    note->setWordWrap(true);
    column->addWidget(note);
    m_adminCodeButton = new AppButton(QStringLiteral("Definir et verrouiller"));
    m_adminCodeButton->setObjectName(QStringLiteral("configureAdminCodeButton"));
    m_adminCodeButton->setIcon(lineIcon(LineIcon::lock, ThemeColors::onPrimary(this)));
    m_adminCodeButton->setPadding(QMargins(14, 8, 14, 8));
    m_adminCodeButton->setAsyncAction([this] { return configureAdminCode(); });
    column->addWidget(m_adminCodeButton, 0, Qt::AlignRight);

    auto* locked = new RoundedPanel;
    locked->setObjectName(QStringLiteral("adminCodeLockedNote"));
    const QColor primary = ThemeColors::primary(this);
    locked->setColors(ThemeColors::withOpacity(primary, 0.1), ThemeColors::withOpacity(primary, 0.3));
    locked->setRadius(14);
    auto* lockedRow = rowLayout(locked, {14, 12, 14, 12}, 10);
    lockedRow->addWidget(iconLabel(lineIcon(LineIcon::lock), 20, primary, locked), 0, Qt::AlignTop);
    auto* lockedText = plainLabel(QStringLiteral("Le code a 4 chiffres est configure et verrouille. Il nest jamais affiche "
                                                 "ni conserve en clair dans Tiravend."),
        13, QFont::Bold, ThemeColors::onSurface(this), locked);
    lockedText->setWordWrap(true);
    lockedRow->addWidget(lockedText, 1);

    // Kept as members because rebuild() toggles their visibility each time it runs.
    m_adminCodeForm = form;
    m_adminCodeLockedNote = locked;
    auto* states = new QWidget;
    states->setObjectName(QStringLiteral("adminCodeStates"));
    auto* stateColumn = new QVBoxLayout(states);
    stateColumn->setContentsMargins(0, 0, 0, 0);
    stateColumn->addWidget(form);
    stateColumn->addWidget(locked);
    QWidget* panel = card(QStringLiteral("adminCodeCard"), lineIcon(LineIcon::shield), QStringLiteral("Code administrateur"),
        QString(), states);
    // The card was given an empty explanation because its wording depends on whether a code is
    // configured. The label is looked up here so that rebuild() can write the right sentence.
    m_adminCodeExplanation = panel->findChild<QLabel*>(QStringLiteral("cardExplanation"));
    return panel;
}

QWidget* SettingsPage::comfortCard()
{
    auto* text = plainLabel(QStringLiteral("Les reglages sont enregistres sur cet appareil. La devise, le mode sombre et les "
                                           "parametres facture restent disponibles meme quand la connexion est instable."),
        13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.8), this);
    text->setWordWrap(true);
    return card(QStringLiteral("comfortCard"), lineIcon(LineIcon::devices), QStringLiteral("Confort dutilisation"),
        QStringLiteral("Les pages sont pensees pour mobile, tablette et desktop."), text);
}

QWidget* SettingsPage::closeRow()
{
    auto* button = new AppButton(QStringLiteral("Fermer"));
    button->setObjectName(QStringLiteral("closeButton"));
    button->setIcon(lineIcon(LineIcon::check, ThemeColors::primary(this)));
    button->setType(AppButtonType::secondary);
    button->setPadding(QMargins(14, 8, 14, 8));
    // Same exit as the back arrow in the title bar, so a changed theme is handled alike from both
    // buttons.
    button->setAction([this] { leave(); });
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(button);
    return row;
}

// Asks the service to refresh the billing settings from the server, then writes them into the
// editors and redraws, which also updates the admin code card. The finished signal comes last, so
// a listener finds the page already up to date. It is not emitted if the page has gone or the
// refresh throws.
QCoro::Task<> SettingsPage::openingRefresh()
{
    QPointer self(this);
    SettingsService& service = m_service;
    co_await service.refreshFacturationFromServer();
    if (!self)
        co_return;
    syncBillingControllers(service.facturation());
    rebuild();
    emit openingRefreshFinished();
}

// The selection changes only after the service has stored the mode. If storing throws, the lines
// below are skipped, the previous tile stays selected and no success message appears.
QCoro::Task<> SettingsPage::applyTheme(ThemeMode mode)
{
    QPointer self(this);
    co_await m_service.setThemeMode(mode);
    if (!self)
        co_return;
    m_selectedTheme = mode;
    rebuild();
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Apparence mise a jour"));
}

// The code is taken by value because the coroutine still needs it after the wait, when a reference
// to the caller's string might no longer be valid.
QCoro::Task<> SettingsPage::applyCurrency(QString code)
{
    QPointer self(this);
    SettingsService& service = m_service;
    co_await service.setCurrency(code);
    if (!self)
        co_return;
    m_selectedCurrency = code;
    rebuild();
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Devise mise a jour"));
}

QCoro::Task<> SettingsPage::saveBillingSettings()
{
    // A rate that cannot be read is refused, never saved as 0.
    const std::optional<double> tva = FacturationSettings::readTvaPercent(m_tvaCtrl->text());
    // Leaves before the saving flag is set, so a refused rate neither puts the button in its
    // loading state nor sends anything to the service. The editors keep what the user typed.
    if (!tva) {
        AppFeedbackService::instance().showToast(
            this, QStringLiteral("TVA % invalide : saisissez un nombre entre 0 et 100."), FeedbackType::warning);
        co_return;
    }
    QPointer self(this);
    m_savingBilling = true;
    rebuild();
    // Ends the loading state on every way out of the coroutine: success, an exception from the
    // service, or the early return. It captures its own QPointer and not this, since the page may
    // be destroyed during the wait and the guard would then run on a dead object. On success it
    // runs after the message is shown.
    const auto restore = qScopeGuard([self] {
        if (self) {
            self->m_savingBilling = false;
            self->rebuild();
        }
    });

    // The new record starts empty, so the values this form does not edit have to be carried over
    // from the current one. Everything is read from the editors before the wait, which makes the
    // saved record the form as it stood at the click.
    const FacturationSettings current = m_service.facturation();
    FacturationSettings next;
    next.etablissementNom = m_nomCtrl->text().trimmed();
    next.adresse = m_adresseCtrl->text().trimmed();
    next.telephone = m_telephoneCtrl->text().trimmed();
    next.email = m_emailCtrl->text().trimmed();
    next.idNat = m_idNatCtrl->text().trimmed();
    next.rccm = m_rccmCtrl->text().trimmed();
    next.nif = m_nifCtrl->text().trimmed();
    next.tvaPercent = *tva;
    next.piedFacture = m_piedCtrl->toPlainText().trimmed();
    next.signatureFacture = m_signatureFactureCtrl->toPlainText().trimmed();
    next.signatureTicket = m_signatureTicketCtrl->toPlainText().trimmed();
    // The currency and the code's status are not edited here.
    next.devise = current.devise;
    next.adminCodeConfigured = current.adminCodeConfigured;
    next.adminCodeLocked = current.adminCodeLocked;
    next.adminCodeConfiguredAt = current.adminCodeConfiguredAt;

    SettingsService& service = m_service;
    co_await service.setFacturation(std::move(next), true);
    if (!self)
        co_return;
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Parametres de facturation enregistres"));
}

QCoro::Task<> SettingsPage::configureAdminCode()
{
    const QString code = m_adminCodeCtrl->text().trimmed();
    const QString confirmation = m_adminCodeConfirmCtrl->text().trimmed();
    // Refused input: the screen's own sentence, as a warning toast.
    if (!SettingsService::isWellFormedAdminCode(code)) {
        AppFeedbackService::instance().showToast(
            this, QStringLiteral("Le code doit contenir exactement 4 chiffres."), FeedbackType::warning);
        co_return;
    }
    // Compared only once the code is known to be well formed: "12" typed twice gets the message
    // about four digits, while "1234" against "1243" gets this one. Both refusals return before
    // the loader and the saving flag are set.
    if (confirmation != code) {
        AppFeedbackService::instance().showToast(
            this, QStringLiteral("Les deux codes ne correspondent pas."), FeedbackType::warning);
        co_return;
    }

    QPointer self(this);
    m_savingAdminCode = true;
    rebuild();
    MessageLoaderService::instance().showLoader(this, QStringLiteral("Configuration securisee du code..."));
    SettingsService& service = m_service;
    // The exception is stored rather than handled in the catch block, so that hiding the loader
    // and clearing the flag are written once and happen before either the error card or the
    // success message.
    std::exception_ptr failure;
    try {
        co_await service.configureAdminCode(code, confirmation);
    } catch (...) {
        // Shown to the user in the error card below.
        failure = std::current_exception();
    }
    // Comes before the check on the page because the loader belongs to a shared service: it must
    // be taken down even when the page was destroyed during the wait.
    MessageLoaderService::instance().hideLoader();
    if (!self)
        co_return;
    m_savingAdminCode = false;
    if (failure) {
        rebuild();
        // Rethrown only to recover its type. A std::exception is passed on as it is; anything else
        // carries no text to show, so the service's general failure message is used. The typed
        // codes stay in the editors for another try.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            // Shown to the user in the error card.
            AppFeedbackService::instance().showError(this, error);
        } catch (...) {
            // Shown to the user in the error card.
            AppFeedbackService::instance().showError(this, SettingsService::kAdminCodeFailedMessage);
        }
        co_return;
    }
    // The code is wiped from both editors as soon as it has been accepted. The rebuild() that
    // follows reads the service again and swaps the form for the locked note if the code is now
    // reported as configured.
    m_adminCodeCtrl->clear();
    m_adminCodeConfirmCtrl->clear();
    rebuild();
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Code administrateur configure et verrouille."));
}

// Overwrites the text of every billing editor with the given settings, including anything typed
// since the last call. The theme tiles, the currency chips and the admin code editors are left as
// they are.
void SettingsPage::syncBillingControllers(const FacturationSettings& settings)
{
    m_nomCtrl->setText(settings.etablissementNom);
    m_adresseCtrl->setText(settings.adresse);
    m_telephoneCtrl->setText(settings.telephone);
    m_emailCtrl->setText(settings.email);
    m_idNatCtrl->setText(settings.idNat);
    m_rccmCtrl->setText(settings.rccm);
    m_nifCtrl->setText(settings.nif);
    m_tvaCtrl->setText(tvaText(settings.tvaPercent));
    m_piedCtrl->setPlainText(settings.piedFacture);
    m_signatureFactureCtrl->setPlainText(settings.signatureFacture);
    m_signatureTicketCtrl->setPlainText(settings.signatureTicket);
}

// Brings the existing widgets in line with the page's state without creating any, so it can be
// called as often as needed. Call it after each change to a selection or a saving flag; it does
// not touch the text in the editors.
void SettingsPage::rebuild()
{
    for (SettingsThemeTile* tile : std::as_const(m_themeTiles))
        tile->setSelected(tile->mode() == m_selectedTheme);
    for (QPushButton* chip : std::as_const(m_currencyChips)) {
        const bool selected = chip->property("currencyCode").toString() == m_selectedCurrency;
        // setChecked() does not emit clicked, so redrawing the chips cannot start applyCurrency()
        // again.
        chip->setChecked(selected);
        chip->setIcon(lineIcon(selected ? LineIcon::check : LineIcon::money,
            selected ? ThemeColors::primary(this) : ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7)));
    }
    // Each flag holds only its own button.
    m_saveBillingButton->setLoading(m_savingBilling);
    m_adminCodeButton->setLoading(m_savingAdminCode);

    // Read from the service at each call and not cached in the page, so the card follows the
    // service after a refresh or after configureAdminCode(). The form is visible only while no
    // code is configured, and the explanation changes with it.
    const bool configured = m_service.facturation().adminCodeConfigured;
    m_adminCodeForm->setVisible(!configured);
    m_adminCodeLockedNote->setVisible(configured);
    m_adminCodeExplanation->setText(configured
            ? QStringLiteral("Protection des annulations de ventes.")
            : QStringLiteral("Definissez-le une seule fois pour proteger les annulations de ventes."));
}

// Asks the enclosing navigation stack to pop and does nothing when the page is not in one. It
// hides QWidget::close(), which is not virtual, so a call through a QWidget pointer reaches Qt's
// version and not this one.
void SettingsPage::close()
{
    if (NavigationStack* stack = NavigationStack::of(this))
        stack->maybePop();
}
