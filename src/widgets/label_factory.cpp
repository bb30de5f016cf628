/*
 * Builds the labels, rules and title blocks that other widgets place in their layouts.
 * plainLabel() and titleBlock() share setLabelLook(), so size, weight and colour are applied in
 * one place. Text labels are forced to plain text, and plainToolTip() does the matching job for
 * tooltips, which have no such switch.
 */
#include "widgets/label_factory.h"

#include "ui/theme_colors.h"
#include "ui/pixel_font.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    setLabelLook(label, pixelSize, weight, color);
    return label;
}

QLabel* pointLabel(const QString& text, QWidget* parent, bool bold, int pointDelta)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(bold);
    font.setPointSize(font.pointSize() + pointDelta);
    label->setFont(font);
    return label;
}

QFrame* hairline(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain-shadow line is drawn in the foreground colour, which this rule sets.
    line->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    return line;
}

void setLabelLook(QLabel* label, int pixelSize, QFont::Weight weight, const QColor& color)
{
    setPixelFont(label, pixelSize, weight);
    QPalette palette = label->palette();
    // WindowText is the role a QLabel draws its text with; the other roles keep their values.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* iconLabel(const QIcon& icon, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    // A null icon still returns a label of the full size, so rows with and without an icon stay
    // aligned.
    if (icon.isNull())
        return label;
    QPixmap pixmap = icon.pixmap(size, size);
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces its colours, so a many-coloured icon becomes a
    // flat silhouette.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    label->setPixmap(pixmap);
    return label;
}

QVBoxLayout* titleBlock(const QString& title, int titleSize, const QString& subtitle, qreal subtitleOpacity, int gap,
    QWidget* parent)
{
    const QColor ink = ThemeColors::onSurface(parent);
    // The layout has no parent yet: the caller must add it to one, while the labels already belong
    // to `parent`.
    auto* block = new QVBoxLayout;
    block->setSpacing(gap);
    auto* titleLabel = plainLabel(title, titleSize, QFont::Black, ink, parent);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    auto* subtitleLabel = plainLabel(subtitle, 12, QFont::Normal, ThemeColors::withOpacity(ink, subtitleOpacity), parent);
    subtitleLabel->setObjectName(QStringLiteral("subtitleLabel"));
    subtitleLabel->setWordWrap(true);
    block->addWidget(titleLabel);
    block->addWidget(subtitleLabel);
    return block;
}

QString plainToolTip(const QString& text)
{
    // Escapes the text and wraps it in a paragraph, so Qt reads it as markup but shows it as
    // typed, with long lines wrapped. Empty text is returned as it is, since an empty paragraph
    // would still count as a tooltip.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
