#pragma once

#include "widgets/fusion_logo_painter.h"

#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <optional>

class ElidingLabel;

// The animated logo loader: the logo turns once per loop and pulses, with an
// optional one-line label under it (the message, or "Chargement...").
// Animations run only while the loader is on screen.
class TiravendLoader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TiravendLoader)

public:
    static constexpr std::chrono::milliseconds kLoopDuration{1800};
    static constexpr std::chrono::milliseconds kPulseDuration{1300};
    static const QString kDefaultLabel;

    TiravendLoader(std::optional<QString> message, int size, bool showLabel, QColor color, QWidget* parent = nullptr);

    void setMessage(std::optional<QString> message);
    // The label's text when it is shown, otherwise empty.
    QString labelText() const;
    bool isLabelShown() const;
    qreal loopValue() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshLabel();
    void refreshLogo();

    std::optional<QString> m_message;
    bool m_showLabel;
    QColor m_color;
    QWidget* m_logo;
    ElidingLabel* m_label;
    QVariantAnimation m_loop;
    QVariantAnimation m_pulse;
};
