/*
 * Stacks a label, an input box and a hidden error line; validate() runs the check on the current
 * text and shows or hides that line.
 */
#include "widgets/form_field.h"

#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QLabel>
#include <QVBoxLayout>

FormField::FormField(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(4);
    m_column->addWidget(plainLabel(label, 12, QFont::DemiBold, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.75), this));
    m_error = plainLabel(QString(), 11, QFont::Normal, QColor(0xC6, 0x28, 0x28), this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->hide();
    m_column->addWidget(m_error);
}

void FormField::setBox(QWidget* box)
{
    // Index 1 lies between the label and the error line.
    m_column->insertWidget(1, box);
}

bool FormField::validate()
{
    // A field without a check passes.
    const std::optional<QString> message = m_check ? m_check(text()) : std::nullopt;
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
    return !message.has_value();
}

FormField::Check FormField::required(const QString& message)
{
    return [message](const QString& text) -> std::optional<QString> {
        // Text made of spaces alone counts as missing.
        if (text.trimmed().isEmpty())
            return message;
        return std::nullopt;
    };
}

QString FormField::errorText() const
{
    // isVisibleTo() ignores whether the window itself is shown, so the error can be read before
    // the form appears.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}
