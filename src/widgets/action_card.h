#pragma once

#include <QAbstractButton>
#include <QColor>

class QLabel;
class QVBoxLayout;

// A full-width clickable card: a leading tile, a bold title on one line, grey
// lines under it and a chevron; or, as a tile, the leading tile above a
// one-line title. Tab reaches it; Enter or Space clicks it.
class ActionCard final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActionCard)

public:
    enum class Shape { row, tile };

    ActionCard(QWidget* leading, const QString& title, Shape shape = Shape::row, QWidget* parent = nullptr);

    // A line under the title, at most `maxLines` lines high; an invalid colour keeps the grey.
    QLabel* addLine(const QString& text, int maxLines = 2, const QColor& color = {});
    QString title() const;

    // A square tile tinted with `color` holding `icon` drawn in that colour.
    static QWidget* iconTile(const QIcon& icon, const QColor& color, int side = 40);
    // A disc of `color` holding the initials in white, named `name`.
    static QWidget* initialsAvatar(const QString& initials, const QColor& color, const QString& name, int side = 44);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_title;
    QVBoxLayout* m_lines;
    bool m_hovered = false;
};
