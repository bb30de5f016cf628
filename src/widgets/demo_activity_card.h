#pragma once

#include "services/sandbox_activity_template.h"

#include <QAbstractButton>
#include <QIcon>

class QLabel;

// One demo activity as a card: a tinted icon square, the label (with a check
// when the activity is the one in use), the description, the tags counting
// products, clients and categories, and a chevron. A selected card is raised.
class DemoActivityCard final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoActivityCard)

public:
    struct Look {
        QIcon icon;
        // The icon's name, kept for the screens that tell which one was drawn.
        QString iconName;
        int tileSide = 42;
        qreal tint = 0.10;
        bool selected = false;
    };

    DemoActivityCard(const SandboxActivityTemplate& activity, Look look, QWidget* parent = nullptr);

    const QString& code() const { return m_code; }
    const QString& iconName() const { return m_iconName; }
    bool isSelected() const { return m_selected; }
    // The texts of the tags, in order.
    QStringList tags() const;

    // The drawing for an icon name of the demo screens ("restaurant",
    // "warehouse"...); the shop front for a name it does not know.
    static QIcon iconNamed(const QString& name, const QColor& color);
    // A small rounded tag; shared by the demo screens.
    static QLabel* chip(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_code;
    QString m_iconName;
    QList<QLabel*> m_tags;
    bool m_selected;
};
