#pragma once

#include "widgets/line_icons.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class BusyLayer;
class QLabel;
class ResponsiveGrid;

// Copies the account's local data into a JSON backup file and replaces the
// local data with a chosen backup. The file itself belongs to
// LocalBackupService; after a restore nothing is reloaded here: the other
// screens catch up on their own or at the next start, as the message says.
class BackupRestorePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupRestorePage)

public:
    static constexpr int kSideBySideWidth = 760;
    static const QString kBackupDone;
    static const QString kRestoreDone;

    explicit BackupRestorePage(QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool cardsSideBySide() const;
    // The file written by the last export of this visit.
    const std::optional<QString>& lastBackupPath() const { return m_lastBackupPath; }

    QCoro::Task<> _backup();
    QCoro::Task<> _restore();

private:
    QWidget* buildHeader();
    QWidget* actionCard(LineIcon icon, const QString& title, const QString& description, const QString& buttonLabel,
                        const QString& name);
    void setBusy(bool busy);
    void snack(const QString& text, bool failed);

    bool m_busy = false;
    std::optional<QString> m_lastBackupPath;
    ResponsiveGrid* m_cards = nullptr;
    QWidget* m_lastBackupCard = nullptr;
    QLabel* m_lastBackupText = nullptr;
    BusyLayer* m_busyLayer = nullptr;
};
