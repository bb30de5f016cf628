#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QListWidget;

// A titled list in a bottom sheet; tapping an entry closes the sheet with it.
// An entry may stand for "none" (no id), which is an answer of its own.
class SheetPicker final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SheetPicker)

public:
    struct Entry {
        std::optional<std::int64_t> id;
        QString title;
        QString subtitle;
        bool selected = false;
    };
    // What the cashier chose: the entry's id (none for an entry without id).
    using Choice = std::optional<std::int64_t>;

    SheetPicker(const QString& title, std::vector<Entry> entries, QWidget* parent = nullptr);

    // None when the sheet is dismissed without a choice.
    static QCoro::Task<std::optional<Choice>> pick(QWidget* parent, QString title, std::vector<Entry> entries);

    QListWidget* list() const { return m_list; }

private:
    std::vector<Entry> m_entries;
    QListWidget* m_list = nullptr;
};
