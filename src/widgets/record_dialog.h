#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

class AppButton;
class FormTextField;
class QPushButton;
class QVBoxLayout;

// A modal creation form: a title, a scrolling column of fields, "Annuler" and
// "Enregistrer". It answers true once its save has stored the record, false on
// "Annuler", and nothing when dismissed (Escape, the close button). Enter
// saves, except on a focused button. While a save runs both buttons are
// disabled, "Enregistrer" spins, and nothing dismisses the dialog, so a stored
// record is never left unshown by a closed dialog. In a multi-line field Enter
// saves too and Shift+Enter starts a new line. Deleted once closed.
class RecordDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordDialog)

public:
    ~RecordDialog() override;

    // Opens with open() (no nested event loop) and waits for the answer.
    QCoro::Task<std::optional<bool>> run();

    bool isSaving() const { return m_saving; }
    AppButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

public slots:
    // Escape and the close button come here; refused while a save runs.
    void reject() override;

protected:
    RecordDialog(const QString& title, QWidget* parent);

    QVBoxLayout* fields() const { return m_fields; }
    // Adds `field` under a small label.
    void addLabelled(const QString& label, QWidget* field);
    // The required "Montant" field. A passing check leaves the amount to store
    // in `*stored` (ListMoneyFormat::enteredAmount, signed while `signedAmount`
    // answers true), so the write never parses the text again.
    static FormTextField* amountField(QString* stored, std::function<bool()> signedAmount);
    // Checks every field on submit, showing their messages; true when all pass.
    // `write` stores the record; what it throws reaches the snack bar as the
    // prefix followed by the error's message, and the fields keep their text.
    virtual bool checkFields() = 0;
    virtual QCoro::Task<> write() = 0;
    virtual QString failurePrefix() const = 0;

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> save();
    void setSaving(bool saving);

    QVBoxLayout* m_fields;
    AppButton* m_save;
    QPushButton* m_cancel;
    std::optional<bool> m_answer;
    bool m_saving = false;
};
