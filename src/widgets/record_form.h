#pragma once

#include <QWidget>

#include <initializer_list>

class FormSectionCard;
class FormTextField;
class QCheckBox;
class QHBoxLayout;
class ResponsiveRow;

// The two cards of a record's creation and detail form: the fields card and
// the action card (the "active" switch, a muted line under it when given, and
// the screen's buttons), side by side from kWideWidth. Enter in a field asks
// the screen to submit.
class RecordForm : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordForm)

public:
    static constexpr int kWideWidth = 860;

    QHBoxLayout* buttons() const { return m_buttons; }
    ResponsiveRow* row() const { return m_row; }
    QCheckBox* activeSwitch() const { return m_active; }

signals:
    // Enter in one of the fields.
    void submitRequested();

protected:
    struct ActionCard {
        QString title;
        QString line;
        QString switchText;
        QString switchLine; // none: nothing under the switch
        int width = 360;
    };

    explicit RecordForm(QWidget* parent);

    // Lays `fields` beside the action card; `inputs` submit on Enter and take
    // the tab order, in their order, before the switch.
    void installCards(FormSectionCard* fields, const ActionCard& action, std::initializer_list<FormTextField*> inputs);

private:
    QCheckBox* m_active = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    ResponsiveRow* m_row = nullptr;
};
