/*
 * Builds a dark screen with a fixed aiming frame and a help panel, and lets the user type a
 * barcode in a dialog. The constructor lays out the widgets and fills the help text through
 * refreshHelp, which must run again after each change of m_lastCode. _manualInput is a coroutine:
 * it opens the dialog, suspends until it closes, cleans the text with _normalize and pops the page
 * from its navigation stack with the code as the result. Page and stack may vanish during that
 * wait, so both are held by guarded pointers.
 */
#include "pages/produit_barcode_scanner_page.h"

#include "core/navigation/navigation_stack.h"
#include "core/navigation/route_completion.h"
#include "core/navigation/trc_navigation_guard.h"
#include "core/rebuild/trc_navigator_observer.h"
#include "core/utils/async_task.h"
#include "widgets/line_icons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// A small white tile with black bars, as a picture of a barcode.
QPixmap barcodeExample()
{
    QPixmap pixmap(64, 40);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    int x = 6;
    // Draws twelve bars with a constant gap of 2. The widths add up to 23 and the gaps to 24, so x
    // goes from 6 to 53 and the last bar ends at 51, inside the 64 pixel tile. Longer lists need a
    // wider pixmap.
    for (int width : {2, 1, 3, 1, 2, 4, 1, 2, 1, 3, 2, 1}) {
        painter.fillRect(x, 6, width, 28, Qt::black);
        x += width + 2;
    }
    return pixmap;
}

QPushButton* lightButton(LineIcon icon, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(lineIcon(icon, Qt::white), text, parent);
    // The disabled rule is needed because the plain colour rule would otherwise keep disabled
    // buttons fully white, and the torch and camera buttons would look usable.
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid "
                                         "rgba(255,255,255,90); border-radius: 8px; padding: 6px 12px; }"
                                         "QPushButton:disabled { color: rgba(255,255,255,90); }"));
    return button;
}

} // namespace

ProduitBarcodeScannerPage::ProduitBarcodeScannerPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("produitBarcodeScannerPage"));
    // A plain child widget does not paint its own background, so without this the black Window
    // colour set below would not show. The title has no colour of its own and takes its white from
    // WindowText.
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* appBar = new QWidget(this);
    auto* bar = new QHBoxLayout(appBar);
    auto* back = lightButton(LineIcon::arrowBack, QString(), appBar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Retour"));
    // The stack is looked up at the click, not here, because the page is not yet in one while it
    // is being built. Outside a stack the click does nothing.
    connect(back, &QPushButton::clicked, this, [this] {
        if (NavigationStack* stack = NavigationStack::of(this))
            launchDetached(stack->requestBack());
    });
    bar->addWidget(back);
    auto* title = new QLabel(QStringLiteral("Scanner code-barres"), appBar);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSize(titleFont.pointSize() + 3);
    title->setFont(titleFont);
    bar->addWidget(title, 1);
    // The camera cannot start on this device: its controls stay visible but unused.
    auto* torch = lightButton(LineIcon::sun, QString(), appBar);
    torch->setToolTip(QStringLiteral("Lampe torche"));
    torch->setEnabled(false);
    auto* camera = lightButton(LineIcon::swapArrows, QString(), appBar);
    camera->setToolTip(QStringLiteral("Changer camera"));
    camera->setEnabled(false);
    bar->addWidget(torch);
    bar->addWidget(camera);
    column->addWidget(appBar);

    auto* area = new QWidget(this);
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->addStretch(1);
    auto* frame = new QFrame(area);
    frame->setFixedSize(280, 150);
    frame->setStyleSheet(QStringLiteral("QFrame { border: 2px solid white; border-radius: 16px; }"));
    areaColumn->addWidget(frame, 0, Qt::AlignCenter);
    areaColumn->addStretch(1);

    auto* panel = new QFrame(area);
    panel->setObjectName(QStringLiteral("scannerHelpPanel"));
    // The panel rule is tied to the object name because a QLabel is itself a QFrame: an open
    // QFrame rule would give each label inside its own border and background.
    panel->setStyleSheet(QStringLiteral("QFrame#scannerHelpPanel { background: rgba(20,20,20,220); border: 1px solid "
                                        "rgba(255,255,255,40); border-radius: 14px; } QLabel { color: white; }"));
    auto* panelColumn = new QVBoxLayout(panel);
    auto* intro = new QLabel(QStringLiteral("Placez le code-barres du produit devant la camera. TiraVend va lire le numero et "
                                            "lassocier automatiquement a ce produit."),
                             panel);
    intro->setWordWrap(true);
    panelColumn->addWidget(intro);
    auto* exampleRow = new QHBoxLayout;
    auto* example = new QLabel(panel);
    example->setPixmap(barcodeExample());
    exampleRow->addWidget(example);
    m_help = new QLabel(panel);
    m_help->setObjectName(QStringLiteral("scannerHelpText"));
    // Plain text keeps a code containing characters such as < or & from being read as markup.
    m_help->setTextFormat(Qt::PlainText);
    m_help->setWordWrap(true);
    exampleRow->addWidget(m_help, 1);
    panelColumn->addLayout(exampleRow);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* again = lightButton(LineIcon::refresh, QStringLiteral("Scanner a nouveau"), panel);
    again->setObjectName(QStringLiteral("scanAgainButton"));
    connect(again, &QPushButton::clicked, this, &ProduitBarcodeScannerPage::_scanAgain);
    auto* manual = lightButton(LineIcon::tag, QStringLiteral("Saisir"), panel);
    manual->setObjectName(QStringLiteral("manualInputButton"));
    connect(manual, &QPushButton::clicked, this, [this] { launchDetached(_manualInput()); });
    actions->addWidget(again);
    actions->addWidget(manual);
    panelColumn->addLayout(actions);
    areaColumn->addWidget(panel);
    column->addWidget(area, 1);
    // Must come after m_help is created, since refreshHelp writes to it without a check.
    refreshHelp();
}

// Works on a copy, so the caller's text stays as it was. For example " 123 456 " becomes "123456",
// and a text of white space alone becomes empty, which _manualInput takes as no answer. The
// expression is static so that it is built only once.
QString ProduitBarcodeScannerPage::_normalize(const QString& text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return QString(text).remove(spaces).trimmed();
}

void ProduitBarcodeScannerPage::refreshHelp()
{
    m_help->setText(m_lastCode.isEmpty()
                        ? QStringLiteral("Le code sera enregistre dans la fiche produit. Vous pouvez aussi le saisir "
                                         "manuellement.")
                        : QStringLiteral("Code detecte : ") + m_lastCode);
}

// Forgets the last code and puts the general help text back; it starts no device.
void ProduitBarcodeScannerPage::_scanAgain()
{
    m_lastCode.clear();
    refreshHelp();
}

QCoro::Task<> ProduitBarcodeScannerPage::_manualInput()
{
    // The page can be destroyed while the coroutine is suspended. After the co_await, no member
    // may be touched before this pointer has been checked.
    QPointer<ProduitBarcodeScannerPage> self(this);
    // The dialog belongs to the top-level window rather than to the page, so it can outlive the
    // page; it deletes itself on closing.
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QString::fromLatin1(kManualDialogName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Saisir le code-barres"));
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(new QLabel(QStringLiteral("<b>Saisir le code-barres</b>"), dialog));
    column->addWidget(new QLabel(QStringLiteral("Code detecte ou saisi"), dialog));
    auto* field = new QLineEdit(m_lastCode, dialog);
    field->setObjectName(QStringLiteral("barcodeField"));
    field->setPlaceholderText(QStringLiteral("Ex. 1234567890123"));
    // Only a hint for on-screen keyboards. No validator is set, so letters from a physical
    // keyboard still get through.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Utiliser"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);

    // Shared by the coroutine and both lambdas below, because none of them is sure to be the last
    // one alive.
    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, field](int result) {
        // Cancel, Escape and the window's close button all give an invalid QVariant, which later
        // reads as an empty text. The field is a child of the dialog and still exists when
        // finished is emitted.
        answer->complete(result == QDialog::Accepted ? QVariant(field->text()) : QVariant());
    });
    // Covers a dialog destroyed without finishing, for instance along with its parent window; the
    // wait below would otherwise have nothing to end it.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    QPointer<NavigationStack> stack = NavigationStack::of(this);
    TrcNavigationGuard::instance().markNavigationIntent();
    TrcNavigatorObserver::didPush(QStringLiteral("BarcodeManualDialog"));
    // open() returns at once, unlike exec(), so no nested event loop runs and the wait is left to
    // the coroutine.
    dialog->open();
    field->setFocus();
    const QVariant typed = co_await answer->wait();
    TrcNavigationGuard::instance().markNavigationIntent();
    // Balances the didPush above. It stands before the check of self so that the pair stays
    // complete even when the page is gone.
    TrcNavigatorObserver::didPop(stack ? stack->topRouteLabel() : std::nullopt);

    const QString code = _normalize(typed.toString());
    if (code.isEmpty() || !self)
        co_return;
    // Pops only while this page is still on top; otherwise the code would close another page and
    // be returned as its result.
    if (stack && stack->currentPage() == self)
        stack->pop(code);
}
