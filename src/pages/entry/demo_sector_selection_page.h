#pragma once

#include "services/sandbox_activity_template.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class BusyLayer;
class DemoActivityCard;
class QGridLayout;

// The demo sector choice: the built-in activity templates in their order. A
// confirmed choice fills the demo workspace with that template's sample data
// and closes the screen with true; going back closes it with no result.
class DemoSectorSelectionPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoSectorSelectionPage)

public:
    explicit DemoSectorSelectionPage(QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    // The templates whose label, description, category names or product names
    // hold the trimmed, lower-cased search text; all of them for an empty one.
    static QList<SandboxActivityTemplate> _items(const QString& search);
    // The codes of the cards shown, in order.
    QStringList shownCodes() const;
    // 3 from 980 logical pixels, 2 from 650, else 1.
    static int columnsFor(int width);
    // The card's icon name: the first keyword of the table found in the
    // lower-cased code and label, "storefront" when none is.
    static QString _iconFor(const SandboxActivityTemplate& activity);

    QCoro::Task<> _start(SandboxActivityTemplate activity);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setBusy(bool busy);
    void placeCards();

    QGridLayout* m_grid = nullptr;
    QString m_search;
    QList<DemoActivityCard*> m_cards;
    BusyLayer* m_busyLayer = nullptr;
    int m_columns = -1;
    bool m_busy = false;
};
