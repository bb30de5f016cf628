#include "widgets/form_text_area.h"

#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

FormTextArea::FormTextArea(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_edit(new QPlainTextEdit(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(plainLabel(label, 12, QFont::DemiBold, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.75), this));
    m_edit->setTabChangesFocus(true);
    const int line = m_edit->fontMetrics().lineSpacing();
    m_edit->setMinimumHeight(2 * line + 16);
    m_edit->setMaximumHeight(3 * line + 16);
    column->addWidget(m_edit);
    m_error = plainLabel(QString(), 11, QFont::Normal, QColor(0xC6, 0x28, 0x28), this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->hide();
    column->addWidget(m_error);
}

bool FormTextArea::validate()
{
    const std::optional<QString> message = m_check ? m_check(text()) : std::nullopt;
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
    return !message.has_value();
}

QString FormTextArea::text() const
{
    return m_edit->toPlainText();
}

void FormTextArea::setText(const QString& text)
{
    m_edit->setPlainText(text);
}

QString FormTextArea::errorText() const
{
    return m_error->isVisibleTo(const_cast<FormTextArea*>(this)) ? m_error->text() : QString();
}
