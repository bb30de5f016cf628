#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// A list of entries shown eight per page, with "Prec" / "Suiv" and "Annuler".
// Opened with `open()` and awaited (no nested event loop); opening and closing
// count as navigation for the stock rebuild's idle rule. Tapping an entry
// closes the dialog with its id; "Annuler" or closing it gives none.
class PagedPickerDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PagedPickerDialog)

public:
    static constexpr const char* kObjectName = "pagedPickerDialog";
    static constexpr int kPageSize = 8;

    struct Entry {
        std::int64_t id = 0;
        QString title;
        QString subtitle; // empty: none
        QString detail;   // smaller and grey; empty: none
    };

    PagedPickerDialog(QString title, std::vector<Entry> entries, QWidget* parent = nullptr);

    // Opens the dialog over `parent`'s window and waits for its answer.
    static QCoro::Task<std::optional<std::int64_t>> pick(QWidget* parent, QString title, std::vector<Entry> entries);

    // The entries' count divided by 8, rounded up, kept within 1..9999.
    static int pageCount(std::size_t entries);
    int pageIndex() const { return m_page; }
    void showPage(int page);

private:
    std::vector<Entry> m_entries;
    std::optional<std::int64_t> m_picked;
    int m_page = 0;
    QListWidget* m_list = nullptr;
    QLabel* m_pageLabel = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
};
