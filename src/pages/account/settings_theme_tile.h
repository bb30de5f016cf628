#pragma once

#include "core/settings/theme_mode.h"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <chrono>

// One theme choice of the settings screen: an icon, a bold label and a line
// under it. The selected tile is tinted, outlined and carries a check mark;
// the highlight changes over kHighlightDuration.
class SettingsThemeTile final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsThemeTile)

public:
    static constexpr std::chrono::milliseconds kHighlightDuration{160};

    SettingsThemeTile(ThemeMode mode, const QString& label, const QString& line, const QIcon& icon,
        QWidget* parent = nullptr);

    ThemeMode mode() const { return m_mode; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    const QString& line() const { return m_line; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeMode m_mode;
    QString m_line;
    bool m_selected = false;
    qreal m_highlight = 0;
    QVariantAnimation m_animation;
};
