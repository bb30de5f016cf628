/*
 * Shows one sale with its articles, totals, payment card and actions, and lets the user print or
 * cancel it. `loadFacture` fetches the sale through `m_sources` and swaps the single view in
 * `m_stack` between loading, content and error. `m_loading`, `m_error` and `m_facture` together
 * say whether the content may be redrawn, which a width change and a cancellation both check
 * first. The frame around the stack is separate and is replaced when its title or online flag
 * changes. The page can be deleted during a wait, so its coroutines test a `QPointer` before
 * touching it again.
 */
#include "pages/invoices/facture_detail_page.h"

#include "core/logging/best_effort.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/invoices/admin_code_dialog.h"
#include "pages/invoices/facture_screen_text.h"
#include "pages/invoices/vexo_payment_card.h"
#include "services/facture_pdf_share_service.h"
#include "services/facture_print_layout.h"
#include "services/facture_service.h"
#include "services/facture_text_format.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/empty_state_card.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/loader_guard.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/page_shortcut.h"
#include "widgets/retired_widget.h"
#include "widgets/rounded_panel.h"
#include "widgets/screen_frame.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString factureText(const std::string& text)
{
    return QString::fromStdString(text);
}

RoundedPanel* detailCard(QWidget* parent, const QString& objectName)
{
    auto* panel = new RoundedPanel(parent);
    panel->setObjectName(objectName);
    panel->setColors(ThemeColors::card(parent), ThemeColors::divider(parent));
    panel->setRadius(16);
    auto* column = columnLayout(panel, {16, 14, 16, 14}, 8);
    return panel;
}

QVBoxLayout* columnOf(QWidget* panel)
{
    // The cast is unchecked: pass only panels made by `detailCard`, which gives them their column
    // layout.
    return static_cast<QVBoxLayout*>(panel->layout());
}

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    return plainLabel(text, 15, QFont::Bold, ThemeColors::onSurface(parent), parent);
}

QString percent(double value)
{
    // Fixed to two decimals, so a rate of 18 reads "TVA (18.00%)".
    return QStringLiteral("TVA (%1%)").arg(value, 0, 'f', 2);
}

// The payment card's reload; not a lambda coroutine, since the reload deletes
// the card that holds the callback.
QCoro::Task<> reloadIfShown(QPointer<FactureDetailPage> page)
{
    // `page` is a by-value parameter and so lives in the coroutine's own frame, out of reach of
    // the callback's deletion. If the page is gone, the reload simply ends.
    if (page)
        co_await page->loadFacture();
}

} // namespace

FactureDetailPage::Sources FactureDetailPage::Sources::defaults()
{
    Sources sources;
    // The lambdas capture nothing, so their coroutines do not depend on the closure staying alive.
    // The temporary service lives until the awaited call has finished.
    sources.fetchDetail = [](qint64 id) -> QCoro::Task<FactureDetail> {
        co_return co_await FactureService().fetchFactureDetail(id);
    };
    // Code and reason are taken by value because the coroutine still needs them after its caller
    // has moved on.
    sources.cancel = [](QString code, qint64 id, QString reason) -> QCoro::Task<FactureDetail> {
        co_return co_await FactureService().cancelFacture(std::move(code), id, std::move(reason));
    };
    sources.refreshSettings = []() { return SettingsService::instance().refreshFacturationFromServer(); };
    sources.payments = VexoPaymentCard::Sources::defaults();
    return sources;
}

FactureDetailPage::FactureDetailPage(qint64 factureId, Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_factureId(factureId)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("factureDetailPage"));
    // Created without a parent, since `rebuild` hands it to the frame. Both the stack and the
    // page's layout must exist before that call.
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("factureDetailBody"));
    // The stack's width is watched rather than the page's, because the frame around it takes room
    // of its own.
    m_stack->installEventFilter(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rebuild();

    addPageShortcut(this, QKeySequence(Qt::Key_F5), [this] { launchDetached(loadFacture()); });

    showView(buildLoadingView());
    // The load starts on the next turn of the event loop, so whoever creates the page can connect
    // to `loadFinished` first. With `this` as context, the timer does nothing once the page is
    // deleted.
    QTimer::singleShot(0, this, [this] {
        launchDetached(loadFacture());
        // Fresh VAT rate and administrator-code flag, shown at the next drawing.
        launchDetached(runBestEffortAsync("FACTURE_DETAIL_SETTINGS_REFRESH_FAILED", m_sources.refreshSettings));
    });
}

FactureDetailPage::~FactureDetailPage() = default;

QString FactureDetailPage::frameTitle() const
{
    // The generic title lasts until the first successful load. A later failed reload keeps the
    // sale's number, because `m_facture` is not reset.
    return m_facture ? QStringLiteral("Vente ") + factureText(m_facture->numero) : QStringLiteral("Detail vente");
}

VexoPaymentCard* FactureDetailPage::paymentCard() const
{
    // Only the content view holds a payment card, so the result is null while loading or on error.
    // Don't keep the pointer: the next `showView` retires the card.
    return m_view != nullptr ? m_view->findChild<VexoPaymentCard*>() : nullptr;
}

void FactureDetailPage::rebuild()
{
    // The frame has a fixed title and online flag: a change builds a new one around the same body.
    if (m_frame != nullptr) {
        // Detached first, because deleting the frame deletes its children and would take the stack
        // and the current view with it.
        m_stack->setParent(nullptr);
        delete m_frame;
    }
    OrdamontexLayout::Params params = screenFrameParams(m_stack, frameTitle(), QStringLiteral("factures"), m_online);
    m_frame = new OrdamontexLayout(std::move(params), this);
    layout()->addWidget(m_frame);
}

void FactureDetailPage::showView(QWidget* view)
{
    // `removeWidget` takes the view out of the stack without deleting it, so it still has to be
    // disposed of here. Pointers into the old view must not be used after this call.
    if (m_view != nullptr) {
        // A button of the old view may be emitting right now: it goes later.
        m_stack->removeWidget(m_view);
        m_view->hide();
        retire(m_view);
    }
    m_view = view;
    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
}

bool FactureDetailPage::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: passing it on to the base class lets the stack still handle its
    // own resize. A stack 1000 px wide gives the content 968.
    if (watched == m_stack && event->type() == QEvent::Resize)
        arrangeFor(m_stack->width() - 32); // the content's side margins
    return QWidget::eventFilter(watched, event);
}

void FactureDetailPage::arrangeFor(int width)
{
    const bool wide = width >= kWideWidth;
    // Resizes that stay on the same side of the limit stop here; otherwise each pixel of a window
    // drag would rebuild the content and its payment card.
    if (wide == m_wide)
        return;
    // Stored even when there is nothing to redraw, so content built after the load already has the
    // right arrangement.
    m_wide = wide;
    if (!m_loading && !m_error && m_facture)
        showView(buildContent(*m_facture));
}

QCoro::Task<> FactureDetailPage::loadFacture()
{
    QPointer<FactureDetailPage> self(this);
    m_loading = true;
    // A retry must drop the old error, or `arrangeFor` and `cancelSale` would go on refusing to
    // redraw after a successful load.
    m_error.reset();
    // The content goes, and with it the payment card: the new detail gets a fresh one.
    showView(buildLoadingView());
    // Both values are noted before the wait, to tell afterwards whether the frame is out of date.
    const QString titleBefore = frameTitle();
    const bool onlineBefore = m_online;
    try {
        FactureDetail detail = co_await m_sources.fetchDetail(m_factureId);
        if (!self)
            co_return;
        m_facture = std::move(detail);
        m_loading = false;
        m_online = true;
        showView(buildContent(*m_facture));
    } catch (const std::exception&) { // the page shows its error view
        // A failure can also arrive after the page has been deleted, so the check is needed on
        // this path too.
        if (!self)
            co_return;
        // The previous sale stays in `m_facture`; it is `m_error` that keeps a resize from drawing
        // it over the error view. It is set before `buildErrorView`, which reads it.
        m_error = QString::fromLatin1(kLoadError);
        m_loading = false;
        m_online = false;
        showView(buildErrorView());
    }
    // A first successful load goes from "Detail vente" to the sale's number and so rebuilds. A
    // reload that changes neither title nor flag keeps the frame.
    if (frameTitle() != titleBefore || m_online != onlineBefore)
        rebuild();
    // Sent after success and after a handled failure alike, once the view and the frame are up to
    // date.
    emit loadFinished();
}

QWidget* FactureDetailPage::buildLoadingView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("factureDetailLoading"));
    auto* column = columnLayout(view, {16, 16, 16, 16}, 12);
    const QColor bar = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.08);
    for (int i = 0; i < 4; ++i) {
        RoundedPanel* placeholder = detailCard(view, QStringLiteral("placeholderCard"));
        // -1 stands for no fixed width: the middle bar fills the card between a bar of 160 and one
        // of 220.
        for (int width : {160, -1, 220}) {
            auto* line = new RoundedPanel(placeholder);
            line->setColors(bar, bar);
            line->setRadius(6);
            line->setFixedHeight(12);
            if (width > 0)
                line->setFixedWidth(width);
            columnOf(placeholder)->addWidget(line);
        }
        column->addWidget(placeholder);
    }
    column->addStretch(1);
    return view;
}

QWidget* FactureDetailPage::buildErrorView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("factureDetailError"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* message = new EmptyStateCard(view);
    message->setContent(lineIcon(LineIcon::receipt, ThemeColors::primary(this)), QStringLiteral("Vente indisponible"),
                        m_error.value_or(QString()), QStringLiteral("Reessayer"));
    // The click comes from inside the view that `loadFacture` replaces straight away, which is a
    // case `showView` allows for by retiring the old view.
    connect(message, &EmptyStateCard::actionTriggered, this, [this] { launchDetached(loadFacture()); });
    column->addWidget(message, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* FactureDetailPage::buildContent(const FactureDetail& detail)
{
    auto* scroll = framelessScroll(nullptr, QStringLiteral("factureDetailContent"));
    auto* inner = new QWidget;
    auto* column = columnLayout(inner, {16, 16, 16, 16}, 12);
    column->addWidget(buildHero(detail));

    // The cards below are created on the page, but adding these columns under `inner`'s layout
    // moves them to `inner`. They therefore go away with the view instead of piling up on the page
    // at each redraw.
    auto* first = new QVBoxLayout;
    first->setSpacing(12);
    first->addWidget(buildInfoCard(detail));
    first->addWidget(buildLinesCard(detail));
    first->addStretch(1);
    auto* second = new QVBoxLayout;
    second->setSpacing(12);
    second->addWidget(buildSummaryCard(detail));
    const QPointer<FactureDetailPage> self(this);
    // The callback holds a `QPointer` and not `this`, so a payment ending after the page has
    // closed does no harm. A new card is made at each redraw, whether from a load, a width change
    // or a cancellation.
    auto* payment = new VexoPaymentCard(
        detail,
        [self]() { return reloadIfShown(self); },
        m_sources.payments);
    second->addWidget(payment);
    second->addWidget(buildActionsCard(detail));
    second->addStretch(1);
    // Wide: articles and summary side by side, sharing the width about 3 to 2. Narrow: the same
    // columns stacked, so payment and actions come after the articles.
    if (m_wide) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addLayout(first, 3);
        row->addLayout(second, 2);
        column->addLayout(row);
    } else {
        column->addLayout(first);
        column->addLayout(second);
    }
    column->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

QWidget* FactureDetailPage::buildHero(const FactureDetail& detail)
{
    RoundedPanel* hero = detailCard(this, QStringLiteral("heroCard"));
    auto* row = new QBoxLayout(m_wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    auto* texts = new QVBoxLayout;
    const QColor primary = ThemeColors::primary(this);
    QLabel* badge = plainLabel(FactureTextFormat::status(factureText(detail.statut), true), 12, QFont::Bold, primary, hero);
    badge->setObjectName(QStringLiteral("statusBadge"));
    // `HexArgb` keeps the 14 % opacity in the style sheet; plain `name()` leaves the alpha out and
    // would give a solid badge in the same colour as its text.
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px; padding: 3px 10px;")
                             .arg(ThemeColors::withOpacity(primary, 0.14).name(QColor::HexArgb)));
    // Without this the badge would stretch over the full width of the text column.
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    texts->addWidget(badge);
    const QString numero = factureText(detail.numero);
    QLabel* title = plainLabel(numero.isEmpty() ? QStringLiteral("Vente locale") : QStringLiteral("Vente ") + numero, 22,
                               QFont::Bold, ThemeColors::onSurface(this), hero);
    title->setObjectName(QStringLiteral("heroTitle"));
    title->setMaximumWidth(520);
    texts->addWidget(title);
    const QString client = factureText(detail.clientNom);
    QLabel* clientLine = plainLabel(QStringLiteral("Client : ") + (client.isEmpty() ? QStringLiteral("Client occasionnel") : client),
                                    13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7), hero);
    clientLine->setMaximumWidth(520);
    texts->addWidget(clientLine);
    row->addLayout(texts, 1);
    auto* totals = new QVBoxLayout;
    totals->setAlignment(m_wide ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft);
    totals->addWidget(plainLabel(QStringLiteral("Total"), 12, QFont::Normal, ThemeColors::onSurface(this), hero));
    QLabel* total = plainLabel(FactureTextFormat::amount(factureText(detail.total)), 26, QFont::Bold, primary, hero);
    total->setObjectName(QStringLiteral("heroTotal"));
    totals->addWidget(total);
    row->addLayout(totals);
    columnOf(hero)->addLayout(row);
    return hero;
}

QWidget* FactureDetailPage::buildInfoCard(const FactureDetail& detail)
{
    RoundedPanel* info = detailCard(this, QStringLiteral("infoCard"));
    columnOf(info)->addWidget(titleLabel(QStringLiteral("Informations"), info));
    const QString client = factureText(detail.clientNom);
    std::vector<std::pair<QString, QString>> rows = {
        {QStringLiteral("Date"), FactureScreenText::date(factureText(detail.dateFacture))},
        {QStringLiteral("Client"), client.isEmpty() ? QStringLiteral("Client occasionnel") : client},
        {QStringLiteral("Statut"), FactureTextFormat::status(factureText(detail.statut), true)},
    };
    // Trimmed only for the test: an empty note, spaces or a lone "-" give no row, while a real
    // note is shown as it was entered.
    const QString note = factureText(detail.observation).trimmed();
    if (!note.isEmpty() && note != QStringLiteral("-"))
        rows.emplace_back(QStringLiteral("Note"), factureText(detail.observation));
    for (const auto& [label, value] : rows) {
        auto* line = new QHBoxLayout;
        QLabel* name = plainLabel(label, 13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6), info);
        name->setFixedWidth(92);
        QLabel* shown = plainLabel(value, 13, QFont::DemiBold, ThemeColors::onSurface(this), info);
        // The object name follows the label, as in "infoDate", so rewording a label also changes
        // the name by which the value is found.
        shown->setObjectName(QStringLiteral("info") + label);
        shown->setWordWrap(true);
        line->addWidget(name);
        line->addWidget(shown, 1);
        columnOf(info)->addLayout(line);
    }
    return info;
}

QWidget* FactureDetailPage::buildLinesCard(const FactureDetail& detail)
{
    RoundedPanel* lines = detailCard(this, QStringLiteral("linesCard"));
    columnOf(lines)->addWidget(titleLabel(QStringLiteral("Articles vendus"), lines));
    const QColor muted = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6);
    if (detail.lignes.empty()) {
        columnOf(lines)->addWidget(plainLabel(QStringLiteral("Aucun article trouve."), 13, QFont::Normal, muted, lines));
        return lines;
    }
    const auto name = [](const FactureLine& line) {
        return line.designation.empty() ? QStringLiteral("Article") : factureText(line.designation);
    };
    // The table exists only in the wide arrangement; narrow pages get a tile per article from the
    // loop at the end. A new figure has to be added to both.
    if (m_wide) {
        auto* table = new QTableWidget(int(detail.lignes.size()), 4, lines);
        table->setObjectName(QStringLiteral("linesTable"));
        table->setHorizontalHeaderLabels({QStringLiteral("Article"), QStringLiteral("Qte"), QStringLiteral("Prix"),
                                          QStringLiteral("Total")});
        table->verticalHeader()->hide();
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The table never scrolls vertically by itself: it is given its full height below and the
        // page's scroll area does the moving.
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < 4; ++c)
            table->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (int r = 0; r < int(detail.lignes.size()); ++r) {
            const FactureLine& line = detail.lignes[std::size_t(r)];
            const QString cells[] = {name(line), FactureTextFormat::quantity(factureText(line.quantite)),
                                     FactureTextFormat::amount(factureText(line.prixUnitaire)),
                                     FactureTextFormat::amount(factureText(line.totalLigne))};
            for (int c = 0; c < 4; ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                if (c > 0)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                table->setItem(r, c, item);
            }
        }
        table->resizeColumnsToContents();
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        // The hidden row header still knows the summed height of the rows. A 30 px heading and
        // five 30 px rows give 30 + 150 + 4 = 184.
        table->setFixedHeight(table->horizontalHeader()->height() + table->verticalHeader()->length() + 4);
        columnOf(lines)->addWidget(table);
        return lines;
    }
    for (const FactureLine& line : detail.lignes) {
        auto* tile = new QWidget(lines);
        tile->setObjectName(QStringLiteral("lineTile"));
        auto* tileColumn = columnLayout(tile, {0, 4, 0, 4}, 2);
        tileColumn->addWidget(plainLabel(name(line), 14, QFont::Bold, ThemeColors::onSurface(this), tile));
        auto* figures = new QHBoxLayout;
        figures->addWidget(plainLabel(QStringLiteral("Qte ") + FactureTextFormat::quantity(factureText(line.quantite)), 13,
                                      QFont::Normal, ThemeColors::onSurface(this), tile));
        figures->addStretch(1);
        figures->addWidget(plainLabel(FactureTextFormat::amount(factureText(line.totalLigne)), 13, QFont::Bold,
                                      ThemeColors::onSurface(this), tile));
        tileColumn->addLayout(figures);
        tileColumn->addWidget(plainLabel(QStringLiteral("Prix unitaire : ") + FactureTextFormat::amount(factureText(line.prixUnitaire)),
                                         12, QFont::Normal, muted, tile));
        columnOf(lines)->addWidget(tile);
    }
    return lines;
}

QWidget* FactureDetailPage::buildSummaryCard(const FactureDetail& detail)
{
    RoundedPanel* summary = detailCard(this, QStringLiteral("summaryCard"));
    columnOf(summary)->addWidget(titleLabel(QStringLiteral("Paiement"), summary));
    // The sale's own rate, as on the invoice PDF; the setting only when the figures give none.
    const double rate = FacturePdfShareService::_resolveTauxTva(
        FactureTextFormat::toDouble(factureText(detail.taxe)), FactureTextFormat::toDouble(factureText(detail.sousTotal)),
        FactureTextFormat::toDouble(factureText(detail.total)), SettingsService::instance().facturationSettings().tvaPercent);
    // The rows point into `detail` instead of copying its strings, which is fine as they are used
    // up before this method returns.
    const std::pair<QString, const std::string*> rows[] = {
        {QStringLiteral("Sous-total"), &detail.sousTotal}, {percent(rate), &detail.taxe},
        {QStringLiteral("Total"), &detail.total},         {QStringLiteral("Paye"), &detail.montantPaye},
        {QStringLiteral("Reste"), &detail.resteAPayer},
    };
    const QColor primary = ThemeColors::primary(this);
    for (const auto& [label, value] : rows) {
        // The highlighted row is found by its exact label, so "Sous-total" does not match.
        // Rewording "Total" in the list means changing it here too.
        const bool highlighted = label == QStringLiteral("Total");
        auto* line = new QHBoxLayout;
        QLabel* name = plainLabel(label, highlighted ? 15 : 13, highlighted ? QFont::Bold : QFont::Normal,
                                  highlighted ? primary : ThemeColors::onSurface(this), summary);
        name->setObjectName(QStringLiteral("summaryLabel"));
        QLabel* amount = plainLabel(FactureTextFormat::amount(factureText(*value)), highlighted ? 17 : 13,
                                    highlighted ? QFont::Black : QFont::DemiBold,
                                    highlighted ? primary : ThemeColors::onSurface(this), summary);
        amount->setObjectName(QStringLiteral("summaryValue"));
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(amount);
        columnOf(summary)->addLayout(line);
    }
    return summary;
}

QWidget* FactureDetailPage::buildActionsCard(const FactureDetail& detail)
{
    RoundedPanel* actions = detailCard(this, QStringLiteral("actionsCard"));
    auto* print = new AppButton(QStringLiteral("Imprimer"), actions);
    print->setObjectName(QStringLiteral("printButton"));
    print->setIcon(lineIcon(LineIcon::longReceipt, Qt::white));
    // The sale is read from `m_facture` at the time of the click, not captured from `detail`, a
    // reference that may no longer be valid by then.
    print->setAction([this] {
        if (m_facture)
            launchDetached(printFacture(*m_facture));
    });
    columnOf(actions)->addWidget(print);
    // No cancel button for a sale without a positive id or one already cancelled. The status is
    // compared in capitals, so "annulee" counts as well.
    if (detail.id >= 1 && factureText(detail.statut).toUpper() != QStringLiteral("ANNULEE")) {
        const bool configured = SettingsService::instance().facturationSettings().adminCodeConfigured;
        // A running cancellation takes precedence over the configured state, in the label as in
        // the disabled button below.
        const QString label = m_cancelling ? QStringLiteral("Annulation en cours...")
                              : configured ? QStringLiteral("Annuler la vente")
                                           : QStringLiteral("Configurer le code admin");
        auto* cancel = new AppButton(label, actions);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setType(AppButtonType::secondary);
        cancel->setIcon(lineIcon(configured ? LineIcon::errorOutline : LineIcon::lock, ThemeColors::primary(this)));
        cancel->setProperty("lockIcon", !configured);
        cancel->setEnabled(!m_cancelling);
        // The click goes to `cancelSale` even when the button asks for a code to be configured:
        // that method refreshes the settings first, so a code set since this drawing is accepted.
        cancel->setAction([this] {
            if (m_facture)
                launchDetached(cancelSale(*m_facture));
        });
        columnOf(actions)->addWidget(cancel);
    }
    auto* back = new AppButton(QStringLiteral("Retour"), actions);
    back->setObjectName(QStringLiteral("backButton"));
    back->setType(AppButtonType::secondary);
    back->setIcon(lineIcon(LineIcon::arrowBack, ThemeColors::primary(this)));
    back->setAction([this] {
        // Outside a navigation stack the button does nothing.
        if (NavigationStack* stack = NavigationStack::of(this))
            stack->maybePop();
    });
    columnOf(actions)->addWidget(back);
    return actions;
}

QCoro::Task<> FactureDetailPage::printFacture(FactureDetail detail)
{
    // `detail` is the coroutine's own copy, so printing carries on if the page reloads or closes.
    // Only the error message needs the page and is dropped without it.
    QPointer<FactureDetailPage> self(this);
    try {
        co_await FacturePrintLayout::printFacture(std::move(detail));
    } catch (const std::exception& error) { // shown to the user
        if (self)
            AppFeedbackService::instance().showError(self, error);
    }
}

QCoro::Task<> FactureDetailPage::cancelSale(FactureDetail detail)
{
    QPointer<FactureDetailPage> self(this);
    // Refreshed before the check, because the flag may be out of date. If the refresh fails, the
    // check goes by the settings already held.
    co_await runBestEffortAsync("FACTURE_CANCEL_SETTINGS_REFRESH_FAILED", m_sources.refreshSettings);
    if (!self)
        co_return;
    AppFeedbackService& feedback = AppFeedbackService::instance();
    if (!SettingsService::instance().facturationSettings().adminCodeConfigured) {
        feedback.showError(this, QStringLiteral("Configurez dabord le code administrateur dans les parametres."));
        co_return;
    }
    // The final `true` asks for the reason field, so an answer comes with a reason of at least six
    // characters.
    AdminCodeDialog::Request request{QStringLiteral("Annuler la vente"),
                                     QStringLiteral("Le stock sera restaure et les encaissements seront contrepasses une seule fois."),
                                     QStringLiteral("Confirmer lannulation"), true};
    std::optional<AdminCodeDialog::Answer> answer = co_await AdminCodeDialog::ask(this, std::move(request));
    // No answer means the user backed out; nothing has been changed yet, so there is nothing to
    // undo.
    if (!self || !answer)
        co_return;
    // Set before the redraw, since `buildActionsCard` reads it to disable the button and change
    // its label.
    m_cancelling = true;
    // A reload may have started while the dialog was open; its loading or error view must not be
    // replaced by the older sale.
    if (m_facture && !m_loading && !m_error)
        showView(buildContent(*m_facture));
    std::optional<FactureDetail> cancelled;
    // The outcome is only noted inside the block, so the loader's scope has ended before a message
    // is shown.
    std::optional<QString> failure;
    {
        LoaderGuard loader(this, QStringLiteral("Annulation, retour stock et contrepassation caisse..."));
        try {
            cancelled = co_await m_sources.cancel(answer->code, detail.id, answer->reason);
        } catch (const std::exception& error) { // shown to the user below
            failure = QString::fromUtf8(error.what());
        }
        // Reached after success and after a caught failure, so this copy of the code is gone
        // before the outcome is shown.
        answer->code.clear();
    }
    if (!self)
        co_return;
    m_cancelling = false;
    // Exactly one of the two optionals is filled here, which is what makes `*failure` valid in the
    // other branch.
    if (cancelled) {
        // The sale sent back replaces the old one, so the redraw shows its new status and leaves
        // out the cancel button once that is "ANNULEE".
        m_facture = std::move(*cancelled);
        feedback.showSuccess(this, QStringLiteral("Vente annulee. Stock et caisse actualises."));
    } else {
        feedback.showError(this, *failure);
    }
    // Needed after a failure too, to bring back the enabled button. During a reload it is skipped,
    // and the view drawn at its end reads the cleared flag.
    if (m_facture && !m_loading && !m_error)
        showView(buildContent(*m_facture));
    // Marks the end of an attempt that got as far as the cancel call; backing out of the dialog or
    // having no code configured does not emit it.
    emit cancelFinished();
}
