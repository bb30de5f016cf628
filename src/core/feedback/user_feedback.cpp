#include "core/feedback/user_feedback.h"

#include "core/feedback/app_error_translator.h"

#include <QDebug>

namespace {

// Without a user interface the messages go to the console. Error texts are
// translated first so no server detail is printed.
class ConsoleFeedback final : public UserFeedback {
public:
    void showSuccess(const QString& message, Duration) override
    {
        qInfo().noquote() << "FEEDBACK success:" << message;
    }

    void showError(const QString& error, Duration) override
    {
        qInfo().noquote() << "FEEDBACK error:" << AppErrorTranslator::translate(error);
    }

    void showToast(const QString&, FeedbackType, Duration) override
    {
        qWarning().noquote() << "AppToast: OVERLAY_NOT_FOUND";
    }

    bool showPersistentToast(const QString&, FeedbackType, const QString&, std::function<void()>) override
    {
        return false;
    }

    // The spinner needs a window; without one nothing is shown and no timer runs.
    void showLoader(Duration) override {}
    void hideLoader() override {}
};

UserFeedback* g_installed = nullptr;

} // namespace

UserFeedback& UserFeedback::instance()
{
    static ConsoleFeedback console;
    return g_installed != nullptr ? *g_installed : console;
}

void UserFeedback::install(UserFeedback* feedback)
{
    g_installed = feedback;
}
