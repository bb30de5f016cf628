/*
 * Shows a list of entries one page at a time and hands the chosen id to an awaiting caller. The
 * constructor builds the widgets, then showPage fills the list, the page label and the two pager
 * buttons from m_entries. A click stores the id in m_picked and accepts the dialog; pick turns
 * that ending, a dismissal or a destroyed dialog into one optional id through a shared completion.
 */
#include "widgets/paged_picker_dialog.h"

#include "ui/route_completion.h"
#include "ui/trc_navigation_guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Item data role holding the entry's id, kept apart from the text the list draws.
constexpr int kIdRole = Qt::UserRole + 1;

QString entryText(const PagedPickerDialog::Entry& entry)
{
    QString text = entry.title;
    if (!entry.subtitle.isEmpty())
        text += QLatin1Char('\n') + entry.subtitle;
    if (!entry.detail.isEmpty())
        text += QLatin1Char('\n') + entry.detail;
    return text;
}

} // namespace

PagedPickerDialog::PagedPickerDialog(QString title, std::vector<Entry> entries, QWidget* parent)
    : QDialog(parent)
    , m_entries(std::move(entries))
{
    setObjectName(QString::fromLatin1(kObjectName));
    setWindowTitle(title);
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    // The heading is rich text, so the title is escaped: a name holding < or & shows as typed.
    auto* heading = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    heading->setObjectName(QStringLiteral("pickerTitle"));
    column->addWidget(heading);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("pickerList"));
    m_list->setStyleSheet(QStringLiteral("QListWidget::item { border-bottom: 1px solid palette(midlight); padding: 6px; }"));
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Stored before accept(), which emits finished at once; the handler in pick reads m_picked
        // there.
        m_picked = item->data(kIdRole).toLongLong();
        accept();
    });
    column->addWidget(m_list, 1);

    auto* pager = new QHBoxLayout;
    m_previous = new QPushButton(QStringLiteral("Prec"), this);
    m_previous->setObjectName(QStringLiteral("previousPageButton"));
    m_pageLabel = new QLabel(this);
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_next = new QPushButton(QStringLiteral("Suiv"), this);
    m_next->setObjectName(QStringLiteral("nextPageButton"));
    connect(m_previous, &QPushButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_page + 1); });
    pager->addWidget(m_previous);
    pager->addWidget(m_pageLabel, 1);
    pager->addWidget(m_next);
    column->addLayout(pager);

    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(cancel, 0, Qt::AlignRight);
    showPage(0);
}

// Adding kPageSize - 1 rounds the division up: 17 entries give 24 / 8 = 3 pages. No entries give 7
// / 8 = 0, raised to 1 so the label reads "1/1".
int PagedPickerDialog::pageCount(std::size_t entries)
{
    const auto pages = static_cast<long long>((entries + kPageSize - 1) / kPageSize);
    return static_cast<int>(std::clamp(pages, 1LL, 9999LL));
}

// Out-of-range pages are clamped, so the pager buttons can pass m_page - 1 or + 1 unchecked. With
// 17 entries, page 2 starts at index 16, shows one item, reads "3/3" and disables "Suiv".
void PagedPickerDialog::showPage(int page)
{
    const int pages = pageCount(m_entries.size());
    m_page = std::clamp(page, 0, pages - 1);
    m_list->clear();
    const std::size_t first = static_cast<std::size_t>(m_page) * kPageSize;
    for (std::size_t i = first; i < m_entries.size() && i < first + kPageSize; ++i) {
        auto* item = new QListWidgetItem(entryText(m_entries[i]), m_list);
        item->setData(kIdRole, QVariant::fromValue<qlonglong>(m_entries[i].id));
    }
    m_pageLabel->setText(QStringLiteral("%1/%2").arg(m_page + 1).arg(pages));
    m_previous->setEnabled(m_page >= 1);
    m_next->setEnabled(m_page < pages - 1);
}

QCoro::Task<std::optional<std::int64_t>> PagedPickerDialog::pick(QWidget* parent, QString title, std::vector<Entry> entries)
{
    auto* dialog = new PagedPickerDialog(std::move(title), std::move(entries), parent != nullptr ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared by the coroutine and both connections, so it stays valid whichever of them ends
    // first.
    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) {
        answer->complete(result == QDialog::Accepted && dialog->m_picked ? QVariant::fromValue<qlonglong>(*dialog->m_picked)
                                                                         : QVariant());
    });
    // Taken down with its window: no answer.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QVariant()); });

    const QVariant picked =
        co_await TrcNavigationGuard::instance().openDialog(dialog, parent, QStringLiteral("PagedPickerDialog"), answer);
    // An invalid variant means no choice, which keeps an entry whose id is 0 distinct from a
    // dismissal.
    if (!picked.isValid())
        co_return std::nullopt;
    co_return static_cast<std::int64_t>(picked.toLongLong());
}
