/*
 * Runs the sign-in screen: it builds the form, the identity block and the demo tiles, lays them
 * out in one or two columns by width, and turns clicks into detached coroutines. A password
 * attempt tries a local account first and asks the server otherwise; it shares with the Google
 * attempt one runner that calls the server, sorts exceptions and offers a forced retry when
 * another session is active. Success is handed to LoginEntry, which opens the workspace. The
 * m_loading flag refuses a second attempt and the loader is a shared service, so a path that ends
 * without entering has to release both. The screen can close while a coroutine is suspended, hence
 * the QPointer tests after awaits.
 */
#include "pages/entry/login_page.h"

#include "core/auth/auth_service.h"
#include "core/auth/google_sign_in_error.h"
#include "core/auth/google_windows_auth_service.h"
#include "core/auth/local_account_service.h"
#include "core/logging/best_effort.h"
#include "core/network/auth_network_exception.h"
#include "core/network/connection_state.h"
#include "core/network/login_failure_exception.h"
#include "core/network/network_service.h"
#include "core/network/session_active_exception.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/login_sync_ux_controller.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "pages/entry/login_entry.h"
#include "services/sandbox_service.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/confirm_dialog.h"
#include "widgets/form_text_field.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/loader_guard.h"
#include "widgets/message_loader_service.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/rounded_panel.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Under the loader while the sector choice opens, from a tile or "all sectors".
constexpr const char* kLoginChoiceLoader = "Ouverture de la demonstration...";

// Used both for the recorded sync status and for the loader text, so the two agree during a
// password attempt.
const QString kConnecting = QStringLiteral("Connexion en cours...");

// `status` and `reason` are converted as Latin-1, so they should stay plain ASCII identifiers;
// text for the user goes through `message`, already a QString.
void markState(const char* status, const QString& message, const char* reason)
{
    LoginSyncUxController::markState(QString::fromLatin1(status), message, QString::fromLatin1(reason));
}

// An attempt that ended without entering (refused, invalid form, no answer)
// must not leave "Connexion en cours..." spinning on the next screen.
void endLoginLoading()
{
    // Resets only a status that is still "loginLoading". If something later in the attempt, such
    // as entering the workspace, has moved the status on, that newer value is left alone. The
    // object test comes first because the holder's value may not be an object with a "status" key.
    const Json& state = SyncStatusHolder::instance().value();
    if (state.is_object() && state.value("status", "") == "loginLoading")
        markState("idle", QString(), "LOGIN_ATTEMPT_ENDED");
}

// With text the row is line, label, line; without it, a single line across. `parent` only supplies
// theme colours: the row is returned without a parent and gets one when the caller adds it to a
// layout.
QWidget* loginDivider(QWidget* parent, const QString& text = {})
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    // Makes a new frame per call, because one widget cannot sit in two places of the same layout.
    const auto line = [parent] {
        auto* frame = new QFrame;
        frame->setFrameShape(QFrame::HLine);
        frame->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeColors::divider(parent).name()));
        return frame;
    };
    layout->addWidget(line(), 1);
    if (!text.isEmpty()) {
        layout->addWidget(plainLabel(text, 12, QFont::Medium, ThemeColors::withOpacity(ThemeColors::onSurface(parent), 0.6),
                                     row));
        layout->addWidget(line(), 1);
    }
    return row;
}

// The button comes back without a parent or a click handler; the caller adds it to a layout and
// connects it.
QPushButton* textButton(const QString& label, const QString& objectName)
{
    auto* button = new QPushButton(label);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The real services behind the three calls; a caller can pass other functions to the constructor
// instead. The lambdas capture nothing and take their arguments by value, so what the coroutines
// need lives in their own frames. The same holds for the local AuthService, which stays alive
// until its awaited call has finished.
LoginPage::Sources LoginPage::Sources::defaults()
{
    Sources sources;
    sources.login = [](QString email, QString password, bool force) -> QCoro::Task<LoginResponse> {
        AuthService auth;
        co_return co_await auth.login(email, password, force);
    };
    sources.authorizeGoogle = []() { return GoogleWindowsAuthService::instance().authorize(); };
    sources.exchangeGoogle = [](QString state, QString ticket, bool force) -> QCoro::Task<LoginResponse> {
        AuthService auth;
        co_return co_await auth.loginWithGoogleWindows(state, ticket, force);
    };
    return sources;
}

// Order matters here. The builders create the members that arrange() moves and the tab chain
// links, so they run first; arrange() needs both columns; the tab order needs the finished list of
// lockable widgets.
LoginPage::LoginPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("loginPage"));
    m_backRow = buildBackRow();
    m_identity = buildIdentity();
    // Built before the demo block because both append to m_lockedWhileLoading, and the tab chain
    // follows that order: Google, create account, forgotten password, support, restore, then the
    // demo tiles.
    m_card = buildCard();
    m_demo = buildDemoAndPreferences();

    auto* body = new QWidget;
    auto* bodyLayout = columnLayout(body, {16, 12, 16, 12}, 8);
    bodyLayout->addWidget(m_backRow);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(28);
    // The maximum widths cap the content holders, not the scroll areas around them, which share
    // the row 5 to 4. On a very wide window the form therefore stops growing at 480 and the left
    // block at 520.
    m_leftHolder = new QWidget;
    m_leftHolder->setMaximumWidth(520);
    m_leftColumn = columnLayout(m_leftHolder, {0, 0, 0, 0}, 18);
    auto* rightHolder = new QWidget;
    rightHolder->setMaximumWidth(480);
    m_rightColumn = new QVBoxLayout(rightHolder);
    m_rightColumn->setContentsMargins(0, 0, 0, 0);
    QScrollArea* leftScroll = centredScroll(m_leftHolder);
    m_rightScroll = centredScroll(rightHolder);
    leftScroll->setObjectName(QStringLiteral("loginLeftColumn"));
    m_rightScroll->setObjectName(QStringLiteral("loginRightColumn"));
    columns->addStretch(0);
    columns->addWidget(leftScroll, 5);
    columns->addWidget(m_rightScroll, 4);
    columns->addStretch(0);
    bodyLayout->addLayout(columns, 1);

    OrdamontexLayout::Params params;
    params.body = body;
    params.title = QStringLiteral("Connexion");
    params.isOnline = true;
    auto* frame = new OrdamontexLayout(std::move(params));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    // Has to come after the scroll areas have joined the page's layouts: arrange() calls
    // setVisible() on the right one, and showing a widget that has no parent would open it as a
    // window of its own.
    arrange();

    // The keyboard path through the form first; the card's other buttons and the demo tiles after it.
    const QList<QWidget*> chain = QList<QWidget*>{m_email->edit(), m_password->edit(), m_remember, m_submit}
                                  + m_lockedWhileLoading;
    // setTabOrder() links one pair at a time, so the loop starts at 1 and ties each widget to the
    // one before it.
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    // Giving focus to the page puts the cursor straight into the e-mail field.
    setFocusProxy(m_email->edit());
}

LoginPage::~LoginPage() = default;

void LoginPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Cheap to call on each resize, since arrange() returns at once while the width stays on the
    // same side of the threshold.
    arrange();
}

// Moves the same three blocks between columns instead of rebuilding them, so typed text and the
// loading state survive a resize. Wide: identity and demo on the left, card on the right. Narrow:
// identity, card, demo in the left column. The first call gets past the early return whatever
// m_wide holds, because the identity block is not in the column yet and indexOf() gives -1.
void LoginPage::arrange()
{
    const bool wide = width() >= kWideWidth;
    // Placed once at construction, then again only when the width crosses the threshold.
    if (wide == m_wide && m_leftColumn->indexOf(m_identity) >= 0)
        return;
    m_wide = wide;
    m_leftColumn->removeWidget(m_identity);
    m_leftColumn->removeWidget(m_card);
    m_leftColumn->removeWidget(m_demo);
    m_rightColumn->removeWidget(m_card);
    // With the widgets taken out, what remains is the stretch added by the previous pass. takeAt()
    // passes ownership to the caller, hence the delete; without this loop another stretch would
    // pile up at each crossing of the threshold.
    while (m_leftColumn->count() > 0)
        delete m_leftColumn->takeAt(0);
    while (m_rightColumn->count() > 0)
        delete m_rightColumn->takeAt(0);
    m_leftColumn->addWidget(m_identity);
    if (wide) {
        m_leftColumn->addWidget(m_demo);
        m_rightColumn->addWidget(m_card);
        m_rightColumn->addStretch(1);
    } else {
        m_leftColumn->addWidget(m_card);
        m_leftColumn->addWidget(m_demo);
    }
    m_leftColumn->addStretch(1);
    // In narrow mode the right column is empty, and left visible it would still claim its share of
    // the 5 to 4 split and squeeze the single column.
    m_rightScroll->setVisible(wide);
    const bool compact = height() < kCompactHeight;
    m_leftColumn->setSpacing(compact ? 12 : 18);
}

QWidget* LoginPage::buildBackRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("loginReturn"));
    back->setText(QStringLiteral("Retour"));
    back->setIcon(lineIcon(LineIcon::arrowBack, ThemeColors::onSurface(this)));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, &LoginPage::goBack);
    layout->addWidget(back);
    layout->addStretch(1);
    return row;
}

QWidget* LoginPage::buildIdentity()
{
    const QColor ink = ThemeColors::onSurface(this);
    const QColor primary = ThemeColors::primary(this);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("loginIdentity"));
    auto* column = columnLayout(box, {0, 0, 0, 0}, 10);

    auto* home = textButton(QStringLiteral("Accueil"), QStringLiteral("loginHome"));
    home->setIcon(lineIcon(LineIcon::arrowBack, primary));
    connect(home, &QPushButton::clicked, this, &LoginPage::goHome);
    column->addWidget(home, 0, Qt::AlignLeft);

    auto* tile = new RoundedPanel;
    tile->setObjectName(QStringLiteral("loginBrandMark"));
    tile->setRadius(18);
    tile->setColors(Qt::white, ThemeColors::withOpacity(ThemeColors::divider(this), 0.6));
    // The fixed 70 less margins of 8 on both sides leaves 54, the size the logo is scaled to
    // below; change the three together.
    tile->setFixedSize(70, 70);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(8, 8, 8, 8);
    QPixmap logo(QStringLiteral(":/assets/logo.png"));
    QLabel* mark = nullptr;
    // A pixmap is null when the resource is absent or cannot be decoded; the tile then shows a
    // letter instead of staying blank.
    if (logo.isNull()) {
        mark = plainLabel(QStringLiteral("T"), 34, QFont::Black, primary, tile);
    } else {
        mark = new QLabel(tile);
        // Scaling fits the logo inside the square and keeps its proportions: a 108 by 54 image
        // would become 54 by 27, centred by the alignment set below.
        mark->setPixmap(logo.scaled(54, 54, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    mark->setAlignment(Qt::AlignCenter);
    tileLayout->addWidget(mark);
    column->addWidget(tile, 0, Qt::AlignLeft);

    auto* title = plainLabel(QStringLiteral("Connexion TiraVend"), 28, QFont::Bold, ink, box);
    title->setObjectName(QStringLiteral("loginTitle"));
    column->addWidget(title);
    auto* line = plainLabel(
        QStringLiteral("Retrouvez vos ventes, produits, stock et caisse. Travaillez meme hors connexion."), 14,
        QFont::Normal, ThemeColors::withOpacity(ink, 0.7), box);
    line->setWordWrap(true);
    column->addWidget(line);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    const std::pair<LineIcon, QString> chipTexts[] = {{LineIcon::shield, QStringLiteral("Cloud securise")},
                                                      {LineIcon::cloudOff, QStringLiteral("Offline-first")},
                                                      {LineIcon::sync, QStringLiteral("Sync auto")}};
    for (const auto& [icon, text] : chipTexts) {
        auto* chip = new RoundedPanel;
        chip->setObjectName(QStringLiteral("loginChip"));
        chip->setRadius(12);
        chip->setColors(ThemeColors::withOpacity(primary, 0.10), ThemeColors::withOpacity(primary, 0.25));
        auto* chipRow = rowLayout(chip, {8, 4, 10, 4}, 5);
        chipRow->addWidget(iconLabel(lineIcon(icon), 14, primary, chip));
        chipRow->addWidget(plainLabel(text, 12, QFont::DemiBold, primary, chip));
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    return box;
}

// Creates the form from top to bottom and collects in m_lockedWhileLoading the buttons that
// setLoading() disables. The two fields, the checkbox and the submit button are not in that list:
// submit has its own loading state, and Enter in the password field can still call login() during
// an attempt, which is why the attempts test m_loading themselves.
QWidget* LoginPage::buildCard()
{
    const QColor ink = ThemeColors::onSurface(this);
    auto* card = new RoundedPanel;
    card->setObjectName(QStringLiteral("loginCard"));
    card->setRadius(22);
    card->setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.6));
    auto* column = columnLayout(card, {20, 20, 20, 20}, 10);

    column->addWidget(plainLabel(QStringLiteral("Entrer dans votre espace"), 20, QFont::Bold, ink, card));
    auto* subtitle = plainLabel(QStringLiteral("Connectez-vous ou creez un compte TiraVend."), 13, QFont::Normal,
                                ThemeColors::withOpacity(ink, 0.65), card);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);

    auto* google = new QPushButton(QStringLiteral("Continuer avec Google"));
    google->setObjectName(QStringLiteral("loginGoogle"));
    google->setMinimumHeight(44);
    // The task outlives this click handler. That works because loginWithGoogle() is a member
    // coroutine: its frame keeps the page pointer itself and does not refer back to this lambda.
    connect(google, &QPushButton::clicked, this, [this] { launchDetached(loginWithGoogle()); });
    column->addWidget(google);
    m_lockedWhileLoading << google;
    column->addWidget(loginDivider(this, QStringLiteral("ou")));

    auto* errorBox = new RoundedPanel;
    errorBox->setObjectName(QStringLiteral("loginErrorBox"));
    errorBox->setRadius(12);
    const QColor errorColor(0xC6, 0x28, 0x28);
    errorBox->setColors(ThemeColors::withOpacity(errorColor, 0.08), ThemeColors::withOpacity(errorColor, 0.35));
    auto* errorRow = new QHBoxLayout(errorBox);
    errorRow->setContentsMargins(12, 10, 12, 10);
    errorRow->addWidget(iconLabel(lineIcon(LineIcon::errorOutline), 18, errorColor, errorBox), 0, Qt::AlignTop);
    m_errorText = plainLabel(QString(), 13, QFont::Medium, errorColor, errorBox);
    m_errorText->setObjectName(QStringLiteral("loginErrorText"));
    m_errorText->setWordWrap(true);
    errorRow->addWidget(m_errorText, 1);
    // Stays hidden until setError() receives a non-empty text.
    errorBox->hide();
    m_errorBox = errorBox;
    column->addWidget(errorBox);

    m_email = new FormTextField(QStringLiteral("Adresse e-mail"), QStringLiteral("vous@exemple.com"), LineIcon::mail);
    m_email->setObjectName(QStringLiteral("loginEmail"));
    // A check returns the message to show, or nullopt when the field is acceptable. Only emptiness
    // is tested here, after trimming, so an address made of spaces is refused while its format is
    // left to the sign-in.
    m_email->setCheck([](const QString& text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("Veuillez saisir votre adresse e-mail");
        return std::nullopt;
    });
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // Enter in the e-mail field moves on to the password; Enter in the password field submits the
    // form.
    connect(m_email, &FormTextField::submitted, this, [this] { m_password->edit()->setFocus(Qt::TabFocusReason); });
    column->addWidget(m_email);

    m_password = new FormTextField(QStringLiteral("Mot de passe"), QString(), LineIcon::lock);
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_password->edit()->setEchoMode(QLineEdit::Password);
    m_password->setCheck([](const QString& text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("Veuillez saisir votre mot de passe");
        return std::nullopt;
    });
    connect(m_password, &FormTextField::submitted, this, [this] { launchDetached(login()); });
    column->addWidget(m_password);

    m_remember = new QCheckBox(QStringLiteral("Se souvenir de moi"));
    m_remember->setObjectName(QStringLiteral("loginRemember"));
    connect(m_remember, &QCheckBox::toggled, this, [this](bool checked) { m_rememberMe = checked; });
    column->addWidget(m_remember);

    m_submit = new AppButton(QStringLiteral("Se connecter"));
    m_submit->setObjectName(QStringLiteral("loginSubmit"));
    m_submit->setMinimumHeight(52);
    m_submit->setAction([this] { launchDetached(login()); });
    column->addWidget(m_submit);

    auto* links = new QHBoxLayout;
    auto* create = textButton(QStringLiteral("Creer un compte"), QStringLiteral("loginCreateAccount"));
    connect(create, &QPushButton::clicked, this, [this] { launchDetached(openRegisterPage()); });
    auto* forgot = textButton(QStringLiteral("Mot de passe oublie ?"), QStringLiteral("loginForgotPassword"));
    connect(forgot, &QPushButton::clicked, this, [this] { launchDetached(openForgotPassword()); });
    links->addWidget(create);
    links->addStretch(1);
    links->addWidget(forgot);
    column->addLayout(links);
    column->addWidget(loginDivider(this));

    auto* tools = new QHBoxLayout;
    auto* support = new QPushButton(lineIcon(LineIcon::headset, ink), QStringLiteral("Signaler"));
    support->setObjectName(QStringLiteral("loginSupport"));
    connect(support, &QPushButton::clicked, this, [this] { launchDetached(openByKey(QStringLiteral("support"))); });
    auto* restore = new QPushButton(lineIcon(LineIcon::backup, ink), QStringLiteral("Restaurer"));
    restore->setObjectName(QStringLiteral("loginRestore"));
    connect(restore, &QPushButton::clicked, this,
            [this] { launchDetached(openByKey(QStringLiteral("backup-restore"))); });
    tools->addWidget(support, 1);
    tools->addWidget(restore, 1);
    column->addLayout(tools);
    // These four open other screens, so locking them keeps the user from navigating away through
    // them during an attempt. The order in which they are added is also their tab order.
    m_lockedWhileLoading << create << forgot << support << restore;
    return card;
}

// Registers the tile for locking, so a demo cannot be started from it during a sign-in. The caller
// still has to connect it and place it in the grid.
QAbstractButton* LoginPage::demoTile(const QString& label, const QString& objectName)
{
    auto* tile = new QPushButton(lineIcon(LineIcon::storefront, ThemeColors::primary(this)), label);
    tile->setObjectName(objectName);
    tile->setMinimumHeight(44);
    m_lockedWhileLoading << tile;
    return tile;
}

QWidget* LoginPage::buildDemoAndPreferences()
{
    const QColor ink = ThemeColors::onSurface(this);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("loginDemo"));
    auto* column = columnLayout(box, {0, 0, 0, 0}, 8);
    column->addWidget(plainLabel(QStringLiteral("Comptes de demonstration"), 17, QFont::Bold, ink, box));
    auto* line = plainLabel(QStringLiteral("Testez rapidement TiraVend avec des donnees dexemple."), 13, QFont::Normal,
                            ThemeColors::withOpacity(ink, 0.65), box);
    line->setWordWrap(true);
    column->addWidget(line);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    const std::pair<QString, QString> sectors[] = {{QStringLiteral("Boutique"), QStringLiteral("boutique_generale")},
                                                   {QStringLiteral("Pharmacie"), QStringLiteral("pharmacie")},
                                                   {QStringLiteral("Restaurant"), QStringLiteral("restaurant_snack")}};
    int index = 0;
    for (const auto& [label, code] : sectors) {
        QAbstractButton* tile = demoTile(label, QStringLiteral("loginDemo_") + code);
        // `code` is captured by copy because the array and the loop variable are gone by the time
        // of a click.
        connect(tile, &QAbstractButton::clicked, this, [this, code] { launchDetached(startDemoSector(code)); });
        // Fills the two columns row by row: index 0 goes to (0,0), 1 to (0,1) and 2 to (1,0). That
        // leaves (1,1) for the "all sectors" tile, placed there by fixed position below, so a
        // fourth sector at index 3 would land on the same cell.
        grid->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    QAbstractButton* all = demoTile(QStringLiteral("Tous secteurs"), QStringLiteral("loginDemo_all"));
    connect(all, &QAbstractButton::clicked, this, [this] { launchDetached(openDemoSelector()); });
    grid->addWidget(all, 1, 1);
    column->addLayout(grid);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    auto* language = new QPushButton(QStringLiteral("FR"));
    language->setObjectName(QStringLiteral("loginLanguagePill"));
    // This pill and the next one only show a toast about the current setting; they change nothing.
    connect(language, &QPushButton::clicked, this,
            [this] { snack(QStringLiteral("Langue actuelle : francais.")); });
    auto* style = new QPushButton(lineIcon(LineIcon::moon, ink), QStringLiteral("Sombre"));
    style->setObjectName(QStringLiteral("loginStylePill"));
    connect(style, &QPushButton::clicked, this, [this] { snack(QStringLiteral("Style sombre TiraVend actif.")); });
    pills->addWidget(language);
    pills->addWidget(style);
    pills->addStretch(1);
    column->addSpacing(6);
    column->addLayout(pills);
    auto* version = plainLabel(QStringLiteral("TiraVend mobile  v15"), 12, QFont::Normal,
                               ThemeColors::withOpacity(ink, 0.5), box);
    version->setObjectName(QStringLiteral("loginVersion"));
    column->addWidget(version);
    return box;
}

// Switches the page's own controls and the flag that attemptLogin() and attemptGoogle() test on
// entry. It does not touch the loader overlay, so callers show or hide that separately.
void LoginPage::setLoading(bool loading)
{
    m_loading = loading;
    m_submit->setLoading(loading);
    m_submit->setText(loading ? QStringLiteral("Connexion...") : QStringLiteral("Se connecter"));
    // std::as_const keeps the range loop from detaching, and so possibly copying, the implicitly
    // shared list.
    for (QWidget* widget : std::as_const(m_lockedWhileLoading))
        widget->setEnabled(!loading);
}

// An empty string clears the message and hides the box, which is how a new attempt wipes the
// previous error.
void LoginPage::setError(const QString& error)
{
    m_error = error;
    m_errorText->setText(error);
    m_errorBox->setVisible(!error.isEmpty());
}

void LoginPage::snack(const QString& message)
{
    AppFeedbackService::instance().showToast(this, message, FeedbackType::info,
                                             {.duration = std::chrono::milliseconds(kSnackMs)});
}

// Does nothing when this is the bottom screen or the page is in no stack; goHome() tells the user
// in that case.
void LoginPage::goBack()
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack != nullptr && stack->canPop())
        stack->pop();
}

void LoginPage::goHome()
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack != nullptr && stack->maybePop())
        return;
    snack(QString::fromLatin1(kAlreadyHere));
}

// Rethrows the stored exception so that the catch clauses can pick by type. `error` must not be
// null, since rethrowing a null exception_ptr is undefined; callers pass what they have just
// caught. A refusal or network failure carries a message shown as it is, an active session leads
// to the force question, and for the rest the caller chooses the wording.
LoginPage::Failure LoginPage::classify(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LoginFailureException& e) {
        // Sorted into what the user is told.
        return {FailureKind::refused, e.message()};
    } catch (const AuthNetworkException& e) {
        // Sorted into what the user is told.
        return {FailureKind::refused, e.message()};
    } catch (const SessionActiveException& e) {
        // Sorted into what the user is told.
        return {FailureKind::sessionActive, e.message()};
    } catch (...) {
        // Sorted into what the user is told.
        return {FailureKind::other, currentExceptionMessage()};
    }
}

// True means the user agrees to close the other sessions; the caller then repeats the sign-in with
// the force flag.
QCoro::Task<bool> LoginPage::askForce()
{
    return ConfirmDialog::ask(this, QStringLiteral("Session active"),
                              QStringLiteral("Votre compte est deja connecte sur un autre appareil. Voulez-vous forcer "
                                             "la connexion et fermer les autres sessions ?"),
                              QStringLiteral("Annuler"), QStringLiteral("Forcer"));
}

// There are three outcomes: yes gives true, no gives false with a toast saying that the transfer
// was skipped, and a dialog closed without a choice gives false silently.
QCoro::Task<bool> LoginPage::askGuestTransfer()
{
    QPointer<LoginPage> self(this);
    const std::optional<bool> choice = co_await ConfirmDialog::choose(
        this, QStringLiteral("Transferer les donnees invitees ?"),
        QStringLiteral("Voulez-vous transferer les donnees du mode invite vers votre compte apres la connexion ?"),
        QStringLiteral("Non"), QStringLiteral("Oui"));
    // Comparing the optional with false is true only for an explicit "Non"; an empty optional does
    // not equal false, so a dismissed dialog shows no toast. Writing !choice here would test for
    // the opposite case.
    if (choice == false && self)
        AppFeedbackService::instance().showToast(this, QString::fromLatin1(kGuestTransferSkipped), FeedbackType::sync,
                                                 {.duration = std::chrono::milliseconds(kSnackMs)});
    co_return choice.value_or(false);
}

// Last net under attemptLogin(). The runner handles server failures itself, so what arrives here
// comes from steps without a handler, such as the local authentication or opening a local account.
// The exception must stop here because the task is launched detached and no caller shows an error
// on the page.
QCoro::Task<> LoginPage::login()
{
    QPointer<LoginPage> self(this);
    bool failed = false;
    try {
        co_await attemptLogin();
    } catch (...) {
        logSwallowedFailure("LOGIN_ATTEMPT_FAILED", currentExceptionTypeName().toUtf8().constData());
        failed = true;
    }
    if (failed)
        recoverFromUnexpected(self, QString::fromLatin1(kGenericError));
}

QCoro::Task<> LoginPage::loginWithGoogle()
{
    QPointer<LoginPage> self(this);
    // Kept beyond the catch block because the message is derived from the exception itself, unlike
    // login(), which shows one fixed text.
    std::exception_ptr failure;
    try {
        co_await attemptGoogle();
    } catch (...) {
        logSwallowedFailure("GOOGLE_LOGIN_ATTEMPT_FAILED", currentExceptionTypeName().toUtf8().constData());
        failure = std::current_exception();
    }
    if (failure)
        recoverFromUnexpected(self, humanGoogleSignInError(failure));
}

// Reaches the page only through `self`, which may be null by now. The loader is hidden before that
// test because it belongs to a shared service and would otherwise stay up after the screen has
// closed.
void LoginPage::recoverFromUnexpected(QPointer<LoginPage> self, const QString& message)
{
    MessageLoaderService::instance().hideLoader();
    if (!self)
        return;
    self->setLoading(false);
    self->setError(message);
}

// Order of an attempt: refuse a second one, validate, try the local account, then ask the server.
// A local match ends the attempt in signInLocal(), so the runner below is not reached for it.
QCoro::Task<> LoginPage::attemptLogin()
{
    if (m_loading) {
        markState("syncBackground", QStringLiteral("Synchronisation deja en cours..."), "login_double_click");
        co_return;
    }
    markState("loginLoading", kConnecting, "LOGIN_CLICKED");
    // Runs on each way out from here on, including a failed validation, an exception and a closed
    // page; it calls a free function and so needs no page. Created after the double-click test, so
    // a refused second click does not trigger it.
    const auto settle = qScopeGuard(&endLoginLoading);
    // Both results are computed before they are tested. Joining the two calls with || would stop
    // at a bad e-mail and leave an empty password unmarked.
    const bool emailValid = m_email->validate();
    const bool passwordValid = m_password->validate();
    if (!emailValid || !passwordValid)
        co_return;
    setError(QString());

    QPointer<LoginPage> self(this);
    // The fields are read before the first co_await, because the widgets may no longer exist
    // afterwards.
    const QString email = m_email->text().trimmed();
    const QString typed = m_password->text();
    const std::optional<LocalTiravendAccount> local = co_await LocalAccountService::instance().authenticate(email, typed);
    if (local) {
        co_await signInLocal(*local);
        co_return;
    }
    if (!self)
        co_return;

    setLoading(true);
    MessageLoaderService::instance().showLoader(this, kConnecting);
    // The server receives the password without surrounding spaces, whereas the local check above
    // received it exactly as typed.
    const QString password = typed.trimmed();
    // A copy: the calls outlive the screen when it closes meanwhile.
    const auto signIn = m_sources.login;
    // The captures live in the closure and not in the coroutine's frame, so the ServerCall object
    // has to outlive the call it started. runServerSignIn() ensures this by holding it as a
    // by-value parameter.
    ServerCall call = [signIn, email, password](bool force) -> QCoro::Task<std::optional<LoginResponse>> {
        co_return co_await signIn(email, password, force);
    };
    const std::function<QString(std::exception_ptr)> otherFailure = [](std::exception_ptr) {
        return QString::fromLatin1(kGenericError);
    };
    co_await runServerSignIn(std::move(call), QString::fromLatin1(kRefused), QString::fromLatin1(kForcedNoAnswer),
                             otherFailure);
}

// Shared by both server sign-ins. `call` receives the force flag and has three ordinary results:
// nullopt when the user gave up, which ends quietly; an answer with an empty token, reported with
// `noAnswer`; and an answer with a token, which opens the session. An exception is classified, and
// an active session leads to one forced retry. The page must already be in its loading state with
// the loader shown.
QCoro::Task<> LoginPage::runServerSignIn(ServerCall call, QString noAnswer, QString forcedNoAnswer,
                                         std::function<QString(std::exception_ptr)> otherFailure)
{
    QPointer<LoginPage> self(this);
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the forced retry has to await a dialog.
    std::exception_ptr failure;
    try {
        std::optional<LoginResponse> answer = co_await call(false);
        // Hidden before the page test so that it goes even when the screen has closed, and before
        // the guest question that may follow.
        MessageLoaderService::instance().hideLoader();
        if (!self)
            co_return;
        if (!answer) {
            setLoading(false);
            co_return;
        }
        if (answer->token.empty()) {
            setLoading(false);
            setError(noAnswer);
            co_return;
        }
        // Awaited inside the try, so a failure while entering the workspace is sorted and shown
        // like a failed sign-in. The loading state is kept on success, because the dashboard
        // replaces this page.
        co_await finishServerLogin(std::move(*answer), true);
        co_return;
    } catch (...) {
        // Sorted and shown to the user below.
        failure = std::current_exception();
    }
    // Needed again: the exception may have come from the call, before the hide above was reached,
    // or from the entry step.
    MessageLoaderService::instance().hideLoader();
    const Failure reason = classify(failure);
    if (reason.kind == FailureKind::sessionActive && self) {
        std::function<QCoro::Task<LoginResponse>()> forced = [call]() -> QCoro::Task<LoginResponse> {
            std::optional<LoginResponse> answer = co_await call(true);
            // A retry without a result becomes an empty response, whose empty token makes
            // forceSignIn() show its "no answer" text.
            co_return answer.value_or(LoginResponse{});
        };
        co_await forceSignIn(forced, forcedNoAnswer);
        co_return;
    }
    if (!self)
        co_return;
    setLoading(false);
    // A refusal keeps its own message. For anything else the classified text is dropped and the
    // caller's function words the error: a fixed sentence for the password, one derived from the
    // exception for Google.
    setError(reason.kind == FailureKind::refused ? reason.message : otherFailure(failure));
}

// Ends in a server session if activation succeeds, and otherwise in the local workspace. A
// verified account asks the server without the connectivity tests, since the || below stops at its
// first operand.
QCoro::Task<> LoginPage::signInLocal(LocalTiravendAccount account)
{
    QPointer<LoginPage> self(this);
    // An account not yet verified here may be by now (the link was opened
    // elsewhere): its sign-in asks the server too, unless the server is known
    // not to answer, so that the account does not stay local for good.
    const bool ask = account.isVerified()
        || (ConnectionState::instance().serverMayAnswer() && co_await NetworkService::instance().isOnline());
    if (!self)
        co_return;
    // Reached by an unverified account when the server is not expected to answer. Nothing has been
    // locked and no loader shown yet, so there is nothing to undo.
    if (!ask) {
        co_await LoginEntry::enterLocalAccount(self, account);
        co_return;
    }
    setLoading(true);
    MessageLoaderService::instance().showLoader(this, QStringLiteral("Finalisation du compte..."));
    try {
        AuthService auth;
        LoginResponse answer = co_await auth.completeLocalAccountActivation(account.email);
        // If the page closed while the server was answering, control falls through to the local
        // entry below with a null page, a value LoginEntry accepts.
        if (self) {
            // No guest question is asked on this path, so guest data is not transferred.
            co_await LoginEntry::enterServerSession(self, std::move(answer), false);
            co_return;
        }
    } catch (...) {
        // The account works locally without the server: no message.
        logSwallowedFailure("LOCAL_ACCOUNT_ACTIVATION_FAILED", currentExceptionTypeName().toUtf8().constData());
    }
    MessageLoaderService::instance().hideLoader();
    if (self)
        setLoading(false);
    co_await LoginEntry::enterLocalAccount(self, account);
}

QCoro::Task<> LoginPage::finishServerLogin(LoginResponse answer, bool askGuest)
{
    QPointer<LoginPage> self(this);
    bool transfer = false;
    // The guest test comes before the entry because entering saves the new session. The question
    // is skipped altogether when the current session is not a guest one.
    if (askGuest && SessionManager::isGuest())
        transfer = co_await askGuestTransfer();
    // `self` may have become null while the dialog was open; LoginEntry then opens nothing.
    co_await LoginEntry::enterServerSession(self, std::move(answer), transfer);
}

// Expects the page still in its loading state with the loader hidden, as runServerSignIn() leaves
// it. Declining unlocks the form with an explanation; accepting shows the loader again for the
// second call.
QCoro::Task<> LoginPage::forceSignIn(std::function<QCoro::Task<LoginResponse>()> forcedCall, QString noAnswer)
{
    QPointer<LoginPage> self(this);
    const bool force = co_await askForce();
    if (!self)
        co_return;
    if (!force) {
        setLoading(false);
        setError(QString::fromLatin1(kForceDeclined));
        co_return;
    }
    MessageLoaderService::instance().showLoader(this, QStringLiteral("Forcer la connexion..."));
    std::exception_ptr failure;
    try {
        LoginResponse answer = co_await forcedCall();
        // An answer without a token, or a page that has closed, leaves the try without an
        // exception and goes on to the cleanup below.
        if (self && !answer.token.empty()) {
            // A forced sign-in enters without the guest question, so the transfer flag is false.
            co_await LoginEntry::enterServerSession(self, std::move(answer), false);
            co_return;
        }
    } catch (...) {
        // Sorted and shown to the user below.
        failure = std::current_exception();
    }
    MessageLoaderService::instance().hideLoader();
    if (!self)
        co_return;
    setLoading(false);
    // The closed page has already returned, so no exception at this point means that the answer
    // had an empty token.
    if (!failure) {
        setError(noAnswer);
        co_return;
    }
    const Failure reason = classify(failure);
    // A second "session active" is not offered another retry: like other unexpected failures it is
    // shown behind the forced-sign-in prefix, so the exchange cannot loop. A refusal is shown
    // without the prefix.
    setError(reason.kind == FailureKind::refused ? reason.message
                                                 : QString::fromLatin1(kForcedFailurePrefix) + reason.message);
}

// Locks the page at once, unlike the password path, since there is no form to validate and no
// local account to try first.
QCoro::Task<> LoginPage::attemptGoogle()
{
    if (m_loading) {
        markState("syncBackground", QStringLiteral("Synchronisation deja en cours..."), "google_login_double_click");
        co_return;
    }
    markState("loginLoading", kConnecting, "GOOGLE_LOGIN_CLICKED");
    const auto settle = qScopeGuard(&endLoginLoading);
    setLoading(true);
    setError(QString());
    markState("loginLoading", QStringLiteral("Connexion Google en cours..."), "google_login_click");
    MessageLoaderService::instance().showLoader(this, QStringLiteral("Connexion avec Google..."));

    // Copies: the calls outlive the screen when it closes meanwhile.
    const auto authorize = m_sources.authorizeGoogle;
    const auto exchange = m_sources.exchangeGoogle;
    // Kept for the whole attempt: a forced retry exchanges the same ticket again.
    auto credential = std::make_shared<GoogleWindowsCredential>();
    // On the first pass, call(false) authorises and fills the shared credential. If the exchange
    // then reports an active session, the runner copies this function and runs call(true), which
    // skips authorisation. The shared pointer is what lets that copy see the ticket; a credential
    // captured by value would not be shared between copies.
    ServerCall call = [authorize, exchange, credential](bool force) -> QCoro::Task<std::optional<LoginResponse>> {
        if (!force) {
            *credential = co_await authorize();
            // No ticket means that there is nothing to exchange; the runner takes nullopt as an
            // abandoned attempt and unlocks the page without an error.
            if (credential->ticket.isEmpty())
                co_return std::nullopt;
        }
        co_return co_await exchange(credential->state, credential->ticket, force);
    };
    const std::function<QString(std::exception_ptr)> otherFailure = &humanGoogleSignInError;
    co_await runServerSignIn(std::move(call), QString::fromLatin1(kGoogleNoAnswer),
                             QString::fromLatin1(kGoogleForcedNoAnswer), otherFailure);
}

QCoro::Task<> LoginPage::openRegisterPage()
{
    co_await openByKey(ShellScreenKeys::accountForm);
}

QCoro::Task<> LoginPage::openForgotPassword()
{
    RouteKeyRegistry::ScreenArgs args;
    // Carries the typed address over, so the user need not enter it again on the next screen.
    args.email = m_email->text().trimmed();
    QWidget* page = RouteKeyRegistry::instance().build(ShellScreenKeys::forgotPassword, args);
    NavigationStack* stack = NavigationStack::of(this);
    // The page may have been built although there is no stack to receive it. It has no owner until
    // it is pushed, so it is deleted here; deleting a null pointer does nothing.
    if (page == nullptr || stack == nullptr) {
        delete page;
        co_return;
    }
    co_await stack->push(page, ShellScreenKeys::forgotPassword);
}

// `key` is taken by value so that the coroutine keeps its own copy while the pushed screen is
// open.
QCoro::Task<> LoginPage::openByKey(QString key)
{
    // A screen that is not registered yet opens nothing.
    QWidget* page = RouteKeyRegistry::instance().build(key, {});
    NavigationStack* stack = NavigationStack::of(this);
    if (page == nullptr || stack == nullptr) {
        delete page;
        co_return;
    }
    co_await stack->push(page, key);
}

QCoro::Task<> LoginPage::startDemoSector(QString code)
{
    QPointer<LoginPage> self(this);
    const RouteKeyRegistry::ScreenArgs args;
    // Failures go on to the detached-task helper; the loader goes either way.
    const std::optional<bool> online = co_await LoginEntry::enterDemoSector(
        this, code, QStringLiteral("Preparation de la demo..."), QString::fromLatin1(kLoginChoiceLoader), args);
    // Tests whether there is an answer, not what it says: an optional holding false still opens
    // the dashboard, in offline mode. An empty one means that the sector choice was left or the
    // screen has gone, and the login page stays as it is.
    if (online && self)
        LoginEntry::replaceWithDashboard(self, *online);
}

QCoro::Task<> LoginPage::openDemoSelector()
{
    QPointer<LoginPage> self(this);
    const RouteKeyRegistry::ScreenArgs args;
    const std::optional<bool> online =
        co_await LoginEntry::enterDemoChoice(this, QString::fromLatin1(kLoginChoiceLoader), args);
    // As for a sector tile, only an empty answer keeps the dashboard from opening; being offline
    // does not.
    if (online && self)
        LoginEntry::replaceWithDashboard(self, *online);
}
