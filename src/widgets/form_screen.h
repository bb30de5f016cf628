#pragma once

#include "widgets/app_button.h"
#include "widgets/screen_work_runner.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class FormPageHeader;
class RecordForm;

// What a record's creation and detail screens share: the header and the form
// in a scrolling column inside the page frame, the buttons under the form, the
// submit on Enter, and the way out. The screen closes without a value when the user leaves, and
// with true once a write took effect, so the list that opened it reloads only
// then. A write that fails or is refused keeps the screen and its fields.
class FormScreen : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormScreen)

public:
    // Checks the form and writes; the submit button and Enter in the form run it.
    virtual QCoro::Task<> submit() = 0;

protected:
    FormScreen(const QString& objectName, QWidget* parent);

    // `header`'s back button leaves the screen; Enter in `form` submits.
    void install(FormPageHeader* header, RecordForm* form, const QString& frameTitle, const QString& route);
    // Adds a button to the form's buttons with `action`; no action leaves it disabled.
    AppButton* addButton(const QString& text, const QString& objectName, AppButtonType type, AppButton::Action action);
    // "Annuler" or "Retour": leaves the screen without a value.
    AppButton* addLeaveButton(const QString& text);
    // The primary button that runs submit(); disabled unless `enabled`.
    AppButton* addSubmitButton(const QString& text, bool enabled = true);

    // Pops this screen with `result` (none: the user left) while it is the current page.
    void close(std::optional<bool> result);
    // Runs `work`, then closes with true once it took effect.
    QCoro::Task<> write(ScreenWork work);
    // The same after the user confirms ("Annuler" or "Supprimer").
    QCoro::Task<> confirmThenWrite(QString title, QString text, ScreenWork work);

private:
    ScreenWorkRunner m_runner;
    RecordForm* m_form = nullptr;
};
