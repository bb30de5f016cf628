/*
 * Shows one sale as a ticket card, with buttons to print it, start a new sale or go back. The
 * constructor reads the sale into `m_ticket` once and builds the widgets from it, then a
 * connection check starts from the event loop. The answer of that check changes only the notice
 * above the card. Printing and exporting both send a copy of the ticket to the installed document
 * printer. Leaving goes through the navigation stack and acts only while this page is the current
 * one.
 */
#include "pages/sale/pos_ticket_page.h"

#include "core/platform/document_printer.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "services/pos_receipt_layout.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/ordamontex_layout.h"

#include <QDebug>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kMaxWidth = 620;

} // namespace

// Members are initialised in the order of their declaration, so `m_services` and `m_facture` must
// stay declared before `m_ticket`, which reads both. The ticket is read from the member because
// the parameter has been moved from by then.
PosTicketPage::PosTicketPage(FactureResponse facture, Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_facture(std::move(facture))
    , m_ticket(PosTicketData::read(m_facture, m_services.settings.facturationSettings().tvaPercent,
                                   m_services.clock.now()))
{
    setObjectName(QStringLiteral("posTicketPage"));
    OrdamontexLayout::Params params;
    // Creates `m_notice`, so it has to run before `refreshNotice`, which uses that label without a
    // null test.
    params.body = buildBody();
    params.title = QStringLiteral("Ticket ") + m_ticket.numero;
    params.showNavigation = true;
    params.showFooter = true;
    params.showTopBar = true;
    params.showChrome = !SessionManager::isGuest();
    params.isOnline = m_isOnline;
    m_frame = new OrdamontexLayout(std::move(params), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_frame);
    refreshNotice();
    // The zero timer starts the check after the constructor has returned. With the page as its
    // context, it does not fire if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { launchDetached(checkOnline()); });
}

// `m_isOnline` starts as true and a failed check leaves it so: being unable to find out is not
// shown as being offline.
QCoro::Task<> PosTicketPage::checkOnline()
{
    QPointer<PosTicketPage> self(this);
    bool online = true;
    try {
        online = co_await m_services.network.isOnline();
    } catch (const std::exception&) {
        co_return; // the notice stays as the status and guest mode decide
    }
    if (!self)
        co_return;
    m_isOnline = online;
    refreshNotice();
}

// A notice is needed for a guest, when offline, or when the status contains "local" in any letter
// case. The guest text takes precedence over the others. A signed-in user with status "LOCAL" gets
// the local text while online, and the text about automatic sending while offline.
QString PosTicketPage::noticeText() const
{
    const bool guest = SessionManager::isGuest();
    if (!m_ticket.statut.toLower().contains(QLatin1String("local")) && !guest && m_isOnline)
        return {};
    if (guest)
        return QStringLiteral("Ticket enregistre en mode invite. Il sera envoye apres connexion.");
    // An online user who is not a guest gets this far only with a status containing "local", as
    // the first test returned for the rest.
    if (m_isOnline)
        return QStringLiteral("Ticket enregistre localement.");
    return QStringLiteral("Ticket enregistre hors ligne. Il sera envoye automatiquement.");
}

void PosTicketPage::refreshNotice()
{
    const QString text = noticeText();
    m_notice->setVisible(!text.isEmpty());
    m_notice->setText(text);
    // Amber stands for guest or offline; a local ticket seen while online takes the theme's
    // primary colour.
    const bool amber = SessionManager::isGuest() || !m_isOnline;
    const QColor colour = amber ? QColor(0xF5, 0x9E, 0x0B) : ThemeColors::primary(this);
    // `%1` occurs twice in the style and the single argument fills both, giving border and text
    // the same colour.
    m_notice->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 10px; padding: 8px; color: %1; }")
                                .arg(colour.name()));
}

QWidget* PosTicketPage::buildBody()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ticketScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* outer = new QVBoxLayout(inner);
    outer->setContentsMargins(6, 6, 6, 6);
    auto* column = new QWidget(inner);
    // Keeps the ticket from growing past 620 pixels on a wide window; the alignment given when the
    // column is added to `outer` centres it.
    column->setMaximumWidth(kMaxWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(5);

    m_notice = pointLabel(QString(), column);
    m_notice->setObjectName(QStringLiteral("ticketNotice"));
    m_notice->setWordWrap(true);
    layout->addWidget(m_notice);

    auto* actions = new QHBoxLayout;
    actions->addWidget(pointLabel(QStringLiteral("Vente terminee"), column, true, 3), 1);
    auto* print = new QPushButton(lineIcon(LineIcon::receipt), QStringLiteral("Imprimer"), column);
    print->setObjectName(QStringLiteral("printButton"));
    auto* again = new QPushButton(lineIcon(LineIcon::cart), QStringLiteral("Nouvelle vente"), column);
    again->setObjectName(QStringLiteral("newSaleButton"));
    actions->addWidget(print);
    actions->addWidget(again);
    layout->addLayout(actions);
    layout->addWidget(buildTicketCard());

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* back = new QPushButton(lineIcon(LineIcon::arrowBack), QStringLiteral("Retour"), column);
    back->setObjectName(QStringLiteral("backButton"));
    auto* exportButton = new QPushButton(lineIcon(LineIcon::save), QStringLiteral("Exporter"), column);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    bottom->addWidget(back);
    bottom->addWidget(exportButton);
    bottom->addStretch(1);
    layout->addLayout(bottom);

    // The print actions take the ticket this screen was drawn from.
    const PosTicketData drawn = m_ticket;
    // Each click passes a fresh copy of `drawn` to the coroutine, which can then outlast the
    // click, and the button can be used again.
    connect(print, &QPushButton::clicked, this, [this, drawn] { launchDetached(printTicket(drawn)); });
    connect(exportButton, &QPushButton::clicked, this, [this, drawn] { launchDetached(printTicket(drawn)); });
    connect(again, &QPushButton::clicked, this, &PosTicketPage::newSale);
    connect(back, &QPushButton::clicked, this, &PosTicketPage::closeScreen);

    outer->addWidget(column, 0, Qt::AlignHCenter);
    // Takes up the spare height, so that a short ticket stays at the top.
    outer->addStretch(1);
    // The layout is already on `inner`, as Qt requires before `setWidget`, and the scroll area
    // owns `inner` from here on.
    scroll->setWidget(inner);
    return scroll;
}

QWidget* PosTicketPage::buildTicketCard()
{
    // Made without a parent; adding it to the column's layout in `buildBody` gives it one.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("ticketCard"));
    // The rule names the card's object name because QLabel derives from QFrame: a plain QFrame
    // rule would also draw a border round the labels inside.
    card->setStyleSheet(QStringLiteral("QFrame#ticketCard { background: palette(base); border: 1px solid palette(midlight);"
                                       " border-radius: 14px; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);

    auto* band = new QVBoxLayout;
    auto* brand = pointLabel(QStringLiteral("TIRAVEND"), card, true, 6);
    brand->setAlignment(Qt::AlignCenter);
    auto* kind = pointLabel(QStringLiteral("Ticket de vente"), card);
    kind->setAlignment(Qt::AlignCenter);
    auto* number = pointLabel(m_ticket.numero, card, true);
    number->setAlignment(Qt::AlignCenter);
    band->addWidget(brand);
    band->addWidget(kind);
    band->addWidget(number);
    column->addLayout(band);

    auto* rows = new QGridLayout;
    rows->setColumnMinimumWidth(0, 92);
    rows->setColumnStretch(1, 1);
    int row = 0;
    // Key and value share a grid row because `row` is increased only with the second widget. An
    // empty value is shown as "-".
    auto kv = [&](const QString& key, const QString& value) {
        rows->addWidget(pointLabel(key, card), row, 0);
        auto* shown = pointLabel(value.isEmpty() ? QStringLiteral("-") : value, card, true);
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rows->addWidget(shown, row++, 1);
    };
    kv(QStringLiteral("Date"), PosTicketData::dateText(m_ticket.date));
    kv(QStringLiteral("Client"), m_ticket.client);
    kv(QStringLiteral("Caisse"), m_ticket.caisse);
    kv(QStringLiteral("Paiement"), m_ticket.paiement);
    // A reference equal to "-" gets no row at all, instead of a row holding only a dash.
    if (m_ticket.reference != QLatin1String("-"))
        kv(QStringLiteral("Reference"), m_ticket.reference);
    column->addLayout(rows);
    column->addWidget(hairline(card));

    if (m_ticket.lignes.empty())
        column->addWidget(pointLabel(QStringLiteral("Aucun article trouve."), card));
    for (const PosTicketLine& line : m_ticket.lignes) {
        column->addWidget(pointLabel(line.designation, card, true));
        auto* detail = new QHBoxLayout;
        // The stretch goes to the quantity and unit price, which pushes the line total to the
        // right edge.
        detail->addWidget(pointLabel(PosTicketData::qtyText(line.quantite) + QStringLiteral("  ")
                                          + PosTicketData::amountText(line.prixUnitaire),
                                      card),
                          1);
        detail->addWidget(pointLabel(PosTicketData::amountText(line.totalLigne), card, true));
        column->addLayout(detail);
    }
    column->addWidget(hairline(card));

    auto* totals = new QGridLayout;
    totals->setColumnStretch(0, 1);
    int totalRow = 0;
    auto amountRow = [&](const QString& label, const QString& value) {
        totals->addWidget(pointLabel(label, card), totalRow, 0);
        totals->addWidget(pointLabel(value, card), totalRow++, 1, Qt::AlignRight);
    };
    amountRow(QStringLiteral("Sous-total"), PosTicketData::amountText(m_ticket.sousTotal));
    // Rate and amount both come from the ticket and not from the current settings, so a setting
    // changed later cannot make them disagree on screen.
    amountRow(QStringLiteral("TVA ") + PosTicketData::percentText(m_ticket.tvaPercent), PosTicketData::amountText(m_ticket.taxe));
    amountRow(QStringLiteral("Paye"), PosTicketData::amountText(m_ticket.paye));
    amountRow(QStringLiteral("Reste"), PosTicketData::amountText(m_ticket.reste));
    column->addLayout(totals);
    column->addSpacing(6);
    auto* totalLine = new QHBoxLayout;
    totalLine->addWidget(pointLabel(QStringLiteral("Total"), card, true, 4), 1);
    auto* total = new QLabel(PosTicketData::amountText(m_ticket.total), card);
    total->setObjectName(QStringLiteral("ticketTotal"));
    // `font()` is changed on a copy here, so the label takes the new size and weight only through
    // `setFont`.
    QFont totalFont = total->font();
    totalFont.setPixelSize(22);
    totalFont.setBold(true);
    total->setFont(totalFont);
    total->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeColors::primary(this).name()));
    totalLine->addWidget(total);
    column->addLayout(totalLine);

    // A note of blanks alone adds neither line nor label; the trimming is for this test, and the
    // text is shown as stored.
    if (!m_ticket.note.trimmed().isEmpty()) {
        column->addWidget(hairline(card));
        auto* note = pointLabel(QStringLiteral("Note : ") + m_ticket.note, card);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    auto* thanks = pointLabel(QStringLiteral("Merci pour votre achat"), card);
    thanks->setAlignment(Qt::AlignCenter);
    column->addWidget(thanks);
    return card;
}

// Takes the ticket by value, so that the coroutine keeps its own data while it is suspended.
QCoro::Task<> PosTicketPage::printTicket(PosTicketData data)
{
    // Not reported to the user: the screen stays and the action can be repeated.
    try {
        // The billing settings are read at the moment of printing, whereas the figures in `data`
        // date from when the screen was built.
        const PosReceiptLayout layout(std::move(data), m_services.settings.facturationSettings());
        // The paint function carries its own copy of the layout, so it does not depend on this
        // coroutine's locals when the printer calls it.
        DocumentPrinter::PaintPages paint = [layout](QPagedPaintDevice& device) { layout.paint(device); };
        const QPageLayout page = layout.pageLayout();
        co_await DocumentPrinter::installed().print(page, std::move(paint), QString::fromLatin1(kJobName));
    } catch (const std::exception& e) {
        qWarning() << "POS_TICKET_PRINT_FAILED" << e.what();
    }
}

// Without the test for the current page, a late or repeated click could pop a different page.
void PosTicketPage::closeScreen()
{
    if (NavigationStack* stack = NavigationStack::of(this); stack != nullptr && stack->currentPage() == this)
        stack->maybePop();
}

// Removes up to two pages. From home, sale and ticket it ends at home; when the sale screen is the
// first page, only the ticket goes.
void PosTicketPage::newSale()
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || stack->currentPage() != this)
        return;
    // From here on only the local `stack` is used, since this page may have left the stack and
    // could no longer be used to find it.
    stack->maybePop();
    // The sale screen beneath goes too, unless it is the first page.
    if (stack->canPop())
        stack->pop();
}
