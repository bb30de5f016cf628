/*
 * Fills a list widget from the given entries and turns a tap into a result that a coroutine can
 * await. The pick() coroutine builds the picker, hands it to BottomSheet and suspends until the
 * sheet closes. A tap closes it through BottomSheet::finish with a QVariant, and pick() decodes
 * that value into three outcomes: dismissed, chosen without an id, or chosen with an id.
 */
#include "widgets/pos/sheet_picker.h"

#include "widgets/line_icons.h"
#include "widgets/pos/bottom_sheet.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// The value the sheet closes with for an entry without id.
const QString kNoneChoice = QStringLiteral("none");

} // namespace

SheetPicker::SheetPicker(const QString& title, std::vector<Entry> entries, QWidget* parent)
    : QWidget(parent)
    , m_entries(std::move(entries))
{
    setObjectName(QStringLiteral("sheetPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 12);
    auto* heading = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    heading->setObjectName(QStringLiteral("sheetPickerTitle"));
    column->addWidget(heading);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sheetPickerList"));
    m_list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_list->setStyleSheet(QStringLiteral("QListWidget::item { border-bottom: 1px solid palette(midlight); padding: 6px; }"));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        auto* item = new QListWidgetItem(entry.subtitle.isEmpty() ? entry.title : entry.title + QLatin1Char('\n') + entry.subtitle,
                                         m_list);
        // The row stores the entry's index, not its id, because an id may be absent. m_entries
        // must therefore keep its order as long as the list is shown.
        item->setData(Qt::UserRole, static_cast<int>(i));
        if (entry.selected) {
            item->setIcon(lineIcon(LineIcon::checkCircle, palette().color(QPalette::Highlight)));
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
    }
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const Entry& entry = m_entries.at(static_cast<std::size_t>(item->data(Qt::UserRole).toInt()));
        // The "none" text keeps an entry without id apart from both a dismissal (an invalid
        // QVariant) and a real id of 0.
        BottomSheet::finish(this, entry.id ? QVariant(static_cast<qlonglong>(*entry.id)) : QVariant(kNoneChoice));
    });
    column->addWidget(m_list, 1);
}

QCoro::Task<std::optional<SheetPicker::Choice>> SheetPicker::pick(QWidget* parent, QString title, std::vector<Entry> entries)
{
    auto* picker = new SheetPicker(title, std::move(entries));
    const QVariant result = co_await BottomSheet::show(parent, picker, title);
    if (!result.isValid())
        co_return std::nullopt;
    // The outer optional is filled and the inner one is empty: an answer was given, and it is
    // "none". A numeric id never reads as "none", so the text comparison cannot catch one.
    if (result.toString() == kNoneChoice)
        co_return std::optional<Choice>(Choice());
    co_return std::optional<Choice>(Choice(result.toLongLong()));
}
