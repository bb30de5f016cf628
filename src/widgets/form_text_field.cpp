#include "widgets/form_text_field.h"

#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

FormTextField::FormTextField(const QString& label, const QString& hint, LineIcon icon, QWidget* parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(plainLabel(label, 12, QFont::DemiBold, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.75), this));
    m_edit->setPlaceholderText(hint);
    m_edit->setMinimumHeight(36);
    m_edit->addAction(lineIcon(icon, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6)), QLineEdit::LeadingPosition);
    column->addWidget(m_edit);
    m_error = plainLabel(QString(), 11, QFont::Normal, QColor(0xC6, 0x28, 0x28), this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->hide();
    column->addWidget(m_error);
    connect(m_edit, &QLineEdit::returnPressed, this, &FormTextField::submitted);
}

bool FormTextField::validate()
{
    const std::optional<QString> message = m_check ? m_check(m_edit->text()) : std::nullopt;
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
    return !message.has_value();
}

QString FormTextField::text() const
{
    return m_edit->text();
}

void FormTextField::setText(const QString& text)
{
    m_edit->setText(text);
}

QString FormTextField::errorText() const
{
    return m_error->isVisibleTo(const_cast<FormTextField*>(this)) ? m_error->text() : QString();
}
