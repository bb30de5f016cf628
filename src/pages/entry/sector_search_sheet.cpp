/*
 * Lets the user pick one label from a list narrowed by a search field, and hands the choice back
 * to a waiting coroutine. Each text change runs refill(), which rebuilds the rows from m_sectors
 * through filtered(). Clicks, activation and Enter all end in choose(), which emits picked and
 * then accepts the dialog. pick() ties those signals to a shared answer, opens the sheet without
 * blocking and resumes once the answer is completed.
 */
#include "pages/entry/sector_search_sheet.h"

#include "ui/box_layouts.h"
#include "ui/route_completion.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

SectorSearchSheet::SectorSearchSheet(QStringList sectors, QWidget* parent)
    : QDialog(parent)
    , m_sectors(std::move(sectors))
    , m_search(new QLineEdit)
    , m_list(new QListWidget)
{
    setObjectName(QString::fromLatin1(kObjectName));
    setWindowTitle(QStringLiteral("Choisir un secteur"));
    auto* column = columnLayout(this, {18, 10, 18, 18}, 10);

    auto* handle = new QWidget;
    handle->setFixedSize(44, 5);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                              .arg(ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.25).name(QColor::HexArgb)));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(QStringLiteral("Choisir un secteur"), 18, QFont::Bold, ThemeColors::onSurface(this), this));

    m_search->setObjectName(QStringLiteral("sectorSearch"));
    m_search->setPlaceholderText(QStringLiteral("Ex. Salon, pharmacie, pressing..."));
    m_search->setClearButtonEnabled(true);
    // Lets eventFilter() see the keys before the search field handles them.
    m_search->installEventFilter(this);
    column->addWidget(m_search);

    m_list->setObjectName(QStringLiteral("sectorList"));
    m_list->setIconSize(QSize(18, 18));
    // The text colour %2 serves both rules, so a highlighted line keeps the normal text colour.
    m_list->setStyleSheet(
        QStringLiteral("QListWidget::item { padding: 8px 4px; border-bottom: 1px solid %1; color: %2; }"
                       "QListWidget::item:selected { background: %3; color: %2; }")
            .arg(ThemeColors::withOpacity(ThemeColors::divider(this), 0.6).name(QColor::HexArgb),
                 ThemeColors::onSurface(this).name(QColor::HexArgb),
                 ThemeColors::withOpacity(ThemeColors::primary(this), 0.16).name(QColor::HexArgb)));
    column->addWidget(m_list, 1);

    connect(m_search, &QLineEdit::textChanged, this, &SectorSearchSheet::refill);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(item->text()); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(item->text()); });
    // No text change has been signalled yet, so the full list has to be filled in by hand.
    refill();
}

// The query is trimmed and lowercased: " PHA " finds "Pharmacie". A blank query returns the whole
// list, and accents still have to match.
QStringList SectorSearchSheet::filtered(const QStringList& sectors, const QString& query)
{
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        return sectors;
    QStringList out;
    for (const QString& sector : sectors) {
        if (sector.toLower().contains(needle))
            out << sector;
    }
    return out;
}

QStringList SectorSearchSheet::shownSectors() const
{
    QStringList out;
    for (int row = 0; row < m_list->count(); ++row)
        out << m_list->item(row)->text();
    return out;
}

// Clearing deletes the old items, so an item pointer must not be kept across a text change.
void SectorSearchSheet::refill()
{
    m_list->clear();
    const QIcon icon = lineIcon(LineIcon::storefront, ThemeColors::primary(this));
    for (const QString& sector : filtered(m_sectors, m_search->text()))
        m_list->addItem(new QListWidgetItem(icon, sector));
    // The first match is highlighted, so Enter can pick it straight away. With no match there is
    // no current item.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
}

// picked has to come first: accept() emits finished, whose handler in pick() completes the same
// answer with an empty value.
void SectorSearchSheet::choose(const QString& label)
{
    emit picked(label);
    accept();
}

bool SectorSearchSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Typing stays in the search field while the arrows move through the list.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            const int row = std::clamp(m_list->currentRow() + (key == Qt::Key_Down ? 1 : -1), 0, m_list->count() - 1);
            m_list->setCurrentRow(row);
            return true;
        }
        // Enter is consumed even when nothing matches, so it does not travel on to the field and
        // the dialog's own handling.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (QListWidgetItem* item = m_list->currentItem())
                choose(item->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<std::optional<QString>> SectorSearchSheet::pick(QWidget* parent, QStringList sectors)
{
    QWidget* window = parent != nullptr ? parent->window() : nullptr;
    auto* sheet = new SectorSearchSheet(std::move(sectors), window);
    // The sheet deletes itself once closed, so nothing after the wait may touch it; the answer is
    // shared for that reason.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    if (window != nullptr) {
        // Like a bottom sheet: against the lower edge of the window, centred.
        const QSize size(std::min(560, window->width()), static_cast<int>(window->height() * kHeightShare));
        // In a window of 1000 by 1000 the sheet is 560 by 720, placed at x = 220 and y = 280. The
        // dialog is a window of its own, so that point is mapped to screen coordinates.
        sheet->resize(size);
        sheet->move(window->mapToGlobal(QPoint((window->width() - size.width()) / 2, window->height() - size.height())));
    }

    auto answer = std::make_shared<RouteCompletion>();
    connect(sheet, &SectorSearchSheet::picked, sheet, [answer](const QString& label) { answer->complete(label); });
    // Closed without a choice (a choice is announced before the sheet closes): nothing.
    connect(sheet, &QDialog::finished, sheet, [answer] { answer->complete(QVariant()); });
    // Covers a sheet destroyed without finishing, for example together with its parent window, so
    // that the coroutine is not left waiting.
    connect(sheet, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    sheet->open();
    sheet->m_search->setFocus();
    const QVariant chosen = co_await answer->wait();
    // An invalid value means no choice was made, which differs from a chosen label that happens to
    // be empty.
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return std::optional<QString>(chosen.toString());
}
