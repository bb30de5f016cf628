#pragma once

#include "widgets/line_icons.h"

#include <QList>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>

class QAbstractButton;
class QGridLayout;

// Tiles two per row, one of them selected: the support screen's request types
// and modules. A tile shows its icon above a one-line label; the selected one
// is drawn in the primary colour.
class SupportChoiceGrid final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupportChoiceGrid)

public:
    static constexpr int kTileHeight = 72;
    static constexpr int kGap = 6;
    static constexpr std::chrono::milliseconds kFadeDuration{150};

    struct Choice {
        QString key;
        QString label;
        LineIcon icon;
    };

    // Tiles are named `name` + "_" + key.
    SupportChoiceGrid(const QList<Choice>& choices, const QString& name, const QString& selected, QWidget* parent = nullptr);

    const QString& selected() const { return m_selected; }
    void select(const QString& key);

signals:
    void selectedChanged(const QString& key);

private:
    // `progress` runs from 0 to 1 while the colours pass from the previous
    // selection to the new one.
    void restyle(qreal progress);

    QList<Choice> m_choices;
    QList<QAbstractButton*> m_tiles;
    QString m_selected;
    QString m_previous;
    QVariantAnimation m_fade;
};
