/*
 * Shows one section of an operations report at a time, picked by a row of checkable chips. The
 * setters store their value and, when needed, call refresh, which hides and empties all the
 * content widgets and then fills the one that fits the current report, section and width.
 * Operation and product lines go to a table model in the wide layout and to a card source in the
 * narrow one, while finance gets a freshly built card. The models and card sources read lines
 * inside the report, so the shared pointer to it must stay held while they are in use.
 */
#include "pages/dashboard/operations_report_sections.h"

#include "pages/dashboard/operation_lines_model.h"
#include "pages/dashboard/product_lines_model.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int kOperationCardHeight = 72;
constexpr int kProductCardHeight = 96;
constexpr int kRowHeight = 34;
constexpr int kProductRowHeight = 44;

// Static description of one selector chip; key is the suffix of the chip's object name, as in
// sectionChip_cash.
struct SectionEntry {
    ReportSection section;
    const char* key;
    LineIcon icon;
};

// The order here is the order of the chips on screen. updateChips looks up a button for each of
// these five sections, so removing an entry would leave it with a null pointer to call.
const SectionEntry kSections[] = {
    {ReportSection::commercial, "commercial", LineIcon::pointOfSale},
    {ReportSection::finance, "finance", LineIcon::chart},
    {ReportSection::products, "products", LineIcon::box},
    {ReportSection::cash, "cash", LineIcon::wallet},
    {ReportSection::stock, "stock", LineIcon::warehouse},
};

QTableView* makeTable(QAbstractItemModel* model, int rowHeight, QWidget* parent)
{
    auto* table = new QTableView(parent);
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setWordWrap(true);
    table->verticalHeader()->hide();
    // Fixed rows of one height let fitHeight compute the table's height by multiplication. Wrapped
    // text has to fit inside rowHeight, since rows do not grow with their content.
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return table;
}

// The page scrolls, not the table: the table is as tall as its rows.
void fitHeight(QTableView* table)
{
    const int rows = table->model()->rowCount();
    // Room for the horizontal bar is reserved even when it is not showing, so its appearance does
    // not cover the last row while the vertical bar is switched off.
    const int scrollBar = table->horizontalScrollBar()->sizeHint().height();
    // Ten operation rows take 10 * 34 = 340 pixels, plus the header, both frame edges and the
    // scroll bar. The row count comes from the model, so the lines must be set before this call.
    table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + rows * table->verticalHeader()->defaultSectionSize() +
                          2 * table->frameWidth() + scrollBar);
}

CardGridView* makeCards(int cardHeight, QWidget* parent)
{
    auto* cards = new CardGridView({}, cardHeight, parent);
    cards->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return cards;
}

// Card counterpart of the table version: three operation cards take 3 * 72 = 216 pixels plus three
// gaps. cardHeight must be the value given to makeCards for the same view, and the formula assumes
// one card per line.
void fitHeight(CardGridView* cards, int count, int cardHeight)
{
    cards->setFixedHeight(count * (cardHeight + CardGridView::kGap));
}

} // namespace

OperationsReportSections::OperationsReportSections(QWidget* parent)
    : QWidget(parent)
    , m_operations(new OperationLinesModel(this))
    , m_products(new ProductLinesModel(this))
{
    setObjectName(QStringLiteral("operationsReportSections"));
    auto* column = columnLayout(this, {0, 0, 0, 0}, 12);
    auto* selector = new QWidget(this);
    auto* chips = new WrapLayout(8, selector);
    chips->setContentsMargins(0, 0, 0, 0);
    for (const SectionEntry& entry : kSections) {
        auto* chip = new QPushButton(selector);
        chip->setObjectName(QStringLiteral("sectionChip_%1").arg(QLatin1String(entry.key)));
        chip->setCheckable(true);
        chip->setIcon(lineIcon(entry.icon, ThemeColors::primary(this)));
        // A copy for the lambda, which runs long after the loop variable is gone.
        const ReportSection section = entry.section;
        // The section is applied before the signal goes out, so a listener already finds the new
        // content in place. Calling setSection from code does not emit sectionChosen; a click
        // does, even on the section already shown.
        connect(chip, &QPushButton::clicked, this, [this, section] {
            setSection(section);
            emit sectionChosen(section);
        });
        chips->addWidget(chip);
        m_chips[section] = chip;
    }
    column->addWidget(selector);

    m_financeSlot = new QVBoxLayout;
    column->addLayout(m_financeSlot);
    m_empty = plainLabel(QString(), 13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7), this);
    m_empty->setObjectName(QStringLiteral("sectionEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(80);
    column->addWidget(m_empty);
    m_operationTable = makeTable(m_operations, kRowHeight, this);
    m_operationTable->setObjectName(QStringLiteral("operationTable"));
    column->addWidget(m_operationTable);
    m_operationCards = makeCards(kOperationCardHeight, this);
    m_operationCards->setObjectName(QStringLiteral("operationCards"));
    column->addWidget(m_operationCards);
    m_productTable = makeTable(m_products, kProductRowHeight, this);
    m_productTable->setObjectName(QStringLiteral("productTable"));
    column->addWidget(m_productTable);
    m_productCards = makeCards(kProductCardHeight, this);
    m_productCards->setObjectName(QStringLiteral("productCards"));
    column->addWidget(m_productCards);
    // Must come last: refresh touches every chip, table and card view created above. With no
    // report yet, it sets the chip texts with zero counts and leaves the content hidden.
    refresh();
}

void OperationsReportSections::setReport(std::shared_ptr<const OperationsReport> report, const QString& currency)
{
    m_report = std::move(report);
    m_currency = currency;
    refresh();
}

void OperationsReportSections::setWide(bool wide)
{
    // Skips a full rebuild when the layout mode has not changed, which matters if the caller
    // reports each resize.
    if (wide == m_wide)
        return;
    m_wide = wide;
    refresh();
}

void OperationsReportSections::setSection(ReportSection section)
{
    // Clicking a checkable button toggles it, so a click on the current section's chip would leave
    // it unchecked. updateChips checks it again without rebuilding the content.
    if (section == m_section) {
        updateChips();
        return;
    }
    m_section = section;
    refresh();
}

// Rewrites the chip labels and makes exactly the chip of m_section checked. Without a report the
// four counted sections show 0; finance has no count. setChecked does not emit clicked, so this
// cannot loop back into setSection.
void OperationsReportSections::updateChips()
{
    const auto count = [](std::size_t size) { return QString::number(size); };
    const bool has = m_report != nullptr;
    m_chips[ReportSection::commercial]->setText(
        QStringLiteral("Commercial (%1)").arg(has ? count(m_report->commercialOperations.size()) : QStringLiteral("0")));
    m_chips[ReportSection::finance]->setText(QStringLiteral("Finance"));
    m_chips[ReportSection::products]->setText(QStringLiteral("Produits (%1)")
                                                  .arg(has ? count(m_report->productAnalysis.salesByProduct.size())
                                                           : QStringLiteral("0")));
    m_chips[ReportSection::cash]->setText(
        QStringLiteral("Tresorerie (%1)").arg(has ? count(m_report->cashOperations.size()) : QStringLiteral("0")));
    m_chips[ReportSection::stock]->setText(
        QStringLiteral("Stock (%1)").arg(has ? count(m_report->stockOperations.size()) : QStringLiteral("0")));
    for (const auto& [section, chip] : m_chips)
        chip->setChecked(section == m_section);
}

void OperationsReportSections::refresh()
{
    // Runs before the early returns below, so labels and checked state are right even without a
    // report.
    updateChips();
    clearLayout(m_financeSlot);
    m_empty->hide();
    m_operationTable->hide();
    m_operationCards->hide();
    m_productTable->hide();
    m_productCards->hide();
    // Both models and both card views are emptied on each pass, whatever the section. The models
    // are given raw pointers into a report, and the branches below refill just one target, so the
    // others would otherwise keep lines from the previous report or section.
    m_operations->setLines(nullptr, m_section, m_currency);
    m_products->setLines(nullptr, m_currency);
    m_operationCards->cards()->setCards({});
    m_productCards->cards()->setCards({});
    if (m_report == nullptr)
        return;

    if (m_section == ReportSection::finance) {
        m_financeSlot->addWidget(financeCard(m_report->summary));
        return;
    }
    if (m_section == ReportSection::products) {
        const auto& lines = m_report->productAnalysis.salesByProduct;
        if (lines.empty()) {
            m_empty->setText(QStringLiteral("Aucune vente par produit pour cette periode."));
            m_empty->show();
        } else if (m_wide) {
            m_products->setLines(&lines, m_currency);
            m_productTable->setColumnWidth(ProductLinesModel::product, 190);
            m_productTable->setColumnWidth(ProductLinesModel::action, 250);
            // Has to follow setLines, because the height is computed from the model's row count.
            fitHeight(m_productTable);
            m_productTable->show();
        } else {
            // The card source gets its own copies instead of capturing this. Holding the shared
            // pointer keeps the product lines alive for as long as the lambda exists, even after
            // m_report has moved on to another report.
            const QString currency = m_currency;
            const auto report = m_report;
            m_productCards->cards()->setCardSource(static_cast<int>(lines.size()), [report, currency](int row) {
                return ProductLinesModel::card(report->productAnalysis.salesByProduct[static_cast<std::size_t>(row)],
                                               currency);
            });
            fitHeight(m_productCards, static_cast<int>(lines.size()), kProductCardHeight);
            m_productCards->show();
        }
        return;
    }

    // Finance and products have returned by now, so commercial is the default and the two branches
    // below replace both the lines and the empty text for cash and stock.
    const std::vector<OperationReportItem>* lines = &m_report->commercialOperations;
    QString emptyText = QStringLiteral("Aucune vente ou depense validee pour cette periode.");
    if (m_section == ReportSection::cash) {
        lines = &m_report->cashOperations;
        emptyText = QStringLiteral("Aucun mouvement de tresorerie distinct pour cette periode.");
    } else if (m_section == ReportSection::stock) {
        lines = &m_report->stockOperations;
        emptyText = QStringLiteral("Aucun mouvement manuel de stock pour cette periode.");
    }
    if (lines->empty()) {
        m_empty->setText(emptyText);
        m_empty->show();
    } else if (m_wide) {
        m_operations->setLines(lines, m_section, m_currency);
        // -1 matches no column, so commercial gets six columns of 140, or 840 pixels. Cash and
        // stock give column 3 a width of 260, which makes 5 * 140 + 260 = 960. These are starting
        // widths for the last column, which stretches to fill the table.
        const int wideColumn = m_section == ReportSection::commercial ? -1 : 3;
        for (int column = 0; column < 6; ++column)
            m_operationTable->setColumnWidth(column, column == wideColumn ? 260 : 140);
        fitHeight(m_operationTable);
        m_operationTable->show();
    } else {
        const QString currency = m_currency;
        const ReportSection section = m_section;
        // lines is a raw pointer into this report. Capturing the shared pointer beside it is what
        // keeps it valid inside the lambda, although the lambda never reads report itself.
        const auto report = m_report;
        m_operationCards->cards()->setCardSource(static_cast<int>(lines->size()), [report, lines, section, currency](int row) {
            return OperationLinesModel::card((*lines)[static_cast<std::size_t>(row)], section, currency);
        });
        fitHeight(m_operationCards, static_cast<int>(lines->size()), kOperationCardHeight);
        m_operationCards->show();
    }
}

QWidget* OperationsReportSections::financeCard(const OperationsReportSummary& s)
{
    auto* card = new RoundedPanel(this);
    card->setObjectName(QStringLiteral("financeCard"));
    card->setColors(ThemeColors::card(this), ThemeColors::divider(this));
    card->setRadius(12);
    auto* column = columnLayout(card, {16, 14, 16, 14}, 8);
    // Zero counts as positive: a net result of 0 gets the green tone and the check icon, -1 the
    // error tone and the warning icon.
    const bool positive = s.netResultTotal >= 0;
    const QColor tone = positive ? OperationsReportFormat::kGreen700 : OperationsReportFormat::kError;
    const QColor text = ThemeColors::onSurface(this);
    auto* head = new QHBoxLayout;
    auto* icon = iconLabel(lineIcon(positive ? LineIcon::checkCircle : LineIcon::warning, tone), 22, tone, card);
    icon->setObjectName(QStringLiteral("financeIcon"));
    // Publishes the sign as a dynamic property, so it can be read from the widget without
    // comparing icons or colours.
    icon->setProperty("positive", positive);
    head->addWidget(icon);
    head->addWidget(plainLabel(QString::fromStdString(s.resultLabel), 15, QFont::Bold, text, card), 1);
    auto* net = plainLabel(OperationsReportFormat::money(s.netResultTotal, m_currency), 15, QFont::Bold, tone, card);
    net->setObjectName(QStringLiteral("financeNet"));
    head->addWidget(net);
    column->addLayout(head);
    // The report's own explanation wins; the fixed sentence fills in when it is empty.
    const QString explanation = s.financeExplanation.empty()
                                    ? QStringLiteral("Cette lecture rapproche les ventes, le cout des articles, les depenses et "
                                                     "les encaissements.")
                                    : QString::fromStdString(s.financeExplanation);
    auto* explain = plainLabel(explanation, 12, QFont::Normal, ThemeColors::withOpacity(text, 0.7), card);
    explain->setWordWrap(true);
    column->addWidget(explain);
    // Rows appear in this order. The labels are decoded with fromLatin1, so a character typed as
    // UTF-8 outside ASCII would come out garbled.
    const std::pair<const char*, double> rows[] = {
        {"Chiffre daffaires", s.salesTotal},
        {"Cout des produits vendus", s.costOfGoodsSoldTotal},
        {"Marge commerciale", s.grossMarginTotal},
        {"Depenses de fonctionnement", s.operatingExpensesTotal},
        {"Achats et investissements", s.purchasesInvestmentTotal},
        {"Resultat net estime", s.netResultTotal},
        {"Montant encaisse", s.collectedTotal},
        {"Ecart restant a encaisser", s.collectionGapTotal},
        {"Tresorerie apres depenses et investissements", s.cashAfterInvestmentTotal},
        {"Valeur du stock restant", s.remainingStockValue},
    };
    for (const auto& [label, value] : rows) {
        auto* line = new QHBoxLayout;
        auto* name = plainLabel(QString::fromLatin1(label), 13, QFont::Normal, text, card);
        name->setObjectName(QStringLiteral("financeRowLabel"));
        line->addWidget(name, 1);
        line->addWidget(plainLabel(OperationsReportFormat::money(value, m_currency), 13, QFont::Bold, text, card));
        column->addLayout(line);
    }
    // The notice is added below the figures, which are shown either way; it warns that purchases
    // and investments may be partial.
    if (!s.financeDataComplete) {
        auto* notice = new RoundedPanel(card);
        notice->setObjectName(QStringLiteral("financeOfflineNotice"));
        notice->setColors(ThemeColors::withOpacity(OperationsReportFormat::kOrange700, 0.1), Qt::transparent);
        notice->setRadius(8);
        auto* row = new QHBoxLayout(notice);
        row->addWidget(iconLabel(lineIcon(LineIcon::sync, OperationsReportFormat::kOrange700), 18,
                                 OperationsReportFormat::kOrange700, notice));
        auto* message = plainLabel(QStringLiteral("Hors connexion, les achats et investissements peuvent etre incomplets. "
                                                  "La lecture complete est consolidee des la connexion au serveur."),
                                   12, QFont::Normal, text, notice);
        message->setWordWrap(true);
        row->addWidget(message, 1);
        column->addWidget(notice);
    }
    return card;
}
