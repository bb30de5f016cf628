#pragma once

#include "core/feedback/feedback_type.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class CircularProgress;
class KindButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class SupportChoiceGrid;

// Reporting a problem or asking for help: at once on the support line of the
// messaging service, or as a request sent to the back office (kept on the
// device when the server cannot be reached, so nothing written is lost).
class SupportPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupportPage)

public:
    static constexpr int kMaxDescription = 5000;
    static constexpr int kMinDescription = 8;
    static constexpr int kMaxWidth = 720;
    static const QString kSentText;
    static const QString kKeptText;
    static const QString kNoContactLine;

    explicit SupportPage(QWidget* parent = nullptr);

    const QString& type() const;
    const QString& module() const;
    bool isSending() const { return m_sending; }
    bool _canSubmit() const;

    QCoro::Task<> _submit();
    void _openWhatsApp();
    // "Annuler": both texts emptied, then back when the navigator can go back.
    void cancel();

private:
    QWidget* buildCard();
    QWidget* buildForm();
    void refresh();
    void limitDescription();
    void snack(const QString& text, FeedbackType type);

    SupportChoiceGrid* m_types = nullptr;
    SupportChoiceGrid* m_modules = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QLineEdit* m_contact = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_answerLine = nullptr;
    QLabel* m_descriptionError = nullptr;
    QLabel* m_contactError = nullptr;
    KindButton* m_cancel = nullptr;
    KindButton* m_send = nullptr;
    CircularProgress* m_sendSpinner = nullptr;
    bool m_sending = false;
};
