/*
 * Installs an event filter on a button that turns a press of Return, or Enter on the keypad, into
 * a click.
 */
#include "widgets/enter_key_click.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace {

class EnterKeyClick final : public QObject {
public:
    explicit EnterKeyClick(QAbstractButton* button)
        : QObject(button)
        , m_button(button)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_button && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (m_button->isEnabled())
                    m_button->click();
                // The key is consumed even when the button is disabled, so it does not travel on
                // to the parent widget, where it could trigger something else.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton* m_button;
};

} // namespace

void clickOnEnter(QAbstractButton* button)
{
    button->installEventFilter(new EnterKeyClick(button));
}
