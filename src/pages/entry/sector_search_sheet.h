#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>

#include <optional>

class QLineEdit;
class QListWidget;

// The activity-sector chooser of the account form: a search field over the
// list, filtered at each keystroke (case-insensitive "contains", in list
// order). A click, or Enter on the highlighted line, closes it with that
// label; Escape or closing it answers nothing.
class SectorSearchSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SectorSearchSheet)

public:
    static constexpr const char* kObjectName = "sectorSearchSheet";
    static constexpr qreal kHeightShare = 0.72;

    SectorSearchSheet(QStringList sectors, QWidget* parent = nullptr);

    // Opens the sheet over `parent`'s window and waits for its answer.
    static QCoro::Task<std::optional<QString>> pick(QWidget* parent, QStringList sectors);

    // The labels shown for `query`.
    static QStringList filtered(const QStringList& sectors, const QString& query);

    QStringList shownSectors() const;
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }

signals:
    void picked(const QString& label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refill();
    void choose(const QString& label);

    QStringList m_sectors;
    QLineEdit* m_search;
    QListWidget* m_list;
};
