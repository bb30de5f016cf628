#pragma once

#include <QString>
#include <QWidget>

#include <map>

class CircularProgress;
class QPushButton;
class QToolButton;
class StatusPill;

// The tinted card at the top of the operations report: title, the refresh
// button (a small spinner while work runs), the period chips, the range
// button, the export button and the source chip.
class OperationsReportHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationsReportHeader)

public:
    struct View {
        QString quickFilter;
        QString rangeLabel;
        bool refreshing = false;
        bool exporting = false;
        bool hasReport = false;
        // The shown report's source; "remote" reads "Serveur a jour".
        QString source;
    };

    explicit OperationsReportHeader(QWidget* parent = nullptr);

    void setView(const View& view);

signals:
    void quickFilterChosen(const QString& code);
    void rangeRequested();
    void refreshRequested();
    void exportRequested();

private:
    std::map<QString, QPushButton*> m_chips;
    QToolButton* m_refresh;
    CircularProgress* m_refreshSpinner;
    QPushButton* m_range;
    QPushButton* m_export;
    CircularProgress* m_exportSpinner;
    StatusPill* m_sourceChip;
};
