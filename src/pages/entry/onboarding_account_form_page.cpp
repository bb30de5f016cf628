/*
 * Lays out a scrolling form under an app bar, validates what is typed and turns it into a local
 * account, a session and a queued server request. The constructor builds the widgets first, then
 * fills the organisation cards from the default options and starts a fetch whose answer rebuilds
 * them. Card clicks and the sector sheet write the chosen values into members, which submit()
 * copies together with the field texts before its first wait. The long operations are coroutines
 * started detached, so each holds a QPointer and tests it after a wait before touching the page.
 * While m_saving is set, an overlay covers the form and close() does nothing.
 */
#include "pages/entry/onboarding_account_form_page.h"

#include "core/auth/local_account_keys.h"
#include "core/auth/local_account_service.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "pages/entry/login_entry.h"
#include "pages/entry/organization_card.h"
#include "pages/entry/sector_search_sheet.h"
#include "services/local_subscription_account_coordinator.h"
#include "services/plan_catalog_service.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Fills the token place of the session that submit() enters, since no server has answered for the
// account at that point.
const QString kLocalPendingToken = QStringLiteral("local_pending_verification");

std::optional<QString> requiredCheck(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Champ obligatoire.");
    return std::nullopt;
}

std::optional<QString> emailCheck(const QString& text)
{
    const QString value = text.trimmed();
    if (value.isEmpty())
        return QStringLiteral("E-mail obligatoire.");
    if (!value.contains(QLatin1Char('@')) || !value.contains(QLatin1Char('.')))
        return QStringLiteral("E-mail invalide.");
    return std::nullopt;
}

// Counts the text as typed, spaces included, because submit() hands the password on untrimmed.
// Five characters are refused, six pass.
std::optional<QString> passwordCheck(const QString& text)
{
    if (text.size() < 6)
        return QStringLiteral("Minimum 6 caracteres.");
    return std::nullopt;
}

// Turns a false result from a preference write into an exception, so that submit() stops there and
// reports it through the same catch block as its other failures.
void require(bool written)
{
    if (!written)
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}

} // namespace

OnboardingAccountFormPage::OnboardingAccountFormPage(SessionEntryService& sessions, QWidget* parent)
    : QWidget(parent)
    , m_sessions(sessions)
{
    setObjectName(QStringLiteral("onboardingAccountFormPage"));
    auto* column = columnLayout(this, {0, 0, 0, 0}, 0);
    column->addWidget(buildAppBar());

    column->addWidget(centredScroll(buildForm(), QStringLiteral("accountFormScroll")), 1);

    // The layer belongs to no layout, which lets it lie over the bar and the form; resizeEvent()
    // and setSaving() therefore have to give it its size.
    m_savingLayer = new QWidget(this);
    m_savingLayer->setObjectName(QStringLiteral("accountFormSavingLayer"));
    m_savingLayer->setAttribute(Qt::WA_StyledBackground);
    m_savingLayer->setStyleSheet(QStringLiteral("#accountFormSavingLayer { background: %1; }")
                                     .arg(ThemeColors::withOpacity(ThemeColors::surface(this), 0.82).name(QColor::HexArgb)));
    auto* layerColumn = new QVBoxLayout(m_savingLayer);
    layerColumn->addStretch(1);
    auto* spinner = new CircularProgress(40, 4, m_savingLayer);
    spinner->setColor(ThemeColors::primary(this));
    layerColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* layerText = plainLabel(QStringLiteral("Creation du compte..."), 15, QFont::DemiBold,
                                 ThemeColors::onSurface(this), m_savingLayer);
    layerText->setObjectName(QStringLiteral("accountFormSavingText"));
    layerColumn->addWidget(layerText, 0, Qt::AlignHCenter);
    layerColumn->addStretch(1);
    m_savingLayer->hide();

    // Leaving the form saves nothing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits Escape to the moments when the focus is on this page or one of its children, so the
    // shortcut does not act for other widgets of the same window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &OnboardingAccountFormPage::close);

    // Needs buildForm() to have run, as it uses the card column, the fields and the submit button.
    // Applying the defaults now gives the user a usable choice before the fetch ends, or if it
    // fails.
    applyOptions(m_options);
    launchDetached(loadOptions());
}

OnboardingAccountFormPage::~OnboardingAccountFormPage() = default;

// Works on the lower-case label: "Café & Bar" becomes "caf_bar", the accented letter, the spaces
// and the "&" forming one run. A run at the end also leaves its mark, so "Restaurant (bio)" gives
// "restaurant_bio_".
QString OnboardingAccountFormPage::sectorCode(const QString& label)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    return label.toLower().replace(others, QStringLiteral("_"));
}

void OnboardingAccountFormPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_savingLayer->setGeometry(rect());
}

QWidget* OnboardingAccountFormPage::buildAppBar()
{
    auto* bar = new RoundedPanel;
    bar->setObjectName(QStringLiteral("accountFormAppBar"));
    bar->setRadius(0);
    bar->setColors(ThemeColors::surface(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 20, 10);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("accountFormBack"));
    back->setIcon(lineIcon(LineIcon::arrowBack, ThemeColors::onSurface(this)));
    back->setToolTip(QStringLiteral("Retour"));
    back->setAutoRaise(true);
    // Without a focus policy the button stays out of the Tab chain, and clicking it does not take
    // the focus from the field being edited.
    back->setFocusPolicy(Qt::NoFocus);
    connect(back, &QToolButton::clicked, this, &OnboardingAccountFormPage::close);
    row->addWidget(back);
    row->addWidget(plainLabel(QStringLiteral("Creer le compte"), 20, QFont::Bold, ThemeColors::onSurface(this), bar));
    row->addStretch(1);
    return bar;
}

QWidget* OnboardingAccountFormPage::section(const QString& title, const QString& line)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("accountFormSection"));
    auto* column = columnLayout(box, {0, 10, 0, 2}, 2);
    column->addWidget(plainLabel(title, 17, QFont::Bold, ThemeColors::onSurface(this), box));
    auto* sub = plainLabel(line, 13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.65), box);
    sub->setWordWrap(true);
    column->addWidget(sub);
    return box;
}

FormTextField* OnboardingAccountFormPage::textField(const QString& label, const QString& objectName)
{
    auto* field = new FormTextField(label, QString(), LineIcon::person);
    field->setObjectName(objectName);
    return field;
}

// Creates the fields that submit(), refreshTabOrder() and setSaving() use without a null test, so
// it has to run before any of them. The widgets start without a parent and receive the form as
// theirs when they join its layout.
QWidget* OnboardingAccountFormPage::buildForm()
{
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("accountForm"));
    form->setMaximumWidth(640);
    auto* column = columnLayout(form, {20, 12, 20, 28}, 10);

    column->addWidget(section(QStringLiteral("1. Identite"), QStringLiteral("Nom du proprietaire et nom commercial.")));
    m_firstName = textField(QStringLiteral("Prenom"), QStringLiteral("accountFirstName"));
    m_lastName = textField(QStringLiteral("Nom"), QStringLiteral("accountLastName"));
    m_businessName = new FormTextField(QStringLiteral("Nom du commerce"), QString(), LineIcon::storefront);
    m_businessName->setObjectName(QStringLiteral("accountBusinessName"));
    for (FormTextField* field : {m_firstName, m_lastName, m_businessName})
        field->setCheck(requiredCheck);
    auto* names = new QHBoxLayout;
    names->setSpacing(12);
    names->addWidget(m_firstName, 1);
    names->addWidget(m_lastName, 1);
    column->addLayout(names);
    column->addWidget(m_businessName);

    column->addWidget(section(QStringLiteral("2. Organisation"),
                              QStringLiteral("Type requis, secteur facultatif mais conseille.")));
    // Left empty here and filled by applyOptions(). Having a layout of their own lets the cards be
    // replaced later without disturbing their place between the section title and the sector tile.
    m_cardColumn = new QVBoxLayout;
    m_cardColumn->setSpacing(8);
    column->addLayout(m_cardColumn);
    m_sectorTile = new QPushButton;
    m_sectorTile->setObjectName(QStringLiteral("accountSectorTile"));
    m_sectorTile->setIcon(lineIcon(LineIcon::storefront, ThemeColors::primary(this)));
    m_sectorTile->setMinimumHeight(46);
    m_sectorTile->setCursor(Qt::PointingHandCursor);
    m_sectorTile->setLayoutDirection(Qt::LeftToRight);
    connect(m_sectorTile, &QPushButton::clicked, this, [this] { launchDetached(selectSector()); });
    column->addWidget(m_sectorTile);
    refreshSectorTile();

    column->addWidget(section(QStringLiteral("3. Contact et securite"),
                              QStringLiteral("Le-mail servira a la verification Valdrino.")));
    // The phone gets no check in this form, unlike the other fields. The input hint speaks to the
    // input method, such as an on-screen keyboard, and is not a validation.
    m_phone = new FormTextField(QStringLiteral("Telephone / WhatsApp"), QString(), LineIcon::headset);
    m_phone->setObjectName(QStringLiteral("accountPhone"));
    m_phone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_email = new FormTextField(QStringLiteral("E-mail"), QString(), LineIcon::mail);
    m_email->setObjectName(QStringLiteral("accountEmail"));
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_email->setCheck(emailCheck);
    m_password = new FormTextField(QStringLiteral("Mot de passe"), QString(), LineIcon::lock);
    m_password->setObjectName(QStringLiteral("accountPassword"));
    m_password->setCheck(passwordCheck);
    m_confirmation = new FormTextField(QStringLiteral("Confirmer le mot de passe"), QString(), LineIcon::lock);
    m_confirmation->setObjectName(QStringLiteral("accountPasswordConfirmation"));
    // Reads the password when the check runs, not when it is set, so a password changed after the
    // confirmation was typed is caught when submit() validates again. The comparison is exact,
    // with case and spaces counting.
    m_confirmation->setCheck([this](const QString& text) -> std::optional<QString> {
        if (text != m_password->text())
            return QStringLiteral("Les mots de passe ne correspondent pas.");
        return std::nullopt;
    });
    for (FormTextField* field : {m_password, m_confirmation})
        field->edit()->setEchoMode(QLineEdit::Password);
    for (FormTextField* field : {m_phone, m_email, m_password, m_confirmation})
        column->addWidget(field);

    m_terms = new QCheckBox(QStringLiteral("Jaccepte les conditions dutilisation Valdrino."));
    m_terms->setObjectName(QStringLiteral("accountTerms"));
    connect(m_terms, &QCheckBox::toggled, this, [this](bool checked) { m_acceptedTerms = checked; });
    column->addWidget(m_terms);

    m_submit = new AppButton(QStringLiteral("Creer mon compte"));
    m_submit->setObjectName(QStringLiteral("accountSubmit"));
    m_submit->setMinimumHeight(54);
    m_submit->setAction([this] { launchDetached(submit()); });
    column->addWidget(m_submit);

    auto* note = plainLabel(QStringLiteral("Vos donnees restent utilisables sur cet appareil des la creation. La "
                                           "confirmation serveur et certains services connectes dependent de la "
                                           "verification de votre e-mail."),
                            12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6), form);
    note->setObjectName(QStringLiteral("accountFormNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    column->addStretch(1);
    return form;
}

// The fetched value is applied after the try block, once the page is known to exist. The catalogue
// service is a local of the coroutine, so it lives until its request has ended even if the page is
// closed meanwhile.
QCoro::Task<> OnboardingAccountFormPage::loadOptions()
{
    QPointer<OnboardingAccountFormPage> self(this);
    std::optional<OnboardingOptions> fetched;
    try {
        PlanCatalogService catalog;
        fetched = co_await catalog.fetchOnboardingOptions();
    } catch (...) {
        // The built-in options stay.
        logSwallowedFailure("ONBOARDING_OPTIONS_FAILED", currentExceptionMessage().toUtf8().constData());
    }
    if (!self)
        co_return;
    if (fetched)
        applyOptions(*fetched);
    // Set after a failure too: it tells that waiting is over, not that new options arrived.
    m_optionsDone = true;
}

// Replaces the cards with one for each type in the given options, then restores a selection. The
// old cards are deleted at once, which suits the constructor and loadOptions(); a call from a
// card's own click would destroy the sender while its signal is still running.
void OnboardingAccountFormPage::applyOptions(const OnboardingOptions& options)
{
    m_options = options;
    for (OrganizationCard* card : std::as_const(m_cards))
        delete card;
    m_cards.clear();
    for (const OrganizationTypeOption& type : m_options.organizationTypes) {
        auto* card = new OrganizationCard(type);
        // The code and label are captured as copies, because the type is a reference into
        // m_options, which a later call overwrites.
        connect(card, &QAbstractButton::clicked, this,
                [this, code = type.code, label = type.label] { selectOrganization(code, label); });
        m_cardColumn->addWidget(card);
        // Has to follow addWidget(): the layout gives the card its parent, and a widget shown
        // without one would open as a window. The call matters when the options arrive with the
        // page already visible.
        card->show();
        m_cards << card;
    }
    // A choice made before the fetch ended survives if its code is still offered; otherwise the
    // first type is taken. With "entreprise" selected and a list of only "cabinet_comptable", the
    // latter becomes selected. An empty list keeps the current code and label, with no card to
    // show them.
    const bool known = std::any_of(m_options.organizationTypes.begin(), m_options.organizationTypes.end(),
                                   [this](const OrganizationTypeOption& type) { return type.code == m_organizationType; });
    if (!known && !m_options.organizationTypes.isEmpty())
        selectOrganization(m_options.organizationTypes.first().code, m_options.organizationTypes.first().label);
    else
        selectOrganization(m_organizationType, m_organizationLabel);
    refreshTabOrder();
}

// Keeps the choice single by comparing each card with the code, so selecting one clears the
// others. The two members, not the cards, are what submit() reads.
void OnboardingAccountFormPage::selectOrganization(const QString& code, const QString& label)
{
    m_organizationType = code;
    m_organizationLabel = label;
    for (OrganizationCard* card : std::as_const(m_cards))
        card->setSelected(card->option().code == code);
}

// Runs after each rebuild because new cards would otherwise follow the submit button in the focus
// order, having been created last. Neighbours are linked in pairs: three cards make a chain of 13
// widgets and 12 links.
void OnboardingAccountFormPage::refreshTabOrder()
{
    QList<QWidget*> chain = {m_firstName->edit(), m_lastName->edit(), m_businessName->edit()};
    for (OrganizationCard* card : std::as_const(m_cards))
        chain << card;
    chain << m_sectorTile << m_phone->edit() << m_email->edit() << m_password->edit() << m_confirmation->edit()
          << m_terms << m_submit;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

// Shows the chosen label at full opacity, or the invitation to choose at 0.55 so that it reads as
// a placeholder.
void OnboardingAccountFormPage::refreshSectorTile()
{
    const QColor ink = ThemeColors::onSurface(this);
    m_sectorTile->setText(m_selectedSector.value_or(QStringLiteral("Rechercher ou choisir un secteur")));
    m_sectorTile->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 12px; color: %1; }")
                                    .arg(ThemeColors::withOpacity(ink, m_selectedSector ? 1.0 : 0.55).name(QColor::HexArgb)));
}

QCoro::Task<> OnboardingAccountFormPage::selectSector()
{
    QPointer<OnboardingAccountFormPage> self(this);
    const std::optional<QString> chosen = co_await SectorSearchSheet::pick(this, m_options.sectors);
    // A sheet closed without an answer leaves the earlier sector in place.
    if (!self || !chosen)
        co_return;
    m_selectedSector = *chosen;
    refreshSectorTile();
}

// Called with true before the first wait of submit() and with false at its end. The geometry is
// set again and the layer raised so that it covers the page at its current size, above its
// siblings.
void OnboardingAccountFormPage::setSaving(bool saving)
{
    m_saving = saving;
    m_submit->setLoading(saving);
    m_submit->setText(saving ? QStringLiteral("Creation...") : QStringLiteral("Creer mon compte"));
    m_terms->setEnabled(!saving);
    m_savingLayer->setGeometry(rect());
    m_savingLayer->setVisible(saving);
    if (saving)
        m_savingLayer->raise();
}

void OnboardingAccountFormPage::snack(const QString& message)
{
    AppFeedbackService::instance().showToast(this, message, FeedbackType::info,
                                             {.duration = std::chrono::milliseconds(kSnackMs)});
}

// Shared by Escape and the back button. Refusing while saving keeps the user from leaving halfway
// through the account's creation; outside a navigation stack nothing happens.
void OnboardingAccountFormPage::close()
{
    if (m_saving)
        return;
    if (NavigationStack* stack = NavigationStack::of(this))
        stack->maybePop();
}

// Checks the terms, then the fields, and only then locks the form. The account is saved before the
// session is entered, and the server request is queued last. If the page disappears during a wait,
// these steps still go on and only the messages and the navigation are dropped.
QCoro::Task<> OnboardingAccountFormPage::submit()
{
    if (!m_acceptedTerms) {
        snack(QString::fromLatin1(kTermsMessage));
        co_return;
    }
    bool valid = true;
    for (FormTextField* field : {m_firstName, m_lastName, m_businessName, m_phone, m_email, m_password, m_confirmation})
        valid = field->validate() && valid;
    if (!valid)
        co_return;
    setSaving(true);

    QPointer<OnboardingAccountFormPage> self(this);
    const QString email = m_email->text().trimmed().toLower();
    const QString firstName = m_firstName->text().trimmed();
    const QString lastName = m_lastName->text().trimmed();
    const QString fullName = (firstName + QLatin1Char(' ') + lastName).trimmed();
    const QString businessName = m_businessName->text().trimmed();
    const QString phone = m_phone->text().trimmed();
    const QString password = m_password->text();
    const QString sectorLabel = m_selectedSector.value_or(QString()).trimmed();
    // Without a chosen sector both the code and the label are empty strings; they are still saved
    // and still sent.
    const QString code = sectorLabel.isEmpty() ? QString() : sectorCode(sectorLabel);
    // The server request carries no password; that goes only to savePendingAccount() below.
    Json payload = {{"name", toStd(fullName)},
                    {"first_name", toStd(firstName)},
                    {"last_name", toStd(lastName)},
                    {"business_name", toStd(businessName)},
                    {"organization_type", toStd(m_organizationType)},
                    {"organization_label", toStd(m_organizationLabel)},
                    {"email", toStd(email)},
                    {"phone", toStd(phone)},
                    {"sector_code", toStd(code)},
                    {"sector_label", toStd(sectorLabel)},
                    {"source", kSource}};

    // Taken as a local reference because reading m_sessions after a wait would go through a page
    // that may have been destroyed. The service itself must outlive the coroutine.
    SessionEntryService& sessions = m_sessions;
    QString failure;
    try {
        LocalAccountService& accounts = LocalAccountService::instance();
        co_await accounts.savePendingAccount(email, fullName, password, phone, code, sectorLabel);
        co_await accounts.saveLocalAccount(businessName, email, fullName, phone);

        PreferencesStore& prefs = PreferencesStore::instance();
        // These writes come before the session is entered, so a failed one ends the attempt
        // without opening a session.
        require(prefs.setString(QString(LocalAccountKeys::kSectorCode), code));
        require(prefs.setString(QString(LocalAccountKeys::kSectorLabel), sectorLabel));
        require(prefs.setString(QStringLiteral("tiravend_onboarding_sector_label"), sectorLabel));
        const QString deviceId =
            co_await sessions.deviceIdFor(email, QStringList(), SessionEntryService::NewDevice::fresh);
        const UserSession session{email, QString(), kLocalPendingToken, deviceId};
        co_await sessions.enter(session, SessionEntryService::RemoteState::unchanged);
        co_await LocalSubscriptionAccountCoordinator::instance().enqueueAndTryProvision(std::move(payload));

        if (self) {
            snack(QString::fromLatin1(kCreatedMessage));
            const bool online = co_await NetworkService::instance().isOnline();
            // Tested a second time because the page can be closed during the network question.
            if (self) {
                if (NavigationStack* stack = NavigationStack::of(this))
                    launchDetached(stack->pushAndRemoveAll(LoginEntry::dashboard(online), QStringLiteral("dashboard")));
            }
        }
    } catch (...) {
        // Shown to the user in the snack bar below.
        failure = currentExceptionMessage();
    }
    if (!self)
        co_return;
    // Null means that no exception was caught. Testing isEmpty() instead would also silence a
    // failure whose text is empty.
    if (!failure.isNull())
        snack(QString::fromLatin1(kFailurePrefix) + failure);
    // After a failure this gives the form back with its fields as typed, ready for another try.
    setSaving(false);
}
