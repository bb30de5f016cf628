/*
 * Turns the barcodes that a BarcodeCaptureSource reports, or a text typed in a dialog, into one
 * cleaned code that the navigation stack hands to whoever pushed this page. Captured and typed
 * texts pass through the same _normalize() and the same length limit, then through closeWith(),
 * which pops the page. m_handled stops further captures once one was taken, while m_lastCode feeds
 * the help text and prefills the dialog. The source starts at the end of the constructor, when its
 * signals are connected and the widgets they reach exist, and is stopped in the destructor.
 */
#include "pages/catalogue/produit_barcode_scanner_page.h"

#include "core/barcode/barcode_capture_source.h"
#include "core/utils/async_task.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/route_completion.h"
#include "ui/trc_navigation_guard.h"
#include "widgets/camera_barcode_source.h"
#include "widgets/line_icons.h"
#include "widgets/scanner_viewport.h"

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
    // x moves by the width of each bar plus a gap of 2. The twelve widths add up to 23 and the
    // gaps to 24, so x goes from 6 to 53 and the last bar ends at 51, inside the 64 pixels of the
    // tile. More bars need a wider pixmap.
    int x = 6;
    for (int width : {2, 1, 3, 1, 2, 4, 1, 2, 1, 3, 2, 1}) {
        painter.fillRect(x, 6, width, 28, Qt::black);
        x += width + 2;
    }
    return pixmap;
}

// White icon, text and border, because these buttons sit on the black page or on the dark help
// panel. Callers that pass an empty text show just the icon and set a tooltip to name it.
QPushButton* lightButton(LineIcon icon, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(lineIcon(icon, Qt::white), text, parent);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid "
                                         "rgba(255,255,255,90); border-radius: 8px; padding: 6px 12px; }"
                                         "QPushButton:disabled { color: rgba(255,255,255,90); }"));
    return button;
}

} // namespace

ProduitBarcodeScannerPage::ProduitBarcodeScannerPage(QWidget* parent)
    : ProduitBarcodeScannerPage(std::make_unique<CameraBarcodeSource>(), parent)
{
}

// Takes ownership of the source, so a caller can replace the camera by another way of capturing.
ProduitBarcodeScannerPage::ProduitBarcodeScannerPage(std::unique_ptr<BarcodeCaptureSource> source, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("produitBarcodeScannerPage"));
    // A child widget does not paint its own background by default; without this the black Window
    // colour below would not show.
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);

    auto* column = columnLayout(this, {0, 0, 0, 0}, 0);
    auto* appBar = new QWidget(this);
    auto* bar = new QHBoxLayout(appBar);
    auto* back = lightButton(LineIcon::arrowBack, QString(), appBar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Retour"));
    // Leaves through the stack's back request, not through closeWith(), so no code is returned.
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
    auto* torch = lightButton(LineIcon::sun, QString(), appBar);
    torch->setObjectName(QStringLiteral("torchButton"));
    torch->setToolTip(QStringLiteral("Lampe torche"));
    connect(torch, &QPushButton::clicked, this, [this] { m_source->toggleTorch(); });
    auto* camera = lightButton(LineIcon::swapArrows, QString(), appBar);
    camera->setObjectName(QStringLiteral("switchCameraButton"));
    camera->setToolTip(QStringLiteral("Changer camera"));
    connect(camera, &QPushButton::clicked, this, [this] { m_source->switchCamera(); });
    bar->addWidget(torch);
    bar->addWidget(camera);
    column->addWidget(appBar);

    m_viewport = new ScannerViewport(this);
    // The layout belongs to the viewport, so the help panel lies over the camera picture. The
    // stretch above it pushes the panel to the bottom edge.
    auto* areaColumn = new QVBoxLayout(m_viewport);
    areaColumn->setContentsMargins(12, 12, 12, 12);
    areaColumn->addStretch(1);

    auto* panel = new QFrame(m_viewport);
    panel->setObjectName(QStringLiteral("scannerHelpPanel"));
    panel->setStyleSheet(QStringLiteral("QFrame#scannerHelpPanel { background: rgba(20,20,20,220); border: 1px solid "
                                        "rgba(255,255,255,40); border-radius: 14px; } QLabel { color: white; }"));
    auto* panelColumn = new QVBoxLayout(panel);
    auto* introRow = new QHBoxLayout;
    auto* scannerIcon = new QLabel(panel);
    scannerIcon->setPixmap(lineIcon(LineIcon::tag, Qt::white).pixmap(22, 22));
    introRow->addWidget(scannerIcon, 0, Qt::AlignTop);
    auto* intro = new QLabel(QStringLiteral("Placez le code-barres du produit devant la camera. TiraVend va lire le numero et "
                                            "lassocier automatiquement a ce produit."),
                             panel);
    intro->setWordWrap(true);
    introRow->addWidget(intro, 1);
    panelColumn->addLayout(introRow);
    auto* exampleRow = new QHBoxLayout;
    auto* example = new QLabel(panel);
    example->setPixmap(barcodeExample());
    exampleRow->addWidget(example);
    m_help = new QLabel(panel);
    m_help->setObjectName(QStringLiteral("scannerHelpText"));
    // The label shows codes as they were read. Left to guess the format, QLabel could take a code
    // with angle brackets for rich text and show it changed.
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
    column->addWidget(m_viewport, 1);
    refreshHelp();

    connect(m_source.get(), &BarcodeCaptureSource::captured, this, &ProduitBarcodeScannerPage::_onDetect);
    connect(m_source.get(), &BarcodeCaptureSource::frameReady, m_viewport, &ScannerViewport::setFrame);
    // Detection errors are not shown: the panel and "Saisir" stay usable.
    connect(m_source.get(), &BarcodeCaptureSource::failed, this, [this] { m_cameraFailed = true; });
    // Last step on purpose: a source that reports a capture, a frame or a failure while starting
    // already finds its receivers connected and the help label built.
    m_source->start();
}

ProduitBarcodeScannerPage::~ProduitBarcodeScannerPage()
{
    // Runs before the members are destroyed, so m_source is still valid here. The source is then
    // deleted before the viewport, which is a child widget and goes later with the QWidget base.
    m_source->stop();
}

void ProduitBarcodeScannerPage::_onDetect(const BarcodeCapture& capture)
{
    // One read is enough: captures that arrive after it are dropped until _scanAgain() clears the
    // flag.
    if (m_handled)
        return;
    for (const std::optional<QString>& value : capture) {
        const QString code = _normalize(value.value_or(QString()));
        // Skips to the next value instead of returning, so an unreadable or overlong barcode does
        // not hide a good one in the same capture. A code of 256 characters is taken, one of 257
        // is not.
        if (code.isEmpty() || code.size() > kMaxCodeLength)
            continue;
        m_lastCode = code;
        refreshHelp();
        // Set before the pop, so that a capture arriving while the page closes finds the flag up.
        m_handled = true;
        closeWith(code);
        return;
    }
}

// Pops with the code as result, but just while this page is on top. Otherwise pop() would close
// another page and give it this result.
void ProduitBarcodeScannerPage::closeWith(const QString& code)
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack != nullptr && stack->currentPage() == this)
        stack->pop(code);
}

// Makes " 123 456" into "123456". Both callers measure the length after this step, so spaces do
// not count towards kMaxCodeLength.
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

// Drops the flag and the code together, so the help text returns to its first wording and the
// dialog opens empty. The source is not restarted, because taking a code does not stop it.
void ProduitBarcodeScannerPage::_scanAgain()
{
    m_handled = false;
    m_lastCode.clear();
    refreshHelp();
}

// Waits for the dialog without blocking, so a capture can still close the page meanwhile. It
// leaves m_handled and m_lastCode as they are.
QCoro::Task<> ProduitBarcodeScannerPage::_manualInput()
{
    // The dialog is a child of the window, not of this page, so the page may be gone when the wait
    // ends. self becomes null in that case.
    QPointer<ProduitBarcodeScannerPage> self(this);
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
    // A hint for on-screen keyboards, not a filter: letters can still be typed and are kept.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(field);
    auto* tooLong = new QLabel(QStringLiteral("Code trop long"), dialog);
    tooLong->setObjectName(QStringLiteral("barcodeTooLong"));
    tooLong->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    tooLong->hide();
    column->addWidget(tooLong);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Utiliser"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, field, tooLong] {
        // An overlong code keeps the dialog open with its text. An empty one is accepted here and
        // dropped after the wait, which leaves the page open.
        if (_normalize(field->text()).size() > kMaxCodeLength) {
            tooLong->show();
            return;
        }
        dialog->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);

    auto answer = std::make_shared<RouteCompletion>();
    // The text is read while the field still exists, since the dialog deletes itself after
    // closing. Cancelling gives an invalid QVariant, which reads as an empty text below.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, field](int result) {
        answer->complete(result == QDialog::Accepted ? QVariant(field->text()) : QVariant());
    });
    // Covers a dialog destroyed without finishing, for example together with its window; otherwise
    // the coroutine would have no answer to wake it. The lambda owns a share of answer, so it does
    // not depend on the dialog.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    const QVariant typed = co_await TrcNavigationGuard::instance().openDialog(
        dialog, this, QStringLiteral("BarcodeManualDialog"), answer, field);

    // The answer holds the raw text, so it is cleaned and measured again. _normalize() is static
    // and needs no live page; self is tested before closeWith(), which does.
    const QString code = _normalize(typed.toString());
    if (code.isEmpty() || code.size() > kMaxCodeLength || !self)
        co_return;
    closeWith(code);
}
